#include "api/retag.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "api/logging.h"
#include "db/identities.h"
#include "spots/nodes/primitives.h"
#include "spots/preflop/cache.h"
#include "spots/retag.h"

namespace th::api {

namespace {

// The re-tags of one database file: the newest request's number and a mutex
// that lets one pass run at a time.
struct RetagLane {
  std::mutex run_mu;
  std::atomic<uint64_t> latest{0};
};

std::shared_ptr<RetagLane> lane_for(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<RetagLane>> lanes;  // guarded by mu
  std::lock_guard lock(mu);
  auto& lane = lanes[path];
  if (!lane) lane = std::make_shared<RetagLane>();
  return lane;
}

// `app` is only touched while its lifetime hands out a guard: a pass may
// outlive the service that started it (shutdown while re-tagging).
void reset_if_still_open(AppState& app, const std::shared_ptr<AppLifetime>& lifetime,
                         const std::string& path) {
  auto use = AppLifetime::use(lifetime);
  if (!use) return;
  auto now = app.db_state();
  if (now && now->path == path) reset_db_derived_state(app);
}

}  // namespace

std::string start_retag(AppState& app, const std::shared_ptr<DbState>& state, int64_t identity_id) {
  std::vector<db::Alias> list = db::identity_aliases(*state->db, identity_id);
  std::set<db::Alias> aliases(list.begin(), list.end());
  std::string path = state->path;
  auto job = app.retag_jobs.create();
  auto lane = lane_for(path);
  uint64_t seq = ++lane->latest;
  AppState* appp = &app;
  std::shared_ptr<AppLifetime> lifetime = app.lifetime;
  start_job_thread([appp, lifetime, job, lane, seq, path, aliases] {
    std::lock_guard run(lane->run_mu);
    auto log = get_logger("tarnhollow.retag");
    run_job(*job, "retag", "retag job " + job->id() + " failed", [&] {
      try {
        if (lane->latest != seq) throw Error("RuntimeError", "superseded by a newer re-tag");
        // One background writer per database: imports, fact builds and re-tags.
        std::lock_guard writer(spots::background_writer_mutex(path));
        auto conn = db::connect(path, 30.0);
        // Mark the pass unfinished and invalidate derived caches before any
        // hand changes, so even an interrupted pass never leaves them stale.
        spots::bump_derived_generation(*conn);
        db::set_app_setting(*conn, db::kRetagIncompleteKey, "1");
        int64_t total = spots::count_hands_for_retag(*conn);
        job->update([&] { job->total = total; });
        log->info("retag job {}: {} hands to retag", job->id(), total);
        spots::RetagCallbacks cb;
        cb.on_progress = [&](int64_t n) { job->update([&] { job->processed = n; }); };
        cb.cancelled = [&] { return lane->latest != seq; };
        if (!spots::run_retag(*conn, aliases, cb)) throw Error("RuntimeError", "superseded by a newer re-tag");
        db::set_app_setting(*conn, db::kRetagIncompleteKey, std::nullopt);
        conn->close();
        int64_t processed = 0;
        job->update([&] { processed = job->processed; });
        log->info("retag job {} done: processed={}", job->id(), processed);
      } catch (...) {
        reset_if_still_open(*appp, lifetime, path);
        throw;
      }
    }, [&] { reset_if_still_open(*appp, lifetime, path); });
  });
  return job->id();
}

std::optional<std::string> resume_unfinished_retag(AppState& app) {
  auto state = app.db_state();
  if (!state || !state->db) return std::nullopt;
  if (!db::get_app_setting(*state->db, db::kRetagIncompleteKey)) return std::nullopt;
  auto active = db::get_active_identity_id(*state->db);
  if (!active || !db::get_identity(*state->db, *active)) return std::nullopt;
  get_logger("tarnhollow.retag")->info("finishing an interrupted identity re-tag");
  return start_retag(app, state, *active);
}

}  // namespace th::api
