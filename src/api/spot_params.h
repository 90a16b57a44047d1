// Request inputs shared by the own-play and population line routes: the
// matchup (spot) filters, the repeated `line` tokens, the filter row and the
// texture bucket's flop keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/http.h"
#include "db/connection.h"
#include "spots/hand_filters.h"
#include "common/json.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"

namespace th::api {

// pot_type, hero_position, hero_ip, opponent_position, hero_is_pfr; each
// describes whichever player is being measured.
spots::SpotFilters read_spot_filters(Inputs& in);

// The repeated `line` parameter: one bucketed token each; anything else is a
// 422 item.
std::vector<std::string> read_line(Inputs& in);

// The filter row of the request's query.
spots::HandFilters read_hand_filters(const Request& req);

// The flop keys of the requested texture bucket (404 for an unknown id), or
// nullopt when none was requested.
std::optional<std::vector<std::string>> bucket_keys(db::Conn& conn,
                                                    const std::optional<int64_t>& bucket_id);

// 409 unless the node-facts store is complete (the tree routes need it).
void require_node_facts_ready(db::Conn& conn);

// The tree answer: `nodes` (every node with at least `min_sample_size`
// hands) and `node_count`.
Json node_tree_response(db::Conn& conn, const spots::FactsQuery& query, int64_t min_sample_size);

}  // namespace th::api
