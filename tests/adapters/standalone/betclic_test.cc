// Betclic has no public sample we may keep, so these fixtures follow the
// format as described: "*** SECTION ***" blocks, "Key: value" header lines,
// timed action lines, street markers that repeat the whole board.
#include <gtest/gtest.h>

#include "adapters/standalone/fixtures.h"

namespace th::adapters {
namespace {

using namespace standalone_testing;

// The money in this hand balances. Each player puts 0.30 in preflop, which leaves Ben 1.70 of his
// 2.00, all of it bet on the flop. The main pot is 0.90 + 3 x 1.70 = 6.00, less the 0.10 rake
// gives the 5.90 of the summary; the side pot is 2 x 2.30 = 4.60 between Ann and Cat. Change one
// amount and the summary and the expected pots must follow. The literals are split after the euro
// sign because its last hex escape would otherwise swallow the digits behind it.
const char* const kBetclicHand =
    "*** HEADER ***\n"
    "Site: Betclic\n"
    "Hand ID: 9001\n"
    "Date & Time: 2024-03-15 20:31:07 (UTC)\n"
    "Game Name: Paris 6max\n"
    "Game Type: No Limit Hold'em\n"
    "Blinds: \xE2\x82\xAC" "0.05 / \xE2\x82\xAC" "0.10\n"
    "Table ID: Paris 12\n"
    "Rake: \xE2\x82\xAC" "0.10\n"
    "*** PLAYERS ***\n"
    "Seat 1: Ann (\xE2\x82\xAC" "10.00) [BTN]\n"
    "Seat 2: Ben (\xE2\x82\xAC" "2.00) [SB]\n"
    "Seat 3: Cat (\xE2\x82\xAC" "8.00) [BB Hero]\n"
    "*** HOLE CARDS ***\n"
    "Cat: [Ah Kd]\n"
    "Ben: [Qs Qc]\n"
    "*** PREFLOP ***\n"
    "20:31:08 - Ben: Posts SB \xE2\x82\xAC" "0.05\n"
    "20:31:08 - Cat: Posts BB \xE2\x82\xAC" "0.10\n"
    "20:31:09 - Ann: Sits out\n"
    "20:31:10 - Ann: Raises to \xE2\x82\xAC" "0.30\n"
    "20:31:12 - Ben: Calls \xE2\x82\xAC" "0.25\n"
    "20:31:14 - Cat: Calls \xE2\x82\xAC" "0.20\n"
    "*** FLOP *** [Qd Jh 2c]\n"
    "20:31:16 - Ben: Bets \xE2\x82\xAC" "1.70 and is all-in\n"
    "20:31:17 - Cat: Raises to EUR4.00\n"
    "20:31:18 - Ann: Calls \xE2\x82\xAC" "4.00\n"
    "*** TURN *** [Qd Jh 2c 9d]\n"
    "20:31:20 - Cat: Bets \xE2\x82\xAC" "2.00\n"
    "20:31:21 - Ann: Folds\n"
    "*** RIVER *** [Qd Jh 2c 9d Ts]\n"
    "*** SHOWDOWN ***\n"
    "Cat shows [Ah Kd]\n"
    "Ben shows [Qs Qc]\n"
    "*** SUMMARY ***\n"
    "Cat wins main pot of \xE2\x82\xAC" "5.90\n"
    "Cat wins 1st side pot of \xE2\x82\xAC" "4.60\n";

// Player ids are places in the seat list counted from 0 (Ann 0, Ben 1, Cat 2), while dealer_seat
// keeps the printed seat number.
TEST(Betclic, ReadsSectionsPlayersRoundsAndPots) {
  ohh::OHHHand h = one_hand("betclic", kBetclicHand);
  EXPECT_EQ(h.site_name, "Betclic");
  EXPECT_EQ(h.game_number, "9001");
  EXPECT_EQ(h.start_date_utc, "2024-03-15T20:31:07");
  EXPECT_EQ(h.currency, "EUR");
  EXPECT_EQ(h.small_blind_amount, 0.05);
  EXPECT_EQ(h.big_blind_amount, 0.1);
  EXPECT_EQ(h.table_name, "Paris 12");
  // Three players sit here, so 6 is not a head count; OmahaPotLimitInPounds swaps "6max" in the
  // game name for "HU" and expects 2.
  EXPECT_EQ(h.table_size, 6);
  EXPECT_EQ(h.dealer_seat, 1);
  EXPECT_EQ(h.hero_player_id, 2);
  EXPECT_EQ(streets_of(h),
            (std::vector<std::string>{"Preflop", "Flop", "Turn", "River", "Showdown"}));
  // Every known holding is dealt; one counter runs across the hand.
  EXPECT_EQ(actions_of(h.rounds[0]),
            (std::vector<std::string>{"2:Dealt Cards:0.0", "1:Dealt Cards:0.0", "1:Post SB:0.05",
                                      "2:Post BB:0.1", "0:Raise:0.3", "1:Call:0.25", "2:Call:0.2"}));
  // Ann's "Sits out" line gives no action and uses up no number: two deals, two posts, a raise and
  // two calls make 7.
  EXPECT_EQ(h.rounds[0].actions.back().action_number, 7);
  EXPECT_EQ(actions_of(h.rounds[1]),
            (std::vector<std::string>{"1:Bet:1.7:allin", "2:Raise:4.0", "0:Call:4.0"}));
  EXPECT_EQ(h.rounds[1].actions[0].action_number, 8);
  // The turn bet nobody called goes back (the pots leave it out).
  EXPECT_EQ(actions_of(h.rounds[2]),
            (std::vector<std::string>{"2:Bet:2.0", "0:Fold:0.0", "2:Uncalled Bet Return:2.0"}));
  // Turn and river markers repeat the board: only the new card counts.
  EXPECT_EQ(h.rounds[2].cards, (std::vector<std::string>{"9d"}));
  EXPECT_EQ(h.rounds[3].cards, (std::vector<std::string>{"Ts"}));
  EXPECT_EQ(actions_of(h.rounds[4]),
            (std::vector<std::string>{"2:Shows Cards:0.0", "1:Shows Cards:0.0"}));
  // 5.90 + 4.60 + 0.10 rake = 10.60, which is what the three put in once Cat's unmatched 2.00 is
  // left out. The whole rake is booked on the main pot.
  ASSERT_EQ(h.pots.size(), 2u);
  EXPECT_EQ(h.pots[0].number, 0);
  EXPECT_EQ(h.pots[0].amount, 5.9);
  EXPECT_EQ(h.pots[0].rake, 0.1);
  EXPECT_EQ(h.pots[1].number, 1);
  EXPECT_EQ(h.pots[1].amount, 4.6);
  EXPECT_EQ(h.pots[1].rake, 0.0);
  EXPECT_TRUE(testing::MoneyConserved(h));
}

TEST(Betclic, ReturnComesOffAWinThatHoldsIt) {
  std::string text = kBetclicHand;
  // A summary whose side pot also pays back the 2.00 nobody called.
  std::string side = "side pot of \xE2\x82\xAC" "4.60";
  // 6.60 is 4.60 plus the returned 2.00. The return is already an action of its own, so the pot
  // must drop back to 4.60 or the 2.00 would be counted twice.
  text.replace(text.find(side), side.size(), "side pot of \xE2\x82\xAC" "6.60");
  ohh::OHHHand h = one_hand("betclic", text);
  EXPECT_EQ(h.pots[1].amount, 4.6);
  EXPECT_TRUE(testing::MoneyConserved(h));
}

TEST(Betclic, SplitDetectAndErrors) {
  auto parser = make_adapter("betclic");
  // The junk line in front must neither hide the signature nor become a chunk, so two hands give
  // exactly 2.
  std::string file = std::string("junk before\n") + kBetclicHand + "\n" + kBetclicHand;
  EXPECT_TRUE(parser->signature_found(file));
  // The section marker alone is not enough when the Site line names another site.
  EXPECT_FALSE(parser->signature_found("*** HEADER ***\nSite: Other\n"));
  EXPECT_EQ(parser->split_hands(file).size(), 2u);

  std::string good = kBetclicHand;
  // Changes the first match only. `from` must occur in the fixture: find would otherwise give
  // npos, and std::string::replace throws std::out_of_range for it.
  auto replace = [&](std::string from, std::string to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // An empty error means the text must parse. February 30 must fail as a date instead of rolling
  // over into March, and "Insures" must fail because it carries money: skipping the line would
  // leave Cat's 0.20 out of the pot.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {replace("Date & Time: 2024-03-15 20:31:07 (UTC)", "Date & Time: 15 Mar 2024 20:31:07"), ""},
      {replace("Date & Time: 2024-03-15 20:31:07 (UTC)", "Date & Time: 15/03/2024 20:31:07"), ""},
      {replace("Hand ID: 9001", "Hand: 9001"), "no Hand ID"},
      {replace("2024-03-15 20:31:07", "15 Mrz 2024 20:31:07"), "unknown month: Mrz"},
      {replace("2024-03-15 20:31:07", "2024-02-30 20:31:07"),
       "could not parse timestamp from hand header"},
      {replace("No Limit Hold'em", "Fixed Limit Hold'em"), "unsupported game: Fixed Limit Hold'em"},
      {replace("No Limit Hold'em", "Pot Limit Omaha Hi/Lo"), "unsupported game: Pot Limit Omaha Hi/Lo"},
      {good.substr(0, good.find("Seat 1:")) + "*** HOLE CARDS ***\n" +
           good.substr(good.find("*** SUMMARY")),
       "no players"},
      {good.substr(0, good.find("*** SUMMARY")), "truncated hand"},
      {replace("Calls \xE2\x82\xAC" "0.20", "Insures \xE2\x82\xAC" "0.20"),
       "unknown action with an amount: Insures \xE2\x82\xAC" "0.20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(parse_error("betclic", c.text), c.error);
  }
}

TEST(Betclic, OmahaPotLimitInPounds) {
  std::string text = kBetclicHand;
  text.replace(text.find("No Limit Hold'em"), 16, "Pot Limit Omaha");
  text.replace(text.find("Game Name: Paris 6max"), 21, "Game Name: Paris HU");
  // The loop ends because each pass removes one euro sign and the pound sign holds none. "EUR4.00"
  // on the flop stays as it is, and the currency must still come out as GBP.
  for (size_t k = text.find("\xE2\x82\xAC"); k != std::string::npos; k = text.find("\xE2\x82\xAC"))
    text.replace(k, 3, "\xC2\xA3");
  ohh::OHHHand h = one_hand("betclic", text);
  EXPECT_EQ(h.game_type, "Omaha");
  EXPECT_EQ(h.bet_limit.bet_type, "PL");
  EXPECT_EQ(h.currency, "GBP");
  EXPECT_EQ(h.table_size, 2);
}

}  // namespace
}  // namespace th::adapters
