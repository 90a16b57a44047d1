// Population decision node and tree: /spots/population/decision-node and
// /spots/population/tree. The group is resolved per request; its nodes come
// from the node-facts store (over the connection's subject table, refilled
// only when the group or the facts changed) when the store is complete, else
// from the per-database walk cache.
#include <map>

#include <httplib.h>

#include "api/app_state.h"
#include "api/population_params.h"
#include "api/router.h"
#include "api/routes.h"
#include "api/spot_params.h"
#include "spots/hand_filters.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"
#include "spots/nodes/primitives.h"
#include "spots/population/groups.h"
#include "spots/population/walk.h"

namespace th::api {

namespace {

constexpr const char* kWalkCacheSlot = "population.walk_cache";

db::Conn& conn_of(Request& q) { return *q.db_state->db; }

// The store's query over the group's subjects, after pointing the
// connection's subject table at them (filled only if a reader needs SQL).
spots::FactsQuery subjects_query(Request& req, const spots::GroupParams& params,
                                 const std::vector<spots::PlayerKey>& members,
                                 const spots::SpotFilters& spot, const spots::HandFilters& hf,
                                 std::optional<std::vector<std::string>> keys) {
  const uint64_t generation = req.db_state->derived->population_subjects_generation.load();
  spots::ensure_population_subjects(conn_of(req), params, members, generation);
  spots::FactsQuery q{spot, hf, std::move(keys), false, spots::POPULATION_SUBJECTS_TABLE};
  // The per-database reset count also drops the in-memory copy of the facts.
  q.cache_epoch = generation;
  return q;
}

Reply decision_node(Request& req) {
  Inputs in(req);
  spots::SpotFilters spot = read_spot_filters(in);
  std::vector<std::string> line = read_line(in);
  spots::GroupParams params = read_group_params(in);
  std::optional<int64_t> bucket = in.query_int("texture_bucket_id");
  in.done();
  spots::HandFilters hf = read_hand_filters(req);
  db::Conn& conn = conn_of(req);
  auto keys = bucket_keys(conn, bucket);
  std::vector<spots::PlayerKey> members = spots::sorted_member_keys(spots::resolve_group(conn, params));

  spots::DecisionNodeResult node;
  if (spots::node_facts_ready(conn)) {
    node = spots::decision_node_from_facts(
        conn, subjects_query(req, params, members, spot, hf, std::move(keys)), line);
  } else {
    // The walk cannot slice by texture: refuse rather than label an unsliced
    // number as sliced.
    if (keys) {
      throw Conflict(
          "Bucket-sliced pool stats need the precomputed table -- POST /node-facts/rebuild first.");
    }
    auto cache = req.db_state->derived->slots.get_or_create<spots::PopulationWalkCache>(
        kWalkCacheSlot, [] { return std::make_shared<spots::PopulationWalkCache>(); });
    node = spots::aggregate_decision_node_outcomes(*cache->walk(conn, params, members, spot, hf),
                                                   line);
  }
  Json out = {{"group_size", members.size()}};
  out.update(spots::decision_node_json(node));
  return out;
}

Reply tree(Request& req) {
  Inputs in(req);
  spots::SpotFilters spot = read_spot_filters(in);
  spots::GroupParams params = read_group_params(in);
  std::optional<int64_t> bucket = in.query_int("texture_bucket_id");
  std::optional<int64_t> min_sample = in.query_int("min_sample_size");
  in.done();
  spots::HandFilters hf = read_hand_filters(req);
  db::Conn& conn = conn_of(req);
  auto keys = bucket_keys(conn, bucket);
  require_node_facts_ready(conn);
  std::vector<spots::PlayerKey> members = spots::sorted_member_keys(spots::resolve_group(conn, params));
  spots::FactsQuery q = subjects_query(req, params, members, spot, hf, std::move(keys));
  Json body = node_tree_response(conn, q, min_sample.value_or(20));
  body["group_size"] = members.size();
  return body;
}

}  // namespace

void register_population_spots_routes(Router& r) {
  r.get("/spots/population/decision-node", "spots_population_decision_node", decision_node);
  r.get("/spots/population/tree", "spots_population_tree", tree, {.memo = true});
}

}  // namespace th::api
