// Re-tag throughput on generated hands: six-max hand documents (blinds, an
// open, a call, a checked-down flop with the hero's hole cards, a showdown
// and a pot win) are imported as the import does, then re-tagged to an
// opponent's account (every hand's subject changes) and back to the hero's.
// The passes run twice: on the hands alone, then with the decision facts
// built, as in a user's database ("_with_facts" figures).
//
// Usage: bench_retag [hands] [opponents] (defaults 50,000 hands, 300
// opponents; a user's database of 1,000,000 hands meets about 20,000).
// TH_BENCH_THREADS sets the re-tag's reader threads (0 automatic, -1 none:
// everything on the writer's connection). The database is written to a temporary folder and removed.
// Lines with figures are "<name> <value>"; the cpu figure counts every thread.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_clock.h"
#include "api/import_job.h"
#include "db/connection.h"
#include "ohh/ohh.h"
#include "spots/nodes/facts_builder.h"
#include "spots/retag.h"

namespace {

using th::bench::cpu_seconds;
using th::bench::seconds;

using namespace th;

// Hand `n`: the hero in seat 1 with five of `opponents`; the button moves.
ohh::OHHDocument make_hand(long n, int opponents, std::mt19937_64& rng) {
  ohh::OHHHand h;
  h.site_name = "PokerStars";
  h.network_name = "PokerStars";
  h.game_type = "Holdem";
  h.table_name = "Bench";
  h.table_size = 6;
  h.game_number = std::to_string(1000000 + n);
  h.start_date_utc = "2025-01-01T00:00:00";
  h.currency = "USD";
  h.small_blind_amount = 0.5;
  h.big_blind_amount = 1;
  h.bet_limit.bet_type = "NL";
  h.dealer_seat = static_cast<int>(n % 6) + 1;
  h.hero_player_id = 0;
  std::uniform_int_distribution<int> pick(1, opponents);
  for (int s = 0; s < 6; ++s) {
    ohh::Player p;
    p.id = s;
    p.seat = s + 1;
    p.name = s == 0 ? "Hero" : "villain" + std::to_string(pick(rng));
    p.starting_stack = 100;
    h.players.push_back(std::move(p));
  }
  auto act = [](int num, int pid, const char* what, double amount) {
    ohh::Action a;
    a.action_number = num;
    a.player_id = pid;
    a.action = what;
    a.amount = amount;
    return a;
  };
  int sb = h.dealer_seat % 6, bb = (h.dealer_seat + 1) % 6, opener = (h.dealer_seat + 2) % 6;
  ohh::Round pre{0, "Preflop", {}, {}};
  pre.actions = {act(1, sb, "Post SB", 0.5), act(2, bb, "Post BB", 1)};
  ohh::Action dealt = act(3, 0, "Dealt Cards", 0);
  dealt.cards = std::vector<std::string>{"As", "Kd"};
  pre.actions.push_back(dealt);
  int num = 4;
  for (int k = 2; k < 6; ++k) {
    int p = (h.dealer_seat + k) % 6;
    pre.actions.push_back(p == opener ? act(num++, p, "Raise", 3) : act(num++, p, "Fold", 0));
  }
  pre.actions.push_back(act(num++, sb, "Fold", 0));
  pre.actions.push_back(act(num++, bb, "Call", 2));
  ohh::Round flop{1, "Flop", {"2c", "7d", "Kh"}, {act(num, bb, "Check", 0), act(num + 1, opener, "Check", 0)}};
  h.rounds = {pre, flop};
  ohh::Pot pot;
  pot.amount = 6.5;
  pot.rake = 0.3;
  ohh::PlayerWin win;
  win.player_id = opener;
  win.win_amount = 6.2;
  pot.player_wins = {win};
  h.pots = {pot};
  return ohh::OHHDocument{h};
}

}  // namespace

int main(int argc, char** argv) {
  long hands = argc > 1 ? std::atol(argv[1]) : 50'000;
  int opponents = argc > 2 ? std::atoi(argv[2]) : 300;
  auto dir = std::filesystem::temp_directory_path() / ("th_bench_retag_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto conn = db::connect((dir / "user.db").string());

  std::mt19937_64 rng(3);
  double load_s = seconds([&] {
    std::vector<ohh::OHHDocument> docs;
    for (long n = 0; n < hands; ++n) {
      docs.push_back(make_hand(n, opponents, rng));
      if (docs.size() >= 5000) {
        api::import_documents(*conn, docs);
        docs.clear();
      }
    }
    api::import_documents(*conn, docs);
  });
  int64_t stored = conn->execute("SELECT COUNT(*) FROM hands").scalar().as_int();
  std::printf("generated and imported %lld hands in %.1f s\n", static_cast<long long>(stored),
              load_s);
  auto row = conn->execute("SELECT h.site_name, hp.name FROM hand_players hp JOIN hands h"
                           " ON h.id = hp.hand_id WHERE hp.is_hero = 1 LIMIT 1")
                 .fetchone();
  db::Alias hero{(*row)[0].as_text(), (*row)[1].as_text()};
  row = conn->execute("SELECT h.site_name, hp.name, COUNT(*) AS n FROM hand_players hp JOIN hands h"
                      " ON h.id = hp.hand_id WHERE hp.is_hero = 0 GROUP BY 1, 2 ORDER BY n DESC LIMIT 1")
            .fetchone();
  db::Alias villain{(*row)[0].as_text(), (*row)[1].as_text()};

  spots::RetagCallbacks options;
  if (const char* t = std::getenv("TH_BENCH_THREADS")) options.reader_threads = std::atoi(t);
  // Away to the villain's account (every hand's subject changes, nearly all
  // to none), back to the hero's (every hand's columns derived again), and
  // the same again (nothing changes).
  auto passes = [&](const char* suffix) {
    // The file system writes back what the import and the build left in
    // memory first, so the passes' syncs are not queued behind it.
    ::sync();
    double cpu0 = cpu_seconds();
    double away_s = seconds([&] { spots::run_retag(*conn, {villain}, options); });
    double away_cpu_s = cpu_seconds() - cpu0;
    double back_s = seconds([&] { spots::run_retag(*conn, {hero}, options); });
    double again_s = seconds([&] { spots::run_retag(*conn, {hero}, options); });
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) std::printf("machine load average while measuring: %.1f\n", load[0]);
    std::printf("retag_to_other%s_hands_per_s %.0f\n", suffix, stored / away_s);
    std::printf("retag_to_other%s_cpu_hands_per_s %.0f\n", suffix, stored / away_cpu_s);
    std::printf("retag_back%s_hands_per_s %.0f\n", suffix, stored / back_s);
    std::printf("retag_unchanged%s_hands_per_s %.0f\n", suffix, stored / again_s);
    std::fflush(stdout);
  };
  passes("");

  // A user's database carries decision facts, whose subject flags every page
  // of a re-tag refreshes: more rows and index entries change per page.
  int64_t facts = 0;
  double facts_s = seconds([&] { facts = spots::build_node_facts_now(*conn); });
  int64_t preflop_facts = conn->execute("SELECT COUNT(*) FROM hand_preflop_facts").scalar().as_int();
  std::printf("built %lld postflop and %lld preflop facts in %.1f s\n", static_cast<long long>(facts),
              static_cast<long long>(preflop_facts), facts_s);
  passes("_with_facts");
  conn->close();
  std::filesystem::remove_all(dir);
  return 0;
}
