// Background job progress records and their registries.
//
// A long operation (an import, a result backfill, a re-tag, a population
// recompute) runs on a thread of its own; its start route creates a record in
// the job kind's registry, hands it to the worker and answers with the id at
// once, and the shell polls the status route, which answers the record's JSON.
//
// Thread-safety: each record carries its own mutex. The worker takes it for
// every update (`update()`), and `to_json()` takes it while building the
// answer, so a poll never sees a torn field. A registry's mutex guards only
// its map; records are never removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/uuid.h"

namespace th::api {

using JobClock = std::chrono::steady_clock;

// What every record has: id, status ("running", then once "done" or
// "error"), start and finish times and the error message.
class JobProgress {
 public:
  explicit JobProgress(std::string id) : id_(std::move(id)), started_(JobClock::now()) {}
  virtual ~JobProgress() = default;
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;

  const std::string& id() const { return id_; }

  // Runs `f` with the record's mutex held. Workers change fields only here.
  template <class F>
  void update(F&& f) {
    std::lock_guard lock(mu_);
    f();
  }

  std::string status() const;
  std::optional<std::string> error() const;
  // Seconds from start to finish (or to now while running).
  double elapsed_seconds() const;
  bool finished() const;

  // The record as the status route answers it (keys in their documented order).
  Json to_json() const;

  // Ends the job: records the finish time, then (on success, when given) runs
  // `on_done`, whose failure is logged and changes nothing, then sets status
  // "done", or "error" with `error` when one is given. All of it happens under
  // the record's mutex, so no poll sees the final status before the callback
  // has run. REQUIRES: `on_done` does not touch this record; called once.
  void finish(std::optional<std::string> error, const std::function<void()>& on_done = {});

 protected:
  // Appends the kind's keys to `out`. Called with the mutex held.
  virtual void fill_json(Json& out) const = 0;
  // `count` per second over the job's life, rounded half-even to one decimal;
  // 0 when the elapsed time is not positive. Called with the mutex held.
  double rate_locked(int64_t count) const;
  double elapsed_locked() const;
  const std::string& status_locked() const { return status_; }
  const std::optional<std::string>& error_locked() const { return error_; }

 private:
  const std::string id_;
  const JobClock::time_point started_;
  mutable std::mutex mu_;
  std::string status_ = "running";              // guarded by mu_
  std::optional<std::string> error_;            // guarded by mu_
  std::optional<JobClock::time_point> finish_;  // guarded by mu_
};

// An import job (id key "import_id"). Fields guarded by the record's mutex.
class ImportProgress : public JobProgress {
 public:
  using JobProgress::JobProgress;
  int64_t files_total = 0;
  int64_t hands_total = 0;
  int64_t hands_processed = 0;
  int64_t imported = 0;
  int64_t duplicates = 0;
  int64_t parse_errors = 0;
  std::optional<std::string> archive_path;
  std::optional<std::string> archive_error;
  std::optional<std::string> node_facts_error;
  std::string phase = "importing";
  int64_t stats_total = 0;
  int64_t stats_processed = 0;
  std::vector<std::pair<std::string, int64_t>> sites;  // label -> hand texts, in insertion order
  int64_t unreadable_files = 0;
  int64_t replaced = 0;  // replace mode: stored hands rewritten
  // The first parse failures (file, hand id when known, message), at most 20.
  std::vector<Json> parse_error_samples;
  // Files skipped while reading the source and damage met in an archive.
  std::vector<std::string> source_problems;

 protected:
  void fill_json(Json& out) const override;
};

// A result backfill job (id key "job_id").
class BackfillProgress : public JobProgress {
 public:
  using JobProgress::JobProgress;
  int64_t total_to_backfill = 0;
  int64_t processed = 0;

 protected:
  void fill_json(Json& out) const override;
};

// A re-tag job (id key "job_id").
class RetagProgress : public JobProgress {
 public:
  using JobProgress::JobProgress;
  int64_t total = 0;
  int64_t processed = 0;

 protected:
  void fill_json(Json& out) const override;
};

// A population recompute job (id key "job_id"); no per-hand counter.
class PopulationRecomputeProgress : public JobProgress {
 public:
  using JobProgress::JobProgress;
  int64_t player_count = 0;

 protected:
  void fill_json(Json& out) const override;
};

// One registry per job kind: id -> record. Thread-safe.
template <class P>
class JobRegistry {
 public:
  JobRegistry() = default;
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // A new record with a fresh random id and status "running".
  std::shared_ptr<P> create() {
    auto rec = std::make_shared<P>(uuid4());
    std::lock_guard lock(mu_);
    jobs_.emplace(rec->id(), rec);
    return rec;
  }

  // The record of `id`, or null.
  std::shared_ptr<P> get(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    return it == jobs_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<P>> jobs_;  // guarded by mu_
};

using ImportJobRegistry = JobRegistry<ImportProgress>;
using BackfillJobRegistry = JobRegistry<BackfillProgress>;
using RetagJobRegistry = JobRegistry<RetagProgress>;
using PopulationJobRegistry = JobRegistry<PopulationRecomputeProgress>;

// Runs the worker pattern on the calling thread: logs "<kind> job <id>
// starting", runs `body`, then finishes the record as done (running
// `on_done`) or, when `body` throws, as error with the failure's message,
// logged with "<failure_line>" (for example "backfill job %s failed"). Never
// throws.
void run_job(JobProgress& job, const std::string& kind, const std::string& failure_line,
             const std::function<void()>& body, const std::function<void()>& on_done = {});

// Starts `work` on a detached thread (it never delays process exit: a
// process leaving while one runs must skip static destructors, see
// running_job_threads()).
void start_job_thread(std::function<void()> work);
// How many threads started by start_job_thread are still running.
int running_job_threads();
// Waits until no such thread runs or `timeout` passes; true when none runs.
bool wait_for_job_threads(std::chrono::milliseconds timeout);

// The status route's answer: the record's JSON; when `rec` is null, throws
// NotFound "Unknown <id_key>: <id>".
Json job_status_json(const JobProgress* rec, const std::string& id_key, const std::string& id);

}  // namespace th::api
