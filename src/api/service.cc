/*
 * Picks a database file, opens it, starts the work that depends on it, and only then builds the
 * HTTP server, so no request is served before start-up is done. Destruction goes the other way:
 * stop the server, join the serving thread, close the database last. A detached watchdog can end
 * the process when its parent disappears.
 */
#include "api/service.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "api/logging.h"
#include "api/retag.h"
#include "api/router.h"
#include "api/routes.h"

namespace th::api {
namespace fs = std::filesystem;

std::string resolve_db_path(const Config& config, const Settings& settings, bool* from_settings) {
  if (from_settings) *from_settings = false;
  if (config.db_path) return *config.db_path;
  if (auto saved = settings.get_active_db_path(); saved && !saved->empty()) {
    if (from_settings) *from_settings = true;
    return *saved;
  }
  return (config.data_dir / "tarnhollow.db").string();
}

Service::Service(Config config, std::function<void(Router&)> extra_routes) : app_(std::make_unique<AppState>(std::move(config))) {
  auto log = get_logger("tarnhollow.api");
  bool from_settings = false;
  std::string path = resolve_db_path(app_->config, app_->settings, &from_settings);
  log->info("tarnhollow backend starting, db_path={}", path);
  app_->preflop_cache_builder = preflop_cache_builder(*app_);
  try {
    open_database(*app_, path);
  } catch (...) {
    // Only a saved path gives way to the default. A configured path that fails must be reported,
    // and a failed default would just be tried again.
    if (!from_settings) throw;
    // A saved path that no longer opens must not lock the user out: open the
    // default database so the shell can still switch.
    std::string fallback = (app_->config.data_dir / "tarnhollow.db").string();
    log->error("could not open the saved database {}; opening {} instead\n{}", path, fallback,
               describe_current_exception());
    open_database(*app_, fallback);
  }
  resume_unfinished_retag(*app_);
  start_node_facts_job_if_needed(*app_);
  load_preflop_baselines(*app_);
  Router router = build_router();
  if (extra_routes) extra_routes(router);
  server_ = std::make_unique<HttpServer>(*app_, std::move(router));
}

Service::~Service() {
  // The join belongs between stop and shutdown: the serving thread may use server_ until serve()
  // returns, and destroying a joinable std::thread terminates the process.
  stop();
  if (thread_.joinable()) thread_.join();
  shutdown();
}

void Service::serve_in_background() {
  thread_ = std::thread([this] { server_->serve(); });
}

void Service::stop() {
  if (server_) server_->stop();
}

void Service::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  get_logger("tarnhollow.api")->info("tarnhollow backend shutting down");
  // Background threads still using the state finish their step first.
  app_->lifetime->end();
  if (auto state = app_->db_state(); state && state->db) state->db->close();
}

bool parent_is_alive(int pid) {
  // kill treats zero and negative ids as process groups, and an orphaned process can see 1 as its
  // parent, so none of these counts as a live parent.
  if (pid <= 1) return false;
  if (::kill(pid, 0) == 0) return true;
  // EPERM, for example, means the process exists but may not be signalled, so it counts as alive.
  return errno != ESRCH;
}

void start_parent_watchdog(int parent_pid, double interval_seconds, std::function<void()> on_exit) {
  std::thread([parent_pid, interval_seconds, on_exit] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::duration<double>(interval_seconds));
      if (parent_is_alive(parent_pid)) continue;
      auto log = get_logger("tarnhollow.api");
      log->warn("parent process {} is gone -- exiting", parent_pid);
      if (on_exit) {
        try {
          on_exit();
        } catch (...) {
          log->error("on_exit cleanup callback failed\n{}", describe_current_exception());
        }
      }
      // _exit runs no atexit handlers or static destructors, so the log has to be flushed by hand
      // first.
      flush_logs();
      ::_exit(0);
    }
  }).detach();
}

}  // namespace th::api
