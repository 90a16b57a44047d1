// Behaviour of the PokerStars-style parsers: the documented rules, the mends
// real exports needed (each shown on the corpus file that has it), refused
// games and bad input.
#include <filesystem>

#include <gtest/gtest.h>

#include "adapters/registry.h"
#include "conformance.h"

namespace th::adapters {
namespace {

using ohh::OHHHand;

// Runs hands through the parsers the registry returns and compares the resulting hand model with
// expected values. Input comes either from small texts built in memory by stars_hand or from whole
// corpus files read as raw bytes. parse_file collects its errors in the result, which corpus_hands
// turns into test failures, while parse_hand throws, which parse_error turns into a string to
// compare. Tests that read corpus files call NEED_CORPUS before doing so. The registry's answer is
// dereferenced at once, so ids must be registered ones.
const SiteAdapter& site(const char* id) { return *find_adapter(id); }

// Looks for the scope table and not just the folder. The tests below do not read the table; it
// stands as the sign that the corpus is there.
bool have_corpus() { return std::filesystem::exists(testing::corpus_dir() + "/scope.tsv"); }

// A macro because GTEST_SKIP returns from the function it is written in: inside a helper it would
// leave the helper and the test would go on. It must stand in the test body, ahead of the first
// corpus read.
#define NEED_CORPUS() \
  if (!have_corpus()) GTEST_SKIP() << "corpus folder absent: " << testing::corpus_dir()

// Every hand of a corpus file, parsed; fails the test on any error.
std::vector<OHHHand> corpus_hands(const char* id, const std::string& rel) {
  // The bytes are read in binary mode, so line ends, a byte order mark and the original encoding
  // reach the parser as stored.
  ParseResult r = site(id).parse_file(testing::read_file_bytes(testing::corpus_dir() + "/" + rel));
  // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. After a
  // failure the hands that did parse are still returned. Skipped hands are not errors and go
  // unnoticed here.
  EXPECT_TRUE(r.errors.empty()) << rel << ": " << (r.errors.empty() ? "" : r.errors[0].message);
  std::vector<OHHHand> out;
  // The loop variable is a non-const reference so that the move really empties the local result.
  // The rest of each document is dropped, so callers can run MoneyConserved on these hands but not
  // HandConforms, which needs the document.
  for (auto& d : r.hands) out.push_back(std::move(d.ohh));
  return out;
}

OHHHand one_hand(const char* id, const std::string& rel) {
  auto hands = corpus_hands(id, rel);
  EXPECT_EQ(hands.size(), 1u) << rel;
  // The size check above does not stop the function, so an empty list must be caught before
  // indexing. With several hands the first is returned and the test is already marked as failed.
  return hands.empty() ? OHHHand() : hands[0];
}

// Street names in round order with repeats kept, so a board run twice lists Turn and River twice.
std::vector<std::string> streets(const OHHHand& h) {
  std::vector<std::string> out;
  for (const auto& r : h.rounds) out.push_back(r.street);
  return out;
}

// Actions of `what` in the hand, as (player, amount) pairs.
std::vector<std::pair<int, double>> actions_of(const OHHHand& h, const std::string& what) {
  // Pairs keep hand order, which callers use: [0] is the first such action and back() the last. An
  // action without a player gets -1, which cannot be confused with a real id because those start
  // at 0.
  std::vector<std::pair<int, double>> out;
  for (const auto& r : h.rounds)
    for (const auto& a : r.actions)
      if (a.action == what) out.emplace_back(a.player_id.value_or(-1), a.amount);
  return out;
}

// Gives the refusal message of a single hand. An exception of another type is not caught and fails
// the test through the framework.
std::string parse_error(const char* id, const std::string& text) {
  try {
    site(id).parse_hand(text);
  } catch (const ParseError& e) {
    return e.what();
  }
  // A fixed marker for success, so a hand that wrongly parses shows up as a text mismatch, and a
  // test can also ask for success by comparing with it.
  return "(parsed)";
}

// A small PokerStars cash hand; `body` replaces the action part when given.
std::string stars_hand(const std::string& header_game = "Hold'em No Limit ($0.50/$1 USD)",
                       const std::string& seats =
                           "Seat 1: Alice ($100 in chips)\nSeat 2: Bob ($80 in chips)\n",
                       const std::string& body = "") {
  // The default body balances: Alice's raise makes her preflop total $3, Bob's $1 blind plus $2
  // call makes his $3, and the $4 bet comes back, so $6 goes in and $6 is collected. An empty body
  // means this default, so an empty action part cannot be asked for.
  std::string b = body.empty() ? "Alice: posts small blind $0.50\nBob: posts big blind $1\n"
                                 "*** HOLE CARDS ***\nDealt to Bob [Ah Kd]\n"
                                 "Alice: raises $2 to $3\nBob: calls $2\n"
                                 "*** FLOP *** [2c 3d 4h]\nBob: checks\nAlice: bets $4\nBob: folds\n"
                                 "Uncalled bet ($4) returned to Alice\n"
                                 "Alice collected $6 from pot\n"
                               : body;
  // The summary keeps its $6 total whatever the body collects. Tests below search for and replace
  // pieces of this text by position or exact wording (the site name, the date, the table name, the
  // summary marker), so a change here must be carried over to them.
  return "PokerStars Hand #901295394: " + header_game +
         " - 2022/02/23 0:00:05 UTC\nTable 'Alcor' 6-max Seat #1 is the button\n" + seats + b +
         "*** SUMMARY ***\nTotal pot $6 | Rake $0\n";
}

// ---------------------------------------------------------------- the rules

TEST(FamilyRules, HeaderOfTheDocumentedExample) {
  OHHHand h = site("pokerstars").parse_hand(stars_hand()).ohh;
  EXPECT_EQ(h.game_number, "901295394");
  EXPECT_EQ(h.small_blind_amount, 0.5);
  EXPECT_EQ(h.big_blind_amount, 1.0);
  EXPECT_EQ(h.currency, "USD");
  EXPECT_EQ(h.start_date_utc, "2022-02-23T00:00:05");
  EXPECT_EQ(h.table_name, "Alcor");
  EXPECT_EQ(h.table_size, 6);
  EXPECT_EQ(h.dealer_seat, 1);
  // Ids count from 0 in seat order, so Bob in seat 2 is player 1, while dealer_seat keeps the
  // printed seat number. Bob is the hero because the "Dealt to" line names him.
  EXPECT_EQ(h.hero_player_id, 1);
  EXPECT_EQ(h.game_type, "Holdem");
  EXPECT_EQ(h.bet_limit.bet_type, "NL");
  EXPECT_EQ(streets(h), (std::vector<std::string>{"Preflop", "Flop"}));
  // Two blinds, the dealt cards, the raise and the call. Dealt cards count as an action, which
  // shifts the index of what follows. ASSERT guards the indexing below.
  ASSERT_EQ(h.rounds[0].actions.size(), 5u);
  EXPECT_EQ(h.rounds[0].actions[0].action, "Post SB");
  EXPECT_EQ(h.rounds[0].actions[2].action, "Dealt Cards");
  EXPECT_EQ(*h.rounds[0].actions[2].cards, (std::vector<std::string>{"Ah", "Kd"}));
  // With the total of 3 stored, money_flow takes max(0.5, 3) for Alice; storing the $2 increment
  // would leave her street at 2 and break conservation.
  EXPECT_EQ(h.rounds[0].actions[3].amount, 3.0);  // raise to
  // The return belongs to the street of the bet it undoes, so it closes the flop round and opens
  // no new one.
  EXPECT_EQ(h.rounds[1].actions.back().action, "Uncalled Bet Return");
  ASSERT_EQ(h.pots.size(), 1u);
  EXPECT_EQ(h.pots[0].player_wins[0].win_amount, 6.0);
  // Parsed a second time because h kept just the hand, and the round trip check needs the whole
  // document.
  EXPECT_TRUE(testing::HandConforms(site("pokerstars").parse_hand(stars_hand())));
}

// Each line is the sole action after the two blinds. A null action means the line adds nothing and
// yet the hand still parses: a fold that shows cards and a timed-out check leave no action, while
// a plain fold does.
TEST(FamilyRules, ActionTexts) {
  struct Case {
    const char* line;
    const char* action;  // nullptr: no action
    double amount;
    bool allin;
  } cases[] = {
      {"Alice: raises $2 to $6 and is all-in", "Raise", 6.0, true},
      {"Alice: calls $1,250.50", "Call", 1250.5, false},
      {"Alice: bets $4 and is all in", "Bet", 4.0, true},
      {"Alice: folds [Ac Qs]", nullptr, 0, false},
      {"Alice: checks (timed out)", nullptr, 0, false},
      {"Alice: folds", "Fold", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // There is no "Dealt to" line here, unlike in the default body, so the blinds take indexes 0
    // and 1 and the tested line lands at index 2.
    std::string body = std::string("Alice: posts small blind $0.50\nBob: posts big blind $1\n") +
                       "*** HOLE CARDS ***\n" + c.line + "\nBob collected $1 from pot\n";
    OHHHand h = site("pokerstars").parse_hand(stars_hand("Hold'em No Limit ($0.50/$1 USD)",
                                                         "Seat 1: Alice ($100 in chips)\n"
                                                         "Seat 2: Bob ($80 in chips)\n",
                                                         body))
                    .ohh;
    auto& acts = h.rounds[0].actions;
    // Without a third action there is nothing at index 2 to compare, so the size alone is checked.
    if (!c.action) {
      EXPECT_EQ(acts.size(), 2u);
      continue;
    }
    // Fatal, because acts[2] is read next. It leaves the whole test, so the cases after a failing
    // one do not run.
    ASSERT_EQ(acts.size(), 3u);
    EXPECT_EQ(acts[2].action, c.action);
    EXPECT_EQ(acts[2].amount, c.amount);
    EXPECT_EQ(acts[2].is_allin, c.allin);
  }
}

// "Bob Two calls $10.00" also starts with "Bob ", so the longer name has to win the match. Bob
// sits first and is player 0; a parser that took the first fitting name would credit him.
TEST(FamilyRules, LongerNameWithSpaceSeparatorOwnsItsLines) {
  // WPN: "Name folds" with no colon; one name is a prefix of another.
  std::string text =
      "Hand #2755921840 - Holdem (No Limit) - $10.00/$20.00 - 2026/06/09 16:42:10 UTC\n"
      "Normal 6-max Seat #1 is the button\n"
      "Seat 1: Bob ($1000.00)\nSeat 2: Bob Two ($2000.00)\n"
      "Bob Two posts the small blind $10.00\nBob posts the big blind $20.00\n"
      "*** HOLE CARDS ***\nBob Two calls $10.00\nBob checks\n"
      "*** FLOP *** [2c 3d 4h]\nBob Two bets $20.00\nBob folds\n"
      "Uncalled bet ($20.00) returned to Bob Two\nBob Two collected $40.00 from main pot\n"
      "*** SUMMARY ***\nTotal pot $40.00 | Rake $0.00\n";
  OHHHand h = site("wpn").parse_hand(text).ohh;
  // Comparing the full list also proves that Bob, player 0, got no action of this kind.
  EXPECT_EQ(actions_of(h, "Post SB"), (std::vector<std::pair<int, double>>{{1, 10.0}}));
  EXPECT_EQ(actions_of(h, "Call"), (std::vector<std::pair<int, double>>{{1, 10.0}}));
  EXPECT_EQ(actions_of(h, "Bet"), (std::vector<std::pair<int, double>>{{1, 20.0}}));
  EXPECT_EQ(h.pots[0].player_wins[0].player_id, 1);
}

// ---------------------------------------------------------------- mends on corpus files

TEST(FamilyMends, GGPloHeadersAndWinamaxLowerCasePotLimitReadAsOmahaPotLimit) {
  NEED_CORPUS();
  struct Case {
    const char* site;
    const char* file;
  } cases[] = {
      {"gg", "gg/fpdb__PLO-6max-USD-5-10-202101.missed.txt"},
      {"gg", "gg/fpdb__PLO5-6max-USD-2-5-202104.missed.txt"},
      {"winamax", "winamax/fpdb__PLO-5max-EUR-2-4-202104.no.colon.txt"},
      {"winamax", "winamax/hhsmithy__Winamax-GameTypeTests-PotLimitOmaha.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    OHHHand h = one_hand(c.site, c.file);
    // The same game type is expected for the file named PLO5 as for the PLO ones: the number of
    // hole cards is not part of game_type.
    EXPECT_EQ(h.game_type, "Omaha");
    EXPECT_EQ(h.bet_limit.bet_type, "PL");
  }
}

// The three bytes EF BB BF are the UTF-8 byte order mark. They stand in front of the site name,
// where a match anchored at the start of the text would miss the header.
TEST(FamilyMends, ByteOrderMarkBeforeTheFirstHand) {
  NEED_CORPUS();
  OHHHand h = one_hand("winamax", "winamax/hhsmithy__Winamax-Tables-Table1.txt");
  EXPECT_FALSE(h.game_number.empty());
  // Also straight into parse_hand, as the site detection hands chunks over.
  std::string text = "\xEF\xBB\xBF" + stars_hand();
  EXPECT_EQ(site("pokerstars").parse_hand(text).ohh.game_number, "901295394");
  // parse_file has to find the hand start before it can parse, so the mark is tested on this path
  // as well as on the direct one.
  EXPECT_EQ(site("pokerstars").parse_file(text).hands.size(), 1u);
}

TEST(FamilyMends, ThousandsSeparatorsAndCappedHeaders) {
  NEED_CORPUS();
  OHHHand cap = one_hand("pokerstars", "pokerstars/hhsmithy__OnGame-GameTypeTests-CapNoLimitHoldem.txt");
  EXPECT_EQ(cap.small_blind_amount, 10.0);
  EXPECT_EQ(cap.big_blind_amount, 20.0);
  EXPECT_EQ(cap.bet_limit.bet_cap, 400.0);
  EXPECT_EQ(cap.currency, "USD");
  OHHHand gg = one_hand("gg", "gg/fpdb__PLO-6max-USD-5-10-202101.missed.txt");
  EXPECT_EQ(gg.players[0].starting_stack, 1289.63);
  // A number that stopped at the comma would give blinds of 1 and 2 here, with no error to show
  // for it.
  OHHHand big = site("pokerstars")
                    .parse_hand(stars_hand("Hold'em No Limit ($1,000/$2,000 USD)"))
                    .ohh;
  EXPECT_EQ(big.small_blind_amount, 1000.0);
  EXPECT_EQ(big.big_blind_amount, 2000.0);
  OHHHand mixed = one_hand("pokerstars", "pokerstars/fpdb__NLH-PLO-6max-USD-0.10-0.20-201204.txt");
  EXPECT_EQ(mixed.small_blind_amount, 0.10);
  // The big blind is 0.25 although the file name says 0.10-0.20. Expected values come from the
  // hand text, so do not "correct" them from a file name.
  EXPECT_EQ(mixed.big_blind_amount, 0.25);
  EXPECT_EQ(mixed.game_type, "Holdem");
}

TEST(FamilyMends, OlderPokerStarsGameHeaders) {
  NEED_CORPUS();
  auto hands = corpus_hands("pokerstars", "pokerstars/fpdb__NLHE-6max-EUR-0.05-0.10-200911.txt");
  EXPECT_EQ(hands.size(), 69u);
  // Each hand is checked for money alone, since corpus_hands no longer has the documents for a
  // round trip.
  for (const auto& h : hands) EXPECT_TRUE(testing::MoneyConserved(h));
}

// Covers the marker variants: a round holds just the cards its street adds, a colon after the
// marker is accepted, and a marker without brackets refuses the hand.
TEST(FamilyMends, WinamaxStreetMarkers) {
  NEED_CORPUS();
  OHHHand h = one_hand("winamax", "winamax/fpdb__NLHE-MTT-EUR-22.5-22.5-5-202208.bounty.ticket.txt");
  EXPECT_EQ(streets(h), (std::vector<std::string>{"Preflop", "Flop", "Turn", "River", "Showdown"}));
  // Index 2 is the turn. Its cards are the one new card and not the four on the board.
  EXPECT_EQ(h.rounds[2].cards, (std::vector<std::string>{"Tc"}));
  // "*** FLOP ***: [..]" with a colon reads; a broken street line fails the hand.
  std::string base =
      "Winamax Poker - CashGame - HandId: #1-2-3 - Holdem no limit (1€/2€) - 2016/11/15 08:31:17 UTC\n"
      "Table: 'Port' 5-max (real money) Seat #1 is the button\n"
      "Seat 1: Al (100€)\nSeat 2: Bo (100€)\n*** ANTE/BLINDS ***\nAl posts small blind 1€\n"
      "Bo posts big blind 2€\n*** PRE-FLOP ***\nAl calls 1€\nBo checks\n";
  // Shared by both hands below, so the flop line is the single difference between the one that
  // parses and the one that is refused.
  std::string tail = "Bo checks\nAl checks\nAl collected 4€ from pot\n*** SUMMARY ***\n"
                     "Total pot 4€ | No rake\n";
  OHHHand colon = site("winamax").parse_hand(base + "*** FLOP ***: [3c 4s 9h]\n" + tail).ohh;
  // The flop is round 1 although two markers, ANTE/BLINDS and PRE-FLOP, come before it: both
  // belong to the one preflop round.
  EXPECT_EQ(colon.rounds[1].cards, (std::vector<std::string>{"3c", "4s", "9h"}));
  // If the bad line were passed over, the two checks after it would be filed under preflop and the
  // hand would look valid. The message quotes the line as printed.
  EXPECT_EQ(parse_error("winamax", base + "*** FLOP *** 3c 4s 9h\n" + tail),
            "unreadable street marker: *** FLOP *** 3c 4s 9h");
}

// Seat lines can hold more than one bracketed group, for a bounty or as part of the name. The
// stack and the bounty must end up in their own fields.
TEST(FamilyMends, SeatLinesTakeTheLastStackGroup) {
  NEED_CORPUS();
  OHHHand wina = one_hand("winamax", "winamax/fpdb__NLHE-MTT-EUR-22.5-22.5-5-202208.bounty.ticket.txt");
  EXPECT_EQ(wina.players[0].starting_stack, 18694.0);
  EXPECT_EQ(wina.players[0].player_bounty, 9.0);
  EXPECT_EQ(wina.players[3].player_bounty, 17.43);
  OHHHand ko = one_hand("pokerstars",
                        "pokerstars/fpdb__5-Card-PLO-6max-MTT-USD-12.30-12.25-2.45-201611.progressive.split.ko.txt");
  for (const auto& p : ko.players) EXPECT_GT(p.player_bounty, 0.0);
  OHHHand parens = one_hand("pokerstars", "pokerstars/hhp__cash.zoom.2017.parens-in-playername.txt");
  EXPECT_EQ(parens.players[1].starting_stack, 2.23);
  // Finding " (" inside the name shows that it was not cut at its first bracket, and the stack
  // above that the name's brackets were not taken for it.
  EXPECT_TRUE(parens.players[1].name.find(" (") != std::string::npos);
}

// The default actions still mention both players, yet the seat list decides the message. A single
// seat is reported as "no players" because a hand needs two. In the last case nothing but a space
// lies between the seat's colon and the bracket, which leaves an empty name.
TEST(FamilyMends, PlayerCountAndNames) {
  struct Case {
    const char* what;
    std::string seats;
    const char* message;
  } cases[] = {
      {"one player", "Seat 1: Alice ($100 in chips)\n", "no players"},
      {"duplicate", "Seat 1: Alice ($100 in chips)\nSeat 2: Alice ($80 in chips)\n",
       "duplicate screen name in seats 1 and 2"},
      {"empty", "Seat 1: Alice ($100 in chips)\nSeat 2:  ($80 in chips)\n",
       "empty screen name in seat 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_error("pokerstars", stars_hand("Hold'em No Limit ($0.50/$1 USD)", c.seats)),
              c.message);
  }
}

TEST(FamilyMends, ShowdownLinesWithADescription) {
  NEED_CORPUS();
  OHHHand h = one_hand("pokerbros", "pokerbros/fpdb__NLHE-6max-USD-0.50-1.00-202103.PokerBros.txt");
  ASSERT_EQ(h.rounds.back().street, "Showdown");
  EXPECT_EQ(h.rounds.back().actions.size(), 2u);
  auto gg = corpus_hands("gg", "gg/layorx__GG20250808-2015 - RushAndCash10539625 - 0.02 - 0.05 - 6max.txt");
  int showdowns = 0;
  // The comparison adds 0 or 1. Hands in this file may end before a showdown, so at least one is
  // asked for and not an exact count.
  for (const auto& x : gg) showdowns += x.rounds.back().street == "Showdown";
  EXPECT_GT(showdowns, 0);
}

// Covers money beyond the ordinary blinds: straddles printed as street totals, a raise under a
// cap, and dead blinds that stay out of the street total.
TEST(FamilyMends, StraddlesCapsAndDeadBlinds) {
  NEED_CORPUS();
  OHHHand st = one_hand("gg", "gg/fpdb__PLO5-6max-USD-0.1-0.25-202104.over.straddle.txt");
  auto extra = actions_of(st, "Post Extra Blind");
  ASSERT_EQ(extra.size(), 2u);
  EXPECT_DOUBLE_EQ(extra[0].second, 0.5);
  // The action stores the increment: 15.35 less the 0.50 already in is 14.85. money_flow adds
  // extra blinds to the street, so storing the total would count the 0.50 twice. The subtraction
  // may differ in the last bits, hence the tolerant comparison.
  EXPECT_DOUBLE_EQ(extra[1].second, 14.85);  // "straddle $15.35" is a street total
  EXPECT_TRUE(testing::MoneyConserved(st));
  OHHHand caps = one_hand("wpn", "wpn/fpdb__NLHE-9max-USD-0.01-0.02-201911.CASHID-TN-Miramar (Cap) GAMETYPE.txt");
  EXPECT_EQ(actions_of(caps, "Raise").back().second, 0.55);
  OHHHand missed = one_hand("gg", "gg/fpdb__PLO-6max-USD-5-10-202101.missed.txt");
  const auto& pre = missed.rounds[0].actions;
  auto dead = std::find_if(pre.begin(), pre.end(), [](const ohh::Action& a) {
    return a.action == "Post Extra Blind";
  });
  // Must come before dead is dereferenced, as the search gives end() when no such post exists.
  ASSERT_NE(dead, pre.end());
  EXPECT_EQ(dead->amount, 5.0);
  // is_dead_post compares with this exact word. Taken as live, a $5 post followed by a raise to
  // $30 would count as max(5, 30) = 30; as dead money it counts apart, 35 in all.
  EXPECT_EQ(dead->description, "dead");
  EXPECT_TRUE(testing::MoneyConserved(missed));
}

TEST(FamilyMends, CashOutsAndInsuranceGoOnTheWin) {
  NEED_CORPUS();
  OHHHand ps = one_hand("pokerstars", "pokerstars/fpdb__2025-NL-6max-USD-0.05-0.10.cashout.txt");
  // Points into ps, so ps has to stay alive and its wins unchanged while w is used.
  const ohh::PlayerWin* w = nullptr;
  for (const auto& x : ps.pots[0].player_wins)
    if (x.cashout_amount) w = &x;
  ASSERT_NE(w, nullptr);
  // "cashed out the hand for $22.77 | Cash Out Fee $0.46": the printed amount
  // is what the player received (the fee, 2%, is a share of 23.23), so the
  // win carries the gross amount and the fee, and amount minus fee is 22.77.
  EXPECT_EQ(w->player_id, 2);
  // Compared exactly, so the gross sum of 22.77 and 0.46 must come out as the same double as
  // 23.23. The subtraction below gets a small tolerance instead.
  EXPECT_EQ(*w->cashout_amount, 23.23);
  EXPECT_EQ(*w->cashout_fee, 0.46);
  EXPECT_NEAR(*w->cashout_amount - *w->cashout_fee, 22.77, 1e-9);
  // A player can have a win entry with nothing from the pot, present just to carry the cash-out.
  EXPECT_EQ(w->win_amount, 0.0);
  // The hero cashed out and won: the pot stays with the site.
  OHHHand hero = one_hand("pokerstars", "pokerstars/fpdb__NLHE-6max-USD-0.05-0.10-202411.Hero-cashout.txt");
  // The pot keeps its full amount although the winner took the cash-out instead. PotsMatchWins
  // allows this: with a cash-out present it fails just when the wins exceed the pot. The gross
  // amount follows the same sum as above, 15.82 + 0.32 = 16.14.
  EXPECT_EQ(hero.pots[0].amount, 19.89);
  const ohh::PlayerWin& hw = hero.pots[0].player_wins[0];
  EXPECT_EQ(*hw.cashout_amount, 16.14);
  EXPECT_EQ(*hw.cashout_fee, 0.32);
  EXPECT_NEAR(*hw.cashout_amount - *hw.cashout_fee, 15.82, 1e-9);
  // GG EV cash-out and all-in insurance.
  int cashouts = 0, fees = 0;
  for (const auto& h : corpus_hands("gg", "gg/layorx__GG20250809-0105 - RushAndCash10648915 - 0.02 - 0.05 - 6max.txt"))
    for (const auto& p : h.pots)
      for (const auto& x : p.player_wins) {
        // Cash-outs and fees are counted apart because they are separate optional fields and one
        // may be set without the other.
        cashouts += x.cashout_amount.has_value();
        fees += x.cashout_fee.has_value();
      }
  EXPECT_GT(cashouts, 0);
  EXPECT_GT(fees, 0);
  auto plo = corpus_hands("gg", "gg/fpdb__PLO-6max-USD-0.50-1.00-202004.txt");
  // The insurance premium is looked for in the fee field. A win without a fee never equals 4.0,
  // because an empty optional is unequal to any value.
  bool premium = false;
  for (const auto& h : plo)
    for (const auto& p : h.pots)
      for (const auto& x : p.player_wins) premium |= x.cashout_fee == 4.0;
  EXPECT_TRUE(premium);
}

// Refusal is the one sign of the lost $5: if the line were ignored, the blinds of $0.50 and $1
// would still match the $1.50 collected and the money check would pass. The message leaves out the
// player's name.
TEST(FamilyMends, UnknownVerbWithAnAmountFailsTheHand) {
  std::string body = "Alice: posts small blind $0.50\nBob: posts big blind $1\n*** HOLE CARDS ***\n"
                     "Alice: donates $5 to charity\nBob collected $1.50 from pot\n";
  EXPECT_EQ(parse_error("pokerstars", stars_hand("Hold'em No Limit ($0.50/$1 USD)",
                                                 "Seat 1: Alice ($100 in chips)\n"
                                                 "Seat 2: Bob ($80 in chips)\n",
                                                 body)),
            "unknown action with an amount: donates $5 to charity");
}

TEST(FamilyMends, TournamentsAndAntes) {
  NEED_CORPUS();
  OHHHand gg = one_hand("gg", "gg/fpdb__NLHE-8max-MTT-USD-52.50-202104.KO.txt");
  EXPECT_EQ(gg.tournament, true);
  EXPECT_EQ(gg.tournament_info->tournament_number, "25313424");
  OHHHand ps = one_hand("pokerstars", "pokerstars/hhp__actiononall.txt");
  EXPECT_EQ(ps.tournament, true);
  // Buy-in and fee are kept apart: 0.91 + 0.09 makes the full price of 1.00.
  EXPECT_EQ(ps.tournament_info->buyin_amount, 0.91);
  EXPECT_EQ(ps.tournament_info->fee_amount, 0.09);
  EXPECT_EQ(ps.tournament_info->currency, "USD");
  EXPECT_GT(ps.ante_amount, 0.0);  // from the first "posts the ante"
  EXPECT_EQ(ps.ante_amount, actions_of(ps, "Post Ante")[0].second);
  OHHHand wm = one_hand("winamax", "winamax/fpdb__NLHE-MTT-EUR-22.5-22.5-5-202208.bounty.ticket.txt");
  EXPECT_EQ(wm.tournament, true);
  EXPECT_EQ(wm.tournament_info->name, "TEA TIME");
  EXPECT_EQ(wm.ante_amount, 140.0);
  EXPECT_EQ(wm.small_blind_amount, 600.0);
  EXPECT_EQ(wm.big_blind_amount, 1200.0);
  OHHHand cash = one_hand("winamax", "winamax/hhsmithy__Winamax-Limits-Limit1.txt");
  // A cash hand leaves the field unset and does not store false. MoneyConserved reads unset as a
  // cash game, which sets its tolerance to a cent and not to one chip.
  EXPECT_FALSE(cash.tournament.has_value());
}

// Three outcomes to keep apart: hands that parse, cut-off hands that are reported as errors, and
// cancelled ones that are listed as skipped.
TEST(FamilyMends, TruncatedGluedAndCancelledHands) {
  NEED_CORPUS();
  ParseResult glued = site("pokerstars").parse_file(testing::read_file_bytes(
      testing::corpus_dir() + "/pokerstars/fpdb__NLHE-9max-Freeroll-MTT-201209.concatenated.partial.txt"));
  EXPECT_EQ(glued.hands.size(), 60u);
  // The corpus test also expects two truncated hands for this file, so the figures have to change
  // together.
  ASSERT_EQ(glued.errors.size(), 2u);
  for (const auto& e : glued.errors) EXPECT_EQ(e.message, "truncated hand");
  ParseResult cancelled = site("pokerstars").parse_file(testing::read_file_bytes(
      testing::corpus_dir() + "/pokerstars/hhsmithy__PokerStars-ValidHandTests-CancelledHand.txt"));
  EXPECT_TRUE(cancelled.hands.empty());
  EXPECT_TRUE(cancelled.errors.empty());
  // A cancelled hand is neither a result nor an error, and its entry names the hand so the import
  // can account for it.
  EXPECT_EQ(cancelled.skipped, (std::vector<std::string>{"hand 110222853693 was cancelled"}));
  // A hand cut before its summary.
  std::string cut = stars_hand();
  // Everything up to the collected pot is still there, so the missing summary alone makes the hand
  // truncated.
  cut = cut.substr(0, cut.find("*** SUMMARY"));
  EXPECT_EQ(parse_error("pokerstars", cut), "truncated hand");
}

// Unmodelled games must fail with the game's name in the site's own wording, so capitals and
// brackets in the messages differ from site to site.
TEST(FamilyMends, GamesTheSystemDoesNotModelAreRefusedByName) {
  NEED_CORPUS();
  struct Case {
    const char* site;
    const char* file;
    const char* message;
  } cases[] = {
      {"pokerstars", "pokerstars/fpdb__Razz-USD-0.04-0.08-200911.txt", "unsupported game: Razz Limit"},
      {"pokerstars", "pokerstars/fpdb__LHE-10max-USD-0.05-0.10-PF_all_fold_to_BB.txt",
       "unsupported game: Hold'em Limit"},
      {"pokerstars", "pokerstars/fpdb__PLO8-6max-USD-0.01-0.02-200911.txt",
       "unsupported game: Omaha Hi/Lo Pot Limit"},
      {"pokerstars", "pokerstars/fpdb__6+Holdem-6max-USD-2.00-2.00-201904.walk.txt",
       "unsupported game: 6+ Hold'em No Limit"},
      {"pokerstars", "pokerstars/fpdb__PL-Courchevel-6max-USD-3.00-6.00-201303.txt",
       "unsupported game: Courchevel Pot Limit"},
      {"pokerstars", "pokerstars/fpdb__NLHE-Split-6max-USD-1.00-2.00-201803.txt",
       "unsupported game: Split Hold'em No Limit"},
      {"pokerstars", "pokerstars/fpdb__Badugi-USD-0.25-0.50-201009.txt", "unsupported game: Badugi Limit"},
      {"gg", "gg/fpdb__NL-ShortDeck-5max-USD-100-202104.internal.txt",
       "unsupported game: ShortDeck No Limit"},
      {"gg", "gg/fpdb__PLO-NLO-6max-MTT-USD-8.40-202104.KO.txt",
       "unsupported game: Tournament #25942319, Omaholic Bounty $8.40 Omaha"},
      {"winamax", "winamax/fpdb__PLO8-6max-EUR-1.00-2.00-201611.txt",
       "unsupported game: Omaha Hi/Lo pot limit"},
      {"winamax", "winamax/fpdb__7-StudHL-6max-EUR-25-50-201611._8games_.txt",
       "unsupported game: 7-Card Stud Hi/Lo fixed limit"},
      {"wpn", "wpn/fpdb__NLO8-6max-USD-3-6-202104.walk.txt", "unsupported game: Omaha H/L(No Limit)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Calls parse_file directly, since corpus_hands would report the errors expected here as
    // failures.
    ParseResult r = site(c.site).parse_file(testing::read_file_bytes(testing::corpus_dir() + "/" + c.file));
    EXPECT_TRUE(r.hands.empty());
    // Without this the loop below would pass on an empty list. Together they demand that each
    // error the file gives is this same refusal.
    ASSERT_FALSE(r.errors.empty());
    for (const auto& e : r.errors) EXPECT_EQ(e.message, c.message);
  }
}

// The bracketed ET time decides. In August New York is four hours behind UTC, so 5:24:53 becomes
// 09:24:53; taking the printed CET as one hour ahead would give 10:24:53. In the March file the
// offset is five hours, so a fixed offset cannot satisfy both.
TEST(FamilyMends, PrintedZonesBecomeUtc) {
  NEED_CORPUS();
  // "2025/08/02 11:24:53 CET [2025/08/02 5:24:53 ET]": New York summer time.
  EXPECT_EQ(one_hand("pokerstars", "pokerstars/fpdb__2025-NL-6max-USD-0.05-0.10.cashout.txt").start_date_utc,
            "2025-08-02T09:24:53");
  // Winter: ET is five hours behind.
  EXPECT_EQ(one_hand("pokerstars", "pokerstars/hhp__actiononall.txt").start_date_utc,
            "2016-03-01T06:29:41");
  std::string bad = stars_hand();
  // 30 February fits the digit pattern but is no real day. It must be refused and not rolled over
  // to 2 March, as lenient calendar code would do.
  bad.replace(bad.find("2022/02/23"), 10, "2022/02/30");
  EXPECT_EQ(parse_error("pokerstars", bad), "could not parse timestamp from hand header");
}

TEST(FamilyMends, PinnedParserRefusesHandsOfAnotherSite) {
  std::string stars = stars_hand();
  std::string gg = stars;
  // Only the prefix changes, so both texts hold the same hand and the refusals below can come from
  // nothing but the site.
  gg.replace(0, std::string("PokerStars Hand #").size(), "Poker Hand #RC");
  struct Case {
    const char* parser;
    const std::string* text;
    const char* message;
  } cases[] = {
      {"pokerstars", &gg,
       "a GGPoker hand, not PokerStars: \"Poker Hand #RC901295394: Hold'em No Limit ($0.50/$1 USD) - 2\""},
      {"gg", &stars,
       "a PokerStars hand, not GGPoker: \"PokerStars Hand #901295394: Hold'em No Limit ($0.50/$1 USD)\""},
      {"chico", &stars,
       "a PokerStars hand, not Chico: \"PokerStars Hand #901295394: Hold'em No Limit ($0.50/$1 USD)\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parser);
    // The quoted headers fit a cut at 60 characters: the GG line ends with "- 2" at its 60th,
    // while the 60th of the PokerStars line is a space, which the message does not show.
    EXPECT_EQ(parse_error(c.parser, *c.text), c.message);
  }
  // A pinned import splits with the pinned parser: a file of GG hands is one
  // chunk for PokerStars, refused, and nothing is stored under PokerStars.
  ParseResult r = site("pokerstars").parse_file(gg + "\n\n" + gg);
  EXPECT_TRUE(r.hands.empty());
  ASSERT_EQ(r.errors.size(), 1u);
  // 32 is the length of the fixed part of the message; the quoted header follows it.
  EXPECT_EQ(r.errors[0].message.substr(0, 32), "a GGPoker hand, not PokerStars: ");
  // The same text is fine for its own parser, so the refusal above is about the site and not about
  // a fault in the hand.
  EXPECT_EQ(parse_error("gg", gg), "(parsed)");
  // A header no parser claims (a skin's own export) is still read.
  NEED_CORPUS();
  // The corpus check stands just above and not at the top of the test, so the cases built in
  // memory also run where the corpus is absent.
  EXPECT_EQ(site("chico")
                .parse_file(testing::read_file_bytes(
                    testing::corpus_dir() +
                    "/chico/fpdb__NLHE-10max-0.25-0.50-201203.unknown.player.wins.txt"))
                .hands.size(),
            1u);
}

TEST(FamilyMends, Windows1252FilesKeepTheirAccents) {
  NEED_CORPUS();
  OHHHand h = one_hand("winamax", "winamax/hhsmithy__Winamax-GameTypeTests-PotLimitOmaha.txt");
  EXPECT_EQ(h.currency, "EUR");
  EXPECT_GT(h.big_blind_amount, 0.0);
}

// The second run is appended after the first as new rounds, so a street name no longer identifies
// a round and the position or id has to be used.
TEST(FamilyMends, GGRunTwiceFromTheTurn) {
  NEED_CORPUS();
  OHHHand h = one_hand("gg", "gg/fpdb__PLO5-6max-USD-25-50-202104.RIT.txt");
  EXPECT_EQ(streets(h), (std::vector<std::string>{"Preflop", "Flop", "Turn", "River", "Turn",
                                                  "River", "Showdown"}));
  // Ids follow the position straight through both runs: the first Turn is 2 and the second is 4.
  for (size_t i = 0; i < h.rounds.size(); ++i) EXPECT_EQ(h.rounds[i].id, static_cast<int>(i));
  EXPECT_EQ(h.flags, (std::vector<std::string>{"Run_It_Twice"}));
  EXPECT_EQ(h.pots.size(), 2u);
}

// ---------------------------------------------------------------- members

TEST(FamilyMembers, IgnitionFoldsAndShowsAndWalkReturnsAfterShowdown) {
  std::string text =
      "PokerStars Hand #3115869696: Hold'em No Limit ($5/$10) - 2015/08/16 11:30:49\n"
      "Table '#69924717' 6-max Seat #1 is the button\n"
      "Seat 1: P1 ($1000 in chips)\nSeat 2: P2 ($1000 in chips)\nSeat 3: P3 ($1000 in chips)\n"
      "P2: posts small blind $5\nP3: posts big blind $10\n*** HOLE CARDS ***\n"
      "P1: folds & shows [Ac Qs]\nP2: folds (disconnect)\n*** SHOW DOWN ***\n"
      "Uncalled bet ($5) returned to P3\nP1: shows [Ac Qs]\nP2: shows [2c 2d]\n"
      "P3 collected $10 from pot\n*** SUMMARY ***\nTotal pot $10 | Rake $0\n";
  OHHHand h = site("ignition").parse_hand(text).ohh;
  // "folds & shows" and "folds (disconnect)" both have to count as folds in spite of the text
  // after the verb.
  EXPECT_EQ(actions_of(h, "Fold").size(), 2u);
  // The return is printed after the showdown marker and must still be kept. Without it 5 + 10 goes
  // in against 10 collected; with it the sums agree.
  EXPECT_EQ(actions_of(h, "Uncalled Bet Return"), (std::vector<std::pair<int, double>>{{2, 5.0}}));
  EXPECT_EQ(streets(h), (std::vector<std::string>{"Preflop"}));  // folded players' cards: no showdown
  EXPECT_TRUE(testing::MoneyConserved(h));
  // The Ignition hand start needs a zone-less time and a "#<digits>" table.
  EXPECT_EQ(site("ignition").hand_starts(text).size(), 1u);
  // The default text fails on both points, with a zone after its time and a table named 'Alcor'.
  EXPECT_TRUE(site("ignition").hand_starts(stars_hand()).empty());
  EXPECT_TRUE(site("chico").hand_starts(text).empty());
}

TEST(FamilyMembers, PokerBrosUnibetChicoAndCoinPoker) {
  // The hex escape ends at the P of the site name because P is not a hex digit; a name starting
  // with A to F directly after it would be swallowed into the escape.
  std::string bros =
      "\xEF\xBB\xBFPokerBros Hand #1: Hold'em No Limit ($0.5/$1 USD) - 2021/03/19 19:51:54 UTC\n"
      "Table 'T' 6-max Seat #1 is the button\nSeat 1: A ($100 in chips)\nSeat 2: B ($100 in chips)\n"
      "A: posts small blind $0.5\nB: posts big blind $1\nA: posts straddle $2\n*** HOLE CARDS ***\n"
      "B: folds\n*** RIVER *** [Kc 5c 6d] [9c] [7d]\nUncalled bet ($1) returned to A\n"
      "A collected $2 from pot\n*** SUMMARY ***\nTotal pot $2 | Rake $0\n";
  OHHHand b = site("pokerbros").parse_hand(bros).ohh;
  // The river is round 1 because no flop or turn marker comes before it. Of the three bracketed
  // groups the last holds the new card.
  EXPECT_EQ(b.rounds[1].cards, (std::vector<std::string>{"7d"}));
  // The printed $2 is a street total and A already posted $0.5, so the extra blind is 1.5.
  EXPECT_EQ(actions_of(b, "Post Extra Blind"), (std::vector<std::pair<int, double>>{{0, 1.5}}));

  std::string uni =
      "Unibet Hand #1458270240 - 0.50/1.00 - No Limit Hold'Em - UTC 09:37:13 2026/03/24\n"
      "Table \"Arles\" 6-max\nSeat 1: Opp ($50.00)\nSeat 2: Me[Unibet_0a1b2c] ($80.00)\n"
      "Opp has the button\nOpp posts small blind $0.50\nMe[Unibet_0a1b2c] posts big blind $1.00\n"
      "*** Hole cards ***\nDealt to Opp [Ah Ad]\nDealt to Me[Unibet_0a1b2c] [Kc Kd]\n"
      "Opp raises EUR3 to EUR4\nMe[Unibet_0a1b2c] calls EUR3\n*** Flop *** [2c 3d 4h]\n"
      "*** Turn *** [2c 3d 4h] [5s]\n*** River *** [Tc Qh 7d] [9s] [3d]\n"
      "Me[Unibet_0a1b2c] wins EUR8\n*** Summary ***\nTotal pot EUR8 Rake EUR0\n";
  OHHHand u = site("unibet").parse_hand(uni).ohh;
  // This header prints the time before the date.
  EXPECT_EQ(u.start_date_utc, "2026-03-24T09:37:13");
  EXPECT_EQ(u.table_name, "Arles");
  EXPECT_EQ(u.dealer_seat, 1);
  // Both players have a "Dealt to" line here, so that line cannot tell who the hero is; the player
  // whose name carries the bracketed tag is expected.
  EXPECT_EQ(u.hero_player_id, 1);
  EXPECT_EQ(u.small_blind_amount, 0.5);
  EXPECT_EQ(actions_of(u, "Raise"), (std::vector<std::pair<int, double>>{{0, 4.0}}));
  // The river line repeats a board that differs from the flop and turn lines, and the last group
  // still gives the card.
  EXPECT_EQ(u.rounds[3].cards, (std::vector<std::string>{"3d"}));
  EXPECT_EQ(u.pots[0].player_wins[0].win_amount, 8.0);

  std::string chico = stars_hand();
  // The table name is all that changes. With 'Alcor' the same text is refused by this parser as a
  // PokerStars hand, as tested above. 13 is the length of the replaced piece.
  chico.replace(chico.find("Table 'Alcor'"), 13, "Table 'CHC_12'");
  EXPECT_EQ(site("chico").parse_hand(chico).ohh.site_name, "Chico");
  EXPECT_EQ(site("chico").hand_starts(chico).size(), 1u);

  std::string coin = stars_hand("Hold'em No Limit (50/100)");
  coin.replace(0, 10, "CoinPoker");
  OHHHand c = site("coinpoker").parse_hand(coin).ohh;
  // The header names no currency, and this is the code expected in that case.
  EXPECT_EQ(c.currency, "CHP");
  EXPECT_EQ(c.big_blind_amount, 100.0);
}

// ---------------------------------------------------------------- bad input

TEST(FamilyBadInput, NothingCrashesAndEachChunkGetsAnAnswer) {
  // Feeds damaged and odd texts to every registered parser, where an exception escaping parse_file
  // fails the test. The hand counts are checked for PokerStars alone, since the texts are written
  // in its format.
  std::string good = stars_hand();
  std::string crlf;
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  std::string cr = good;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string garbage;
  // 131 is odd, so the sequence visits all 256 byte values, zero and line ends included, before it
  // repeats. Being computed, the bytes are the same in each run.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
  std::string odd_names = stars_hand("Hold'em No Limit ($0.50/$1 USD)",
                                     "Seat 1: [x]: y ($100 in chips)  \nSeat 2: Zoë  ✓ ($80 in chips)\n",
                                     "[x]: y: posts small blind $0.50\nZoë  ✓: posts big blind $1\n"
                                     "*** HOLE CARDS ***\n[x]: y: folds\nZoë  ✓ collected $1.50 from pot\n");
  struct Case {
    const char* what;
    std::string text;
    int hands;
  } cases[] = {
      {"CRLF", crlf, 1},
      {"lone CR", cr, 1},
      {"garbage", garbage, 0},
      {"odd names", odd_names, 1},
      {"truncated", good.substr(0, good.size() / 2), 0},
      {"empty", "", 0},
      {"two hands", good + "\n\n" + good, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [id, adapter] : SITE_ADAPTERS()) {
      ParseResult r = adapter->parse_file(c.text);
      if (id == "pokerstars") {
        EXPECT_EQ(static_cast<int>(r.hands.size()), c.hands);
        for (const auto& d : r.hands) EXPECT_TRUE(testing::HandConforms(d));
      }
    }
  }
  OHHHand named = site("pokerstars").parse_hand(odd_names).ohh;
  // The name itself holds a colon and brackets, so the first colon on an action line cannot be
  // taken as its end.
  EXPECT_EQ(named.players[0].name, "[x]: y");
  // The two spaces inside the name stay, so lines must not have their blanks collapsed before
  // names are matched.
  EXPECT_EQ(named.players[1].name, "Zoë  ✓");
  EXPECT_EQ(actions_of(named, "Fold"), (std::vector<std::pair<int, double>>{{0, 0.0}}));
}

// 50u << 20 is 52,428,800 characters on one line. Each parser listed must come back with exactly
// one error, so the input is neither dropped silently nor split into many chunks.
TEST(FamilyBadInput, HugeLineWithoutNewline) {
  std::string huge(50u << 20, 'x');
  for (const char* id : {"pokerstars", "gg", "winamax", "wpn", "unibet", "ignition"}) {
    SCOPED_TRACE(id);
    ParseResult r = site(id).parse_file(huge);
    EXPECT_TRUE(r.hands.empty());
    EXPECT_EQ(r.errors.size(), 1u);
  }
  std::string header_then_huge = "PokerStars Hand #1: Hold'em No Limit ($1/$2 USD) - 2022/02/23 0:00:05 UTC\n" +
                                 std::string(50u << 20, 'y');
  // Here the header is readable and the huge line follows it, so the parser gets past the header
  // and stops at the missing seats.
  EXPECT_EQ(parse_error("pokerstars", header_then_huge), "no players");
}

}  // namespace
}  // namespace th::adapters
