// The running service: application state, start-up and shutdown sequences,
// and the HTTP server. main() and the tests both run the service through it.
//
// Thread-safe: construct and destroy on one thread; serve() blocks on it
// while requests run on the server's workers.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "api/app_state.h"
#include "api/server.h"

namespace th::api {

// The database file to open: TARNHOLLOW_DB_PATH, else the saved active path,
// else ~/.tarnhollow/tarnhollow.db. `from_settings` tells which applied.
std::string resolve_db_path(const Config& config, const Settings& settings, bool* from_settings = nullptr);

class Service {
 public:
  // Runs the start-up sequence (opens the database, builds the per-database
  // state). Throws when the database cannot be opened.
  // `extra_routes` adds routes after the service's own (tests use it).
  explicit Service(Config config, std::function<void(Router&)> extra_routes = nullptr);
  // Stops serving and runs the shutdown sequence.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  AppState& app() { return *app_; }
  HttpServer& server() { return *server_; }

  // Binds 127.0.0.1:port (0 for a free port); false when the port is taken.
  bool bind(int port) { return server_->bind(port); }
  int port() const { return server_->port(); }
  // Serves until stop(); blocks.
  void serve() { server_->serve(); }
  // Serves on a background thread (tests).
  void serve_in_background();
  void stop();

 private:
  void shutdown();
  std::unique_ptr<AppState> app_;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  bool shut_down_ = false;
};

// Liveness probe: signal 0; only "no such process" means dead.
bool parent_is_alive(int pid);

// Starts the watchdog thread (detached): every interval it probes the parent;
// when the parent is gone it logs, runs on_exit (failures logged), flushes the
// log and ends the process with status 0.
void start_parent_watchdog(int parent_pid, double interval_seconds = 3.0,
                           std::function<void()> on_exit = nullptr);

}  // namespace th::api
