/*
 * Checks how bet sizes, stored action rows and whole betting lines become short text tokens, and
 * how those tokens sort. Coarse labels such as "B50" and exact ones such as "B73%" are tested
 * first on bare fractions, then on one shared list of stored rows. Token lists are then carried on
 * to storage text, display text, patterns and names. Starting-hand labels and preflop sizes in big
 * blinds follow at the end. The tests call functions on literal values and share no state, so
 * their order does not matter.
 */
#include "spots/tokens.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "spots/starting_hands.h"

namespace th::spots {
namespace {

// A bucket starts at its lower bound and ends just before the next: 0.199 is still "B20-" while
// 0.2 is "B30". The last bucket has no upper end.
TEST(BetSizeBuckets, BoundsAreInclusiveBelowAndTolerant) {
  struct Case {
    double fraction;
    const char* bet;
  } cases[] = {
      {0.0, "B20-"},  {0.199, "B20-"}, {0.2, "B30"},   {0.399, "B30"},   {0.4, "B50"},
      {0.6, "B70"},   {0.8, "B100"},   {1.099, "B100"}, {1.1, "B150"},  {1.999, "B150"},
      {2.0, "B200+"}, {5.0, "B200+"},
      // Fractions built from floating-point sums land a hair under the bound.
      {0.1 + 0.2 + 0.1 - 1e-15, "B50"}, {(0.7 + 0.1 + 0.2 + 0.4 + 0.6) - 1e-12, "B200+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fraction);
    EXPECT_EQ(bucket_bet_size(c.fraction), c.bet);
    // The extra argument asks for the raise form, which has to equal raise_label applied to the
    // bet label, so both ways of naming a raise stay in step.
    EXPECT_EQ(bucket_bet_size(c.fraction, true), raise_label(c.bet));
  }
}

TEST(BetSizeBuckets, TwicePotFromARealPotWalkIsAnOverbet) {
  // Pot of 0.15 + 0.3 + 0.3 + 0.15 (blinds, a call, a completion) bet 2x.
  double pot = 0.1 + 0.2;
  pot += 0.3;
  pot += 0.15;
  double bet = 2 * 0.75;
  EXPECT_EQ(bucket_bet_size(bet / pot), "B200+");
}

// 0.375 and 0.125 are exact in binary, so 37.5 and 12.5 are true ties: they go to the even
// neighbours 38 and 12. The flag picks the letter R over B.
TEST(PreciseLabels, RoundHalfToEven) {
  EXPECT_EQ(precise_bet_label(0.73, false), "B73%");
  EXPECT_EQ(precise_bet_label(0.375, true), "R38%");
  EXPECT_EQ(precise_bet_label(0.125, false), "B12%");  // 12.5 -> 12
  EXPECT_EQ(precise_bet_label(2.5, false), "B250%");
}

// Known tokens end at rank 16, and whatever is not in the table shares rank 17, including the
// empty string and exact labels such as "B73%".
TEST(TokenOrder, UnknownTokensSortLast) {
  EXPECT_EQ(token_rank("F"), 0);
  EXPECT_EQ(token_rank("R200+"), 16);
  EXPECT_EQ(token_rank("B73%"), 17);
  EXPECT_EQ(token_rank(""), 17);
  std::vector<std::string> sorted = sort_action_tokens({"B50", "B73%", "X", "R30", "F"});
  EXPECT_EQ(sorted, (std::vector<std::string>{"F", "X", "B50", "R30", "B73%"}));
}

TEST(ActionTokens, FromStoredRows) {
  std::vector<ActionRow> rows = {
      {1, "Check", std::nullopt}, {2, "Bet", 0.5},       {1, "Raise", 0.375},
      {2, "Call", 0.2},           {1, "Shows Cards", {}}, {2, "Uncalled Bet Return", {}},
      {1, "Fold", std::nullopt},  {2, "Bet", std::nullopt},
  };
  std::vector<ActionToken> expected = {{1, "X"}, {2, "B50"}, {1, "R30"}, {2, "C"}, {1, "F"}};
  EXPECT_EQ(action_tokens(rows), expected);
  std::vector<ActionToken> precise = {{1, "X"}, {2, "B50%"}, {1, "R38%"}, {2, "C"}, {1, "F"}};
  EXPECT_EQ(precise_action_tokens(rows), precise);
}

// Only the "|" form is decoded. The dash form could not be split back reliably, since "B20-"
// itself contains a dash.
TEST(LineForms, EveryNotation) {
  std::vector<std::string> line = {"X", "B70", "C", "B20-"};
  EXPECT_EQ(encode_line(line), "X|B70|C|B20-");
  EXPECT_EQ(decode_line("X|B70|C|B20-"), line);
  EXPECT_EQ(encode_line({}), "");
  // Empty text has to decode to no tokens, not to a single empty one.
  EXPECT_TRUE(decode_line("").empty());
  EXPECT_EQ(format_line(line), "X-B70-C-B20-");
  EXPECT_EQ(token_array_text({"X", "B50"}), "[\"X\", \"B50\"]");
  EXPECT_EQ(token_array_text({}), "[]");
  // A street without actions is dropped together with its separator, so the summary does not show
  // which street was skipped.
  EXPECT_EQ(street_summary({{"X", "B50", "C"}, {}, {"X", "B70"}}), "X,B50,C | X,B70");
  EXPECT_EQ(street_summary({{}, {}}), "");
}

// Bets and raises both become B whatever their size, and checks stay X. The lines here with a call
// or a fold get an empty pattern and no name, while "XXXX" shows that a valid pattern may also
// lack one.
TEST(LineForms, PatternsAndNames) {
  struct Case {
    std::vector<std::string> tokens;
    const char* pattern;
    const char* name;  // nullptr: no name
  } cases[] = {
      {{"X", "B50", "C"}, "", nullptr},
      {{"B50", "B70"}, "BB", "Double barrel"},
      {{"B50"}, "B", "C-bet"},
      {{"X", "R30", "X"}, "XBX", "Delay and give-up"},
      {{"B73%", "X", "B50"}, "BXB", "Bet-check-bet"},
      {{"X", "X", "X", "X"}, "XXXX", nullptr},
      {{"F"}, "", nullptr},
      {{}, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(encode_line(c.tokens));
    EXPECT_EQ(line_pattern(c.tokens), c.pattern);
    auto name = line_label(c.tokens);
    if (c.name) {
      // ASSERT leaves the test here, so the next line cannot dereference an empty optional.
      ASSERT_TRUE(name);
      EXPECT_EQ(*name, c.name);
    } else {
      EXPECT_FALSE(name);
    }
  }
}

// 13 pairs plus 78 suited and 78 offsuit combinations make 169. Labels put the higher rank first
// whatever the argument order, so 7c with Tc is "T7s". The same card twice, an unknown rank and a
// card without a suit are refused.
TEST(StartingHands, OrderAndLabels) {
  const auto& all = ALL_STARTING_HANDS;
  ASSERT_EQ(all.size(), 169u);
  EXPECT_EQ((std::vector<std::string>(all.begin(), all.begin() + 5)),
            (std::vector<std::string>{"AA", "AKs", "AKo", "AQs", "AQo"}));
  EXPECT_EQ((std::vector<std::string>(all.end() - 3, all.end())),
            (std::vector<std::string>{"32s", "32o", "22"}));
  EXPECT_EQ(starting_hand_label("Ah", "Kd"), "AKo");
  EXPECT_EQ(starting_hand_label("Kd", "Ah"), "AKo");
  EXPECT_EQ(starting_hand_label("7c", "Tc"), "T7s");
  EXPECT_EQ(starting_hand_label("Ts", "Th"), "TT");
  EXPECT_THROW(starting_hand_label("Ah", "Ah"), ValueError);
  EXPECT_THROW(starting_hand_label("1h", "Ah"), ValueError);
  EXPECT_THROW(starting_hand_label("A", "Kh"), ValueError);
}

// Sizes round to the nearest half big blind, and a tie goes to the even number of halves: 2.25 is
// 4.5 halves, so 4, or 2bb, while 2.75 is 5.5 halves, so 6, or 3bb. Results are held between "2bb"
// and "6bb+", which is why 1.2 still reads "2bb".
TEST(PreflopSizeBuckets, HalfBigBlindStepsHalfToEven) {
  struct Case {
    double size_bb;
    const char* label;
  } cases[] = {
      {1.2, "2bb"}, {2.0, "2bb"},   {2.25, "2bb"},   {2.26, "2.5bb"}, {2.75, "3bb"},
      {3.75, "4bb"}, {5.74, "5.5bb"}, {5.75, "6bb+"}, {6.0, "6bb+"},  {40.0, "6bb+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size_bb);
    EXPECT_EQ(bucket_preflop_size(c.size_bb), c.label);
  }
}

}  // namespace
}  // namespace th::spots
