// The /results routes: overall totals, sessions and their hands, results by
// stake and the cumulative graph. The four aggregate routes are memoised
// until the database file changes; sessions and the graph answer with their
// text already written, so a memoised repeat only copies it.
#include <cmath>

#include "api/app_state.h"
#include "api/router.h"
#include "api/routes.h"
#include "common/canonical_json.h"
#include "spots/preflop/events.h"
#include "spots/results.h"

namespace th::api {
namespace {

// The stake-type part of the filter row: big_blind_amount, num_players, has_ante.
void read_stake_filters(Inputs& in, spots::HandFilters& f) {
  f.big_blind_amount = in.query_real("big_blind_amount");
  if (auto n = in.query_int("num_players")) {
    if (*n < INT32_MIN || *n > INT32_MAX) {
      in.add_error("int_parsing", Json::array({"query", "num_players"}),
                   "Input should be a valid integer, unable to parse string as an integer",
                   std::to_string(*n));
    } else {
      f.num_players = static_cast<int>(*n);
    }
  }
  f.has_ante = in.query_bool("has_ante");
}

// The six query parameters of the filter row.
spots::HandFilters read_filter_row(Inputs& in) {
  spots::HandFilters f;
  f.start_date = in.query_str("start_date");
  f.end_date = in.query_str("end_date");
  read_stake_filters(in, f);
  f.hero_position = in.query_str("hero_position_filter");
  return f;
}

db::Conn& conn_of(Request& req) { return *req.db_state->db; }

// A reply whose body is already written: the memo then keeps the text.
Reply written(const Json& body) {
  Reply r;
  r.raw = compact_json(body);
  return r;
}

Reply overall(Request& req) {
  Inputs in(req);
  spots::HandFilters f = read_filter_row(in);
  in.done();
  return Json(spots::compute_overall_results(conn_of(req), f));
}

Reply sessions(Request& req) {
  Inputs in(req);
  std::optional<double> gap = in.query_real("gap_minutes");
  spots::HandFilters f;
  f.start_date = in.query_str("start_date");
  f.end_date = in.query_str("end_date");
  read_stake_filters(in, f);
  if (gap && !std::isfinite(*gap)) {
    in.add_error("finite_number", Json::array({"query", "gap_minutes"}),
                 "Input should be a finite number", *in.query_str("gap_minutes"));
  } else if (gap && *gap < 0) {
    in.add_error("greater_than_equal", Json::array({"query", "gap_minutes"}),
                 "Input should be greater than or equal to 0", *in.query_str("gap_minutes"));
  }
  in.done();
  Json out = Json::array();
  for (const auto& s :
       spots::compute_sessions(conn_of(req), f, gap.value_or(spots::SESSION_GAP_MINUTES))) {
    out.push_back(s);
  }
  return written(out);
}

Reply session_hands(Request& req) {
  Inputs in(req);
  std::optional<std::string> start = in.query_str("start", true);
  std::optional<std::string> end = in.query_str("end", true);
  spots::HandFilters f;
  read_stake_filters(in, f);
  in.done();
  Json out = Json::array();
  for (const auto& h : spots::hands_in_session(conn_of(req), *start, *end, f)) out.push_back(h);
  return out;
}

// VPIP, PFR and 3-bet per stake come from the cached preflop events, so they
// equal the preflop overview's figures on the same filter row.
Reply by_stake(Request& req) {
  Inputs in(req);
  spots::HandFilters f = read_filter_row(in);
  in.done();
  auto from_cache = [&req](db::Conn&, const spots::HandFilters& filters) {
    std::shared_ptr<const spots::EventSet> events = preflop_events(req.app, req.db_state);
    return spots::preflop_stake_counts_from_events(*events, filters);
  };
  return spots::results_by_stake(conn_of(req), f, from_cache);
}

Reply graph(Request& req) {
  Inputs in(req);
  std::optional<int64_t> max_points = in.query_int("max_points");
  spots::HandFilters f = read_filter_row(in);
  if (max_points && *max_points < 1) {
    in.add_error("greater_than_equal", Json::array({"query", "max_points"}),
                 "Input should be greater than or equal to 1", *in.query_str("max_points"));
  }
  in.done();
  Json out = Json::array();
  for (const auto& p : spots::cumulative_results(conn_of(req), f, max_points.value_or(2000))) {
    out.push_back(p);
  }
  return written(out);
}

}  // namespace

void register_results_routes(Router& r) {
  r.get("/results/sessions", "results_sessions", sessions, {.memo = true});
  r.get("/results/sessions/hands", "results_session_hands", session_hands);
  r.get("/results/overall", "results_overall", overall, {.memo = true});
  r.get("/results/by-stake", "results_by_stake", by_stake, {.memo = true});
  r.get("/results/graph", "results_graph", graph, {.memo = true});
}

}  // namespace th::api
