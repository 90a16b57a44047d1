// Population statistics, their recompute job and saved player groups:
// /population/recompute, /population/group, /player-groups*, /players/groups.
#include "api/router.h"
#include "api/routes.h"

namespace th::api {

void register_population_routes(Router& r) { (void)r; }

}  // namespace th::api
