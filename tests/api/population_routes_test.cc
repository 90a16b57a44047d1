// Population statistics, the recompute job and saved player groups against a
// real server.
#include <chrono>
#include <thread>

#include "api/population_job.h"
#include "db/identities.h"
#include "spots/hand_builder.h"
#include "spots/store_hands.h"
#include "test_service.h"

namespace th::api {
namespace {

using namespace std::chrono_literals;
using spots::testing::HandBuilder;
using testing::HttpResult;
using testing::ServiceFixture;

// Drives the population and player-group routes over HTTP against a running service, and calls the
// recompute job once directly. Hands go in through the service's own database connection; a POST
// then starts the job, which is polled by its id until it stops running, and the group queries
// read what it computed. The order matters, since the same queries are checked empty before the
// job. The second test walks one saved group through create, extend, rename, shrink and delete, so
// its steps rely on the state left by earlier ones.
class PopulationRoutesTest : public ServiceFixture {
 protected:
  // Stores `n` hands where `opener` raises and wins on the flop against
  // `caller`; `folder` folds preflop. No pot-win rows: the job backfills them.
  void hands(int n, const std::string& opener, const std::string& caller, const std::string& folder) {
    db::Conn& conn = *app().db_state()->db;
    for (int i = 0; i < n; ++i) {
      // The number joins both names and the index, so "lagfish0" and "fishlag0" stay distinct when
      // the roles swap. The pot is 0.5 + 3 + 3 = 6.5: the flop bet of 4 gets no call and is not
      // part of it.
      ohh::OHHHand h = HandBuilder()
                           .number(opener + caller + std::to_string(i))
                           .button(1)
                           .seat(1, 1)
                           .seat(2, 2)
                           .seat(3, 3)
                           .round("Preflop")
                           .act(2, "Post SB", 0.5)
                           .act(3, "Post BB", 1)
                           .act(1, "Raise", 3)
                           .act(2, "Fold")
                           .act(3, "Call", 2)
                           .round("Flop", {"Ah", "7d", "2c"})
                           .act(3, "Check")
                           .act(1, "Bet", 4)
                           .act(3, "Fold")
                           .pot(6.5, 0, {{1, 6.5}})
                           .build();
      // Players are indexed by seat order, so index 1 is the small blind that folds and index 2
      // the big blind that calls.
      h.players[0].name = opener;
      h.players[1].name = folder;
      h.players[2].name = caller;
      spots::testing::store_hand(conn, h);
    }
    // One commit covers the whole batch. The job is handed a database path rather than this
    // connection, so uncommitted rows would be invisible to it.
    conn.commit();
  }

  // Polls every 10 ms, up to 1000 times, so a stuck job costs about ten seconds and then yields a
  // JSON null, which fails the caller's check for "done". The start is checked with EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  Json recompute() {
    HttpResult start = post("/population/recompute", Json());
    EXPECT_EQ(start.status, 200);
    std::string id = start.body["job_id"];
    for (int i = 0; i < 1000; ++i) {
      HttpResult r = get("/population/recompute/status/" + id);
      if (r.body["status"] != "running") return r.body;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  HttpResult patch(const std::string& path, const Json& body) {
    return wrap(client_->Patch(path, body.dump(), "application/json"));
  }
  HttpResult del(const std::string& path) { return wrap(client_->Delete(path)); }

  // Joins members as "site/name" separated by spaces and keeps the order of the reply, so
  // comparing the string checks order as well as content.
  static std::string names(const Json& members) {
    std::string out;
    for (const auto& m : members) {
      out += (out.empty() ? "" : " ") + m["site_name"].get<std::string>() + "/" +
             m["screen_name"].get<std::string>();
    }
    return out;
  }
};

TEST_F(PopulationRoutesTest, RecomputeThenThresholdAndSavedGroups) {
  start();
  hands(60, "lag", "fish", "nit");
  hands(10, "fish", "lag", "rare");
  EXPECT_EQ(get("/population/group?min_hands=0").body["count"], 0);  // nothing computed yet
  EXPECT_TRUE(get("/population/group").body["computed_at"].is_null());

  Json job = recompute();
  EXPECT_EQ(job["status"], "done") << job.dump();
  EXPECT_EQ(job["player_count"], 4);
  EXPECT_TRUE(job["error"].is_null());
  EXPECT_TRUE(job.contains("seconds"));
  // One winner per hand gives 60 + 10 = 70 rows, although the hands were stored without any.
  EXPECT_EQ(app().db_state()->db->execute("SELECT COUNT(*) FROM hand_pot_wins").scalar().as_int(), 70);

  // lag: 70 hands, VPIP 100, PFR 60/70, WWSF 60/70; fish: 70, 100, 10/70, 10/70.
  HttpResult r = get("/population/group?pfr_min=50&exclude_active_identity=false");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["count"], 1);
  EXPECT_EQ(names(r.body["members"]), "TestSite/lag");
  // A reference into r.body, so it must be read before r is assigned again below.
  const Json& lag = r.body["members"][0];
  EXPECT_EQ(lag["hand_count"], 70);
  EXPECT_DOUBLE_EQ(lag["vpip_pct"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(lag["pfr_pct"].get<double>(), 100.0 * 60 / 70);
  EXPECT_DOUBLE_EQ(lag["wwsf_pct"].get<double>(), 100.0 * 60 / 70);
  // With a single member the average is that member's own figure, 60 of 70 or about 85.7.
  EXPECT_DOUBLE_EQ(r.body["avg_pfr"].get<double>(), 100.0 * 60 / 70);
  // 19 characters is the length of a date and time to the second, such as 2024-02-01T10:00:00.
  EXPECT_EQ(r.body["computed_at"].get<std::string>().size(), 19u);

  // The lower bound is inclusive: both listed players sit at exactly 100.
  r = get("/population/group?vpip_min=100");  // nit (0) and rare (10 hands) miss
  EXPECT_EQ(names(r.body["members"]), "TestSite/fish TestSite/lag");
  EXPECT_DOUBLE_EQ(r.body["avg_vpip"].get<double>(), 100.0);
  // No percentage is below zero, so the group is empty. Averages must then be 0.0 and members an
  // empty array, not null.
  r = get("/population/group?vpip_max=-1");
  EXPECT_EQ(r.body["count"], 0);
  EXPECT_EQ(r.body["avg_vpip"], 0.0);
  EXPECT_EQ(r.body["members"], Json::array());

  // A saved group lists its member without stats with zeros.
  HttpResult g = post("/player-groups", Json{{"name", "mix"},
                                             {"members", Json::array({Json{{"site_name", "TestSite"}, {"screen_name", "rare"}},
                                                                      Json{{"site_name", "TestSite"}, {"screen_name", "ghost"}}})}});
  ASSERT_EQ(g.status, 200) << g.text;
  // The threshold does not apply to a saved group: "rare" folded all ten hands, so its VPIP is 0,
  // yet it stays listed under vpip_min=99. The id is a JSON number, so dump() gives bare digits
  // for the URL.
  r = get("/population/group?group_id=" + g.body["id"].dump() + "&vpip_min=99");
  EXPECT_EQ(names(r.body["members"]), "TestSite/ghost TestSite/rare");
  EXPECT_EQ(r.body["members"][0]["hand_count"], 0);
  EXPECT_EQ(r.body["members"][1]["hand_count"], 10);

  EXPECT_EQ(get("/population/group?group_id=999").status, 404);
  EXPECT_EQ(get("/population/group?group_id=999").body["detail"], "Unknown group_id: 999");
  // Both bad parameters are reported together, one entry each, rather than stopping at the first.
  r = get("/population/group?vpip_min=abc&min_hands=x");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["detail"].size(), 2u);

  HttpResult missing = get("/population/recompute/status/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["detail"], "Unknown job_id: nope");
}

TEST_F(PopulationRoutesTest, PlayerGroupRoutes) {
  start();
  db::Conn& conn = *app().db_state()->db;
  // Two aliases under one identity: a group naming only b1 should later resolve to b2 as well.
  int64_t ident = db::create_identity(conn, "villain");
  db::add_alias(conn, ident, "S", "b1");
  db::add_alias(conn, ident, "S", "b2");

  Json members = Json::array({Json{{"site_name", "S"}, {"screen_name", "zz"}},
                              Json{{"site_name", "S"}},  // no screen_name: dropped
                              Json{{"site_name", "S"}, {"screen_name", "b1"}}});
  HttpResult created = post("/player-groups", Json{{"name", " regs "}, {"description", "d"}, {"members", members}});
  ASSERT_EQ(created.status, 200) << created.text;
  EXPECT_EQ(created.body["name"], "regs");
  EXPECT_EQ(created.body["description"], "d");
  EXPECT_EQ(names(created.body["members"]), "S/zz S/b1");  // request order
  EXPECT_EQ(created.body["member_count"], 2);
  std::string path = "/player-groups/" + created.body["id"].dump();

  // Names are trimmed before the uniqueness check, so the trailing spaces do not make this a new
  // name.
  HttpResult dup = post("/player-groups", Json{{"name", "regs  "}});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(dup.body["detail"], "A group named 'regs' already exists");
  HttpResult unnamed = post("/player-groups", Json{{"name", "  "}});
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_EQ(unnamed.body["detail"], "A group needs a name");
  // A body without a name gets the same answer as a blank one.
  EXPECT_EQ(post("/player-groups", Json::object()).body["detail"], "A group needs a name");

  HttpResult one = get(path);
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(names(one.body["members"]), "S/b1 S/zz");  // stored: by screen name
  // b1 brings in b2 through the shared identity, while zz has no identity and stands for itself.
  // Two stored members thus resolve to three.
  EXPECT_EQ(names(one.body["resolved_members"]), "S/b1 S/b2 S/zz");
  EXPECT_EQ(one.body["resolved_count"], 3);

  HttpResult added = post(path + "/members", Json{{"members", Json::array({Json{{"site_name", "S"}, {"screen_name", "b1"}}})}});
  ASSERT_EQ(added.status, 200) << added.text;
  EXPECT_EQ(added.body["added"], 0);
  // Of the three entries b1 is already stored and x has no site, so one is added and the stored
  // count goes from 2 to 3. The alias b2 is not part of that count.
  added = post(path + "/members", Json{{"members", Json::array({Json{{"site_name", "S"}, {"screen_name", "b1"}},
                                                              Json{{"screen_name", "x"}},
                                                              Json{{"site_name", "T"}, {"screen_name", "new"}}})}});
  EXPECT_EQ(added.body["added"], 1);
  EXPECT_EQ(added.body["member_count"], 3);
  EXPECT_EQ(added.body["name"], "regs");

  HttpResult other = post("/player-groups", Json{{"name", "other"}, {"members", Json::array({Json{{"site_name", "T"}, {"screen_name", "new"}}})}});
  HttpResult in = get("/players/groups?site_name=T&screen_name=new");
  // "other" comes first although it was created second.
  EXPECT_EQ(in.body, (Json{{"groups", Json::array({"other", "regs"})}}));
  EXPECT_EQ(get("/players/groups?site_name=T").status, 422);

  HttpResult renamed = patch("/player-groups/" + other.body["id"].dump(), Json{{"name", "regs"}});
  EXPECT_EQ(renamed.status, 409);
  EXPECT_EQ(renamed.body["detail"], "A group named 'regs' already exists");
  renamed = patch(path, Json{{"name", " sharks "}});
  ASSERT_EQ(renamed.status, 200) << renamed.text;
  EXPECT_EQ(renamed.body["name"], "sharks");
  // The request held only a name, and the earlier description "d" is now null: a patch that leaves
  // the description out clears it.
  EXPECT_TRUE(renamed.body["description"].is_null());

  HttpResult listed = get("/player-groups");
  ASSERT_EQ(listed.body["groups"].size(), 2u);
  // The refused rename left this group's name as it was.
  EXPECT_EQ(listed.body["groups"][0]["name"], "other");
  EXPECT_EQ(listed.body["groups"][1]["member_count"], 3);

  HttpResult removed = del(path + "/members?site_name=T&screen_name=new");
  ASSERT_EQ(removed.status, 200) << removed.text;
  EXPECT_EQ(names(removed.body["members"]), "S/b1 S/zz");

  HttpResult gone = del(path);
  EXPECT_EQ(gone.body, (Json{{"deleted", true}}));
  std::string unknown = "Unknown group_id: " + created.body["id"].dump();
  // The list is built left to right before the loop body runs, so all five requests have been sent
  // to the deleted id by the first check.
  for (const HttpResult& r : {get(path), del(path), patch(path, Json{{"name", "x"}}),
                              post(path + "/members", Json{{"members", Json::array()}}),
                              del(path + "/members?site_name=S&screen_name=zz")}) {
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body["detail"], unknown);
  }
  // The other group's membership survives the deletion.
  EXPECT_EQ(get("/players/groups?site_name=T&screen_name=new").body["groups"], Json::array({"other"}));
}

TEST(PopulationRecomputeJob, FailureEndsTheRecordInError) {
  PopulationRecomputeProgress job("j1");
  // Runs on the test's own thread with a path whose folder does not exist. The failure must end up
  // in the record instead of escaping as an exception.
  run_population_recompute_job(job, "/nonexistent-folder/for/sure/user.db");
  Json rec = job.to_json();
  EXPECT_EQ(rec["job_id"], "j1");
  EXPECT_EQ(rec["status"], "error");
  EXPECT_EQ(rec["player_count"], 0);
  EXPECT_FALSE(rec["error"].get<std::string>().empty());
  EXPECT_TRUE(job.finished());
}

}  // namespace
}  // namespace th::api
