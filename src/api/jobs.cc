/*
 * Carries a background job's record from running to its end and turns it into JSON for polling.
 * run_job calls the body, turns an exception into an error text and passes the outcome to
 * finish(), which sets the final state under the record's mutex. to_json() takes that same mutex
 * once and lets the kind's fill_json add its keys through the *_locked helpers. Separately,
 * start_job_thread keeps a process-wide count of live threads, which wait_for_job_threads watches
 * until it drops to zero.
 */
#include "api/jobs.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/logging.h"
#include "common/error.h"
#include "common/numfmt.h"

namespace th::api {

namespace {

// An absent value becomes JSON null, so the key stays in the answer.
Json opt_text(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string JobProgress::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::optional<std::string> JobProgress::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

bool JobProgress::finished() const {
  std::lock_guard lock(mu_);
  return finish_.has_value();
}

double JobProgress::elapsed_seconds() const {
  std::lock_guard lock(mu_);
  return elapsed_locked();
}

// Reads finish_ without locking, so the caller must hold mu_. Once finish_ is set the result stops
// growing, which also freezes the rates computed from it.
double JobProgress::elapsed_locked() const {
  JobClock::time_point end = finish_ ? *finish_ : JobClock::now();
  return std::chrono::duration<double>(end - started_).count();
}

double JobProgress::rate_locked(int64_t count) const {
  double elapsed = elapsed_locked();
  // Guards the division for a poll that arrives before the clock has advanced.
  if (!(elapsed > 0)) return 0.0;
  // For example, 5 hands in 4 seconds is 1.25, reported as 1.2.
  return round_half_even(static_cast<double>(count) / elapsed, 1);
}

Json JobProgress::to_json() const {
  std::lock_guard lock(mu_);
  Json out = Json::object();
  // The mutex is not recursive, so overrides must use status_locked() and error_locked(); calling
  // status() or error() here would lock it again.
  fill_json(out);
  return out;
}

void JobProgress::finish(std::optional<std::string> error, const std::function<void()>& on_done) {
  std::lock_guard lock(mu_);
  // Taken before the callback, so the time on_done needs does not count towards the job's elapsed
  // time or rate.
  finish_ = JobClock::now();
  if (!error && on_done) {
    try {
      on_done();
    } catch (...) {
      get_logger("tarnhollow.jobs")
          ->error("job {}: completion callback failed\n{}", id_, describe_current_exception());
    }
  }
  error_ = std::move(error);
  // Tests error_, because the parameter has been moved from by now.
  status_ = error_ ? "error" : "done";
}

void ImportProgress::fill_json(Json& out) const {
  out["import_id"] = id();
  out["status"] = status_locked();
  out["files_total"] = files_total;
  out["hands_total"] = hands_total;
  out["hands_processed"] = hands_processed;
  out["imported"] = imported;
  out["duplicates"] = duplicates;
  out["parse_errors"] = parse_errors;
  out["hands_per_second"] = rate_locked(hands_processed);
  out["error"] = opt_text(error_locked());
  out["archive_path"] = opt_text(archive_path);
  out["archive_error"] = opt_text(archive_error);
  out["node_facts_error"] = opt_text(node_facts_error);
  out["phase"] = phase;
  out["stats_total"] = stats_total;
  out["stats_processed"] = stats_processed;
  // Starts as an empty object, so a job without sites answers {} and not null.
  Json s = Json::object();
  for (const auto& [label, n] : sites) s[label] = n;
  out["sites"] = std::move(s);
  out["unreadable_files"] = unreadable_files;
  Json samples = Json::array();
  for (const auto& e : parse_error_samples) samples.push_back(e);
  out["parse_error_samples"] = std::move(samples);
  out["source_problems"] = source_problems;
  out["replaced"] = replaced;
}

void BackfillProgress::fill_json(Json& out) const {
  out["job_id"] = id();
  out["status"] = status_locked();
  out["total_to_backfill"] = total_to_backfill;
  out["processed"] = processed;
  out["hands_per_second"] = rate_locked(processed);
  out["error"] = opt_text(error_locked());
}

void RetagProgress::fill_json(Json& out) const {
  out["job_id"] = id();
  out["status"] = status_locked();
  out["total"] = total;
  out["processed"] = processed;
  out["hands_per_second"] = rate_locked(processed);
  out["error"] = opt_text(error_locked());
}

void PopulationRecomputeProgress::fill_json(Json& out) const {
  out["job_id"] = id();
  out["status"] = status_locked();
  out["player_count"] = player_count;
  out["seconds"] = round_half_even(elapsed_locked(), 1);
  out["error"] = opt_text(error_locked());
}

// `failure_line` is a fmt pattern read at run time, with {} where the job id goes.
void run_job(JobProgress& job, const std::string& kind, const std::string& failure_line,
             const std::function<void()>& body, const std::function<void()>& on_done) {
  auto log = get_logger("tarnhollow.jobs");
  std::optional<std::string> error;
  try {
    log->info("{} job {} starting", kind, job.id());
    body();
  } catch (const std::exception& e) {
    error = e.what();
    log->error("{}\n{}", fmt::format(fmt::runtime(failure_line), job.id()),
               describe_current_exception());
  } catch (...) {
    error = "unknown error";
    log->error("{}", fmt::format(fmt::runtime(failure_line), job.id()));
  }
  try {
    // Reached after success and failure alike, so a body that throws still ends its record.
    job.finish(std::move(error), on_done);
  } catch (...) {
    // finish() only allocates; nothing sensible is left to do.
  }
}

namespace {

// Job threads still running, and a signal when one ends.
std::mutex g_running_mu;
std::condition_variable g_running_cv;
int g_running = 0;  // guarded by g_running_mu

}  // namespace

void start_job_thread(std::function<void()> work) {
  {
    std::lock_guard lock(g_running_mu);
    // Counted before the thread exists, so a wait begun right after this call cannot miss the job.
    ++g_running;
  }
  std::thread([work = std::move(work)] {
    // Decrements even when `work` throws (it is not meant to).
    struct Done {
      ~Done() {
        std::lock_guard lock(g_running_mu);
        --g_running;
        g_running_cv.notify_all();
      }
    } done;
    work();
  }).detach();
}

int running_job_threads() {
  std::lock_guard lock(g_running_mu);
  return g_running;
}

bool wait_for_job_threads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(g_running_mu);
  // The count is checked before sleeping, so with no threads running this returns true at once; on
  // timeout it returns whether the count is zero by then.
  return g_running_cv.wait_for(lock, timeout, [] { return g_running == 0; });
}

Json job_status_json(const JobProgress* rec, const std::string& id_key, const std::string& id) {
  if (!rec) throw NotFound("Unknown " + id_key + ": " + id);
  return rec->to_json();
}

}  // namespace th::api
