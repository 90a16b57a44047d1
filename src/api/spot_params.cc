/*
 * Turns a request's query into the filters the spots code takes, and shapes the node tree as JSON.
 * Bad line tokens are added to the caller's Inputs while reading goes on, so the caller has to
 * check those errors before using the result. An unbuilt facts store is thrown as Conflict
 * instead.
 */
#include "api/spot_params.h"

#include <map>

#include <httplib.h>

#include "common/error.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/primitives.h"

namespace th::api {

spots::SpotFilters read_spot_filters(Inputs& in) {
  spots::SpotFilters f;
  f.pot_type = in.query_str("pot_type");
  f.hero_position = in.query_str("hero_position");
  f.hero_ip = in.query_bool("hero_ip");
  f.opponent_position = in.query_str("opponent_position");
  f.hero_is_pfr = in.query_bool("hero_is_pfr");
  return f;
}

std::vector<std::string> read_line(Inputs& in) {
  std::vector<std::string> line = in.query_list("line");
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!spots::is_line_token(line[i])) {
      // The index is part of the error location: if just the second token is bad, the location is
      // query, line, 1. Bad tokens stay in the returned vector.
      in.add_error("value_error", Json::array({"query", "line", i}),
                   "Value error, not an action token: '" + line[i] + "'", line[i]);
    }
  }
  return line;
}

spots::HandFilters read_hand_filters(const Request& req) {
  // A multimap keeps repeated parameters as separate entries.
  std::multimap<std::string, std::string> params(req.raw.params.begin(), req.raw.params.end());
  return spots::hand_filter_params(params);
}

std::optional<std::vector<std::string>> bucket_keys(db::Conn& conn,
                                                    const std::optional<int64_t>& bucket_id) {
  if (!bucket_id) return std::nullopt;
  return spots::texture_bucket_flop_keys(conn, *bucket_id);
}

void require_node_facts_ready(db::Conn& conn) {
  if (!spots::node_facts_ready(conn)) {
    throw Conflict("Decision-node stats haven't been built yet -- POST /node-facts/rebuild first.");
  }
}

Json node_tree_response(db::Conn& conn, const spots::FactsQuery& query, int64_t min_sample_size) {
  Json nodes = Json::array();
  for (const auto& n : spots::node_tree_from_facts(conn, query, min_sample_size)) {
    nodes.push_back(spots::tree_node_json(n));
  }
  // Taken before the return, because moving nodes into the answer may leave it empty.
  std::size_t count = nodes.size();
  return Json{{"nodes", std::move(nodes)}, {"node_count", count}};
}

}  // namespace th::api
