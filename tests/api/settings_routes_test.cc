/*
 * Checks the settings and onboarding routes over HTTP, together with the JSON file that keeps
 * their values. The fixture reads and writes that file directly, so a test can seed it before
 * start() or inspect what a request left behind. Bad input is met in two ways: a request with an
 * unknown choice is refused, while a bad value already in the file reads as a usable one. The last
 * test skips the server and calls the settings store itself.
 */
#include <filesystem>
#include <fstream>

#include "test_service.h"

namespace th::api {
namespace {

using testing::HttpResult;
using testing::read_text;
using testing::ServiceFixture;
namespace fs = std::filesystem;

// Reaches the settings file behind the routes' back. Seeding belongs before start(), as the tests
// here do it, so that the first request already meets the prepared content.
class SettingsRoutesTest : public ServiceFixture {
 protected:
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, and
  // the comparison in the test then fails normally.
  Json stored() { return Json::parse(read_text(dir_ / "data" / "app_config.json"), nullptr, false); }
  void write_settings(const std::string& text) {
    // Seeding happens before the server starts, so the data directory may not exist yet, and
    // opening the stream would not create it.
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data" / "app_config.json") << text;
  }
};

// The messages are compared character for character, quoting included: a value is put in single
// quotes, but one that holds an apostrophe, such as it's, is put in double quotes.
TEST_F(SettingsRoutesTest, RefusedValuesAnswer400WithTheExactMessageAndStoreNothing) {
  start();
  struct Case {
    const char* path;
    Json body;
    const char* detail;
  } cases[] = {
      {"/settings/theme", Json{{"theme", "blue"}},
       "Unknown theme: 'blue' (expected one of ['dark', 'light', 'system'])"},
      {"/settings/startup", Json{{"tab", "nope"}},
       "Unknown tab: 'nope' (expected one of ['last', 'lines', 'train', 'population', 'solve', 'results'])"},
      {"/settings/strength-split", Json{{"split", "it's"}},
       "Unknown hand-strength split: \"it's\" (expected one of ['Low Pair', 'Middle Pair', 'TPWK'])"},
      {"/settings/training", Json{{"difficulty", "hard"}, {"fade_floor", 7}},
       "unknown difficulty 'hard' (expected one of ['casual', 'standard', 'close_only', 'skip_trivial'])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpResult r = post(c.path, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], c.detail);
  }
  // The training request paired a valid floor of 7 with a bad difficulty. Reading the default 20
  // shows that validation comes before any write.
  EXPECT_EQ(get("/settings/training").body["fade_floor"], 20);  // neither value stored
  // Neither refused requests nor reads may create the file.
  EXPECT_FALSE(fs::exists(dir_ / "data" / "app_config.json"));
}

TEST_F(SettingsRoutesTest, StoredValuesOfWrongShapeReadAsDefaults) {
  // Each entry is wrong in its own way: unknown names, a number for a tab, a negative floor and
  // text for a flag.
  write_settings(R"({"theme": "blue", "startup_tab": 3, "strength_split": "x", "fade_floor": -4,
                     "results_display": {"show_ev": "yes"}})");
  start();
  EXPECT_EQ(get("/settings/theme").body["theme"], "system");
  EXPECT_EQ(get("/settings/startup").body["tab"], "last");
  EXPECT_EQ(get("/settings/strength-split").body,
            Json::parse(R"({"split":"Low Pair","options":["Low Pair","Middle Pair","TPWK"]})"));
  // The floor is a usable number out of range, so -4 is raised to 0 rather than replaced by the
  // default of 20.
  EXPECT_EQ(get("/settings/training").body["fade_floor"], 0);
  EXPECT_EQ(get("/settings/results-display").body["show_ev"], true);
}

TEST_F(SettingsRoutesTest, TrainingFadeFloorIsRaisedToZero) {
  start();
  // The difficulty is left out of the request and keeps its default, while -5 is stored as 0.
  HttpResult r = post("/settings/training", Json{{"fade_floor", -5}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, Json::parse(R"({"difficulty":"standard","fade_floor":0,
    "difficulties":["casual","standard","close_only","skip_trivial"]})"));
}

TEST_F(SettingsRoutesTest, LastViewKeepsScalarFiltersAsTextAndDropsThemAfterASwitch) {
  start();
  // Numbers and booleans become text, with true written as True. The empty string and the array
  // are dropped, so c and d are missing from the answer.
  HttpResult r = post("/settings/last-view",
                      Json{{"tab", "lines"}, {"section", "flop"},
                           {"filters", Json{{"a", 0.5}, {"b", true}, {"c", ""}, {"d", Json::array({1})}, {"e", 3}}}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["view"]["filters"], Json::parse(R"({"a":"0.5","b":"True","e":"3"})"));

  // Another database: the filters belong to the old one.
  std::string other = (dir_ / "other.db").string();
  ASSERT_EQ(post("/db/switch", Json{{"path", other}}).status, 200);
  HttpResult after = get("/settings/last-view");
  // The tab and section do not depend on the database and survive the switch; just the filters are
  // cleared.
  EXPECT_EQ(after.body["view"]["tab"], "lines");
  EXPECT_EQ(after.body["view"]["section"], "flop");
  EXPECT_TRUE(after.body["view"]["filters"].is_null());
}

TEST_F(SettingsRoutesTest, OnboardingStepsStayUniqueAndSorted) {
  start();
  post("/onboarding/dismiss", Json{{"step_id", "zeta"}});
  post("/onboarding/dismiss", Json{{"step_id", "alpha"}});
  // Dismissing zeta again must not add a second entry, and alpha sorts first although it was
  // dismissed later.
  HttpResult r = post("/onboarding/dismiss", Json{{"step_id", "zeta"}});
  EXPECT_EQ(r.body, Json::parse(R"({"completed":false,"dismissed_steps":["alpha","zeta"]})"));
  EXPECT_EQ(post("/onboarding/complete", Json()).body["completed"], true);
  // A reset clears the completed flag as well as the dismissed steps.
  EXPECT_EQ(post("/onboarding/reset", Json()).body, Json::parse(R"({"completed":false,"dismissed_steps":[]})"));
}

// A request may leave out show_showdown, which then reads true, but leaving out the other flags is
// a validation error.
TEST_F(SettingsRoutesTest, ResultsDisplayDefaultsShowdownToTrue) {
  start();
  HttpResult r = post("/settings/results-display", Json{{"show_net", false}, {"show_no_showdown", true}, {"show_ev", false}});
  EXPECT_EQ(r.body, Json::parse(R"({"show_net":false,"show_no_showdown":true,"show_showdown":true,"show_ev":false})"));
  EXPECT_EQ(post("/settings/results-display", Json{{"show_net", false}}).status, 422);
}

TEST_F(SettingsRoutesTest, StartupEntryNeedsTheShellsExecutable) {
  ::unsetenv("TARNHOLLOW_APP_EXE");
  start();
  HttpResult g = get("/settings/startup");
  EXPECT_EQ(g.body["available"], false);
  EXPECT_EQ(g.body["enabled"], false);
  EXPECT_TRUE(g.body["exe"].is_null());
  // A valid tab is saved even though enabling then fails.
  HttpResult p = post("/settings/startup", Json{{"tab", "train"}, {"enabled", true}});
  EXPECT_EQ(p.status, 400);
  EXPECT_EQ(p.body["detail"],
            "The backend was not started by the desktop app, so there is no executable to register.");
  // The request failed as a whole with 400, yet its tab was stored, so a client cannot take the
  // error to mean that nothing changed.
  EXPECT_EQ(get("/settings/startup").body["tab"], "train");

  std::string exe = (dir_ / "shell.exe").string();
  std::ofstream(exe) << "x";
  ::setenv("TARNHOLLOW_APP_EXE", exe.c_str(), 1);
  // The variable was set after start(), so the server must look it up when the request comes, not
  // once at start-up.
  HttpResult on = post("/settings/startup", Json{{"enabled", true}});
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body["enabled"], true);
  EXPECT_EQ(on.body["exe"], exe);
  EXPECT_EQ(post("/settings/startup", Json{{"enabled", false}}).body["enabled"], false);
  ::unsetenv("TARNHOLLOW_APP_EXE");
}

// Unreadable content counts as no settings. The first write moves the old text to a .bad file
// before a new one is made, so the user's data is not lost.
TEST_F(SettingsRoutesTest, CorruptSettingsFileReadsEmptyAndIsKeptAsideOnWrite) {
  write_settings("{ this is not json");
  start();
  EXPECT_EQ(get("/settings/theme").body["theme"], "system");
  EXPECT_EQ(post("/settings/theme", Json{{"theme", "dark"}}).status, 200);
  EXPECT_EQ(read_text(dir_ / "data" / "app_config.json.bad"), "{ this is not json");
  EXPECT_EQ(stored()["theme"], "dark");
}

TEST(SettingsStore, CohortInstallIdAndMilestones) {
  auto dir = testing::make_temp_dir();
  Settings s(dir / "app_config.json");
  // This makes 71 characters with the accented one, of which the first 60 are kept.
  std::string long_cohort(70, 'c');
  long_cohort += "é";  // characters, not bytes
  s.set_cohort(long_cohort);
  EXPECT_EQ(*s.get_cohort(), std::string(60, 'c'));
  // An empty cohort removes the key instead of storing an empty string.
  s.set_cohort(std::string());
  EXPECT_FALSE(s.read_all().contains("cohort"));

  // The first call creates the id and saves it; later calls must return the same one.
  std::string id = s.get_install_id();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(s.get_install_id(), id);
  EXPECT_EQ(s.read_all()["install_id"], id);

  // The result tells whether the milestone is new, so a repeat gives false and adds no second
  // entry.
  EXPECT_TRUE(s.record_milestone("first_solve"));
  EXPECT_FALSE(s.record_milestone("first_solve"));
  EXPECT_EQ(s.get_milestones(), std::vector<std::string>{"first_solve"});

  s.set_uploaded_event_count(-3);
  EXPECT_EQ(s.get_uploaded_event_count(), 0);
  // A cache budget of 0.5 is refused, while the 2.0 below is accepted.
  EXPECT_THROW(s.set_library_settings(std::nullopt, 0.5), ValueError);
  // Names are trimmed before blanks and duplicates go, so " a " and "a" end up as one entry and
  // the first-seen order stays.
  s.set_library_settings(std::vector<std::string>{" a ", "", "a", "b"}, 2.0);
  EXPECT_EQ(s.get_library_settings()["extra_dirs"], Json::parse(R"(["a","b"])"));
  EXPECT_EQ(s.get_library_settings()["cache_budget_gb"], 2.0);
  // No fixture owns this directory, so the test removes it itself.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace th::api
