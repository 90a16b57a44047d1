// A fixed set of worker threads running submitted tasks in submission order
// (for parallel parsing and similar fan-out work).
//
// submit() returns a std::future that carries the task's result or the
// exception it threw. The destructor (and shutdown()) stops taking new tasks,
// runs every task already queued, then joins the workers.
//
// Thread-safe: submit() may be called from any thread, including from a task.
// REQUIRES: shutdown() and the destructor are never called from a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"

namespace th {

class ThreadPool {
 public:
  // Starts `workers` threads (the number of hardware threads when 0, at least 1).
  explicit ThreadPool(size_t workers = 0);
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues f(args...) and returns the future of its result. Throws th::Error
  // kind "RuntimeError" ("cannot schedule new futures after shutdown") once
  // the pool is shutting down.
  template <class F, class... Args>
  auto submit(F&& f, Args&&... args) -> std::future<std::invoke_result_t<F, Args...>> {
    using R = std::invoke_result_t<F, Args...>;
    auto task = std::make_shared<std::packaged_task<R()>>(
        [fn = std::forward<F>(f), ... a = std::forward<Args>(args)]() mutable -> R {
          return std::invoke(std::move(fn), std::move(a)...);
        });
    std::future<R> result = task->get_future();
    enqueue([task] { (*task)(); });
    return result;
  }

  // Stops taking tasks, finishes the queued ones and joins the workers. Idempotent.
  void shutdown();

  size_t size() const { return workers_.size(); }

 private:
  void enqueue(std::function<void()> job);
  void work();

  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
};

}  // namespace th
