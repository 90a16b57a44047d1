// The node-facts store's job and routes: readiness, starting a (full)
// rebuild on a background thread, and the job's progress.
//
// A build job runs on its own thread with its own connection (a long busy
// timeout) and holds the database's background-writer lock while it writes.
// A rebuild request while a job for the same database runs answers that
// job's id.
#include <map>
#include <mutex>

#include "api/app_state.h"
#include "api/jobs.h"
#include "api/logging.h"
#include "api/router.h"
#include "api/routes.h"
#include "db/connection.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/primitives.h"

namespace th::api {

namespace {

// Busy timeout of a build job's connection: other writers may hold the file
// for a whole import batch.
constexpr double kJobBusyTimeoutS = 120.0;

class NodeFactsProgress : public JobProgress {
 public:
  using JobProgress::JobProgress;
  int64_t total_to_build = 0;
  int64_t processed = 0;
  int64_t facts_written = 0;

 protected:
  void fill_json(Json& out) const override {
    out["job_id"] = id();
    out["status"] = status_locked();
    out["total_to_build"] = total_to_build;
    out["processed"] = processed;
    out["facts_written"] = facts_written;
    out["hands_per_second"] = rate_locked(processed);
    const auto& e = error_locked();
    out["error"] = e ? Json(*e) : Json(nullptr);
  }
};

// Job records (never removed) and the running job of each database.
struct NodeFactsJobRegistry {
  JobRegistry<NodeFactsProgress> jobs;
  std::mutex mu;
  std::map<std::string, std::shared_ptr<NodeFactsProgress>> running;  // guarded by mu
};

NodeFactsJobRegistry& registry() {
  static auto* r = new NodeFactsJobRegistry();
  return *r;
}

// The job body: optionally discard everything, then build every unbuilt hand.
void run_node_facts_job(NodeFactsProgress& job, const std::string& db_path, bool rebuild_all) {
  auto conn = db::connect(db_path, kJobBusyTimeoutS);
  std::lock_guard writer(spots::background_writer_mutex(db_path));
  if (rebuild_all) spots::reset_node_facts(*conn);
  int64_t total = spots::count_hands_needing_node_facts(*conn);
  job.update([&] { job.total_to_build = total; });
  spots::build_node_facts_now(*conn, std::nullopt, [&](int64_t hands, int64_t facts) {
    job.update([&] {
      job.processed = hands;
      job.facts_written = facts;
    });
  });
  spots::refresh_subject_is_hero(*conn);
  conn->commit();
  conn->close();
}

}  // namespace

std::string start_node_facts_job(AppState& app, bool rebuild_all) {
  auto state = app.db_state();
  std::string path = state->path;
  NodeFactsJobRegistry& reg = registry();
  std::shared_ptr<NodeFactsProgress> job;
  {
    std::lock_guard lock(reg.mu);
    auto& running = reg.running[path];
    if (running && !running->finished()) return running->id();
    job = reg.jobs.create();
    running = job;
  }
  // Cached population subject tables come from the facts: they are resolved
  // again after the rebuild starts and again once its last batch is in.
  std::shared_ptr<DerivedState> derived = state->derived;
  ++derived->population_subjects_generation;
  start_job_thread([job, path, rebuild_all, derived] {
    run_job(*job, "node-facts", "node-facts job {} failed", [&] {
      struct Advance {
        DerivedState& d;
        ~Advance() { ++d.population_subjects_generation; }
      } advance{*derived};
      run_node_facts_job(*job, path, rebuild_all);
    });
  });
  return job->id();
}

void start_node_facts_job_if_needed(AppState& app) {
  auto state = app.db_state();
  if (!state || !state->db) return;
  if (!spots::node_facts_ready(*state->db)) start_node_facts_job(app, false);
}

void register_node_facts_routes(Router& r) {
  r.get("/node-facts/status", "node_facts_status", [](Request& req) -> Reply {
    Inputs in(req);
    in.done();
    db::Conn& conn = *req.db_state->db;
    int64_t pending = spots::count_hands_needing_node_facts(conn);
    return Json{{"ready", pending == 0}, {"pending", pending}};
  });
  r.post("/node-facts/rebuild", "node_facts_rebuild", [](Request& req) -> Reply {
    Inputs in(req);
    std::optional<bool> all;
    if (!in.body().is_null()) all = in.body_bool("rebuild_all");
    in.done();
    return Json{{"job_id", start_node_facts_job(req.app, all.value_or(false))}};
  });
  r.get("/node-facts/rebuild/{job_id}", "node_facts_job", [](Request& req) -> Reply {
    const std::string& id = req.path_str("job_id");
    auto job = registry().jobs.get(id);
    return job_status_json(job.get(), "job_id", id);
  });
}

}  // namespace th::api
