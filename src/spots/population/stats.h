// Per-player pool statistics: VPIP, PFR and went-to-showdown-or-won-when-saw-
// flop (WWSF) counts for every account ever seated, computed as aggregates
// over the stored projections (rosters, actions, pot wins) and kept in
// player_population_stats until the next recompute.
//
// Counting rules. A seat counts only when the player was dealt in (has any
// preflop action row); sit-outs count nowhere. VPIP: a preflop call or raise
// (blind posts are not voluntary). PFR: a preflop raise. WWSF: every dealt-in
// seat of a hand with a flop whose player did not fold preflop is an
// opportunity; it is won when the player has a positive pot win in the hand.
//
// Thread-safety: the functions use only the connection passed in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "db/connection.h"
#include "spots/population/groups.h"

namespace th::spots {

struct PopulationPlayerStats {
  std::string site_name;
  std::string screen_name;
  int64_t hand_count = 0;
  int64_t vpip_count = 0;
  int64_t pfr_count = 0;
  int64_t wwsf_opportunities = 0;
  int64_t wwsf_count = 0;

  // Percentages 0..100; 0 without a sample.
  double vpip_pct() const;
  double pfr_pct() const;
  double wwsf_pct() const;
};

using PopulationStats = std::map<PlayerKey, PopulationPlayerStats>;

// The statistics of every account ever seated (an account seated only while
// sitting out has all counts 0). Reads only; the pot-win rows must be
// backfilled for WWSF to be right.
PopulationStats compute_population_stats(db::Conn& conn);

// Replaces the whole table with `stats` in one transaction (rolled back on
// failure). Rows are written in key order.
void save_population_stats(db::Conn& conn, const PopulationStats& stats);

// The latest computed_at of the table, or nullopt when it is empty.
std::optional<std::string> population_stats_computed_at(db::Conn& conn);

}  // namespace th::spots
