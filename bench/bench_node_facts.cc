// Timings of the node-facts store on a synthetic database: a full build
// (hands per second), one node read from the store, a whole matchup tree, and
// the live walk of the same node. Usage: bench_node_facts [hands] (default
// 1,000,000). The database is written to a temporary folder and removed
// (kept, and its path printed, when BENCH_KEEP is set).
// BENCH_FILL_ONLY=1 fills, prints the database's path and stops;
// BENCH_FROM=<file> copies such a filled database into the temporary folder
// and builds that copy instead of filling (the hand count is the file's).
// BENCH_DB=<file> reads a built database and does not build;
// BENCH_BUILD_ONLY=1 stops after the build.
// The last lines are "<name> <value>", one a line.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_fill.h"
#include "db/connection.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"
#include "spots/nodes/primitives.h"
#include "texture/flop.h"

namespace {

using th::bench::cpu_seconds;
using th::bench::seconds;

using namespace th;

// Six-handed single-raised pots: one open, one caller, a random postflop line.
// The user's position is stored as the import stores it.
void fill(db::Conn& conn, long hands) {
  // Every hand seats players 1 to 6 in seats 1 to 6, the button on seat 1 and
  // the blinds on seats 2 and 3.
  std::map<int64_t, int> seats;
  std::vector<spots::PreflopRow> blinds = {{2, "Post SB"}, {3, "Post BB"}};
  for (int p = 1; p <= 6; ++p) {
    seats[p] = p;
    blinds.push_back({p, "Fold"});
  }
  const std::map<int64_t, std::string> positions =
      spots::positions_from_preflop_rows(seats, 1, blinds);
  std::mt19937_64 rng(7);
  const std::vector<std::string> deck = texture::generate_deck();
  const int postflop_order[6] = {2, 3, 4, 5, 6, 1};  // seats, SB first
  bench::HandRows rows;
  auto flush = [&] {
    rows.flush(conn,
               "INSERT INTO hands (id, site_name, network_name, game_number, game_type, table_name,"
               " table_size, start_date_utc, currency, small_blind_amount, big_blind_amount,"
               " bet_type, dealer_seat, hero_player_id, flop_key, flop_cards, turn_card, river_card,"
               " pot_type, aggressor_player_id, num_players, hero_position) VALUES (?, 'Bench',"
               " 'Bench', ?, 'Holdem', 'T', 6, '2025-01-01T00:00:00', 'USD', 0.5, 1, 'NL', 1, ?, ?,"
               " ?, ?, ?, 'SRP', ?, 6, ?)",
               "INSERT INTO hand_players (hand_id, player_id, seat, name) VALUES (?, ?, ?, ?)");
  };
  for (long id = 1; id <= hands; ++id) {
    std::vector<std::string> cards = deck;
    for (int i = 0; i < 7; ++i) std::swap(cards[i], cards[i + rng() % (52 - i)]);
    int hero = 1 + static_cast<int>(rng() % 6);
    for (int p = 1; p <= 6; ++p) rows.players.push_back({id, p, p, "p" + std::to_string(p)});
    int n = 0;
    auto act = [&](int round, const char* street, int p, const char* a, db::Value cards_v,
                   db::Value f) {
      rows.actions.push_back({id, round, street, ++n, p, a, cards_v, f});
    };
    act(0, "Preflop", 2, "Post SB", nullptr, nullptr);
    act(0, "Preflop", 3, "Post BB", nullptr, nullptr);
    act(0, "Preflop", hero, "Dealt Cards", cards[0] + " " + cards[1], nullptr);
    const int preflop_order[6] = {4, 5, 6, 1, 2, 3};
    int opener_i = static_cast<int>(rng() % 5), caller_i = opener_i + 1 + rng() % (5 - opener_i);
    for (int i = 0; i < 6; ++i) {
      int p = preflop_order[i];
      const char* a = i == opener_i ? "Raise" : i == caller_i ? "Call" : "Fold";
      act(0, "Preflop", p, a, nullptr, nullptr);
    }
    int opener = preflop_order[opener_i], caller = preflop_order[caller_i];
    int first = 0, second = 0;
    for (int s : postflop_order) {
      if (s != opener && s != caller) continue;
      (first ? second : first) = s;
    }
    bench::random_postflop_line(rng, first, second, 0.5, act);
    rows.hands.push_back({id, std::to_string(id), hero,
                         texture::flop_key({cards[2], cards[3], cards[4]}),
                         cards[2] + " " + cards[3] + " " + cards[4], cards[5], cards[6], opener,
                         positions.at(hero)});
    if (rows.hands.size() == 5000) flush();
  }
  flush();
}

// User and system CPU time of the whole process so far.
}  // namespace

int main(int argc, char** argv) {
  long hands = argc > 1 ? std::atol(argv[1]) : 1000000;
  // BENCH_DB names a database a kept run left behind: reads only.
  const char* reuse = std::getenv("BENCH_DB");
  auto dir = std::filesystem::temp_directory_path() /
             ("bench_node_facts_" + std::to_string(::getpid()));
  if (!reuse) std::filesystem::create_directories(dir);
  {
    const char* from = std::getenv("BENCH_FROM");
    if (from && !reuse) std::filesystem::copy_file(from, dir / "bench.db");
    auto conn = db::connect(reuse ? std::string(reuse) : (dir / "bench.db").string());
    if (from && !reuse) {
      hands = static_cast<long>(conn->execute("SELECT COUNT(*) FROM hands").scalar().as_int());
      std::printf("copied %ld hands from %s\n", hands, from);
    } else if (!reuse) {
      double fill_s = seconds([&] { fill(*conn, hands); });
      std::printf("filled %ld hands in %.1f s\n", hands, fill_s);
      if (std::getenv("BENCH_FILL_ONLY")) {
        std::printf("%s\n", (dir / "bench.db").c_str());
        return 0;
      }
    }
    if (!reuse) {
      double cpu0 = cpu_seconds();
      double build_s = seconds([&] { spots::build_node_facts_now(*conn); });
      std::printf("build %.2f s wall, %.2f s cpu (all threads)\n", build_s, cpu_seconds() - cpu0);
      std::printf("build_hands_per_second %.0f\n", hands / build_s);
    }
    if (!reuse && std::getenv("BENCH_BUILD_ONLY")) {
      conn.reset();
      if (std::getenv("BENCH_KEEP")) {
        std::printf("kept %s\n", (dir / "bench.db").c_str());
      } else {
        std::filesystem::remove_all(dir);
      }
      return 0;
    }
    spots::FactsQuery q;
    q.spot.pot_type = "SRP";
    q.spot.hero_position = "BTN";
    q.spot.hero_ip = true;
    std::vector<std::string> line = {"X"};
    double node_s = 1e9, tree_s = 1e9;
    for (int i = 0; i < 5; ++i) {
      node_s = std::min(node_s, seconds([&] { spots::decision_node_from_facts(*conn, q, line); }));
      tree_s = std::min(tree_s, seconds([&] { spots::node_tree_from_facts(*conn, q, 20); }));
    }
    spots::FactsQuery narrow = q;
    narrow.spot.opponent_position = "BB";
    double narrow_s = seconds([&] { spots::decision_node_from_facts(*conn, narrow, {"X", "B50"}); });
    double live_s = 1e9;
    for (int i = 0; i < 2; ++i) {
      live_s = std::min(live_s, seconds([&] { spots::decision_node_composition(*conn, q.spot, line); }));
    }
    std::printf("node_read_ms %.2f\n", node_s * 1000);
    std::printf("narrow_node_read_ms %.2f\n", narrow_s * 1000);
    std::printf("tree_ms %.2f\n", tree_s * 1000);
    std::printf("live_node_ms %.1f\n", live_s * 1000);
  }
  if (reuse) return 0;
  if (std::getenv("BENCH_KEEP")) {
    std::printf("kept %s\n", (dir / "bench.db").c_str());
  } else {
    std::filesystem::remove_all(dir);
  }
  return 0;
}
