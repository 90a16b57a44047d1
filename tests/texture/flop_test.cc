/*
 * Pins how three flop cards map to a class key, and how the table of all flop classes follows from
 * that mapping. The checks build on one another: flop_key first, then the order of the deck, then
 * the shared universe object, whose weights are compared with a full count of flop_key over the
 * deck. The last case covers the facts derived for a class.
 */
#include "texture/flop.h"

#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/error.h"

namespace th::texture {
namespace {

TEST(FlopKeyTest, KeysByRankAndSuitedness) {
  struct Case {
    std::vector<std::string> flop;
    const char* key;
  };
  // The key is the ranks from high to low plus a suffix: r when no two cards share a suit, m when
  // all three do. With two suited cards among three different ranks, the digit is the place of the
  // odd card: in 9s 8s 6d the six is third, so f3. A paired flop gets a plain fd, whichever of the
  // equal cards matches the third one's suit.
  const Case cases[] = {
      {{"As", "Kd", "9c"}, "AK9r"},
      {{"As", "Kd", "9s"}, "AK9f2"},  // ace and nine share the suit
      {{"Kd", "9s", "As"}, "AK9f2"},
      {{"9s", "As", "Kd"}, "AK9f2"},
      {{"9s", "8s", "6d"}, "986f3"},
      {{"9s", "8d", "6s"}, "986f2"},
      {{"9d", "8s", "6s"}, "986f1"},
      {{"9s", "4s", "4d"}, "944fd"},
      {{"9d", "4s", "4d"}, "944fd"},
      {{"9c", "4s", "4d"}, "944r"},
      {{"Ac", "Ad", "Ah"}, "AAAr"},
      {{"Qh", "Kh", "Ah"}, "AKQm"},
      {{"2c", "2s", "3c"}, "322fd"},
      {{"td", "TS", "jd"}, "JTTfd"},  // letter case does not matter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(flop_key(c.flop), c.key);
  }
}

TEST(FlopKeyTest, EveryPermutationGivesTheSameKey) {
  const std::vector<std::string> deck = generate_deck();
  for (std::size_t a = 0; a < deck.size(); a += 5) {
    for (std::size_t b = a + 1; b < deck.size(); b += 3) {
      for (std::size_t c = b + 1; c < deck.size(); c += 7) {
        std::vector<std::string> f = {deck[a], deck[b], deck[c]};
        const std::string key = flop_key(f);
        // next_permutation visits all six orders only if it starts from the sorted one; it returns
        // false when it wraps round.
        std::sort(f.begin(), f.end());
        do {
          ASSERT_EQ(flop_key(f), key);
        } while (std::next_permutation(f.begin(), f.end()));
      }
    }
  }
}

TEST(FlopKeyTest, RefusesBadFlops) {
  struct Case {
    std::vector<std::string> flop;
    const char* message;
  };
  const Case cases[] = {
      {{"Zs", "Kd", "9c"}, "bad card rank 'Zs'"},
      {{"As", "Kx", "9c"}, "bad card suit 'Kx'"},
      {{"As", "Kd"}, "a flop has 3 cards, got 2"},
      {{"As", "Kd", "as"}, "duplicate card 'As' in the flop"},
      {{"10s", "Kd", "9c"}, "bad card '10s'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      flop_key(c.flop);
      // Reached only when flop_key did not throw, so a bad flop that is accepted fails the test as
      // well.
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(DeckTest, DeckOrderIsRankMajorWithSuitsCSHD) {
  const std::vector<std::string> deck = generate_deck();
  ASSERT_EQ(deck.size(), 52u);
  EXPECT_EQ(std::vector<std::string>(deck.begin(), deck.begin() + 5),
            (std::vector<std::string>{"2c", "2s", "2h", "2d", "3c"}));
  EXPECT_EQ(deck.back(), "Ad");
  // Cards to leave out match in any letter case, and text that is no card is ignored, so three
  // entries remove two cards. With 2s gone, 2h moves up to index 1.
  const std::vector<std::string> rest = generate_deck({"2S", "ad", "junk"});
  EXPECT_EQ(rest.size(), 50u);
  EXPECT_EQ(rest[1], "2h");
  EXPECT_EQ(rest.back(), "Ah");
}

TEST(UniverseTest, HoldsTheClassesWithTheirWeights) {
  const FlopUniverse& u = all_flop_classifications();
  ASSERT_EQ(u.size(), 1755u);
  int weight = 0;
  std::map<std::string, int> per_code;
  std::map<std::string, int> weight_per_kind;
  for (const FlopClassification& f : u.classes()) {
    weight += f.weight();
    ++per_code[f.suitedness];
  }
  // The number of ways to pick 3 cards out of 52, so the classes together cover each flop once.
  EXPECT_EQ(weight, 22100);
  EXPECT_EQ(per_code, (std::map<std::string, int>{
                          {"r", 455}, {"m", 286}, {"f1", 286}, {"f2", 286}, {"f3", 286}, {"fd", 156}}));
  // Each class weight equals the number of raw deals with its key.
  std::map<std::string, int> deals;
  const std::vector<std::string> deck = generate_deck();
  for (std::size_t a = 0; a < 52; ++a)
    for (std::size_t b = a + 1; b < 52; ++b)
      for (std::size_t c = b + 1; c < 52; ++c) ++deals[flop_key({deck[a], deck[b], deck[c]})];
  for (const FlopClassification& f : u.classes()) ASSERT_EQ(deals[f.key], f.weight()) << f.key;
}

TEST(UniverseTest, StartsInFirstDealOrder) {
  const std::vector<FlopRepresentative> flops = generate_all_flops();
  ASSERT_EQ(flops.size(), 1755u);
  // In deck order 2c 2s 2h is dealt first, 2c 2s 2d repeats its key, 2c 2s 3c opens 322fd and 2c
  // 2s 3h opens 322r. A class keeps the first flop that gave its key.
  const char* first[] = {"222r", "322fd", "322r", "422fd", "422r"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(flops[i].key, first[i]);
  EXPECT_EQ(flops[0].flop, (std::array<std::string, 3>{"2c", "2s", "2h"}));
  EXPECT_EQ(flops[1].flop, (std::array<std::string, 3>{"2c", "2s", "3c"}));
  EXPECT_EQ(flops[2].flop, (std::array<std::string, 3>{"2c", "2s", "3h"}));
  const FlopUniverse& u = all_flop_classifications();
  for (std::size_t i = 0; i < flops.size(); ++i) ASSERT_EQ(u.classes()[i].key, flops[i].key);
}

TEST(UniverseTest, IsOneSharedObjectAcrossThreads) {
  std::vector<const FlopUniverse*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed; the
  // slots are read after the joins.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &all_flop_classifications(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<const FlopUniverse*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(ClassificationTest, DerivedFacts) {
  struct Case {
    const char* key;
    bool paired, trips;
    char high;
    int broadway;
    std::optional<char> paired_rank;
    int weight;
  };
  // Trips do not count as paired, yet they have a paired rank. Ranks from ten up count once
  // however many cards hold them: KKT gives 2 and AAA gives 1.
  const Case cases[] = {
      {"AK9r", false, false, 'A', 2, {}, 24},   {"986f2", false, false, '9', 0, {}, 12},
      {"944fd", true, false, '9', 0, '4', 12},  {"944r", true, false, '9', 0, '4', 12},
      {"AAAr", false, true, 'A', 1, 'A', 4},    {"KKTr", true, false, 'K', 2, 'K', 12},
      {"AKQm", false, false, 'A', 3, {}, 4},    {"T98f1", false, false, 'T', 1, {}, 12},
  };
  const FlopUniverse& u = all_flop_classifications();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const FlopClassification* f = u.find(c.key);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->paired, c.paired);
    EXPECT_EQ(f->trips, c.trips);
    EXPECT_EQ(f->high_card, c.high);
    EXPECT_EQ(f->broadway_count(), c.broadway);
    EXPECT_EQ(f->paired_rank(), c.paired_rank);
    EXPECT_EQ(f->weight(), c.weight);
  }
  // Neither key can be dealt: a flop has no fourth place for an odd card, and three aces cannot
  // share a suit.
  EXPECT_EQ(u.find("AK9f4"), nullptr);
  EXPECT_EQ(u.find("AAAm"), nullptr);
}

}  // namespace
}  // namespace th::texture
