// The application state: everything long-lived in the process.
//
// Items replaced while serving (the open database with its per-database
// derived state) live in one `DbState` bundle published through a
// shared_ptr: each request or thread takes one snapshot (`db_state()`) and
// uses only it, so a database switch or a reset never pulls anything from
// under a running request.
//
// Thread-safe: every member is safe from any thread unless noted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/config.h"
#include "api/jobs.h"
#include "api/memo.h"
#include "api/settings.h"
#include "api/startup_entry.h"
#include "db/concurrent.h"

namespace th::api {

// Everything derived from the open database; replaced whole by a reset.
// Feature modules keep their caches in `slots` under names of their own.
struct DerivedState {
  std::atomic<uint64_t> population_subjects_generation{1};
  db::ConnectionState slots;
};

struct DbState {
  std::shared_ptr<db::ConcurrentConnection> db;
  std::string path;
  std::shared_ptr<DerivedState> derived;
};

inline constexpr int64_t PREFLOP_WARM_MIN_HANDS = 5000;

// Lets detached background threads (job tails, cache warms) use the
// application state only while it exists: `use()` hands out a guard while the
// state lives, and `end()` refuses new guards and waits until every held one
// is released. Thread-safe.
class AppLifetime {
 public:
  class Use {
   public:
    explicit Use(std::shared_ptr<AppLifetime> owner) : owner_(std::move(owner)) {}
    Use(Use&& other) noexcept = default;
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& operator=(Use&&) = delete;
    ~Use() {
      if (owner_) owner_->release();
    }

   private:
    std::shared_ptr<AppLifetime> owner_;
  };

  // A guard keeping the state alive, or nothing once `end()` has begun.
  static std::optional<Use> use(const std::shared_ptr<AppLifetime>& self) {
    std::lock_guard lock(self->mu_);
    if (self->ended_) return std::nullopt;
    ++self->held_;
    return std::optional<Use>(std::in_place, self);
  }
  // Refuses new guards and blocks until the held ones are released.
  void end() {
    std::unique_lock lock(mu_);
    ended_ = true;
    cv_.wait(lock, [this] { return held_ == 0; });
  }

 private:
  void release() {
    std::lock_guard lock(mu_);
    if (--held_ == 0) cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;  // guarded by mu_
  int held_ = 0;        // guarded by mu_
};

class AppState {
 public:
  explicit AppState(Config cfg)
      : config(std::move(cfg)),
        settings(config.config_path),
        startup_entry(config.config_path.parent_path() / "run_entries.json") {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Waits for background threads still using the state (see AppLifetime).
  ~AppState() { lifetime->end(); }

  // Background threads that outlive a request take a guard from it before
  // touching the state; the shutdown sequence ends it.
  const std::shared_ptr<AppLifetime> lifetime = std::make_shared<AppLifetime>();

  const Config config;
  const Settings settings;
  const StartupEntry startup_entry;

  // The current database bundle (never null after start-up).
  std::shared_ptr<DbState> db_state() const {
    std::lock_guard lock(mu_);
    return db_state_;
  }
  // Publishes a new bundle; returns the one it replaced.
  std::shared_ptr<DbState> publish(std::shared_ptr<DbState> next) {
    std::lock_guard lock(mu_);
    std::swap(db_state_, next);
    return next;
  }

  ResponseMemo memo;
  // Serialises database switches.
  std::mutex switch_mu;

  // Told when the drill bundle may have changed (a no-op until phone sync exists).
  std::function<void()> drill_bundle_mark_dirty;
  // Builds the preflop cache of a database in the background; null until the
  // preflop overview exists. Called by the warm with the bundle to build.
  std::function<void(std::shared_ptr<DbState>)> preflop_cache_builder;
  std::atomic<int> preflop_warms_started{0};

  // Background job registries; they outlive database switches.
  ImportJobRegistry import_jobs;
  BackfillJobRegistry backfill_jobs;
  RetagJobRegistry retag_jobs;
  PopulationJobRegistry population_jobs;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<DbState> db_state_;  // guarded by mu_
};

// Rebuilds every per-database item for the open database (new empty caches,
// generation + 1) and starts the preflop warm when the database holds at
// least PREFLOP_WARM_MIN_HANDS hero hands.
void reset_db_derived_state(AppState& app);

// Opens `path` (migrations included) and publishes it with fresh derived
// state; closes the previous handle. Throws the open's failure with nothing
// swapped.
void open_database(AppState& app, const std::string& path);

}  // namespace th::api
