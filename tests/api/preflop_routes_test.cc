// The /spots/preflop routes against a real server and database, with and
// without solver baseline files.
#include <filesystem>
#include <fstream>

#include "db/connection.h"
#include "spots/hand_builder.h"
#include "spots/preflop/cache.h"
#include "spots/store_hands.h"
#include "test_service.h"

namespace th::api {
namespace {

using spots::testing::HandBuilder;
using testing::HttpResult;
using testing::ServiceFixture;

// Checks the preflop cache, overview and range grid over HTTP, with hands built so that every
// expected figure can be counted by hand. One of these three holdings is picked by index for each
// hand, the hands are stored through a separate connection, and the first overview request builds
// the cache that later requests use. Solver baseline files, where a test wants them, are written
// before the server starts. The tests cover no baselines, a matching pair of files, and a file
// that cannot be used.
const char* const kCards[][2] = {{"7c", "2d"}, {"Ah", "Kd"}, {"9s", "9d"}};

// Six-max, button seat 1; the user (player 6, CO) opens to 2.5 and everyone
// folds; or, with `limp`, the user open-limps and the big blind checks.
ohh::OHHHand co_hand(int number, int cards, bool limp = false) {
  HandBuilder b(0.5, 1.0);
  // Seconds run from 10 to 59, so the time stays valid with two digits for any non-negative
  // number: hand 36 gets 46. Times repeat after fifty hands; the hand number does not.
  b.number(std::to_string(number)).at("2024-02-01T10:00:" + std::to_string(10 + number % 50));
  b.button(1).hero(6);
  // Player ids equal seat numbers, so player 6 in seat 6 is the cutoff when seat 1 has the button.
  for (int p = 1; p <= 6; ++p) b.seat(p, p);
  b.round("Preflop").cards(6, "Dealt Cards", {kCards[cards][0], kCards[cards][1]});
  // Seats 4 and 5 fold, so the pot is still unopened when the user acts.
  b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(4, "Fold").act(5, "Fold");
  if (limp) {
    b.act(6, "Call", 1.0).act(1, "Fold").act(2, "Fold").act(3, "Check");
  } else {
    b.act(6, "Raise", 2.5).act(1, "Fold").act(2, "Fold").act(3, "Fold");
  }
  return b.build();
}

class PreflopRoutesTest : public ServiceFixture {
 protected:
  void store(const std::vector<ohh::OHHHand>& hands) {
    // Opens its own connection to the service's database file, so the commit below is what makes
    // the hands visible to the server.
    db::LockingConnection conn(app().db_state()->path, 5.0);
    for (const auto& h : hands) spots::testing::store_hand(conn, h);
    conn.commit();
  }
  std::filesystem::path baseline_dir() { return dir_ / "data" / "solver" / "preflop_baselines"; }
  void write(const std::string& name, const Json& j) {
    std::filesystem::create_directories(baseline_dir());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // caller goes on.
    std::ofstream(baseline_dir() / name) << j.dump();
  }
};

TEST_F(PreflopRoutesTest, CacheOverviewAndGridWithoutBaselines) {
  start();
  std::vector<ohh::OHHHand> hands;
  // i % 3 gives AKo to hands 1, 4 and 7, 99 to hands 2, 5 and 8, and 72o to hands 3, 6 and 9. Hand
  // 9 is the limp.
  for (int i = 1; i <= 9; ++i) hands.push_back(co_hand(i, i % 3, i == 9));
  store(hands);

  // Asking for the status does not build the cache: it reports not ready and not building, with
  // only the hand count and an estimate.
  HttpResult cold = get("/spots/preflop/cache");
  ASSERT_EQ(cold.status, 200) << cold.text;
  EXPECT_EQ(cold.body["ready"], false);
  EXPECT_EQ(cold.body["building"], false);
  EXPECT_EQ(cold.body["hero_hands"], 9);
  EXPECT_EQ(cold.body["elapsed_seconds"], nullptr);
  EXPECT_EQ(cold.body["estimate_seconds"], 0.0);  // 9 / 18000, one decimal
  EXPECT_EQ(cold.body["measured"], false);

  HttpResult o = get("/spots/preflop/overview");
  ASSERT_EQ(o.status, 200) << o.text;
  EXPECT_EQ(o.body["baseline"], nullptr);
  EXPECT_EQ(o.body["summary"]["vpip"]["opportunities"], 9);
  EXPECT_EQ(o.body["summary"]["vpip"]["count"], 9);
  // The limp counts for VPIP but not for PFR, hence 8 of 9.
  EXPECT_EQ(o.body["summary"]["pfr"]["count"], 8);
  ASSERT_EQ(o.body["rfi"].size(), 1u);
  EXPECT_EQ(o.body["rfi"][0]["position"], "CO");
  EXPECT_EQ(o.body["rfi"][0]["opportunities"], 9);  // an open limp is unopened too
  EXPECT_EQ(o.body["rfi"][0]["call_count"], 1);

  HttpResult warm = get("/spots/preflop/cache");
  EXPECT_EQ(warm.body["ready"], true);
  EXPECT_EQ(warm.body["measured"], true);
  EXPECT_TRUE(std::filesystem::exists(app().settings.cache_dir() /
                                      spots::preflop_cache_file_name(app().db_state()->path)));

  // Filter row in memory; an empty end date is absent, as on every other route.
  EXPECT_EQ(get("/spots/preflop/overview?end_date=").body["summary"],
            get("/spots/preflop/overview").body["summary"]);
  // The user sits in the cutoff in all nine hands, so a button filter leaves nothing.
  EXPECT_EQ(get("/spots/preflop/overview?hero_position_filter=BTN")
                .body["summary"]["vpip"]["opportunities"],
            0);
  EXPECT_EQ(get("/spots/preflop/overview?num_players=6&has_ante=false")
                .body["summary"]["vpip"]["opportunities"],
            9);

  // Memoised until the file changes: a new hand shows up.
  store({co_hand(10, 1)});
  EXPECT_EQ(get("/spots/preflop/overview").body["summary"]["vpip"]["opportunities"], 10);

  HttpResult grid = get("/spots/preflop/range-grid?action=raise&raise_count_before=0&unopened=true");
  ASSERT_EQ(grid.status, 200) << grid.text;
  // 13 pairs, 78 suited and 78 offsuit classes make 169: the grid lists each class even though
  // only three were dealt.
  EXPECT_EQ(grid.body.size(), 169u);
  EXPECT_EQ(grid.body["AKo"]["opportunities"], 4);  // hands 1, 4, 7 and 10
  EXPECT_EQ(grid.body["AKo"]["pct"], 100.0);
  // 99 was raised in hands 2, 5 and 8 and never just called, so a count of 3 shows that
  // hand_level_stat decides what is counted here, not action.
  EXPECT_EQ(get("/spots/preflop/range-grid?action=call&hand_level_stat=vpip").body["99"]["count"],
            3);

  HttpResult bad = get("/spots/preflop/range-grid?action=shove&hand_level_stat=x");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.body["detail"].size(), 2u);
  EXPECT_EQ(get("/spots/preflop/range-grid").status, 422);  // action is required
}

TEST_F(PreflopRoutesTest, BaselineBlockFlagsFrequencyAndComposition) {
  write("baselines.v1.json",
        Json{{"schema_version", 1},
             {"sims", {{"6max_100", {{"table_size", 6}, {"stack_bb", 100}, {"rake_pct", 5},
                                     {"rake_cap_bb", 3}}}}},
             {"rows",
              Json::array(
                  {Json{{"sim", "6max_100"}, {"metric", "summary"}, {"stat", "vpip"},
                        {"value", 0.25}, {"unavailable_reason", nullptr}},
                   Json{{"sim", "6max_100"}, {"metric", "summary"}, {"stat", "fold_to_squeeze"},
                        {"value", nullptr}, {"unavailable_reason", "no squeeze tree"}},
                   Json{{"sim", "6max_100"}, {"metric", "rfi"}, {"hero", "CO"},
                        {"actions", {{"R", 0.3}, {"F", 0.7}}}, {"missing", Json::array({"C"})},
                        {"reach", 1.0}}})}});
  // The solver opens only AKo from CO; the user opens 7-2 and 9-9 as well.
  write("ranges.v1.json",
        Json{{"schema_version", 1},
             {"sims",
              {{"6max_100",
                {{"rfi:CO",
                  {{"AKo", {{"w", 1.0}, {"n", 12}, {"R", 1.0}, {"F", 0.0}}},
                   {"72o", {{"w", 1.0}, {"n", 12}, {"R", 0.0}, {"F", 1.0}}}}}}}}}});
  start();
  std::vector<ohh::OHHHand> hands;
  // Each holding comes up 12 times in 36 hands, and all of them are raised.
  for (int i = 1; i <= 36; ++i) hands.push_back(co_hand(i, i % 3));
  store(hands);

  HttpResult o = get("/spots/preflop/overview");
  ASSERT_EQ(o.status, 200) << o.text;
  const Json& b = o.body["baseline"];
  ASSERT_TRUE(b.is_object()) << o.text;
  EXPECT_EQ(b["sim"]["id"], "6max_100");
  // The sim in the file has no such key, so false is the default.
  EXPECT_EQ(b["sim"]["no_flop_no_drop"], false);
  EXPECT_EQ(b["basis"]["matched_hands"], 36);
  EXPECT_EQ(b["basis"]["has_ranges"], true);
  // The file stores fractions and the reply gives percentages: 0.25 becomes 25.0.
  EXPECT_EQ(b["summary"]["vpip"]["baseline"], 25.0);
  EXPECT_EQ(b["summary"]["vpip"]["hero"], 100.0);
  EXPECT_EQ(b["summary"]["vpip"]["flag"]["direction"], "more");
  // A stat with no solver value has a null baseline and no flag, and its entry carries no "hero"
  // key.
  EXPECT_EQ(b["summary"]["fold_to_squeeze"]["baseline"], nullptr);
  EXPECT_EQ(b["summary"]["fold_to_squeeze"]["flag"], nullptr);
  EXPECT_FALSE(b["summary"]["fold_to_squeeze"].contains("hero"));

  const Json& cell = b["rfi"]["CO"];
  EXPECT_EQ(cell["baseline"]["raise_pct"], 30.0);
  EXPECT_EQ(cell["baseline"]["call_pct"], nullptr);  // missing: no figure
  EXPECT_EQ(cell["hero"]["opportunities"], 36);
  EXPECT_EQ(cell["flag"]["action"], "R");
  // The user opens 36 of 36, so 100 - 30 = 70 percentage points.
  EXPECT_EQ(cell["flag"]["delta_pp"], 70.0);
  const Json& raise = cell["composition"]["R"];
  EXPECT_EQ(raise["hero_n"], 36);
  // Half the sum of the differences in share: the user has one third on each holding, the solver
  // everything on AKo, so (2/3 + 1/3 + 1/3) / 2 = 0.667.
  EXPECT_EQ(raise["tv"], 0.667);  // two thirds of the user's opens are outside the solver's
  EXPECT_EQ(raise["flag"], true);
  // Counts hand classes, not hands. 72o is in the solver's range with a raise frequency of 0, and
  // 99 is absent from it; both count as off.
  EXPECT_EQ(raise["off"], 2);     // 72o and 99, 12 times each
  EXPECT_EQ(raise["top"][0]["hero_n"], 12);
  EXPECT_FALSE(cell["composition"].contains("C"));
}

TEST_F(PreflopRoutesTest, UnreadableBaselinesLeaveTheServiceRunning) {
  write("baselines.v1.json", Json{{"schema_version", 2}, {"sims", Json::object()}, {"rows", {}}});
  start();
  store({co_hand(1, 0)});
  HttpResult o = get("/spots/preflop/overview");
  ASSERT_EQ(o.status, 200) << o.text;
  // A baseline file with another schema version is treated like no file at all, and the user's own
  // figures are still served.
  EXPECT_EQ(o.body["baseline"], nullptr);
  EXPECT_EQ(o.body["summary"]["pfr"]["count"], 1);
}

}  // namespace
}  // namespace th::api
