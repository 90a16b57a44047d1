// Wall time of a job's phases, summed over the threads that run them, for
// the log line a long job writes when it ends. Thread-safe: counters are
// atomics, a timer belongs to the thread that made it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace th {

// Nanoseconds spent in one phase.
using PhaseCounter = std::atomic<int64_t>;

// Adds the time from construction to destruction to a counter (none when
// null).
class PhaseTimer {
 public:
  explicit PhaseTimer(PhaseCounter* into)
      : into_(into), start_(std::chrono::steady_clock::now()) {}
  ~PhaseTimer() {
    if (into_) {
      *into_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start_)
                    .count();
    }
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  PhaseCounter* into_;
  std::chrono::steady_clock::time_point start_;
};

// A counter's total in seconds.
inline double phase_seconds(const PhaseCounter& ns) { return static_cast<double>(ns.load()) / 1e9; }

}  // namespace th
