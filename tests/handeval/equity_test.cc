/*
 * Checks equity calculation, the share of the pot each hand wins on average, along its exact and
 * sampled paths. Card strings pass through split, and through holes where a test calls the
 * lower-level functions directly. Exact enumeration is held to known matchups and hand-counted
 * runouts, and then serves as the reference for the Monte Carlo estimate. The remaining tests
 * cover repeatable seeding, the error messages for bad input and the largest table.
 */
#include "handeval/equity.h"

#include <cmath>
#include <numeric>
#include <sstream>

#include <gtest/gtest.h>

#include "common/error.h"

namespace th::handeval {
namespace {

// Splits on whitespace. Empty text gives an empty vector, which is how the error cases pass a
// preflop board.
std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string card; in >> card;) out.push_back(card);
  return out;
}

// Each string must hold at least two cards, as the indexing below is unchecked.
std::vector<HoleCards> holes(const std::vector<std::string>& hands) {
  std::vector<HoleCards> out;
  for (const std::string& h : hands) {
    const auto cards = split(h);
    out.push_back({parse_card(cards[0]), parse_card(cards[1])});
  }
  return out;
}

TEST(EquityTest, KnownPreflopMatchupsEnumeratedExactly) {
  struct Case {
    std::vector<std::string> hands;
    double first;
  };
  const Case cases[] = {
      {{"As Ah", "Ks Kd"}, 0.8195},  // aces over kings about 81.9%
      {{"Ah Kh", "Qs Qd"}, 0.4604},  // AKs against queens about 46%
      {{"Ac Kd", "Ah Ks"}, 0.5},     // same hand, suits aside: a near-even split
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hands[0] + " vs " + c.hands[1]);
    const std::vector<double> eq = equity_exact(holes(c.hands), {});
    // An assertion, since the lines below index both entries.
    ASSERT_EQ(eq.size(), 2u);
    // The expected values are rounded, hence the loose tolerance; the sum below is held to
    // rounding error.
    EXPECT_NEAR(eq[0], c.first, 0.003);
    EXPECT_NEAR(eq[0] + eq[1], 1.0, 1e-12);
  }
}

TEST(EquityTest, CompleteBoardsSplitTies) {
  // Both play the board straight: half each; three players chop in thirds.
  EXPECT_EQ(calculate_equity({split("2c 3d"), split("2h 3s")}, split("5c 6d 7h 8s 9c")),
            (std::vector<double>{0.5, 0.5}));
  const auto three =
      calculate_equity({split("2c 3d"), split("2h 3s"), split("2d 3c")}, split("Ac Kd Qh Js Tc"));
  for (double e : three) EXPECT_DOUBLE_EQ(e, 1.0 / 3);
  // A made winner on the river takes it all.
  EXPECT_EQ(calculate_equity({split("Ah Ad"), split("Kh Kd")}, split("2c 7d 9h Js 3c")),
            (std::vector<double>{1.0, 0.0}));
}

TEST(EquityTest, PostflopIsExactTurnCountsRunouts) {
  // On the turn, 44 rivers: the flush draw hits with 9 of them.
  const auto eq = calculate_equity({split("Ah Kh"), split("Qs Qd")}, split("2h 7h Jc 3s"));
  // Eight of the 52 cards are visible, leaving 44. Four hearts are among the eight, so nine
  // remain, and no ace or king counted beside them is a heart. The total is 15/44, about 0.341.
  EXPECT_NEAR(eq[0], 9.0 / 44 + 6.0 / 44, 1e-12);  // 9 hearts, 3 aces, 3 kings
  // Arguments are players and board cards. Two players on a flop leave 52 - 4 - 3 = 45 cards, and
  // C(45, 2) = 990; three players leave 43, giving 903. Preflop the counts are C(48, 5) and C(46,
  // 5).
  EXPECT_EQ(runout_count(2, 3), 990u);
  EXPECT_EQ(runout_count(3, 3), 903u);
  EXPECT_EQ(runout_count(2, 0), 1712304u);
  EXPECT_EQ(runout_count(3, 0), 1370754u);
}

TEST(EquityTest, MonteCarloStaysWithinItsSamplingError) {
  const auto hands = holes({"As Ah", "Kd Kc", "Jh Th"});
  const std::vector<double> exact = equity_exact(hands, {});
  const int samples = 30000;
  EquityRng rng = EquityRng::from_key("test:mc");
  const std::vector<double> mc = equity_monte_carlo(hands, {}, samples, rng);
  for (std::size_t p = 0; p < exact.size(); ++p) {
    SCOPED_TRACE(p);
    // Standard error of a win-or-lose share. For an equity of 0.5 it is sqrt(0.25 / 30000), about
    // 0.0029, so the bound below comes to about 0.0097. Split pots only lower the variance.
    const double se = std::sqrt(exact[p] * (1 - exact[p]) / samples);
    EXPECT_NEAR(mc[p], exact[p], 3 * se + 1e-3);
  }
  EXPECT_NEAR(std::accumulate(mc.begin(), mc.end(), 0.0), 1.0, 1e-9);
}

TEST(EquityTest, PreflopMonteCarloIsReproducible) {
  const std::vector<std::vector<std::string>> hands = {split("As Ah"), split("Kd Kc")};
  const auto first = calculate_equity(hands, {});
  EXPECT_EQ(calculate_equity(hands, {}), first);  // seeded from the cards
  // Two generators from one key, because drawing from a shared one would start the second run at a
  // different state.
  EquityRng a = EquityRng::from_key("PokerStars:1"), b = EquityRng::from_key("PokerStars:1");
  EXPECT_EQ(calculate_equity(hands, {}, &a), calculate_equity(hands, {}, &b));
  EXPECT_NEAR(first[0], 0.82, 0.03);  // 3,000 samples
}

TEST(EquityTest, RefusesBadInputWithAMessage) {
  struct Case {
    std::vector<std::string> hands;
    std::string board;
    const char* message;
  };
  std::vector<std::string> many;
  // Every hand is the same, so the expected message also requires the player count to be checked
  // before duplicate cards.
  for (int i = 0; i < 24; ++i) many.push_back("2c 3c");
  const Case cases[] = {
      {{"As Ah"}, "", "need at least 2 players with known hole cards"},
      {many, "", "at most 23 players, got 24"},
      {{"As Ah", "As Kd"}, "", "card 'As' is held by both player 1 and player 2"},
      {{"As Ah", "Kd Kc"}, "As 7d 2c", "card 'As' of player 1 is already on the board"},
      {{"As Ah", "Kd Kc"}, "7d 7d 2c", "duplicate card '7d' on the board"},
      {{"As Ah", "Kd Kc"}, "7d 8d 2c 3c 4c 5c", "board must have 0 to 5 cards, got 6"},
      {{"As Ah", "Kd"}, "", "player 2 needs exactly 2 hole cards, got 1"},
      {{"As Ah", "Kd 1c"}, "", "unknown rank in card '1c'"},
      {{"As Ah", "Kd Kz"}, "", "unknown suit in card 'Kz'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::vector<std::string>> hands;
    for (const std::string& h : c.hands) hands.push_back(split(h));
    try {
      calculate_equity(hands, split(c.board));
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(EquityTest, TwentyThreePlayersStillCompleteABoard) {
  std::vector<HoleCards> hands;
  // Deals cards 0 to 45 in pairs, giving 23 hands and leaving six cards for the five-card board.
  for (Card c = 0; c < 46; c += 2) hands.push_back({c, static_cast<Card>(c + 1)});
  const auto eq = equity_exact(hands, {});  // exactly C(6, 5) = 6 runouts
  EXPECT_NEAR(std::accumulate(eq.begin(), eq.end(), 0.0), 1.0, 1e-12);
}

}  // namespace
}  // namespace th::handeval
