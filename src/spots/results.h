// The user's money results read from the database: overall totals, sessions,
// results by stake, the cumulative graph and the hand rows of a session.
//
// Every aggregate reads the per-hand results stored at import
// (`hands.hero_net_result`, `hero_ev_result`, `hero_saw_showdown`) of hands
// with a non-null net result, restricted to No-Limit Hold'em cash hands;
// tournament chips are never summed as money. Hand lists (a session's hands,
// hands by id) show every hand with a result, whatever its game.
// A null EV result counts as the net result.
//
// Sessions and the graph come from one ordered scan of a covering index. On a
// database file that scan runs on read-only connections of its own, kept in
// `conn`'s state and reading spans of start time at once; it therefore sees
// committed hands only, so a connection inside a transaction is scanned
// itself instead.
//
// Thread-safety: the functions hold no state of their own beyond those
// readers (each serialised by its own mutex); `conn` must be usable from the
// calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "spots/hand_filters.h"

namespace th::db {
class Conn;
}

namespace th::spots {

struct EventSet;

inline constexpr double SESSION_GAP_MINUTES = 30.0;

struct SessionSummary {
  std::string start;  // start time of the first hand, as stored
  std::string end;    // start time of the last hand
  int64_t hand_count = 0;
  double net_result = 0.0;
  double ev_result = 0.0;
  double no_showdown_result = 0.0;
};
void to_json(Json& j, const SessionSummary& s);

struct OverallResults {
  int64_t hand_count = 0;
  double net_result = 0.0;
  double ev_result = 0.0;
  double no_showdown_result = 0.0;
  double net_result_bb = 0.0;
  double ev_result_bb = 0.0;
  double no_showdown_result_bb = 0.0;
  // Big blinds per 100 hands; 0 without hands.
  double bb_per_100() const;
  double ev_bb_per_100() const;
  double no_showdown_bb_per_100() const;
};
// The response form: counts and sums, then the three rates.
void to_json(Json& j, const OverallResults& r);

struct ResultPoint {
  int64_t hand_id = 0;
  std::string start_date_utc;
  double cumulative_net = 0.0;
  double cumulative_no_showdown = 0.0;
  double cumulative_ev = 0.0;
};
void to_json(Json& j, const ResultPoint& p);

struct SessionHand {
  int64_t hand_id = 0;
  std::string start_date_utc;
  std::optional<double> net_result;
  std::optional<double> ev_result;
  std::optional<bool> saw_showdown;
  std::optional<std::string> pot_type;
  std::optional<std::string> hero_position;
  std::optional<std::string> flop_cards;
  std::optional<std::string> turn_card;
  std::optional<std::string> river_card;
  std::optional<std::string> hero_cards;  // space-separated
  std::string line;                       // street summary, precise labels
};
void to_json(Json& j, const SessionHand& h);

// Sessions, newest first. Hands are read with the stake-type filters only
// (big blind, seated players, ante), split where more than `gap_minutes`
// passed between two hands (exactly the gap stays together), and only then
// kept or dropped whole by the session's start against the date bounds.
// REQUIRES: gap_minutes is finite and not negative.
std::vector<SessionSummary> compute_sessions(db::Conn& conn, const HandFilters& filters,
                                             double gap_minutes = SESSION_GAP_MINUTES);

// Totals over the full filter row; a hand with a big blind of 0 counts in
// hand_count but adds nothing to the big-blind sums.
OverallResults compute_overall_results(db::Conn& conn, const HandFilters& filters);

// One point per hand, oldest first, with running sums. With `max_points`
// set and exceeded, every stride-th point from the first (stride = count /
// max_points, at least 1) plus the last point when it was not kept.
// REQUIRES: max_points, when set, is at least 1.
std::vector<ResultPoint> cumulative_results(db::Conn& conn, const HandFilters& filters,
                                            std::optional<int64_t> max_points);

// The query plan of the ordered scan behind sessions and the graph under
// `filters` (EXPLAIN QUERY PLAN details, one a line), for checking that it
// reads one covering index in order.
std::string results_scan_plan(db::Conn& conn, const HandFilters& filters);

// Preflop decision counts of one (big blind, ante posted) group, feeding the
// vpip, pfr and three_bet columns of the by-stake rows.
struct PreflopStakeCounts {
  double big_blind = 0.0;
  bool has_ante = false;
  int64_t opportunities = 0;   // hand contexts
  int64_t vpip_hands = 0;      // distinct hands with a call or raise
  int64_t pfr_hands = 0;       // distinct hands with a raise
  int64_t three_bet_chances = 0;  // decisions facing exactly one earlier (open) raise
  int64_t three_bets = 0;         // of those, raises
};
using PreflopStakeSource =
    std::function<std::vector<PreflopStakeCounts>(db::Conn&, const HandFilters&)>;

// The counts from the user's preflop decision events (the preflop walk),
// their hand contexts narrowed by the filter row in memory: what the by-stake
// rows show, and what the preflop overview counts on the same hands.
std::vector<PreflopStakeCounts> preflop_stake_counts_from_events(const EventSet& events,
                                                                 const HandFilters& filters);

// The by-stake body: {"stakes": [...], "totals": {...}}. Rows group hands
// with a big blind above 0 by (currency, big blind, ante posted), largest
// group first. `preflop` defaults to walking the user's preflop events on
// `conn` (the service passes its cached events instead).
Json results_by_stake(db::Conn& conn, const HandFilters& filters,
                      const PreflopStakeSource& preflop = {});

// The hands whose start time lies in [start, end] (text comparison),
// narrowed by the stake-type filters, oldest first.
std::vector<SessionHand> hands_in_session(db::Conn& conn, const std::string& start,
                                          const std::string& end, const HandFilters& filters);

// The rows of the given hands, newest first; unknown ids are skipped.
std::vector<SessionHand> hands_by_ids(db::Conn& conn, const std::vector<int64_t>& ids);

}  // namespace th::spots
