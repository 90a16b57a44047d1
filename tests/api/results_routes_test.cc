// The /results and /hands routes against a real server and database.
#include "db/connection.h"
#include "spots/hand_builder.h"
#include "spots/store_hands.h"
#include "test_service.h"

namespace th::api {
namespace {

using spots::testing::HandBuilder;
using testing::HttpResult;
using testing::ServiceFixture;

// Hero on the button opens and takes the blinds (+1), or limps and loses a
// showdown (-2), heads-up at a 1.0 big blind.
ohh::OHHHand hand(const std::string& number, const std::string& at, bool win) {
  // Seat 1 is hero, button and small blind at once, as heads-up play has it. The amounts must
  // balance by hand, since the expected results in the tests are worked out from them.
  HandBuilder b;
  b.number(number).at(at).seat(1, 1).seat(2, 2).button(1).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Ah", "Kh"}).act(1, "Post SB", 0.5).act(2, "Post BB", 1.0);
  if (win) {
    // The raise takes hero to 3.0 in total and 2.0 comes back uncalled, so hero has 1.0 in a pot
    // of 2.0 and nets +1 without a showdown.
    b.act(1, "Raise", 3.0).act(2, "Fold").act(1, "Uncalled Bet Return", 2.0);
    b.pot(2.0, 0, {{1, 2.0}});
    return b.build();
  }
  // Calling 0.5 completes the small blind, so the flop starts with 2.0 in the pot and the bet of
  // 1.0 is a half-pot bet. The route test relies on this size when it expects B50%.
  b.act(1, "Call", 0.5).act(2, "Check").round("Flop", {"2c", "7d", "9s"}).act(2, "Bet", 1.0);
  b.act(1, "Call", 1.0).round("Turn", {"Jd"}).act(2, "Check").act(1, "Check");
  b.round("River", {"3h"}).act(2, "Check").act(1, "Check");
  b.round("Showdown").cards(2, "Shows Cards", {"9c", "9d"}).cards(1, "Shows Cards", {"Ah", "Kh"});
  // Both players put in 1.0 before the flop and 1.0 on it, which makes 4.0; hero's share of that
  // is the -2 result.
  b.pot(4.0, 0, {{2, 4.0}});
  return b.build();
}

class ResultsRoutesTest : public ServiceFixture {
 protected:

  // Stores hands through a connection of the service's own database file.
  std::vector<int64_t> store(const std::vector<ohh::OHHHand>& hands) {
    // The path comes from the running app, so start() must come before store(). The ids returned
    // are in the order of the hands given.
    db::LockingConnection conn(app().db_state()->path, 5.0);
    std::vector<int64_t> ids;
    for (const auto& h : hands) ids.push_back(spots::testing::store_hand(conn, h));
    // Without the commit the server's own connections would not see the new rows.
    conn.commit();
    return ids;
  }
};

// The three hands net +1, -2 and +1, in that order, at 10:00, 10:20 and 12:00. The expected sums,
// session splits and graph points below follow from those results and from the gaps of 20 and 100
// minutes.
TEST_F(ResultsRoutesTest, AggregatesSessionsAndGraph) {
  start();
  store({hand("1", "2024-03-01T10:00:00", true), hand("2", "2024-03-01T10:20:00", false),
         hand("3", "2024-03-01T12:00:00", true)});

  HttpResult overall = get("/results/overall");
  ASSERT_EQ(overall.status, 200) << overall.text;
  EXPECT_EQ(overall.body["hand_count"], 3);
  EXPECT_DOUBLE_EQ(overall.body["net_result"].get<double>(), 0.0);
  // Two hands won 1 big blind each without a showdown; the average is taken over all three hands,
  // so 2 / 3 * 100 is about 66.7.
  EXPECT_DOUBLE_EQ(overall.body["no_showdown_bb_per_100"].get<double>(), 2.0 / 3 * 100);

  HttpResult sessions = get("/results/sessions");
  ASSERT_EQ(sessions.status, 200);
  ASSERT_EQ(sessions.body.size(), 2u);
  // Sessions come newest first. The default gap joins the hands 20 minutes apart but splits at the
  // 100 minutes before 12:00.
  EXPECT_EQ(sessions.body[0]["start"], "2024-03-01T12:00:00");
  EXPECT_EQ(sessions.body[1]["hand_count"], 2);
  // A gap of 200 minutes is longer than the 100-minute break, so the two sessions merge.
  EXPECT_EQ(get("/results/sessions?gap_minutes=200").body.size(), 1u);

  // Both bounds are inclusive: the hands lie exactly on the start and the end, and both must come
  // back.
  HttpResult rows = get("/results/sessions/hands?start=2024-03-01T10:00:00&end=2024-03-01T10:20:00");
  ASSERT_EQ(rows.status, 200);
  ASSERT_EQ(rows.body.size(), 2u);
  // Rows run oldest first, unlike the sessions, so index 1 is the 10:20 hand. The line starts at
  // the flop, with a bar between streets: 1.0 into 2.0 gives B50%, then a call, then two checked
  // streets.
  EXPECT_EQ(rows.body[1]["line"], "B50%,C | X,X | X,X");
  EXPECT_EQ(rows.body[1]["hero_cards"], "Ah Kh");

  HttpResult graph = get("/results/graph?max_points=2");
  ASSERT_EQ(graph.status, 200);
  // The limit sets a stride rather than a hard cap, which is why asking for 2 points can return 3.
  ASSERT_EQ(graph.body.size(), 3u);  // stride 1 keeps every point
  EXPECT_DOUBLE_EQ(graph.body[2]["cumulative_net"].get<double>(), 0.0);
  // The second hand was lost at showdown, so the no-showdown total stays at the 1.0 won by the
  // first.
  EXPECT_DOUBLE_EQ(graph.body[1]["cumulative_no_showdown"].get<double>(), 1.0);

  HttpResult stakes = get("/results/by-stake?has_ante=false");
  ASSERT_EQ(stakes.status, 200);
  EXPECT_EQ(stakes.body["stakes"][0]["hands"], 3);
  EXPECT_EQ(stakes.body["totals"]["hands_won"], 2);

  // The later start date leaves the 12:00 hand alone, and the heads-up button counts as BTN
  // although it also posts the small blind.
  HttpResult filtered = get("/results/overall?start_date=2024-03-01T11:00:00&hero_position_filter=BTN");
  EXPECT_EQ(filtered.body["hand_count"], 1);
  EXPECT_EQ(get("/results/overall?end_date=").body["hand_count"], 3);  // an empty date is absent
}

// Three-handed: villain (2, button) opens to 3, hero (1, big blind) 3-bets to
// 9 or folds; the small blind (3) folds.
ohh::OHHHand facing_open(const std::string& number, const std::string& at, bool three_bet) {
  HandBuilder b;
  b.number(number).at(at).seat(1, 1).seat(2, 2).seat(3, 3).button(2).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Qs", "Qd"}).act(3, "Post SB", 0.5).act(1, "Post BB", 1.0);
  b.act(2, "Raise", 3.0).act(3, "Fold");
  if (three_bet) {
    b.act(1, "Raise", 9.0).act(2, "Fold").act(1, "Uncalled Bet Return", 6.0);
    // Hero's 9.0 less the 6.0 returned matches villain's 3.0; with the small blind's 0.5 the pot
    // is 6.5.
    b.pot(6.5, 0, {{1, 6.5}});
  } else {
    // Villain keeps 1.0 in after the return, so the pot is 1.0 + 1.0 + 0.5 = 2.5.
    b.act(1, "Fold").act(2, "Uncalled Bet Return", 2.0).pot(2.5, 0, {{2, 2.5}});
  }
  return b.build();
}

// Four-handed: a limp (4), then the button (2) raises; hero (1, big blind)
// folds. Facing one raise, but not an open raise: no 3-bet chance.
ohh::OHHHand iso_raise(const std::string& number, const std::string& at) {
  HandBuilder b;
  b.number(number).at(at).seat(1, 1).seat(2, 2).seat(3, 3).seat(4, 4).button(2).hero(1);
  b.round("Preflop").cards(1, "Dealt Cards", {"7s", "2d"}).act(3, "Post SB", 0.5);
  b.act(1, "Post BB", 1.0).act(4, "Call", 1.0).act(2, "Raise", 4.0).act(3, "Fold");
  b.act(1, "Fold").act(4, "Fold").act(2, "Uncalled Bet Return", 3.0);
  // The raiser's 4.0 less 3.0 returned, the limp, the big blind and the small blind give 1.0 + 1.0
  // + 1.0 + 0.5 = 3.5.
  b.pot(3.5, 0, {{2, 3.5}});
  return b.build();
}

// Two routes report the same preflop percentages and must agree under any of the filters tried.
// The five hands give hero an open raise, a limp, a 3-bet, a fold to an open and a fold to a raise
// over a limp.
TEST_F(ResultsRoutesTest, StakePreflopFiguresEqualThePreflopOverview) {
  start();
  store({hand("1", "2024-03-01T10:00:00", true), hand("2", "2024-03-01T10:01:00", false),
         facing_open("3", "2024-03-01T10:02:00", true),
         facing_open("4", "2024-03-01T10:03:00", false), iso_raise("5", "2024-03-01T10:04:00")});
  // The filters change the denominators: BB keeps hands 3 to 5, so vpip is 1 of 3, while the end
  // date keeps hands 1 to 3, so vpip is 3 of 3.
  for (const std::string filter : {"", "?hero_position_filter=BB", "?end_date=2024-03-01T10:02:30"}) {
    SCOPED_TRACE(filter);
    HttpResult stakes = get("/results/by-stake" + filter);
    HttpResult overview = get("/spots/preflop/overview" + filter);
    ASSERT_EQ(stakes.status, 200) << stakes.text;
    ASSERT_EQ(overview.status, 200) << overview.text;
    // The hands share one stake, so the filtered answer has a single row to compare with the
    // summary.
    ASSERT_EQ(stakes.body["stakes"].size(), 1u);
    const Json& row = stakes.body["stakes"][0];
    const Json& summary = overview.body["summary"];
    EXPECT_DOUBLE_EQ(row["vpip"].get<double>(), summary["vpip"]["pct"].get<double>());
    EXPECT_DOUBLE_EQ(row["pfr"].get<double>(), summary["pfr"]["pct"].get<double>());
    EXPECT_DOUBLE_EQ(row["three_bet"].get<double>(), summary["three_bet"]["pct"].get<double>());
  }
  // Five hands: calls or raises in three, raises in two, one 3-bet in two chances.
  const Json row = get("/results/by-stake").body["stakes"][0];
  EXPECT_DOUBLE_EQ(row["vpip"].get<double>(), 60.0);
  EXPECT_DOUBLE_EQ(row["pfr"].get<double>(), 40.0);
  // Only hands 3 and 4 face an open raise. Counting hand 5 as a chance would give 33.3 instead.
  EXPECT_DOUBLE_EQ(row["three_bet"].get<double>(), 50.0);
  // An empty date is absent: the same figures.
  EXPECT_EQ(get("/results/by-stake?end_date=").body["stakes"][0], row);
}

TEST_F(ResultsRoutesTest, MemoisedAnswersLastUntilTheDatabaseChanges) {
  start();
  store({hand("1", "2024-03-01T10:00:00", true)});
  EXPECT_EQ(get("/results/overall").body["hand_count"], 1);
  // The write goes through a connection outside the request path, so the repeated request must
  // notice a change that no route made.
  store({hand("2", "2024-03-01T10:05:00", true)});
  EXPECT_EQ(get("/results/overall").body["hand_count"], 2);
}

// Each bad query parameter must be named in the first error entry, with its own error type. The
// values inf and nan are reported as non-finite, not as unparsable.
TEST_F(ResultsRoutesTest, BadParametersAnswer422) {
  start();
  struct Case {
    const char* path;
    const char* field;
    const char* type;
  } cases[] = {
      {"/results/graph?max_points=0", "max_points", "greater_than_equal"},
      {"/results/graph?max_points=abc", "max_points", "int_parsing"},
      {"/results/sessions?gap_minutes=-1", "gap_minutes", "greater_than_equal"},
      {"/results/sessions?gap_minutes=inf", "gap_minutes", "finite_number"},
      {"/results/sessions?gap_minutes=nan", "gap_minutes", "finite_number"},
      {"/results/overall?num_players=x", "num_players", "int_parsing"},
      {"/results/by-stake?has_ante=maybe", "has_ante", "bool_parsing"},
      {"/results/sessions/hands?start=2024-01-01", "end", "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = get(c.path);
    ASSERT_EQ(r.status, 422) << r.text;
    ASSERT_TRUE(r.body["detail"].is_array());
    // Two strings in braces make a JSON array here, so the expected location is ["query", field].
    EXPECT_EQ(r.body["detail"][0]["loc"], (Json{"query", c.field}));
    EXPECT_EQ(r.body["detail"][0]["type"], c.type);
  }
}

TEST_F(ResultsRoutesTest, ReplayerAndUnknownHand) {
  start();
  auto ids = store({hand("1", "2024-03-01T10:00:00", false)});
  HttpResult r = get("/hands/" + std::to_string(ids[0]));
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["hand_id"], ids[0]);
  EXPECT_EQ(r.body["hero_saw_showdown"], true);
  EXPECT_EQ(r.body["pot_type"], "limped");
  // The showdown counts as a round, after preflop, flop, turn and river.
  EXPECT_EQ(r.body["rounds"].size(), 5u);
  // Hero's cards are recorded twice, when dealt and when shown, but count as one known hand beside
  // villain's.
  EXPECT_EQ(r.body["known_hands"].size(), 2u);
  EXPECT_EQ(r.body["tags"], Json::array());

  // A well-formed id with no hand answers 404, while text that is no integer fails validation with
  // 422.
  HttpResult missing = get("/hands/424242");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["detail"], "Unknown hand_id: 424242");
  EXPECT_EQ(get("/hands/abc").status, 422);
}

}  // namespace
}  // namespace th::api
