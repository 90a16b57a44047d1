// Timings of the population lines on a synthetic database of six-handed hands
// dealt to a pool of 20,000 accounts plus the user: pointing the subject table
// at a loose group (a third of the pool), the first read (which loads the
// in-memory copy of the facts), the group's decision tree and one node once
// the copy is held (the route's repeated case), the same tree from SQL (the
// subject table filled), and the live walk of the same group.
//
// Usage: bench_population_tree [hands] [--no-live] (default 1,000,000 hands).
// The database is written to a temporary folder and removed. The last lines
// are "<name> <value>", one a line.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "bench_fill.h"
#include "db/connection.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/population/walk.h"
#include "texture/flop.h"

namespace {

using th::bench::seconds;

using namespace th;

constexpr int kPool = 20000;

std::string account(int k) { return "acct" + std::to_string(k); }

// Button on seat 1; seats 4, 5, 6, 1, 2, 3 act preflop in that order. One
// open and one call (a fifth of the time the caller 3-bets and the opener
// calls), then a random heads-up line; a hand that reaches the river end
// shows both hands.
void fill(db::Conn& conn, long hands) {
  std::mt19937_64 rng(11);
  const std::vector<std::string> deck = texture::generate_deck();
  bench::HandRows rows;
  auto flush = [&] {
    rows.flush(conn,
               "INSERT INTO hands (id, site_name, network_name, game_number, game_type, table_name,"
               " table_size, start_date_utc, currency, small_blind_amount, big_blind_amount,"
               " bet_type, dealer_seat, hero_player_id, flop_key, flop_cards, turn_card, river_card,"
               " pot_type, aggressor_player_id, num_players) VALUES (?, 'Bench', 'Bench', ?,"
               " 'Holdem', 'T', 6, '2025-01-01T00:00:00', 'USD', 0.5, 1, 'NL', 1, ?, ?, ?, ?, ?, ?,"
               " ?, 6)",
               "INSERT INTO hand_players (hand_id, player_id, seat, name, is_hero)"
               " VALUES (?, ?, ?, ?, ?)");
  };
  for (long id = 1; id <= hands; ++id) {
    std::vector<std::string> cards = deck;
    for (int i = 0; i < 11; ++i) std::swap(cards[i], cards[i + rng() % (52 - i)]);
    int hero = 1 + static_cast<int>(rng() % 6);
    std::vector<int> seated;
    for (int seat = 1; seat <= 6; ++seat) {
      std::string name = "Hero";
      if (seat != hero) {
        int k;
        do k = static_cast<int>(rng() % kPool);
        while (std::find(seated.begin(), seated.end(), k) != seated.end());
        seated.push_back(k);
        name = account(k);
      }
      rows.players.push_back({id, seat, seat, name, seat == hero});
    }
    int n = 0;
    auto act = [&](int round, const char* street, int p, const char* a, db::Value c, db::Value f) {
      rows.actions.push_back({id, round, street, ++n, p, a, c, f});
    };
    act(0, "Preflop", 2, "Post SB", nullptr, nullptr);
    act(0, "Preflop", 3, "Post BB", nullptr, nullptr);
    act(0, "Preflop", hero, "Dealt Cards", cards[0] + " " + cards[1], nullptr);
    const int order[6] = {4, 5, 6, 1, 2, 3};
    int oi = static_cast<int>(rng() % 5), ci = oi + 1 + static_cast<int>(rng() % (5 - oi));
    bool three_bet = rng() % 5 == 0;
    int opener = order[oi], caller = order[ci];
    for (int i = 0; i < 6; ++i) {
      const char* a = i == oi ? "Raise" : i == ci ? (three_bet ? "Raise" : "Call") : "Fold";
      act(0, "Preflop", order[i], a, nullptr, nullptr);
    }
    if (three_bet) act(0, "Preflop", opener, "Call", nullptr, nullptr);
    // Seats 2, 3, 4, 5, 6, 1 act first postflop in that order.
    int first = 0, second = 0;
    for (int s : {2, 3, 4, 5, 6, 1}) {
      if (s == opener || s == caller) (first ? second : first) = s;
    }
    bool ended = !bench::random_postflop_line(rng, first, second, nullptr, act);
    if (!ended) {
      act(4, "Showdown", opener, "Shows Cards", cards[7] + " " + cards[8], nullptr);
      act(4, "Showdown", caller, "Shows Cards", cards[9] + " " + cards[10], nullptr);
    }
    rows.hands.push_back({id, std::to_string(id), hero,
                         texture::flop_key({cards[2], cards[3], cards[4]}),
                         cards[2] + " " + cards[3] + " " + cards[4], cards[5], cards[6],
                         three_bet ? "3bet" : "SRP", three_bet ? caller : opener});
    if (rows.hands.size() == 5000) flush();
  }
  flush();
}

}  // namespace

int main(int argc, char** argv) {
  long hands = 1000000;
  bool live = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-live") == 0) live = false;
    else hands = std::atol(argv[i]);
  }
  // BENCH_DB names a database to keep (and to reuse when it exists).
  const char* keep = std::getenv("BENCH_DB");
  auto dir = std::filesystem::temp_directory_path() /
             ("bench_population_tree_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = keep ? keep : (dir / "bench.db").string();
  bool reuse = keep && std::filesystem::exists(path);
  {
    auto conn = db::connect(path);
    double build_s = 0;
    if (!reuse) {
      double fill_s = seconds([&] { fill(*conn, hands); });
      std::printf("filled %ld hands in %.1f s\n", hands, fill_s);
      build_s = seconds([&] { spots::build_node_facts_now(*conn); });
      conn->execute("ANALYZE");
      std::printf("built node facts in %.1f s\n", build_s);
    } else {
      hands = conn->execute("SELECT COUNT(*) FROM hands").scalar().as_int();
    }

    // A loose group: every third account of the pool.
    std::vector<spots::PlayerKey> group;
    for (int k = 0; k < kPool; k += 3) group.push_back({"Bench", account(k)});
    spots::GroupParams params;
    params.vpip_min = 35;
    params.vpip_max = 60;

    double subjects_s = seconds([&] { spots::ensure_population_subjects(*conn, params, group, 1); });
    spots::FactsQuery q{{}, {}, std::nullopt, false, spots::POPULATION_SUBJECTS_TABLE};
    double first_s = seconds([&] { spots::node_tree_from_facts(*conn, q, 20); });
    spots::FactsCacheInfo copy = spots::node_facts_cache_info();
    spots::FactsQuery srp = q;
    srp.spot.pot_type = "SRP";
    spots::FactsQuery oop_caller = q;
    oop_caller.spot.hero_ip = false;
    oop_caller.spot.hero_is_pfr = false;
    double tree_s = 1e9, tree_srp_s = 1e9, tree_oop_s = 1e9, node_s = 1e9;
    std::size_t nodes = 0;
    for (int i = 0; i < 5; ++i) {
      // Each timing includes the subject-table check the route makes first.
      tree_s = std::min(tree_s, seconds([&] {
                          spots::ensure_population_subjects(*conn, params, group, 1);
                          nodes = spots::node_tree_from_facts(*conn, q, 20).size();
                        }));
      tree_srp_s = std::min(tree_srp_s, seconds([&] {
                              spots::ensure_population_subjects(*conn, params, group, 1);
                              spots::node_tree_from_facts(*conn, srp, 20);
                            }));
      tree_oop_s = std::min(tree_oop_s, seconds([&] {
                              spots::ensure_population_subjects(*conn, params, group, 1);
                              spots::node_tree_from_facts(*conn, oop_caller, 20);
                            }));
      node_s = std::min(node_s, seconds([&] {
                          spots::ensure_population_subjects(*conn, params, group, 1);
                          spots::decision_node_from_facts(*conn, srp, {"X"});
                        }));
    }
    // SQL over the filled subject table, for comparison.
    spots::FactsQuery sql = q;
    sql.source = spots::FactsSource::kSql;
    double fill_s = seconds([&] { spots::fill_deferred_subjects(*conn, spots::POPULATION_SUBJECTS_TABLE); });
    double sql_tree_s = seconds([&] { spots::node_tree_from_facts(*conn, sql, 20); });
    int64_t subjects = conn->execute(std::string("SELECT COUNT(*) FROM temp.") +
                                     spots::POPULATION_SUBJECTS_TABLE)
                           .scalar()
                           .as_int();
    std::printf("group: %zu accounts, %lld subject seats, tree of %zu nodes\n", group.size(),
                static_cast<long long>(subjects), nodes);
    std::printf("copy: %lld rows, %.1f MB, loaded in %.1f s\n", static_cast<long long>(copy.rows),
                copy.bytes / 1048576.0, copy.load_seconds);
    double live_s = -1;
    std::size_t walked = 0;
    if (live) {
      live_s = seconds([&] {
        walked = spots::walk_population_hands(*conn, spots::resolve_member_ids_by_hand(*conn, group),
                                              {})
                     .size();
      });
      std::printf("live walk: %zu member perspectives\n", walked);
    }
    std::printf("hands %ld\n", hands);
    if (build_s > 0) std::printf("build_hands_per_s %.0f\n", hands / build_s);
    std::printf("subjects_cold_ms %.1f\n", subjects_s * 1000);
    std::printf("first_read_ms %.1f\n", first_s * 1000);
    std::printf("subjects_fill_ms %.1f\n", fill_s * 1000);
    std::printf("sql_tree_all_ms %.1f\n", sql_tree_s * 1000);
    std::printf("tree_all_ms %.1f\n", tree_s * 1000);
    std::printf("tree_srp_ms %.1f\n", tree_srp_s * 1000);
    std::printf("tree_oop_caller_ms %.1f\n", tree_oop_s * 1000);
    std::printf("node_srp_x_ms %.1f\n", node_s * 1000);
    if (live) std::printf("live_walk_ms %.1f\n", live_s * 1000);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
