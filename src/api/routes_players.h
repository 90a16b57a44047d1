// /players/* routes: identities, aliases, activation and re-tag status.
#pragma once

namespace th::api {
class Router;
void register_player_routes(Router& r);
}  // namespace th::api
