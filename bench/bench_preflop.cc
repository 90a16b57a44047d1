// Preflop cache timings on a synthetic database (TH_BENCH_HANDS user hands,
// default 1,000,000, six-max, the user in every seat in turn): the walk (wall
// and process CPU time), the fingerprint, reading the stored cache file, a
// cold start from it, the overview's in-memory aggregation with and without a
// filter, and the overview through a real server on 127.0.0.1 (memoised, and
// filtered without the memo). Prints one line per figure and the load
// average; exit status 1 when a target is missed (walk >= 1,000,000 hands/s,
// cold start from the file >= 10x faster than the walk, memoised overview
// < 2 ms, filtered overview < 50 ms).
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "api/service.h"
#include "db/connection.h"
#include "spots/preflop/aggregate.h"
#include "spots/preflop/cache.h"
#include "spots/preflop/events.h"

namespace {

using Clock = std::chrono::steady_clock;
// Seconds from t0 to now on the steady clock, so a change of the system time during a run cannot
// distort or reverse a figure.
double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Adds user and system time of the whole process, so every thread counts: four threads busy for
// one second give about 4.0. A CPU figure above the wall figure is therefore normal for a threaded
// walk.
double process_cpu_seconds() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Wall and process CPU time since construction.
struct Timer {
  // Both start values are taken by these initialisers at construction, so assigning a fresh
  // Timer() restarts the wall and the CPU clock together.
  Clock::time_point t0 = Clock::now();
  double cpu0 = process_cpu_seconds();
  double wall() const { return since(t0); }
  double cpu() const { return process_cpu_seconds() - cpu0; }
};

// The returned text keeps its trailing newline, which is why callers print it with a format that
// has none. Where /proc/loadavg cannot be opened or read the result is "?" and a newline.
std::string load_average() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  char buf[128] = "?\n";
  if (f) {
    if (!std::fgets(buf, sizeof buf, f)) std::snprintf(buf, sizeof buf, "?\n");
    std::fclose(f);
  }
  return buf;
}

// Ends the program with status 2 on any SQLite error, keeping that apart from status 1 for a
// missed target. DONE and ROW pass as well as OK because results of sqlite3_step also come through
// here.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(2);
  }
}

// A small xorshift generator with a fixed seed, so the same hand count gives the same hands on
// each run.
struct Rng {
  // The state must not be zero: shifts and xors of zero give zero, and the sequence would never
  // leave it.
  uint64_t s = 88172645463325252ULL;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s);
  }
  // True for pct of the 100 possible remainders: chance(22) holds for 0 to 21.
  bool chance(int pct) { return next() % 100 < static_cast<uint32_t>(pct); }
};

// Fills `path` with `n` six-max hands: blinds, then opens, calls, 3-bets and
// 4-bets at fixed rates, the user (player 1, seat 1) dealt two cards.
void generate(const std::string& path, int64_t n) {
  // The project's own connect comes first because the INSERTs prepared below need the tables to
  // exist, and nothing else in this function creates them.
  th::db::connect(path)->close();
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  // Skips the waits for the disk during the bulk load. A crash could damage the file, which is
  // tolerable for data that can be generated again.
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_stmt *hand = nullptr, *player = nullptr, *act = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO hands (id, site_name, network_name, game_number, game_type,"
                           " table_name, table_size, start_date_utc, currency, small_blind_amount,"
                           " big_blind_amount, ante_amount, bet_type, dealer_seat, hero_player_id)"
                           " VALUES (?, 'S', 'N', ?, 'Holdem', 'T', 6, ?, 'USD', 0.5, 1.0, 0, 'NL',"
                           " ?, 1)",
                           -1, &hand, nullptr),
        db);
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO hand_players (hand_id, player_id, seat, name, is_hero)"
                           " VALUES (?, ?, ?, 'p', ?)",
                           -1, &player, nullptr),
        db);
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO hand_actions (hand_id, round_id, street, action_number,"
                           " player_id, action, amount, cards) VALUES (?, 0, 'Preflop', ?, ?, ?, ?, ?)",
                           -1, &act, nullptr),
        db);
  Rng rng;
  const char* ranks = "23456789TJQKA";
  const char* suits = "cdhs";
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int64_t id = 1; id <= n; ++id) {
    // The button moves one seat per hand (id 1 gives seat 2, id 6 gives seat 1), so the user,
    // fixed in seat 1, passes through all six positions every six hands.
    int button = static_cast<int>(id % 6) + 1;
    char date[32];
    // The day advances every 60,000 hands and stops at 28, so the date is valid in any month. With
    // 1,000,000 hands the month stays 01 and the days run from 01 to 17; the date filters used
    // later depend on this spread.
    std::snprintf(date, sizeof date, "2024-%02d-%02dT%02d:%02d:%02d", static_cast<int>(id / 2000000 % 12) + 1,
                  static_cast<int>(id / 60000 % 28) + 1, static_cast<int>(id / 3600 % 24),
                  static_cast<int>(id / 60 % 60), static_cast<int>(id % 60));
    std::string number = std::to_string(id);
    sqlite3_bind_int64(hand, 1, id);
    sqlite3_bind_text(hand, 2, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(hand, 3, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(hand, 4, button);
    check(sqlite3_step(hand), db);
    sqlite3_reset(hand);
    for (int p = 1; p <= 6; ++p) {
      sqlite3_bind_int64(player, 1, id);
      sqlite3_bind_int(player, 2, p);
      sqlite3_bind_int(player, 3, p);
      sqlite3_bind_int(player, 4, p == 1);
      check(sqlite3_step(player), db);
      sqlite3_reset(player);
    }
    // Restarts for each hand; add() increments it before use, so the actions of a hand are
    // numbered from 1 in the order of the calls.
    int num = 0;
    auto add = [&](int p, const char* what, double amount, const char* cards = nullptr) {
      sqlite3_bind_int64(act, 1, id);
      sqlite3_bind_int(act, 2, ++num);
      sqlite3_bind_int(act, 3, p);
      // Action names are string literals that outlive the statement, so SQLite need not copy them.
      // The cards sit in a buffer local to the loop and are bound as a copy.
      sqlite3_bind_text(act, 4, what, -1, SQLITE_STATIC);
      sqlite3_bind_double(act, 5, amount);
      // A reset keeps earlier bindings, so without the explicit NULL the user's cards would be
      // stored again with each later action.
      if (cards) sqlite3_bind_text(act, 6, cards, -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(act, 6);
      check(sqlite3_step(act), db);
      sqlite3_reset(act);
    };
    // Seat k places after the button, wrapping from 6 to 1: with the button on seat 5, k = 1 gives
    // seat 6 and k = 2 gives seat 1.
    auto seat_after = [&](int k) { return (button - 1 + k) % 6 + 1; };
    int c1 = static_cast<int>(rng.next() % 52), c2 = static_cast<int>(rng.next() % 51);
    // Makes the two cards distinct without drawing again: c2 comes from 51 values and steps over
    // c1. With both drawn as 10, c2 becomes 11, and the cards are 4h and 4s.
    if (c2 >= c1) ++c2;
    char cards[6] = {ranks[c1 / 4], suits[c1 % 4], ' ', ranks[c2 / 4], suits[c2 % 4], 0};
    add(1, "Dealt Cards", 0, cards);
    add(seat_after(1), "Post SB", 0.5);
    add(seat_after(2), "Post BB", 1.0);
    int raises = 0, opener = 0;
    // The current bet in big blinds: an open to 2.5 becomes 8.75 after a 3-bet, and a 4-bet is
    // then 19.25.
    double level = 1.0;
    // Offsets 3 to 8 give the preflop order: first the seat after the big blind, then round to the
    // button (6), the small blind (7) and the big blind (8).
    for (int k = 3; k <= 8; ++k) {
      int p = seat_after(k);
      if (raises == 0) {
        if (rng.chance(22)) {
          level = rng.chance(50) ? 2.5 : 3.0;
          add(p, "Raise", level);
          raises = 1;
          opener = p;
        } else if (rng.chance(5)) {
          add(p, "Call", 1.0);
        } else if (k == 8) {
          add(p, "Check", 0);
        } else {
          add(p, "Fold", 0);
        }
      } else if (raises == 1) {
        if (rng.chance(8)) {
          level *= 3.5;
          add(p, "Raise", level);
          // From here the remaining seats fold, and the opener's answer is added after the loop,
          // once everyone behind has acted.
          raises = 2;
        } else if (rng.chance(15)) {
          add(p, "Call", level);
        } else {
          add(p, "Fold", 0);
        }
      } else {
        add(p, "Fold", 0);
      }
    }
    if (raises == 2) {  // the opener answers the 3-bet
      // The second chance applies only when the first fails, so the opener 4-bets 25%, calls about
      // 26% (0.75 x 0.35) and folds about 49% of the time.
      if (rng.chance(25)) add(opener, "Raise", level * 2.2);
      else if (rng.chance(35)) add(opener, "Call", level);
      else add(opener, "Fold", 0);
    }
    // Commits in batches of 50,000 hands, which avoids a transaction per row and keeps any one
    // transaction bounded. The COMMIT after the loop stores the remainder.
    if (id % 50000 == 0) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // Statements must be finalized first, since sqlite3_close refuses to close a connection that
  // still has some.
  for (sqlite3_stmt* s : {hand, player, act}) sqlite3_finalize(s);
  sqlite3_close(db);
}

// Median and 90th percentile of `ms`, in place.
std::pair<double, double> median_p90(std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  // Needs at least one value. For 28 timings these are the sorted elements 14 and 25, for 200
  // timings 100 and 180; an even count gives the upper of the two middle values.
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10]};
}

// The overview through a real server on 127.0.0.1: memoised (the same query
// again), and unmemoised with a filter (a start date the memo has not seen).
// Returns the memoised median in milliseconds.
double http_overview(const std::filesystem::path& db, const std::filesystem::path& data,
                     double* filtered_median) {
  th::api::Config c;
  c.data_dir = data;
  c.db_path = db.string();
  c.archive_dir = data / "archive";
  c.config_path = data / "app_config.json";
  c.app_root = data;
  th::api::Service service(std::move(c));
  // Port 0 lets the system choose a free port, which the client then reads from service.port().
  if (!service.bind(0)) {
    std::fprintf(stderr, "cannot bind a port\n");
    std::exit(2);
  }
  service.serve_in_background();
  httplib::Client client("127.0.0.1", service.port());
  // Five minutes, because a request may have to wait while the cache is built.
  client.set_read_timeout(300, 0);
  auto get = [&](const std::string& path) {
    auto t0 = Clock::now();
    auto r = client.Get(path);
    double ms = since(t0) * 1e3;
    if (!r || r->status != 200) {
      std::fprintf(stderr, "GET %s failed\n", path.c_str());
      std::exit(2);
    }
    return ms;
  };
  // Ready: the start-up warm has filled the cache (or the first request does).
  for (int i = 0; i < 3000; ++i) {
    // Polls up to 3,000 times with 0.1 s pauses, about five minutes, and needs both flags so that
    // no build runs beside the measurements. If the time runs out the measurements go ahead
    // anyway.
    auto r = client.Get("/spots/preflop/cache");
    if (r && r->status == 200 && r->body.find("\"ready\":true") != std::string::npos &&
        r->body.find("\"building\":false") != std::string::npos) {
      break;
    }
    ::usleep(100'000);
  }
  const std::string path = "/spots/preflop/overview";
  // This request also puts the answer in the memo, so its time is printed alone and kept out of
  // the median below.
  std::printf("overview over HTTP, first request: %.1f ms\n", get(path));
  std::vector<double> memo;
  for (int i = 0; i < 200; ++i) memo.push_back(get(path));
  auto [m50, m90] = median_p90(memo);
  std::printf("overview over HTTP, memoised: median %.3f ms, p90 %.3f ms\n", m50, m90);
  std::vector<double> fresh;
  // Each day makes a different query, so none of the 28 requests can be answered from an earlier
  // one.
  for (int day = 1; day <= 28; ++day) {
    char q[96];
    std::snprintf(q, sizeof q, "%s?start_date=2024-01-%02d&hero_position_filter=BB", path.c_str(),
                  day);
    fresh.push_back(get(q));
  }
  auto [f50, f90] = median_p90(fresh);
  std::printf("overview over HTTP, filtered, not memoised: median %.1f ms, p90 %.1f ms\n", f50,
              f90);
  *filtered_median = f50;
  return m50;
}

}  // namespace

int main() {
  using namespace th;
  int64_t n = 1000000;
  if (const char* env = std::getenv("TH_BENCH_HANDS")) n = std::atoll(env);
  // The hand count is part of the folder name, so runs of different sizes never share a database.
  // The folder is kept, and later runs skip the generation.
  auto dir = std::filesystem::temp_directory_path() / ("th_bench_preflop_" + std::to_string(n));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "hands.db").string();
  if (!std::filesystem::exists(path)) {
    auto t0 = Clock::now();
    // Written under a temporary name and renamed when complete, so an interrupted run does not
    // leave a partial database that the exists check would accept.
    generate(path + ".part", n);
    std::filesystem::rename(path + ".part", path);
    std::printf("generated %lld hands in %.1fs\n", static_cast<long long>(n), since(t0));
  }
  auto conn = db::connect(path);
  // The overview reads no decision facts: mark them built, so that the
  // service started below runs no facts build (a writer for minutes on a
  // million hands) beside the measured requests.
  conn->execute("UPDATE hands SET node_facts_built = 1 WHERE node_facts_built = 0");
  // Without the commit the service, which opens the database by its path, would not see the
  // update.
  conn->commit();
  bool ok = true;
  std::printf("load average: %s", load_average().c_str());

  spots::WalkOptions walk;
  const int threads = std::getenv("TH_BENCH_THREADS") ? std::atoi(std::getenv("TH_BENCH_THREADS"))
                                                      : spots::default_walk_threads();
  walk.threads = threads;
  spots::walk_hero_preflop(*conn, walk);  // warms the page cache
  Timer timer;
  spots::EventSet set = spots::walk_hero_preflop(*conn, walk);
  const double walk_s = timer.wall();
  const double rate = static_cast<double>(set.contexts.size()) / walk_s;
  std::printf("walk (%d threads): %zu hands, %zu events in %.3fs = %.0f hands/s (cpu %.2fs)\n",
              walk.threads, set.contexts.size(), set.events.size(), walk_s, rate, timer.cpu());
  // Using &= keeps an earlier miss: once ok is false, no later target can set it back.
  ok &= rate >= 1e6;
  walk.threads = 1;
  timer = Timer();
  spots::walk_hero_preflop(*conn, walk);
  // The hand count comes from the threaded walk above, as the result of this walk is discarded.
  std::printf("walk (1 thread): %.0f hands/s (cpu %.2fs)\n",
              static_cast<double>(set.contexts.size()) / timer.wall(), timer.cpu());
  std::printf("memory: %.1f MB\n",
              (set.contexts.size() * sizeof(spots::HeroHandContext) +
               set.events.size() * sizeof(spots::HeroPreflopDecision) + set.dates.size()) /
                  1e6);

  timer = Timer();
  spots::PreflopFingerprint fp = spots::hero_hands_fingerprint(*conn, 0, threads);
  std::printf("fingerprint (%d threads): %.1f ms, %lld hands\n", threads, timer.wall() * 1e3,
              static_cast<long long>(fp.count));

  spots::PreflopCacheOptions opts;
  opts.cache_dir = (dir / "cache").string();
  {
    spots::PreflopCache fill;
    fill.get(*conn, opts);  // writes the stored file
  }
  const std::string file = opts.cache_dir + "/" + spots::preflop_cache_file_name(path);
  {
    timer = Timer();
    auto read_back = spots::load_preflop_cache_file(file);
    const double file_s = timer.wall();
    std::printf("stored file read: %.1f ms, %.1fx faster than the walk\n", file_s * 1e3,
                walk_s / file_s);
  }
  // A cold start holds nothing else: give the walked set back first.
  const size_t walked_events = set.events.size();
  set = spots::EventSet();
  // A new object with nothing in memory, so the next get has to go to the stored file or walk the
  // hands again.
  spots::PreflopCache cold;
  timer = Timer();
  auto loaded = cold.get(*conn, opts);
  const double load_s = timer.wall();
  std::printf("cold start from the stored file (%s, fingerprint included): %.1f ms, %.1fx faster"
              " than the walk\n",
              cold.status().source.c_str(), load_s * 1e3, walk_s / load_s);
  // The speed counts only if the data really came from the file and holds as many events as the
  // walk. A walk of 0.8 s allows at most 0.08 s for the load.
  ok &= cold.status().source == "disk" && loaded->events.size() == walked_events &&
        walk_s / load_s >= 10.0;

  timer = Timer();
  auto again = cold.get(*conn, opts);
  std::printf("cache hit: %.3f ms\n", timer.wall() * 1e3);

  // The mask is made before the clock starts, so the unfiltered figure covers the aggregation
  // alone; the filtered one further down includes building its mask.
  spots::ContextMask all = spots::filter_hand_contexts(*loaded, {});
  auto t0 = Clock::now();
  Json o = spots::overview_json(*loaded, all);
  std::printf("overview, no filter: %.1f ms\n", since(t0) * 1e3);
  spots::HandFilters f;
  f.hero_position = "BB";
  // Leaves out part of the data: hands with an id below 240,000 are dated 1 to 4 January.
  f.start_date = "2024-01-05";
  t0 = Clock::now();
  spots::ContextMask m = spots::filter_hand_contexts(*loaded, f);
  Json filtered = spots::overview_json(*loaded, m);
  double filtered_ms = since(t0) * 1e3;
  std::printf("overview, filtered: %.1f ms\n", filtered_ms);
  ok &= filtered_ms < 50.0;
  set = spots::EventSet();
  loaded.reset();
  again.reset();
  double http_filtered_ms = 0;
  const double memo_ms = http_overview(path, dir / "service", &http_filtered_ms);
  // The 50 ms limit is applied twice, to the in-memory aggregation above and here to the whole
  // request through the server.
  ok &= memo_ms < 2.0 && http_filtered_ms < 50.0;
  std::printf("load average: %s", load_average().c_str());
  std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}
