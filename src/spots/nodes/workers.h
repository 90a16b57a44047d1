// Runs one body on several threads at once and waits for all of them: the
// fan-out of the node readers that split a database by hand-id stretches.
//
// Thread-safety: run_workers is reentrant; the body must be safe to run on
// `threads` threads at once.
#pragma once

#include <atomic>
#include <exception>
#include <future>
#include <vector>

namespace th::spots {

// Calls body(stop) on `threads` threads (at least one) and waits for every
// one of them. `stop` turns true once any body threw, so the others can end
// early. Rethrows the first failure after all have ended.
template <typename Body>
void run_workers(int threads, Body&& body) {
  std::atomic<bool> failed{false};
  std::vector<std::future<void>> workers;
  for (int t = 0; t < (threads < 1 ? 1 : threads); ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      try {
        body(static_cast<const std::atomic<bool>&>(failed));
      } catch (...) {
        failed = true;
        throw;
      }
    }));
  }
  std::exception_ptr failure;
  for (auto& w : workers) {
    try {
      w.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace th::spots
