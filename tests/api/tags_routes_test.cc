/*
 * Drives the tag, spot, ruleset and rule routes over HTTP and checks both the JSON replies and the
 * rows left in the database. Each test gets its own running service on an empty database, so ids
 * start at 1 and row counts can be compared with fixed numbers. The helpers build the chain that
 * the routes need: a spot first, then a ruleset on that spot, then rules in the ruleset, after
 * which a flop can be resolved to a winning action. Refused requests are followed by a row count
 * where nothing may have been stored.
 */
#include <httplib.h>

#include "api/app_state.h"
#include "test_service.h"

namespace th::api {
namespace {

using testing::HttpResult;
using testing::ServiceFixture;

const char* kFlopMessage = "flop must be exactly 3 comma-separated cards, e.g. Ah,Kh,7h";
// Matches three cards of one suit: Ah,Kh,7h fits, Ah,Kd,7h does not. Together with kAceHigh it
// gives flops that fit both rules, one rule or neither.
const Json kMonotone = Json{{"suitedness", {"m"}}};
const Json kAceHigh = Json{{"high_card_min", "A"}};

class TagsRoutesTest : public ServiceFixture {
 protected:
  // The base SetUp has to run first, because start() builds its paths from the temporary folder
  // made there.
  void SetUp() override {
    ServiceFixture::SetUp();
    start();
  }
  HttpResult patch(const std::string& path, const Json& body) {
    return wrap(client_->Patch(path, body.dump(), "application/json"));
  }
  HttpResult del(const std::string& path) { return wrap(client_->Delete(path)); }

  // Reads the service's own database, past the routes, so rows that no reply shows are counted
  // too. The name is joined into the SQL text, so it must be a plain table name.
  int64_t count(const std::string& table) {
    return app().db_state()->db->execute("SELECT COUNT(*) FROM " + table).scalar().as_int();
  }
  int64_t new_spot(const std::string& name) {
    HttpResult r = post("/spots", Json{{"name", name}});
    // An ASSERT cannot be used in a function that returns a value, so a bad status is recorded and
    // the code goes on. If the reply then has no id, get throws and the test ends there.
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body["id"].get<int64_t>();
  }
  int64_t new_ruleset(int64_t spot_id, const std::string& name) {
    HttpResult r = post("/rulesets", Json{{"spot_id", spot_id}, {"name", name}});
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body["id"].get<int64_t>();
  }
  int64_t new_rule(int64_t ruleset_id, const Json& rule, const std::string& action) {
    // The strategy carries nothing but the action, which is what winner() later reads back to tell
    // which rule won.
    HttpResult r = post("/rulesets/" + std::to_string(ruleset_id) + "/rules",
                        Json{{"rule", rule}, {"strategy", {{"action", action}}}});
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body["id"].get<int64_t>();
  }
  // The winning action for a flop typed as the query value ("" for no winner).
  std::string winner(int64_t ruleset_id, const std::string& flop) {
    // The flop goes into the URL unescaped, so a caller that wants spaces has to write them as
    // %20.
    HttpResult r = get("/rulesets/" + std::to_string(ruleset_id) + "/resolve?flop=" + flop);
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body["winner"].is_null() ? "" : r.body["winner"]["strategy"]["action"].get<std::string>();
  }
  // The rules of a ruleset without their ids.
  Json rules_without_ids(int64_t ruleset_id) {
    Json rules = get("/rulesets/" + std::to_string(ruleset_id) + "/rules").body;
    // Copied rules get new ids, so the id is dropped and the remaining fields, priority among
    // them, can be compared directly.
    for (auto& r : rules) r.erase("id");
    return rules;
  }
};

// Tagging works without importing hands first: the ids sent here have no stored hand behind them.
TEST_F(TagsRoutesTest, BulkApplyCountsEveryIdSentAndKeepsFirstContext) {
  HttpResult one = post("/tags/apply", Json{{"hand_ids", {3}}, {"tag_name", "hero call"},
                                            {"color", "#f00"}, {"context", {{"node", "river"}}}});
  ASSERT_EQ(one.status, 200) << one.text;
  EXPECT_EQ(one.body, (Json{{"id", 1}, {"name", "hero call"}, {"color", "#f00"}, {"applied_to", 1}}));

  HttpResult bulk = post("/tags/apply", Json{{"hand_ids", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
                                             {"tag_name", "hero call"}, {"color", "#0f0"},
                                             {"context", {{"node", "turn"}}}});
  ASSERT_EQ(bulk.status, 200) << bulk.text;
  // Hand 3 already has the tag but is still counted, so the reply says 10. The table also ends at
  // 10 rows, one from the first call and nine new ones, not 11.
  EXPECT_EQ(bulk.body["applied_to"], 10);
  // The tag exists by now, so its first colour stays and the #0f0 sent here is dropped.
  EXPECT_EQ(bulk.body["color"], "#f00");
  EXPECT_EQ(count("hand_tags"), 10);

  HttpResult hands = get("/tags/1/hands");
  ASSERT_EQ(hands.body.size(), 10u);
  // Hands come back in the order they were tagged, not by id: 3 came with the first call, 1 with
  // the second. Hand 3 also keeps its river context although the second call sent turn.
  EXPECT_EQ(hands.body[0], (Json{{"hand_id", 3}, {"context", {{"node", "river"}}}}));
  EXPECT_EQ(hands.body[1], (Json{{"hand_id", 1}, {"context", {{"node", "turn"}}}}));

  post("/tags/apply", Json{{"hand_ids", {3}}, {"tag_name", "a first"}});
  // The list is ordered by name, so the newer tag 2 comes before tag 1. A tag made without a
  // colour reports null.
  EXPECT_EQ(get("/tags").body,
            Json::parse(R"([{"id":2,"name":"a first","color":null},
                            {"id":1,"name":"hero call","color":"#f00"}])"));

  EXPECT_EQ(del("/hands/3/tags/1").body, (Json{{"removed", true}}));
  EXPECT_EQ(get("/tags/1/hands").body.size(), 9u);
  // Deleting the tag must also remove its nine remaining links in hand_tags, which the next count
  // proves.
  EXPECT_EQ(del("/tags/1").body, (Json{{"deleted", true}}));
  EXPECT_EQ(count("hand_tags"), 1);  // only hand 3's "a first" is left
  // A deleted tag lists no hands and answers with an empty array here.
  EXPECT_EQ(get("/tags/1/hands").body, Json::array());
}

TEST_F(TagsRoutesTest, ApplyRefusesMalformedBodiesWith422) {
  // Index 0 is a valid id. The string at 1 and the fraction at 2 are both reported in one reply,
  // each with its own position in the array.
  HttpResult r = post("/tags/apply", Json{{"hand_ids", {1, "two", 3.5}}, {"tag_name", "x"}});
  EXPECT_EQ(r.status, 422);
  ASSERT_EQ(r.body["detail"].size(), 2u);
  EXPECT_EQ(r.body["detail"][0]["loc"], Json::parse(R"(["body","hand_ids",1])"));
  EXPECT_EQ(r.body["detail"][1]["loc"], Json::parse(R"(["body","hand_ids",2])"));
  // A context has to be an object, so a bare string is refused even though the ids and the name
  // are fine.
  r = post("/tags/apply", Json{{"hand_ids", {1}}, {"tag_name", "x"}, {"context", "river"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["detail"][0]["loc"], Json::parse(R"(["body","context"])"));
  // Validation comes before the tag is created, so the refused name x leaves no row.
  EXPECT_EQ(count("tags"), 0);
}

TEST_F(TagsRoutesTest, MonotoneRuleWinsUntilAceHighIsReorderedFirst) {
  int64_t spot = new_spot("BTN vs BB");
  int64_t rs = new_ruleset(spot, "c-bet");
  int64_t mono = new_rule(rs, kMonotone, "check");
  int64_t ace = new_rule(rs, kAceHigh, "bet 33");
  Json rules = get("/rulesets/" + std::to_string(rs) + "/rules").body;
  ASSERT_EQ(rules.size(), 2u);
  // New rules are appended: priorities follow the order of creation, from 0, and the lowest
  // matching number wins.
  EXPECT_EQ(rules[0]["priority"], 0);
  EXPECT_EQ(rules[1]["priority"], 1);

  // This flop fits both rules, so priority decides. The next one has a diamond and leaves just the
  // ace rule, and the last, nine high in three suits, fits neither.
  EXPECT_EQ(winner(rs, "Ah,Kh,7h"), "check");
  EXPECT_EQ(winner(rs, "Ah,Kd,7h"), "bet 33");
  EXPECT_EQ(winner(rs, "9c,8d,2h"), "");
  // The list gives the new order from first to last, so the ace rule now beats the monotone rule
  // on the flop that fits both.
  HttpResult r = post("/rulesets/" + std::to_string(rs) + "/reorder", Json{{"rule_ids", {ace, mono}}});
  EXPECT_EQ(r.body, (Json{{"reordered", true}}));
  EXPECT_EQ(winner(rs, "Ah,Kh,7h"), "bet 33");
  EXPECT_EQ(winner(rs, "ah,%20Kh%20,7h"), "bet 33");  // trimmed, rank upper-cased
}

TEST_F(TagsRoutesTest, BadFlopsAnswer400) {
  int64_t rs = new_ruleset(new_spot("s"), "r");
  new_rule(rs, kMonotone, "check");
  // Each flop has a single fault, so the expected message does not depend on the order of the
  // checks: too few or too many cards, a repeated card, a bad rank, a bad suit and a card one
  // character long.
  struct Case {
    const char* flop;
    const char* detail;
  } cases[] = {
      {"Ah,Kh", kFlopMessage},
      {"Ah,Kh,7h,2c", kFlopMessage},
      {"Ah,Ah,7h", "duplicate card 'Ah' in flop"},
      {"Ah,Xh,7h", "bad card 'Xh' in flop: rank must be one of 23456789TJQKA"},
      {"Ah,Kz,7h", "bad card 'Kz' in flop: suit must be one of c, s, h, d"},
      {"Ah,K,7h", "bad card 'K' in flop: a card is a rank and a suit, e.g. Ah"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flop);
    HttpResult r = get("/rulesets/" + std::to_string(rs) + "/resolve?flop=" + c.flop);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], c.detail);
  }
  // Leaving the parameter out fails request validation with 422, whereas a flop that is present
  // but unreadable answers 400.
  EXPECT_EQ(get("/rulesets/" + std::to_string(rs) + "/resolve").status, 422);
}

TEST_F(TagsRoutesTest, MalformedRulesAndStrategiesAnswer422AndStoreNothing) {
  int64_t rs = new_ruleset(new_spot("s"), "r");
  std::string rules_path = "/rulesets/" + std::to_string(rs) + "/rules";
  HttpResult r = post(rules_path, Json{{"rule", {{"contains_ranks", {"Z"}}}},
                                      {"strategy", {{"action", "bet"}}}});
  EXPECT_EQ(r.status, 422);
  // The location stops at the rule as a whole; the field at fault is named in the message.
  EXPECT_EQ(r.body["detail"][0]["loc"], Json::parse(R"(["body","rule"])"));
  EXPECT_EQ(r.body["detail"][0]["msg"], "invalid rank 'Z' in contains_ranks");
  // A rule without conditions is valid, so both errors come from the strategy: the action is
  // missing and the confidence is not accepted.
  r = post(rules_path, Json{{"rule", Json::object()}, {"strategy", {{"confidence", "max"}}}});
  EXPECT_EQ(r.status, 422);
  ASSERT_EQ(r.body["detail"].size(), 2u);
  EXPECT_EQ(r.body["detail"][0]["loc"], Json::parse(R"(["body","strategy","action"])"));
  EXPECT_EQ(r.body["detail"][1]["loc"], Json::parse(R"(["body","strategy","confidence"])"));
  r = post(rules_path, Json{{"rule", "monotone"}, {"strategy", {{"action", "bet"}}}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["detail"][0]["loc"], Json::parse(R"(["body","rule"])"));
  EXPECT_EQ(count("strategy_rules"), 0);

  int64_t id = new_rule(rs, kMonotone, "check");
  // A flop has three cards, so a count of 5 can never occur and is refused. The patch must leave
  // the stored rule as it was.
  r = patch("/rules/" + std::to_string(id), Json{{"rule", {{"broadway_count", {5}}}}});
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["detail"][0]["msg"], "broadway_count entries must be 0..3");
  EXPECT_EQ(winner(rs, "Ah,Kh,7h"), "check");  // the stored rule still resolves

  // A patch with just a strategy keeps the rule's conditions, so the same flop still matches and
  // now gives the new action.
  r = patch("/rules/" + std::to_string(id), Json{{"strategy", {{"action", "bet"}, {"frequency", 0.5}}}});
  EXPECT_EQ(r.body, (Json{{"updated", true}}));
  EXPECT_EQ(winner(rs, "Ah,Kh,7h"), "bet");
  // The body is valid here, so the 404 comes from the unknown ruleset.
  EXPECT_EQ(post("/rulesets/999/rules", Json{{"rule", kMonotone}, {"strategy", {{"action", "x"}}}}).status,
            404);
}

TEST_F(TagsRoutesTest, ExportThenImportOntoAnotherSpotReproducesRulesAndPriorities) {
  int64_t spot = new_spot("BTN vs BB");
  int64_t rs = new_ruleset(spot, "c-bet");
  new_rule(rs, kMonotone, "check");
  new_rule(rs, kAceHigh, "bet 33");
  new_rule(rs, Json::object(), "bet 75");
  // The ids 3 and 1 rely on the empty database, where the three rules above got 1 to 3. Reordering
  // makes the priorities differ from the creation order, so a copy that simply renumbered rules by
  // id would be noticed.
  post("/rulesets/" + std::to_string(rs) + "/reorder", Json{{"rule_ids", {3, 1}}});

  HttpResult exported = get("/rulesets/" + std::to_string(rs) + "/export");
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.body["spot_name"], "BTN vs BB");
  EXPECT_EQ(exported.body["ruleset_name"], "c-bet");
  ASSERT_EQ(exported.body["rules"].size(), 3u);

  int64_t other = new_spot("CO vs BTN 3bet");
  // The export reply is passed on unchanged as data. Spot and name come from the request, so the
  // copy is not called c-bet.
  HttpResult imported = post("/rulesets/import",
                             Json{{"spot_id", other}, {"name", "copy"}, {"data", exported.body}});
  ASSERT_EQ(imported.status, 200) << imported.text;
  EXPECT_EQ(imported.body["spot_id"], other);
  EXPECT_EQ(imported.body["name"], "copy");
  int64_t copy = imported.body["id"].get<int64_t>();
  EXPECT_EQ(rules_without_ids(copy), rules_without_ids(rs));
  EXPECT_EQ(get("/spots/" + std::to_string(other) + "/rulesets").body,
            (Json::array({{{"id", copy}, {"spot_id", other}, {"name", "copy"}}})));

  // Exporting an unknown ruleset is a 404, while listing the rules of a deleted one gives an empty
  // array.
  HttpResult missing = get("/rulesets/99/export");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["detail"], "Unknown ruleset_id: 99");
}

TEST_F(TagsRoutesTest, BadImportDocumentsAnswer422AndCreateNothing) {
  int64_t spot = new_spot("s");
  Json good = {{"rule", kMonotone}, {"strategy", {{"action", "check"}}}};
  // In order: data that is not an object, no rules key, rules given as an object, a bad condition
  // in the second rule and a second strategy without an action. The 1 in the last two locations is
  // the index of the faulty rule.
  struct Case {
    Json data;
    Json loc;
  } cases[] = {
      {Json::array({good}), Json::parse(R"(["body","data"])")},
      {Json{{"ruleset_name", "x"}}, Json::parse(R"(["body","data","rules"])")},
      {Json{{"rules", {{"a", 1}}}}, Json::parse(R"(["body","data","rules"])")},
      {Json{{"rules", {good, {{"rule", {{"suitedness", {"mono"}}}}, {"strategy", {{"action", "x"}}}}}}},
       Json::parse(R"(["body","data","rules",1,"rule"])")},
      {Json{{"rules", {good, {{"rule", kMonotone}, {"strategy", Json::object()}}}}},
       Json::parse(R"(["body","data","rules",1,"strategy","action"])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.dump());
    HttpResult r = post("/rulesets/import", Json{{"spot_id", spot}, {"name", "x"}, {"data", c.data}});
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.body["detail"][0]["loc"], c.loc);
  }
  // The last two documents start with a good rule, so these counts show that an import is checked
  // in full before anything is written.
  EXPECT_EQ(count("rulesets"), 0);
  EXPECT_EQ(count("strategy_rules"), 0);
}

TEST_F(TagsRoutesTest, SpotsRulesetsAndDeletesLeaveNoOrphans) {
  HttpResult s = post("/spots", Json{{"name", "B spot"}, {"description", "deep"},
                                     {"bet_tree_definition", {{"flop", {33, 75}}}}});
  EXPECT_EQ(s.body, Json::parse(R"({"id":1,"name":"B spot","description":"deep",
                                    "bet_tree_definition":{"flop":[33,75]}})"));
  new_spot("A spot");
  // Spots are listed by name, which puts the second one first. Fields left out come back as null
  // for the description and an empty object for the bet tree.
  EXPECT_EQ(get("/spots").body[0],
            Json::parse(R"({"id":2,"name":"A spot","description":null,"bet_tree_definition":{}})"));
  EXPECT_EQ(post("/rulesets", Json{{"spot_id", 77}, {"name", "x"}}).status, 404);

  int64_t rs = new_ruleset(1, "z");
  new_ruleset(1, "m");
  // Rulesets are listed by name as well: renaming z to a moves it ahead of m.
  EXPECT_EQ(patch("/rulesets/" + std::to_string(rs), Json{{"name", "a"}}).body,
            (Json{{"renamed", true}}));
  EXPECT_EQ(get("/spots/1/rulesets").body[0]["name"], "a");

  int64_t rule = new_rule(rs, kMonotone, "check");
  new_rule(rs, kAceHigh, "bet");
  EXPECT_EQ(del("/rules/" + std::to_string(rule)).body, (Json{{"deleted", true}}));
  EXPECT_EQ(count("strategy_rules"), 1);
  // One rule is still in the ruleset, and it has to go with it, which the count of 0 confirms.
  EXPECT_EQ(del("/rulesets/" + std::to_string(rs)).body, (Json{{"deleted", true}}));
  EXPECT_EQ(count("strategy_rules"), 0);
  EXPECT_EQ(get("/rulesets/" + std::to_string(rs) + "/rules").body, Json::array());
  // Deleting a ruleset that is already gone gives the same answer, so the call can be repeated.
  EXPECT_EQ(del("/rulesets/" + std::to_string(rs)).body, (Json{{"deleted", true}}));
}

}  // namespace
}  // namespace th::api
