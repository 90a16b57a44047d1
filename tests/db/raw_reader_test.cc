/*
 * Runs RawReader against a real SQLite file and checks what it leaves behind. The fixture fills a
 * three-row table through an ordinary connection, and the tests then open readers on that path.
 * They cover cleanup on destruction, cached statements and range binding, and the errors and
 * rollback that must leave a reader usable.
 */
#include "db/raw_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/connection.h"
#include "db_test_util.h"

namespace th::db {
namespace {

// Counts the entries of /proc/self/fd, so it works on Linux only. The descriptor that the iterator
// itself holds is counted too, which cancels out when two counts are compared.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class RawReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.db");
    auto conn = connect(path_);
    conn->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    conn->execute("INSERT INTO t (id, name) VALUES (1, 'a'), (2, NULL), (3, 'ccc')");
    // Readers use their own connection, so rows left uncommitted here would be invisible to them.
    conn->commit();
  }
  testing::TempDir dir_;
  std::string path_;
};

TEST_F(RawReaderTest, ClosingFinalizesEveryStatementEvenMidStep) {
  const size_t before = open_descriptors();
  for (int i = 0; i < 20; ++i) {
    RawReader r(path_, "test");
    sqlite3_stmt* a = r.prepare("SELECT id FROM t WHERE id > ? AND id <= ?");
    sqlite3_stmt* b = r.prepare("SELECT COUNT(*) FROM t");
    // The range is open below and closed above: (0, 3] matches ids 1, 2 and 3, so one step leaves
    // two rows pending.
    r.bind_range(a, 0, 3);
    ASSERT_TRUE(r.step(a));  // left stepping
    ASSERT_TRUE(r.step(b));
  }
  // A statement left open would keep its connection (and file) open.
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(RawReaderTest, ReadsRangesTextAndCachedShapes) {
  RawReader r(path_, "test");
  sqlite3_stmt* s = r.prepare_cached("SELECT id, name FROM t WHERE id > ? AND id <= ? ORDER BY id");
  // The same SQL text must give back the same statement pointer.
  EXPECT_EQ(r.prepare_cached("SELECT id, name FROM t WHERE id > ? AND id <= ? ORDER BY id"), s);
  std::vector<std::pair<int64_t, std::string>> rows;
  r.in_read_transaction([&] {
    r.bind(s, {Value(int64_t{0}), Value(int64_t{3})});
    r.for_rows(s, [&](sqlite3_stmt* st) {
      rows.emplace_back(sqlite3_column_int64(st, 0), std::string(RawReader::text(st, 1)));
    });
  });
  // The NULL name of row 2 reads as an empty string.
  EXPECT_EQ(rows, (std::vector<std::pair<int64_t, std::string>>{{1, "a"}, {2, ""}, {3, "ccc"}}));
  // The statement was reset: the next range reads from its start.
  r.bind_range(s, 1, 2);
  ASSERT_TRUE(r.step(s));
  EXPECT_EQ(sqlite3_column_int64(s, 0), 2);
}

TEST_F(RawReaderTest, FailuresNameTheReaderAndLeaveItUsable) {
  RawReader r(path_, "population stats");
  try {
    r.prepare("SELECT nope FROM t");
    FAIL() << "expected an error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), "OperationalError");
    EXPECT_NE(std::string(e.what()).find("population stats prepare: no such column: nope"),
              std::string::npos)
        << e.what();
  }
  // Prepared before the failing transaction and run after it, to show that statements survive a
  // rollback.
  sqlite3_stmt* s = r.prepare("SELECT COUNT(*) FROM t");
  EXPECT_THROW(r.in_read_transaction([&] { throw std::runtime_error("stop"); }),
               std::runtime_error);
  // The failed transaction was rolled back: a new one opens.
  int64_t n = 0;
  r.in_read_transaction([&] { r.for_rows(s, [&](sqlite3_stmt* st) { n = sqlite3_column_int64(st, 0); }); });
  EXPECT_EQ(n, 3);
  // Read-only: a write is refused.
  sqlite3_stmt* w = r.prepare("DELETE FROM t");
  // Preparing the DELETE succeeds; the refusal comes only when it is stepped.
  EXPECT_THROW(r.step(w), DbError);

  EXPECT_THROW(RawReader(dir_.file("missing.db"), "test"), DbError);
  EXPECT_TRUE(has_own_file(path_));
  for (const char* p : {"", ":memory:", "file:x?mode=memory&cache=shared"}) {
    EXPECT_FALSE(has_own_file(p)) << p;
  }
}

}  // namespace
}  // namespace th::db
