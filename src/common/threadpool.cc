/*
 * Runs queued jobs on a fixed set of threads. enqueue() and the workers meet at one deque under
 * mu_, with cv_ waking a waiting worker. shutdown() sets stopping_ under the same mutex, and the
 * workers empty the deque before they return.
 */
#include "common/threadpool.h"

#include <algorithm>

namespace th {

ThreadPool::ThreadPool(size_t workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) throw Error("RuntimeError", "cannot schedule new futures after shutdown");
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ThreadPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with mu_ released, so other workers can take jobs meanwhile and a job can itself
    // submit.
    job();  // a packaged_task stores any exception in its future
  }
}

void ThreadPool::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace th
