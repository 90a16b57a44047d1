// Timings of the card engine: seven-card evaluation (sequential enumeration with
// incremental hands, and random hands prepared beforehand), exact heads-up preflop equity, a 3-way
// Monte Carlo of 100,000 samples, and classifying every two-card hand on a flop.
// Each figure is the best of a few runs on one thread, timed by the thread's
// CPU clock (so time the scheduler gives to other processes on a busy machine
// does not count); the last lines are "<name> <value>", one a line.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "handeval/equity.h"
#include "handeval/evaluator.h"
#include "handeval/hand_class.h"

using namespace th::handeval;

namespace {

double best_seconds(int runs, const std::function<void()>& body) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    timespec t0, t1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    body();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    best = std::min(best, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9);
  }
  return best;
}

volatile std::uint64_t sink;

}  // namespace

int main() {
  const Evaluator& ev = evaluator();

  HandKey keys[52];
  for (Card c = 0; c < 52; ++c) keys[c] = card_key(c);

  // Every seven-card hand, each loop level adding one card to the hand above it.
  const double seq = best_seconds(3, [&] {
    std::uint64_t sum = 0;
    for (Card a = 0; a < 52; ++a) {
      const HandKey ka = keys[a];
      for (Card b = a + 1; b < 52; ++b) {
        const HandKey kb = ka + keys[b];
        for (Card c = b + 1; c < 52; ++c) {
          const HandKey kc = kb + keys[c];
          for (Card d = c + 1; d < 52; ++d) {
            const HandKey kd = kc + keys[d];
            for (Card e = d + 1; e < 52; ++e) {
              const HandKey ke = kd + keys[e];
              for (Card f = e + 1; f < 52; ++f) {
                const HandKey kf = ke + keys[f];
                for (Card g = f + 1; g < 52; ++g) sum += ev.strength(kf + keys[g]);
              }
            }
          }
        }
      }
    }
    sink = sum;
  });
  const double eval7_seq = 133784560.0 / seq;

  // Random seven-card hands, dealt and summed into keys beforehand; the timed
  // loop evaluates them in order.
  const std::size_t hands = 1 << 21;
  std::vector<HandKey> random_hands(hands);
  {
    std::mt19937_64 rng(12345);
    for (HandKey& hand : random_hands) {
      CardMask used = 0;
      for (int k = 0; k < 7;) {
        const Card c = static_cast<Card>(rng() % 52);
        if (used & card_bit(c)) continue;
        used |= card_bit(c);
        hand += card_key(c);
        ++k;
      }
    }
  }
  const double rnd = best_seconds(5, [&] {
    std::uint64_t sum = 0;
    for (const HandKey& hand : random_hands) sum += ev.strength(hand);
    sink = sum;
  });
  const double eval7_random = hands / rnd;

  const std::vector<HoleCards> hu = {{parse_card("As"), parse_card("Ah")},
                                     {parse_card("Ks"), parse_card("Kd")}};
  const double hu_exact = best_seconds(5, [&] { sink = equity_exact(hu, {})[0] * 1e6; });

  const std::vector<HoleCards> three = {{parse_card("As"), parse_card("Ah")},
                                        {parse_card("Ks"), parse_card("Kd")},
                                        {parse_card("Qc"), parse_card("Jc")}};
  const double mc = best_seconds(5, [&] {
    EquityRng rng = EquityRng::from_key("bench");
    sink = equity_monte_carlo(three, {}, 100000, rng)[0] * 1e6;
  });

  const std::vector<Card> flop = {parse_card("Jh"), parse_card("Th"), parse_card("4c")};
  const CardMask on_board = card_bit(flop[0]) | card_bit(flop[1]) | card_bit(flop[2]);
  const double classify_all = best_seconds(20, [&] {
    int sum = 0;
    for (Card a = 0; a < 52; ++a) {
      for (Card b = a + 1; b < 52; ++b) {
        if ((card_bit(a) | card_bit(b)) & on_board) continue;
        const Card hole[2] = {a, b};
        sum += static_cast<int>(classify(hole, flop));
      }
    }
    sink = sum;
  });

  std::printf("eval7_seq_per_s %.0f\n", eval7_seq);
  std::printf("eval7_random_per_s %.0f\n", eval7_random);
  std::printf("equity_hu_preflop_exact_ms %.3f\n", hu_exact * 1e3);
  std::printf("equity_3way_mc_ms %.3f\n", mc * 1e3);
  std::printf("classify_1326_us %.1f\n", classify_all * 1e6);
  return 0;
}
