// Population statistics, their recompute job and saved player groups:
// /population/recompute, /population/group, /player-groups*, /players/groups.
#include "api/app_state.h"
#include "api/jobs.h"
#include "api/population_job.h"
#include "api/population_params.h"
#include "api/router.h"
#include "api/routes.h"
#include "spots/population/groups.h"
#include "spots/population/stats.h"

namespace th::api {

namespace {

// The (site_name, screen_name) maps of a body list; items that are not maps
// or lack a text part are dropped (create/add drop empty parts themselves).
std::vector<spots::PlayerKey> members_from_body(const std::optional<Json>& list) {
  std::vector<spots::PlayerKey> out;
  if (!list) return out;
  // Bad items are skipped without an error. For example, a list of one complete pair, the number 5
  // and a map with only site_name yields one key.
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto site = item.find("site_name");
    auto screen = item.find("screen_name");
    if (site == item.end() || screen == item.end() || !site->is_string() || !screen->is_string()) {
      continue;
    }
    out.push_back({site->get<std::string>(), screen->get<std::string>()});
  }
  return out;
}

// Looks the group up or throws NotFound. Handlers use it as a check before touching members, and
// again after a write so that the reply shows the group as stored.
spots::PlayerGroup require_group(db::Conn& conn, int64_t id) {
  auto group = spots::get_group(conn, id);
  if (!group) throw NotFound("Unknown group_id: " + std::to_string(id));
  return *group;
}

Json keys_json(const std::vector<spots::PlayerKey>& keys) {
  Json out = Json::array();
  for (const auto& k : keys) out.push_back(Json{{"site_name", k.site_name}, {"screen_name", k.screen_name}});
  return out;
}

}  // namespace

void register_population_routes(Router& r) {
  r.post("/population/recompute", "population_recompute", [](Request& q) -> Reply {
    auto job = q.app.population_jobs.create();
    std::string path = q.db_state->path;
    // The job runs after the reply is sent, so the lambda owns a copy of the path and a share of
    // the job record. Neither req nor its connection may be captured here.
    start_job_thread([job, path] { run_population_recompute_job(*job, path); });
    return Json{{"job_id", job->id()}};
  });
  r.get("/population/recompute/status/{job_id}", "population_recompute_status", [](Request& q) -> Reply {
    const std::string& id = q.path_str("job_id");
    return job_status_json(q.app.population_jobs.get(id).get(), "job_id", id);
  });
  r.get("/population/group", "population_group", [](Request& q) -> Reply {
    Inputs in(q);
    spots::GroupParams params = read_group_params(in);
    in.done();
    db::Conn& conn = *q.db_state->db;
    // The group is resolved on each request from the filter parameters; nothing about it is saved,
    // unlike the groups under /player-groups.
    std::vector<spots::GroupMember> members = spots::resolve_group(conn, params);
    double vpip = 0, pfr = 0, wwsf = 0;
    Json list = Json::array();
    for (const auto& m : members) {
      // These are plain sums of per-player percentages, so each member weighs the same whatever
      // their number of hands. Members with a VPIP of 20 and 40 average to 30, even if one of them
      // played far more.
      vpip += m.vpip_pct;
      pfr += m.pfr_pct;
      wwsf += m.wwsf_pct;
      list.push_back(spots::member_json(m));
    }
    // An empty group divides by 1, so its averages come out as 0 instead of NaN; count still
    // reports 0.
    double n = members.empty() ? 1.0 : static_cast<double>(members.size());
    Json out;
    out["count"] = members.size();
    out["avg_vpip"] = vpip / n;
    out["avg_pfr"] = pfr / n;
    out["avg_wwsf"] = wwsf / n;
    out["computed_at"] = spots::population_stats_computed_at(conn);
    out["members"] = std::move(list);
    return out;
  });

  r.get("/player-groups", "list_player_groups", [](Request& q) -> Reply {
    Json groups = Json::array();
    for (const auto& g : spots::list_groups(*q.db_state->db)) groups.push_back(spots::group_json(g));
    return Json{{"groups", groups}};
  });
  r.post("/player-groups", "create_player_group", [](Request& q) -> Reply {
    Inputs in(q);
    // The name is optional here, unlike in the rename route: a missing one is handed to
    // create_group as empty text. A missing member list becomes an empty one.
    auto name = in.body_str("name");
    auto description = in.body_str("description");
    auto members = in.body_list("members");
    in.done();
    return spots::group_json(spots::create_group(*q.db_state->db, name.value_or(""), description,
                                                 members_from_body(members)));
  });
  r.get("/player-groups/{group_id:int}", "get_player_group", [](Request& q) -> Reply {
    db::Conn& conn = *q.db_state->db;
    int64_t id = q.path_int("group_id");
    // The group is looked up first, so an unknown id ends in NotFound before any resolving is
    // done.
    Json out = spots::group_json(require_group(conn, id));
    // The resolved players are reported beside the group's own fields, under separate keys, with a
    // count taken from the same list so the two agree.
    std::vector<spots::PlayerKey> resolved = spots::resolve_group_players(conn, id);
    out["resolved_members"] = keys_json(resolved);
    out["resolved_count"] = resolved.size();
    return out;
  });
  r.patch("/player-groups/{group_id:int}", "rename_player_group", [](Request& q) -> Reply {
    Inputs in(q);
    auto name = in.body_str("name", true);
    auto description = in.body_str("description");
    in.done();
    db::Conn& conn = *q.db_state->db;
    int64_t id = q.path_int("group_id");
    // rename_group itself reports an unknown id, so no lookup is needed beforehand. An omitted
    // description is passed on as an empty optional, which lets rename_group tell it from a given
    // text.
    if (!spots::rename_group(conn, id, *name, description)) {
      throw NotFound("Unknown group_id: " + std::to_string(id));
    }
    return spots::group_json(require_group(conn, id));
  });
  r.del("/player-groups/{group_id:int}", "delete_player_group", [](Request& q) -> Reply {
    int64_t id = q.path_int("group_id");
    // As with renaming, the result of the call decides between success and NotFound, without a
    // separate lookup.
    if (!spots::delete_group(*q.db_state->db, id)) {
      throw NotFound("Unknown group_id: " + std::to_string(id));
    }
    return Json{{"deleted", true}};
  });
  r.post("/player-groups/{group_id:int}/members", "add_player_group_members", [](Request& q) -> Reply {
    Inputs in(q);
    auto members = in.body_list("members");
    in.done();
    db::Conn& conn = *q.db_state->db;
    int64_t id = q.path_int("group_id");
    // Checked before the insert, so an unknown group gives NotFound and no member rows are written
    // for it.
    require_group(conn, id);
    // Items that members_from_body drops don't reach add_members, so the count can be lower than
    // the length of the list sent.
    int64_t added = spots::add_members(conn, id, members_from_body(members));
    Json out;
    out["added"] = added;
    // The group is read again after the insert and its fields are merged into the same object, so
    // "added" sits beside the updated group.
    out.update(spots::group_json(require_group(conn, id)));
    return out;
  });
  r.del("/player-groups/{group_id:int}/members", "remove_player_group_member", [](Request& q) -> Reply {
    Inputs in(q);
    // The one member to remove is named by query parameters, while the add route takes a list in
    // the body. Both parts are required because a player is identified by the pair.
    auto site = in.query_str("site_name", true);
    auto screen = in.query_str("screen_name", true);
    in.done();
    db::Conn& conn = *q.db_state->db;
    int64_t id = q.path_int("group_id");
    require_group(conn, id);
    spots::remove_member(conn, id, *site, *screen);
    return spots::group_json(require_group(conn, id));
  });
  // The reverse lookup: from one player, again a site and screen name pair, to the groups they are
  // in.
  r.get("/players/groups", "player_groups_of_player", [](Request& q) -> Reply {
    Inputs in(q);
    auto site = in.query_str("site_name", true);
    auto screen = in.query_str("screen_name", true);
    in.done();
    Json names = Json::array();
    for (const auto& n : spots::groups_for_player(*q.db_state->db, *site, *screen)) names.push_back(n);
    return Json{{"groups", names}};
  });
}

}  // namespace th::api
