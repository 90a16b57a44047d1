/*
 * Checks the player identity routes against a running service, together with the background re-tag
 * jobs they start. Tests insert hands straight into the database, change the active identity or
 * its aliases over HTTP, poll the job until it ends, and then read the hero columns back through
 * the app's own connection. A job runs while the test goes on, so its results may be read only
 * after wait_done has returned. The last test calls the rule that picks a hand's subject directly,
 * without a service.
 */
#include <chrono>
#include <thread>

#include "db/identities.h"
#include "ohh/ohh.h"
#include "spots/retag.h"
#include "test_service.h"

namespace th::api {
namespace {

using testing::HttpResult;
using testing::ServiceFixture;
using namespace std::chrono_literals;

// A three-handed hand: the button raises to 3, the small blind folds, the big
// blind calls, then checks down a flop; the button wins 6.5 (rake 0.5).
ohh::OHHHand three_handed(const std::string& game, const std::string& a, const std::string& b, const std::string& c,
                          int hero) {
  // hero is a player id, not a seat: ids 0, 1 and 2 hold a, b and c in seats 1, 2 and 3, with the
  // button in seat 1.
  ohh::OHHHand h;
  h.site_name = "PokerStars";
  h.network_name = "PokerStars";
  h.game_type = "Holdem";
  h.table_name = "T";
  h.table_size = 6;
  h.game_number = game;
  h.start_date_utc = "2024-01-01T10:00:00";
  h.currency = "USD";
  h.small_blind_amount = 0.5;
  h.big_blind_amount = 1;
  h.bet_limit.bet_type = "NL";
  h.dealer_seat = 1;
  h.hero_player_id = hero;
  h.players = {{0, 1, a, 100}, {1, 2, b, 100}, {2, 3, c, 100}};
  ohh::Round pre{0, "Preflop", {}, {}};
  auto act = [](int n, std::optional<int> p, std::string what, double amount) {
    ohh::Action x;
    x.action_number = n;
    x.player_id = p;
    x.action = std::move(what);
    x.amount = amount;
    return x;
  };
  // The big blind's call adds 2 to the 1 already posted, while the raise is 3 in all. The money in
  // is 0.5 + 3 + 3 = 6.5, the pot set below; less the 0.5 rake, the button collects 6.0.
  pre.actions = {act(0, 1, "Post SB", 0.5), act(1, 2, "Post BB", 1), act(2, 0, "Raise", 3), act(3, 1, "Fold", 0),
                 act(4, 2, "Call", 2)};
  ohh::Round flop{1, "Flop", {"2c", "7d", "Kh"}, {act(5, 2, "Check", 0), act(6, 0, "Check", 0)}};
  h.rounds = {pre, flop};
  ohh::Pot pot;
  pot.amount = 6.5;
  pot.rake = 0.5;
  ohh::PlayerWin win;
  win.player_id = 0;
  win.win_amount = 6.0;
  pot.player_wins = {win};
  h.pots = {pot};
  return h;
}

class PlayersRoutesTest : public ServiceFixture {
 protected:
  // Writes a hand into three tables, past the import, and leaves hero_position, hero_net_result
  // and hero_saw_showdown unset until a re-tag fills them. h must have a hero id, because the
  // optional is dereferenced.
  void insert(const ohh::OHHHand& h) {
    db::Conn& conn = *app().db_state()->db;
    int64_t id = conn.execute(
                         "INSERT INTO hands (site_name, network_name, game_number, game_type, table_name, table_size,"
                         " start_date_utc, currency, small_blind_amount, big_blind_amount, ante_amount, bet_type,"
                         " dealer_seat, hero_player_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                         {db::Value(h.site_name), db::Value(h.network_name), db::Value(h.game_number),
                          db::Value(h.game_type), db::Value(h.table_name), db::Value(int64_t{h.table_size}),
                          db::Value(h.start_date_utc), db::Value(h.currency), db::Value(h.small_blind_amount),
                          db::Value(h.big_blind_amount), db::Value(0.0), db::Value("NL"),
                          db::Value(int64_t{h.dealer_seat}), db::Value(int64_t{*h.hero_player_id})})
                     .lastrowid;
    for (const auto& p : h.players) {
      conn.execute("INSERT INTO hand_players (hand_id, player_id, seat, name, starting_stack, is_hero) VALUES (?,?,?,?,?,?)",
                   {db::Value(id), db::Value(int64_t{p.id}), db::Value(int64_t{p.seat}), db::Value(p.name),
                    db::Value(p.starting_stack), db::Value(p.id == *h.hero_player_id)});
    }
    conn.execute("INSERT INTO hand_documents (hand_id, ohh_json) VALUES (?, ?)",
                 {db::Value(id), db::Value(ohh::write_document({h}))});
    conn.commit();
  }
  Json hand_row(const std::string& game) {
    auto row = app().db_state()->db->execute(
        "SELECT hero_player_id, hero_position, hero_net_result, hero_saw_showdown FROM hands WHERE game_number = ?",
        {db::Value(game)}).fetchone();
    return Json(*row);
  }
  // Polls about every 10 ms, up to 500 times, so for roughly 5 seconds plus the requests. An
  // answer whose status is not running is returned at once, an error body included. On timeout the
  // result is null, and comparisons with done then fail.
  Json wait_done(const std::string& job_id) {
    for (int i = 0; i < 500; ++i) {
      HttpResult r = get("/players/retag/status/" + job_id);
      if (r.body["status"] != "running") return r.body;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }
};

TEST_F(PlayersRoutesTest, NewDatabaseHasOneActiveMeWithoutAliases) {
  start();
  HttpResult r = get("/players/identities");
  ASSERT_EQ(r.body.size(), 1u);
  EXPECT_EQ(r.body[0]["name"], "Me");
  EXPECT_EQ(r.body[0]["aliases"], Json::array());
  EXPECT_EQ(r.body[0]["is_active"], true);
}

TEST_F(PlayersRoutesTest, AliasesMoveBetweenIdentitiesAndReTagOnlyWhenTheActiveSetChanges) {
  start();
  int64_t me = get("/players/identities").body[0]["id"];
  int64_t other = post("/players/identities", Json{{"name", "Villain"}}).body["id"];
  std::string me_path = "/players/identities/" + std::to_string(me);
  std::string other_path = "/players/identities/" + std::to_string(other);

  // Villain is not active, so giving it a name changes no hand's subject and no job is started.
  HttpResult inactive = post(other_path + "/aliases", Json{{"site_name", "PokerStars"}, {"screen_name", "v1"}});
  EXPECT_TRUE(inactive.body["retag_job_id"].is_null());
  // The same name now goes to the active identity, which takes it from Villain and starts a job.
  HttpResult active = post(me_path + "/aliases", Json{{"site_name", "PokerStars"}, {"screen_name", "v1"}});
  EXPECT_TRUE(active.body["retag_job_id"].is_string());
  EXPECT_EQ(active.body["aliases"], Json::parse(R"([{"site_name":"PokerStars","screen_name":"v1"}])"));
  EXPECT_EQ(get(other_path).status, 405);  // no GET route for one identity
  EXPECT_EQ(get("/players/identities").body[1]["aliases"], Json::array());  // Villain lost it

  // Taking a name away from the active identity re-tags too.
  HttpResult taken = post(other_path + "/aliases", Json{{"site_name", "PokerStars"}, {"screen_name", "v1"}});
  EXPECT_TRUE(taken.body["retag_job_id"].is_string());

  // Removing through an identity that does not hold the name is refused.
  httplib::Headers none;
  auto del = client_->Delete(me_path + "/aliases", none, R"({"site_name":"PokerStars","screen_name":"v1"})",
                             "application/json");
  EXPECT_EQ(del->status, 404);
}

TEST_F(PlayersRoutesTest, UnknownIdentitiesAndDeletingTheActiveOne) {
  start();
  int64_t me = get("/players/identities").body[0]["id"];
  HttpResult r = post("/players/identities/999/activate", Json());
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["detail"], "Unknown identity: 999");
  // Me is active, so its deletion is refused; the later one succeeds because X was never
  // activated.
  auto del = client_->Delete("/players/identities/" + std::to_string(me));
  EXPECT_EQ(del->status, 409);
  EXPECT_EQ(Json::parse(del->body)["detail"], "Can't delete the active identity -- activate a different one first");
  int64_t other = post("/players/identities", Json{{"name", "X"}}).body["id"];
  auto ok = client_->Delete("/players/identities/" + std::to_string(other));
  EXPECT_EQ(Json::parse(ok->body), (Json{{"deleted", other}}));
  EXPECT_EQ(get("/players/retag/status/nope").body["detail"], "Unknown job_id: nope");
  EXPECT_EQ(wrap(client_->Patch("/players/identities/abc", R"({"name":"y"})", "application/json")).status, 422);
}

TEST_F(PlayersRoutesTest, ReTagToAnotherIdentityAndBackRestoresEveryHeroColumn) {
  start();
  insert(three_handed("1", "hero", "sb", "bb", 0));
  insert(three_handed("2", "bb", "hero", "sb", 1));
  insert(three_handed("3", "x", "y", "z", 2));
  // Columns as the import computes them.
  int64_t me = get("/players/identities").body[0]["id"];
  // insert left the hero columns unset, so a first activation fills them; the snapshot in before
  // is only meaningful once that job is done.
  ASSERT_EQ(wait_done(post("/players/identities/" + std::to_string(me) + "/activate", Json()).body["job_id"])["status"],
            "done");
  Json before[] = {hand_row("1"), hand_row("2"), hand_row("3")};
  EXPECT_EQ(before[0]["hero_position"], "BTN");
  EXPECT_DOUBLE_EQ(before[0]["hero_net_result"].get<double>(), 3.0);

  int64_t villain = post("/players/identities", Json{{"name", "BB regular"}}).body["id"];
  std::string vpath = "/players/identities/" + std::to_string(villain);
  // Added while the identity is inactive, so it is the activation on the next line that re-tags.
  post(vpath + "/aliases", Json{{"site_name", "PokerStars"}, {"screen_name", "bb"}});
  Json job = wait_done(post(vpath + "/activate", Json()).body["job_id"]);
  EXPECT_EQ(job["status"], "done");
  // The hand without bb counts too: it must be visited to have its subject cleared.
  EXPECT_EQ(job["total"], 3);
  EXPECT_EQ(job["processed"], 3);
  EXPECT_EQ(hand_row("1")["hero_player_id"], 2);
  EXPECT_EQ(hand_row("1")["hero_position"], "BB");
  // The big blind paid 1 + 2 and won nothing.
  EXPECT_DOUBLE_EQ(hand_row("1")["hero_net_result"].get<double>(), -3.0);
  // In hand 2 the name bb is player 0, on the button, so the subject follows the name and not the
  // position.
  EXPECT_EQ(hand_row("2")["hero_player_id"], 0);
  EXPECT_TRUE(hand_row("3")["hero_player_id"].is_null());  // "bb" did not sit there
  EXPECT_TRUE(hand_row("3")["hero_net_result"].is_null());
  // One flag in each of the two hands where bb sat, none in the third.
  auto heroes = app().db_state()->db->execute("SELECT SUM(is_hero) FROM hand_players").scalar().as_int();
  EXPECT_EQ(heroes, 2);

  // Back to "Me" without aliases: every hand's subject is its exporting account again.
  ASSERT_EQ(wait_done(post("/players/identities/" + std::to_string(me) + "/activate", Json()).body["job_id"])["status"],
            "done");
  // Whole rows are compared, so the showdown column must return too. The subjects are again the
  // ids 0, 1 and 2 given to three_handed, although hand 3 had lost its own in between.
  EXPECT_EQ(hand_row("1"), before[0]);
  EXPECT_EQ(hand_row("2"), before[1]);
  EXPECT_EQ(hand_row("3"), before[2]);
  EXPECT_EQ(app().db_state()->db->execute("SELECT SUM(is_hero) FROM hand_players").scalar().as_int(), 3);
  EXPECT_FALSE(db::get_app_setting(*app().db_state()->db, db::kRetagIncompleteKey).has_value());
}

TEST_F(PlayersRoutesTest, ReTagResetsTheDerivedStateAndObservedNamesCountSeats) {
  start();
  insert(three_handed("1", "hero", "sb", "bb", 0));
  insert(three_handed("2", "bb", "hero", "sb", 1));
  uint64_t gen = app().db_state()->derived->population_subjects_generation;
  int64_t me = get("/players/identities").body[0]["id"];
  wait_done(post("/players/identities/" + std::to_string(me) + "/activate", Json()).body["job_id"]);
  EXPECT_GT(app().db_state()->derived->population_subjects_generation, gen);

  post("/players/identities/" + std::to_string(me) + "/aliases", Json{{"site_name", "PokerStars"}, {"screen_name", "hero"}});
  Json names = get("/players/observed-names").body;
  ASSERT_EQ(names.size(), 3u);
  // Three distinct names sit in both hands, so each has a count of 2 and it does not matter which
  // comes first.
  EXPECT_EQ(names[0]["hand_count"], 2);
  Json hero_row;
  for (const auto& n : names) {
    if (n["screen_name"] == "hero") hero_row = n;
  }
  EXPECT_EQ(hero_row["identity_id"], me);
  EXPECT_EQ(hero_row["identity_name"], "Me");
}

TEST(ResolveSubject, FirstAliasInPlayerOrderElseTheDocumentsHero) {
  ohh::OHHHand h = three_handed("1", "a", "b", "c", 2);
  EXPECT_EQ(spots::resolve_subject_player_id(h, {}), 2);
  // Player order wins over alias order: c is listed first, but b has id 1 and comes before c with
  // id 2.
  EXPECT_EQ(spots::resolve_subject_player_id(h, {{"PokerStars", "c"}, {"PokerStars", "b"}}), 1);
  // The name a matches but the site does not, so the result is empty. The document's hero stands
  // in for an empty alias list, not for aliases that do not fit.
  EXPECT_EQ(spots::resolve_subject_player_id(h, {{"GGPoker", "a"}}), std::nullopt);
}

}  // namespace
}  // namespace th::api
