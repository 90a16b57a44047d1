// The /spots/preflop routes: the cache state, the overview (memoised until
// the database file changes) and the 169-hand range grid, all answered from
// the per-database preflop cache with the filter row applied in memory; plus
// the service hooks that build that cache in the background and load the
// solver baselines at start-up.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "api/app_state.h"
#include "api/config.h"
#include "api/logging.h"
#include "api/router.h"
#include "api/routes.h"
#include "common/numfmt.h"
#include "spots/preflop/aggregate.h"
#include "spots/preflop/baselines.h"
#include "spots/preflop/cache.h"

namespace th::api {
namespace {

// Key of the preflop cache among the derived slots of a database state. Everyone who uses this key
// on the same state shares one cache.
constexpr const char* kCacheSlot = "spots.preflop_cache";

// Loaded baselines per application state (null: none). Set once at start-up.
std::mutex g_baselines_mu;
// The application's address serves purely as a lookup key. Reads and writes of the map go through
// g_baselines_mu.
std::map<const AppState*, std::shared_ptr<const spots::PreflopBaselines>> g_baselines;

// Created on first use, then shared by the routes and the background builder. That sharing is what
// lets cache_state report a build that another thread started.
std::shared_ptr<spots::PreflopCache> cache_of(const DbState& state) {
  return state.derived->slots.get_or_create<spots::PreflopCache>(
      kCacheSlot, [] { return std::make_shared<spots::PreflopCache>(); });
}

spots::PreflopCacheOptions cache_options(const AppState& app) {
  spots::PreflopCacheOptions o;
  o.cache_dir = app.settings.cache_dir().string();
  return o;
}

std::shared_ptr<const spots::EventSet> cached_events(Request& req) {
  return cache_of(*req.db_state)->get(*req.db_state->db, cache_options(req.app));
}

std::optional<int> read_int32(Inputs& in, const std::string& name) {
  std::optional<int64_t> v = in.query_int(name);
  if (!v) return std::nullopt;
  // The range is checked before narrowing, because the cast would otherwise change the value. For
  // example, 3000000000 is above 2147483647, so it is recorded as an input error. Recording
  // instead of throwing lets the remaining parameters be read as well.
  if (*v < INT32_MIN || *v > INT32_MAX) {
    in.add_error("int_parsing", Json::array({"query", name}),
                 "Input should be a valid integer, unable to parse string as an integer",
                 std::to_string(*v));
    return std::nullopt;
  }
  return static_cast<int>(*v);
}

// The six query parameters of the filter row.
spots::HandFilters read_filter_row(Inputs& in) {
  spots::HandFilters f;
  f.start_date = in.query_str("start_date");
  f.end_date = in.query_str("end_date");
  f.big_blind_amount = in.query_real("big_blind_amount");
  f.num_players = read_int32(in, "num_players");
  f.has_ante = in.query_bool("has_ante");
  // Read under a different name because range_grid also has a "hero_position" parameter for its
  // spot, and both can appear in one request.
  f.hero_position = in.query_str("hero_position_filter");
  return f;
}

// A text input that must be one of `allowed`.
std::optional<std::string> read_choice(Inputs& in, const std::string& name,
                                       const std::vector<std::string>& allowed, bool required) {
  std::optional<std::string> v = in.query_str(name, required);
  if (!v) return std::nullopt;
  if (std::find(allowed.begin(), allowed.end(), *v) != allowed.end()) return v;
  std::string expected;
  for (size_t i = 0; i < allowed.size(); ++i) {
    // Joins the quoted choices with commas and puts "or" before the last. The four actions give
    // 'fold', 'call', 'raise' or 'defend'; the two stats give 'vpip' or 'pfr'.
    expected += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + ("'" + allowed[i] + "'");
  }
  in.add_error("literal_error", Json::array({"query", name}), "Input should be " + expected, *v);
  return std::nullopt;
}

Json one_decimal(std::optional<double> v) {
  return v ? Json(round_half_even(*v, 1)) : Json(nullptr);
}

// Reports on the cache without asking it for events: it compares the cache's status with a fresh
// count of hero hands.
Reply cache_state(Request& req) {
  Inputs in(req);
  in.done();
  int64_t hero_hands = spots::count_hero_hands(*req.db_state->db);
  spots::PreflopCacheStatus st = cache_of(*req.db_state)->status();
  const bool measured = st.last_build_seconds.has_value();
  // The duration of the last build is preferred. Until one has been measured, the estimate is the
  // hand count divided by the assumed walk speed, and "measured" tells the client which of the two
  // it got.
  double estimate = measured ? *st.last_build_seconds
                             : static_cast<double>(hero_hands) /
                                   spots::PREFLOP_WALK_HANDS_PER_SECOND;
  // Ready means the cached hand count equals the database's, so newly imported hero hands turn it
  // false again. With no hero hands it stays false, although 0 equals 0.
  return Json{{"ready", st.hand_count == hero_hands && hero_hands > 0},
              {"building", st.building_seconds.has_value()},
              {"hero_hands", hero_hands},
              {"elapsed_seconds", one_decimal(st.building_seconds)},
              {"estimate_seconds", round_half_even(estimate, 1)},
              {"measured", measured}};
}

Reply overview(Request& req) {
  Inputs in(req);
  spots::HandFilters f = read_filter_row(in);
  in.done();
  std::shared_ptr<const spots::EventSet> set = cached_events(req);
  // The filter row selects hands through a mask over the shared event set, so a new filter needs
  // no new set. The baseline block below gets the same mask and so covers the same hands.
  spots::ContextMask mask = spots::filter_hand_contexts(*set, f);
  Json out = spots::overview_json(*set, mask);
  std::shared_ptr<const spots::PreflopBaselines> b = preflop_baselines(req.app);
  // Without loaded baselines the key is still present, as null.
  out["baseline"] = b ? spots::baseline_block(*b, *set, mask) : Json(nullptr);
  return out;
}

Reply range_grid(Request& req) {
  Inputs in(req);
  // The action is required and is dereferenced after done(), which must therefore stop the request
  // if read_choice recorded an error.
  std::optional<std::string> action =
      read_choice(in, "action", {"fold", "call", "raise", "defend"}, true);
  spots::GridSpotFilters spot;
  // These fields describe the decision spot, while the filter row read below selects hands.
  // Parameters that are left out stay empty optionals.
  spot.raise_count_before = read_int32(in, "raise_count_before");
  spot.hero_position = in.query_str("hero_position");
  spot.facing_position = in.query_str("facing_position");
  spot.size_bucket = in.query_str("size_bucket");
  spot.is_vs_own_raise = in.query_bool("is_vs_own_raise");
  spot.unopened = in.query_bool("unopened");
  spot.facing_open_raise = in.query_bool("facing_open_raise");
  std::optional<std::string> stat = read_choice(in, "hand_level_stat", {"vpip", "pfr"}, false);
  spots::HandFilters f = read_filter_row(in);
  in.done();
  std::shared_ptr<const spots::EventSet> set = cached_events(req);
  spots::ContextMask mask = spots::filter_hand_contexts(*set, f);
  return spots::range_grid_json(spots::range_grid(*set, mask, *action, spot, stat));
}

}  // namespace

// Returns a shared pointer copied under the lock, so the caller can use the baselines after the
// lock is released. Null covers both an application that was never registered and one whose load
// failed.
std::shared_ptr<const spots::PreflopBaselines> preflop_baselines(const AppState& app) {
  std::lock_guard lock(g_baselines_mu);
  auto it = g_baselines.find(&app);
  return it == g_baselines.end() ? nullptr : it->second;
}

// The same lookup as cached_events, for callers that have no request. Both use the same slot and
// options, so events built here serve the routes too.
std::shared_ptr<const spots::EventSet> preflop_events(AppState& app,
                                                      const std::shared_ptr<DbState>& state) {
  return cache_of(*state)->get(*state->db, cache_options(app));
}

std::function<void(std::shared_ptr<DbState>)> preflop_cache_builder(AppState& app) {
  // The result is dropped because the call is made to fill the cache. The application is captured
  // by reference and must outlive the returned function; the database state is held by the shared
  // pointer for the length of the call.
  return [&app](std::shared_ptr<DbState> state) { preflop_events(app, state); };
}

void load_preflop_baselines(AppState& app) {
  std::filesystem::path dir;
  // A non-empty environment variable takes precedence over the folder below the application root.
  if (auto env = env_nonempty("TARNHOLLOW_PREFLOP_BASELINES")) {
    dir = *env;
  } else {
    dir = app.config.app_root / "data" / "solver" / "preflop_baselines";
  }
  std::shared_ptr<const spots::PreflopBaselines> loaded;
  try {
    loaded = spots::load_baselines(dir.string());
  } catch (...) {
    get_logger("tarnhollow.api")
        ->error("preflop baselines: could not load; running without\n{}",
                describe_current_exception());
    loaded = nullptr;
  }
  // Taken after loading, so readers don't wait while files are read. Loading again for the same
  // application replaces its entry.
  std::lock_guard lock(g_baselines_mu);
  g_baselines[&app] = loaded;
}

void register_preflop_routes(Router& r) {
  // Not memoised, because the build state and elapsed time change while the database file stays
  // the same.
  r.get("/spots/preflop/cache", "preflop_cache", cache_state);
  r.get("/spots/preflop/overview", "preflop_overview", overview, {.memo = true});
  r.get("/spots/preflop/range-grid", "preflop_range_grid", range_grid);
}

}  // namespace th::api
