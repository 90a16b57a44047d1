// The import routes: supported sites, the import job's start and status, the
// blocking import, and the result backfill job.
#include <algorithm>
#include <filesystem>

#include "adapters/registry.h"
#include "adapters/sources/sources.h"
#include "api/app_state.h"
#include "api/import_job.h"
#include "api/router.h"
#include "api/routes.h"
#include "common/fileutil.h"
#include "common/usage.h"

namespace th::api {
namespace fs = std::filesystem;

namespace {

// The source path after "~" expansion. Throws BadRequest when it is missing or
// is neither a folder nor an archive.
fs::path validated_source(const std::string& raw) {
  fs::path p = expand_user(raw);
  std::error_code ec;
  // With the error_code overload, a path that can't be examined counts as missing and ends in
  // BadRequest instead of a filesystem exception.
  if (!fs::exists(p, ec)) throw BadRequest("Path does not exist: " + p.string());
  if (!adapters::is_importable_source(p)) {
    throw BadRequest("Not a folder or a .zip / .rar / .7z archive: " + p.string());
  }
  return p;
}

// An absent site passes, since the import entry points take it as optional. A given one must have
// an adapter, otherwise the message lists the valid ids, sorted so that its text doesn't depend on
// registry order.
void validate_site(const std::optional<std::string>& site) {
  if (!site || adapters::find_adapter(*site)) return;
  std::vector<std::string> ids = adapters::site_ids();
  std::sort(ids.begin(), ids.end());
  std::string list;
  for (const auto& id : ids) list += (list.empty() ? "" : ", ") + id;
  throw BadRequest("Unknown site '" + *site + "'. Valid sites: " + list);
}

Reply import_sites(Request&) {
  Json sites = Json::array();
  for (const auto& [id, label] : adapters::SITE_LABELS()) {
    sites.push_back(Json{{"id", id}, {"label", label}});
  }
  return Json{{"sites", sites}};
}

// Inputs are read and checked before the job record is created, so a rejected source or site
// leaves no job behind. The reply carries just the id; progress is polled through import_status.
Reply import_start(Request& req) {
  Inputs in(req);
  auto path = in.body_str("path", true);
  auto site = in.body_str("site");
  bool replace = in.body_bool("replace").value_or(false);
  in.done();
  // Dereferencing path relies on done() having ended the request if the required value was
  // missing.
  fs::path source = validated_source(*path);
  validate_site(site);
  std::shared_ptr<ImportProgress> job = req.app.import_jobs.create();
  std::string db_path = req.db_state->path;
  fs::path archive_dir = req.app.config.archive_dir;
  track("import_started");
  // The thread can outlive the request, so it captures values and not req. It gets the database
  // path rather than the request's connection, and its shared job pointer keeps the progress
  // record alive.
  start_job_thread([job, db_path, source, archive_dir, site, replace] {
    run_import_job(*job, db_path, source, archive_dir, site, replace);
  });
  return Json{{"import_id", job->id()}};
}

// Runs the import on the request's own connection and answers with its result, so the caller waits
// until it ends. There is no job id to poll.
Reply import_blocking(Request& req) {
  Inputs in(req);
  auto path = in.body_str("path", true);
  auto site = in.body_str("site");
  in.done();
  fs::path source = validated_source(*path);
  validate_site(site);
  return import_source_blocking(*req.db_state->db, source, req.app.config.archive_dir, site);
}

Reply backfill_pending(Request& req) {
  return Json{{"pending", count_hands_needing_result_backfill(*req.db_state->db)}};
}

Reply backfill_start(Request& req) {
  std::shared_ptr<BackfillProgress> job = req.app.backfill_jobs.create();
  std::string db_path = req.db_state->path;
  start_job_thread([job, db_path] { run_backfill_job(*job, db_path); });
  return Json{{"job_id", job->id()}};
}

Reply backfill_status(Request& req) {
  const std::string& id = req.path_str("job_id");
  // The temporary shared_ptr lives until the end of the full expression, so the raw pointer stays
  // valid while the status is read.
  return job_status_json(req.app.backfill_jobs.get(id).get(), "job_id", id);
}

Reply import_status(Request& req) {
  const std::string& id = req.path_str("import_id");
  return job_status_json(req.app.import_jobs.get(id).get(), "import_id", id);
}

}  // namespace

void register_import_routes(Router& r) {
  r.get("/import/sites", "import_sites", import_sites);
  // The "gg" in these paths doesn't restrict the site: the handlers take it from the body.
  r.post("/import/gg/start", "import_start", import_start);
  r.get("/import/gg/status/{import_id}", "import_status", import_status);
  r.post("/import/gg", "import_blocking", import_blocking);
  r.get("/backfill/results/pending", "backfill_pending", backfill_pending);
  r.post("/backfill/results/start", "backfill_start", backfill_start);
  r.get("/backfill/results/status/{job_id}", "backfill_status", backfill_status);
}

}  // namespace th::api
