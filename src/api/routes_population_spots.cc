// Population decision node and tree: /spots/population/decision-node and
// /spots/population/tree.
#include "api/router.h"
#include "api/routes.h"

namespace th::api {

void register_population_spots_routes(Router& r) { (void)r; }

}  // namespace th::api
