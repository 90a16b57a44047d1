/*
 * Checks a player's result for one hand: the net money, whether a showdown was reached, and the
 * result adjusted for all-in luck. The hands come from the builder, and most tests pass in a fake
 * equity calculator with a fixed answer, so the expected value is plain arithmetic and the board
 * it was asked about can be inspected. The adjusted result is the equity share of the contested
 * pot, plus side money already won, less the player's contribution; where that cannot be worked
 * out it equals the net. The last test runs the real evaluator.
 */
#include "spots/hero_result.h"

#include <gtest/gtest.h>

#include "spots/equity_seam.h"
#include "spots/hand_builder.h"

namespace th::spots {
namespace {

using testing::HandBuilder;

// An equity calculator that records its inputs and answers a fixed split.
struct FakeEquity {
  // The share given to the first hand passed in. The expected values below treat that hand as the
  // hero's.
  double first = 0.25;
  // Mutable because fn() is const, yet the function it returns records into these fields.
  mutable std::vector<std::string> board;
  mutable int calls = 0;
  EquityFn fn() const {
    // The function keeps a pointer to this object, so the object must outlive it. It also reads
    // the share when called, not when created.
    return [this](const std::vector<std::vector<std::string>>& hands,
                  const std::vector<std::string>& b, std::uint64_t) {
      ++calls;
      board = b;
      // There are two shares whatever the number of hands, so this fake suits only pots contested
      // by two players.
      return std::vector<double>{first, 1.0 - first};
    };
  }
};

// The hero is player 1, on the button and posting the small blind, with known cards. The round is
// still open, so tests go on directly with the hero's first decision.
HandBuilder heads_up() {
  HandBuilder b;
  b.seat(1, 1).seat(2, 2).button(1).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Ah", "Kh"});
  b.act(1, "Post SB", 0.5).act(2, "Post BB", 1.0);
  return b;
}

TEST(HeroResult, NoHeroMeansNoResult) {
  HandBuilder b = heads_up();
  b.hand().hero_player_id.reset();
  EXPECT_FALSE(compute_hero_hand_result(b.build()));
  // An id that is not seated gives no result either, while the next line shows that an explicit
  // player works without a hero.
  EXPECT_FALSE(compute_hero_hand_result(b.build(), 7));
  EXPECT_TRUE(compute_hero_hand_result(b.build(), 2));
}

TEST(HeroResult, MoneyCases) {
  struct Case {
    const char* name;
    HandBuilder hand;
    int player;
    double net;
    bool showdown;
  };
  std::vector<Case> cases;
  {
    // Big blind's walk with the return recorded: SB's 0.5 is the profit.
    HandBuilder b;
    b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).hero(3).round("Preflop");
    b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Fold").act(2, "Fold");
    // Of the 1.0 posted, 0.5 came back, so 0.5 was at stake and an award of 1.0 leaves 0.5.
    b.act(3, "Uncalled Bet Return", 0.5).pot(1.0, 0, {{3, 1.0}});
    cases.push_back({"walk with a return row", b, 3, 0.5, false});
  }
  {
    // The same walk on a site without return rows that pays the whole 1.5.
    HandBuilder b;
    b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).hero(3).round("Preflop");
    b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Fold").act(2, "Fold");
    // Without a return the whole 1.0 counts as paid, and 1.5 - 1.0 gives the same 0.5.
    b.pot(1.5, 0, {{3, 1.5}});
    cases.push_back({"walk without a return row", b, 3, 0.5, false});
  }
  {
    // Open raise folded to, the site returning the unmatched raise first.
    HandBuilder b;
    b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).hero(1).round("Preflop");
    b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Raise", 3.0);
    // The award falls short of the 4.5 put in by exactly the unmatched 2, so the raise counts as
    // 1.0 and the net is 2.5 - 1.0.
    b.act(2, "Fold").act(3, "Fold").pot(2.5, 0, {{1, 2.5}});
    cases.push_back({"open raise, unmatched part returned", b, 1, 1.5, false});
  }
  {
    // A raise after an ante keeps the ante in the contribution.
    HandBuilder b;
    b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).hero(1).round("Preflop");
    b.act(1, "Post Ante", 0.1).act(2, "Post Ante", 0.1).act(3, "Post Ante", 0.1);
    b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Raise", 3.0).act(2, "Fold");
    // 4.8 went in and 2.8 was awarded, so the unmatched 2 comes off the raise. What remains is 1.0
    // plus the ante of 0.1.
    b.act(3, "Fold").pot(2.8, 0, {{1, 2.8}});
    cases.push_back({"raise after an ante", b, 1, 2.8 - 1.1, false});
  }
  {
    // Called down; villain shows and wins. A later voluntary show is irrelevant.
    HandBuilder b = heads_up();
    b.act(1, "Call", 0.5).act(2, "Check").round("Flop", {"2c", "7d", "9s"});
    b.act(2, "Bet", 1.0).act(1, "Call", 1.0).round("Turn", {"Jd"}).act(2, "Check");
    b.act(1, "Check").round("River", {"3h"}).act(2, "Check").act(1, "Check");
    b.round("Showdown").cards(2, "Shows Cards", {"9c", "9d"}).cards(1, "Shows Cards", {"Ah", "Kh"});
    // The hero paid 1 before the flop and 1 on it; the award and the rake together make up the pot
    // of 4.
    b.pot(3.9, 0.1, {{2, 3.9}});
    cases.push_back({"showdown loss", b, 1, -2.0, true});
  }
  {
    // Hero bets, villain folds, hero shows anyway: no showdown.
    HandBuilder b = heads_up();
    b.act(1, "Call", 0.5).act(2, "Check").round("Flop", {"2c", "7d", "9s"});
    // The fold ends the contest here, so the Showdown round added below must not count as a
    // showdown.
    b.act(2, "Check").act(1, "Bet", 2.0).act(2, "Fold").act(1, "Uncalled Bet Return", 2.0);
    b.round("Showdown").cards(1, "Shows Cards", {"Ah", "Kh"});
    b.pot(2.0, 0, {{1, 2.0}});
    cases.push_back({"voluntary show after an uncontested win", b, 1, 1.0, false});
  }
  {
    // Cash-out: the site pays the cash-out less its fee.
    HandBuilder b = heads_up();
    b.act(1, "Raise", 100.0, true).act(2, "Call", 99.0, true);
    b.round("Flop", {"2c", "7d", "9s"}).round("Turn", {"Jd"}).round("River", {"3h"});
    b.pot(200.0, 0, {{2, 200.0}});
    // Added directly because pot() records only win amounts. The values are player, win, cash-out
    // and fee, so the hero nets 60 - 1.5 - 100 = -41.5. No cards are shown, yet both players
    // stayed in to the end, which counts as a showdown.
    b.hand().pots[0].player_wins.push_back({1, 0.0, 60.0, 1.5, {}, {}});
    cases.push_back({"cash-out counts", b, 1, 60.0 - 1.5 - 100.0, true});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEquity eq;
    EquityFn fn = eq.fn();
    auto r = compute_hero_hand_result(c.hand.build(), c.player, &fn);
    // Stops the test before an empty result would be dereferenced below.
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->net_result, c.net, 1e-9);
    EXPECT_EQ(r->saw_showdown, c.showdown);
  }
}

TEST(HeroResult, EvEqualsNetWithoutAnAllIn) {
  // River check-check: frozen on the river, nothing to adjust.
  FakeEquity eq;
  EquityFn fn = eq.fn();
  HandBuilder b = heads_up();
  b.act(1, "Call", 0.5).act(2, "Check").round("Flop", {"2c", "7d", "9s"}).act(2, "Check");
  b.act(1, "Check").round("Turn", {"Jd"}).act(2, "Check").act(1, "Check");
  b.round("River", {"3h"}).act(2, "Check").act(1, "Check");
  b.round("Showdown").cards(2, "Shows Cards", {"9c", "9d"}).cards(1, "Shows Cards", {"Ah", "Kh"});
  b.pot(2.0, 0, {{2, 2.0}});
  auto r = compute_hero_hand_result(b.build(), std::nullopt, &fn);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->ev_result, r->net_result);
  // Equal results alone could come from a lucky split; zero calls prove that no equity was asked
  // for.
  EXPECT_EQ(eq.calls, 0);
}

TEST(HeroResult, FlopAllInUsesFlopEquityOnTheContestedPot) {
  FakeEquity eq;
  EquityFn fn = eq.fn();
  HandBuilder b;
  b.seat(1, 1, 50).seat(2, 2, 100).seat(3, 3).button(1).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Ah", "Kh"});
  b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Raise", 3.0).act(2, "Call", 2.5);
  // The raise amount is the total for the round, so with the 3 from before the flop the hero has
  // put in 53.
  b.act(3, "Fold").round("Flop", {"2c", "7d", "9s"}).act(2, "Bet", 4.0).act(1, "Raise", 50.0, true);
  b.act(2, "Call", 46.0).round("Turn", {"Jd"}).round("River", {"3h"});
  b.round("Showdown").cards(2, "Shows Cards", {"9c", "9d"}).cards(1, "Shows Cards", {"Ah", "Kh"});
  b.pot(106.0, 1.0, {{2, 106.0}});  // 53 + 53 + the folded big blind's 1, 1 raked
  auto r = compute_hero_hand_result(b.build(), std::nullopt, &fn);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->net_result, -53.0);
  // Only the cards on the table when the last money went in are used; the turn and river came
  // later.
  EXPECT_EQ(eq.board, (std::vector<std::string>{"2c", "7d", "9s"}));
  // The share is taken of 107, the pot before rake: the 106 awarded plus the 1 raked.
  EXPECT_DOUBLE_EQ(r->ev_result, 0.25 * 107.0 - 53.0);
  EXPECT_TRUE(r->saw_showdown);
}

TEST(HeroResult, PreflopAllInAndSidePotWonForCertain) {
  FakeEquity eq;
  eq.first = 0.5;
  EquityFn fn = eq.fn();
  // Hero covers: a third player put 20 in and folded; the short stack is all in for 10.
  HandBuilder b;
  b.seat(1, 1, 200).seat(2, 2, 10).seat(3, 3, 200).button(1).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Ah", "Kh"});
  b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Raise", 20.0);
  // The short stack's all-in to 10 stays below the standing raise to 20, so player 3 still calls
  // up to 20. The hero's raise to 60 then finds no caller, and the return of 40 brings the hero
  // back to 20.
  b.act(2, "Raise", 10.0, true).act(3, "Call", 19.0).act(1, "Raise", 60.0).act(3, "Fold");
  b.act(1, "Uncalled Bet Return", 40.0);
  b.round("Flop", {"2c", "7d", "9s"}).round("Turn", {"Jd"}).round("River", {"3h"});
  b.round("Showdown").cards(2, "Shows Cards", {"Qc", "Qd"}).cards(1, "Shows Cards", {"Ah", "Kh"});
  // The two pots add up to the 50 that went in: 20 from the hero, 10 from the short stack and 20
  // from the folder.
  b.pot(30.0, 0, {{2, 30.0}}).pot(20.0, 0, {{1, 20.0}});
  auto r = compute_hero_hand_result(b.build(), std::nullopt, &fn);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->net_result, 20.0 - 20.0);
  // An empty board means that the equity was asked for before the flop.
  EXPECT_TRUE(eq.board.empty());
  // Contested: 10 from each of the three; side money above 10 (10 of the
  // folder, 10 of hero's own) is hero's for certain.
  EXPECT_DOUBLE_EQ(r->ev_result, 0.5 * 30.0 + 20.0 - 20.0);
}

TEST(HeroResult, OpponentCardsOnlyDealtDoNotCount) {
  FakeEquity eq;
  EquityFn fn = eq.fn();
  HandBuilder b = heads_up();
  // The document knows the opponent's cards, but they were never shown, so they must not be used
  // for an adjustment.
  b.cards(2, "Dealt Cards", {"9c", "9d"});
  b.act(1, "Raise", 100.0, true).act(2, "Call", 99.0, true);
  b.round("Flop", {"2c", "7d", "9s"}).round("Turn", {"Jd"}).round("River", {"3h"});
  b.pot(200.0, 0, {{2, 200.0}});
  auto r = compute_hero_hand_result(b.build(), std::nullopt, &fn);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->ev_result, r->net_result);
  EXPECT_EQ(eq.calls, 0);
}

TEST(HeroResult, PotsThatDoNotAddUpKeepTheNet) {
  FakeEquity eq;
  EquityFn fn = eq.fn();
  HandBuilder b = heads_up();
  b.act(1, "Raise", 100.0, true).act(2, "Call", 99.0, true);
  b.round("Flop", {"2c", "7d", "9s"}).round("Turn", {"Jd"}).round("River", {"3h"});
  b.round("Showdown").cards(2, "Shows Cards", {"9c", "9d"});
  // 200 went in, and the award plus rake explains only 150. With no reliable pot to share out, the
  // adjusted result falls back to the net.
  b.pot(150.0, 0, {{2, 150.0}});  // 50 missing
  auto r = compute_hero_hand_result(b.build(), std::nullopt, &fn);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->ev_result, r->net_result);
}

TEST(HeroResult, RunItTwiceUsesTheFirstRun) {
  FakeEquity eq;
  EquityFn fn = eq.fn();
  HandBuilder b = heads_up();
  b.act(1, "Call", 0.5).act(2, "Check").round("Flop", {"2c", "7d", "9s"});
  b.act(2, "Bet", 1.0).act(1, "Raise", 99.0, true).act(2, "Call", 98.0, true);
  // The second Turn and River form the second run of the board.
  b.round("Turn", {"Jd"}).round("River", {"3h"}).round("Turn", {"Qs"}).round("River", {"4h"});
  b.round("Showdown").cards(2, "Shows Cards", {"9c", "9d"});
  b.hand().flags = {"Run_It_Twice"};
  // Each run pays half of the 200, and the hero wins one of them, so the net is 100 - 100 = 0.
  b.pot(100.0, 0, {{2, 100.0}}).pot(100.0, 0, {{1, 100.0}});
  auto r = compute_hero_hand_result(b.build(), std::nullopt, &fn);
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(r->net_result, 0.0);
  EXPECT_EQ(eq.board, (std::vector<std::string>{"2c", "7d", "9s"}));
  // The share applies to both halves together, 50 - 100 = -50, rather than to each run on its own.
  EXPECT_DOUBLE_EQ(r->ev_result, 0.25 * 200.0 - 100.0);
}

}  // namespace
}  // namespace th::spots

namespace th::spots {
namespace {

TEST(HeroResultWithTheEvaluator, PreflopMonteCarloIsReproducibleAndFlopIsExact) {
  // Aces against kings all in preflop for 100 each, no rake.
  testing::HandBuilder b;
  b.number("77").seat(1, 1).seat(2, 2).button(1).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Ah", "Ad"}).act(1, "Post SB", 0.5).act(2, "Post BB", 1.0);
  b.act(1, "Raise", 100.0, true).act(2, "Call", 99.0, true);
  b.round("Flop", {"2c", "7d", "9s"}).round("Turn", {"Jd"}).round("River", {"3h"});
  b.round("Showdown").cards(2, "Shows Cards", {"Kc", "Ks"}).cards(1, "Shows Cards", {"Ah", "Ad"});
  b.pot(200.0, 0, {{1, 200.0}});
  // Leaving out the function selects the real evaluator.
  auto first = compute_hero_hand_result(b.build());
  auto again = compute_hero_hand_result(b.build());
  ASSERT_TRUE(first && again);
  EXPECT_DOUBLE_EQ(first->net_result, 100.0);
  // Compared exactly, not within a tolerance: the sampling has to repeat itself for the same hand.
  EXPECT_EQ(first->ev_result, again->ev_result);
  // About 82% of 200, within three standard errors of 3,000 samples.
  EXPECT_NEAR(first->ev_result, 0.82 * 200 - 100, 0.021 * 200);

  // The same money going in on a flop of K 7 2: kings lead, exactly 990 runouts.
  testing::HandBuilder f;
  f.number("78").seat(1, 1).seat(2, 2).button(1).hero(1).round("Preflop");
  f.cards(1, "Dealt Cards", {"Ah", "Ad"}).act(1, "Post SB", 0.5).act(2, "Post BB", 1.0);
  f.act(1, "Call", 0.5).act(2, "Check").round("Flop", {"Kd", "7c", "2s"});
  f.act(2, "Bet", 99.0, true).act(1, "Call", 99.0, true);
  // The ace on the turn wins the hand for the hero, so the net is +100 while the adjusted result
  // stays far below zero.
  f.round("Turn", {"Ac"}).round("River", {"3h"});
  f.round("Showdown").cards(2, "Shows Cards", {"Kc", "Ks"}).cards(1, "Shows Cards", {"Ah", "Ad"});
  f.pot(200.0, 0, {{1, 200.0}});
  auto flop = compute_hero_hand_result(f.build());
  ASSERT_TRUE(flop);
  // Seven cards are known, which leaves 45 and so 45 * 44 / 2 = 990 runouts.
  std::vector<double> exact = evaluator_equity({{"Ah", "Ad"}, {"Kc", "Ks"}}, {"Kd", "7c", "2s"}, 1);
  EXPECT_DOUBLE_EQ(flop->ev_result, exact[0] * 200 - 100);
  // Against three kings the aces mostly need another ace, so their share stays under a tenth and
  // the adjusted result below -80.
  EXPECT_LT(exact[0], 0.1);
}

}  // namespace
}  // namespace th::spots
