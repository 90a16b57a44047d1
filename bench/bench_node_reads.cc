// Node-facts reads on a database a kept bench run left behind (BENCH_DB, e.g.
// from bench_node_facts with BENCH_KEEP or bench_population_tree with
// BENCH_DB): the in-memory copy's first load and the reads it serves beside
// the same reads in SQL. Usage: BENCH_DB=path bench_node_reads [--live]
// [--population]. Prints "<name> <value>" lines; times are the best of five
// runs except the load. BENCH_DB=path bench_node_reads --live-only times only
// the live walk of one node (any filled database, built or not): the first
// walk, the best wall time and mean CPU time of five more, and the same node
// on monotone flops.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "db/connection.h"
#include "spots/nodes/facts_cache.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"
#include "spots/population/walk.h"
#include "texture/buckets.h"

namespace {

using th::bench::cpu_seconds;

using namespace th;

double ms(const std::function<void()>& body) {
  auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
double best(int n, const std::function<void()>& body) {
  double b = 1e18;
  for (int i = 0; i < n; ++i) b = std::min(b, ms(body));
  return b;
}
// Resident memory now (not the peak).
long rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * 4096 / 1048576;
}
long max_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("BENCH_DB");
  if (!path) {
    std::fprintf(stderr, "BENCH_DB must name a built database\n");
    return 2;
  }
  bool live = false, population = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--live") == 0) live = true;
    if (std::strcmp(argv[i], "--population") == 0) population = true;
  }
  auto conn = db::connect(path);
  if (argc > 1 && std::strcmp(argv[1], "--live-only") == 0) {
    // The live walk alone: the first walk (fresh readers), then the best wall
    // time of five and the mean CPU time of a walk (all threads).
    spots::SpotFilters spot{.pot_type = "SRP", .hero_position = "BTN", .hero_ip = true};
    auto walk = [&] { spots::decision_node_composition(*conn, spot, {"X"}); };
    std::printf("live_first_ms %.1f\n", ms(walk));
    double cpu0 = cpu_seconds();
    double wall = best(5, walk);
    std::printf("live_cpu_ms %.1f\n", (cpu_seconds() - cpu0) * 1000 / 5);
    std::printf("live_node_ms %.1f\n", wall);
    // The same node on monotone flops only (a texture bucket's keys).
    texture::TextureBucketRule monotone;
    monotone.suitedness = std::vector<std::string>{"m"};
    const std::vector<std::string> keys = texture::matching_flop_keys(monotone);
    cpu0 = cpu_seconds();
    wall = best(5, [&] { spots::decision_node_composition(*conn, spot, {"X"}, {}, keys); });
    std::printf("live_monotone_cpu_ms %.1f\n", (cpu_seconds() - cpu0) * 1000 / 5);
    std::printf("live_monotone_node_ms %.1f\n", wall);
    return 0;
  }
  std::printf("rss_before_mb %ld\n", max_rss_mb());
  spots::FactsQuery q;
  q.spot.pot_type = "SRP";
  q.spot.hero_position = "BTN";
  q.spot.hero_ip = true;
  spots::FactsQuery narrow = q;
  narrow.spot.opponent_position = "BB";
  spots::FactsQuery sql = q, narrow_sql = narrow;
  sql.source = narrow_sql.source = spots::FactsSource::kSql;

  double cpu0 = cpu_seconds();
  double load = ms([&] { spots::decision_node_from_facts(*conn, q, {"X"}); });
  double load_cpu = cpu_seconds() - cpu0;
  spots::FactsCacheInfo info = spots::node_facts_cache_info();
  std::printf("copy: %lld hands, %lld seats, %lld rows, %lld segments\n",
              static_cast<long long>(info.hands), static_cast<long long>(info.seats),
              static_cast<long long>(info.rows), static_cast<long long>(info.segments));
  std::printf("load_ms %.1f\n", load);
  std::printf("load_cpu_s %.2f\n", load_cpu);
  std::printf("copy_mb %.1f\n", info.bytes / 1048576.0);
  std::printf("rss_peak_after_load_mb %ld\n", max_rss_mb());
  std::printf("rss_now_after_load_mb %ld\n", rss_mb());
  std::printf("node_read_ms %.2f\n", best(5, [&] { spots::decision_node_from_facts(*conn, q, {"X"}); }));
  std::printf("narrow_node_read_ms %.2f\n",
              best(5, [&] { spots::decision_node_from_facts(*conn, narrow, {"X", "B50"}); }));
  std::printf("tree_ms %.2f\n", best(5, [&] { spots::node_tree_from_facts(*conn, q, 20); }));
  spots::FactsQuery all;
  std::printf("tree_every_matchup_ms %.2f\n",
              best(3, [&] { spots::node_tree_from_facts(*conn, all, 20); }));
  std::printf("lines_ms %.2f\n", best(3, [&] { spots::line_frequency_from_facts(*conn, q); }));
  std::printf("sql_node_read_ms %.2f\n",
              best(3, [&] { spots::decision_node_from_facts(*conn, sql, {"X"}); }));
  std::printf("sql_narrow_node_read_ms %.2f\n",
              best(3, [&] { spots::decision_node_from_facts(*conn, narrow_sql, {"X", "B50"}); }));
  std::printf("sql_tree_ms %.2f\n", best(3, [&] { spots::node_tree_from_facts(*conn, sql, 20); }));
  if (population) {
    std::vector<spots::PlayerKey> group;
    for (int k = 0; k < 20000; k += 3) group.push_back({"Bench", "acct" + std::to_string(k)});
    spots::GroupParams params{.vpip_min = 35, .vpip_max = 60};
    spots::FactsQuery pq{{}, {}, std::nullopt, false, spots::POPULATION_SUBJECTS_TABLE};
    spots::FactsQuery srp = pq;
    srp.spot.pot_type = "SRP";
    std::size_t nodes = 0;
    std::printf("population_subjects_ms %.1f\n",
                ms([&] { spots::ensure_population_subjects(*conn, params, group, 1); }));
    std::printf("population_tree_all_ms %.1f\n", best(5, [&] {
                  spots::ensure_population_subjects(*conn, params, group, 1);
                  nodes = spots::node_tree_from_facts(*conn, pq, 20).size();
                }));
    std::printf("population tree: %zu nodes\n", nodes);
    std::printf("population_tree_srp_ms %.1f\n", best(5, [&] {
                  spots::ensure_population_subjects(*conn, params, group, 1);
                  spots::node_tree_from_facts(*conn, srp, 20);
                }));
    std::printf("population_node_srp_x_ms %.1f\n", best(5, [&] {
                  spots::ensure_population_subjects(*conn, params, group, 1);
                  spots::decision_node_from_facts(*conn, srp, {"X"});
                }));
  }
  if (live) {
    std::printf("live_node_ms %.1f\n",
                best(2, [&] { spots::decision_node_composition(*conn, q.spot, {"X"}); }));
  }
  std::printf("rss_end_mb %ld\n", max_rss_mb());
  return 0;
}
