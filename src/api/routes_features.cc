// Mounts the feature route groups, in order. Each feature module adds its
// registration function to routes.h and one line here.
#include "api/router.h"
#include "api/routes.h"

namespace th::api {

void register_feature_routes(Router& r) {
  register_tag_routes(r);
  register_spots_routes(r);
  register_node_facts_routes(r);
  register_import_routes(r);
  register_preflop_routes(r);
  register_results_routes(r);
  register_hands_routes(r);
  register_population_routes(r);
  register_population_spots_routes(r);
}

}  // namespace th::api
