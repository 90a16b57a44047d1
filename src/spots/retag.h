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
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/identities.h"
#include "spots/hero_result.h"

namespace th::ohh {
struct OHHHand;
}

namespace th::spots {

inline constexpr int64_t RETAG_BATCH = 200;
// Page cache of the writing connection during a pass, in KiB.
inline constexpr int64_t RETAG_CACHE_KIB = 64 * 1024;

// The subject of `hand`: the first player in player order whose (hand's site,
// name) is an alias; with no aliases at all, the document's hero.
std::optional<int> resolve_subject_player_id(const ohh::OHHHand& hand, const std::set<db::Alias>& aliases);

// The subject-dependent columns of a hand for one subject.
struct SubjectColumns {
  std::optional<std::string> position;
  std::optional<HeroHandResult> result;
  bool operator==(const SubjectColumns&) const = default;
};

// The columns of `subject` from the hand's document (its position label and
// hero result). `equity` defaults to default_equity().
SubjectColumns subject_columns(const ohh::OHHHand& hand, int subject, const EquityFn* equity = nullptr);

// What the import stored for one hand beside its document, as far as the
// subject columns need it: the roster by player id and the actions in
// document order.
struct StoredPlayer {
  int player_id = 0;
  int seat = 0;
  std::string name;
  bool is_hero = false;
};
struct StoredAction {
  int round_id = 0;
  std::string street;
  int action_number = 0;
  std::optional<int> player_id;
  std::string action;
  double amount = 0.0;
  bool is_allin = false;
  std::optional<std::string> cards;  // space-separated
};
struct StoredRows {
  std::string site_name;
  std::string game_number;
  int dealer_seat = 0;
  double big_blind_amount = 0.0;
  std::vector<StoredPlayer> players;
  std::vector<StoredAction> actions;
};

// The stored rows of the hands with ids in [lo, hi], by hand id; the actions
// only `with_actions`.
std::map<int64_t, StoredRows> load_stored_rows(db::Conn& conn, int64_t lo, int64_t hi, bool with_actions = true);
// Adds the actions of the hands with ids in [lo, hi] to `rows` (hands absent
// from `rows` are skipped).
void load_stored_actions(db::Conn& conn, int64_t lo, int64_t hi, std::map<int64_t, StoredRows>& rows);

// The columns of `subject` from the stored rows, reading only the pots from
// the document's text: the same values subject_columns gives on the document.
// nullopt when the rows do not carry what the hand needs (action
// descriptions, or a board for an all-in EV), so the caller reads the
// document instead.
std::optional<SubjectColumns> subject_columns_from_rows(const StoredRows& rows, int subject,
                                                        std::string_view ohh_json);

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
  // Threads that read and derive pages ahead of the writer, each on a
  // read-only connection of its own to conn.path(): 0 picks from the
  // machine's cores, a negative number reads everything on `conn` itself (as
  // does a database without a file).
  int reader_threads = 0;
};

// Re-tags every hand by ascending id in pages of RETAG_BATCH, committing each
// page together with the refreshed subject flags of that page's facts. Hands
// whose subject is unchanged keep their stored columns; a changed subject's
// columns come from the stored rows where they suffice, else from the
// document; a hand where no alias is seated has null columns and needs
// neither. Only values that change are written.
//
// Pages are read and derived on reader threads (see RetagCallbacks) while
// `conn` writes and commits the earlier ones; a page's inputs are its own
// hands' rows, which no other page's write touches. REQUIRES: the caller is
// the database's only background writer (background_writer_mutex). `conn`'s
// page cache is RETAG_CACHE_KIB during the pass. Returns true when the pass
// reached the end. Throws what the database throws, a reader's failure
// included; the pages committed before it stay committed.
bool run_retag(db::Conn& conn, const std::set<db::Alias>& aliases, const RetagCallbacks& callbacks = {});

}  // namespace th::spots
