// Player groups of the population screens: the per-player statistics rows
// read back as members, saved groups with alias expansion, and the one
// resolution of a group request (saved group or statistical thresholds) into
// a list of accounts.
//
// Every function works on the connection passed in and is as thread-safe as
// that connection. Writes commit at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/connection.h"

namespace th::spots {

// One account: a screen name only means something on its site.
struct PlayerKey {
  std::string site_name;
  std::string screen_name;
  bool operator==(const PlayerKey&) const = default;
  auto operator<=>(const PlayerKey&) const = default;
};

// One member of a resolved group with its statistics (zeros without a row).
struct GroupMember {
  std::string site_name;
  std::string screen_name;
  int64_t hand_count = 0;
  double vpip_pct = 0;
  double pfr_pct = 0;
  double wwsf_pct = 0;
};

// The group parameters every population request takes.
struct GroupParams {
  std::optional<double> vpip_min, vpip_max, pfr_min, pfr_max, wwsf_min, wwsf_max;
  int64_t min_hands = 50;
  bool exclude_active_identity = true;
  std::optional<int64_t> group_id;  // a saved group; wins over the thresholds
};

struct PlayerGroup {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::vector<PlayerKey> members;  // ordered by screen name
};

// JSON form: id, name, description, members (site_name, screen_name), member_count.
Json group_json(const PlayerGroup& group);
Json member_json(const GroupMember& member);

// Resolves a group request: exclusions (the active identity's aliases when
// asked and one exists), then the saved group alias-expanded through
// `members_for_players`, or the threshold filter (not expanded). An unknown
// saved group gives an empty list.
std::vector<GroupMember> resolve_group(db::Conn& conn, const GroupParams& params);

}  // namespace th::spots
