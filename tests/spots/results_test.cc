/*
 * Stores scripted heads-up hands with known profits and checks what the results queries make of
 * them: sessions, overall totals, the cumulative graph, stake rows and session hand lists. The
 * fixture gives each test its own database file, and most tests fill it through hero_hand() and
 * add(), then compare sums worked out by hand. The graph test inserts thousands of bare rows
 * instead, and reads them both before and after a commit. The last two tests need no database:
 * they check how filters are parsed from request parameters and turned into SQL clauses with bound
 * values.
 */
#include "spots/results.h"

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/db_test_util.h"
#include "spots/hand_builder.h"
#include "spots/store_hands.h"

namespace th::spots {
namespace {

using db::testing::TempDir;
using testing::HandBuilder;
using testing::store_hand;

// Hero (player 1, button) against player 2 (big blind), heads-up.
// Kinds: "fold" (hero opens, villain folds: +1 via return), "lose_sd"
// (called down, villain shows the winner: -2.46), "win_sd" (+2.46).
ohh::OHHHand hero_hand(const std::string& number, const std::string& at, const std::string& kind,
                       double bb = 1.0) {
  HandBuilder b(bb / 2, bb);
  b.number(number).at(at).seat(1, 1).seat(2, 2).button(1).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Ah", "Kh"}).act(1, "Post SB", bb / 2).act(2, "Post BB", bb);
  if (kind == "fold") {
    // The raise amount is the street total and includes the small blind. Hero has 3bb in, takes
    // 2bb back and wins the 2bb pot, so the net is 2 - (3 - 2) = +1bb.
    b.act(1, "Raise", 3 * bb).act(2, "Fold").act(1, "Uncalled Bet Return", 2 * bb);
    b.pot(2 * bb, 0, {{1, 2 * bb}});
    return b.build();
  }
  b.act(1, "Call", bb / 2).act(2, "Check").round("Flop", {"2c", "7d", "9s"});
  // Each player has 1bb in before the flop, so 1.46bb into a 2bb pot is a 73% bet and brings each
  // total to 2.46bb.
  b.act(2, "Check").act(1, "Bet", bb * 1.46).act(2, "Call", bb * 1.46);
  b.round("Turn", {"Jd"}).act(2, "Check").act(1, "Check");
  b.round("River", {"3h"}).act(2, "Check").act(1, "Check");
  b.round("Showdown").cards(2, "Shows Cards", {"9c", "9d"}).cards(1, "Shows Cards", {"Ah", "Kh"});
  // Only the pot's winner differs between the two showdown kinds. The cards are the same in both,
  // so the net has to come from the recorded win: 4.92 - 2.46 = +2.46bb, or -2.46bb without it.
  int winner = kind == "win_sd" ? 1 : 2;
  b.pot(4.92 * bb, 0, {{winner, 4.92 * bb}});
  return b.build();
}

class ResultsTest : public ::testing::Test {
 protected:
  // dir_ must stay declared before conn_: members are built in that order, and conn_ opens a file
  // inside the directory. On destruction the connection then goes first.
  ResultsTest() : conn_(db::connect(dir_.file("hands.db"))) {}
  int64_t add(const ohh::OHHHand& h) { return store_hand(*conn_, h); }
  TempDir dir_;
  std::unique_ptr<db::LockingConnection> conn_;
};

TEST_F(ResultsTest, SessionsSplitOnTheGapAndSumTheirHands) {
  add(hero_hand("1", "2024-03-01T10:00:00", "fold"));
  add(hero_hand("2", "2024-03-01T10:30:00", "lose_sd"));  // exactly 30 minutes: same session
  add(hero_hand("3", "2024-03-01T11:00:01", "win_sd"));   // 30 minutes and 1 second later
  add(hero_hand("4", "2024-03-01T11:10:00", "fold"));
  add(hero_hand("5", "2024-03-02T09:00:00", "lose_sd"));
  auto sessions = compute_sessions(*conn_, {});
  ASSERT_EQ(sessions.size(), 3u);
  EXPECT_EQ(sessions[0].start, "2024-03-02T09:00:00");  // newest first
  EXPECT_EQ(sessions[2].start, "2024-03-01T10:00:00");
  EXPECT_EQ(sessions[2].end, "2024-03-01T10:30:00");
  EXPECT_EQ(sessions[2].hand_count, 2);
  // Hands 1 and 2 make up the oldest session: +1.0 and -2.46.
  EXPECT_NEAR(sessions[2].net_result, 1.0 - 2.46, 1e-9);
  // Only the hand that ended without a showdown counts here.
  EXPECT_NEAR(sessions[2].no_showdown_result, 1.0, 1e-9);
  EXPECT_NEAR(sessions[1].net_result, 2.46 + 1.0, 1e-9);
  EXPECT_EQ(sessions[1].hand_count, 2);

  // The net of all sessions is the sum of every document's money in and out.
  double total = 0.0;
  for (const auto& s : sessions) total += s.net_result;
  EXPECT_NEAR(total, 1.0 - 2.46 + 2.46 + 1.0 - 2.46, 1e-9);

  // A longer gap joins the two sessions of the first day.
  EXPECT_EQ(compute_sessions(*conn_, {}, 31.0).size(), 2u);
}

TEST_F(ResultsTest, SessionDateBoundsKeepOrDropWholeSessions) {
  add(hero_hand("1", "2024-03-01T10:00:00", "fold"));
  add(hero_hand("2", "2024-03-01T10:20:00", "fold"));
  add(hero_hand("3", "2024-03-02T09:00:00", "fold"));
  HandFilters mid;
  // Hand 2 at 10:20 is later than the bound, yet it goes too, because its session began at 10:00.
  // Cutting the session instead would report a partial net.
  mid.start_date = "2024-03-01T10:10:00";  // inside the first session: it is dropped whole
  auto sessions = compute_sessions(*conn_, mid);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].start, "2024-03-02T09:00:00");

  HandFilters day;
  day.end_date = "2024-03-01";  // a bare day includes the whole day
  sessions = compute_sessions(*conn_, day);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].hand_count, 2);

  HandFilters empty;
  empty.end_date = "";  // an empty date is absent
  EXPECT_EQ(compute_sessions(*conn_, empty).size(), 2u);
  // A gap of zero is allowed, a negative one is not.
  EXPECT_THROW(compute_sessions(*conn_, {}, -1.0), ValueError);
}

TEST_F(ResultsTest, OverallTotalsInMoneyAndBigBlinds) {
  add(hero_hand("1", "2024-03-01T10:00:00", "fold", 2.0));    // +2 = +1bb
  add(hero_hand("2", "2024-03-01T10:01:00", "lose_sd", 1.0)); // -2.46 = -2.46bb
  // A zero big blind makes every amount in the hand zero, and money can't be divided by it to get
  // big blinds. The hand must add nothing to either total and still be counted.
  ohh::OHHHand zero_bb = hero_hand("3", "2024-03-01T10:02:00", "fold", 0.0);
  add(zero_bb);
  ohh::OHHHand omaha = hero_hand("4", "2024-03-01T10:03:00", "fold");
  // Both this hand and the pot-limit one would add +1 to the net if they slipped through, so the
  // totals below catch them as well as the count.
  omaha.game_type = "Omaha";
  add(omaha);
  ohh::OHHHand pot_limit = hero_hand("5", "2024-03-01T10:04:00", "fold");
  pot_limit.bet_limit.bet_type = "PL";
  add(pot_limit);

  OverallResults r = compute_overall_results(*conn_, {});
  EXPECT_EQ(r.hand_count, 3);  // the 0 big blind hand counts, Omaha and PL do not
  EXPECT_NEAR(r.net_result, 2.0 - 2.46, 1e-9);
  EXPECT_NEAR(r.net_result_bb, 1.0 - 2.46, 1e-9);
  EXPECT_NEAR(r.no_showdown_result_bb, 1.0, 1e-9);
  // The zero big blind hand stays in the divisor: -1.46 / 3 * 100 is about -48.67.
  EXPECT_NEAR(r.bb_per_100(), (1.0 - 2.46) / 3 * 100, 1e-9);
  Json j = r;
  EXPECT_EQ(j.size(), 7u);
  EXPECT_EQ(j.begin().key(), "hand_count");

  HandFilters big;
  big.big_blind_amount = 2.0;
  EXPECT_EQ(compute_overall_results(*conn_, big).hand_count, 1);
  EXPECT_EQ(compute_overall_results(*conn_, HandFilters{"2030-01-01"}).hand_count, 0);
  // With no hands the rate is 0.0 and not a division by zero.
  EXPECT_EQ(compute_overall_results(*conn_, HandFilters{"2030-01-01"}).bb_per_100(), 0.0);
}

TEST_F(ResultsTest, TournamentHandsAreNeverSummedAsMoney) {
  add(hero_hand("1", "2024-03-01T10:00:00", "fold"));
  // The showdown win would add 2.46 to the totals if its chips were taken for money.
  int64_t chips = add(hero_hand("2", "2024-03-01T10:01:00", "win_sd"));
  conn_->execute("UPDATE hands SET is_tournament = 1 WHERE id = ?", {chips});
  db::LockingConnection fresh(dir_.file("hands.db"), 5.0);  // the column probe is per connection
  // The second connection can't see the stored hands or the update until they are committed, so
  // this has to come before the queries on it.
  conn_->commit();
  EXPECT_EQ(compute_overall_results(fresh, {}).hand_count, 1);
  EXPECT_EQ(cumulative_results(fresh, {}, std::nullopt).size(), 1u);
}

TEST_F(ResultsTest, GraphKeepsEveryStrideThPointAndTheLast) {
  // Replaces the table with n hands one second apart. Odd hands win 1.0 and even ones lose 0.5,
  // every third saw a showdown, and the EV column is left out so that it stays null.
  auto fill = [&](int n) {
    conn_->execute("DELETE FROM hands");
    std::vector<db::Params> rows;
    for (int i = 0; i < n; ++i) {
      char at[32];
      std::snprintf(at, sizeof at, "2024-01-01T%02d:%02d:%02d", i / 3600, (i / 60) % 60, i % 60);
      rows.push_back({std::to_string(i), at, i % 2 ? 1.0 : -0.5, i % 3 == 0});
    }
    conn_->executemany(
        "INSERT INTO hands (site_name, network_name, game_number, game_type, table_name,"
        " table_size, start_date_utc, currency, bet_type, dealer_seat, big_blind_amount,"
        " hero_net_result, hero_saw_showdown) VALUES ('S', 'N', ?, 'Holdem', 'T', 6, ?, 'USD',"
        " 'NL', 1, 1.0, ?, ?)",
        rows);
  };
  fill(3999);
  auto all = cumulative_results(*conn_, {}, 2000);
  // The stride behaves as n / 2000 rounded down. 3999 gives 1 and keeps every point, so the
  // argument is a target and not a cap on the size.
  EXPECT_EQ(all.size(), 3999u);
  fill(4001);
  auto strided = cumulative_results(*conn_, {}, 2000);
  // 4001 / 2000 gives a stride of 2: indices 0, 2, up to 4000 are 2001 points, and the last hand
  // is already among them.
  ASSERT_EQ(strided.size(), 2001u);
  auto every = cumulative_results(*conn_, {}, std::nullopt);
  ASSERT_EQ(every.size(), 4001u);
  EXPECT_EQ(strided.back().hand_id, every.back().hand_id);
  EXPECT_EQ(strided[1].hand_id, every[2].hand_id);
  // Indices 0 to 4000 hold 2000 odd hands and 2001 even ones, so the net is 2000 - 1000.5 = 999.5.
  EXPECT_NEAR(every.back().cumulative_net, 2000 * 1.0 - 2001 * 0.5, 1e-6);
  EXPECT_NEAR(every.back().cumulative_ev, every.back().cumulative_net, 1e-6);  // null EV = net
  fill(4002);
  auto with_last = cumulative_results(*conn_, {}, 2000);
  // Index 4001 is odd and falls between strides, so it is added to keep the graph's end equal to
  // the full total.
  EXPECT_EQ(with_last.size(), 2002u);  // 2,001 strided points plus the last
  EXPECT_THROW(cumulative_results(*conn_, {}, 0), ValueError);

  // Committed, the same answer comes from the file's own readers (spans of
  // start time read at once), which see later commits too.
  conn_->commit();
  // with_last was read from the same rows before the commit, so both ways of reading must agree
  // point by point, running sums included.
  auto from_file = cumulative_results(*conn_, {}, 2000);
  ASSERT_EQ(from_file.size(), with_last.size());
  for (std::size_t i = 0; i < from_file.size(); ++i) {
    ASSERT_EQ(from_file[i].hand_id, with_last[i].hand_id) << i;
    ASSERT_EQ(from_file[i].start_date_utc, with_last[i].start_date_utc) << i;
    ASSERT_NEAR(from_file[i].cumulative_no_showdown, with_last[i].cumulative_no_showdown, 1e-9);
  }
  fill(4001);
  conn_->commit();
  EXPECT_EQ(cumulative_results(*conn_, {}, 2000).size(), 2001u);
  // Spans of start time join where the gap allows, and only there.
  auto one = compute_sessions(*conn_, {});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].hand_count, 4001);
  EXPECT_EQ(one[0].start, "2024-01-01T00:00:00");
  EXPECT_EQ(one[0].end, "2024-01-01T01:06:40");
  // The hands were refilled since this total was computed, but with the same 4001 results.
  EXPECT_NEAR(one[0].net_result, every.back().cumulative_net, 1e-6);
  EXPECT_EQ(compute_sessions(*conn_, {}, 0.0).size(), 4001u);  // one second apart: all split
}

TEST_F(ResultsTest, OrderedScanReadsOneCoveringIndexWithoutSorting) {
  HandFilters none, dates, stakes, position;
  dates.start_date = "2024-01-01";
  dates.end_date = "2024-02-01";
  stakes.big_blind_amount = 1.0;
  stakes.num_players = 6;
  stakes.has_ante = false;
  position.hero_position = "BTN";
  // Each filter shape has to keep the index usable. A filter on a column outside the index would
  // force table lookups, and one that broke its order would force a sort.
  for (const HandFilters& f : {none, dates, stakes, position}) {
    std::string plan = results_scan_plan(*conn_, f);
    SCOPED_TRACE(plan);
    EXPECT_NE(plan.find("COVERING INDEX idx_hands_results_scan"), std::string::npos);
    // SQLite names a temporary B-tree in the query plan when it has to sort rows itself.
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);
  }
}

TEST_F(ResultsTest, ByStakeRowsAndPreflopRates) {
  add(hero_hand("1", "2024-03-01T10:00:00", "fold", 2.0));
  add(hero_hand("2", "2024-03-01T10:01:00", "fold", 2.0));
  add(hero_hand("6", "2024-03-01T10:01:30", "fold", 2.0));
  add(hero_hand("3", "2024-03-01T10:02:00", "lose_sd", 1.0));
  add(hero_hand("4", "2024-03-01T10:03:00", "fold", 0.0));  // never a row
  {
    // Villain opens, hero 3-bets: a 3-bet chance taken, at 1.0 big blind.
    HandBuilder b;
    b.number("5").at("2024-03-01T10:04:00").seat(1, 1).seat(2, 2).seat(3, 3).button(1).hero(1);
    b.round("Preflop").act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Fold");
    b.act(2, "Raise", 3.0).act(3, "Raise", 9.0).act(2, "Fold");
    // The subject moves from the button, which folded, to the big blind, which re-raised.
    b.hand().hero_player_id = 3;
    // Player 3 has 9.0 in and gets 6.0 back, so winning the 6.0 pot nets +3.
    b.act(3, "Uncalled Bet Return", 6.0).pot(6.0, 0, {{3, 6.0}});
    add(b.build());
  }
  Json body = results_by_stake(*conn_, {});
  const Json& stakes = body["stakes"];
  ASSERT_EQ(stakes.size(), 2u);
  EXPECT_EQ(stakes[0]["big_blind"], 2.0);
  EXPECT_EQ(stakes[0]["hands"], 3);
  EXPECT_EQ(stakes[0]["hands_won"], 3);
  EXPECT_EQ(stakes[0]["vpip"], 100.0);
  EXPECT_EQ(stakes[0]["pfr"], 100.0);
  // Hero opens each of these hands, so there is no earlier raise to 3-bet. No chance gives null,
  // which differs from a rate of 0.
  EXPECT_TRUE(stakes[0]["three_bet"].is_null());  // no chance
  EXPECT_EQ(stakes[1]["big_blind"], 1.0);
  EXPECT_EQ(stakes[1]["hands"], 2);
  EXPECT_EQ(stakes[1]["has_ante"], false);
  // In one hand hero completes the small blind and in the other 3-bets. Both count as entering the
  // pot, but only the second is a raise, hence 50 for pfr.
  EXPECT_EQ(stakes[1]["vpip"], 100.0);
  EXPECT_EQ(stakes[1]["pfr"], 50.0);
  // The limped hand offers no 3-bet chance, so the rate is one taken out of one.
  EXPECT_EQ(stakes[1]["three_bet"], 100.0);
  std::vector<std::string> keys;
  for (auto it = stakes[1].begin(); it != stakes[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"currency", "big_blind", "has_ante", "hands",
                                            "hands_won", "won", "ev_won", "bb_per_100",
                                            "ev_bb_per_100", "vpip", "pfr", "three_bet"}));
  EXPECT_EQ(body["totals"]["hands"], 5);
  EXPECT_NEAR(body["totals"]["won"].get<double>(), 3 * 2 - 2.46 + 3, 1e-9);
  // In big blinds the three 2.0 hands are worth 1 each: 3 - 2.46 + 3 = 3.54 over 5 hands gives
  // 70.8. The zero big blind hand is missing from the divisor here.
  EXPECT_NEAR(body["totals"]["bb_per_100"].get<double>(), (3 * 1 - 2.46 + 3) / 5 * 100, 1e-9);
}

TEST_F(ResultsTest, SessionHandRowsCarryCardsAndPreciseLines) {
  int64_t first = add(hero_hand("1", "2024-03-01T10:00:00", "lose_sd"));
  int64_t second = add(hero_hand("2", "2024-03-01T10:05:00", "fold"));
  add(hero_hand("3", "2024-03-01T12:00:00", "fold"));
  // Both bounds are inclusive: each is the exact start of a hand that must be returned.
  auto rows = hands_in_session(*conn_, "2024-03-01T10:00:00", "2024-03-01T10:05:00", {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].hand_id, first);
  // Streets are split by bars, and the bet is shown as a share of the pot before it: 1.46 / 2 =
  // 73%.
  EXPECT_EQ(rows[0].line, "X,B73%,C | X,X | X,X");
  EXPECT_EQ(rows[0].hero_cards, "Ah Kh");
  EXPECT_EQ(rows[0].flop_cards, "2c 7d 9s");
  EXPECT_EQ(rows[0].saw_showdown, true);
  EXPECT_EQ(rows[0].pot_type, "limped");
  EXPECT_EQ(rows[0].hero_position, "BTN");
  // The hand ended preflop, so no postflop action is left to describe.
  EXPECT_EQ(rows[1].line, "");
  EXPECT_EQ(rows[1].pot_type, "SRP");
  Json j = rows[1];
  EXPECT_TRUE(j["flop_cards"].is_null());

  // An id without a hand is skipped and raises no error.
  auto by_id = hands_by_ids(*conn_, {first, second, 999});
  ASSERT_EQ(by_id.size(), 2u);
  EXPECT_EQ(by_id[0].hand_id, second);  // newest first
  EXPECT_TRUE(hands_by_ids(*conn_, {}).empty());

  HandFilters other_stake;
  other_stake.big_blind_amount = 5.0;
  EXPECT_TRUE(
      hands_in_session(*conn_, "2024-03-01T10:00:00", "2024-03-01T10:05:00", other_stake).empty());
}

TEST(HandFilterSql, ClausesInOrderWithBoundValues) {
  HandFilters f;
  f.start_date = "2024-01-01";
  f.end_date = "2024-01-31";
  f.big_blind_amount = 0.5;
  f.num_players = 5;
  f.has_ante = false;
  f.hero_position = "BTN";
  SqlFilter sql = hand_filter_sql(f, "x");
  ASSERT_EQ(sql.clauses.size(), 6u);
  EXPECT_EQ(sql.clauses[0], "x.start_date_utc >= ?");
  EXPECT_EQ(sql.clauses[1], "x.start_date_utc <= ?");
  EXPECT_EQ(sql.clauses[4], "(x.ante_amount IS NULL OR x.ante_amount = 0)");
  // Six clauses bind only five values, because has_ante = false is written out in full. The bare
  // end date is stretched to the day's last second; otherwise text comparison would drop that
  // day's hands.
  EXPECT_EQ(sql.params, (db::Params{"2024-01-01", "2024-01-31T23:59:59", 0.5, 5, "BTN"}));
  // The table alias becomes part of the SQL text and can't be bound like a value, so text that
  // isn't a plain name has to throw.
  EXPECT_THROW(hand_filter_sql(f, "h; DROP TABLE hands"), ValueError);
  EXPECT_TRUE(hand_filter_sql(HandFilters{"", ""}).clauses.empty());
}

TEST(HandFilterParams, ReadsTheSixParametersAndListsEveryBadOne) {
  // The position is read from hero_position_filter; the similar hero_position key must not
  // override it.
  HandFilters f = hand_filter_params({{"start_date", "2024-01-01"},
                                      {"big_blind_amount", "0.25"},
                                      {"num_players", "6"},
                                      {"has_ante", "Yes"},
                                      {"hero_position_filter", "CO"},
                                      {"hero_position", "ignored"}});
  EXPECT_EQ(f.start_date, "2024-01-01");
  EXPECT_EQ(f.big_blind_amount, 0.25);
  EXPECT_EQ(f.num_players, 6);
  EXPECT_EQ(f.has_ante, true);
  EXPECT_EQ(f.hero_position, "CO");
  try {
    // Three bad values in one request must give three entries, so parsing can't stop at the first.
    hand_filter_params({{"big_blind_amount", "x"}, {"num_players", "2.5"}, {"has_ante", "maybe"}});
    FAIL() << "expected a 422";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 422);
    ASSERT_EQ(e.detail().size(), 3u);
    EXPECT_EQ(e.detail()[1]["loc"], (Json{"query", "num_players"}));
  }
}

}  // namespace
}  // namespace th::spots
