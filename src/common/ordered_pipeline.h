// Work items made on several threads and handed to one consumer in the order
// they were claimed: the shape of the background writers that read and
// compute ahead on worker threads while a single connection writes (the
// decision-facts build, the identity re-tag).
//
// Each worker thread makes its own state once (a connection, say), then
// repeatedly claims the next item (claims run one at a time, in order, so a
// claim may depend on the one before) and makes it (in parallel with the
// other workers). At most `ahead` items wait unconsumed, so memory stays
// bounded. The first failure stops every worker and is rethrown to the
// consumer.
//
// Thread-safety: next() is for one consumer thread; the constructor starts
// the workers and the destructor stops and joins them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace th {

template <typename Worker, typename Claim, typename Item>
class OrderedPipeline {
 public:
  struct Steps {
    // Makes one worker's state, on its thread, before its first claim.
    std::function<Worker()> make_worker;
    // The next item's claim, or nullopt when there is none (then no claim
    // runs again). Claims run one at a time, in item order.
    std::function<std::optional<Claim>(Worker&)> claim;
    // Makes the item of a claim.
    std::function<Item(Worker&, Claim&)> make;
  };

  // Starts `threads` workers (at least one), at most `ahead` (at least one)
  // items ahead of the consumer.
  OrderedPipeline(unsigned threads, std::size_t ahead, Steps steps)
      : steps_(std::move(steps)), ahead_(ahead < 1 ? 1 : ahead) {
    for (unsigned i = 0; i < (threads < 1 ? 1u : threads); ++i) {
      threads_.emplace_back([this] { run(); });
    }
  }
  ~OrderedPipeline() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : threads_) t.join();
  }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // The next item in claim order, waiting for it; nullopt after the last.
  // Rethrows the first failure of a worker once the items made before it
  // are taken.
  std::optional<Item> next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return error_ || ready_.count(taken_) > 0 || end_ == taken_; });
    if (ready_.count(taken_) == 0) {
      if (error_) std::rethrow_exception(error_);
      return std::nullopt;
    }
    auto node = ready_.extract(taken_);
    ++taken_;
    changed_.notify_all();
    return std::move(node.mapped());
  }

 private:
  static constexpr uint64_t kNoEnd = UINT64_MAX;

  void run() {
    try {
      Worker worker = steps_.make_worker();
      for (;;) {
        uint64_t seq;
        std::optional<Claim> claim;
        {
          // The lead is checked by the claiming thread alone, so workers
          // never claim past it together.
          std::lock_guard claiming(claim_mu_);
          {
            std::unique_lock lock(mu_);
            changed_.wait(lock,
                          [&] { return stop_ || end_ != kNoEnd || claimed_ - taken_ < ahead_; });
            if (stop_ || end_ != kNoEnd) return;
          }
          claim = steps_.claim(worker);
          std::lock_guard lock(mu_);
          seq = claimed_++;
          if (!claim) {
            end_ = seq;
            changed_.notify_all();
            return;
          }
        }
        Item item = steps_.make(worker, *claim);
        std::lock_guard lock(mu_);
        ready_.emplace(seq, std::move(item));
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mu_);
      if (!error_) error_ = std::current_exception();
      stop_ = true;
      changed_.notify_all();
    }
  }

  const Steps steps_;
  const std::size_t ahead_;
  std::mutex claim_mu_;  // held while claiming; taken before mu_
  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t claimed_ = 0;           // guarded by mu_: claims made (items and the end)
  uint64_t taken_ = 0;             // guarded by mu_: items handed to the consumer
  uint64_t end_ = kNoEnd;          // guarded by mu_: the sequence number of the end
  std::map<uint64_t, Item> ready_;  // guarded by mu_
  bool stop_ = false;              // guarded by mu_
  std::exception_ptr error_;       // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace th
