// Counting over the walked preflop events: the filter row applied in memory,
// opportunity counts per spot (RFI, vs open, vs 3-bet, BB defend, squeeze),
// the six-stat summary, the 169-hand range grid and the overview body.
//
// The filter row is applied to hand contexts once (`filter_hand_contexts`
// gives a mask by context index); events follow their hand's context.
//
// Thread-safe: pure functions over immutable event sets.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "spots/hand_filters.h"
#include "spots/preflop/events.h"

namespace th::spots {

// ---------------------------------------------------------------- filtering

// Which contexts pass the filter row: every present field applies (an empty
// date too, compared as text against start_date_utc, inclusive); big blind,
// roster size, ante and hero position by equality.
struct ContextMask {
  std::vector<uint8_t> pass;  // by context index
  bool all = true;            // no filter given: everything passes
  bool operator()(uint32_t context) const { return all || pass[context]; }
};
ContextMask filter_hand_contexts(const EventSet& set, const HandFilters& filters);

// The events of the contexts that pass.
std::vector<const HeroPreflopDecision*> filter_events(const EventSet& set, const ContextMask& mask);

// ---------------------------------------------------------------- counts

struct OpportunityCounts {
  int64_t opportunities = 0;
  int64_t raise_count = 0;
  int64_t call_count = 0;
  int64_t fold_count = 0;
  void add(PreflopAction a);
  double raise_pct() const;  // 100 * count / opportunities; 0 with none
  double call_pct() const;
  double fold_pct() const;
};
Json to_json(const OpportunityCounts& c);

// Preflop size bucket codes: 0..7 are "2bb".."5.5bb", 8 is "6bb+" (the
// buckets of bucket_preflop_size).
int size_bucket_code(double size_bb);
std::string size_bucket_label(int code);

// The keys of the matrices: positions as codes; callers as an interned list
// index of the event set; bucket as a size bucket code.
using PositionKey = PositionCode;
using PairKey = std::pair<PositionCode, PositionCode>;
using SqueezeKey = std::tuple<PositionCode, PositionCode, std::vector<PositionCode>>;
using BucketKey = std::pair<PositionCode, int>;

// Generic aggregation: events at `raise_count` that pass `keep` (and the
// mask), grouped by `key` (nullopt drops the event).
template <typename Key>
std::map<Key, OpportunityCounts> aggregate_opportunities(
    const EventSet& set, const ContextMask& mask, int raise_count,
    const std::function<bool(const HeroPreflopDecision&)>& keep,
    const std::function<std::optional<Key>(const HeroPreflopDecision&)>& key) {
  std::map<Key, OpportunityCounts> out;
  for (const HeroPreflopDecision& e : set.events) {
    if (e.raise_count_before != raise_count || !mask(e.context)) continue;
    if (keep && !keep(e)) continue;
    std::optional<Key> k = key(e);
    if (!k) continue;
    out[*k].add(e.hero_action);
  }
  return out;
}

// Extra condition on the events of a matrix (the baseline block narrows the
// matrices to plain or table-size-matched events).
using EventPredicate = std::function<bool(const HeroPreflopDecision&)>;

std::map<PositionKey, OpportunityCounts> rfi_by_position(const EventSet& set, const ContextMask& m,
                                                         const EventPredicate& extra = {});
std::map<PairKey, OpportunityCounts> vs_open_matrix(const EventSet& set, const ContextMask& m,
                                                    const EventPredicate& extra = {});
std::map<PairKey, OpportunityCounts> vs_3bet_matrix(const EventSet& set, const ContextMask& m,
                                                     const EventPredicate& extra = {});
std::map<BucketKey, OpportunityCounts> bb_defend_matrix(const EventSet& set, const ContextMask& m,
                                                        const EventPredicate& extra = {});
std::map<SqueezeKey, OpportunityCounts> squeeze_spot_matrix(const EventSet& set,
                                                            const ContextMask& m,
                                                            const EventPredicate& extra = {});
std::map<SqueezeKey, OpportunityCounts> vs_squeeze_matrix(const EventSet& set,
                                                          const ContextMask& m,
                                                          const EventPredicate& extra = {});

// ---------------------------------------------------------------- summary

struct PreflopStat {
  int64_t opportunities = 0;
  int64_t count = 0;
  double pct() const;
};
Json to_json(const PreflopStat& s);

struct PreflopSummary {
  PreflopStat vpip, pfr, three_bet, fold_to_three_bet, four_bet, fold_to_four_bet;
};
Json to_json(const PreflopSummary& s);

// VPIP and PFR over the passing contexts (narrowed by `ctx_extra`), 3-bet,
// fold to 3-bet, 4-bet and fold to 4-bet over their event populations
// (narrowed by `extra`).
PreflopSummary preflop_summary(const EventSet& set, const ContextMask& mask,
                               const EventPredicate& extra = {},
                               const std::function<bool(const HeroHandContext&)>& ctx_extra = {});

// ---------------------------------------------------------------- range grid

// The spot conditions a grid cell is asked for; each present one must equal.
struct GridSpotFilters {
  std::optional<int> raise_count_before;
  std::optional<std::string> hero_position;
  std::optional<std::string> facing_position;
  std::optional<std::string> size_bucket;  // bucket of facing_size_bb; fails without size
  std::optional<bool> is_vs_own_raise;
  std::optional<bool> unopened;
  std::optional<bool> facing_open_raise;
};
bool matches_spot_filters(const HeroPreflopDecision& e, const GridSpotFilters& f);

struct GridCell {
  int64_t opportunities = 0;
  int64_t count = 0;
};

// Counts per starting-hand label (169, in ALL_STARTING_HANDS order). `action`
// is "fold", "call", "raise" or "defend"; `hand_level_stat` "vpip" or "pfr"
// ignores the spot filters and counts hands. REQUIRES: valid texts.
std::vector<GridCell> range_grid(const EventSet& set, const ContextMask& mask,
                                 const std::string& action, const GridSpotFilters& spot,
                                 const std::optional<std::string>& hand_level_stat);
// {"AA": {"opportunities", "count", "pct"}, ...}
Json range_grid_json(const std::vector<GridCell>& grid);

// ---------------------------------------------------------------- overview

// The overview body without its "baseline" key.
Json overview_json(const EventSet& set, const ContextMask& mask);

// Preflop counts per (big blind, ante posted) for the results-by-stake rows.
struct StakePreflopCounts {
  double big_blind = 0.0;
  bool has_ante = false;
  int64_t hands = 0, vpip_hands = 0, pfr_hands = 0, three_bet_chances = 0, three_bets = 0;
};
std::vector<StakePreflopCounts> stake_preflop_counts(const EventSet& set, const ContextMask& mask);

}  // namespace th::spots
