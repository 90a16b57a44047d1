// Hand tags and heuristic rulesets: tagging hands (one or many, with the
// decision-node context on screen), strategy spots, rulesets of texture rules
// with advice, their order, export and import, and resolving a real flop.
#include "api/app_state.h"
#include "api/router.h"
#include "api/routes.h"
#include "strategy/rulesets.h"
#include "strategy/tags.h"

namespace th::api {

namespace {

db::Conn& conn_of(Request& q) { return *q.db_state->db; }

// Keeps the order of the items and gives an empty array for none. Each item type used here needs a
// strategy::to_json overload.
template <typename T>
Json list_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(strategy::to_json(item));
  return out;
}

// Runs a store call and returns what it returns, answering a refused rule,
// strategy or document with 422 whose items name each bad field under
// `prefix` (e.g. ["body"]).
template <typename Fn>
auto refuse_invalid_as_422(const Json& prefix, Fn&& fn) {
  // Returning the call directly also works for a callable that returns nothing, which update_rule
  // relies on. Exceptions other than InvalidInput pass through.
  try {
    return fn();
  } catch (const strategy::InvalidInput& e) {
    Json items = Json::array();
    for (const auto& err : e.errors()) {
      // Each item starts from a fresh copy of the prefix and adds the error's own path: prefix
      // ["body", "data"] with error path ["rules", 0] gives ["body", "data", "rules", 0].
      Json loc = prefix;
      for (const auto& part : err.loc) loc.push_back(part);
      Json item;
      item["type"] = err.type;
      item["loc"] = std::move(loc);
      item["msg"] = err.msg;
      item["input"] = err.input;
      items.push_back(std::move(item));
    }
    throw ApiError(422, std::move(items), e.what());
  }
}

// The integers of a body list; each entry that is not one is recorded.
std::vector<int64_t> int_list(Inputs& in, const std::string& name, const Json& list) {
  // The result may be shorter than the input, so it must not be used before the caller's done().
  // For [4, "5", 6] it holds 4 and 6, and the error carries index 1, the position in the list as
  // sent.
  std::vector<int64_t> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& v = list[i];
    if (v.is_number_integer()) {
      out.push_back(v.get<int64_t>());
    } else {
      in.add_error("int_type", Json::array({"body", name, i}), "Input should be a valid integer", v);
    }
  }
  return out;
}

// ---- tags

Reply apply_tags(Request& q) {
  Inputs in(q);
  auto hand_ids_json = in.body_list("hand_ids", true);
  auto tag_name = in.body_str("tag_name", true);
  auto color = in.body_str("color");
  auto context = in.body_object("context");
  std::vector<int64_t> hand_ids;
  // A missing list leaves the ids empty only until done(), which has to deal with the required
  // field before the store is called.
  if (hand_ids_json) hand_ids = int_list(in, "hand_ids", *hand_ids_json);
  in.done();
  strategy::Tag tag = strategy::apply_tag_bulk(conn_of(q), hand_ids, *tag_name, color, context);
  Json out = strategy::to_json(tag);
  // This is the length of the id list, not a figure from the store: a list of [3, 3] is reported
  // as 2.
  out["applied_to"] = hand_ids.size();
  return out;
}

// ---- rulesets

Reply add_rule(Request& q) {
  Inputs in(q);
  auto rule = in.body_object("rule", true);
  auto strategy = in.body_object("strategy", true);
  auto priority = in.body_int("priority");
  in.done();
  // Read after done(), so faults in the body are answered before the path parameter is used.
  int64_t ruleset_id = q.path_int("ruleset_id");
  // The connection and the parsed fields are captured by reference, which is fine because the
  // wrapper runs the callable before it returns.
  strategy::HeuristicRule added = refuse_invalid_as_422(Json::array({"body"}), [&] {
    return strategy::add_rule(conn_of(q), ruleset_id, *rule, *strategy, priority);
  });
  return strategy::to_json(added);
}

Reply update_rule(Request& q) {
  Inputs in(q);
  auto rule = in.body_object("rule");
  auto strategy = in.body_object("strategy");
  in.done();
  // Either object may be left out and is then passed on as an empty optional. The callable returns
  // nothing, so the reply is a fixed confirmation and not the changed rule.
  refuse_invalid_as_422(Json::array({"body"}), [&] {
    strategy::update_rule(conn_of(q), q.path_int("rule_id"), rule, strategy);
  });
  return Json{{"updated", true}};
}

Reply reorder_rules(Request& q) {
  Inputs in(q);
  auto ids_json = in.body_list("rule_ids", true);
  std::vector<int64_t> ids;
  if (ids_json) ids = int_list(in, "rule_ids", *ids_json);
  in.done();
  // The ids go to the store in the order the client listed them; that order is the request's whole
  // content, so they must not be sorted or made unique on the way.
  strategy::reorder_rules(conn_of(q), q.path_int("ruleset_id"), ids);
  return Json{{"reordered", true}};
}

Reply resolve(Request& q) {
  Inputs in(q);
  auto flop_text = in.query_str("flop", true);
  in.done();
  // Declared outside the try block so that it outlives it. The flop is parsed before the rules are
  // loaded, so unreadable text is answered with 400 without a query.
  strategy::Flop flop;
  try {
    flop = strategy::parse_flop(*flop_text);
  } catch (const ValueError& e) {
    throw BadRequest(e.what());
  }
  auto rules = strategy::list_rules(conn_of(q), q.path_int("ruleset_id"));
  auto winner = strategy::resolve_strategy(rules, flop);
  // When no rule wins, the answer is still a success, with "winner" set to null.
  return Json{{"winner", winner ? strategy::to_json(*winner) : Json(nullptr)}};
}

Reply import_ruleset(Request& q) {
  Inputs in(q);
  auto spot_id = in.body_int("spot_id", true);
  auto name = in.body_str("name", true);
  auto data = in.body_object("data", true);
  in.done();
  // The prefix has "data" as well because the imported document sits under that key; error paths
  // inside the document then lead to the right place in the request.
  strategy::Ruleset created = refuse_invalid_as_422(Json::array({"body", "data"}), [&] {
    return strategy::import_ruleset(conn_of(q), *spot_id, *name, *data);
  });
  return strategy::to_json(created);
}

}  // namespace

// None of these routes asks for the memo, so the reads run their store call each time and show a
// change made by the previous request.
void register_tag_routes(Router& r) {
  r.get("/tags", "list_tags",
        [](Request& q) -> Reply { return list_json(strategy::list_tags(conn_of(q))); });
  r.del("/tags/{tag_id:int}", "delete_tag", [](Request& q) -> Reply {
    // The reply is the same whenever the store call returns; it carries no count of what was
    // removed. The other delete routes here answer in the same way.
    strategy::delete_tag(conn_of(q), q.path_int("tag_id"));
    return Json{{"deleted", true}};
  });
  r.get("/tags/{tag_id:int}/hands", "tag_hands", [](Request& q) -> Reply {
    return list_json(strategy::hands_for_tag(conn_of(q), q.path_int("tag_id")));
  });
  r.post("/tags/apply", "apply_tag", apply_tags);
  r.del("/hands/{hand_id:int}/tags/{tag_id:int}", "remove_hand_tag", [](Request& q) -> Reply {
    strategy::remove_tag(conn_of(q), q.path_int("hand_id"), q.path_int("tag_id"));
    return Json{{"removed", true}};
  });

  // The /spots prefix is shared with the routes of the Lines screen, such as /spots/filters and
  // /spots/lines. A new path here has to stay distinct from those.
  r.get("/spots", "list_spots",
        [](Request& q) -> Reply { return list_json(strategy::list_spots(conn_of(q))); });
  r.post("/spots", "create_spot", [](Request& q) -> Reply {
    Inputs in(q);
    auto name = in.body_str("name", true);
    // The description and the bet tree are optional and are passed on as such; only the name is
    // required.
    auto description = in.body_str("description");
    auto tree = in.body_object("bet_tree_definition");
    in.done();
    return strategy::to_json(strategy::create_spot(conn_of(q), *name, description, tree));
  });
  r.get("/spots/{spot_id:int}/rulesets", "list_rulesets", [](Request& q) -> Reply {
    return list_json(strategy::list_rulesets(conn_of(q), q.path_int("spot_id")));
  });

  r.post("/rulesets", "create_ruleset", [](Request& q) -> Reply {
    Inputs in(q);
    auto spot_id = in.body_int("spot_id", true);
    auto name = in.body_str("name", true);
    in.done();
    return strategy::to_json(strategy::create_ruleset(conn_of(q), *spot_id, *name));
  });
  // The literal segment "import" stands where other routes have a ruleset id, which those declare
  // as an integer.
  r.post("/rulesets/import", "import_ruleset", import_ruleset);
  r.patch("/rulesets/{ruleset_id:int}", "rename_ruleset", [](Request& q) -> Reply {
    Inputs in(q);
    auto name = in.body_str("name", true);
    in.done();
    strategy::rename_ruleset(conn_of(q), q.path_int("ruleset_id"), *name);
    return Json{{"renamed", true}};
  });
  r.del("/rulesets/{ruleset_id:int}", "delete_ruleset", [](Request& q) -> Reply {
    strategy::delete_ruleset(conn_of(q), q.path_int("ruleset_id"));
    return Json{{"deleted", true}};
  });
  r.get("/rulesets/{ruleset_id:int}/rules", "list_rules", [](Request& q) -> Reply {
    return list_json(strategy::list_rules(conn_of(q), q.path_int("ruleset_id")));
  });
  r.post("/rulesets/{ruleset_id:int}/rules", "add_rule", add_rule);
  r.patch("/rules/{rule_id:int}", "update_rule", update_rule);
  r.del("/rules/{rule_id:int}", "delete_rule", [](Request& q) -> Reply {
    strategy::delete_rule(conn_of(q), q.path_int("rule_id"));
    return Json{{"deleted", true}};
  });
  r.post("/rulesets/{ruleset_id:int}/reorder", "reorder_rules", reorder_rules);
  r.get("/rulesets/{ruleset_id:int}/resolve", "resolve_ruleset", resolve);
  r.get("/rulesets/{ruleset_id:int}/export", "export_ruleset", [](Request& q) -> Reply {
    // The exported document is the whole body, without a wrapper. The import route expects its
    // document under "data", next to the spot id and a name.
    return strategy::export_ruleset(conn_of(q), q.path_int("ruleset_id"));
  });
}

}  // namespace th::api
