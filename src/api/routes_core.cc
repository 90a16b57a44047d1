// /health and the database routes: which file is open, the recent files, and
// switching to another file.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "api/app_state.h"
#include "api/logging.h"
#include "api/retag.h"
#include "api/router.h"
#include "api/routes.h"
#include "common/fileutil.h"

namespace th::api {
namespace fs = std::filesystem;

namespace {

int64_t total_hands(db::Conn& db) {
  // COUNT(*) yields one row even for an empty table, so the fetched row can be dereferenced.
  return db.execute("SELECT COUNT(*) AS n FROM hands").fetchone()->operator[]("n").as_int();
}

// Local modification time "YYYY-MM-DDTHH:MM:SS[.ffffff]", or null when missing.
Json modified_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  std::tm tm{};
  time_t secs = st.st_mtim.tv_sec;
  localtime_r(&secs, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  // Nanoseconds are cut to microseconds: 5,000 ns gives ".000005", while anything under 1,000 ns
  // gives no fraction at all.
  long micros = st.st_mtim.tv_nsec / 1000;
  if (micros != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06ld", micros);
    out += frac;
  }
  return out;
}

Reply db_current(Request& req) {
  Json out;
  out["path"] = req.db_state->path;
  out["total_hands"] = total_hands(*req.db_state->db);
  return out;
}

Reply db_recent(Request& req) {
  Json list = Json::array();
  for (const auto& p : req.app.settings.get_recent_db_paths()) {
    std::error_code ec;
    Json item;
    item["path"] = p;
    // The error_code overload keeps an unreadable path from throwing; a vanished file stays
    // listed, with a null modified_at.
    item["exists"] = fs::exists(p, ec);
    item["modified_at"] = modified_at(p);
    list.push_back(item);
  }
  return Json{{"recent", list}};
}

Reply db_switch(Request& req) {
  Inputs in(req);
  auto requested = in.body_str("path", true);
  // Must come before requested is dereferenced, as it rejects a body without a path.
  in.done();
  AppState& app = req.app;
  // Held to the end, so two switches cannot interleave between the comparison and the opening.
  std::lock_guard lock(app.switch_mu);
  // Normalised so that different spellings compare equal: "/data/x/../a.db" becomes "/data/a.db".
  // This is purely textual, so symbolic links are not resolved.
  std::string path = fs::absolute(expand_user(*requested)).lexically_normal().string();
  std::shared_ptr<DbState> current = app.db_state();
  if (current && current->path == path) throw Conflict("Already the active database");
  open_database(app, path);
  // Looks at the app's open database, so it has to follow open_database.
  resume_unfinished_retag(app);
  try {
    app.settings.record_active_db_path(path);
  } catch (...) {
    // By now the switch has happened, so failing to record it is logged and the request still
    // succeeds.
    get_logger("tarnhollow.api")->error("could not record the active database path\n{}",
                                        describe_current_exception());
  }
  // Fetched again because current still refers to the state from before the switch.
  std::shared_ptr<DbState> now = app.db_state();
  Json out;
  out["path"] = now->path;
  out["total_hands"] = total_hands(*now->db);
  return out;
}

}  // namespace

void register_core_routes(Router& r) {
  r.get("/health", "health", [](Request&) -> Reply {
    return Json{{"status", "ok"}, {"service", "tarnhollow"}};
  });
  r.get("/db/current", "db_current", db_current);
  r.get("/db/recent", "db_recent", db_recent);
  r.post("/db/switch", "db_switch", db_switch);
}

}  // namespace th::api
