// The population decision node and tree against a real server: a saved
// group's node from the live walk before the store is built and the same
// answer from the store afterwards, both sides of a hand counted, switching
// groups, the 409s before a build, unknown buckets and groups.
#include <thread>

#include <gtest/gtest.h>

#include "api/import_job.h"
#include "db/connection.h"
#include "test_service.h"
#include "../spots/nodes/fixture_hands.h"

namespace th::api {
namespace {

using testing::ServiceFixture;

class PopulationSpotsRoutes : public ServiceFixture {
 protected:
  // Three heads-up hands between p1 (the user, BTN) and p3 (BB), a three-way
  // flop and a hand without a flop, stored unbuilt; saved groups 1 {p1, p3}
  // and 2 {p3}; texture bucket 1 matching every flop.
  void seed_database() {
    auto conn = db::connect(*base_config().db_path);
    import_documents(*conn, spots::testing::route_fixture_documents());
    conn->execute("INSERT INTO player_groups (id, name) VALUES (1, 'both'), (2, 'blinds')");
    conn->execute(
        "INSERT INTO player_group_members (group_id, site_name, screen_name) VALUES"
        " (1, 'TestSite', 'p1'), (1, 'TestSite', 'p3'), (2, 'TestSite', 'p3')");
    conn->execute("INSERT INTO texture_buckets (id, name, rule_json) VALUES (1, 'all', '{}')");
    conn->commit();
    conn->close();
  }

  void rebuild_facts() {
    auto job = post("/node-facts/rebuild", Json::object());
    ASSERT_EQ(job.status, 200);
    for (int i = 0; i < 500; ++i) {
      auto r = get("/node-facts/rebuild/" + job.body["job_id"].get<std::string>());
      if (r.body["status"] != "running") {
        ASSERT_EQ(r.body["status"], "done") << r.text;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "rebuild did not finish";
  }

  static constexpr const char* kBoth = "group_id=1&exclude_active_identity=false";
};

TEST_F(PopulationSpotsRoutes, LiveWalkBeforeTheBuildThenTheStore) {
  std::filesystem::create_directories(base_config().data_dir);
  start();
  seed_database();
  const std::string root = std::string("/spots/population/decision-node?") + kBoth;

  // Before the build: the walk answers the node; buckets and the tree refuse.
  auto live = get(root);
  ASSERT_EQ(live.status, 200) << live.text;
  EXPECT_EQ(live.body["group_size"], 2);
  EXPECT_EQ(live.body["node_sample_size"], 6) << "three hands, each from both seats";
  EXPECT_EQ(live.body["node_street"], "Flop");
  EXPECT_EQ(live.body["outcomes"]["X"]["hand_ids"].size(), 6u);
  EXPECT_EQ(live.body["outcomes"]["X"]["hand_class_counts"], (Json{{"Low Pair", 1}}));
  auto bet = get(root + "&line=X&hero_ip=true");
  EXPECT_EQ(bet.body["node_sample_size"], 3);
  EXPECT_EQ(bet.body["outcomes"]["B50"]["hand_class_counts"], (Json{{"TPGK", 3}}));

  auto sliced = get(root + "&texture_bucket_id=1");
  EXPECT_EQ(sliced.status, 409);
  EXPECT_EQ(sliced.body["detail"],
            "Bucket-sliced pool stats need the precomputed table -- POST /node-facts/rebuild first.");
  auto early_tree = get(std::string("/spots/population/tree?") + kBoth);
  EXPECT_EQ(early_tree.status, 409);
  EXPECT_EQ(early_tree.body["detail"],
            "Decision-node stats haven't been built yet -- POST /node-facts/rebuild first.");

  // Another saved group with the same thresholds: its own node, not the cached one.
  auto blinds = get("/spots/population/decision-node?group_id=2&exclude_active_identity=false");
  EXPECT_EQ(blinds.body["group_size"], 1);
  EXPECT_EQ(blinds.body["node_sample_size"], 3);
  // With the active identity excluded, the user's account leaves group 1.
  EXPECT_EQ(get("/spots/population/decision-node?group_id=1").body["group_size"], 1);

  rebuild_facts();
  auto stored = get(root);
  EXPECT_EQ(stored.body, live.body);
  EXPECT_EQ(get(root + "&line=X&hero_ip=true").body, bet.body);
  EXPECT_EQ(get(root + "&texture_bucket_id=1").body, live.body);
  EXPECT_EQ(get("/spots/population/decision-node?group_id=2&exclude_active_identity=false").body,
            blinds.body);

  auto tree = get(std::string("/spots/population/tree?min_sample_size=3&") + kBoth);
  ASSERT_EQ(tree.status, 200) << tree.text;
  EXPECT_EQ(tree.body["group_size"], 2);
  EXPECT_EQ(tree.body["node_count"], 8);
  EXPECT_EQ(tree.body["nodes"][0]["line_key"], "");
  EXPECT_EQ(tree.body["nodes"][0]["node_sample_size"], 6);
  auto one_side = get("/spots/population/tree?min_sample_size=3&group_id=2"
                      "&exclude_active_identity=false&hero_ip=false");
  EXPECT_EQ(one_side.body["group_size"], 1);
  EXPECT_EQ(one_side.body["nodes"][0]["node_sample_size"], 3);
  EXPECT_EQ(get(std::string("/spots/population/tree?min_sample_size=7&") + kBoth).body["node_count"],
            0);

  // A threshold group before any statistics recompute matches nobody.
  auto nobody = get("/spots/population/tree?min_sample_size=0");
  EXPECT_EQ(nobody.body, (Json{{"nodes", Json::array()}, {"node_count", 0}, {"group_size", 0}}));
}

TEST_F(PopulationSpotsRoutes, UnknownBucketsAndGroups) {
  std::filesystem::create_directories(base_config().data_dir);
  start();
  seed_database();
  for (const char* route : {"decision-node", "tree"}) {
    SCOPED_TRACE(route);
    const std::string base = std::string("/spots/population/") + route;
    auto bucket = get(base + "?texture_bucket_id=999");
    EXPECT_EQ(bucket.status, 404);
    EXPECT_EQ(bucket.body["detail"], "Unknown texture_bucket_id: 999");
  }
  EXPECT_EQ(get("/spots/population/decision-node?line=X&line=Q").status, 422);
  auto group = get("/spots/population/decision-node?group_id=999");
  EXPECT_EQ(group.status, 404);
  EXPECT_EQ(group.body["detail"], "Unknown group_id: 999");
  rebuild_facts();
  auto tree_group = get("/spots/population/tree?group_id=999");
  EXPECT_EQ(tree_group.status, 404);
  EXPECT_EQ(tree_group.body["detail"], "Unknown group_id: 999");
}

}  // namespace
}  // namespace th::api
