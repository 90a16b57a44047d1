// Registration functions of every route module (one per module file).
#pragma once

namespace th::api {

class Router;

void register_core_routes(Router& r);      // /health, /db/*
void register_settings_routes(Router& r);  // /onboarding/*, /settings/*
// Feature route groups, in mounting order (routes_features.cc).
void register_feature_routes(Router& r);
void register_import_routes(Router& r);  // /import/*
void register_tag_routes(Router& r);  // /tags/*, /hands/{id}/tags/*, /spots/*, /rulesets/*, /rules/*

}  // namespace th::api
