// Player identities: listing, naming, aliases, activation (which re-tags every
// hand in the background) and the names seen in the database.
#include "api/app_state.h"
#include "api/retag.h"
#include "api/router.h"
#include "api/routes_players.h"
#include "db/identities.h"

namespace th::api {

namespace {

// Turns an unknown id into NotFound. Handlers call this before they write, so a bad id changes
// nothing.
db::PlayerIdentity require_identity(db::Conn& conn, int64_t id) {
  auto identity = db::get_identity(conn, id);
  if (!identity) throw NotFound("Unknown identity: " + std::to_string(id));
  return *identity;
}

// Reads the identity back from the database, so a reply built after a write shows the stored state
// and not the request's input.
Json identity_state(Request& q, int64_t id) {
  db::Conn& conn = *q.db_state->db;
  return db::identity_json(require_identity(conn, id), db::get_active_identity_id(conn));
}

// Adds or removes one alias and starts a re-tag only if the active identity's aliases are
// affected. Both directions take the alias from the request body, including the DELETE route.
Reply alias_change(Request& q, bool adding) {
  Inputs in(q);
  auto site = in.body_str("site_name", true);
  auto screen = in.body_str("screen_name", true);
  in.done();
  int64_t id = q.path_int("identity_id");
  db::Conn& conn = *q.db_state->db;
  require_identity(conn, id);
  std::optional<int64_t> active = db::get_active_identity_id(conn);
  bool active_changed = false;
  if (adding) {
    // An alias can move here from another identity, and lost_by names the one that gave it up.
    // With identity 1 active, adding its alias to identity 2 gives lost_by 1, so a re-tag is
    // needed although 2 isn't active. With 3 active, neither test matches and no job starts.
    std::optional<int64_t> lost_by = db::add_alias(conn, id, *site, *screen);
    active_changed = (active && *active == id) || (active && lost_by && *lost_by == *active);
  } else {
    // remove_alias takes no identity id, so ownership is checked first. Without this, a request
    // for one identity could remove an alias that belongs to another.
    std::optional<int64_t> owner = db::alias_owner(conn, *site, *screen);
    if (!owner || *owner != id) {
      throw NotFound("Unknown alias of identity " + std::to_string(id) + ": " + *site + " / " + *screen);
    }
    db::remove_alias(conn, *site, *screen);
    active_changed = active && *active == id;
  }
  Json out = identity_state(q, id);
  // active_changed is true only when active holds a value, so the dereference is valid. The job
  // re-tags for the active identity, which may differ from the id in the path.
  out["retag_job_id"] = active_changed ? Json(start_retag(q.app, q.db_state, *active)) : Json(nullptr);
  return out;
}

}  // namespace

void register_player_routes(Router& r) {
  r.get("/players/identities", "list_identities", [](Request& q) -> Reply {
    db::Conn& conn = *q.db_state->db;
    auto active = db::get_active_identity_id(conn);
    Json out = Json::array();
    for (const auto& identity : db::list_identities(conn)) out.push_back(db::identity_json(identity, active));
    return out;
  });
  r.post("/players/identities", "create_identity", [](Request& q) -> Reply {
    Inputs in(q);
    auto name = in.body_str("name", true);
    in.done();
    int64_t id = db::create_identity(*q.db_state->db, *name);
    return identity_state(q, id);
  });
  r.patch("/players/identities/{identity_id:int}", "rename_identity", [](Request& q) -> Reply {
    Inputs in(q);
    auto name = in.body_str("name", true);
    in.done();
    int64_t id = q.path_int("identity_id");
    require_identity(*q.db_state->db, id);
    db::rename_identity(*q.db_state->db, id, *name);
    return identity_state(q, id);
  });
  r.del("/players/identities/{identity_id:int}", "delete_identity", [](Request& q) -> Reply {
    int64_t id = q.path_int("identity_id");
    db::Conn& conn = *q.db_state->db;
    require_identity(conn, id);
    auto active = db::get_active_identity_id(conn);
    // Refusing here, before the delete, keeps the stored active id from pointing at an identity
    // that is gone.
    if (active && *active == id) throw Conflict("Can't delete the active identity -- activate a different one first");
    db::delete_identity(conn, id);
    return Json{{"deleted", id}};
  });
  r.post("/players/identities/{identity_id:int}/aliases", "add_alias",
         [](Request& q) -> Reply { return alias_change(q, true); });
  r.del("/players/identities/{identity_id:int}/aliases", "remove_alias",
        [](Request& q) -> Reply { return alias_change(q, false); });
  r.post("/players/identities/{identity_id:int}/activate", "activate_identity", [](Request& q) -> Reply {
    int64_t id = q.path_int("identity_id");
    require_identity(*q.db_state->db, id);
    // The new active id is stored before the re-tag starts. An id that is already active isn't
    // treated differently: it goes through start_retag too.
    db::set_active_identity_id(*q.db_state->db, id);
    return Json{{"job_id", start_retag(q.app, q.db_state, id)}};
  });
  // Serves the ids that come from start_retag: job_id from activation and retag_job_id from an
  // alias change.
  r.get("/players/retag/status/{job_id}", "retag_status", [](Request& q) -> Reply {
    const std::string& id = q.path_str("job_id");
    return job_status_json(q.app.retag_jobs.get(id).get(), "job_id", id);
  });
  r.get("/players/observed-names", "observed_names",
        [](Request& q) -> Reply { return db::observed_player_names(*q.db_state->db); });
}

}  // namespace th::api
