/*
 * Checks the ipoker parser on XML session records, taken from the corpus or put together by
 * session and game. A session holds the shared data (game type, currency, nickname), and each
 * complete game in it becomes one hand. The tests pin down what the parser has to work out for
 * itself: the order of actions from their numbers, what an all-in means against the bet level, and
 * which games of a cut or broken session still count. In the expected texts a raise shows the
 * player's new total, a bet or call the chips added.
 */
#include <gtest/gtest.h>

#include <set>

#include "adapters/standalone/fixtures.h"

namespace th::adapters {
namespace {

using namespace standalone_testing;

// A session record around `games`, with the given game type.
std::string session(const std::string& games, const std::string& gametype = "Holdem NL $1/$2",
                    bool closed = true) {
  // The empty table currency makes the parser fall back on <currency>, and the padded nickname has
  // to be trimmed before it matches a player. With `closed` false the record simply ends after the
  // last game.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<session sessioncode=\"1\">\n"
         " <general>\n"
         "  <gametype>" +
         gametype +
         "</gametype>\n"
         "  <tablename>Testtisch, 1</tablename>\n"
         "  <tablecurrency></tablecurrency>\n"
         "  <currency>USD</currency>\n"
         "  <nickname> Hero </nickname>\n"
         " </general>\n" +
         games + (closed ? "</session>\n" : "");
}

// A heads-up game: Hero posts the small blind, Vil the big blind; `rounds`
// follows the players.
std::string game(const std::string& code, const std::string& rounds,
                 const std::string& wins = "win=\"0\"|win=\"4\"", bool closed = true) {
  // `wins` holds one attribute text per player, split at the bar. Without a bar, npos + 1 wraps to
  // 0 and both players get the whole text. The default win of 4 does not fit a hand folded to the
  // big blind, where only 1 + 2 = 3 went in, so a test that checks the money has to pass its own
  // wins.
  std::string hero_win = wins.substr(0, wins.find('|'));
  std::string vil_win = wins.substr(wins.find('|') + 1);
  return " <game gamecode=\"" + code +
         "\">\n"
         "  <general><startdate>2020-05-06 07:08:09</startdate><players>\n"
         "   <player seat=\"1\" name=\"Hero\" chips=\"$100\" dealer=\"1\" " +
         hero_win +
         "/>\n"
         "   <player seat=\"2\" name=\"Vil\" chips=\"$100\" dealer=\"0\" " +
         vil_win +
         "/>\n"
         "  </players></general>\n"
         "  <round no=\"0\"><action no=\"1\" player=\"Hero\" type=\"1\" sum=\"$1\"/>"
         "<action no=\"2\" player=\"Vil\" type=\"2\" sum=\"$2\"/></round>\n" +
         rounds + (closed ? " </game>\n" : "");
}

// Card tokens put the suit first and write the ten as 10, so "H10 SA" is Th As; "X X" stands for
// cards that are not known. The action number goes on from the two posts of round 0.
const std::string kFoldPreflop =
    "  <round no=\"1\"><cards type=\"Pocket\" player=\"Hero\">H10 SA</cards>"
    "<cards type=\"Pocket\" player=\"Vil\">X X</cards>"
    "<action no=\"3\" player=\"Hero\" type=\"0\" sum=\"$0\"/></round>\n";

TEST(Ipoker, EveryGameOfASessionIsAHand) {
  std::string text = corpus_text("ipoker/hhsmithy__IPoker-MultipleHandsTests-10MultipleHands.txt");
  SKIP_WITHOUT_CORPUS(text);
  ParseResult r = parse("ipoker", text);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.hands.size(), 10u);
  std::set<std::string> ids;
  for (const auto& d : r.hands) ids.insert(d.ohh.game_number);
  // The set drops repeats, so ten ids mean that no game was read twice.
  EXPECT_EQ(ids.size(), 10u);
  // The game type comes from `gametype`: "Omaha PL €0.50/€1".
  EXPECT_EQ(r.hands[0].ohh.game_type, "Omaha");
  EXPECT_EQ(r.hands[0].ohh.bet_limit.bet_type, "PL");
  EXPECT_EQ(r.hands[0].ohh.small_blind_amount, 0.5);
  EXPECT_EQ(r.hands[0].ohh.big_blind_amount, 1.0);
  EXPECT_EQ(r.hands[0].ohh.currency, "EUR");
}

TEST(Ipoker, ActionsFollowTheirNumbersNotTheirGrouping) {
  std::string text = corpus_text("ipoker/fpdb__NLHE-6max-USD-0.01-0.02-201111.Spanish.sample.xml");
  SKIP_WITHOUT_CORPUS(text);
  ohh::OHHHand h = one_hand("ipoker", text);
  EXPECT_EQ(h.game_type, "Holdem");
  EXPECT_EQ(h.bet_limit.bet_type, "NL");  // "Holdem SL"
  EXPECT_EQ(h.start_date_utc, "2011-11-04T18:46:19");
  EXPECT_EQ(h.hero_player_id, 2);
  EXPECT_EQ(actions_of(h.rounds[0]),
            (std::vector<std::string>{"1:Post SB:0.01", "2:Post BB:0.02", "2:Dealt Cards:0.0",
                                      "0:Fold:0.0", "1:Call:0.01", "2:Check:0.0"}));
  // Player6's river bet is returned: the printed win (0.08) held it.
  EXPECT_EQ(actions_of(h.rounds[3]),
            (std::vector<std::string>{"1:Bet:0.04", "2:Fold:0.0", "1:Uncalled Bet Return:0.04"}));
  // Each player has 0.02 in the pot, 0.04 together, and the printed 0.08 less the returned 0.04
  // gives the same.
  EXPECT_EQ(h.pots[0].amount, 0.04);

  text = corpus_text("ipoker/hhsmithy__IPoker-HandActionTests-AllInHandWithShowdown.txt");
  // In this hand player 1 has 0.40 in and calls 1.30 more, 1.70 in all. Player 0 raised to 19.25,
  // so 19.25 - 1.70 = 17.55 goes back.
  h = one_hand("ipoker", text);
  // Raises grouped by player in the file: 0.20, 19.25, then 0.40, all-in.
  EXPECT_EQ(actions_of(h.rounds[0]),
            (std::vector<std::string>{"0:Post SB:0.05", "1:Post BB:0.1", "0:Dealt Cards:0.0",
                                      "1:Dealt Cards:0.0", "0:Raise:0.2", "1:Raise:0.4",
                                      "0:Raise:19.25", "1:Call:1.3:allin",
                                      "0:Uncalled Bet Return:17.55"}));
  // Without a known hero every known holding was shown.
  EXPECT_EQ(h.rounds.back().street, "Showdown");
  EXPECT_EQ(h.rounds.back().actions.size(), 2u);
  EXPECT_EQ(h.rounds[1].cards, (std::vector<std::string>{"7d", "Th", "9s"}));
  ASSERT_EQ(h.pots[0].player_wins.size(), 1u);
  EXPECT_EQ(h.pots[0].player_wins[0].player_id, 1);
}

TEST(Ipoker, AllInsBecomeBetRaiseOrCallAgainstTheLevel) {
  // Vil has 2 in (the big blind); Hero's all-in of 30 over his 1 is a raise
  // to 31. On the flop, Hero's all-in of 30 with nothing in is a bet; Vil's
  // 10 all-in against it a call.
  std::string rounds =
      "  <round no=\"1\"><action no=\"3\" player=\"Hero\" type=\"7\" sum=\"$30\"/>"
      "<action no=\"4\" player=\"Vil\" type=\"3\" sum=\"$29\"/></round>\n"
      "  <round no=\"2\"><cards type=\"Flop\" player=\"\">C2 D3 H4</cards>"
      "<action no=\"6\" player=\"Vil\" type=\"6\" sum=\"$10\"/>"
      "<action no=\"5\" player=\"Hero\" type=\"7\" sum=\"$30\"/></round>\n";
  // The win of 82 is 2 x 31 from preflop plus 2 x 10 from the flop, without the 20 that goes back.
  // The flop lists action 6 before action 5: read in file order, Vil's 10 would become the bet and
  // Hero's 30 a raise.
  ohh::OHHHand h = one_hand("ipoker", session(game("g1", rounds, "win=\"0\"|win=\"82\"")));
  EXPECT_EQ(actions_of(h.rounds[0]),
            (std::vector<std::string>{"0:Post SB:1.0", "1:Post BB:2.0", "0:Raise:31.0:allin",
                                      "1:Call:29.0"}));
  EXPECT_EQ(actions_of(h.rounds[1]),
            (std::vector<std::string>{"0:Bet:30.0:allin", "1:Call:10.0:allin",
                                      "0:Uncalled Bet Return:20.0"}));
  EXPECT_EQ(h.hero_player_id, 0);  // nickname " Hero " trimmed
  EXPECT_EQ(h.currency, "USD");     // empty table currency
  EXPECT_EQ(h.table_size, 2);
  EXPECT_TRUE(testing::MoneyConserved(h));
}

TEST(Ipoker, SpecAllInCases) {
  // Hero has 10 in against Vil's raise to 20: Hero's all-in of 30 is a raise
  // to 40. Against a raise to 50 it is a call of 30.
  struct Case {
    // Vil's new total for the street, not the chips he adds: the 2 of his big blind is part of it.
    std::string vil_total;
    std::string expected;
  } cases[] = {{"$20", "0:Raise:40.0:allin"}, {"$50", "0:Call:30.0:allin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vil_total);
    std::string rounds =
        "  <round no=\"1\"><action no=\"3\" player=\"Hero\" type=\"3\" sum=\"$9\"/>"
        "<action no=\"4\" player=\"Vil\" type=\"23\" sum=\"" + c.vil_total + "\"/>"
        "<action no=\"5\" player=\"Hero\" type=\"7\" sum=\"$30\"/></round>\n";
    ohh::OHHHand h = one_hand("ipoker", session(game("g1", rounds)));
    // Index 4 follows two posts, Hero's call of 9 and Vil's raise. The all-in takes Hero to 1 + 9
    // + 30 = 40. That is more than 20, so it is a raise and shows the total of 40; it is less than
    // 50, so there it is a call and shows the 30 added.
    EXPECT_EQ(actions_of(h.rounds[0])[4], c.expected);
  }
}

TEST(Ipoker, AmountsInBothDecimalConventions) {
  // Chips "160,01€", wins "1.234,5", sums "€96.05" and "1,234".
  std::string g = game("g1", kFoldPreflop, "win=\"0\"|win=\"1.234,5\"");
  // Hero's chips are changed first, so the same search on the next line finds Vil's. Two digits
  // after the comma make it a decimal mark (160.01), three digits a thousands mark (1234).
  g.replace(g.find("chips=\"$100\""), 12, "chips=\"160,01\xE2\x82\xAC\"");
  g.replace(g.find("chips=\"$100\""), 12, "chips=\"1,234\"");
  ohh::OHHHand h = one_hand("ipoker", session(g));
  EXPECT_EQ(h.players[0].starting_stack, 160.01);
  EXPECT_EQ(h.players[1].starting_stack, 1234.0);
  // 1234.5 less the returned 1 of the big blind.
  EXPECT_EQ(h.pots[0].amount, 1233.5);
}

// A missing end tag does not decide whether a game was cut off. What counts is whether the play
// got far enough: the river was dealt, or only one player was left.
TEST(Ipoker, UnclosedSessionsKeepTheirCompleteGames) {
  std::string text = corpus_text("ipoker/fpdb__NLHE-RSD-1.00-2.00-201210.Serbian.Dinar.txt");
  SKIP_WITHOUT_CORPUS(text);
  // Neither </game> nor </session>, but the river was dealt.
  ohh::OHHHand h = one_hand("ipoker", text);
  EXPECT_EQ(h.currency, "RSD");
  EXPECT_EQ(h.big_blind_amount, 2.0);
  // A flop where the last opponent folds ends the hand too.
  h = one_hand("ipoker", corpus_text("ipoker/fpdb__NLHE-EUR-MTT-30-201302.slight.format.change.txt"));
  EXPECT_TRUE(h.tournament.value_or(false));
  EXPECT_EQ(h.tournament_info->name, "Irish Open 2013 B SuperSat R/A");
  EXPECT_EQ(h.tournament_info->buyin_amount, 30.0);
  EXPECT_EQ(h.tournament_info->fee_amount, 3.0);
  EXPECT_EQ(h.players[0].starting_stack, 5350.0);
  // Blinds from the posts when the game type names no stakes.
  EXPECT_EQ(h.small_blind_amount, 50.0);
  EXPECT_EQ(h.big_blind_amount, 100.0);

  // Two complete games and one cut off while both players are still in.
  std::string cut = "  <round no=\"1\"><action no=\"3\" player=\"Hero\" type=\"3\" sum=\"$1\"/></round>\n";
  // Hero's call only brings the small blind up to 2, so nobody has folded and no river came: game
  // c is cut off. Games a and b must survive although </session> is missing too, and that missing
  // tag must not add an error of its own.
  ParseResult r = parse("ipoker", session(game("a", kFoldPreflop) + game("b", kFoldPreflop) +
                                              game("c", cut, "win=\"0\"|win=\"4\"", false),
                                          "Holdem NL $1/$2", false));
  ASSERT_EQ(r.hands.size(), 2u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, "truncated hand");
}

TEST(Ipoker, DatesAndTournamentRecords) {
  std::string text = corpus_text("ipoker/fpdb__NLHE-3max-USD-SNG-1.00.Twister.txt");
  SKIP_WITHOUT_CORPUS(text);
  ParseResult r = parse("ipoker", text);
  ASSERT_EQ(r.hands.size(), 4u);
  // A reference into `r`, so `r` has to outlive it; the size check above keeps the index valid.
  const ohh::OHHHand& h = r.hands[0].ohh;
  EXPECT_EQ(h.start_date_utc, "2014-04-07T00:57:23");
  EXPECT_TRUE(h.tournament.value_or(false));
  EXPECT_EQ(h.tournament_info->name, "Twister $1 SNG");

  std::string g = game("g1", kFoldPreflop);
  // 19 is the length of the date text. An unreadable month name must be reported by name, not as a
  // general date error.
  g.replace(g.find("2020-05-06 07:08:09"), 19, "07-Foo-2014 00:57:23");
  EXPECT_EQ(parse_error("ipoker", session(g)), "unknown month: Foo");
}

TEST(Ipoker, RecordErrors) {
  // Takes the text by value, so `good` stays whole for the next case. `from` must occur in it, or
  // replace throws.
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string good = session(game("g1", kFoldPreflop));
  // Renaming the second player element keeps the XML well formed but leaves a single seat, and
  // that is already refused as "no players". The "</rnd>" case changes the first closing tag only,
  // which is enough to make the whole game unreadable.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {good, ""},
      {session(""), "session without <game>"},
      {with(good, "gamecode=\"g1\"", "gamecode=\"\""), "no gamecode"},
      {with(good, "Holdem NL $1/$2", "Holdem L $1/$2"), "unsupported game: Holdem L $1/$2"},
      {with(good, "Holdem NL $1/$2", "5 Card Stud L $0.05/$0.10"),
       "unsupported game: 5 Card Stud L $0.05/$0.10"},
      {with(good, "H10 SA", "H10 ZA"), "bad iPoker card token: \"ZA\""},
      {with(good, "name=\"Vil\"", "name=\"Hero\""), "duplicate screen name in seats 1 and 2"},
      {with(good, "<player seat=\"2\"", "<playerx seat=\"2\""), "no players"},
      {with(good, "</round>", "</rnd>"), "malformed XML: Start-end tags mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto parser = make_adapter("ipoker");
    // parse_hand is given a chunk from split_hands, as in a normal file run. Even a session with
    // no game must give one chunk; with none, the file would yield neither a hand nor an error.
    auto chunks = parser->split_hands(c.text);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(parse_error("ipoker", chunks[0]), c.error);
  }
}

TEST(Ipoker, MalformedGameFailsAloneAndEntitiesAreNotExpanded) {
  std::string broken = game("b", kFoldPreflop);
  // Drops the closing quote of the attribute and so spoils the XML of the middle game. Games a and
  // c can survive only if each game is read by itself; read as one document, the session would
  // lose all three.
  broken.replace(broken.find("<action no=\"3\""), 14, "<action no=\"3");
  ParseResult r = parse("ipoker", session(game("a", kFoldPreflop) + broken + game("c", kFoldPreflop)));
  ASSERT_EQ(r.hands.size(), 2u);
  EXPECT_EQ(r.hands[0].ohh.game_number, "a");
  EXPECT_EQ(r.hands[1].ohh.game_number, "c");
  ASSERT_EQ(r.errors.size(), 1u);
  // rfind from position 0 is a prefix test; the detail behind the prefix is left open.
  EXPECT_EQ(r.errors[0].message.rfind("malformed XML: ", 0), 0u);

  // A document type with entities: nothing is expanded, nothing blows up.
  std::string bomb =
      "<!DOCTYPE session [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n";
  std::string g = game("g1", kFoldPreflop);
  g.replace(g.find("name=\"Vil\""), 10, "name=\"&b;\"");
  r = parse("ipoker", bomb + session(g));
  ASSERT_EQ(r.hands.size(), 1u);
  // Expanded, &b; would be eight copies of ten letters, 80 in all. The name must keep the raw text
  // instead.
  EXPECT_EQ(r.hands[0].ohh.players[1].name, "&b;");
}

TEST(Ipoker, DeadPartOfABigBlindPostIsDeadMoney) {
  std::string text = corpus_text("ipoker/hhpxml__cash.hhsmithy.eur.NLHE.6max.2018.xml");
  SKIP_WITHOUT_CORPUS(text);
  ParseResult r = parse("ipoker", text);
  EXPECT_EQ(r.hands.size(), 454u);
  for (const auto& d : r.hands) {
    // The count above covers the whole file; the detailed checks apply to this one hand.
    if (d.ohh.game_number != "7973161109") continue;
    // A 1.50 post at 0.50/1: 1 live, 0.50 dead; the raise to 3 is matched
    // up to the live 1 only.
    EXPECT_EQ(actions_of(d.ohh.rounds[0]),
              (std::vector<std::string>{"1:Post SB:0.5", "2:Post BB:1.0", "4:Post BB:1.0",
                                        "4:Post Extra Blind:0.5", "3:Raise:3.0", "4:Fold:0.0",
                                        "0:Fold:0.0", "1:Fold:0.0", "2:Fold:0.0",
                                        "3:Uncalled Bet Return:2.0"}));
    // Index 3 is the 0.50 split off player 4's post, and the description marks it as dead.
    EXPECT_EQ(d.ohh.rounds[0].actions[3].description, "dead");
    // Live posts of 0.50 + 1 + 1, the dead 0.50 and the matched 1 of the raise make 4.00. If all
    // of the 1.50 were live, only 1.50 of the raise would go back and the pot would come to 4.50.
    EXPECT_EQ(d.ohh.pots[0].amount, 4.0);
  }
}

}  // namespace
}  // namespace th::adapters
