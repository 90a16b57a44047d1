#include "spots/population/stats.h"

#include <vector>

namespace th::spots {

namespace {

double pct(int64_t part, int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// One row per (site, seated name). The preflop rows of each seat are folded
// first into dealt-in / voluntary / raised / folded flags (one pass over the
// preflop rows in (hand, player) order), then joined to the roster.
constexpr const char* kStatsSql = R"sql(
WITH seat AS (
  SELECT hand_id, player_id,
         MAX(action IN ('Call', 'Raise')) AS vpip,
         MAX(action = 'Raise') AS pfr,
         MAX(action = 'Fold') AS folded
  FROM hand_actions
  WHERE street = 'Preflop' AND player_id IS NOT NULL
  GROUP BY hand_id, player_id
)
SELECT h.site_name, hp.name,
       COUNT(s.hand_id),
       TOTAL(s.vpip),
       TOTAL(s.pfr),
       TOTAL(s.folded = 0 AND h.flop_cards IS NOT NULL),
       TOTAL(s.folded = 0 AND h.flop_cards IS NOT NULL AND EXISTS (
         SELECT 1 FROM hand_pot_wins w
         WHERE w.hand_id = hp.hand_id AND w.player_id = hp.player_id AND w.win_amount > 0))
FROM hand_players hp
JOIN hands h ON h.id = hp.hand_id
LEFT JOIN seat s ON s.hand_id = hp.hand_id AND s.player_id = hp.player_id
WHERE hp.name IS NOT NULL
GROUP BY h.site_name, hp.name
)sql";

}  // namespace

double PopulationPlayerStats::vpip_pct() const { return pct(vpip_count, hand_count); }
double PopulationPlayerStats::pfr_pct() const { return pct(pfr_count, hand_count); }
double PopulationPlayerStats::wwsf_pct() const { return pct(wwsf_count, wwsf_opportunities); }

PopulationStats compute_population_stats(db::Conn& conn) {
  PopulationStats out;
  for (const auto& r : conn.execute(kStatsSql)) {
    PopulationPlayerStats s;
    s.site_name = r[0].as_text();
    s.screen_name = r[1].as_text();
    s.hand_count = r[2].as_int();
    s.vpip_count = r[3].as_int();
    s.pfr_count = r[4].as_int();
    s.wwsf_opportunities = r[5].as_int();
    s.wwsf_count = r[6].as_int();
    PlayerKey key{s.site_name, s.screen_name};
    out.emplace(std::move(key), std::move(s));
  }
  return out;
}

void save_population_stats(db::Conn& conn, const PopulationStats& stats) {
  std::vector<db::Params> rows;
  rows.reserve(stats.size());
  for (const auto& [key, s] : stats) {
    rows.push_back({s.site_name, s.screen_name, s.hand_count, s.vpip_count, s.pfr_count,
                    s.wwsf_opportunities, s.wwsf_count});
  }
  try {
    conn.execute("DELETE FROM player_population_stats");
    if (!rows.empty()) {
      conn.executemany(
          "INSERT INTO player_population_stats (site_name, screen_name, hand_count, vpip_count,"
          " pfr_count, wwsf_opportunities, wwsf_count) VALUES (?, ?, ?, ?, ?, ?, ?)",
          rows);
    }
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

std::optional<std::string> population_stats_computed_at(db::Conn& conn) {
  return conn.execute("SELECT MAX(computed_at) FROM player_population_stats").scalar().opt_text();
}

}  // namespace th::spots
