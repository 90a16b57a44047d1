// The user's preflop decisions as compact events, and one context per hand.
//
// The walk reads the user's No-Limit Hold'em hands in hand-id ranges (hands,
// roster rows, and preflop action rows from a covering index; never one
// whole-database result set), ranges spread over worker threads, and
// produces one event per fold, call or raise the user made preflop, plus one
// hand context per hand where the user holds a position. Positions come from
// the dealt-in rule (players with any preflop row, blinds anchored on their
// posts) for events and contexts alike.
//
// Events are small plain records: positions are interned as one byte
// (`PositionCode`), cards packed as one byte each, caller lists interned per
// event set, and hand-level fields (date, stake, roster size, ante, cards)
// live once in the hand's context. An `EventSet` holds both lists, each in
// increasing hand id, and can be extended with the events of newer hands.
//
// Thread-safe: pure functions and immutable data once built; the walk runs on
// the connection it is given (or its own read-only connections to the file).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace th::db {
class Conn;
}

namespace th::spots {

// ---------------------------------------------------------------- positions

// One byte per position label: 0..10 follow POSITION_ORDER ("EP-2" .. "BB"),
// 11 + k is "EP-" (k + 3); CALLER_UNKNOWN is "?" (a caller without a
// position); NO_POSITION is null.
using PositionCode = uint8_t;
inline constexpr PositionCode NO_POSITION = 255;
inline constexpr PositionCode CALLER_UNKNOWN = 254;
inline constexpr PositionCode POS_SB = 9;
inline constexpr PositionCode POS_BB = 10;

// The code of a label; NO_POSITION when the text is not a position label.
PositionCode position_code(std::string_view label);
// The label of a code ("?" for CALLER_UNKNOWN, "" for NO_POSITION).
std::string position_text(PositionCode code);

// ---------------------------------------------------------------- cards

// A card packed as rank index (0 = "2" .. 12 = "A") times 4 plus suit index
// ("c", "d", "h", "s"); NO_CARD when unknown.
inline constexpr uint8_t NO_CARD = 255;
uint8_t pack_card(std::string_view card);  // NO_CARD when not a known card
std::string card_text(uint8_t packed);

// The starting-hand label index (into ALL_STARTING_HANDS) of two packed
// cards; -1 when either is unknown or both are the same card.
int starting_hand_index(uint8_t c1, uint8_t c2);

// ---------------------------------------------------------------- records

enum class PreflopAction : uint8_t { kFold = 0, kCall = 1, kRaise = 2 };
std::string_view action_name(PreflopAction a);  // "fold", "call", "raise"

// One hand of the user with a position. Plain data (stored raw on disk).
struct HeroHandContext {
  int64_t hand_id = 0;
  double big_blind_amount = 0.0;  // NaN when the hand has none
  uint32_t date_offset = 0;       // start_date_utc inside EventSet::dates
  uint16_t date_length = 0;
  PositionCode hero_position = NO_POSITION;
  uint8_t num_players = 0;  // roster rows
  uint8_t num_dealt = 0;    // players dealt in (any preflop row)
  uint8_t has_ante = 0;
  uint8_t card1 = NO_CARD;  // the user's dealt cards, when two known cards
  uint8_t card2 = NO_CARD;
};

// Flags of an event.
inline constexpr uint8_t EV_UNOPENED = 1;
inline constexpr uint8_t EV_VS_OWN_RAISE = 2;
inline constexpr uint8_t EV_FACING_OPEN_RAISE = 4;

// One fold, call or raise of the user preflop (`HeroPreflopDecision`). The
// hand-level fields are those of `contexts[context]`.
struct HeroPreflopDecision {
  uint32_t context = 0;        // index of the hand's context
  uint16_t callers = 0;        // index into EventSet::caller_lists (0: no caller)
  PreflopAction hero_action = PreflopAction::kFold;
  uint8_t raise_count_before = 0;
  PositionCode hero_position = NO_POSITION;
  PositionCode facing_position = NO_POSITION;  // last raiser's position
  uint8_t flags = 0;
  uint8_t callers_in_pot = 0;
  double facing_size_bb = 0;  // raise-to of the last raise in big blinds; NaN when none

  bool unopened() const { return flags & EV_UNOPENED; }
  bool is_vs_own_raise() const { return flags & EV_VS_OWN_RAISE; }
  bool facing_open_raise() const { return flags & EV_FACING_OPEN_RAISE; }
  bool has_facing_size() const { return facing_size_bb == facing_size_bb; }
};

// The walk's result.
struct EventSet {
  std::vector<HeroHandContext> contexts;    // increasing hand id
  std::vector<HeroPreflopDecision> events;  // by hand, in acting order
  std::string dates;                        // every context's start time, back to back
  // Interned caller-position lists; index 0 is the empty list.
  std::vector<std::vector<PositionCode>> caller_lists{{}};

  std::string_view start_date(const HeroHandContext& c) const {
    return std::string_view(dates).substr(c.date_offset, c.date_length);
  }
  const HeroHandContext& context_of(const HeroPreflopDecision& e) const {
    return contexts[e.context];
  }
  // Interns a caller list; returns its index.
  uint16_t intern_callers(const std::vector<PositionCode>& list);
  // Appends `more` (hands newer than every hand here), re-indexing its
  // contexts and caller lists.
  void append(const EventSet& more);
  int64_t max_hand_id() const { return contexts.empty() ? 0 : contexts.back().hand_id; }
};

// Asks the kernel to back [p, p + bytes) with huge pages where it can, so that
// filling a large fresh buffer costs a few page faults instead of one per 4 KiB.
// Only a hint: does nothing on small buffers or where unsupported.
void advise_huge_pages(void* p, size_t bytes);

// Reserves room for `n` elements, with the huge-page hint on a fresh buffer.
template <typename T>
void reserve_large(std::vector<T>& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  advise_huge_pages(v.data() + v.size(), (v.capacity() - v.size()) * sizeof(T));
}
inline void reserve_large(std::string& s, size_t n) {
  if (n <= s.capacity()) return;
  s.reserve(n);
  advise_huge_pages(s.data() + s.size(), s.capacity() - s.size());
}

// The JSON-ready view of one event (tests and the trainer): every field of
// the decision record with texts for positions and cards.
struct DecisionView {
  int64_t hand_id;
  std::string hero_position;
  std::string hero_action;
  int raise_count_before;
  std::optional<std::string> facing_position;
  std::optional<double> facing_size_bb;
  bool unopened;
  bool is_vs_own_raise;
  std::optional<std::string> hero_cards;  // "Ah Kd"
  std::string start_date_utc;
  std::optional<double> big_blind_amount;
  int num_players;
  int num_dealt;
  bool has_ante;
  bool facing_open_raise;
  int callers_in_pot;
  std::vector<std::string> caller_positions;
};
DecisionView view_of(const EventSet& set, const HeroPreflopDecision& e);

// ---------------------------------------------------------------- walk

// Hands per id range read at once.
inline constexpr int64_t WALK_RANGE_HANDS = 16384;

struct WalkOptions {
  // Only hands with an id above this (incremental append).
  int64_t after_id = 0;
  // Only hands with an id at or below this (0: no bound).
  int64_t up_to_id = 0;
  // Worker threads, each with its own read-only connection to the file. A
  // database without a file path, or a connection with an open transaction,
  // is walked on `conn` itself.
  int threads = 1;
  // Ids per range (tests use small ranges to cross range borders).
  int64_t range_hands = WALK_RANGE_HANDS;
};

// Walks the user's preflop decisions of every No-Limit Hold'em hand with a
// user player (ids in (after_id, up_to_id]) into events and contexts. For a
// database file, when `conn` has no open transaction, the reads go through
// read-only connections of the walk's own (committed hands only). Throws
// db::DbError on a read failure.
EventSet walk_hero_preflop(db::Conn& conn, const WalkOptions& options = {});

// What the stored cache checks the user's hands against: the number of hands
// with a user player, their highest id and the sums of their user ids and of
// their ids (all 0 for none).
struct PreflopFingerprint {
  int64_t count = 0;
  int64_t max_id = 0;
  int64_t sum_player_ids = 0;
  int64_t sum_ids = 0;
  bool operator==(const PreflopFingerprint&) const = default;
};

// The fingerprint of the hands with a user player and an id above
// `after_id`. With threads > 1 on a database file and no open transaction on
// `conn`, id ranges are summed on that many read-only connections of its own
// (committed hands only). Throws db::DbError on a read failure.
PreflopFingerprint hero_hands_fingerprint(db::Conn& conn, int64_t after_id = 0,
                                          int threads = 1);

}  // namespace th::spots
