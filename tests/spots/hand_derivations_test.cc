/*
 * Checks what is derived from the betting of a hand: the kind of preflop pot, the size of each bet
 * relative to the pot, the money each action moves, each player's total and the known hole cards.
 * The tests build small hands and compare the results with amounts worked out by hand. Sizes and
 * money flow are looked up by round index and action number, so adding an action to a hand shifts
 * the keys after it.
 */
#include "spots/hand_derivations.h"

#include <gtest/gtest.h>

#include "spots/hand_builder.h"
#include "spots/tokens.h"

namespace th::spots {
namespace {

using testing::HandBuilder;

// Six players in seats 1..6, button 1, blinds 2 and 3, player 6 sitting out.
HandBuilder six_max() {
  HandBuilder b;
  for (int id = 1; id <= 6; ++id) b.seat(id, id, 100.0, id == 6);
  b.button(1).round("Preflop").act(2, "Post SB", 0.5).act(3, "Post BB", 1.0);
  return b;
}

TEST(ClassifyPreflop, PotTypes) {
  struct Case {
    const char* name;
    // The label runs one ahead of the raise count, since the big blind stands as the first bet:
    // two raises make a 3bet, three a 4bet, and four or more share 5bet+.
    std::vector<std::pair<int, std::string>> actions;  // after the blinds; raises to 3x
    const char* pot_type;
    int raises;
    std::optional<int> aggressor;
  } cases[] = {
      {"walk (the sitting-out player does not count)",
       {{4, "Fold"}, {5, "Fold"}, {1, "Fold"}, {2, "Fold"}}, "walk", 0, std::nullopt},
      {"limped", {{4, "Call"}, {5, "Fold"}, {1, "Fold"}, {2, "Call"}, {3, "Check"}}, "limped", 0,
       std::nullopt},
      {"single raised", {{4, "Raise"}, {5, "Fold"}, {1, "Call"}, {2, "Fold"}, {3, "Fold"}}, "SRP",
       1, 4},
      {"3bet", {{4, "Raise"}, {1, "Raise"}, {4, "Call"}}, "3bet", 2, 1},
      {"4bet", {{4, "Raise"}, {1, "Raise"}, {4, "Raise"}, {1, "Call"}}, "4bet", 3, 4},
      {"5bet", {{4, "Raise"}, {1, "Raise"}, {4, "Raise"}, {1, "Raise"}, {4, "Call"}}, "5bet+", 4,
       1},
      {"six raises", {{4, "Raise"}, {1, "Raise"}, {4, "Raise"}, {1, "Raise"}, {4, "Raise"},
                      {1, "Raise"}, {4, "Call"}},
       "5bet+", 6, 1},
      {"a preflop Bet is not a raise", {{4, "Bet"}, {1, "Call"}}, "limped", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandBuilder b = six_max();
    double to = 3.0;
    for (const auto& [id, action] : c.actions) {
      b.act(id, action, action == "Raise" || action == "Bet" ? to : 0.0);
      // Each raise triples the target, giving 3, 9, 27 and so on, so every raise tops the one
      // before it.
      if (action == "Raise") to *= 3;
    }
    PreflopLine line = classify_preflop(b.build());
    EXPECT_EQ(line.pot_type, c.pot_type);
    EXPECT_EQ(line.raise_count, c.raises);
    EXPECT_EQ(line.aggressor_player_id, c.aggressor);
  }
}

TEST(ClassifyPreflop, ContinuingPlayersAndPositions) {
  HandBuilder b = six_max();
  b.act(4, "Raise", 3.0).act(5, "Fold").act(1, "Call", 3.0).act(2, "Fold").act(3, "Call", 2.0);
  PreflopLine line = classify_preflop(b.build());
  // The ids come out in ascending order, not in the order of action, which was 4, 1, 3. Players 2
  // and 5 folded and player 6 was never dealt in, which leaves player 4 two places before the
  // button.
  EXPECT_EQ(line.continuing_player_ids, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(line.continuing_positions,
            (std::map<int, std::string>{{1, "BTN"}, {3, "BB"}, {4, "HJ"}}));
  EXPECT_EQ(line.aggressor_position, "HJ");
}

TEST(PotWalk, WorkedExampleOnTheFlop) {
  // Heads-up to a flop pot of 100.
  HandBuilder b(25, 50);
  b.seat(1, 1).seat(2, 2).button(1).round("Preflop");
  b.act(1, "Post SB", 25).act(2, "Post BB", 50).act(1, "Call", 25).act(2, "Check");
  b.round("Flop", {"Ah", "7c", "2d"});
  b.act(2, "Bet", 50).act(1, "Raise", 125).act(2, "Raise", 400).act(1, "Call", 275);
  PotSizing sizing = compute_pot_sizing(b.build());
  // The size of a raise is its step above the current bet, divided by the pot plus that bet. The
  // raise to 125 over 50 gives 75 / (150 + 50) = 0.375, and the one to 400 over 125 gives 275 /
  // (275 + 125) = 0.6875. The full 125 is added although player 2 already has 50 of it in.
  EXPECT_EQ(sizing.at({1, 1}), (PotSize{100, 0.5}));
  EXPECT_EQ(sizing.at({1, 2}), (PotSize{150, 0.375}));
  EXPECT_EQ(sizing.at({1, 3}), (PotSize{275, 0.6875}));
  EXPECT_EQ(sizing.at({1, 4}), (PotSize{625, 275.0 / 625}));
  EXPECT_EQ(sizing.at({0, 1}), (PotSize{0, std::nullopt}));
  EXPECT_EQ(sizing.at({0, 4}).fraction, std::nullopt);  // a check has no size
  EXPECT_EQ(bucket_bet_size(*sizing.at({1, 2}).fraction, true), "R30");
  EXPECT_EQ(bucket_bet_size(*sizing.at({1, 3}).fraction, true), "R70");

  auto flow = compute_action_money_flow(b.build());
  EXPECT_EQ(flow.at({1, 2}), (ActionMoneyFlow{150, 125}));
  // The money moved is the new total less what the player already had in this round: 400 - 50 =
  // 350.
  EXPECT_EQ(flow.at({1, 3}), (ActionMoneyFlow{275, 350}));
}

TEST(PotWalk, AntesAreDeadMoney) {
  HandBuilder b;
  b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).round("Preflop");
  // Three antes put 0.3 in the pot without counting as bets, so with the blinds the pot is 1.8
  // when player 1 raises.
  b.act(1, "Post Ante", 0.1).act(2, "Post Ante", 0.1).act(3, "Post Ante", 0.1);
  b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Raise", 3.0).act(2, "Fold");
  b.act(3, "Raise", 9.0);
  PotSizing sizing = compute_pot_sizing(b.build());
  // to-call 1 (the ante is not part of it), pot 1.8: (3 - 1) / (1.8 + 1).
  EXPECT_DOUBLE_EQ(*sizing.at({0, 6}).fraction, 2.0 / 2.8);
  auto flow = compute_action_money_flow(b.build());
  EXPECT_DOUBLE_EQ(flow.at({0, 6}).contribution, 3.0);    // the ante is not erased
  EXPECT_DOUBLE_EQ(flow.at({0, 8}).contribution, 8.0);    // 9 - the live 1
  EXPECT_DOUBLE_EQ(flow.at({0, 8}).pot_before, 4.8);
}

TEST(PotWalk, ExtraBlindsStraddlesAndReturns) {
  HandBuilder b;
  b.seat(1, 1).seat(2, 2).seat(3, 3).seat(4, 4).button(1).round("Preflop");
  b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0);
  b.act(4, "Post Extra Blind", 2.0);                  // straddle: live in full
  b.act(1, "Post Extra Blind", 1.5);                  // small and big blind: 1 live
  b.act(1, "Raise", 6.0);
  b.act(2, "Fold").act(3, "Fold").act(4, "Fold");
  b.act(1, "Uncalled Bet Return", 4.0);
  b.round("Flop", {"Ah", "7c", "2d"});
  auto flow = compute_action_money_flow(b.build());
  // 0.5 + 1 + 2 + 1.5, both extra blinds included.
  EXPECT_DOUBLE_EQ(flow.at({0, 5}).pot_before, 5.0);
  EXPECT_DOUBLE_EQ(flow.at({0, 5}).contribution, 5.0);  // 6 - the live 1
  // A return has its own action number and counts as negative money.
  EXPECT_DOUBLE_EQ(flow.at({0, 9}).contribution, -4.0);
  auto sizing = compute_pot_sizing(b.build());
  // The bet to beat is the straddle's 2, not the big blind.
  EXPECT_DOUBLE_EQ(*sizing.at({0, 5}).fraction, (6.0 - 2.0) / (5.0 + 2.0));
  auto contributions = player_contributions(b.build());
  // Comes to 2.5: the 2 that matches the straddle plus the dead 0.5.
  EXPECT_DOUBLE_EQ(contributions[1], 1.5 + 5.0 - 4.0);
  EXPECT_DOUBLE_EQ(contributions[4], 2.0);
}

TEST(PotWalk, DeadMarkedExtraBlindIsNotLive) {
  HandBuilder b;
  b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).round("Preflop");
  b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0);
  // The description takes this half blind out of the player's live bet. It still goes into the
  // pot, making 3 in all, but the raise is measured from the later 1.0 alone.
  b.act(1, "Post Extra Blind", 0.5).describe("dead");
  b.act(1, "Post BB", 1.0).act(1, "Raise", 3.0);
  auto sizing = compute_pot_sizing(b.build());
  // to-call 1, pot 3: (3 - 1) / (3 + 1); the raise moves 2 more.
  EXPECT_DOUBLE_EQ(*sizing.at({0, 5}).fraction, 0.5);
  EXPECT_DOUBLE_EQ(compute_action_money_flow(b.build()).at({0, 5}).contribution, 2.0);
}

TEST(Contributions, CapOnlyWhenThePotsShowAReturn) {
  // Open raise to 3, everyone folds; no return row in the document.
  auto hand = [](double awarded) {
    HandBuilder b;
    b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).round("Preflop");
    b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Raise", 3.0);
    b.act(2, "Fold").act(3, "Fold").pot(awarded, 0, {{1, awarded}});
    return b.build();
  };
  // The site paid back the unmatched 2 before the award: capped at the big blind.
  EXPECT_DOUBLE_EQ(player_contributions(hand(2.5))[1], 1.0);
  // The site awards the whole pot including the unmatched raise: not capped.
  EXPECT_DOUBLE_EQ(player_contributions(hand(4.5))[1], 3.0);
  // Missing rake alone (excess below the unmatched amount) is no return.
  HandBuilder b;
  b.seat(1, 1).seat(2, 2).button(1).round("Preflop");
  b.act(1, "Post SB", 0.5).act(2, "Post BB", 1.0).act(1, "Raise", 3.0).act(2, "Call", 2.0);
  b.round("Flop", {"Ah", "7c", "2d"}).act(2, "Bet", 2.0).act(1, "Raise", 10.0).act(2, "Fold");
  // Copied before any pot is added, so both variants share the same betting and differ only in the
  // award.
  HandBuilder paid_back = b;
  b.pot(17.7, 0, {{1, 17.7}});  // the whole 18 came back less 0.3 of unrecorded rake
  EXPECT_DOUBLE_EQ(player_contributions(b.build())[1], 13.0);
  paid_back.pot(9.7, 0, {{1, 9.7}});  // the unmatched 8 went back first
  // Here 18 went in and 9.7 was awarded. The gap of 8.3 covers the unmatched 8, so that part is
  // taken off; with 17.7 the gap is only 0.3 and nothing is.
  EXPECT_DOUBLE_EQ(player_contributions(paid_back.build())[1], 5.0);  // 3 + the matched 2
}

TEST(HoleCards, DealtFirstThenShown) {
  HandBuilder b;
  b.seat(1, 1).seat(2, 2).button(1).round("Preflop");
  // Player 2 is dealt just one known card, so the full pair has to come from the showdown below.
  b.cards(1, "Dealt Cards", {"Ah", "Kh"}).cards(2, "Dealt Cards", {"7c"});
  b.round("Showdown").cards(1, "Shows Cards", {"Ah", "Kh"}).cards(2, "Shows Cards", {"7c", "7d"});
  auto h = b.build();
  EXPECT_EQ(hole_cards(h, 1), (std::vector<std::string>{"Ah", "Kh"}));
  EXPECT_EQ(hole_cards(h, 2), (std::vector<std::string>{"7c", "7d"}));
  EXPECT_EQ(shown_cards(h, 2), (std::vector<std::string>{"7c", "7d"}));
  EXPECT_EQ(hole_cards(h, 3), std::nullopt);
}

}  // namespace
}  // namespace th::spots
