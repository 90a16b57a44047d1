// Registration functions of every route module (one per module file).
#pragma once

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
class AppState;
// Starts a node-facts build job for the open database (discarding every fact
// first with `rebuild_all`) and returns its id; while one runs for that
// database, returns the running job's id (routes_node_facts.cc).
std::string start_node_facts_job(AppState& app, bool rebuild_all);
// Starts a build job when any hand of the open database is unbuilt (start-up).
void start_node_facts_job_if_needed(AppState& app);

}  // namespace th::api
