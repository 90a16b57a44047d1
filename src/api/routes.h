// Registration functions of every route module (one per module file).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace th::api {

class Router;

void register_core_routes(Router& r);      // /health, /db/*
void register_settings_routes(Router& r);  // /onboarding/*, /settings/*
// Feature route groups, in mounting order (routes_features.cc).
void register_feature_routes(Router& r);
void register_import_routes(Router& r);  // /import/*
void register_tag_routes(Router& r);  // /tags/*, /hands/{id}/tags/*, /spots/*, /rulesets/*, /rules/*
void register_spots_routes(Router& r);  // /spots/filters, /spots/decision-node, /spots/lines, ...
void register_node_facts_routes(Router& r);  // /node-facts/*
void register_results_routes(Router& r);  // /results/*
void register_hands_routes(Router& r);    // /hands/{hand_id}
void register_population_routes(Router& r);  // /population/*, /player-groups*, /players/groups
void register_population_spots_routes(Router& r);  // /spots/population/*
class AppState;
// Starts a node-facts build job for the open database (discarding every fact
// first with `rebuild_all`) and returns its id; while one runs for that
// database, returns the running job's id (routes_node_facts.cc).
std::string start_node_facts_job(AppState& app, bool rebuild_all);
// Starts a build job when any hand of the open database is unbuilt (start-up).
void start_node_facts_job_if_needed(AppState& app);

// Preflop overview (routes_preflop.cc): /spots/preflop/* routes, the cache
// builder the background warm calls, start-up loading of the baselines
// (null when absent or unreadable), and the cached events for other modules.
void register_preflop_routes(Router& r);
}  // namespace th::api
namespace th::spots {
struct EventSet;
struct PreflopBaselines;
}  // namespace th::spots
namespace th::api {
struct DbState;
class AppState;
std::function<void(std::shared_ptr<DbState>)> preflop_cache_builder(AppState& app);
void load_preflop_baselines(AppState& app);
std::shared_ptr<const spots::PreflopBaselines> preflop_baselines(const AppState& app);
std::shared_ptr<const spots::EventSet> preflop_events(AppState& app,
                                                      const std::shared_ptr<DbState>& state);

}  // namespace th::api
