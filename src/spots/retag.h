// Re-tagging: rewriting every subject-dependent column of the stored hands
// (hands.hero_player_id, hero_position, hero_net_result, hero_saw_showdown,
// hero_ev_result, hand_players.is_hero and the facts' subject_is_hero) for the
// alias set of an identity. Hand documents and every subject-independent
// column stay untouched.
//
// An empty alias set means "the document's hero": each hand's subject is the
// exporting account its parser found, so an identity without aliases never
// empties the user's reports.
//
// Thread-safe: pure functions plus work on the connection passed in, which
// must be used by the calling thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/identities.h"

namespace th::ohh {
struct OHHHand;
}

namespace th::spots {

inline constexpr int64_t RETAG_BATCH = 200;

// The subject of `hand`: the first player in player order whose (hand's site,
// name) is an alias; with no aliases at all, the document's hero.
std::optional<int> resolve_subject_player_id(const ohh::OHHHand& hand, const std::set<db::Alias>& aliases);

// Re-tags one hand from its document: writes the subject columns (only when a
// value changes). Does not commit.
void retag_hand(db::Conn& conn, int64_t hand_id, const std::string& ohh_json, const std::set<db::Alias>& aliases);

int64_t count_hands_for_retag(db::Conn& conn);

struct RetagCallbacks {
  // Called after each committed page with the cumulative hand count.
  std::function<void(int64_t processed)> on_progress;
  // Polled between pages; when it returns true the pass stops early and
  // run_retag returns false.
  std::function<bool()> cancelled;
};

// Re-tags every hand by ascending id in pages of RETAG_BATCH, committing each
// page together with the refreshed subject flags of that page's facts. Hands
// whose subject is unchanged keep their stored columns. Returns true when the
// pass reached the end. Throws what the database throws.
bool run_retag(db::Conn& conn, const std::set<db::Alias>& aliases, const RetagCallbacks& callbacks = {});

}  // namespace th::spots
