/*
 * Checks the 888 parser on corpus exports and on a small hand built in code. Corpus tests skip
 * when their text is empty; the others vary hand_888 and so run without the corpus. Single hands
 * go through one_hand, error cases through parse_error, and the tests about splitting parse whole
 * files to count hands and errors. Two money rules recur: a printed raise is what the player adds,
 * and an uncalled bet goes back once, whether or not the printed win includes it.
 */
#include <gtest/gtest.h>

#include "adapters/standalone/fixtures.h"

namespace th::adapters {
namespace {

using namespace standalone_testing;

// A small 888poker hand; `stakes`, `stack` and the raise are filled in.
std::string hand_888(const std::string& stakes_line, const std::string& stack_a,
                     const std::string& raise) {
  // Only stakes of 25 000/50 000 fit the fixed posts and the win of 100 000, which is two matched
  // big blinds. Callers with other stakes get a hand that parses but whose money does not add up,
  // so they cannot check conservation.
  return "#Game No : 42\n"
         "***** 888poker Hand History for Game 42 *****\n" +
         stakes_line +
         "\n"
         "Table Testville 6 Max (Real Money)\n"
         "Seat 2 is the button\n"
         "Total number of players : 2\n"
         "Seat 2: Anna ( " +
         stack_a +
         " )\n"
         "Seat 5: Bo Bo ( 2 000 000 )\n"
         "Anna posts small blind [25 000]\n"
         "Bo Bo posts big blind [50 000]\n"
         "** Dealing down cards **\n"
         "Dealt to Bo Bo [ Ks, Ac ]\n"
         "Anna raises [" +
         raise +
         "]\n"
         "Bo Bo folds\n"
         "** Summary **\n"
         "Anna collected [ 100 000 ]\n";
}

TEST(EightEight, GameNoLineAndCassavaStartNeitherFailNorLoseHands) {
  std::string river = corpus_text("888/hhsmithy__Pacific-StreetTests-River.txt");
  // Leaves the test when the text is empty. This one check stands for the second file below as
  // well.
  SKIP_WITHOUT_CORPUS(river);
  // A byte-order mark and "#Game No" before the first hand.
  ParseResult r = parse("888", river);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.hands.size(), 1u);
  EXPECT_EQ(r.hands[0].ohh.game_number, "539478640");
  // Old "Cassava" branding, ten hands each after its own "#Game No" line.
  r = parse("888", corpus_text("888/fpdb__NLHE-USD-HUSNG-0.25-201201.Sample.txt"));
  EXPECT_TRUE(r.errors.empty());
  // Ten hands and no errors together show that a "#Game No" line makes no chunk of its own.
  EXPECT_EQ(r.hands.size(), 10u);
}

TEST(EightEight, ReadsHeaderPlayersAndRaisesAsNewTotals) {
  std::string text = corpus_text("888/hhsmithy__Pacific-Limits-Limit2.txt");
  SKIP_WITHOUT_CORPUS(text);
  ohh::OHHHand h = one_hand("888", text);
  EXPECT_EQ(h.site_name, "888poker");
  EXPECT_EQ(h.start_date_utc, "2014-01-06T00:00:16");
  EXPECT_EQ(h.small_blind_amount, 0.5);
  EXPECT_EQ(h.big_blind_amount, 1.0);
  EXPECT_EQ(h.table_name, "Alacant");
  EXPECT_EQ(h.table_size, 6);
  EXPECT_EQ(h.dealer_seat, 1);
  EXPECT_EQ(h.game_type, "Holdem");
  EXPECT_EQ(h.bet_limit.bet_type, "NL");
  // "raises [$5.25]" on top of the big blind is a raise to 6.25; the flop
  // bet nobody called goes back (the printed win leaves it out).
  EXPECT_EQ(actions_of(h.rounds[0]),
            (std::vector<std::string>{"1:Post SB:0.5", "2:Post BB:1.0", "3:Fold:0.0", "0:Raise:2.0",
                                      "1:Call:1.5", "2:Raise:6.25", "0:Call:4.25", "1:Fold:0.0"}));
  EXPECT_EQ(actions_of(h.rounds[1]),
            (std::vector<std::string>{"2:Bet:10.87", "0:Fold:0.0", "2:Uncalled Bet Return:10.87"}));
  // Player 1 put in 2.00, players 0 and 2 put in 6.25 each, 14.50 in all. The win of 13.78 fits
  // under that without the 10.87 flop bet, so nothing may be taken off it.
  ASSERT_EQ(h.pots.size(), 1u);
  EXPECT_EQ(h.pots[0].player_wins[0].win_amount, 13.78);
}

TEST(EightEight, ReturnTakenOffWinsThatIncludeIt) {
  // This client's win (299,48) holds the 274,48 nobody called.
  std::string text = corpus_text("888/fpdb__888-NLHE-USD-5-10-201205.uncalled.non.blind.txt");
  SKIP_WITHOUT_CORPUS(text);
  ohh::OHHHand h = one_hand("888", text);
  EXPECT_EQ(h.small_blind_amount, 5.0);
  EXPECT_EQ(h.players[1].starting_stack, 222.75);
  EXPECT_EQ(actions_of(h.rounds[0]).back(), "3:Uncalled Bet Return:274.48");
  // 299.48 - 274.48 = 25.00. Here the return must come off the win, or the 274.48 would be paid
  // out twice.
  EXPECT_EQ(h.pots[0].amount, 25.0);
  EXPECT_TRUE(testing::MoneyConserved(h));
}

TEST(EightEight, ShowsAfterSummaryGiveShowdownAndTournamentIsDetected) {
  std::string text = corpus_text("888/fpdb__NLHE-FREE-MTT-201311.all.in.blind.no.uncalled.txt");
  SKIP_WITHOUT_CORPUS(text);
  ohh::OHHHand h = one_hand("888", text);
  // The shows are printed below the summary yet must form a round after the river, so reading
  // cannot stop at the summary heading.
  EXPECT_EQ(streets_of(h),
            (std::vector<std::string>{"Preflop", "Flop", "Turn", "River", "Showdown"}));
  EXPECT_EQ(actions_of(h.rounds[4]),
            (std::vector<std::string>{"0:Shows Cards:0.0", "2:Shows Cards:0.0"}));
  EXPECT_EQ(h.rounds[4].actions[1].cards, (std::vector<std::string>{"8c", "5h"}));
  EXPECT_EQ(h.hero_player_id, 0);
  // Stops the test when the flag is unset, since the next line dereferences it.
  ASSERT_TRUE(h.tournament.has_value());
  EXPECT_TRUE(*h.tournament);
  EXPECT_EQ(h.tournament_info->tournament_number, "52872115");
  // Main and side pot lines of one player add up.
  EXPECT_EQ(h.pots[0].player_wins[0].win_amount, 470.0);
}

TEST(EightEight, BlankSeparatedAndEuropeanAmounts) {
  ohh::OHHHand h = one_hand(
      "888", hand_888("25 000/50 000 Blinds No Limit Holdem - *** 17 12 2024 12:31:07",
                      "3 023 000,50", "1 092 698"));
  EXPECT_EQ(h.small_blind_amount, 25000.0);
  EXPECT_EQ(h.big_blind_amount, 50000.0);
  EXPECT_EQ(h.players[0].starting_stack, 3023000.5);
  EXPECT_EQ(h.players[1].name, "Bo Bo");
  EXPECT_EQ(h.players[1].starting_stack, 2000000.0);
  EXPECT_EQ(h.start_date_utc, "2024-12-17T12:31:07");
  // Index 3 follows two posts and the deal to Bo Bo. Anna has 25 000 in and adds 1 092 698, so she
  // raises to 1 117 698; 1 067 698 goes back, which leaves 2 x 50 000 for the win.
  EXPECT_EQ(actions_of(h.rounds[0])[3], "0:Raise:1117698.0");
  EXPECT_TRUE(testing::MoneyConserved(h));

  // Here the dollar sign stands behind the amount and a comma marks the decimals.
  h = one_hand("888", hand_888("3,50 $/7 $ Blinds Pot Limit Omaha - *** 01 02 2020 03:04:05",
                               "3 023,50 $", "14,50 $"));
  EXPECT_EQ(h.small_blind_amount, 3.5);
  EXPECT_EQ(h.players[0].starting_stack, 3023.5);
  EXPECT_EQ(h.game_type, "Omaha");
  EXPECT_EQ(h.bet_limit.bet_type, "PL");
}

TEST(EightEight, HandErrors) {
  std::string good = hand_888("$1/$2 Blinds No Limit Holdem - *** 17 12 2024 12:31:07", "$100", "$6");
  auto replace = [&](std::string from, std::string to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Action lines name the player by screen name alone, so a duplicate or empty name would leave an
  // action without a clear owner. "17 13 2024" fails because the day comes first and there is no
  // month 13.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {good, ""},
      {replace("Game 42 *****", "Game  *****"), "could not parse hand id from hand header"},
      {replace("17 12 2024", "17 13 2024"), "could not parse timestamp from hand header"},
      {replace("No Limit Holdem", "Fix Limit Holdem"), "unsupported game: Fix Limit Holdem"},
      {replace("No Limit Holdem", "Pot Limit OmahaHL"), "unsupported game: Pot Limit OmahaHL"},
      {replace("Seat 5: Bo Bo", "Seat 5: Anna"), "duplicate screen name in seats 2 and 5"},
      {replace("Seat 5: Bo Bo", "Seat 5: "), "empty screen name in seat 5"},
      {good.substr(0, good.find("** Summary **")), "truncated hand"},
      {replace("Ks, Ac", "Ks, Ab"), "unreadable card: \"Ab\""},
      {replace("Anna raises [$6]", "Anna straddles [$6]"), "unknown action with an amount: straddles [$6]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(parse_error("888", c.text), c.error);
  }
}

TEST(EightEight, GluedHandFailsAndTheNextStillParses) {
  std::string a = hand_888("$1/$2 Blinds No Limit Holdem - *** 17 12 2024 12:31:07", "$100", "$6");
  std::string b = a;
  // "#Game No : 42" does not match this search, so only the number in the header changes.
  b.replace(b.find("Game 42"), 7, "Game 43");
  // The first hand is cut inside its summary and the next header follows on
  // the same line.
  std::string glued = a.substr(0, a.rfind('\n')) + b.substr(b.find("*****"));
  // Joining drops the last line feed of hand 42 and the "#Game No" line of hand 43. The header
  // must be found in the middle of a line, or hand 42 would swallow hand 43.
  ParseResult r = parse("888", glued);
  ASSERT_EQ(r.hands.size(), 1u);
  EXPECT_EQ(r.hands[0].ohh.game_number, "43");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "truncated hand");
}

}  // namespace
}  // namespace th::adapters
