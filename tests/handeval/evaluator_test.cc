#include "handeval/evaluator.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "handeval/evaluator_tables.h"

namespace th::handeval {
namespace {

// Plain reference: score of exactly five cards as a tuple packed into an integer
// (category, then ranks by multiplicity and value), best over all 5-subsets.
long reference_five(const std::array<Card, 5>& c) {
  std::array<int, 13> count{};
  unsigned ranks = 0;
  bool flush = true;
  for (Card x : c) {
    ++count[card_rank(x)];
    ranks |= 1u << card_rank(x);
    flush = flush && card_suit(x) == card_suit(c[0]);
  }
  int straight_top = -1;
  for (int top = 12; top >= 3 && straight_top < 0; --top) {
    bool run = true;
    for (int k = 0; k < 5; ++k) {
      const int r = top - k;
      run = run && (r >= 0 ? (ranks >> r & 1) : (ranks >> 12 & 1));
    }
    if (run) straight_top = top;
  }
  // Ranks ordered by (count, rank) descending.
  std::vector<std::pair<int, int>> groups;
  for (int r = 0; r < 13; ++r) {
    if (count[r]) groups.push_back({count[r], r});
  }
  std::sort(groups.rbegin(), groups.rend());
  long tail = 0;
  for (auto [n, r] : groups) tail = tail * 16 + r;
  for (std::size_t i = groups.size(); i < 5; ++i) tail *= 16;
  int cat;
  if (straight_top >= 0 && flush) {
    cat = kStraightFlush;
    tail = straight_top;
  } else if (groups[0].first == 4) {
    cat = kQuads;
  } else if (groups[0].first == 3 && groups[1].first == 2) {
    cat = kFullHouse;
  } else if (flush) {
    cat = kFlush;
  } else if (straight_top >= 0) {
    cat = kStraight;
    tail = straight_top;
  } else if (groups[0].first == 3) {
    cat = kTrips;
  } else if (groups[0].first == 2 && groups[1].first == 2) {
    cat = kTwoPair;
  } else if (groups[0].first == 2) {
    cat = kPair;
  } else {
    cat = kHighCard;
  }
  return static_cast<long>(cat) << 24 | tail;
}

long reference_best(const std::vector<Card>& cards) {
  long best = -1;
  const int n = static_cast<int>(cards.size());
  for (int mask = 0; mask < (1 << n); ++mask) {
    if (__builtin_popcount(mask) != 5) continue;
    std::array<Card, 5> five;
    int k = 0;
    for (int i = 0; i < n; ++i) {
      if (mask >> i & 1) five[k++] = cards[i];
    }
    best = std::max(best, reference_five(five));
  }
  return best;
}

TEST(EvaluatorTest, AllFiveCardHandsGiveTheKnownCategoryCounts) {
  const Evaluator& ev = evaluator();
  std::array<long, 9> count{};
  std::vector<std::uint16_t> seen;
  for (Card a = 0; a < 52; ++a)
    for (Card b = a + 1; b < 52; ++b)
      for (Card c = b + 1; c < 52; ++c)
        for (Card d = c + 1; d < 52; ++d)
          for (Card e = d + 1; e < 52; ++e) {
            const std::uint16_t s =
                ev.strength(card_key(a) + card_key(b) + card_key(c) + card_key(d) + card_key(e));
            ++count[strength_category(s)];
            seen.push_back(s);
          }
  const std::array<long, 9> expected = {1302540, 1098240, 123552, 54912, 10200,
                                        5108,    3744,    624,    40};
  EXPECT_EQ(count, expected);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 7462) << "distinct hand values";
}

TEST(EvaluatorTest, AllSevenCardHandsGiveTheKnownCategoryCounts) {
  const Evaluator& ev = evaluator();
  std::array<long, 9> count{};
  for (Card a = 0; a < 52; ++a) {
    const HandKey ka = card_key(a);
    for (Card b = a + 1; b < 52; ++b) {
      const HandKey kb = ka + card_key(b);
      for (Card c = b + 1; c < 52; ++c) {
        const HandKey kc = kb + card_key(c);
        for (Card d = c + 1; d < 52; ++d) {
          const HandKey kd = kc + card_key(d);
          for (Card e = d + 1; e < 52; ++e) {
            const HandKey ke = kd + card_key(e);
            for (Card f = e + 1; f < 52; ++f) {
              const HandKey kf = ke + card_key(f);
              for (Card g = f + 1; g < 52; ++g) ++count[strength_category(ev.strength(kf + card_key(g)))];
            }
          }
        }
      }
    }
  }
  const std::array<long, 9> expected = {23294460, 58627800, 31433400, 6461620, 6180020,
                                        4047644,  3473184,  224848,   41584};
  EXPECT_EQ(count, expected);
}

TEST(EvaluatorTest, OrdersRandomHandsLikeAPlainBestOfFiveSearch) {
  const Evaluator& ev = evaluator();
  std::mt19937_64 rng(20261217);
  auto deal = [&](int n) {
    std::vector<Card> deck(52);
    for (int i = 0; i < 52; ++i) deck[i] = static_cast<Card>(i);
    std::shuffle(deck.begin(), deck.end(), rng);
    deck.resize(n);
    return deck;
  };
  for (int trial = 0; trial < 20000; ++trial) {
    const int n = 5 + trial % 3;
    const std::vector<Card> x = deal(n), y = deal(7 - trial % 3);
    const long rx = reference_best(x), ry = reference_best(y);
    const int sx = ev.strength(hand_key(x.data(), n));
    const int sy = ev.strength(hand_key(y.data(), static_cast<int>(y.size())));
    ASSERT_EQ(rx < ry, sx < sy) << "trial " << trial;
    ASSERT_EQ(rx == ry, sx == sy) << "trial " << trial;
    ASSERT_EQ(rx >> 24, strength_category(sx)) << "trial " << trial;
  }
}

TEST(EvaluatorTest, BatchGivesTheSameStrengthsAsSingleCalls) {
  const Evaluator& ev = evaluator();
  std::mt19937 rng(7);
  for (int per_hand : {5, 6, 7}) {
    SCOPED_TRACE(per_hand);
    std::vector<Card> cards;
    for (int h = 0; h < 100; ++h) {
      std::vector<Card> deck(52);
      for (int i = 0; i < 52; ++i) deck[i] = static_cast<Card>(i);
      std::shuffle(deck.begin(), deck.end(), rng);
      cards.insert(cards.end(), deck.begin(), deck.begin() + per_hand);
    }
    std::vector<std::uint16_t> out(100);
    ev.strength_batch(cards.data(), 100, per_hand, out.data());
    for (int h = 0; h < 100; ++h) {
      EXPECT_EQ(out[h], hand_strength(cards.data() + h * per_hand, per_hand));
    }
  }
}

// The perfect-hash rows are placed offline; they must be what the placement
// gives for the current weights. TH_WRITE_RANK_ROWS=1 rewrites the file.
TEST(EvaluatorTest, EmbeddedHashRowsMatchAFreshPlacement) {
  const std::vector<std::uint32_t> fresh =
      place_rank_rows(rank_multiset_keys(), Evaluator::kRowBits);
  const auto embedded = embedded_rank_rows();
  const bool same = std::equal(fresh.begin(), fresh.end(), embedded.begin(), embedded.end());
  if (!same && std::getenv("TH_WRITE_RANK_ROWS")) {
    std::ofstream out(std::string(TH_SOURCE_DIR) + "/src/handeval/rank_hash_rows.inc");
    out << "// Generated by place_rank_rows (see evaluator_tables.h); do not edit.\n";
    for (std::size_t i = 0; i < fresh.size(); ++i) out << fresh[i] << (i % 10 == 9 ? ",\n" : ", ");
    out << "\n";
  }
  EXPECT_TRUE(same) << "rerun with TH_WRITE_RANK_ROWS=1 and rebuild";
  EXPECT_EQ(evaluator().rank_table_size(), fresh.empty() ? 0u : rank_multiset_keys().size())
      << "the non-flush table is minimal: one slot per rank multiset";
}

}  // namespace
}  // namespace th::handeval
