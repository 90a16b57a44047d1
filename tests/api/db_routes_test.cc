/*
 * Exercises the database routes against a running service: switching files, the recent list, the
 * choice of file at startup, and the hand count that triggers a preflop warm. Each test starts the
 * service itself, since one of them has to prepare the saved settings first. Files live under the
 * fixture's dir_, and app() gives direct access to the service's state for checks the routes don't
 * offer.
 */
#include <filesystem>
#include <fstream>

#include "test_service.h"

namespace th::api {
namespace {

using testing::HttpResult;
using testing::ServiceFixture;
namespace fs = std::filesystem;

class DbRoutesTest : public ServiceFixture {};

TEST_F(DbRoutesTest, SwitchingToTheOpenFileIsRefused) {
  start();
  std::string current = get("/db/current").body["path"];
  HttpResult r = post("/db/switch", Json{{"path", current}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["detail"], "Already the active database");
}

TEST_F(DbRoutesTest, SwitchCreatesANewDatabaseInANewFolder) {
  start();
  std::string target = (dir_ / "new" / "deeper" / "x.db").string();
  HttpResult r = post("/db/switch", Json{{"path", target}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["path"], target);
  EXPECT_EQ(r.body["total_hands"], 0);
  // The file and its missing parent folders exist after the switch. The checks below then expect
  // the current path, the recent list and the saved setting to agree on it.
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(get("/db/current").body["path"], target);
  EXPECT_EQ(get("/db/recent").body["recent"][0]["path"], target);
  EXPECT_EQ(app().settings.get_active_db_path(), target);
}

TEST_F(DbRoutesTest, RecentListKeepsTheLastTenNewestFirstWithoutDuplicates) {
  start();
  std::vector<std::string> paths;
  // Eleven switches against a limit of ten push out db0. Entry i is then paths[10 - i], so entry 0
  // is db10 and entry 9 is db1.
  for (int i = 0; i < 11; ++i) {
    paths.push_back((dir_ / ("db" + std::to_string(i) + ".db")).string());
    ASSERT_EQ(post("/db/switch", Json{{"path", paths.back()}}).status, 200);
  }
  Json recent = get("/db/recent").body["recent"];
  ASSERT_EQ(recent.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(recent[i]["path"], paths[10 - i]);
  // Switching to a listed file moves its entry to the front without adding a second one, so db10
  // slips to index 1.
  ASSERT_EQ(post("/db/switch", Json{{"path", paths[4]}}).status, 200);
  recent = get("/db/recent").body["recent"];
  EXPECT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent[0]["path"], paths[4]);
  EXPECT_EQ(recent[1]["path"], paths[10]);

  // db4 is active now, so db10 can be deleted. Its entry stays in the list, marked as not existing
  // and with a null time.
  fs::remove(paths[10]);
  recent = get("/db/recent").body["recent"];
  EXPECT_EQ(recent[1]["exists"], false);
  EXPECT_TRUE(recent[1]["modified_at"].is_null());
  EXPECT_EQ(recent[0]["exists"], true);
  EXPECT_TRUE(recent[0]["modified_at"].is_string());
}

TEST_F(DbRoutesTest, SwitchToANonDatabaseFailsAndKeepsTheOldOneWorking) {
  start();
  std::string before = get("/db/current").body["path"];
  std::string text = (dir_ / "notes.txt").string();
  // The temporary stream is destroyed at the end of this statement, which flushes the text to disk
  // before the request reads it.
  std::ofstream(text) << "these are not the pages of a database, just some words that fill a header\n";
  HttpResult r = post("/db/switch", Json{{"path", text}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["detail"], "DatabaseError: file is not a database");
  // The failed switch must leave the earlier database both active and answering.
  HttpResult cur = get("/db/current");
  EXPECT_EQ(cur.status, 200);
  EXPECT_EQ(cur.body["path"], before);
}

TEST_F(DbRoutesTest, RelativeAndHomePathsAreMadeAbsolute) {
  start();
  std::string home = (dir_ / "home").string();
  fs::create_directories(home);
  // Copied into a string because the later setenv may invalidate the pointer getenv returned.
  std::string old_home = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  HttpResult r = post("/db/switch", Json{{"path", "~/in-home.db"}});
  ::setenv("HOME", old_home.c_str(), 1);
  // Checked after HOME is put back, because a failing ASSERT returns at once and would leave the
  // changed value to later tests.
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["path"], (fs::path(home) / "in-home.db").string());
}

TEST_F(DbRoutesTest, UnopenableSavedPathFallsBackToTheDefaultDatabase) {
  Config c = base_config();
  // With no path in the config, startup has to consult the saved setting, which is written below
  // before the service starts.
  c.db_path.reset();
  fs::create_directories(c.data_dir);
  std::string bad = (dir_ / "garbage.db").string();
  std::ofstream(bad) << "not a database at all, not even close to one, definitely text\n";
  Settings(c.config_path).record_active_db_path(bad);
  start_with(c);
  EXPECT_EQ(get("/db/current").body["path"], (c.data_dir / "tarnhollow.db").string());
  EXPECT_EQ(app().settings.get_active_db_path(), bad);  // the setting is left alone
}

TEST_F(DbRoutesTest, PreflopWarmStartsOnlyFromFiveThousandHeroHands) {
  start();
  auto db = app().db_state()->db;
  // Inserts hands numbered from `from` up to but not including `from + count`, each with a hero.
  // The values follow the column order of the statement. The second call continues at 4999 so game
  // numbers don't repeat.
  auto insert_hands = [&](int from, int count) {
    std::vector<db::Params> rows;
    for (int i = from; i < from + count; ++i) {
      rows.push_back({db::Value("TestSite"), db::Value("Net"), db::Value(std::to_string(i)), db::Value("Holdem"),
                      db::Value("T"), db::Value(int64_t{6}), db::Value("2024-01-01T00:00:00Z"), db::Value("USD"),
                      db::Value(0.5), db::Value(1.0), db::Value(0.0), db::Value("NL"), db::Value(int64_t{1}),
                      db::Value(int64_t{1})});
    }
    db->executemany(
        "INSERT INTO hands (site_name, network_name, game_number, game_type, table_name, table_size, start_date_utc,"
        " currency, small_blind_amount, big_blind_amount, ante_amount, bet_type, dealer_seat, hero_player_id)"
        " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
        rows);
    db->commit();
  };
  insert_hands(0, 4999);
  // Compared as a difference, so the test doesn't depend on the counter's value after startup.
  int before = app().preflop_warms_started.load();
  reset_db_derived_state(app());
  EXPECT_EQ(app().preflop_warms_started.load(), before);
  // The single extra row brings the total from 4,999 to exactly 5,000, which must be enough for
  // the next reset to start one warm.
  insert_hands(4999, 1);
  reset_db_derived_state(app());
  EXPECT_EQ(app().preflop_warms_started.load(), before + 1);
}

}  // namespace
}  // namespace th::api
