/*
 * Checks that ThreadPool runs tasks at the same time, hands results and exceptions back through
 * futures, and drains its queue on shutdown. Each test submits callables and then waits, either on
 * the futures or in shutdown(), before it looks at shared state.
 */
#include "common/threadpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>

namespace th {
namespace {

TEST(ThreadPool, RunsTasksInParallelAndReturnsResults) {
  ThreadPool pool(4);
  EXPECT_EQ(pool.size(), 4u);
  std::vector<std::future<int>> futures;
  for (int i = 0; i < 100; ++i) futures.push_back(pool.submit([](int x) { return x * x; }, i));
  // Futures are read in order of submission, so each must hold its own square whichever worker
  // finished first.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(futures[i].get(), i * i);

  // Four tasks that each wait for all four to start can only finish when
  // they really run at the same time.
  std::atomic<int> started{0};
  // The tasks refer to these locals, which are destroyed before pool. Waiting on all four futures
  // below ensures that no task still uses them by then.
  std::mutex mu;
  std::set<std::thread::id> threads;
  std::vector<std::future<void>> barrier;
  for (int i = 0; i < 4; ++i) {
    barrier.push_back(pool.submit([&] {
      {
        std::lock_guard<std::mutex> lock(mu);
        threads.insert(std::this_thread::get_id());
      }
      ++started;
      // The deadline turns a pool with too few workers into a failed check instead of a hang.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started < 4 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }));
  }
  for (auto& f : barrier) f.get();
  EXPECT_EQ(started.load(), 4);
  EXPECT_EQ(threads.size(), 4u);
}

TEST(ThreadPool, CarriesExceptionsToTheFuture) {
  ThreadPool pool(2);
  auto bad = pool.submit([]() -> std::string { throw std::invalid_argument("bad hand"); });
  auto good = pool.submit([] { return std::string("ok"); });
  EXPECT_THROW(bad.get(), std::invalid_argument);
  EXPECT_EQ(good.get(), "ok");  // a failing task does not take a worker down
}

TEST(ThreadPool, ShutdownFinishesQueuedWorkThenRefusesMore) {
  std::atomic<int> done{0};
  ThreadPool pool(1);
  // One worker needs at least 10 ms for 50 sleeps of 200 microseconds, so shutdown() normally
  // finds work still queued.
  for (int i = 0; i < 50; ++i) {
    pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ++done;
    });
  }
  pool.shutdown();
  EXPECT_EQ(done.load(), 50);
  try {
    pool.submit([] {});
    FAIL() << "expected RuntimeError";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "RuntimeError");
    EXPECT_STREQ(e.what(), "cannot schedule new futures after shutdown");
  }
  pool.shutdown();  // idempotent
}

TEST(ThreadPool, MoveOnlyArgumentsAndResults) {
  ThreadPool pool(2);
  // A unique_ptr cannot be copied, so this compiles only if submit() moves the argument in and the
  // result out.
  auto f = pool.submit([](std::unique_ptr<int> p) { return std::make_unique<int>(*p + 1); },
                       std::make_unique<int>(41));
  EXPECT_EQ(*f.get(), 42);
}

}  // namespace
}  // namespace th
