// Job records and registries: ids, key order, rates, finishing rules.
#include "api/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "common/error.h"
#include "common/uuid.h"

namespace th::api {
namespace {

// Keys come back in the object's own iteration order. The expected lists are not alphabetical, so
// they hold only while Json keeps insertion order.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(JobRegistry, CreateGivesFreshRunningRecordsFoundById) {
  ImportJobRegistry reg;
  auto a = reg.create();
  auto b = reg.create();
  EXPECT_TRUE(is_uuid(a->id()));
  // Index 14 of the 8-4-4-4-12 form is the version digit: 8 + 1 + 4 + 1 characters come before it.
  EXPECT_EQ(a->id()[14], '4');
  EXPECT_NE(a->id(), b->id());
  // Pointers are compared, so the registry must hand back the same record, not an equal copy.
  EXPECT_EQ(reg.get(a->id()), a);
  EXPECT_EQ(reg.get("nope"), nullptr);
  EXPECT_EQ(a->status(), "running");
  EXPECT_FALSE(a->finished());
}

TEST(JobRecords, JsonKeysInDocumentedOrder) {
  ImportProgress imp("i");
  EXPECT_EQ(keys_of(imp.to_json()),
            (std::vector<std::string>{"import_id", "status", "files_total", "hands_total",
                                      "hands_processed", "imported", "duplicates", "parse_errors",
                                      "hands_per_second", "error", "archive_path", "archive_error",
                                      "node_facts_error", "phase", "stats_total",
                                      "stats_processed", "sites", "unreadable_files",
                                      "parse_error_samples", "source_problems", "replaced"}));
  BackfillProgress bf("b");
  EXPECT_EQ(keys_of(bf.to_json()), (std::vector<std::string>{"job_id", "status", "total_to_backfill",
                                                             "processed", "hands_per_second",
                                                             "error"}));
  RetagProgress rt("r");
  EXPECT_EQ(keys_of(rt.to_json()), (std::vector<std::string>{"job_id", "status", "total",
                                                             "processed", "hands_per_second",
                                                             "error"}));
  PopulationRecomputeProgress pop("p");
  EXPECT_EQ(keys_of(pop.to_json()),
            (std::vector<std::string>{"job_id", "status", "player_count", "seconds", "error"}));
  Json j = imp.to_json();
  EXPECT_EQ(j["import_id"], "i");
  EXPECT_TRUE(j["error"].is_null());
  EXPECT_TRUE(j["archive_path"].is_null());
  EXPECT_EQ(j["phase"], "importing");
  EXPECT_TRUE(j["sites"].is_object());
}

TEST(JobRecords, SitesKeepInsertionOrder) {
  ImportProgress imp("i");
  // Sorted keys would put the second site first.
  imp.update([&] { imp.sites = {{"PokerStars", 3}, {"GGPoker", 2}}; });
  Json s = imp.to_json()["sites"];
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"PokerStars", "GGPoker"}));
  EXPECT_EQ(s["GGPoker"], 2);
}

TEST(JobRecords, FailedAtOnceHasFinishTimeErrorAndZeroRate) {
  BackfillJobRegistry reg;
  auto job = reg.create();
  // run_job catches what the work throws and records the message alone, without its kind. Nothing
  // was processed, so the rate must be 0 however little time has passed.
  run_job(*job, "backfill", "backfill job {} failed",
          [] { throw OSError("OSError", "unable to open database file"); });
  EXPECT_TRUE(job->finished());
  Json j = job->to_json();
  EXPECT_EQ(j["status"], "error");
  EXPECT_EQ(j["error"], "unable to open database file");
  EXPECT_EQ(j["hands_per_second"], 0.0);
}

TEST(JobRecords, FinishedRateIsConstantAndRounded) {
  RetagProgress rt("r");
  run_job(rt, "retag", "retag job {} failed", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rt.update([&] { rt.processed = 7; });
  });
  Json a = rt.to_json();
  // If the clock ran on after the finish, this pause would make the second rate lower.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Json b = rt.to_json();
  EXPECT_EQ(a["status"], "done");
  EXPECT_EQ(a["hands_per_second"], b["hands_per_second"]);
  double rate = a["hands_per_second"].get<double>();
  EXPECT_GT(rate, 0.0);
  // At least 30 ms passed for 7 items, so the rate is at most 7 / 0.030, about 233.3; the extra
  // 0.1 leaves room for rounding to one decimal.
  EXPECT_LT(rate, 7 / 0.030 + 0.1);
  EXPECT_DOUBLE_EQ(rate * 10, std::round(rate * 10));
}

TEST(JobRecords, CallbackRunsBeforeDoneAndItsFailureLeavesDone) {
  RetagProgress rt("r");
  bool ran = false;
  // The last argument runs after work that succeeds, and its exception is dropped: no error is
  // recorded. When the work itself throws, as in the second half, it is skipped.
  run_job(
      rt, "retag", "retag job {} failed", [] {},
      [&] {
        ran = true;
        throw std::runtime_error("reset failed");
      });
  EXPECT_TRUE(ran);
  EXPECT_EQ(rt.status(), "done");
  EXPECT_FALSE(rt.error().has_value());

  RetagProgress failed("f");
  bool called = false;
  run_job(
      failed, "retag", "retag job {} failed", [] { throw ValueError("boom"); },
      [&] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(failed.status(), "error");
}

TEST(JobRecords, StatusJsonOr404WithTheId) {
  ImportJobRegistry reg;
  try {
    // An unknown id arrives as a null pointer, so the name and id are passed alongside to build
    // the 404 message.
    job_status_json(reg.get("abc").get(), "import_id", "abc");
    FAIL() << "no 404";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.detail(), "Unknown import_id: abc");
  }
  auto job = reg.create();
  EXPECT_EQ(job_status_json(job.get(), "import_id", job->id())["import_id"], job->id());
}

TEST(JobRecords, PollsWhileTheWorkerWritesSeeWholeValues) {
  ImportProgress imp("i");
  std::atomic<bool> stop{false};
  std::atomic<int64_t> writes{0};
  // The worker writes until the poller has read enough records, so the two
  // overlap however the threads are scheduled.
  std::thread writer([&] {
    for (int64_t i = 1; !stop; ++i) {
      imp.update([&] {
        // All three fields change in one update call, and to_json must not see them half changed,
        // such as hands_processed at 8 with imported still at 7.
        imp.hands_processed = i;
        imp.imported = i;
        imp.sites = {{"GGPoker", i}};
      });
      // Set after update returns, so a nonzero count tells the poller that a full record exists.
      // Before the first write sites is empty, and the comparison of its entry would fail.
      writes = i;
    }
  });
  while (writes == 0) std::this_thread::yield();
  for (int polls = 0; polls < 5000; ++polls) {
    Json j = imp.to_json();
    ASSERT_EQ(j["hands_processed"], j["imported"]) << "after " << polls << " polls";
    ASSERT_EQ(j["sites"]["GGPoker"], j["imported"]);
  }
  stop = true;
  writer.join();
  EXPECT_GT(writes.load(), 1);
}

}  // namespace
}  // namespace th::api
