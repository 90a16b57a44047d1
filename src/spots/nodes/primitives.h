// Primitives shared by the live postflop walk and the node-facts builder:
// the postflop token of one stored action row, the hole-card reader, the
// positions of a hand from its stored preflop rows, hand classes on a board,
// texture buckets as flop-key sets, and the background-writer lock.
//
// Only primitives live here. The two walks that assemble lines and nodes from
// them are written separately on purpose (live_walk.h, facts_builder.h), so
// that each can be checked against the other.
//
// Thread-safety: pure functions, except background_writer_mutex (internally
// synchronised) and the database readers (which use the caller's connection).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/value.h"

namespace th::db {
class Conn;
}

namespace th::spots {

// Postflop streets in walking order.
inline constexpr std::array<std::string_view, 3> POSTFLOP_STREETS = {"Flop", "Turn", "River"};

// The bucketed token of one postflop action row: "X", "F", "C", or a bet or
// raise bucket ("B50", "R100"). A bet or raise whose size fraction is unknown
// takes the largest bucket ("B200+", "R200+") rather than vanishing from the
// line. nullopt for rows that are not decisions (posts, shows, ...).
std::optional<std::string> postflop_token(std::string_view action,
                                          std::optional<double> fraction);

// True when `token` is one of the bucketed tokens (ACTION_TOKEN_ORDER).
bool is_line_token(std::string_view token);

// (hand id, player id).
using HandPlayer = std::pair<int64_t, int64_t>;

// The hole-card rule over stored action rows: a player's cards are those of
// the first two-card "Dealt Cards" row by (round id, action number), else of
// the first two-card "Shows Cards" row. Feed every row of a hand in action
// order (other actions are ignored), then take the cards.
class HoleCardPicker {
 public:
  // One action row; `cards` is the row's card text ("Ah Kd"), if any.
  void add(int64_t hand_id, std::optional<int64_t> player_id, std::string_view action,
           const std::optional<std::string>& cards);
  // The cards of every player that has some, by (hand, player).
  std::map<HandPlayer, std::vector<std::string>> take();

 private:
  std::map<HandPlayer, std::vector<std::string>> dealt_, shown_;
};

// Hole cards of every player of the hands matching `hands_condition` (an SQL
// condition over the hands table aliased `h`, with its bound `params`), by the
// HoleCardPicker rule. Players without cards are absent. Throws db::DbError.
std::map<HandPlayer, std::vector<std::string>> read_hole_cards(db::Conn& conn,
                                                               std::string_view hands_condition,
                                                               const db::Params& params);

// Splits "Ah Kd 7c" on spaces (empty text gives an empty list).
std::vector<std::string> split_cards(std::string_view text);

// The board through `street`: the flop cards, plus the turn for "Turn" and
// "River", plus the river for "River" (each only when present).
std::vector<std::string> board_for_street(std::string_view flop_cards,
                                          const std::optional<std::string>& turn,
                                          const std::optional<std::string>& river,
                                          std::string_view street);

// The hand-class name of `hole` on `board`, or nullopt when the cards cannot
// be classified (not two hole cards, a board of fewer than three cards, a
// repeated or malformed card).
std::optional<std::string> hand_class_on(const std::vector<std::string>& hole,
                                         const std::vector<std::string>& board);

// One stored preflop row as the position rule reads it.
struct PreflopRow {
  std::optional<int64_t> player_id;
  std::string action;
};

// Positions by player id from the stored rows: the dealt-in players are those
// with a preflop row, the blinds are anchored on the "Post SB"/"Post BB" rows,
// `dealer_seat` 0 means unknown. Players without a seat are ignored.
std::map<int64_t, std::string> positions_from_preflop_rows(
    const std::map<int64_t, int>& seat_by_player, int dealer_seat,
    const std::vector<PreflopRow>& preflop_rows);

// The canonical flop keys matched by stored texture bucket `bucket_id`.
// Throws NotFound "Unknown texture_bucket_id: {id}" when no bucket has that
// id, th::ValueError when its stored rule cannot be read.
std::vector<std::string> texture_bucket_flop_keys(db::Conn& conn, int64_t bucket_id);

// Maps the connection's database file into memory for reading (once per
// connection): readers that sweep many pages save a system call and a copy
// per page. Writes are unchanged. Throws db::DbError.
void map_database_file(db::Conn& conn);

// The one mutex serialising background writers (node-facts builds, re-tags,
// imports' write phases, the result backfill) of the database file at `path`,
// however the path is spelt. Never destroyed.
std::mutex& background_writer_mutex(const std::string& path);

}  // namespace th::spots
