// Per-player pool statistics on a hand-counted fixture, and the table they
// are saved to.
#include "spots/population/stats.h"

#include <map>

#include <gtest/gtest.h>

#include "adapters/registry.h"
#include "adapters/site_parser.h"
#include "hhgen/hhgen.h"
#include "../hand_builder.h"
#include "../nodes/nodes_db.h"

namespace th::spots {
namespace {

using testing::HandBuilder;
using testing::NodesDb;

// Stores the hand with its per-player pot-win rows, as the import does.
void store_with_wins(db::Conn& conn, const ohh::OHHHand& hand) {
  int64_t id = testing::store_hand(conn, hand);
  // Sums the amounts over all pots, so a player who wins a main and a side pot gets one row. An
  // entry of 0 still gets a row, which the statistics must not take for a win.
  std::map<int, double> won;
  for (const auto& pot : hand.pots) {
    for (const auto& w : pot.player_wins) won[w.player_id] += w.win_amount;
  }
  for (const auto& [pid, amount] : won) {
    conn.execute("INSERT INTO hand_pot_wins (hand_id, player_id, win_amount) VALUES (?, ?, ?)",
                 {id, pid, amount});
  }
  conn.execute("UPDATE hands SET pot_wins_backfilled = 1 WHERE id = ?", {id});
}

// The counting rules as one plain (slow) aggregate, to check the fast reader.
PopulationStats reference_stats(db::Conn& conn) {
  PopulationStats out;
  // One row per seat summarises the preflop actions; posts are in neither action list, so a blind
  // alone is no VPIP. The left join keeps seats without preflop actions, for which
  // COUNT(s.hand_id) gives 0 and TOTAL skips the nulls. An opportunity needs only a flop and no
  // preflop fold, so a fold on the flop still counts, and EXISTS counts a win once however many
  // win rows there are.
  for (const auto& r : conn.execute(R"sql(
      WITH seat AS (
        SELECT hand_id, player_id, MAX(action IN ('Call', 'Raise')) AS vpip,
               MAX(action = 'Raise') AS pfr, MAX(action = 'Fold') AS folded
        FROM hand_actions WHERE street = 'Preflop' AND player_id IS NOT NULL
        GROUP BY hand_id, player_id)
      SELECT h.site_name, hp.name, COUNT(s.hand_id), TOTAL(s.vpip), TOTAL(s.pfr),
             TOTAL(s.folded = 0 AND h.flop_cards IS NOT NULL),
             TOTAL(s.folded = 0 AND h.flop_cards IS NOT NULL AND EXISTS (
               SELECT 1 FROM hand_pot_wins w WHERE w.hand_id = hp.hand_id
               AND w.player_id = hp.player_id AND w.win_amount > 0))
      FROM hand_players hp JOIN hands h ON h.id = hp.hand_id
      LEFT JOIN seat s ON s.hand_id = hp.hand_id AND s.player_id = hp.player_id
      WHERE hp.name IS NOT NULL GROUP BY h.site_name, hp.name)sql")) {
    // Filled by position, so the select list must keep the field order: site, name, hands, vpip,
    // pfr, wwsf opportunities, wwsf wins.
    PopulationPlayerStats s{r[0].as_text(), r[1].as_text(), r[2].as_int(), r[3].as_int(),
                            r[4].as_int(), r[5].as_int(), r[6].as_int()};
    out.emplace(PlayerKey{s.site_name, s.screen_name}, s);
  }
  return out;
}

// Returns an empty string when both maps agree, so a failed comparison with "" prints the
// differing counters. The loop walks only the wanted keys; an unwanted one in got shows up as a
// size difference or, with equal sizes, through the wanted key that must then be missing.
std::string diff(const PopulationStats& got, const PopulationStats& want) {
  std::string out;
  auto line = [](const PopulationPlayerStats& s) {
    return std::to_string(s.hand_count) + "," + std::to_string(s.vpip_count) + "," +
           std::to_string(s.pfr_count) + "," + std::to_string(s.wwsf_opportunities) + "," +
           std::to_string(s.wwsf_count);
  };
  if (got.size() != want.size()) out += "sizes differ; ";
  for (const auto& [k, w] : want) {
    auto it = got.find(k);
    if (it == got.end()) {
      out += k.site_name + " missing; ";
    } else if (line(it->second) != line(w)) {
      out += k.site_name + ": " + line(it->second) + " vs " + line(w) + "; ";
    }
  }
  return out;
}

class PopulationStatsTest : public NodesDb {
 protected:
  void put(const ohh::OHHHand& hand) { store_with_wins(conn(), hand); }

  // Four hands that give seven accounts: five at TestSite and two at OtherSite. HandCountedFixture
  // lists their counts and SaveReplacesTheWholeTable expects seven rows, so a change here must be
  // carried into both.
  void store_fixture() {
    // Flop hand: p5 sits out; p4 and p2 fold preflop; p1 opens and wins on
    // the flop against p3, who called preflop.
    put(HandBuilder()
            .number("1")
            .button(1)
            .hero(1)
            .seat(1, 1)
            .seat(2, 2)
            .seat(3, 3)
            .seat(4, 4)
            .seat(5, 5, 100.0, /*sitting_out=*/true)
            .round("Preflop")
            .act(2, "Post SB", 0.5)
            .act(3, "Post BB", 1)
            .act(4, "Fold")
            .act(1, "Raise", 3)
            .act(2, "Fold")
            .act(3, "Call", 2)
            .round("Flop", {"Ah", "7d", "2c"})
            .act(3, "Check")
            .act(1, "Bet", 4)
            .act(3, "Fold")
            .pot(6.5, 0, {{1, 6.5}})
            .build());
    // No flop: everybody folds to p3's big blind (blind posts only).
    put(HandBuilder()
            .number("2")
            .button(1)
            .seat(1, 1)
            .seat(2, 2)
            .seat(3, 3)
            .round("Preflop")
            .act(2, "Post SB", 0.5)
            .act(3, "Post BB", 1)
            .act(1, "Fold")
            .act(2, "Fold")
            .pot(1.5, 0, {{3, 1.5}})
            .build());
    // p3 is all-in with the big blind and never acts again, yet sees the flop
    // and wins; p1 and p2 call and check it down; p1's pot-win row is zero.
    put(HandBuilder()
            .number("3")
            .button(1)
            .seat(1, 1)
            .seat(2, 2)
            .seat(3, 3, 1.0)
            .round("Preflop")
            .act(2, "Post SB", 0.5)
            .act(3, "Post BB", 1, /*allin=*/true)
            .act(1, "Call", 1)
            .act(2, "Call", 0.5)
            .round("Flop", {"Kh", "8d", "3c"})
            .act(2, "Check")
            .act(1, "Check")
            .round("Turn", {"4s"})
            .act(2, "Check")
            .act(1, "Check")
            .round("River", {"5s"})
            .act(2, "Check")
            .act(1, "Check")
            .pot(3, 0, {{3, 3}, {1, 0}})
            .build());
    // The same screen name on another site is another account.
    HandBuilder other;
    other.number("4").button(1).seat(1, 1).seat(2, 2).round("Preflop");
    other.act(1, "Post SB", 0.5).act(2, "Post BB", 1).act(1, "Raise", 3).act(2, "Fold");
    other.pot(2, 0, {{1, 2}}).hand().site_name = "OtherSite";
    put(other.build());
    conn().commit();
  }
};

TEST_F(PopulationStatsTest, HandCountedFixture) {
  store_fixture();
  PopulationStats stats = compute_population_stats(conn());
  struct Want {
    PlayerKey key;
    int64_t hands, vpip, pfr, opps, wins;
  };
  // p3 shows the rules together: the call in hand 1 is the one VPIP, winning the blinds in hand 2
  // is no wwsf win because there was no flop, and of the flops in hands 1 and 3 the second was
  // won, giving 2 opportunities and 1 win.
  const Want want[] = {
      {{"TestSite", "p1"}, 3, 2, 1, 2, 1},  // opens h1 and wins; calls h3, zero win row
      {{"TestSite", "p2"}, 3, 1, 0, 1, 0},  // folds h1 preflop: no opportunity there
      {{"TestSite", "p3"}, 3, 1, 0, 2, 1},  // blind-only h2 is no VPIP; all-in h3 sees the flop
      {{"TestSite", "p4"}, 1, 0, 0, 0, 0},
      {{"TestSite", "p5"}, 0, 0, 0, 0, 0},  // seated, sitting out: counted nowhere
      {{"OtherSite", "p1"}, 1, 1, 1, 0, 0},
      {{"OtherSite", "p2"}, 1, 0, 0, 0, 0},
  };
  // The loop below looks up just the listed accounts, so the size check is what catches extra
  // ones.
  ASSERT_EQ(stats.size(), std::size(want));
  for (const auto& w : want) {
    SCOPED_TRACE(w.key.site_name + "/" + w.key.screen_name);
    ASSERT_TRUE(stats.count(w.key));
    const auto& s = stats.at(w.key);
    EXPECT_EQ(s.site_name, w.key.site_name);
    EXPECT_EQ(s.screen_name, w.key.screen_name);
    EXPECT_EQ(s.hand_count, w.hands);
    EXPECT_EQ(s.vpip_count, w.vpip);
    EXPECT_EQ(s.pfr_count, w.pfr);
    EXPECT_EQ(s.wwsf_opportunities, w.opps);
    EXPECT_EQ(s.wwsf_count, w.wins);
  }
  const auto& p1 = stats.at({"TestSite", "p1"});
  EXPECT_DOUBLE_EQ(p1.vpip_pct(), 200.0 / 3);
  EXPECT_DOUBLE_EQ(p1.wwsf_pct(), 50.0);
  // A zero denominator must give 0 and not a division result: p5 has no hands, p4 no
  // opportunities.
  EXPECT_EQ(stats.at({"TestSite", "p5"}).vpip_pct(), 0.0);
  EXPECT_EQ(stats.at({"TestSite", "p4"}).wwsf_pct(), 0.0);
}

TEST_F(PopulationStatsTest, SaveReplacesTheWholeTable) {
  EXPECT_EQ(population_stats_computed_at(conn()), std::nullopt);
  store_fixture();
  PopulationStats stats = compute_population_stats(conn());
  save_population_stats(conn(), stats);
  auto count = [&] {
    return conn().execute("SELECT COUNT(*) FROM player_population_stats").scalar().as_int();
  };
  EXPECT_EQ(count(), 7);
  auto at = population_stats_computed_at(conn());
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->size(), 19u) << *at;  // "YYYY-MM-DD HH:MM:SS"

  // One unrelated account replaces the fixture's seven; a save that merged by key would leave
  // eight rows.
  PopulationStats fewer;
  fewer.emplace(PlayerKey{"S", "only"}, PopulationPlayerStats{"S", "only", 9, 1, 1, 2, 1});
  save_population_stats(conn(), fewer);
  EXPECT_EQ(count(), 1);
  auto row = conn().execute("SELECT * FROM player_population_stats").fetchone();
  EXPECT_EQ((*row)["hand_count"].as_int(), 9);
  EXPECT_EQ((*row)["wwsf_opportunities"].as_int(), 2);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(PopulationStatsTest, ChunkedReadersAgreeWithOnePlainAggregate) {
  // Generated hands: multiway pots, sit-outs, all-ins, showdowns.
  hhgen::Options opt;
  opt.hands = 600;
  opt.players = 30;
  opt.seed = 5;
  opt.hands_per_file = 200;
  const adapters::SiteAdapter& parser = *adapters::find_adapter("pokerstars");
  for (const auto& f : hhgen::generate(opt)) {
    for (const auto& d : parser.parse_file(f.text).hands) store_with_wins(conn(), d.ohh);
  }
  // Hits ids 7, 57, 107 and so on. The reference joins to hands, so it ignores the rows left
  // without one, and the readers must do the same when an id range has holes.
  conn().execute("DELETE FROM hands WHERE id % 50 = 7");  // gaps in the ids; orphan rows
  // SQLite by default shows uncommitted rows only to the connection that wrote them, so a reader
  // with its own connection depends on this commit.
  conn().commit();
  PopulationStats want = reference_stats(conn());
  // This and the next two guards keep the comparison from passing on thin data: enough players,
  // enough flops seen and at least one seat without preflop actions.
  ASSERT_GT(want.size(), 20u);
  int64_t opportunities = 0;
  for (const auto& [k, s] : want) opportunities += s.wwsf_opportunities;
  ASSERT_GT(opportunities, 100);
  ASSERT_GT(conn().execute("SELECT COUNT(*) FROM hand_players hp WHERE NOT EXISTS (SELECT 1 FROM"
                           " hand_actions a WHERE a.hand_id = hp.hand_id AND a.player_id ="
                           " hp.player_id AND a.street = 'Preflop')")
                .scalar()
                .as_int(),
            0)
      << "the generated hands should hold seats that sit out";
  // The result may not depend on how the ids are cut or shared out. One id per chunk splits each
  // player's hands as finely as possible, so partial counts must add up across chunks; 64 ids on
  // one thread checks chunking without sharing.
  for (StatsScan scan : {StatsScan{}, StatsScan{7, 3}, StatsScan{1, 2}, StatsScan{64, 1}}) {
    SCOPED_TRACE(std::to_string(scan.chunk_ids) + " ids, " + std::to_string(scan.threads) + " threads");
    EXPECT_EQ(diff(compute_population_stats(conn(), scan), want), "");
  }
}

TEST(PopulationStatsMemory, DatabaseWithoutAFileIsReadThroughItsConnection) {
  // Each new SQLite connection to ":memory:" gets its own empty database, so the statistics can
  // only be read through this connection. It is opened directly, so run_migrations has to make the
  // tables before the first insert.
  db::LockingConnection mem(":memory:", 1.0);
  db::run_migrations(mem);
  store_with_wins(mem, HandBuilder().number("1").button(1).seat(1, 1).seat(2, 2).seat(3, 3, 100, true)
                           .round("Preflop").act(1, "Post SB", 0.5).act(2, "Post BB", 1)
                           .act(1, "Raise", 3).act(2, "Call", 2).round("Flop", {"Ah", "7d", "2c"})
                           .act(2, "Check").act(1, "Check").pot(6, 0, {{2, 6}}).build());
  PopulationStats stats = compute_population_stats(mem);
  EXPECT_EQ(diff(stats, reference_stats(mem)), "");
  // p2 called, saw the flop and won 6, while p3 sits out and still has an entry, with zero hands.
  EXPECT_EQ(stats.at({"TestSite", "p2"}).wwsf_count, 1);
  EXPECT_EQ(stats.at({"TestSite", "p3"}).hand_count, 0);
}

}  // namespace
}  // namespace th::spots
