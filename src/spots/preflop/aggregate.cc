/*
 * Turns the hero's preflop decisions into counts, percentages and JSON. filter_hand_contexts
 * judges each hand once, and the tallies then look up the resulting mask through the context index
 * an event carries, so a mask belongs to the event set it was built from. The position matrices
 * share aggregate_opportunities and differ in raise count, condition and key, while the summary,
 * the range grid and the stake rows walk the events themselves. Those walks count a hand once by
 * remembering the last context index, which relies on the events of one hand being adjacent.
 */
#include "spots/preflop/aggregate.h"

#include <cmath>

#include "spots/starting_hands.h"

namespace th::spots {

// ---------------------------------------------------------------- filtering

ContextMask filter_hand_contexts(const EventSet& set, const HandFilters& filters) {
  // Dates as every reader compares them: an empty date is absent, a bare end
  // day covers that whole day.
  const HandFilters f = effective_dates(filters);
  ContextMask m;
  std::optional<PositionCode> pos;
  if (f.hero_position) pos = position_code(*f.hero_position);
  // With no condition left, pass stays empty and the mask answers true without indexing it.
  m.all = !f.start_date && !f.end_date && !f.big_blind_amount && !f.num_players && !f.has_ante &&
          !f.hero_position;
  if (m.all) return m;
  m.pass.resize(set.contexts.size());
  for (size_t i = 0; i < set.contexts.size(); ++i) {
    const HeroHandContext& c = set.contexts[i];
    bool ok = true;
    if (f.start_date || f.end_date) {
      std::string_view d = set.start_date(c);
      if (f.start_date && d < std::string_view(*f.start_date)) ok = false;
      if (f.end_date && d > std::string_view(*f.end_date)) ok = false;
    }
    // Exact equality on doubles; a NaN amount equals nothing, so such a hand fails as soon as a
    // big blind is asked for.
    if (ok && f.big_blind_amount && !(c.big_blind_amount == *f.big_blind_amount)) ok = false;
    if (ok && f.num_players && c.num_players != *f.num_players) ok = false;
    if (ok && f.has_ante && (c.has_ante != 0) != *f.has_ante) ok = false;
    // A requested position that maps to NO_POSITION rejects every hand, instead of matching the
    // hands whose own position is missing.
    if (ok && pos && (*pos == NO_POSITION || c.hero_position != *pos)) ok = false;
    m.pass[i] = ok ? 1 : 0;
  }
  return m;
}

// The result points into set.events and keeps its order, so it must not outlive the set or a
// change to that vector.
std::vector<const HeroPreflopDecision*> filter_events(const EventSet& set, const ContextMask& mask) {
  std::vector<const HeroPreflopDecision*> out;
  for (const HeroPreflopDecision& e : set.events) {
    if (mask(e.context)) out.push_back(&e);
  }
  return out;
}

// ---------------------------------------------------------------- counts

namespace {
double pct_of(int64_t count, int64_t total) {
  return total > 0 ? 100.0 * static_cast<double>(count) / static_cast<double>(total) : 0.0;
}
}  // namespace

void OpportunityCounts::add(PreflopAction a) {
  ++opportunities;
  // Whatever is neither a raise nor a call lands in fold_count, so the three counts add up to
  // opportunities.
  if (a == PreflopAction::kRaise) ++raise_count;
  else if (a == PreflopAction::kCall) ++call_count;
  else ++fold_count;
}
double OpportunityCounts::raise_pct() const { return pct_of(raise_count, opportunities); }
double OpportunityCounts::call_pct() const { return pct_of(call_count, opportunities); }
double OpportunityCounts::fold_pct() const { return pct_of(fold_count, opportunities); }

Json to_json(const OpportunityCounts& c) {
  return Json{{"opportunities", c.opportunities}, {"raise_count", c.raise_count},
              {"raise_pct", c.raise_pct()},       {"call_count", c.call_count},
              {"call_pct", c.call_pct()},         {"fold_count", c.fold_count},
              {"fold_pct", c.fold_pct()}};
}

int size_bucket_code(double size_bb) {
  // Snaps to the nearest half blind: 2.25 is 4.5 halves and goes to 2.0, while 2.75 is 5.5 halves
  // and goes to 3.0.
  double v = std::nearbyint(size_bb / 0.5) * 0.5;  // ties to even (default rounding)
  if (v < 2.0) v = 2.0;
  // The test runs after rounding, so 5.75 (11.5 halves, rounded to 12) already falls in the top
  // bucket, while 5.7 becomes 5.5 and gets code 7.
  if (v >= 6.0) return 8;
  // Adding 0.5 before the cast keeps a tiny floating-point shortfall from dropping a code: 3.5
  // gives 1.5 / 0.5 + 0.5 = 3.5, cut to 3. The size must be a real number here, which is why
  // callers test has_facing_size first.
  return static_cast<int>((v - 2.0) / 0.5 + 0.5);
}

std::string size_bucket_label(int code) {
  if (code >= 8) return std::string(OVERSIZE_LABEL);
  // Rebuilds the size the code stands for, so code 3 asks for the label of 3.5, and the texts stay
  // those of bucket_preflop_size.
  return bucket_preflop_size(2.0 + 0.5 * code);
}

namespace {
// Calling an empty std::function throws, and the matrices default to an empty predicate, so
// emptiness has to mean "accept".
bool pass(const EventPredicate& extra, const HeroPreflopDecision& e) { return !extra || extra(e); }
}  // namespace

std::map<PositionKey, OpportunityCounts> rfi_by_position(const EventSet& set, const ContextMask& m,
                                                         const EventPredicate& extra) {
  // This key is never nullopt, so unlike in the matrices below no event that meets the condition
  // is dropped.
  return aggregate_opportunities<PositionKey>(
      set, m, 0, [&](const HeroPreflopDecision& e) { return e.unopened() && pass(extra, e); },
      [](const HeroPreflopDecision& e) -> std::optional<PositionKey> { return e.hero_position; });
}

std::map<PairKey, OpportunityCounts> vs_open_matrix(const EventSet& set, const ContextMask& m,
                                                    const EventPredicate& extra) {
  return aggregate_opportunities<PairKey>(
      set, m, 1,
      [&](const HeroPreflopDecision& e) { return e.facing_open_raise() && pass(extra, e); },
      [](const HeroPreflopDecision& e) -> std::optional<PairKey> {
        // Without a facing position there is no cell to count in. preflop_summary has no such
        // check, so its 3-bet opportunities can exceed the total of this matrix.
        if (e.facing_position == NO_POSITION) return std::nullopt;
        return PairKey{e.hero_position, e.facing_position};
      });
}

std::map<PairKey, OpportunityCounts> vs_3bet_matrix(const EventSet& set, const ContextMask& m,
                                                     const EventPredicate& extra) {
  // Raise count 2 with is_vs_own_raise is also the population of fold_to_three_bet and four_bet in
  // preflop_summary; change both together to keep them comparable.
  return aggregate_opportunities<PairKey>(
      set, m, 2,
      [&](const HeroPreflopDecision& e) { return e.is_vs_own_raise() && pass(extra, e); },
      [](const HeroPreflopDecision& e) -> std::optional<PairKey> {
        if (e.facing_position == NO_POSITION) return std::nullopt;
        return PairKey{e.hero_position, e.facing_position};
      });
}

std::map<BucketKey, OpportunityCounts> bb_defend_matrix(const EventSet& set, const ContextMask& m,
                                                        const EventPredicate& extra) {
  return aggregate_opportunities<BucketKey>(
      set, m, 1,
      [&](const HeroPreflopDecision& e) {
        // The hero's seat is fixed by this condition, so the key holds only the facing position
        // and the size bucket.
        return e.hero_position == POS_BB && e.facing_open_raise() && pass(extra, e);
      },
      [](const HeroPreflopDecision& e) -> std::optional<BucketKey> {
        if (e.facing_position == NO_POSITION || !e.has_facing_size()) return std::nullopt;
        return BucketKey{e.facing_position, size_bucket_code(e.facing_size_bb)};
      });
}

std::map<SqueezeKey, OpportunityCounts> squeeze_spot_matrix(const EventSet& set,
                                                            const ContextMask& m,
                                                            const EventPredicate& extra) {
  return aggregate_opportunities<SqueezeKey>(
      set, m, 1,
      [&](const HeroPreflopDecision& e) {
        // These events also satisfy the condition of vs_open_matrix, so adding the two matrices
        // together would count them twice.
        return e.facing_open_raise() && e.callers_in_pot > 0 && pass(extra, e);
      },
      [&](const HeroPreflopDecision& e) -> std::optional<SqueezeKey> {
        if (e.facing_position == NO_POSITION) return std::nullopt;
        // The key copies the caller list instead of its index, so groups form by content and the
        // result does not depend on the set's lifetime. The same callers in another order make a
        // separate key.
        return SqueezeKey{e.hero_position, e.facing_position, set.caller_lists[e.callers]};
      });
}

std::map<SqueezeKey, OpportunityCounts> vs_squeeze_matrix(const EventSet& set,
                                                          const ContextMask& m,
                                                          const EventPredicate& extra) {
  return aggregate_opportunities<SqueezeKey>(
      set, m, 2,
      [&](const HeroPreflopDecision& e) {
        // A subset of vs_3bet_matrix, in the same way as squeeze_spot_matrix is one of
        // vs_open_matrix.
        return e.is_vs_own_raise() && e.callers_in_pot > 0 && pass(extra, e);
      },
      [&](const HeroPreflopDecision& e) -> std::optional<SqueezeKey> {
        if (e.facing_position == NO_POSITION) return std::nullopt;
        return SqueezeKey{e.hero_position, e.facing_position, set.caller_lists[e.callers]};
      });
}

// ---------------------------------------------------------------- summary

double PreflopStat::pct() const { return pct_of(count, opportunities); }

Json to_json(const PreflopStat& s) {
  return Json{{"opportunities", s.opportunities}, {"count", s.count}, {"pct", s.pct()}};
}

Json to_json(const PreflopSummary& s) {
  return Json{{"vpip", to_json(s.vpip)},
              {"pfr", to_json(s.pfr)},
              {"three_bet", to_json(s.three_bet)},
              {"fold_to_three_bet", to_json(s.fold_to_three_bet)},
              {"four_bet", to_json(s.four_bet)},
              {"fold_to_four_bet", to_json(s.fold_to_four_bet)}};
}

PreflopSummary preflop_summary(const EventSet& set, const ContextMask& mask,
                               const EventPredicate& extra,
                               const std::function<bool(const HeroHandContext&)>& ctx_extra) {
  PreflopSummary s;
  // Opportunities for VPIP and PFR are hands, taken from the contexts, so a hand without a single
  // decision event still enters the denominator.
  for (size_t i = 0; i < set.contexts.size(); ++i) {
    if (!mask(static_cast<uint32_t>(i))) continue;
    // ctx_extra narrows only these denominators and extra only the events below. A caller that
    // narrows one has to narrow the other to match, or the percentages mix two populations.
    if (ctx_extra && !ctx_extra(set.contexts[i])) continue;
    ++s.vpip.opportunities;
  }
  s.pfr.opportunities = s.vpip.opportunities;
  // UINT32_MAX stands for "no hand yet". If hand 7 calls and later raises, VPIP counts it at the
  // call and PFR at the raise, once each.
  uint32_t last_vpip = UINT32_MAX, last_pfr = UINT32_MAX;
  for (const HeroPreflopDecision& e : set.events) {
    if (!mask(e.context) || !pass(extra, e)) continue;
    if (e.hero_action != PreflopAction::kFold && e.context != last_vpip) {
      ++s.vpip.count;
      last_vpip = e.context;
    }
    if (e.hero_action == PreflopAction::kRaise && e.context != last_pfr) {
      ++s.pfr.count;
      last_pfr = e.context;
    }
    // From here on decisions are counted, not hands, and the raise count lets an event enter at
    // most one branch.
    if (e.raise_count_before == 1 && e.facing_open_raise()) {
      ++s.three_bet.opportunities;
      if (e.hero_action == PreflopAction::kRaise) ++s.three_bet.count;
    } else if (e.raise_count_before == 2 && e.is_vs_own_raise()) {
      // One decision feeds two stats: a call adds an opportunity to both and a count to neither.
      ++s.fold_to_three_bet.opportunities;
      ++s.four_bet.opportunities;
      if (e.hero_action == PreflopAction::kFold) ++s.fold_to_three_bet.count;
      if (e.hero_action == PreflopAction::kRaise) ++s.four_bet.count;
    } else if (e.raise_count_before == 3 && e.is_vs_own_raise()) {
      ++s.fold_to_four_bet.opportunities;
      if (e.hero_action == PreflopAction::kFold) ++s.fold_to_four_bet.count;
    }
  }
  return s;
}

// ---------------------------------------------------------------- range grid

bool matches_spot_filters(const HeroPreflopDecision& e, const GridSpotFilters& f) {
  if (f.raise_count_before && e.raise_count_before != *f.raise_count_before) return false;
  if (f.hero_position && position_text(e.hero_position) != *f.hero_position) return false;
  // The missing position is tested first, so such an event fails whatever text position_text would
  // give for it.
  if (f.facing_position && (e.facing_position == NO_POSITION ||
                            position_text(e.facing_position) != *f.facing_position)) {
    return false;
  }
  if (f.size_bucket && (!e.has_facing_size() ||
                        size_bucket_label(size_bucket_code(e.facing_size_bb)) != *f.size_bucket)) {
    return false;
  }
  // These optionals are tested for presence, not truth: a filter set to false demands that the
  // event's answer be false, while an unset one accepts either.
  if (f.is_vs_own_raise && e.is_vs_own_raise() != *f.is_vs_own_raise) return false;
  if (f.unopened && e.unopened() != *f.unopened) return false;
  if (f.facing_open_raise && e.facing_open_raise() != *f.facing_open_raise) return false;
  return true;
}

std::vector<GridCell> range_grid(const EventSet& set, const ContextMask& mask,
                                 const std::string& action, const GridSpotFilters& spot,
                                 const std::optional<std::string>& hand_level_stat) {
  // One zeroed cell per starting hand; starting_hand_index must number the hands in this same
  // order.
  std::vector<GridCell> grid(all_starting_hands().size());
  if (hand_level_stat) {
    // Any text other than "vpip" is counted as PFR.
    const bool vpip = *hand_level_stat == "vpip";
    uint32_t current = UINT32_MAX;
    bool hit = false;
    int label = -1;
    // Books the finished hand into its cell. It does nothing before the first hand or when the
    // cards gave no valid index.
    auto flush = [&] {
      if (current == UINT32_MAX || label < 0) return;
      ++grid[label].opportunities;
      if (hit) ++grid[label].count;
    };
    // Hands are discovered through their events here, so a hand without events is absent, although
    // preflop_summary counts it as an opportunity.
    for (const HeroPreflopDecision& e : set.events) {
      if (!mask(e.context)) continue;
      if (e.context != current) {
        flush();
        current = e.context;
        const HeroHandContext& c = set.contexts[e.context];
        label = starting_hand_index(c.card1, c.card2);
        hit = false;
      }
      if (vpip ? e.hero_action != PreflopAction::kFold : e.hero_action == PreflopAction::kRaise) {
        hit = true;
      }
    }
    // The loop books a hand only when the next one starts, so the last hand needs this call.
    flush();
    return grid;
  }
  // "defend" covers two actions, call and raise, so it cannot be expressed as a single wanted
  // action.
  const bool defend = action == "defend";
  PreflopAction wanted = action == "raise"  ? PreflopAction::kRaise
                         : action == "call" ? PreflopAction::kCall
                                            : PreflopAction::kFold;
  for (const HeroPreflopDecision& e : set.events) {
    if (!mask(e.context)) continue;
    const HeroHandContext& c = set.contexts[e.context];
    int label = starting_hand_index(c.card1, c.card2);
    if (label < 0 || !matches_spot_filters(e, spot)) continue;
    // Counts decisions: a hand with two decisions that match the spot adds two opportunities to
    // its cell.
    ++grid[label].opportunities;
    if (defend ? e.hero_action != PreflopAction::kFold : e.hero_action == wanted) {
      ++grid[label].count;
    }
  }
  return grid;
}

Json range_grid_json(const std::vector<GridCell>& grid) {
  Json out = Json::object();
  const auto& labels = all_starting_hands();
  // The grid must have a cell for every label, as range_grid returns it. Hands never dealt are
  // written too, with a pct of 0.
  for (size_t i = 0; i < labels.size(); ++i) {
    out[labels[i]] = Json{{"opportunities", grid[i].opportunities},
                          {"count", grid[i].count},
                          {"pct", pct_of(grid[i].count, grid[i].opportunities)}};
  }
  return out;
}

// ---------------------------------------------------------------- overview

namespace {
Json callers_json(const std::vector<PositionCode>& callers) {
  Json out = Json::array();
  for (PositionCode p : callers) out.push_back(position_text(p));
  return out;
}

Json with_counts(Json head, const OpportunityCounts& c) {
  Json counts = to_json(c);
  // Copies the count fields next to the key fields, so each row is one flat object; a name present
  // in both would take the count's value.
  for (auto it = counts.begin(); it != counts.end(); ++it) head[it.key()] = *it;
  return head;
}
}  // namespace

Json overview_json(const EventSet& set, const ContextMask& mask) {
  Json out;
  out["summary"] = to_json(preflop_summary(set, mask));
  Json rfi = Json::array();
  // Rows follow the map's key order, and a position without a counted event has no row.
  for (const auto& [pos, c] : rfi_by_position(set, mask)) {
    rfi.push_back(with_counts(Json{{"position", position_text(pos)}}, c));
  }
  out["rfi"] = std::move(rfi);
  auto pairs = [](const std::map<PairKey, OpportunityCounts>& m) {
    Json arr = Json::array();
    for (const auto& [k, c] : m) {
      arr.push_back(with_counts(Json{{"hero_position", position_text(k.first)},
                                     {"facing_position", position_text(k.second)}},
                                c));
    }
    return arr;
  };
  out["vs_open"] = pairs(vs_open_matrix(set, mask));
  out["vs_3bet"] = pairs(vs_3bet_matrix(set, mask));
  Json bb = Json::array();
  for (const auto& [k, c] : bb_defend_matrix(set, mask)) {
    bb.push_back(with_counts(Json{{"facing_position", position_text(k.first)},
                                  {"size_bucket", size_bucket_label(k.second)}},
                             c));
  }
  out["bb_defend"] = std::move(bb);
  auto squeezes = [](const std::map<SqueezeKey, OpportunityCounts>& m) {
    Json arr = Json::array();
    for (const auto& [k, c] : m) {
      arr.push_back(with_counts(Json{{"hero_position", position_text(std::get<0>(k))},
                                     {"facing_position", position_text(std::get<1>(k))},
                                     {"callers", callers_json(std::get<2>(k))}},
                                c));
    }
    return arr;
  };
  out["squeeze_spot"] = squeezes(squeeze_spot_matrix(set, mask));
  out["vs_squeeze"] = squeezes(vs_squeeze_matrix(set, mask));
  return out;
}

std::vector<StakePreflopCounts> stake_preflop_counts(const EventSet& set, const ContextMask& mask) {
  std::map<std::pair<double, bool>, StakePreflopCounts> groups;
  for (size_t i = 0; i < set.contexts.size(); ++i) {
    const HeroHandContext& c = set.contexts[i];
    // NaN has no place in the ordering a map key needs, so hands without a known big blind are
    // left out here and, by the same test, in the event loop.
    if (!mask(static_cast<uint32_t>(i)) || std::isnan(c.big_blind_amount)) continue;
    auto& g = groups[{c.big_blind_amount, c.has_ante != 0}];
    g.big_blind = c.big_blind_amount;
    g.has_ante = c.has_ante != 0;
    ++g.hands;
  }
  uint32_t last_vpip = UINT32_MAX, last_pfr = UINT32_MAX;
  for (const HeroPreflopDecision& e : set.events) {
    const HeroHandContext& c = set.contexts[e.context];
    if (!mask(e.context) || std::isnan(c.big_blind_amount)) continue;
    // The hand passed the same test above, so its group already exists with its stake fields
    // filled in; this lookup never creates one.
    auto& g = groups[{c.big_blind_amount, c.has_ante != 0}];
    // The same once-per-hand counting as in preflop_summary, whereas the 3-bet numbers below count
    // decisions.
    if (e.hero_action != PreflopAction::kFold && e.context != last_vpip) {
      ++g.vpip_hands;
      last_vpip = e.context;
    }
    if (e.hero_action == PreflopAction::kRaise && e.context != last_pfr) {
      ++g.pfr_hands;
      last_pfr = e.context;
    }
    if (e.raise_count_before == 1 && e.facing_open_raise()) {
      ++g.three_bet_chances;
      if (e.hero_action == PreflopAction::kRaise) ++g.three_bets;
    }
  }
  std::vector<StakePreflopCounts> out;
  // Map order gives rising big blinds and, within one blind, the group without ante before the one
  // with it.
  for (auto& [k, g] : groups) out.push_back(g);
  return out;
}

}  // namespace th::spots
