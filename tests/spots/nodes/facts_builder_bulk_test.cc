// Large node-facts builds (worker threads computing batches on their own
// connections, indexes dropped and made again) against the plain path: the
// same hands built one batch at a time on one connection of a copy of the file.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "spots/nodes/facts_builder.h"
#include "nodes_db.h"

namespace th::spots {
namespace {

class BulkBuild : public testing::NodesDb {
 protected:
  // Every row of both fact tables and every hand's built flag and stored
  // position, in key order, one text line each.
  static std::vector<std::string> store_rows(db::Conn& c) {
    std::vector<std::string> out;
    for (const char* sql :
         {"SELECT * FROM hand_node_facts ORDER BY hand_id, subject_player_id, node_index",
          "SELECT * FROM hand_preflop_facts ORDER BY hand_id, subject_player_id, decision_index",
          "SELECT id, node_facts_built, hero_position FROM hands ORDER BY id"}) {
      for (const auto& r : c.execute(sql)) {
        std::string line;
        for (const auto& v : r.values()) line += v.repr() + " ";
        out.push_back(std::move(line));
      }
    }
    return out;
  }

  // Name and text of every index of the fact tables.
  std::vector<std::string> fact_indexes() {
    std::vector<std::string> out;
    for (const auto& r : conn().execute(
             "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
             " AND tbl_name IN ('hand_node_facts', 'hand_preflop_facts') ORDER BY name")) {
      out.push_back(r[0].as_text() + ": " + r[1].as_text());
    }
    return out;
  }

  // A copy of the database as it stands, built batch by batch on one
  // connection through build_node_facts_for_hands.
  std::unique_ptr<db::LockingConnection> reference_build() {
    conn().commit();
    auto path = dir_ / "reference.db";
    std::filesystem::copy_file(dir_ / "user.db", path);
    auto ref = db::connect(path.string());
    while (true) {
      std::vector<int64_t> ids = hand_ids_needing_node_facts(*ref, BUILD_BATCH_SIZE);
      if (ids.empty()) break;
      build_node_facts_for_hands(*ref, ids);
      ref->commit();
    }
    return ref;
  }

  int64_t count(const char* table) {
    return conn().execute(std::string("SELECT COUNT(*) FROM ") + table).scalar().as_int();
  }
};

TEST_F(BulkBuild, GivesTheRowsOfTheBatchByBatchBuildAndKeepsEveryIndex) {
  ASSERT_EQ(generate(5, 2300), 2300);
  // An index the schema does not know is made again like the others, and
  // stored positions the current rule disagrees with are rewritten.
  conn().execute("CREATE INDEX extra_facts_street ON hand_node_facts(node_street, hand_id)");
  conn().execute("UPDATE hands SET hero_position = 'UTG+9' WHERE id % 3 = 0");
  conn().commit();
  const std::vector<std::string> indexes = fact_indexes();
  ASSERT_TRUE(std::any_of(indexes.begin(), indexes.end(), [](const std::string& i) {
    return i.rfind("extra_facts_street:", 0) == 0;
  }));
  auto ref = reference_build();

  std::vector<int64_t> seen;
  int64_t facts =
      build_node_facts_now(conn(), std::nullopt, [&](int64_t hands, int64_t) { seen.push_back(hands); });
  EXPECT_EQ(seen, (std::vector<int64_t>{500, 1000, 1500, 2000, 2300}));
  EXPECT_EQ(facts, count("hand_node_facts"));
  EXPECT_GT(facts, 0);
  EXPECT_TRUE(node_facts_ready(conn()));
  EXPECT_EQ(store_rows(conn()), store_rows(*ref));
  EXPECT_EQ(fact_indexes(), indexes);
  EXPECT_EQ(conn().execute("SELECT COUNT(*) FROM hands WHERE hero_position = 'UTG+9'")
                .scalar()
                .as_int(),
            0);
}

TEST_F(BulkBuild, StopsAtTheLimitAndReplacesFactsOfHandsBuiltBefore) {
  ASSERT_EQ(generate(9, 2600), 2600);
  auto ref = reference_build();

  std::vector<int64_t> seen;
  build_node_facts_now(conn(), 1200, [&](int64_t hands, int64_t) { seen.push_back(hands); });
  EXPECT_EQ(seen, (std::vector<int64_t>{500, 1000, 1200}));
  EXPECT_EQ(count_hands_needing_node_facts(conn()), 1400);
  build_node_facts_now(conn());
  ASSERT_EQ(store_rows(conn()), store_rows(*ref));

  // Every hand unbuilt again, some facts gone and a stray one added: a full
  // build puts back exactly the rows of the first one.
  conn().execute("DELETE FROM hand_node_facts WHERE hand_id % 7 = 0");
  conn().execute("DELETE FROM hand_preflop_facts WHERE hand_id % 5 = 0");
  conn().execute(
      "INSERT INTO hand_node_facts (hand_id, subject_player_id, node_index, line_prefix,"
      " action_token, actor_is_subject, node_street, subject_ip, subject_is_pfr,"
      " subject_is_hero) SELECT max(id), 999, 0, '', 'X', 1, 'Flop', 0, 0, 0 FROM hands");
  conn().execute("UPDATE hands SET node_facts_built = 0");
  conn().commit();
  build_node_facts_now(conn());
  EXPECT_EQ(store_rows(conn()), store_rows(*ref));
}

// The import's connection keeps temporary files in memory; the build leaves
// that setting and the connection's temporary tables as they were.
TEST_F(BulkBuild, LeavesTheConnectionsTemporaryStoreAndTablesAsTheyWere) {
  ASSERT_EQ(generate(3, 2100), 2100);
  conn().execute("PRAGMA temp_store = MEMORY");
  build_node_facts_now(conn());
  EXPECT_EQ(conn().execute("PRAGMA temp_store").scalar().as_int(), 2);

  conn().execute("UPDATE hands SET node_facts_built = 0");
  conn().execute("CREATE TEMP TABLE kept (x INTEGER)");
  conn().execute("INSERT INTO temp.kept VALUES (7)");
  conn().commit();
  build_node_facts_now(conn());
  EXPECT_EQ(conn().execute("SELECT x FROM temp.kept").scalar().as_int(), 7);
  EXPECT_EQ(conn().execute("PRAGMA temp_store").scalar().as_int(), 2);
  EXPECT_TRUE(node_facts_ready(conn()));
}

}  // namespace
}  // namespace th::spots
