// The /hands routes: the replay document of one stored hand.
#include "api/app_state.h"
#include "api/router.h"
#include "api/routes.h"
#include "spots/replay.h"

namespace th::api {
namespace {

Reply replay(Request& req) {
  return spots::hand_replay(*req.db_state->db, req.path_int("hand_id"));
}

}  // namespace

void register_hands_routes(Router& r) {
  r.get("/hands/{hand_id:int}", "hand_replay", replay);
}

}  // namespace th::api
