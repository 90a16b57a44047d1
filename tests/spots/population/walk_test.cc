// The population walk: every member's seat of a heads-up flop, spot filters
// read from the member's side, agreement with the node-facts store over a
// group's subjects, and the walk and subject-table caches.
#include "spots/population/walk.h"

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/tokens.h"
#include "../nodes/fixture_hands.h"
#include "../nodes/nodes_db.h"

namespace th::spots {
namespace {

using testing::NodesDb;

// The tests rely on these players having ids 1 and 3 in the fixture hand; other expectations, such
// as ":p1" and ":p3" in the rendered text, follow from that.
const PlayerKey kP1{"TestSite", "p1"};  // BTN, opens, in position
const PlayerKey kP3{"TestSite", "p3"};  // BB, calls, out of position

// sqlite_temp_master lists the temporary objects of this connection, so a permanent table of the
// same name would not count here.
bool temp_table_exists(db::Conn& conn, const std::string& name) {
  return !conn.execute("SELECT 1 FROM sqlite_temp_master WHERE name = ?", {name}).empty();
}

// Renders the hands in walk order, so one string comparison covers order, seat, position, raiser,
// opponent and cards together. An absent opponent position shows as "?", absent cards as "-", and
// an empty walk as an empty string.
std::string perspectives(const std::vector<WalkedHand>& hands) {
  std::ostringstream s;
  for (const auto& w : hands) {
    s << w.hand_id << ":p" << w.hero_player_id << (w.hero_ip ? " ip" : " oop")
      << (w.hero_is_pfr ? " pfr" : "") << " vs " << w.villain_position.value_or("?")
      << " cards " << w.hero_cards.value_or("-") << "; ";
  }
  return s.str();
}

class PopulationWalk : public NodesDb {
 protected:
  // Resolves the group afresh on each call, so hands stored since the last call are seen.
  std::vector<WalkedHand> walk(const std::vector<PlayerKey>& group, const SpotFilters& spot = {}) {
    return walk_population_hands(conn(), resolve_member_ids_by_hand(conn(), group), spot);
  }
};

TEST_F(PopulationWalk, TwoMembersMeetingGiveOneHandFromEachSide) {
  // The big blind has to show: the expected text below includes p3's 9s 9d.
  int64_t id = store(testing::heads_up_hand("1", /*bb_shows=*/true));
  conn().commit();
  // A member is identified by site and name together. The "p2" of another site must not match, so
  // the expected ids are 1 and 3 without 2.
  MemberIdsByHand members = resolve_member_ids_by_hand(conn(), {kP1, kP3, {"OtherSite", "p2"}});
  EXPECT_EQ(members, (MemberIdsByHand{{id, {1, 3}}}));
  EXPECT_FALSE(temp_table_exists(conn(), GROUP_FILTER_TABLE));

  std::vector<WalkedHand> hands = walk_population_hands(conn(), members, {});
  EXPECT_EQ(perspectives(hands), std::to_string(id) + ":p1 ip pfr vs BB cards As Ks; " +
                                     std::to_string(id) + ":p3 oop vs BTN cards 9s 9d; ");
  EXPECT_FALSE(temp_table_exists(conn(), TARGET_HANDS_TABLE));
  // Stops here on a wrong size, since the next check indexes both elements.
  ASSERT_EQ(hands.size(), 2u);
  // Tokens describe the action of the hand, not the member's view of it, so both seats carry the
  // same sequence.
  EXPECT_EQ(hands[0].tokens, hands[1].tokens);

  // The flop's first decision counts both seats; each seat's hand class is its own.
  DecisionNodeResult root = aggregate_decision_node_outcomes(hands, {});
  EXPECT_EQ(root.node_sample_size, 2);
  ASSERT_EQ(root.outcomes.size(), 1u);
  EXPECT_EQ(root.outcomes[0].action_token, "X");
  // The same hand id appears twice, once per seat, which is how one hand gives a sample of 2. The
  // class counts below add up to 1, so they do not follow the sample size.
  EXPECT_EQ(root.outcomes[0].hand_ids, (std::vector<int64_t>{id, id}));
  EXPECT_EQ(root.outcomes[0].hand_class_counts, (std::map<std::string, int64_t>{{"Low Pair", 1}}));

  // A member alone, and the user's own account is nothing special.
  EXPECT_EQ(walk({kP3}).size(), 1u);
  EXPECT_TRUE(walk({}).empty());
  EXPECT_TRUE(walk({{"TestSite", "p2"}}).empty()) << "p2 folded preflop";
}

TEST_F(PopulationWalk, ThreeWayFlopAndFlopLessHandsGiveNothing) {
  store(testing::allin_three_way_hand("10"));
  store(testing::no_flop_hand("11"));
  conn().commit();
  std::vector<PlayerKey> everyone = {kP1, {"TestSite", "p2"}, kP3, {"TestSite", "p4"}};
  // Both hands must resolve to members first. Otherwise the empty walk below would pass merely
  // because nobody was found.
  EXPECT_EQ(resolve_member_ids_by_hand(conn(), everyone).size(), 2u);
  EXPECT_EQ(perspectives(walk(everyone)), "");
}

TEST_F(PopulationWalk, SpotFiltersDescribeTheMember) {
  int64_t id = store(testing::heads_up_hand("1"));
  conn().commit();
  std::string p1 = std::to_string(id) + ":p1", p3 = std::to_string(id) + ":p3";
  // Expected subjects are written as "id:pN" joined by commas, p1 before p3, because that is the
  // order the walk returns them in.
  struct Case {
    const char* name;
    SpotFilters spot;
    std::string expected_subjects;
  };
  // One hand gives two subjects, and a filter on the member splits them. Opponent on the button
  // keeps p3, because the button is p3's opponent. In the contradiction, p3 is the big blind and
  // p1 is in position, but no single seat meets both conditions, so filters must hold together for
  // the same seat.
  const Case cases[] = {
      {"no filter", {}, p1 + "," + p3},
      {"member in position", {.hero_ip = true}, p1},
      {"member out of position", {.hero_ip = false}, p3},
      {"member raised preflop", {.hero_is_pfr = true}, p1},
      {"member called preflop", {.hero_is_pfr = false}, p3},
      {"member in the big blind", {.hero_position = "BB"}, p3},
      {"member on the button", {.hero_position = "BTN"}, p1},
      {"opponent on the button", {.opponent_position = "BTN"}, p3},
      {"pot type", {.pot_type = "SRP"}, p1 + "," + p3},
      {"other pot type", {.pot_type = "3bet"}, ""},
      {"contradiction", {.hero_position = "BB", .hero_ip = true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    for (const auto& w : walk({kP1, kP3}, c.spot)) {
      got += (got.empty() ? "" : ",") + std::to_string(w.hand_id) + ":p" +
             std::to_string(w.hero_player_id);
    }
    EXPECT_EQ(got, c.expected_subjects);
  }
}

TEST_F(PopulationWalk, TemporaryTablesAreDroppedWhenTheReadFails) {
  store(testing::heads_up_hand("1"));
  conn().commit();
  // With the table renamed, both reads below throw, while the connection stays usable for looking
  // at the temporary schema afterwards.
  conn().execute("ALTER TABLE hand_players RENAME TO hand_players_gone");
  EXPECT_THROW(resolve_member_ids_by_hand(conn(), {kP1}), db::DbError);
  EXPECT_FALSE(temp_table_exists(conn(), GROUP_FILTER_TABLE));
  // The member map is written by hand because resolving cannot succeed any more. It is not empty,
  // so the walk has a hand to look up and reaches the failing read.
  EXPECT_THROW(walk_population_hands(conn(), {{1, {1}}}, {}), db::DbError);
  EXPECT_FALSE(temp_table_exists(conn(), TARGET_HANDS_TABLE));
}

// ---- live walk against the store over generated hands

std::string node_text(const DecisionNodeResult& n) {
  // A node without outcomes or street reads "sample 0 street null { }", so empty nodes can be
  // compared as text too.
  std::ostringstream s;
  s << "sample " << n.node_sample_size << " street " << n.node_street.value_or("null") << " {";
  // Outcomes are sorted by token, so two results that list them in different orders still give
  // equal text. Hand ids keep their own order, so a difference there does show. The pointers refer
  // into n, which outlives the map.
  std::map<std::string, const DecisionOutcome*> by_token;
  for (const auto& o : n.outcomes) by_token[o.action_token] = &o;
  for (const auto& [t, o] : by_token) {
    s << " " << t << ":" << o->sample_size << " [";
    for (const auto& [c, k] : o->hand_class_counts) s << c << "=" << k << " ";
    s << "] ids";
    for (auto id : o->hand_ids) s << " " << id;
  }
  return s.str() + " }";
}

TEST_F(PopulationWalk, LiveWalkAndStoreAgreeOverAGroup) {
  ASSERT_EQ(generate(41, 2500), 2500);
  // The facts must be built after the hands are generated, since the store side of the comparison
  // reads them.
  build_node_facts_now(conn());
  // Every other account of the pool (the hero account included when it falls
  // in), so members meet each other and non-members alike.
  std::vector<PlayerKey> group;
  int i = 0;
  // The ordering makes the choice of every second account repeatable: rows 0, 2, 4 and so on join
  // the group.
  for (const auto& r : conn().execute("SELECT DISTINCT h.site_name, p.name FROM hand_players p"
                                      " JOIN hands h ON h.id = p.hand_id ORDER BY 1, 2")) {
    if (i++ % 2 == 0) group.push_back({r[0].as_text(), r[1].as_text()});
  }
  ASSERT_GT(group.size(), 10u);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& k : group) pairs.emplace_back(k.site_name, k.screen_name);
  // The same subjects three ways: a filled table read by SQL or by the
  // in-memory copy, and a table left unfilled (the copy tests accounts).
  constexpr const char* kFilled = "population_filled_subjects";
  resolve_population_subjects(conn(), pairs, kFilled);
  // This table stays unfilled through the whole loop, because the path that names it there reads
  // in memory.
  defer_population_subjects(conn(), pairs);
  struct Path {
    const char* name;
    const char* table;
    FactsSource source;
  };
  // SQL over the unfilled table is left out on purpose: such a read would fill it and spoil the
  // deferred check after the loop. That combination is tested last.
  const Path paths[] = {{"filled table, SQL", kFilled, FactsSource::kSql},
                        {"filled table, in memory", kFilled, FactsSource::kMemory},
                        {"accounts, in memory", POPULATION_SUBJECTS_TABLE, FactsSource::kMemory}};
  MemberIdsByHand members = resolve_member_ids_by_hand(conn(), group);

  const SpotFilters spots[] = {{},
                               {.pot_type = "SRP"},
                               {.hero_ip = false},
                               {.hero_is_pfr = true},
                               {.hero_position = "BB", .opponent_position = "BTN"},
                               {.pot_type = "3bet", .hero_ip = true}};
  int64_t both_sides = 0;
  for (const SpotFilters& spot : spots) {
    std::vector<WalkedHand> hands = walk_population_hands(conn(), members, spot);
    // True for the first spot alone. A filter set to false still counts as set, so hero_ip = false
    // does not pass as unfiltered. The narrower spots are not held to the minimum of 200.
    if (!spot.pot_type && !spot.hero_ip && !spot.hero_position && !spot.hero_is_pfr) {
      ASSERT_GT(hands.size(), 200u) << "too few member flops to test anything";
      // Both seats of a hand stand next to each other in the walk, so comparing neighbours counts
      // each meeting of two members once.
      for (std::size_t k = 1; k < hands.size(); ++k) both_sides += hands[k].hand_id == hands[k - 1].hand_id;
      // Read in small chunks, the walk is the same.
      std::vector<WalkedHand> chunked = walk_population_hands(conn(), members, spot, {}, 97);
      ASSERT_EQ(chunked.size(), hands.size());
      for (std::size_t k = 0; k < hands.size(); ++k) {
        EXPECT_EQ(chunked[k].hand_id, hands[k].hand_id);
        EXPECT_EQ(chunked[k].hero_player_id, hands[k].hero_player_id);
        EXPECT_EQ(chunked[k].tokens, hands[k].tokens);
      }
    }
    // Collects each line at which some hand took a decision. The line is recorded before its next
    // token is added, so tokens X, B, F give the lines [], [X] and [X, B], but not the full
    // three-token line.
    std::map<std::string, std::vector<std::string>> lines;
    for (const auto& w : hands) {
      std::vector<std::string> line;
      for (const auto& t : w.tokens) {
        lines.emplace(encode_line(line), line);
        line.push_back(t.token);
      }
    }
    for (const Path& path : paths) {
      SCOPED_TRACE(path.name);
      FactsQuery q{spot, {}, std::nullopt, false, path.table};
      q.source = path.source;
      std::map<std::string, int64_t> store_samples;
      for (const auto& n : node_tree_from_facts(conn(), q, 0)) store_samples[n.line_key] = n.node_sample_size;
      // Sizes are compared before the loop because store_samples[key] inserts a zero for an absent
      // key. Equal sizes plus equal samples per key mean that both sides hold the same lines.
      EXPECT_EQ(store_samples.size(), lines.size());
      for (const auto& [key, line] : lines) {
        SCOPED_TRACE("line '" + key + "'");
        DecisionNodeResult live = aggregate_decision_node_outcomes(hands, line);
        EXPECT_EQ(store_samples[key], live.node_sample_size);
        // Lines of up to three tokens are compared in full, with outcomes, classes and hand ids;
        // longer ones by sample size alone.
        if (line.size() <= 3) EXPECT_EQ(node_text(decision_node_from_facts(conn(), q, line)), node_text(live));
      }
    }
  }
  // Must come before the SQL read below, which fills the table.
  EXPECT_TRUE(deferred_subjects(conn(), POPULATION_SUBJECTS_TABLE)) << "the copy never needed the table";
  // A SQL reader fills the deferred table, with the same answer.
  FactsQuery sql{{}, {}, std::nullopt, false, POPULATION_SUBJECTS_TABLE};
  sql.source = FactsSource::kSql;
  FactsQuery mem = sql;
  mem.source = FactsSource::kMemory;
  EXPECT_EQ(node_text(decision_node_from_facts(conn(), sql, {"X"})),
            node_text(decision_node_from_facts(conn(), mem, {"X"})));
  EXPECT_FALSE(deferred_subjects(conn(), POPULATION_SUBJECTS_TABLE));
  // Without such a hand, the agreement above would say nothing about hands counted from two sides.
  EXPECT_GT(both_sides, 0) << "no hand where two members met";
}

// ---- caches

TEST_F(PopulationWalk, CacheKeysOnGroupAndGoesStaleOnNewHands) {
  int64_t first = store(testing::heads_up_hand("1"));
  conn().commit();
  PopulationWalkCache cache(2);
  GroupParams saved1{.group_id = 1}, saved2{.group_id = 2};

  auto a = cache.walk(conn(), saved1, {kP1}, {}, {});
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0].hero_player_id, 1);
  // The returned handle itself is compared, and the run counter staying at 1 shows that the second
  // call did no walk.
  EXPECT_EQ(cache.walk(conn(), saved1, {kP1}, {}, {}), a) << "a fresh entry is reused";
  EXPECT_EQ(cache.walks_run(), 1);

  // Same thresholds, another saved group: that group's seats, not the cached ones.
  auto b = cache.walk(conn(), saved2, {kP3}, {}, {});
  ASSERT_EQ(b->size(), 1u);
  EXPECT_EQ((*b)[0].hero_player_id, 3);
  // The same saved group after its members changed.
  auto c = cache.walk(conn(), saved1, {kP1, kP3}, {}, {});
  EXPECT_EQ(c->size(), 2u);
  // Three different keys have been walked by now, in a cache that holds two.
  EXPECT_EQ(cache.size(), 2u) << "least recently used entry evicted";
  // Spot filters and the filter row are part of the key.
  EXPECT_TRUE(cache.walk(conn(), saved1, {kP1, kP3}, {.hero_ip = false}, {})->size() == 1u);
  EXPECT_TRUE(cache.walk(conn(), saved1, {kP1, kP3}, {}, {.num_players = 9})->empty());

  // An import makes the entry stale.
  int64_t walks = cache.walks_run();
  int64_t second = store(testing::heads_up_hand("2"));
  conn().commit();
  auto d = cache.walk(conn(), saved1, {kP3, kP1}, {}, {});
  EXPECT_EQ(cache.walks_run(), walks + 1);
  // Two hands with two members each give four seats, ordered by hand.
  ASSERT_EQ(d->size(), 4u);
  EXPECT_EQ(d->front().hand_id, first);
  EXPECT_EQ(d->back().hand_id, second);
  // So does a statistics recompute.
  conn().execute("INSERT INTO player_population_stats (site_name, screen_name) VALUES ('x', 'y')");
  conn().commit();
  cache.walk(conn(), saved1, {kP3, kP1}, {}, {});
  // One extra walk for the import and one for the statistics.
  EXPECT_EQ(cache.walks_run(), walks + 2);
}

TEST_F(PopulationWalk, SubjectTableRefilledOnlyWhenItsKeyChanges) {
  store(testing::heads_up_hand("1"));
  conn().commit();
  build_node_facts_now(conn());
  GroupParams params;
  // Ensuring the subjects may leave the table deferred, so it is filled before counting. Each
  // member's seat in a hand is one row: p1 alone gives 1, both members 2, and both over two hands
  // 4.
  auto count = [&] {
    fill_deferred_subjects(conn(), POPULATION_SUBJECTS_TABLE);
    return conn().execute(std::string("SELECT COUNT(*) FROM temp.") + POPULATION_SUBJECTS_TABLE)
        .scalar().as_int();
  };
  EXPECT_TRUE(ensure_population_subjects(conn(), params, {kP1}, 1));
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(ensure_population_subjects(conn(), params, {kP1}, 1));
  EXPECT_TRUE(ensure_population_subjects(conn(), params, {kP3, kP1}, 1));
  EXPECT_EQ(count(), 2);
  EXPECT_FALSE(ensure_population_subjects(conn(), params, {kP1, kP3}, 1)) << "order is not part of the key";
  EXPECT_TRUE(ensure_population_subjects(conn(), params, {kP1, kP3}, 2)) << "generation advanced";
  // Only the saved group's id differs from the last call, and that alone must cause a refill.
  params.group_id = 7;
  EXPECT_TRUE(ensure_population_subjects(conn(), params, {kP1, kP3}, 2));
  store(testing::heads_up_hand("2"));
  conn().commit();
  build_node_facts_now(conn());
  EXPECT_TRUE(ensure_population_subjects(conn(), params, {kP1, kP3}, 2)) << "hand count changed";
  EXPECT_EQ(count(), 4);
  // The key is unchanged here, so a matching key must not be enough: the table itself has to exist
  // as well.
  conn().execute(std::string("DROP TABLE temp.") + POPULATION_SUBJECTS_TABLE);
  EXPECT_TRUE(ensure_population_subjects(conn(), params, {kP1, kP3}, 2)) << "table gone";
  EXPECT_EQ(count(), 4);
}

}  // namespace
}  // namespace th::spots
