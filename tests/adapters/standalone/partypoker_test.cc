/*
 * Feeds hand histories to the "partypoker" parser and checks the parsed hand or the exact error
 * text. Corpus files cover a tournament, a cash-out and an older date format, and those tests skip
 * when the file is absent. The remaining tests use the inline kPartyHand, which HandErrors also
 * edits to produce bad input. Actions are compared as strings of player id, action and amount,
 * with ":allin" added where that flag is set.
 */
#include <gtest/gtest.h>

#include "adapters/standalone/fixtures.h"

namespace th::adapters {
namespace {

using namespace standalone_testing;

// The money balances, so edits must keep it so: Al and Al Bee each put in 6,000 preflop and 44,000
// on the flop, and Cy loses the 2,000 blind. That makes 102,000, which is the 101,000 pot plus
// 1,000 rake. One name is a prefix of another on purpose.
const char* const kPartyHand =
    "***** Hand History For Game 77abc *****\n"
    "1,000/2,000 Texas Holdem Game Table (NL) - Thu Jul 02 23:30:00 EDT 2020\n"
    "Table Table 11 (Real Money) -- Seat 1 is the button\n"
    "Total number of players : 3/6\n"
    "Seat 1: Al ($100,000)\n"
    "Seat 2: Al Bee ($50,000)\n"
    "Seat 3: Cy ($80,000)\n"
    "Al Bee posts the small blind (1,000)\n"
    "Cy posts big blind (2,000)\n"
    "** Dealing down cards **\n"
    "Dealt to Cy [ 10h, Kh ]\n"
    "Al raises 6,000 to 6,000\n"
    "Al Bee calls (5,000)\n"
    "Cy folds \n"
    "** Dealing Flop ** :  [ 2d, 2c, 8h ]\n"
    "Al Bee bets (44,000)\n"
    "Al Bee is all-In.\n"
    "Al calls (44,000)\n"
    "** Dealing Turn ** :  [ 3s ]\n"
    "** Dealing River ** :  [ 4s ]\n"
    "** Summary **\n"
    "Main Pot: $101,000 Rake: $1,000\n"
    "Board: [ 2d, 2c, 8h, 3s, 4s ]\n"
    "Al balance $50,000, lost $50,000[ Ah, Ad ] [ two pairs, aces and twos -- Ah,Ad,2d,2c,8h ]\n"
    "Al Bee balance $101,000, bet $50,000, collected $101,000, net +$51,000[ 8s, 8d ] [ a full house ]\n"
    "Cy balance $78,000, lost $2,000 (folded)\n";

TEST(PartyPoker, CapitalForStartTimeZoneAndTournament) {
  std::string text = corpus_text("partypoker/fpdb__NLHE-MTT-USD-4.8-0.2-202104.anon.txt");
  SKIP_WITHOUT_CORPUS(text);
  ohh::OHHHand h = one_hand("partypoker", text);
  EXPECT_EQ(h.game_number, "1617936175861pdjsqtzh1do");
  // "Thu Apr 08 22:42:26 EDT 2021" is four hours behind UTC.
  EXPECT_EQ(h.start_date_utc, "2021-04-09T02:42:26");
  EXPECT_EQ(h.small_blind_amount, 150.0);
  EXPECT_EQ(h.big_blind_amount, 300.0);
  EXPECT_EQ(h.ante_amount, 25.0);  // from the first ante post
  EXPECT_EQ(h.table_size, 8);
  EXPECT_EQ(h.dealer_seat, 8);
  // Stops the test here if the hand is not a tournament, because the lines below dereference
  // tournament_info.
  ASSERT_TRUE(h.tournament.value_or(false));
  EXPECT_EQ(h.tournament_info->tournament_number, "304152365");
  EXPECT_EQ(h.tournament_info->type, "STT");
  EXPECT_EQ(h.tournament_info->buyin_amount, 4.8);
  EXPECT_EQ(h.tournament_info->fee_amount, 0.2);
  // The win (1505) held the 780 nobody called.
  EXPECT_EQ(actions_of(h.rounds[0]).back(), "1:Uncalled Bet Return:780.0");
  // The returned bet is taken out of the win: 1505 - 780 = 725.
  EXPECT_EQ(h.pots[0].amount, 725.0);
}

TEST(PartyPoker, CashOutIsTheSitesMoneyNotAPotWin) {
  std::string text = corpus_text("partypoker/fpdb__PLO-6max-USD-0.10-0.25-202602.cash.out.txt");
  SKIP_WITHOUT_CORPUS(text);
  ohh::OHHHand h = one_hand("partypoker", text);
  EXPECT_EQ(h.start_date_utc, "2026-02-09T17:55:26");
  EXPECT_EQ(h.game_type, "Omaha");
  EXPECT_EQ(h.bet_limit.bet_type, "PL");
  // The call is for less than the raise. Player 2 has 5.13 + 12.42 = 17.55 in, so 20.52 - 17.55 =
  // 2.97 goes back to player 3.
  EXPECT_EQ(actions_of(h.rounds[1]),
            (std::vector<std::string>{"2:Bet:5.13", "3:Raise:20.52", "2:Call:12.42:allin",
                                      "3:Uncalled Bet Return:2.97"}));
  ASSERT_EQ(h.pots.size(), 1u);
  const ohh::Pot& pot = h.pots[0];
  EXPECT_EQ(pot.rake, 2.0);
  EXPECT_EQ(pot.amount, 38.5);
  ASSERT_EQ(pot.player_wins.size(), 2u);
  // The player who cashed out keeps an entry with a zero win. The 23.01 stands apart in
  // cashout_amount, so the wins still add up to the pot amount of 38.5.
  EXPECT_EQ(pot.player_wins[0].player_id, 2);
  EXPECT_EQ(pot.player_wins[0].win_amount, 0.0);
  EXPECT_EQ(pot.player_wins[0].cashout_amount, 23.01);
  EXPECT_EQ(pot.player_wins[1].win_amount, 38.5);
  // Both summary lines end in the cards shown.
  EXPECT_EQ(h.rounds.back().street, "Showdown");
  EXPECT_EQ(actions_of(h.rounds.back()),
            (std::vector<std::string>{"2:Shows Cards:0.0", "3:Shows Cards:0.0"}));
}

TEST(PartyPoker, FixtureHand) {
  ohh::OHHHand h = one_hand("partypoker", kPartyHand);
  // 23:30 EDT plus four hours falls on the next day in UTC.
  EXPECT_EQ(h.start_date_utc, "2020-07-03T03:30:00");
  EXPECT_EQ(h.small_blind_amount, 1000.0);
  EXPECT_EQ(h.big_blind_amount, 2000.0);
  EXPECT_EQ(h.table_name, "Table 11");
  // Ids count from 0 in seat order here, so Cy in seat 3, the one dealt visible cards, is player
  // 2.
  EXPECT_EQ(h.hero_player_id, 2);
  // "Al Bee" lines belong to the longer name; "raises 6,000 to 6,000" is a
  // raise to 6,000; the all-in line marks the bet before it.
  EXPECT_EQ(actions_of(h.rounds[0]),
            (std::vector<std::string>{"1:Post SB:1000.0", "2:Post BB:2000.0", "2:Dealt Cards:0.0",
                                      "0:Raise:6000.0", "1:Call:5000.0", "2:Fold:0.0"}));
  // The site's "10h" is stored with the one-letter rank, as "Th".
  EXPECT_EQ(h.rounds[0].actions[2].cards, (std::vector<std::string>{"Th", "Kh"}));
  EXPECT_EQ(actions_of(h.rounds[1]),
            (std::vector<std::string>{"1:Bet:44000.0:allin", "0:Call:44000.0"}));
  // The loser's line with cards shows too; the winner's "net +" line with
  // cards gives the win.
  EXPECT_EQ(actions_of(h.rounds.back()),
            (std::vector<std::string>{"0:Shows Cards:0.0", "1:Shows Cards:0.0"}));
  // Guards the h.pots[0] reads below, which would be out of range on an empty list.
  ASSERT_EQ(h.pots.size(), 1u);
  EXPECT_EQ(h.pots[0].amount, 101000.0);
  EXPECT_EQ(h.pots[0].rake, 1000.0);
  EXPECT_TRUE(testing::MoneyConserved(h));
}

// Each bad case changes one thing in a hand that otherwise parses. The first case, the unchanged
// text with an empty error, proves that base is good.
TEST(PartyPoker, HandErrors) {
  std::string good = kPartyHand;
  // Edits a copy and changes just the first match. The searched text must occur in kPartyHand:
  // otherwise find gives npos and std::string::replace throws out_of_range.
  auto replace = [&](std::string from, std::string to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {good, ""},
      {replace("Game 77abc", "Game "), "could not parse hand id from hand header"},
      {replace("Jul 02", "Jly 02"), "unknown month: Jly"},
      {replace("EDT", "XYZ"), "unknown time zone: XYZ"},
      {replace("Thu Jul 02 23:30:00 EDT 2020", "Thursday, July 2, 23:30:00 EDT 2020"),
       "could not parse timestamp from hand header"},
      {replace("Texas Holdem Game Table (NL)", "Omaha Hi-Lo Game Table (PL)"),
       "unsupported game: Omaha Hi-Lo (PL)"},
      {replace("Texas Holdem Game Table (NL)", "Texas Holdem Game Table (FL)"),
       "unsupported game: Texas Holdem (FL)"},
      {good.substr(0, good.find("** Summary **")), "truncated hand"},
      {replace("Seat 3: Cy", "Seat 3: Al"), "duplicate screen name in seats 1 and 3"},
  };
  // The whole message is compared, so rewording a parser error means changing the table above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(parse_error("partypoker", c.text), c.error);
  }
}

TEST(PartyPoker, OlderLongDateFilesAreRefusedPerHand) {
  std::string text = corpus_text("partypoker/hhp__cash.hhsmithy.usd.NLHE.9max.txt");
  SKIP_WITHOUT_CORPUS(text);
  ParseResult r = parse("partypoker", text);
  // A refused hand doesn't end the parse: the file yields 224 separate errors and no hands.
  EXPECT_TRUE(r.hands.empty());
  EXPECT_EQ(r.errors.size(), 224u);
  for (const auto& e : r.errors) EXPECT_EQ(e.message, "could not parse timestamp from hand header");
}

}  // namespace
}  // namespace th::adapters
