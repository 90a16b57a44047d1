/*
 * Exercises the storage and use of strategy rules against a real database file: spots own
 * rulesets, rulesets own prioritised rules, and resolve_strategy picks the rule that applies to a
 * flop. Tests change data through one connection and often count rows through a second, which
 * shows that the library calls commit their own work. Other tests cover refusals, which must list
 * each bad field and store nothing, and the export and import of a whole ruleset. Deletes are
 * checked for leftover rows at the levels below.
 */
#include "strategy/rulesets.h"

#include <gtest/gtest.h>

#include "strategy_test_util.h"

namespace th::strategy {
namespace {

// This rule and kAceHigh both match Ah,Kh,7h, so on that flop only priority or list order can
// decide between them.
const Json kMonotone = Json{{"suitedness", {"m"}}};
const Json kAceHigh = Json{{"high_card_min", "A"}};

// The smallest strategy that is accepted: action is the one required field, and the others have
// defaults.
Json advice(const std::string& action) { return Json{{"action", action}}; }

// Each test begins with one spot and one empty ruleset in its own database. The row counts below
// rely on that starting point.
class RulesetsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    // The base class opens the database, so it has to run before the first create call.
    StoreTest::SetUp();
    spot = create_spot(conn(), "BTN vs BB SRP", "single raised", std::nullopt);
    ruleset = create_ruleset(conn(), spot.id, "c-bets");
  }

  // Lists the actions in the order list_rules returns them, which lets a test check ordering with
  // one comparison.
  std::vector<std::string> actions(int64_t ruleset_id) {
    std::vector<std::string> out;
    for (const auto& r : list_rules(conn(), ruleset_id)) out.push_back(r.strategy.action);
    return out;
  }
  // Gives the action of the rule that wins on this flop, or nullopt when no rule matches.
  std::optional<std::string> winner(int64_t ruleset_id, const std::string& flop) {
    auto w = resolve_strategy(list_rules(conn(), ruleset_id), parse_flop(flop));
    if (!w) return std::nullopt;
    return w->strategy.action;
  }
  // The refused fields of a call, as "loc: msg" lines.
  template <typename Fn>
  std::vector<std::string> refused(Fn&& fn) {
    std::vector<std::string> out;
    try {
      fn();
    } catch (const InvalidInput& e) {
      for (const auto& err : e.errors()) out.push_back(err.loc.dump() + ": " + err.msg);
    }
    return out;
  }

  Spot spot;
  Ruleset ruleset;
};

// A rule added without a priority goes one past the highest in its ruleset: after 0, 1 and an
// explicit 5 the next gets 6. An explicit priority is stored as given, even if taken, so b and e
// share 1 and b comes first by its lower id.
TEST_F(RulesetsTest, RulesAppendWithoutPriorityAndTiesFollowId) {
  EXPECT_EQ(add_rule(conn(), ruleset.id, Json::object(), advice("a")).priority, 0);
  EXPECT_EQ(add_rule(conn(), ruleset.id, Json::object(), advice("b")).priority, 1);
  EXPECT_EQ(add_rule(conn(), ruleset.id, Json::object(), advice("c"), 5).priority, 5);
  EXPECT_EQ(add_rule(conn(), ruleset.id, Json::object(), advice("d")).priority, 6);
  EXPECT_EQ(add_rule(conn(), ruleset.id, Json::object(), advice("e"), 1).priority, 1);
  EXPECT_EQ(actions(ruleset.id), (std::vector<std::string>{"a", "b", "e", "c", "d"}));
  // Counted through a second connection, so this also shows that add_rule commits.
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM strategy_rules"), 5);
  // Another ruleset starts again at 0.
  Ruleset other = create_ruleset(conn(), spot.id, "other");
  EXPECT_EQ(add_rule(conn(), other.id, Json::object(), advice("x")).priority, 0);
}

// The returned rule has to equal the one read back. Unknown keys are dropped, absent conditions
// are filled in, and "paired" stays false and does not become null, because false is a condition
// of its own.
TEST_F(RulesetsTest, StoredRuleAndStrategyAreNormalised) {
  HeuristicRule r = add_rule(conn(), ruleset.id, Json{{"paired", false}, {"junk", 1}},
                             Json{{"action", "bet"}, {"bet_size", "33%"}, {"frequency", 1}});
  auto listed = list_rules(conn(), ruleset.id);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(to_json(listed[0]), to_json(r));
  Json j = to_json(listed[0]);
  EXPECT_EQ(j["rule"].size(), 10u);
  EXPECT_EQ(j["rule"]["paired"], false);
  EXPECT_EQ(j["strategy"], (Json{{"action", "bet"},
                                 {"bet_size", "33%"},
                                 {"frequency", 1.0},
                                 {"notes", nullptr},
                                 {"confidence", "medium"}}));
}

// Without explicit priorities the monotone rule gets 0 and the ace-high rule 1, and the lower
// number wins where both match. Ah,Kd,7h is not monotone, so the second rule applies, and the last
// flop matches neither.
TEST_F(RulesetsTest, MonotoneBeatsAceHighUntilReordered) {
  int64_t mono = *add_rule(conn(), ruleset.id, kMonotone, advice("check")).id;
  int64_t ace = *add_rule(conn(), ruleset.id, kAceHigh, advice("bet small")).id;
  EXPECT_EQ(winner(ruleset.id, "Ah,Kh,7h"), "check");
  EXPECT_EQ(winner(ruleset.id, "Ah,Kd,7h"), "bet small");
  EXPECT_EQ(winner(ruleset.id, "9c,8d,2h"), std::nullopt);

  // Priorities are rewritten from the list positions, so ace becomes 0 and mono 1, and the winner
  // on the shared flop flips.
  reorder_rules(conn(), ruleset.id, {ace, mono});
  EXPECT_EQ(winner(ruleset.id, "Ah,Kh,7h"), "bet small");
  EXPECT_EQ(committed_count("SELECT priority FROM strategy_rules WHERE id = " + std::to_string(ace)),
            0);
}

// The position counts every listed id, even one that is then skipped: b gets 0, the foreign id
// uses up 1, and a gets 2. That ties a with the unlisted c, and the lower id goes first.
TEST_F(RulesetsTest, ReorderTouchesOnlyListedRulesOfThatRuleset) {
  int64_t a = *add_rule(conn(), ruleset.id, Json::object(), advice("a")).id;
  int64_t b = *add_rule(conn(), ruleset.id, Json::object(), advice("b")).id;
  int64_t c = *add_rule(conn(), ruleset.id, Json::object(), advice("c")).id;  // priority 2
  Ruleset other = create_ruleset(conn(), spot.id, "other");
  int64_t foreign = *add_rule(conn(), other.id, Json::object(), advice("f"), 9).id;
  reorder_rules(conn(), ruleset.id, {b, foreign, a});
  std::vector<std::pair<int64_t, int64_t>> order;  // (id, priority)
  for (const auto& r : list_rules(conn(), ruleset.id)) order.emplace_back(*r.id, r.priority);
  // a takes its listed position 2; c, not listed, keeps 2 and follows on id.
  EXPECT_EQ(order, (std::vector<std::pair<int64_t, int64_t>>{{b, 0}, {a, 2}, {c, 2}}));
  // The foreign rule keeps its 9, because reordering is limited to the ruleset named in the call.
  EXPECT_EQ(list_rules(conn(), other.id)[0].priority, 9);
}

// These rules exist only in memory and have no ids, so with equal priorities their place in the
// vector has to decide.
TEST_F(RulesetsTest, ResolveKeepsListedOrderForEqualPriorities) {
  std::vector<HeuristicRule> rules(2);
  // Assigned directly, without add_rule, so the rule has to be normalised here by hand.
  rules[0].rule = normalize_texture_rule(kAceHigh);
  rules[0].strategy.action = "first";
  rules[1].rule = normalize_texture_rule(kMonotone);
  rules[1].strategy.action = "second";
  EXPECT_EQ(resolve_strategy(rules, parse_flop("Ah,Kh,7h"))->strategy.action, "first");
  // The vector is left as it was, so the changed winner shows that resolve_strategy compares
  // priorities itself and does not rely on a sorted list.
  rules[0].priority = 1;
  EXPECT_EQ(resolve_strategy(rules, parse_flop("Ah,Kh,7h"))->strategy.action, "second");
}

// A refusal reports all problems of the rule and the strategy in one go, so a caller can show them
// together.
TEST_F(RulesetsTest, BadRulesAndStrategiesAreRefusedAndNothingIsStored) {
  EXPECT_EQ(refused([&] {
              add_rule(conn(), ruleset.id, Json{{"contains_ranks", {"Z"}}}, Json{{"notes", 3}});
            }),
            (std::vector<std::string>{R"(["rule"]: invalid rank 'Z' in contains_ranks)",
                                      R"(["strategy","action"]: Field required)",
                                      R"(["strategy","notes"]: Input should be a valid string)"}));
  // Errors follow the field order of a strategy, not that of the input: confidence is written
  // first here but reported last.
  EXPECT_EQ(refused([&] {
              add_rule(conn(), ruleset.id, Json::object(),
                       Json{{"action", "bet"}, {"confidence", "sure"}, {"frequency", "x"}});
            }),
            (std::vector<std::string>{
                R"(["strategy","frequency"]: Input should be a valid number)",
                R"(["strategy","confidence"]: Input should be 'low', 'medium' or 'high')"}));
  int64_t id = *add_rule(conn(), ruleset.id, kMonotone, advice("check")).id;
  EXPECT_EQ(refused([&] { update_rule(conn(), id, Json{{"broadway_count", {7}}}, std::nullopt); }),
            (std::vector<std::string>{R"(["rule"]: broadway_count entries must be 0..3)"}));
  // Only the valid add left a row, and the next line shows that the refused update did not touch
  // its rule.
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM strategy_rules"), 1);
  EXPECT_EQ(list_rules(conn(), ruleset.id)[0].rule["suitedness"], Json::array({"m"}));

  // A nullopt argument keeps the stored part, so here only the strategy is replaced and the
  // monotone condition survives.
  update_rule(conn(), id, std::nullopt, Json{{"action", "bet"}, {"confidence", "high"}});
  auto stored = list_rules(conn(), ruleset.id)[0];
  EXPECT_EQ(stored.strategy.action, "bet");
  EXPECT_EQ(stored.strategy.confidence, "high");
  EXPECT_EQ(stored.rule["suitedness"], Json::array({"m"}));
}

TEST_F(RulesetsTest, UnknownIdsAreNotFound) {
  // The explicit return type is required, since the two return statements have different types. An
  // empty result means that nothing was thrown.
  auto message = [](auto&& fn) -> std::string {
    try {
      fn();
    } catch (const ApiError& e) {
      return std::to_string(e.status()) + " " + e.what();
    }
    return "";
  };
  EXPECT_EQ(message([&] { create_ruleset(conn(), 99, "x"); }), "404 Unknown spot_id: 99");
  EXPECT_EQ(message([&] { add_rule(conn(), 99, Json::object(), advice("a")); }),
            "404 Unknown ruleset_id: 99");
  EXPECT_EQ(message([&] { export_ruleset(conn(), 99); }), "404 Unknown ruleset_id: 99");
  EXPECT_EQ(message([&] { rename_ruleset(conn(), 99, "x"); }), "404 Unknown ruleset_id: 99");
  EXPECT_EQ(message([&] { update_rule(conn(), 99, std::nullopt, advice("a")); }),
            "404 Unknown rule_id: 99");
  // The document itself is valid, so the unknown spot is the only possible reason for the refusal.
  EXPECT_EQ(message([&] { import_ruleset(conn(), 99, "x", Json{{"rules", Json::array()}}); }),
            "404 Unknown spot_id: 99");
  // Deleting an unknown id is reported as false, not as an error.
  EXPECT_FALSE(delete_ruleset(conn(), 99));
  EXPECT_FALSE(delete_rule(conn(), 99));
}

// The last two rules share priority 4, so the copy reproduces their order only if import adds
// entries in document order and ties again follow the new ids.
TEST_F(RulesetsTest, ExportThenImportOntoAnotherSpotReproducesRules) {
  add_rule(conn(), ruleset.id, kMonotone, Json{{"action", "check"}, {"confidence", "high"}});
  add_rule(conn(), ruleset.id, kAceHigh, Json{{"action", "bet"}, {"bet_size", "33%"}}, 4);
  add_rule(conn(), ruleset.id, Json::object(), advice("check back"), 4);
  Json doc = export_ruleset(conn(), ruleset.id);
  EXPECT_EQ(doc["spot_name"], "BTN vs BB SRP");
  EXPECT_EQ(doc["ruleset_name"], "c-bets");
  ASSERT_EQ(doc["rules"].size(), 3u);

  Spot target = create_spot(conn(), "CO vs BTN 3bet", std::nullopt, Json{{"sizes", {33, 75}}});
  // The names inside the document do not steer the import: the target spot and the new name come
  // from the arguments.
  Ruleset copy = import_ruleset(conn(), target.id, "copied", doc);
  EXPECT_EQ(copy.spot_id, target.id);
  EXPECT_EQ(copy.name, "copied");
  // The copied rules have ids of their own, so this equality also shows that exported entries
  // carry none.
  EXPECT_EQ(export_ruleset(conn(), copy.id)["rules"], doc["rules"]);
  EXPECT_EQ(list_rulesets(conn(), target.id).size(), 1u);
  // Three originals plus three copies: importing leaves the source ruleset in place.
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM strategy_rules"), 6);
}

// A missing priority and an explicit null mean the same thing: append after the highest so far.
// With 3 given first, the next two get 4 and 5.
TEST_F(RulesetsTest, ImportAppendsEntriesWithoutPriority) {
  Json doc = {{"rules",
               {{{"rule", kAceHigh}, {"strategy", advice("a")}, {"priority", 3}},
                {{"rule", kMonotone}, {"strategy", advice("b")}},
                {{"rule", Json::object()}, {"strategy", advice("c")}, {"priority", nullptr}}}}};
  Ruleset r = import_ruleset(conn(), spot.id, "imported", doc);
  std::vector<int64_t> priorities;
  for (const auto& rule : list_rules(conn(), r.id)) priorities.push_back(rule.priority);
  EXPECT_EQ(priorities, (std::vector<int64_t>{3, 4, 5}));
}

// Several documents start with a valid entry and fail on the second, so the checks at the end also
// prove that a half-good document leaves nothing behind. The index in each location counts from 0.
TEST_F(RulesetsTest, BadImportDocumentsCreateNothing) {
  Json good = {{"rule", kMonotone}, {"strategy", advice("check")}};
  struct Case {
    Json doc;
    std::vector<std::string> errors;
  } cases[] = {
      {Json::array(), {R"([]: Input should be a valid dictionary)"}},
      {Json{{"spot_name", "x"}}, {R"(["rules"]: Field required)"}},
      {Json{{"rules", "all"}}, {R"(["rules"]: Input should be a valid list)"}},
      {Json{{"rules", {good, 5}}}, {R"(["rules",1]: Input should be a valid dictionary)"}},
      {Json{{"rules", {good, {{"strategy", advice("a")}}}}}, {R"(["rules",1,"rule"]: Field required)"}},
      {Json{{"rules", {good, {{"rule", {{"high_card_min", "Z"}}}, {"strategy", advice("a")}}}}},
       {R"(["rules",1,"rule"]: invalid rank 'Z' in high_card_min)"}},
      {Json{{"rules", {good, {{"rule", kMonotone}, {"strategy", {{"bet_size", "x"}}}}}}},
       {R"(["rules",1,"strategy","action"]: Field required)"}},
      {Json{{"rules", {{{"rule", kMonotone}, {"strategy", advice("a")}, {"priority", "first"}}}}},
       {R"(["rules",0,"priority"]: Input should be a valid integer)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc.dump());
    EXPECT_EQ(refused([&] { import_ruleset(conn(), spot.id, "broken", c.doc); }), c.errors);
  }
  // The one ruleset is the one made in SetUp, so none called "broken" was kept.
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM rulesets"), 1);
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM strategy_rules"), 0);
}

// Leftover rules would do harm if a deleted ruleset's id were given out again, because the new
// ruleset would then own them.
TEST_F(RulesetsTest, DeletingRulesetsAndSpotsLeavesNoOrphans) {
  add_rule(conn(), ruleset.id, kMonotone, advice("a"));
  add_rule(conn(), ruleset.id, kAceHigh, advice("b"));
  EXPECT_TRUE(delete_ruleset(conn(), ruleset.id));
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM strategy_rules"), 0);
  // A ruleset made next never inherits the deleted one's rules.
  Ruleset next = create_ruleset(conn(), spot.id, "next");
  EXPECT_TRUE(list_rules(conn(), next.id).empty());

  add_rule(conn(), next.id, kMonotone, advice("a"));
  // Plain SQL bypasses the library's delete functions, so the rulesets and their rules have to be
  // removed by the database itself.
  conn().execute("DELETE FROM spots WHERE id = ?", {spot.id});
  // The statement was run directly, so it needs its own commit before the second connection can
  // see the result.
  conn().commit();
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM rulesets"), 0);
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM strategy_rules"), 0);
}

// "A first" is created last but listed first, which separates name order from creation order.
TEST_F(RulesetsTest, SpotsAndRulesetsListByNameAndRenameStamps) {
  create_spot(conn(), "A first", std::nullopt, std::nullopt);
  std::vector<std::string> names;
  for (const auto& s : list_spots(conn())) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A first", "BTN vs BB SRP"}));
  // A spot created without a bet tree reads back as an empty object, not as null.
  EXPECT_EQ(list_spots(conn())[0].bet_tree_definition, Json::object());

  Ruleset b = create_ruleset(conn(), spot.id, "b");
  // The timestamp is set far back so that the stamp made by the rename is clearly later. Two
  // stamps taken within the same second could be equal.
  conn().execute("UPDATE rulesets SET updated_at = '2000-01-01 00:00:00' WHERE id = ?", {b.id});
  conn().commit();
  rename_ruleset(conn(), b.id, "a");
  names.clear();
  for (const auto& r : list_rulesets(conn(), spot.id)) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c-bets"}));
  // The comparison runs inside SQL and yields 1 when true. Text order equals time order because
  // the format has a fixed width.
  EXPECT_EQ(committed_count("SELECT updated_at > '2000-01-01 00:00:00' FROM rulesets WHERE id = " +
                            std::to_string(b.id)),
            1);
}

}  // namespace
}  // namespace th::strategy
