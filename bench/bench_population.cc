// Timings of the population statistics on a synthetic database: the whole
// recompute (aggregate plus table replacement), a threshold group, a saved
// group of 2,000 accounts, and the same threshold group with the user's hero
// accounts excluded. Rows are generated straight into SQLite (parsing a
// million text hands would take far longer): six-max hands whose players come
// from a pool with fixed VPIP and PFR tendencies, so the measured statistics
// can be checked against the generator's styles.
//
// Usage: bench_population [hands] [players] [db file]. Defaults 1,000,000
// hands and 20,000 players; without a db file the database is written to a
// temporary folder and removed. An existing db file is reused as it is.
// The last lines are "<name> <value>", one a line.
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "db/connection.h"
#include "spots/population/groups.h"
#include "spots/population/stats.h"

namespace {

using th::bench::cpu_seconds;
using th::bench::seconds;

using namespace th;

struct Style {
  double vpip;  // chance of entering the pot voluntarily
  double pfr;   // share of those entries that are raises
};

std::string name_of(int player) { return player == 0 ? "Hero" : "player" + std::to_string(player); }

// Six-max hands on one site, laid out as a multi-tabling user's database:
// the hero (player 0) plays eight tables at once, hands of the tables
// interleaved; opponents keep their seats from hand to hand and leave with a
// chance of one in a hundred per hand, a newcomer from the pool taking the
// seat. One seat in twenty sits a hand out (seated, no action). Preflop:
// blinds, then each dealt-in player in turn folds, calls or raises by style
// (the big blind checks when nobody raised). With two or more players left
// the hand sees a flop where the first player bets and the rest fold, and
// that player wins.
void fill(db::Conn& conn, long hands, int players, std::vector<Style>& styles) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  styles.resize(players);
  for (auto& s : styles) s = {0.12 + 0.5 * u(rng), 0.2 + 0.7 * u(rng)};
  std::uniform_int_distribution<int> pick(1, players - 1);
  constexpr int kTables = 8;
  std::vector<std::array<int, 6>> tables(kTables);
  auto seat_newcomer = [&](std::array<int, 6>& t, int s) {
    bool taken;
    do {
      t[s] = pick(rng);
      taken = false;
      for (int o = 1; o < 6; ++o) taken = taken || (o != s && t[o] == t[s]);
    } while (taken);
  };
  for (auto& t : tables) {
    t[0] = 0;
    for (int s = 1; s < 6; ++s) seat_newcomer(t, s);
  }
  std::vector<db::Params> hand_rows, player_rows, action_rows, win_rows;
  auto flush = [&] {
    conn.executemany(
        "INSERT INTO hands (id, site_name, network_name, game_number, game_type, table_name,"
        " table_size, start_date_utc, currency, small_blind_amount, big_blind_amount, bet_type,"
        " dealer_seat, hero_player_id, flop_cards, pot_type, num_players, num_dealt,"
        " pot_wins_backfilled) VALUES (?, 'Bench', 'Bench', ?, 'Holdem', 'T', 6,"
        " '2025-01-01T00:00:00', 'USD', 0.5, 1, 'NL', 1, 0, ?, 'SRP', 6, ?, 1)",
        hand_rows);
    conn.executemany(
        "INSERT INTO hand_players (hand_id, player_id, seat, name, starting_stack, is_hero)"
        " VALUES (?, ?, ?, ?, 100, ?)",
        player_rows);
    conn.executemany(
        "INSERT INTO hand_actions (hand_id, round_id, street, action_number, player_id, action,"
        " amount) VALUES (?, ?, ?, ?, ?, ?, ?)",
        action_rows);
    conn.executemany("INSERT INTO hand_pot_wins (hand_id, player_id, win_amount) VALUES (?, ?, ?)",
                     win_rows);
    conn.commit();
    hand_rows.clear();
    player_rows.clear();
    action_rows.clear();
    win_rows.clear();
  };
  for (long id = 1; id <= hands; ++id) {
    std::array<int, 6>& table = tables[id % kTables];
    for (int s = 1; s < 6; ++s) {
      if (u(rng) < 0.01) seat_newcomer(table, s);
    }
    const int* seat_player = table.data();
    bool sitting_out[6] = {};
    int dealt = 6;
    for (int s = 3; s < 6; ++s) {  // never a blind
      if (u(rng) < 0.05) {
        sitting_out[s] = true;
        --dealt;
      }
    }
    for (int s = 0; s < 6; ++s) {
      player_rows.push_back({id, s, s + 1, name_of(seat_player[s]), s == 0});
    }
    int n = 0;
    auto act = [&](int round, const char* street, int pid, const char* what, double amount) {
      action_rows.push_back({id, round, street, ++n, pid, what, amount});
    };
    act(0, "Preflop", 1, "Post SB", 0.5);
    act(0, "Preflop", 2, "Post BB", 1);
    std::vector<int> in;
    bool raised = false;
    const int order[6] = {3, 4, 5, 0, 1, 2};  // UTG .. BB (seat 1 = index 0 is the button)
    for (int s : order) {
      if (sitting_out[s]) continue;
      const Style& st = styles[seat_player[s]];
      if (u(rng) < st.vpip) {
        bool raise = u(rng) < st.pfr;
        act(0, "Preflop", s, raise ? "Raise" : "Call", raise ? 3 : 1);
        raised = raised || raise;
        in.push_back(s);
      } else if (s == 2 && !raised) {
        act(0, "Preflop", s, "Check", 0);
        in.push_back(s);
      } else {
        act(0, "Preflop", s, "Fold", 0);
      }
    }
    bool flop = in.size() >= 2;
    if (flop) {
      act(1, "Flop", in[0], "Bet", 2);
      for (size_t i = 1; i < in.size(); ++i) act(1, "Flop", in[i], "Fold", 0);
    }
    int winner = in.empty() ? 2 : in[0];
    win_rows.push_back({id, winner, 3.0});
    hand_rows.push_back({id, std::to_string(id), flop ? db::Value("Ah 7d 2c") : db::Value(), dealt});
    if (id % 20000 == 0) flush();
  }
  flush();
}

}  // namespace

int main(int argc, char** argv) {
  long hands = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  int players = argc > 2 ? std::atoi(argv[2]) : 20'000;
  std::filesystem::path dir;
  std::string path;
  if (argc > 3) {
    path = argv[3];
  } else {
    dir = std::filesystem::temp_directory_path() /
          ("th_bench_population_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / "user.db").string();
  }
  bool existing = std::filesystem::exists(path);
  auto conn = db::connect(path);
  std::vector<Style> styles;
  if (!existing) {
    double gen = seconds([&] { fill(*conn, hands, players, styles); });
    conn->execute("ANALYZE");
    std::printf("generated %ld hands, %d players straight into SQLite in %.1f s\n", hands, players,
                gen);
  } else {
    std::printf("reusing %s\n", path.c_str());
  }
  int64_t stored = conn->execute("SELECT COUNT(*) FROM hands").scalar().as_int();

  // Cold-ish first run, then the timed ones.
  spots::PopulationStats stats;
  double compute_s = 1e9, save_s = 1e9, compute_cpu_s = 1e9;
  for (int i = 0; i < 3; ++i) {
    double cpu0 = cpu_seconds();
    compute_s = std::min(compute_s, seconds([&] { stats = spots::compute_population_stats(*conn); }));
    compute_cpu_s = std::min(compute_cpu_s, cpu_seconds() - cpu0);
    save_s = std::min(save_s, seconds([&] { spots::save_population_stats(*conn, stats); }));
  }

  // How close the measured VPIP and PFR are to the generator's styles.
  double worst_vpip = 0, sum_vpip = 0;
  int checked = 0;
  if (!styles.empty()) {
    for (const auto& [key, s] : stats) {
      if (key.screen_name == "Hero" || s.hand_count < 200) continue;
      int p = std::atoi(key.screen_name.c_str() + 6);
      double want = 100.0 * styles[p].vpip;
      double sd = 100.0 * std::sqrt(styles[p].vpip * (1 - styles[p].vpip) / s.hand_count);
      double z = std::abs(s.vpip_pct() - want) / sd;
      worst_vpip = std::max(worst_vpip, z);
      sum_vpip += z;
      ++checked;
    }
  }

  spots::GroupParams loose;
  loose.vpip_min = 35;
  loose.exclude_active_identity = false;
  std::vector<spots::GroupMember> members;
  double filter_s = seconds([&] { members = spots::group_filter(*conn, loose, {}); });
  spots::GroupParams loose_ex = loose;
  loose_ex.exclude_active_identity = true;
  std::vector<spots::GroupMember> members_ex;
  double filter_ex_s = seconds([&] { members_ex = spots::resolve_group(*conn, loose_ex); });

  std::vector<spots::PlayerKey> picked;
  for (int p = 1; p <= 2000 && p < players; ++p) picked.push_back({"Bench", name_of(p * 7 % players)});
  conn->execute("DELETE FROM player_groups WHERE name = 'bench'");
  conn->commit();
  spots::PlayerGroup g = spots::create_group(*conn, "bench", std::nullopt, picked);
  spots::GroupParams saved;
  saved.group_id = g.id;
  std::vector<spots::GroupMember> saved_members;
  double saved_s = seconds([&] { saved_members = spots::resolve_group(*conn, saved); });

  std::printf("players with stats: %zu, loose group: %zu (%zu without hero accounts), saved: %zu\n",
              stats.size(), members.size(), members_ex.size(), saved_members.size());
  if (checked) {
    std::printf("VPIP against generator styles over %d players: mean |z| %.2f, worst |z| %.2f\n",
                checked, sum_vpip / checked, worst_vpip);
  }
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) std::printf("machine load average while measuring: %.1f\n", load[0]);
  std::printf("population_hands %lld\n", static_cast<long long>(stored));
  std::printf("population_compute_s %.3f\n", compute_s);
  std::printf("population_compute_cpu_s %.3f\n", compute_cpu_s);
  std::printf("population_save_s %.3f\n", save_s);
  std::printf("population_recompute_s %.3f\n", compute_s + save_s);
  std::printf("population_threshold_group_ms %.1f\n", filter_s * 1000);
  std::printf("population_threshold_group_excluding_hero_ms %.1f\n", filter_ex_s * 1000);
  std::printf("population_saved_group_2000_ms %.1f\n", saved_s * 1000);
  conn->close();
  if (!dir.empty()) std::filesystem::remove_all(dir);
  return 0;
}
