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
// saved group is refused: throws NotFound "Unknown group_id: <id>" (404),
// as the group routes answer.
std::vector<GroupMember> resolve_group(db::Conn& conn, const GroupParams& params);

// ---- Members and exclusions

// Accounts kept out of a group: a fixed set of keys, and (with
// `hero_accounts`) every account seated as the hero of some hand.
struct Exclusions {
  std::vector<PlayerKey> keys;
  bool hero_accounts = false;
};

// The exclusions of a request: none unless `exclude_active_identity`; else the
// active identity's aliases, or, when that identity has no aliases (it then
// stands for each document's own hero), every hero account.
Exclusions group_exclusions(db::Conn& conn, bool exclude_active_identity);

// Every stats row with at least `params.min_hands` hands, not excluded, whose
// percentages meet every given bound (both ends inclusive), in table order.
std::vector<GroupMember> group_filter(db::Conn& conn, const GroupParams& params,
                                      const Exclusions& exclude);

// The players minus the excluded ones, in the given order, each with its stats
// row (zeros without one). Passes the accounts to SQL through a temporary table.
std::vector<GroupMember> members_for_players(db::Conn& conn, const std::vector<PlayerKey>& players,
                                             const Exclusions& exclude);

// The players in order without repeats, each followed by every other alias of
// the identity holding it (when one does) that is not listed yet.
std::vector<PlayerKey> expand_through_aliases(db::Conn& conn, const std::vector<PlayerKey>& players);

// A saved group's stored members alias-expanded; empty for an unknown group.
std::vector<PlayerKey> resolve_group_players(db::Conn& conn, int64_t group_id);

// ---- Saved groups

inline constexpr const char* kGroupNeedsName = "A group needs a name";

// Creates a group under the trimmed name with the members (trimmed; members
// with an empty part and repeats dropped). Returns it with its members in
// request order. Throws BadRequest kGroupNeedsName for an empty name,
// Conflict "A group named '<name>' already exists" for a name in use.
PlayerGroup create_group(db::Conn& conn, const std::string& name,
                         const std::optional<std::string>& description,
                         const std::vector<PlayerKey>& members);
// Every group by name, members by screen name.
std::vector<PlayerGroup> list_groups(db::Conn& conn);
std::optional<PlayerGroup> get_group(db::Conn& conn, int64_t id);
// Replaces the name (trimmed; empty accepted) and the description (absent
// clears it). Returns false for an unknown group. Throws Conflict as
// create_group when another group has the name.
bool rename_group(db::Conn& conn, int64_t id, const std::string& name,
                  const std::optional<std::string>& description);
// Returns false for an unknown group.
bool delete_group(db::Conn& conn, int64_t id);
// Inserts the members not yet present (cleaned as for create_group); returns
// how many were new.
int64_t add_members(db::Conn& conn, int64_t id, const std::vector<PlayerKey>& players);
// Removes one member (nothing when absent).
void remove_member(db::Conn& conn, int64_t id, const std::string& site_name,
                   const std::string& screen_name);
// Names of the saved groups holding the account, by name.
std::vector<std::string> groups_for_player(db::Conn& conn, const std::string& site_name,
                                           const std::string& screen_name);

}  // namespace th::spots
