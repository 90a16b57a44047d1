// Per-player pool statistics: VPIP, PFR and won-when-saw-flop (WWSF) counts
// for every account ever seated, counted over the stored projections
// (rosters, preflop actions, pot wins; never the hand documents) and kept in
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

// How compute_population_stats reads: hand ids per chunk and reading threads
// (0: as many as the machine has, at most 4).
struct StatsScan {
  int64_t chunk_ids = 1 << 16;
  int threads = 0;
};

// The statistics of every account ever seated (an account seated only while
// sitting out has all counts 0). Reads the committed state of `conn`'s
// database file in chunks of hand ids, each chunk in one read transaction on
// read-only connections of its own (one per thread), merging the rows of
// hands, preflop actions, pot wins and rosters in (hand, player) order and
// summing per account in memory; a database without a file is read through
// `conn`. The pot-win rows must be backfilled for WWSF to be right. Throws
// db::DbError when reading fails.
PopulationStats compute_population_stats(db::Conn& conn, const StatsScan& scan = {});

// Replaces the whole table with `stats` in one transaction (rolled back on
// failure). Rows are written in key order.
void save_population_stats(db::Conn& conn, const PopulationStats& stats);

// The latest computed_at of the table, or nullopt when it is empty.
std::optional<std::string> population_stats_computed_at(db::Conn& conn);

}  // namespace th::spots
