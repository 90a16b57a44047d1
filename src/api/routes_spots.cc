// The Lines screen: spot filter options, the flop range bar, one decision
// node (from the node-facts store when it is complete, else the live walk),
// its solver comparison, the ranked line list and the hand rows of a
// selection.
#include <map>

#include <httplib.h>

#include "api/app_state.h"
#include "api/router.h"
#include "api/routes.h"
#include "api/spot_params.h"
#include "spots/hand_filters.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"
#include "spots/nodes/primitives.h"
#include "spots/results.h"

namespace th::api {

namespace {

// Precondition: the request has a database state with a connection. Neither pointer is tested
// here.
db::Conn& conn_of(Request& q) { return *q.db_state->db; }

// A store query of this request: the in-memory copy of the facts is dropped
// whenever the per-database state was reset since it was made.
spots::FactsQuery store_query(Request& req, const spots::SpotFilters& spot,
                              const spots::HandFilters& hf,
                              std::optional<std::vector<std::string>> keys) {
  // The keys are moved out of a by-value parameter, so callers that pass a named vector keep their
  // own copy.
  spots::FactsQuery q{spot, hf, std::move(keys)};
  // The generation is read as the query is built, which ties the query to the state current at
  // that moment.
  q.cache_epoch = req.db_state->derived->population_subjects_generation.load();
  return q;
}

// ---- /spots/filters, kept while the database path, hand count and highest
// id are unchanged.

struct FiltersAnswer {
  // The answer together with the three values it is valid for. The -1 defaults cannot equal a real
  // count, which is 0 or more.
  std::string path;
  int64_t count = -1;
  int64_t max_id = -1;
  Json body;
};
constexpr const char* kFiltersSlot = "spots.filters";

Reply filters(Request& req) {
  Inputs in(req);
  in.done();
  db::Conn& conn = conn_of(req);
  // An aggregate query without GROUP BY gives one row even for an empty table, so the row can be
  // dereferenced. MAX is NULL there, and COALESCE turns it into 0.
  db::Row head = *conn.execute("SELECT COUNT(*), COALESCE(MAX(id), 0) FROM hands").fetchone();
  int64_t count = head[0].as_int(), max_id = head[1].as_int();
  auto& slots = req.db_state->derived->slots;
  auto saved = slots.get<FiltersAnswer>(kFiltersSlot);
  // The count alone would miss a deletion balanced by an import. With 100 hands and highest id
  // 100, deleting hand 5 and adding hand 101 gives 100 hands again, but the highest id is now 101,
  // so the lists are read afresh.
  if (saved && saved->path == req.db_state->path && saved->count == count &&
      saved->max_id == max_id) {
    return saved->body;
  }
  // Runs a one-column query and returns its values as a JSON array in the query's order; no rows
  // give an empty array.
  auto column = [&](const std::string& sql) {
    Json out = Json::array();
    for (const auto& r : conn.execute(sql)) out.push_back(r[0]);
    return out;
  };
  Json body = {
      {"pot_types",
       column("SELECT DISTINCT pot_type FROM hands WHERE pot_type IS NOT NULL ORDER BY pot_type")},
      {"hero_positions", column("SELECT DISTINCT hero_position FROM hands"
                                " WHERE hero_position IS NOT NULL ORDER BY hero_position")},
      {"stakes", column("SELECT DISTINCT big_blind_amount FROM hands ORDER BY big_blind_amount")},
      {"num_players_options", column("SELECT DISTINCT num_players FROM hands"
                                     " WHERE num_players IS NOT NULL ORDER BY num_players")},
      {"total_hands", count}};
  // A new object is stored instead of changing the saved one in place, since requests run on
  // several worker threads and another may still be reading the old answer.
  auto fresh = std::make_shared<FiltersAnswer>();
  fresh->path = req.db_state->path;
  fresh->count = count;
  fresh->max_id = max_id;
  fresh->body = body;
  slots.set(kFiltersSlot, fresh);
  return body;
}

Reply range_composition(Request& req) {
  Inputs in(req);
  std::optional<std::string> pot_type = in.query_str("pot_type");
  std::optional<std::string> hero_position = in.query_str("hero_position");
  in.done();
  return Json(spots::hero_range_composition(conn_of(req), pot_type, hero_position));
}

Reply decision_node(Request& req) {
  Inputs in(req);
  spots::SpotFilters spot = read_spot_filters(in);
  std::vector<std::string> line = read_line(in);
  std::optional<int64_t> bucket = in.query_int("texture_bucket_id");
  in.done();
  // Takes the request itself rather than `in`, so whatever it reads is outside the errors that
  // done() has just dealt with.
  spots::HandFilters hf = read_hand_filters(req);
  db::Conn& conn = conn_of(req);
  auto keys = bucket_keys(conn, bucket);
  spots::DecisionNodeResult node;
  // Readiness is asked on each request. Both branches take the same spot, line, hand filters and
  // bucket keys and fill the same result type, so a new filter has to reach both or the answer
  // would depend on the source.
  if (spots::node_facts_ready(conn)) {
    node = spots::decision_node_from_facts(conn, store_query(req, spot, hf, keys), line);
  } else {
    node = spots::decision_node_composition(conn, spot, line, hf, keys);
  }
  Json out = spots::decision_node_json(node);
  // No stored solver report is matched yet: the comparison is absent.
  out["gto"] = nullptr;
  return out;
}

// Reads the spot filters and the bucket as decision_node does but uses neither result: input that
// gets through them is answered with an empty "nodes" object.
Reply gto_tree(Request& req) {
  Inputs in(req);
  read_spot_filters(in);
  std::optional<int64_t> bucket = in.query_int("texture_bucket_id");
  in.done();
  bucket_keys(conn_of(req), bucket);
  return Json{{"nodes", Json::object()}};
}

Reply lines(Request& req) {
  Inputs in(req);
  spots::SpotFilters spot = read_spot_filters(in);
  std::optional<int64_t> bucket = in.query_int("texture_bucket_id");
  in.done();
  spots::HandFilters hf = read_hand_filters(req);
  db::Conn& conn = conn_of(req);
  auto keys = bucket_keys(conn, bucket);
  std::vector<spots::LineFrequency> ranked =
      spots::node_facts_ready(conn)
          ? spots::line_frequency_from_facts(conn, store_query(req, spot, hf, keys))
          : spots::line_frequency_overview(conn, spot, hf, keys);
  // The ranking comes from the spots call; this loop keeps its order.
  Json list = Json::array();
  for (const auto& l : ranked) list.push_back(l);
  return Json{{"lines", std::move(list)}};
}

Reply hands(Request& req) {
  Inputs in(req);
  std::optional<Json> list = in.body_list("hand_ids", true);
  std::vector<int64_t> ids;
  // The list can be absent here because done() has not run yet. In [7, "8", 1.5] the entries at 1
  // and 2 are each recorded with their index, so one reply can name both.
  if (list) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& v = (*list)[i];
      if (v.is_number_integer()) {
        ids.push_back(v.get<int64_t>());
      } else {
        in.add_error("int_type", Json::array({"body", "hand_ids", i}),
                     "Input should be a valid integer", v);
      }
    }
  }
  in.done();
  Json out = Json::array();
  for (const auto& h : spots::hands_by_ids(conn_of(req), ids)) out.push_back(h);
  return out;
}

Reply lines_tree(Request& req) {
  Inputs in(req);
  spots::SpotFilters spot = read_spot_filters(in);
  std::optional<int64_t> bucket = in.query_int("texture_bucket_id");
  std::optional<int64_t> min_sample = in.query_int("min_sample_size");
  in.done();
  spots::HandFilters hf = read_hand_filters(req);
  db::Conn& conn = conn_of(req);
  auto keys = bucket_keys(conn, bucket);
  // This route has no live walk to fall back on, so the check must come before the store is
  // queried.
  require_node_facts_ready(conn);
  return node_tree_response(conn, store_query(req, spot, hf, keys), min_sample.value_or(20));
}

}  // namespace

void register_spots_routes(Router& r) {
  r.get("/spots/filters", "spots_filters", filters);
  r.get("/spots/range-composition", "spots_range_composition", range_composition, {.memo = true});
  r.get("/spots/decision-node", "spots_decision_node", decision_node);
  r.get("/spots/decision-node/gto-tree", "spots_gto_tree", gto_tree);
  r.get("/spots/lines", "spots_lines", lines, {.memo = true});
  // Must stay without memo: the memo key holds the route name, path and query but not the body, so
  // two different id lists would share one entry.
  r.post("/spots/hands", "spots_hands", hands);
  r.get("/spots/lines/tree", "spots_lines_tree", lines_tree);
}

}  // namespace th::api
