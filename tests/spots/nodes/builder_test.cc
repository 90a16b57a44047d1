// The node-facts builder on hand-made hands: rows per subject, classes only
// where cards are known, heads-up by who saw the flop, unknown sizes, preflop
// decisions, marking and the user flag.
#include <gtest/gtest.h>

#include "fixture_hands.h"
#include "nodes_db.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"
#include "spots/preflop/cache.h"
#include "texture/buckets.h"

namespace th::spots {
namespace {

using testing::NodesDb;

// Fixture over a test database with one helper that turns query results into strings, so a test
// can state its expected rows as a plain list.
class FactsBuilder : public NodesDb {
 protected:
  // Only the first column of each row is read, so queries that check several fields join them with
  // ||. NULL becomes the text "null" and integers become decimal text; the order is whatever the
  // SQL gives.
  std::vector<std::string> column(const std::string& sql, const db::Params& p = {}) {
    std::vector<std::string> out;
    for (const auto& r : conn().execute(sql, p)) {
      out.push_back(r[0].is_null() ? "null" : r[0].is_text() ? r[0].as_text()
                                                             : std::to_string(r[0].as_int()));
    }
    return out;
  }
};

TEST_F(FactsBuilder, HeadsUpHandGivesRowsForBothSubjects) {
  // In this hand player 1 is the user on the button and player 3 the villain in the big blind, who
  // acts first after the flop.
  int64_t id = store(testing::heads_up_hand("1"));
  conn().commit();
  // Eight postflop actions, each stored once for both subjects, give 16 rows. The return value
  // counts node rows and leaves out the preflop ones.
  EXPECT_EQ(build_node_facts_now(conn()), 16);
  using V = std::vector<std::string>;
  EXPECT_EQ(column("SELECT action_token FROM hand_node_facts WHERE subject_player_id = 1"
                   " ORDER BY node_index"),
            (V{"X", "B50", "C", "X", "X", "X", "B100", "F"}));
  // A row's prefix holds the tokens before its own action. Index 3 follows X, B50 and C, and since
  // the call closed the flop, the node already belongs to the turn.
  EXPECT_EQ(column("SELECT line_prefix || ' ' || node_street FROM hand_node_facts"
                   " WHERE subject_player_id = 1 AND node_index = 3"),
            V{"X|B50|C Turn"});
  // The same token once per subject, the actor flag set for one of them.
  EXPECT_EQ(column("SELECT group_concat(actor_is_subject, '') FROM (SELECT actor_is_subject"
                   " FROM hand_node_facts WHERE node_index = 1 ORDER BY subject_player_id)"),
            V{"10"});
  // The user's class on own actions only; the villain never showed.
  EXPECT_EQ(column("SELECT DISTINCT coalesce(subject_hand_class, 'null') FROM hand_node_facts"
                   " WHERE subject_player_id = 1 AND actor_is_subject = 1 AND node_street = 'Flop'"),
            V{"TPGK"});
  // A class is allowed only where the subject's cards are known and the subject is the one acting,
  // so neither player 3's rows nor rows of the other player's actions may carry one.
  EXPECT_EQ(column("SELECT COUNT(*) FROM hand_node_facts WHERE subject_hand_class IS NOT NULL"
                   " AND (subject_player_id = 3 OR actor_is_subject = 0)"),
            V{"0"});
  // Each row describes the hand from its own subject's side: player 1 reads as in position,
  // raiser, BTN against BB, user; player 3 gets the mirror image with the flags at 0.
  EXPECT_EQ(column("SELECT subject_ip || subject_is_pfr || subject_position || villain_position"
                   " || subject_is_hero FROM hand_node_facts WHERE node_index = 0"
                   " ORDER BY subject_player_id"),
            (V{"11BTNBB1", "00BBBTN0"}));
  // Preflop decisions of every positioned player.
  EXPECT_EQ(column("SELECT subject_position || ':' || action || ':' || raise_count_before || ':'"
                   " || coalesce(facing_position, '-') || ':' || unopened FROM hand_preflop_facts"
                   " ORDER BY subject_player_id, decision_index"),
            (V{"BTN:raise:0:-:1", "SB:fold:1:BTN:0", "BB:call:1:BTN:0"}));
  // The trailing 1 is the built flag, joined to the position the hand row now carries.
  EXPECT_EQ(column("SELECT hero_position || node_facts_built FROM hands WHERE id = ?", {id}),
            V{"BTN1"});
}

TEST_F(FactsBuilder, ShownCardsClassifyTheVillain) {
  // The second argument makes the villain's cards known. Node 0 is his own first check, so that
  // row can now carry a class.
  store(testing::heads_up_hand("1", true));
  conn().commit();
  build_node_facts_now(conn());
  EXPECT_EQ(column("SELECT subject_hand_class FROM hand_node_facts WHERE subject_player_id = 3"
                   " AND node_index = 0"),
            std::vector<std::string>{"Low Pair"});
}

TEST_F(FactsBuilder, HandsWithoutAHeadsUpFlopAreMarkedWithoutRows) {
  store(testing::allin_three_way_hand("1"));
  store(testing::no_flop_hand("2"));
  conn().commit();
  // Hands that will yield no node rows still count as needing a build until they have been
  // processed and marked.
  EXPECT_EQ(count_hands_needing_node_facts(conn()), 2);
  EXPECT_FALSE(node_facts_ready(conn()));
  // Zero rows written does not mean zero hands handled: both hands are marked, so the store
  // becomes ready and later builds don't pick them up again.
  EXPECT_EQ(build_node_facts_now(conn()), 0);
  EXPECT_TRUE(node_facts_ready(conn()));
  EXPECT_EQ(column("SELECT COUNT(*) FROM hand_node_facts"), std::vector<std::string>{"0"});
  // Preflop facts don't depend on a heads-up flop, so both hands have them.
  EXPECT_EQ(column("SELECT COUNT(DISTINCT hand_id) FROM hand_preflop_facts"),
            std::vector<std::string>{"2"});
  // The live walk agrees: a preflop all-in makes the flop three-way.
  EXPECT_TRUE(walk_postflop_hands(conn(), {}).empty());
}

TEST_F(FactsBuilder, BetOfUnknownSizeTakesTheLargestBucketInBothPaths) {
  int64_t id = store(testing::heads_up_hand("1"));
  // The size is removed before anything is built, so the builder and the live walk both meet the
  // NULL.
  conn().execute("UPDATE hand_actions SET bet_pct_pot = NULL WHERE hand_id = ? AND street = 'Flop'"
                 " AND action = 'Bet'",
                 {id});
  conn().commit();
  // The live path reads the actions themselves and needs no stored facts, so it can run before the
  // build.
  auto live = decision_node_composition(conn(), {}, {"X"});
  build_node_facts_now(conn());
  auto stored = decision_node_from_facts(conn(), {}, {"X"});
  ASSERT_EQ(live.outcomes.size(), 1u);
  EXPECT_EQ(live.outcomes[0].action_token, "B200+");
  ASSERT_EQ(stored.outcomes.size(), 1u);
  EXPECT_EQ(stored.outcomes[0].action_token, "B200+");
}

TEST_F(FactsBuilder, RefreshFollowsTheUserAndBatchesResume) {
  for (int i = 0; i < 3; ++i) store(testing::heads_up_hand(std::to_string(i + 1)));
  conn().commit();
  std::vector<int64_t> seen;
  // With a limit of 2 the builder stops after two of the three hands and reports once. The third
  // stays unmarked, which is how the next call finds where to go on.
  build_node_facts_now(conn(), 2, [&](int64_t hands, int64_t) { seen.push_back(hands); });
  EXPECT_EQ(seen, std::vector<int64_t>{2});
  EXPECT_EQ(count_hands_needing_node_facts(conn()), 1);
  build_node_facts_now(conn());
  EXPECT_TRUE(node_facts_ready(conn()));

  // The fact rows hold their own copy of the user flag, so changing the hand row alone would leave
  // them pointing at player 1 until the refresh.
  conn().execute("UPDATE hands SET hero_player_id = 3");
  refresh_subject_is_hero(conn());
  conn().commit();
  EXPECT_EQ(column("SELECT DISTINCT subject_player_id FROM hand_node_facts WHERE subject_is_hero = 1"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(column("SELECT DISTINCT subject_player_id FROM hand_preflop_facts"
                   " WHERE subject_is_hero = 1"),
            std::vector<std::string>{"3"});
  // User-only readers follow: the node after X is now the user's own.
  auto node = decision_node_from_facts(conn(), {}, {});
  ASSERT_EQ(node.outcomes.size(), 1u);
  // Three hands give a sample of 3, because a user-only query takes one subject per hand; counting
  // both subjects would give 6.
  EXPECT_EQ(node.node_sample_size, 3);
  // The first tree node is the root, where the big blind acts, and player 3 is now the user.
  EXPECT_EQ(node_tree_from_facts(conn(), {}, 0).front().actor_is_subject, true);
}

TEST_F(FactsBuilder, TreeShapeAndTies) {
  store(testing::heads_up_hand("1"));
  conn().commit();
  build_node_facts_now(conn());
  auto tree = node_tree_from_facts(conn(), {}, 0);
  // One node for each decision. The last argument is the smallest sample to keep, and 0 keeps them
  // all.
  ASSERT_EQ(tree.size(), 8u);
  Json root = tree_node_json(tree[0]);
  EXPECT_EQ(root["line_key"], "");
  // The root has no action before it, so both keys are JSON null, while its line key is an empty
  // string.
  EXPECT_TRUE(root["parent_key"].is_null());
  EXPECT_TRUE(root["incoming_token"].is_null());
  EXPECT_EQ(root["actor_is_subject"], false);
  Json turn = tree_node_json(tree[3]);
  EXPECT_EQ(turn["line_key"], "X|B50|C");
  EXPECT_EQ(turn["parent_key"], "X|B50");
  EXPECT_EQ(turn["incoming_token"], "C");
  EXPECT_EQ(turn["node_street"], "Turn");
  // A single hand gives every node a sample of 1, below the minimum of 2.
  EXPECT_TRUE(node_tree_from_facts(conn(), {}, 2).empty());
  // Read over both subjects, every node is the subject's exactly half the time.
  FactsQuery both;
  // With both subjects read, each node has one row with the actor flag set and one without. One of
  // two is a tie, and a tie counts as the villain's node.
  both.hero_only = false;
  for (const auto& n : node_tree_from_facts(conn(), both, 0)) EXPECT_FALSE(n.actor_is_subject);
  // A bucket matching every flop class works without any bound-parameter limit.
  FactsQuery all_flops;
  all_flops.flop_keys = texture::matching_flop_keys({});
  EXPECT_EQ(decision_node_from_facts(conn(), all_flops, {}).node_sample_size, 1);
  // An empty list that is present means no flop matches, unlike an absent list, which means no
  // flop filter.
  all_flops.flop_keys = std::vector<std::string>{};
  EXPECT_EQ(decision_node_from_facts(conn(), all_flops, {}).node_sample_size, 0);
}

}  // namespace
}  // namespace th::spots

namespace th::spots {
namespace {

TEST_F(FactsBuilder, SmallReadersShareTheQueryBuilder) {
  store(testing::heads_up_hand("1"));
  // Same action on another flop, so line counts add up to 2 while flop counts stay apart.
  store(testing::heads_up_hand("2", false, {"Kd", "Kc", "3h"}));
  conn().commit();
  build_node_facts_now(conn());
  auto samples = node_sample_sizes_by_line(conn(), {});
  EXPECT_EQ(samples.size(), 8u);
  EXPECT_EQ(samples[""], 2);
  EXPECT_EQ(samples["X|B50|C|X|X|X"], 2);

  auto flops = node_flop_counts(conn(), {}, {"X"});
  EXPECT_EQ(flops, (std::map<std::string, int64_t>{{"A72r", 1}, {"KK3r", 1}}));
  FactsQuery paired;
  paired.flop_keys = std::vector<std::string>{"KK3r"};
  EXPECT_EQ(node_flop_counts(conn(), paired, {"X"}).size(), 1u);

  auto inventory = matchup_inventory(conn(), {});
  ASSERT_EQ(inventory.size(), 1u);
  EXPECT_EQ(inventory[0].pot_type, "SRP");
  EXPECT_TRUE(inventory[0].hero_ip);
  EXPECT_TRUE(inventory[0].hero_is_pfr);
  // Both hands fall in one matchup, whose flops figure counts hands seen.
  EXPECT_EQ(inventory[0].flops, 2);

  EXPECT_EQ(subject_action_counts(conn(), {}, {"X"}), (std::map<std::string, int64_t>{{"B50", 2}}));
  EXPECT_TRUE(subject_action_counts(conn(), {}, {}).empty());  // the villain acts first
  FactsQuery oop;
  // The user is in position in both hands, so asking for out of position must leave nothing.
  oop.spot.hero_ip = false;
  EXPECT_TRUE(node_sample_sizes_by_line(conn(), oop).empty());
}

}  // namespace
}  // namespace th::spots

namespace th::spots {
namespace {

TEST_F(FactsBuilder, SubjectTablesAndPreflopCounts) {
  store(testing::heads_up_hand("1"));
  store(testing::no_flop_hand("2"));
  conn().commit();
  build_node_facts_now(conn());
  // p3 (the big blind) as a population of one.
  const std::string table = "test_subjects";
  // Only the hand that reached a flop counts here, although p3 was dealt into both.
  EXPECT_EQ(resolve_population_subjects(conn(), {{"TestSite", "p3"}}, table), 1);
  FactsQuery q;
  q.subjects_table = table;
  auto node = decision_node_from_facts(conn(), q, {});
  ASSERT_EQ(node.outcomes.size(), 1u);
  EXPECT_EQ(node.outcomes[0].action_token, "X");
  // Preflop subjects include the hand without a flop: two players in two hands make four.
  EXPECT_EQ(resolve_preflop_subjects(conn(), {{"TestSite", "p3"}, {"TestSite", "p2"}}, table), 4);

  PreflopCountQuery rfi;
  rfi.raise_count_before = 0;
  rfi.unopened = true;
  // One raise comes from the first hand and one fold from the second.
  EXPECT_EQ(preflop_action_counts(conn(), rfi), (std::map<std::string, int64_t>{{"fold", 1}, {"raise", 1}}));
  PreflopCountQuery everyone;
  everyone.hero_only = false;
  auto by_pos = preflop_action_counts_by_position(conn(), everyone);
  EXPECT_EQ(by_pos["SB"], (std::map<std::string, int64_t>{{"fold", 2}}));
  // The big blind has a single decision: in the hand without a flop the action never reached him.
  EXPECT_EQ(by_pos["BB"], (std::map<std::string, int64_t>{{"call", 1}}));
  // A table name cannot be bound as an SQL parameter, so text that is not a plain name has to
  // raise ValueError.
  EXPECT_THROW(resolve_population_subjects(conn(), {}, "x; DROP TABLE hands"), ValueError);
}

}  // namespace
}  // namespace th::spots

namespace th::spots {
namespace {

// The preflop cache keys on the derived-state generation: a build that only
// adds facts leaves it alone (new hands change the cache's fingerprint
// anyway); replacing stored facts or discarding them moves it.
TEST_F(FactsBuilder, GenerationMovesWhenStoredFactsChange) {
  int64_t first = store(testing::heads_up_hand("1"));
  store(testing::heads_up_hand("2"));
  conn().commit();
  const int64_t g0 = derived_generation(conn());
  build_node_facts_now(conn());
  EXPECT_EQ(derived_generation(conn()), g0);

  // Clearing the flag while the old facts stay in place makes the next build replace rows instead
  // of only adding them. The wrong position shows that the builder also rewrites the hand row.
  conn().execute("UPDATE hands SET node_facts_built = 0, hero_position = 'UTG' WHERE id = ?",
                 {first});
  conn().commit();
  // Only the unmarked hand is built again, hence 16 rows and not 32.
  EXPECT_EQ(build_node_facts_now(conn()), 16);
  EXPECT_EQ(derived_generation(conn()), g0 + 1);
  EXPECT_EQ(column("SELECT hero_position FROM hands WHERE id = ?", {first}),
            std::vector<std::string>{"BTN"});

  // Discarding the facts moves the generation once more and puts both hands back in the queue.
  reset_node_facts(conn());
  EXPECT_EQ(derived_generation(conn()), g0 + 2);
  EXPECT_EQ(count_hands_needing_node_facts(conn()), 2);
}

}  // namespace
}  // namespace th::spots
