// The Lines screen and node-facts routes against a real server: live
// fallback and 409 before the store is built, the rebuild job, validation of
// lines and buckets, and the store's answers afterwards.
#include <thread>

#include <gtest/gtest.h>

#include "api/import_job.h"
#include "db/connection.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_cache.h"
#include "spots/preflop/cache.h"
#include "test_service.h"
#include "../spots/nodes/fixture_hands.h"

namespace th::api {
namespace {

using testing::ServiceFixture;

// Adds hands straight to the database file, past the import routes, so that a test can choose
// whether they arrive before or after the server starts.
class SpotsRoutes : public ServiceFixture {
 protected:
  // Imports the hand-made hands into the service's database file, unbuilt.
  void import_fixture_hands() {
    // The database's directory must exist by now. Tests that import before start() create it
    // first.
    auto conn = db::connect(*base_config().db_path);
    import_documents(*conn, spots::testing::route_fixture_documents());
    conn->close();
  }

  // Polls for about 5 seconds, 500 tries 10 ms apart. It returns on any status other than running,
  // so the caller must still check for done; on a timeout it records a failure and returns null.
  Json wait_for_job(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      auto r = get("/node-facts/rebuild/" + id);
      EXPECT_EQ(r.status, 200);
      if (r.body["status"] != "running") return r.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "job did not finish";
    return {};
  }
};

TEST_F(SpotsRoutes, EmptyDatabaseIsReady) {
  start();
  auto s = get("/node-facts/status");
  // With no hands there is nothing to build, which counts as ready. The tree therefore answers 200
  // with no nodes rather than the 409 for an unbuilt store.
  EXPECT_EQ(s.body, (Json{{"ready", true}, {"pending", 0}}));
  auto tree = get("/spots/lines/tree");
  EXPECT_EQ(tree.status, 200);
  EXPECT_EQ(tree.body, (Json{{"nodes", Json::array()}, {"node_count", 0}}));
  auto f = get("/spots/filters");
  EXPECT_EQ(f.body["total_hands"], 0);
  EXPECT_EQ(get("/node-facts/rebuild/nope").body["detail"], "Unknown job_id: nope");
}

TEST_F(SpotsRoutes, StartUpBuildsHandsLeftUnbuilt) {
  // The server has not started yet, so the directory for the database file has to be made here.
  std::filesystem::create_directories(base_config().data_dir);
  import_fixture_hands();
  start();
  Json status;
  // The build runs beside the server, so start() may return before it is done and the status has
  // to be polled.
  for (int i = 0; i < 500; ++i) {
    status = get("/node-facts/status").body;
    if (status["ready"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status, (Json{{"ready", true}, {"pending", 0}}));
}

TEST_F(SpotsRoutes, StartUpLoadsTheCopyOfALargeBuiltStore) {
  std::filesystem::create_directories(base_config().data_dir);
  int64_t built = 0;
  {
    // Hand ids above the size from which the in-memory copy serves.
    auto conn = db::connect(*base_config().db_path);
    // SQLite keeps the last AUTOINCREMENT id in this table, which has no unique key on the name.
    // Any old row goes first, so that the insert leaves exactly one for hands.
    conn->execute("DELETE FROM sqlite_sequence WHERE name = 'hands'");
    // The next hand gets the id CACHE_MIN_HANDS + 11. High ids make the database look large
    // without storing that many hands.
    conn->execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('hands', ?)",
                  {spots::CACHE_MIN_HANDS + 10});
    conn->commit();
    import_documents(*conn, spots::testing::route_fixture_documents());
    spots::build_node_facts_now(*conn);
    conn->commit();
    // Counts the hands that have facts, as the least the in-memory copy must hold later.
    built = conn->execute("SELECT COUNT(DISTINCT hand_id) FROM hand_node_facts").fetchone()->operator[](0).as_int();
    conn->close();
  }
  ASSERT_GT(built, 0);
  // The copy belongs to the process, not to a server, so one left from earlier would satisfy the
  // checks below without start-up having loaded anything.
  spots::drop_node_facts_cache();
  start();
  spots::FactsCacheInfo info;
  // Loading also runs in the background; a nonzero hand count is the sign that the copy is in
  // place.
  for (int i = 0; i < 500 && info.hands == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    info = spots::node_facts_cache_info();
  }
  EXPECT_GE(info.hands, built);
  EXPECT_GT(info.rows, 0);
  // A database switch drops it with the rest of the per-database state.
  auto other = std::filesystem::path(base_config().data_dir) / "other.db";
  EXPECT_EQ(post("/db/switch", Json{{"path", other.string()}}).status, 200);
  EXPECT_EQ(spots::node_facts_cache_info().hands, 0);
}

// Follows one database from unbuilt to built and then rebuilt. The same node is asked for at each
// stage, and its answer must not depend on whether the live walk or the store produced it.
TEST_F(SpotsRoutes, LiveWalkUntilBuiltThenTheStore) {
  // Hands arrive after start-up, so nothing builds them until asked.
  start();
  import_fixture_hands();
  auto s = get("/node-facts/status");
  EXPECT_EQ(s.body, (Json{{"ready", false}, {"pending", 5}}));
  auto tree = get("/spots/lines/tree");
  // The tree has no live fallback, so it must refuse while hands are pending instead of showing an
  // incomplete picture.
  EXPECT_EQ(tree.status, 409);
  EXPECT_EQ(tree.body["detail"],
            "Decision-node stats haven't been built yet -- POST /node-facts/rebuild first.");

  // The single node falls back to the live walk.
  auto live = get("/spots/decision-node?line=X&hero_ip=true");
  ASSERT_EQ(live.status, 200);
  // Three of the five hands reach this node, and hero bets half the pot in each, hence 100 percent
  // for B50.
  EXPECT_EQ(live.body["node_sample_size"], 3);
  EXPECT_EQ(live.body["node_street"], "Flop");
  EXPECT_EQ(live.body["outcomes"]["B50"]["frequency"], 100.0);
  EXPECT_EQ(live.body["outcomes"]["B50"]["hand_class_counts"], (Json{{"TPGK", 3}}));
  EXPECT_TRUE(live.body["gto"].is_null());

  auto job = post("/node-facts/rebuild", Json::object());
  ASSERT_EQ(job.status, 200);
  Json done = wait_for_job(job.body["job_id"]);
  EXPECT_EQ(done["status"], "done");
  EXPECT_EQ(done["total_to_build"], 5);
  EXPECT_EQ(done["processed"], 5);
  // The row count belongs to these five fixture hands and has to be worked out again if they
  // change.
  EXPECT_EQ(done["facts_written"], 48);
  EXPECT_EQ(get("/node-facts/status").body, (Json{{"ready", true}, {"pending", 0}}));

  auto stored = get("/spots/decision-node?line=X&hero_ip=true");
  // The whole body is compared, so any difference in counts, ids or percentages between the two
  // ways of answering shows up.
  EXPECT_EQ(stored.body, live.body);

  // A full rebuild discards the facts: the preflop cache's generation and the
  // population subjects' generation both move, and the answers stay the same.
  int64_t derived_before = 0;
  {
    // The connection lives in its own block and is released before the rebuild job needs to write.
    auto conn = db::connect(*base_config().db_path);
    derived_before = spots::derived_generation(*conn);
  }
  uint64_t subjects_before = app().db_state()->derived->population_subjects_generation;
  Json again = wait_for_job(post("/node-facts/rebuild", Json{{"rebuild_all", true}}).body["job_id"]);
  EXPECT_EQ(again["status"], "done");
  // Writing 48 again shows that the old facts were replaced, not skipped as already built.
  EXPECT_EQ(again["facts_written"], 48);
  // A single step is not enough: the counter must move at least twice in the course of a full
  // rebuild.
  EXPECT_GE(app().db_state()->derived->population_subjects_generation, subjects_before + 2);
  {
    auto conn = db::connect(*base_config().db_path);
    EXPECT_GT(spots::derived_generation(*conn), derived_before);
  }
  EXPECT_EQ(get("/spots/decision-node?line=X&hero_ip=true").body, live.body);
  // Villain's node: sample sizes and ids, no classes.
  auto villain = get("/spots/decision-node");
  EXPECT_EQ(villain.body["outcomes"]["X"]["hand_class_counts"], Json::object());
  EXPECT_EQ(villain.body["outcomes"]["X"]["hand_ids"].size(), 3u);

  auto t = get("/spots/lines/tree?min_sample_size=3");
  ASSERT_EQ(t.status, 200);
  // The line shared by three hands, X,B50,C | X,X | X,B100,F, has 3 + 2 + 3 = 8 actions, and each
  // has one decision node before it.
  EXPECT_EQ(t.body["node_count"], 8);
  EXPECT_EQ(t.body["nodes"][0]["line_key"], "");
  EXPECT_TRUE(t.body["nodes"][0]["parent_key"].is_null());
  // The three flop nodes hold indexes 0 to 2, so index 3 is the first on the turn.
  EXPECT_EQ(t.body["nodes"][3]["node_street"], "Turn");
  // The tree leaves out the hand ids that the single-node route includes.
  EXPECT_FALSE(t.body["nodes"][0]["outcomes"]["X"].contains("hand_ids"));
  // No node has more than three hands, so a minimum of 4 empties the tree.
  EXPECT_EQ(get("/spots/lines/tree?min_sample_size=4").body["node_count"], 0);

  auto lines = get("/spots/lines");
  ASSERT_EQ(lines.body["lines"].size(), 1u);
  EXPECT_EQ(lines.body["lines"][0]["line"], "X,B50,C | X,X | X,B100,F");
  EXPECT_EQ(lines.body["lines"][0]["count"], 3);
  // The base is the hands that have a listed line, not the five imported ones, which would give
  // 60.
  EXPECT_EQ(lines.body["lines"][0]["percentage"], 100.0);

  auto rows = post("/spots/hands", Json{{"hand_ids", lines.body["lines"][0]["hand_ids"]}});
  EXPECT_EQ(rows.status, 200);
  EXPECT_EQ(rows.body.size(), 3u);

  auto f = get("/spots/filters");
  EXPECT_EQ(f.body["total_hands"], 5);
  EXPECT_EQ(f.body["hero_positions"], (Json{"BTN"}));

  // The range bar counts hands where the user saw the flop (not the fold
  // before the flop).
  auto bar = get("/spots/range-composition");
  // Five hands less the one folded before the flop leaves 4.
  EXPECT_EQ(bar.body["sample_size"], 4);
  EXPECT_EQ(bar.body["percentages"]["TPGK"], 100.0);
}

// A malformed line is a validation error, while a well-formed bucket id that does not exist is 404
// on each route that takes one.
TEST_F(SpotsRoutes, RefusesBadLinesAndUnknownBuckets) {
  start();
  struct Case {
    std::string query;
    int status;
  };
  // The escapes %7C, %25 and %2B stand for a bar, a percent sign and a plus. Each line parameter
  // carries one action, so X|B50 in one value is refused, while X and B200+ in two are accepted.
  for (const Case& c : {Case{"/spots/decision-node?line=X%7CB50", 422},
                        Case{"/spots/decision-node?line=", 422},
                        Case{"/spots/decision-node?line=B73%25", 422},
                        Case{"/spots/decision-node?line=X&line=B200%2B", 200},
                        Case{"/spots/decision-node?texture_bucket_id=999", 404},
                        Case{"/spots/lines?texture_bucket_id=999", 404},
                        Case{"/spots/lines/tree?texture_bucket_id=999", 404},
                        Case{"/spots/decision-node/gto-tree?texture_bucket_id=999", 404},
                        Case{"/spots/decision-node/gto-tree", 200}}) {
    SCOPED_TRACE(c.query);
    auto r = get(c.query);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 404) EXPECT_EQ(r.body["detail"], "Unknown texture_bucket_id: 999");
  }
  EXPECT_EQ(get("/spots/decision-node/gto-tree").body, (Json{{"nodes", Json::object()}}));
  // One entry that is not an integer refuses the whole list; the valid id beside it is not looked
  // up alone.
  EXPECT_EQ(post("/spots/hands", Json{{"hand_ids", {1, "x"}}}).status, 422);
}

}  // namespace
}  // namespace th::api
