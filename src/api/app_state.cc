#include "api/app_state.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "api/logging.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_cache.h"
#include "spots/nodes/live_walk.h"

namespace th::api {

namespace {

// Starts the background preflop build when the database is large enough that
// the first visit to the preflop screen should not wait for it.
void warm_preflop_cache_in_background(AppState& app, const std::shared_ptr<DbState>& state) {
  auto log = get_logger("tarnhollow.api");
  int64_t n = 0;
  try {
    auto cur = state->db->execute("SELECT COUNT(*) AS n FROM hands WHERE hero_player_id IS NOT NULL");
    n = cur.fetchone()->operator[]("n").as_int();
  } catch (...) {
    log->error("preflop warm: could not count hero hands\n{}", describe_current_exception());
    return;
  }
  if (n < PREFLOP_WARM_MIN_HANDS) return;
  app.preflop_warms_started.fetch_add(1);
  auto builder = app.preflop_cache_builder;
  if (!builder) return;
  std::shared_ptr<AppLifetime> lifetime = app.lifetime;
  std::thread([builder, lifetime, state, n, log] {
    // The builder uses the application state: hold it alive meanwhile.
    auto use = AppLifetime::use(lifetime);
    if (!use) return;
    auto t0 = std::chrono::steady_clock::now();
    try {
      builder(state);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      log->info("preflop cache warmed ({} hero hands) in {:.1f}s", n, s);
    } catch (...) {
      log->error("preflop warm failed\n{}", describe_current_exception());
    }
  }).detach();
}

// Loads the in-memory copy of a large, fully built node-facts store in the
// background, so the first line or tree request does not wait for it. The
// copy decides for itself whether the store is large enough.
void warm_node_facts_in_background(AppState& app, const std::shared_ptr<DbState>& state) {
  auto log = get_logger("tarnhollow.api");
  std::shared_ptr<AppLifetime> lifetime = app.lifetime;
  std::thread([lifetime, state, log] {
    auto use = AppLifetime::use(lifetime);
    if (!use) return;
    try {
      if (!spots::node_facts_ready(*state->db)) return;
      auto t0 = std::chrono::steady_clock::now();
      auto snap = spots::facts_snapshot(*state->db, spots::FactsSource::kAuto,
                                        state->derived->population_subjects_generation.load());
      if (!snap) return;
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      log->info("node facts copy warmed in {:.1f}s", s);
    } catch (...) {
      log->error("node facts warm failed\n{}", describe_current_exception());
    }
  }).detach();
}

}  // namespace

void reset_db_derived_state(AppState& app) {
  std::shared_ptr<DbState> current = app.db_state();
  auto next = std::make_shared<DbState>();
  next->db = current ? current->db : nullptr;
  next->path = current ? current->path : std::string();
  next->derived = std::make_shared<DerivedState>();
  uint64_t gen = current && current->derived ? current->derived->population_subjects_generation.load() : 0;
  next->derived->population_subjects_generation = gen + 1;
  app.publish(next);
  app.memo.clear();
  // The copy of the previous database (or of facts a re-tag changed) goes now,
  // not at the next read.
  spots::drop_node_facts_cache();
  if (next->db) {
    warm_preflop_cache_in_background(app, next);
    warm_node_facts_in_background(app, next);
  }
}

void open_database(AppState& app, const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::shared_ptr<db::ConcurrentConnection> handle = db::connect_for_concurrent_access(path);
  std::shared_ptr<DbState> current = app.db_state();
  auto next = std::make_shared<DbState>();
  next->db = handle;
  next->path = path;
  next->derived = current ? current->derived : std::make_shared<DerivedState>();
  std::shared_ptr<DbState> old = app.publish(next);
  if (old && old->db) old->db->close();
  // The live walk's kept readers would hold the previous file open.
  if (!old || old->path != path) spots::release_live_walk_readers();
  reset_db_derived_state(app);
}

}  // namespace th::api
