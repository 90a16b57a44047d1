// The live postflop walk: the user's heads-up postflop hands read straight
// from the stored actions, folded into decision nodes, line frequencies and
// the flop range bar.
//
// A walked hand is a hand where exactly two players saw the flop (the players
// dealt in minus those who folded preflop; a third player all-in preflop makes
// the flop three-way), both of them acted postflop, and the user is one of
// them. Hands are walked in `hands.id` order. Tokens are bucketed
// (primitives.h: a bet or raise of unknown size is "B200+"/"R200+").
//
// The node-facts store (facts_builder.h, facts_reader.h) answers the same
// questions from precomputed rows; it is a separate implementation and the
// two are tested against each other.
//
// Thread-safety: functions hold no state; `conn` must be usable from the
// calling thread (a large walk adds threads with connections of their own,
// joined before it returns).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "spots/hand_filters.h"
#include "spots/tokens.h"

namespace th::db {
class Conn;
}

namespace th::spots {

// The matchup filters of the Lines screen; unset fields do not filter.
struct SpotFilters {
  std::optional<std::string> pot_type;
  std::optional<std::string> hero_position;
  std::optional<bool> hero_ip;
  std::optional<std::string> opponent_position;
  std::optional<bool> hero_is_pfr;
  bool operator==(const SpotFilters&) const = default;
};

struct WalkedHand {
  int64_t hand_id = 0;
  std::string flop_cards;  // "Ah Kd 7c"
  std::optional<std::string> turn_card;
  std::optional<std::string> river_card;
  int64_t hero_player_id = 0;
  std::optional<std::string> hero_cards;  // "As Ks"
  std::vector<ActionToken> tokens;
  std::vector<std::string> token_streets;  // same length as tokens
  bool hero_ip = false;
  bool hero_is_pfr = false;
  std::optional<std::string> villain_position;
  std::optional<std::string> flop_key;
};

// The board as it stood on `street` ("Flop", "Turn" or "River").
std::vector<std::string> board_through_street(const WalkedHand& hand, const std::string& street);

struct DecisionOutcome {
  std::string action_token;
  int64_t sample_size = 0;
  std::map<std::string, int64_t> hand_class_counts;
  std::vector<int64_t> hand_ids;  // walk order

  // 100 x the class's count / sample size; 0 for an empty outcome.
  double hand_class_percentage(const std::string& cls) const;
};

struct DecisionNodeResult {
  int64_t node_sample_size = 0;
  std::vector<DecisionOutcome> outcomes;  // first-seen order
  std::optional<std::string> node_street;

  // 100 x the token's sample / node sample; 0 for an empty node or absent token.
  double outcome_frequency(const std::string& token) const;
  // The outcome of `token`, or nullptr.
  const DecisionOutcome* outcome(const std::string& token) const;
};

// The route form: node_sample_size, node_street, outcomes (token ->
// sample_size, frequency, hand_class_counts, hand_class_percentages and, with
// `with_hand_ids`, hand_ids).
Json decision_node_json(const DecisionNodeResult& node, bool with_hand_ids = true);

struct LineFrequency {
  std::string line;  // street summary, "X,B50,C | X,X"
  int64_t count = 0;
  double percentage = 0.0;
  std::vector<int64_t> hand_ids;
};
void to_json(Json& j, const LineFrequency& l);

struct RangeComposition {
  int64_t sample_size = 0;
  std::map<std::string, int64_t> counts;
  double percentage(const std::string& cls) const;
};
// sample_size, counts, percentages (each class present).
void to_json(Json& j, const RangeComposition& r);

// A database with at least this many hand ids is walked on several threads.
inline constexpr int64_t LIVE_WALK_PARALLEL_MIN_HANDS = 20000;
inline constexpr int LIVE_WALK_MAX_THREADS = 8;
// Changes that threshold for the whole process (tests walk small databases
// both ways); returns the previous value. Thread-safe.
int64_t set_live_walk_parallel_min_hands(int64_t hands);

// Closes the readers kept between walks; the next walk opens its own. Called
// when the open database changes, so the previous file is not held open. A
// walk in progress closes the readers it holds when it ends. Thread-safe.
void release_live_walk_readers();

// The user's walked hands. `flop_keys`, when given, keeps only hands whose
// flop key is in the set (an empty set keeps nothing). A large database file
// is read in stretches of hand ids on read-only connections of the walk's
// own, one thread each, kept between walks of the same file (the caller's
// connection when it has an open transaction). Throws db::DbError.
std::vector<WalkedHand> walk_postflop_hands(db::Conn& conn, const SpotFilters& spot,
                                            const HandFilters& hand_filters = {},
                                            const std::optional<std::vector<std::string>>&
                                                flop_keys = std::nullopt);

// Folds walked hands into the node right after `line_prefix`.
DecisionNodeResult aggregate_decision_node_outcomes(const std::vector<WalkedHand>& hands,
                                                    const std::vector<std::string>& line_prefix = {});

// Walks and aggregates one node: the same answer as folding
// walk_postflop_hands, but only hands that reach the node are kept. `flop_keys`
// as for walk_postflop_hands (the caller turns a texture bucket into its keys).
DecisionNodeResult decision_node_composition(
    db::Conn& conn, const SpotFilters& spot, const std::vector<std::string>& line,
    const HandFilters& hand_filters = {},
    const std::optional<std::vector<std::string>>& flop_keys = std::nullopt);

// Every full line walked, most frequent first (first-seen order among equal
// counts); percentages over all walked hands.
std::vector<LineFrequency> line_frequency_overview(
    db::Conn& conn, const SpotFilters& spot, const HandFilters& hand_filters = {},
    const std::optional<std::vector<std::string>>& flop_keys = std::nullopt);

// Groups hands' street summaries into ranked line frequencies. `lines` holds
// (hand id, summary) in walk order.
std::vector<LineFrequency> rank_lines(const std::vector<std::pair<int64_t, std::string>>& lines);

// The flop range bar: the user's hole cards classified on the flop, over hands
// with a flop where the user saw it (did not fold preflop).
RangeComposition hero_range_composition(
    db::Conn& conn, const std::optional<std::string>& pot_type,
    const std::optional<std::string>& hero_position,
    const std::optional<std::vector<std::string>>& flop_keys = std::nullopt);

}  // namespace th::spots
