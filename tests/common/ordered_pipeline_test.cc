#include "common/ordered_pipeline.h"

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace th {
namespace {

// Claims are numbers 0..n-1 taken from a shared counter (so a claim depends
// on the one before); making an item sleeps a random while, so items finish
// out of order.
using Pipe = OrderedPipeline<std::mt19937, int, std::string>;

Pipe::Steps counting_steps(int n, int* next, std::atomic<int>* made, int fail_at = -1) {
  return Pipe::Steps{
      .make_worker = [] { return std::mt19937(std::random_device{}()); },
      .claim = [n, next](std::mt19937&) -> std::optional<int> {
        if (*next == n) return std::nullopt;
        return (*next)++;
      },
      .make =
          [made, fail_at](std::mt19937& rng, int& k) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
            if (k == fail_at) throw std::runtime_error("item " + std::to_string(k) + " failed");
            ++*made;
            return "item " + std::to_string(k);
          }};
}

TEST(OrderedPipelineTest, HandsItemsOutInClaimOrderThenTheEnd) {
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    int next = 0;
    std::atomic<int> made{0};
    Pipe pipe(threads, 4, counting_steps(200, &next, &made));
    for (int k = 0; k < 200; ++k) {
      std::optional<std::string> item = pipe.next();
      ASSERT_TRUE(item.has_value());
      EXPECT_EQ(*item, "item " + std::to_string(k));
    }
    EXPECT_FALSE(pipe.next().has_value());
    EXPECT_FALSE(pipe.next().has_value());
    EXPECT_EQ(made.load(), 200);
  }
}

TEST(OrderedPipelineTest, WorkersStayWithinTheirLeadOfTheConsumer) {
  int next = 0;
  std::atomic<int> made{0};
  Pipe pipe(4, 3, counting_steps(100, &next, &made));
  ASSERT_EQ(*pipe.next(), "item 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // One item taken, at most three more claimed ahead of the consumer.
  EXPECT_LE(made.load(), 4);
}

TEST(OrderedPipelineTest, FirstFailureReachesTheConsumerAfterTheItemsMadeBeforeIt) {
  int next = 0;
  std::atomic<int> made{0};
  Pipe pipe(3, 4, counting_steps(50, &next, &made, 7));
  int taken = 0;
  try {
    while (pipe.next()) ++taken;
    FAIL() << "the failure was not rethrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 7 failed");
  }
  // Items in order up to the failure at most; nothing after it.
  EXPECT_LE(taken, 7);
}

TEST(OrderedPipelineTest, NothingToClaimEndsAtOnceAndStoppingEarlyJoins) {
  int next = 0;
  std::atomic<int> made{0};
  {
    Pipe empty(2, 2, counting_steps(0, &next, &made));
    EXPECT_FALSE(empty.next().has_value());
  }
  // A consumer that leaves early: the destructor stops the workers.
  {
    Pipe pipe(4, 2, counting_steps(1000, &next, &made));
    EXPECT_EQ(*pipe.next(), "item 0");
  }
  EXPECT_LT(made.load(), 1000);
}

}  // namespace
}  // namespace th
