#include "db/coalescing_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "db/connection.h"
#include "db_test_util.h"

namespace th::db {
namespace {

// Rows wide enough that a few thousand of them span hundreds of pages.
constexpr int kRows = 4000;
const char* const kFill =
    "INSERT INTO t (id, body) WITH RECURSIVE s(v) AS (SELECT ? UNION ALL SELECT v + 1 FROM s"
    " WHERE v < ?) SELECT v, printf('%.*c', 300, char(65 + v % 26)) FROM s";

// Runs `child` in a forked process and returns its exit status (-1 when it
// was killed).
int in_child(const std::function<int()>& child) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 1;
    try {
      code = child();
    } catch (...) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a plain connection (no write gathering; it rolls back a journal left
// behind) reads: row count, byte total,
// and the integrity check's verdict.
struct Seen {
  int64_t rows = 0, bytes = 0;
  std::string integrity;
};
Seen seen_by_plain_connection(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  Seen out;
  auto scalar = [&](const char* sql, auto&& take) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    take(st);
    sqlite3_finalize(st);
  };
  scalar("SELECT COUNT(*), coalesce(sum(length(body)), 0) FROM t", [&](sqlite3_stmt* st) {
    out.rows = sqlite3_column_int64(st, 0);
    out.bytes = sqlite3_column_int64(st, 1);
  });
  scalar("PRAGMA integrity_check", [&](sqlite3_stmt* st) {
    out.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  });
  sqlite3_close(db);
  return out;
}

class CoalescingVfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("t.db");
    LockingConnection conn(path_, 5.0);
    conn.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
    conn.execute(kFill, {1, kRows});
    conn.commit();
  }
  testing::TempDir dir_;
  std::string path_;
};

TEST_F(CoalescingVfsTest, ConnectionsWriteThroughTheLayer) {
  LockingConnection conn(path_, 5.0);
  EXPECT_EQ(conn.execute("PRAGMA main.journal_mode").scalar().as_text(), "delete");
  sqlite3_vfs* vfs = sqlite3_vfs_find(coalescing_vfs());
  ASSERT_NE(vfs, nullptr);
  EXPECT_STREQ(vfs->zName, kCoalescingVfsName);
  Seen s = seen_by_plain_connection(path_);
  EXPECT_EQ(s.rows, kRows);
  EXPECT_EQ(s.bytes, int64_t{kRows} * 300);
  EXPECT_EQ(s.integrity, "ok");
}

// Every write a transaction made is visible to reads in the same transaction
// and to other connections after the commit, however the pages reached the
// file: held and written at commit, spilled mid-transaction by a small page
// cache, read back through a memory map, or undone by a rollback that reads
// the journal.
TEST_F(CoalescingVfsTest, ReadsSeeEveryWriteWhateverTheCacheAndMap) {
  struct Case {
    const char* name;
    int cache_pages;
    int64_t mmap_bytes;
    bool roll_back;
  };
  const Case cases[] = {
      {"large cache", 4000, 0, false},
      {"spilling cache", 10, 0, false},
      {"spilling cache, mapped file", 10, 64 << 20, false},
      {"spilling cache, rolled back", 10, 0, true},
      {"mapped file, rolled back", 4000, 64 << 20, true},
  };
  int64_t rows = kRows, bytes = int64_t{kRows} * 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockingConnection conn(path_, 5.0);
    conn.execute("PRAGMA cache_size = " + std::to_string(c.cache_pages));
    conn.execute("PRAGMA mmap_size = " + std::to_string(c.mmap_bytes));
    conn.execute("UPDATE t SET body = body || 'x' WHERE id % 3 = 0");
    conn.execute(kFill, {rows + 1, rows + 2000});
    const int64_t grown = rows / 3;  // ids divisible by 3
    auto inside = *conn.execute("SELECT COUNT(*), sum(length(body)) FROM t").fetchone();
    EXPECT_EQ(inside[0].as_int(), rows + 2000);
    EXPECT_EQ(inside[1].as_int(), bytes + grown + 2000 * 300);
    if (c.roll_back) {
      conn.rollback();
    } else {
      conn.commit();
      rows += 2000;
      bytes += grown + 2000 * 300;
    }
    Seen s = seen_by_plain_connection(path_);
    EXPECT_EQ(s.rows, rows);
    EXPECT_EQ(s.bytes, bytes);
    EXPECT_EQ(s.integrity, "ok");
  }
}

// A process that dies inside a transaction whose pages already reached the
// database file leaves a journal the next opener rolls back; one that dies
// right after a commit leaves the commit whole.
TEST_F(CoalescingVfsTest, ADeathMidTransactionRollsBackAndAfterCommitKeepsIt) {
  int died_mid = in_child([&] {
    LockingConnection conn(path_, 5.0);
    conn.execute("PRAGMA cache_size = 10");  // spills pages into the file
    conn.execute("UPDATE t SET body = 'gone'");
    conn.execute(kFill, {kRows + 1, kRows + 3000});
    ::_exit(0);
    return 1;
  });
  ASSERT_EQ(died_mid, 0);
  Seen s = seen_by_plain_connection(path_);
  EXPECT_EQ(s.rows, kRows);
  EXPECT_EQ(s.bytes, int64_t{kRows} * 300);
  EXPECT_EQ(s.integrity, "ok");

  int died_after = in_child([&] {
    LockingConnection conn(path_, 5.0);
    conn.execute(kFill, {kRows + 1, kRows + 3000});
    conn.commit();
    ::_exit(0);
    return 1;
  });
  ASSERT_EQ(died_after, 0);
  s = seen_by_plain_connection(path_);
  EXPECT_EQ(s.rows, kRows + 3000);
  EXPECT_EQ(s.integrity, "ok");
}

// A write the file system refuses when the held bytes are finally written
// fails the commit; the file keeps its last committed state.
TEST_F(CoalescingVfsTest, AWriteRefusedAtFlushFailsTheCommit) {
  const auto size_before = static_cast<rlim_t>(std::filesystem::file_size(path_));
  int code = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    LockingConnection conn(path_, 5.0);
    conn.execute("UPDATE t SET body = 'changed' WHERE id = 1");
    conn.execute(kFill, {kRows + 1, kRows + 4000});
    // The database file may not grow by more than a few pages from here on.
    rlimit limit{size_before + 16 * 4096, size_before + 16 * 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    try {
      conn.commit();
    } catch (const DbError&) {
      return 0;
    }
    return 4;
  });
  EXPECT_EQ(code, 0) << "3: no file size limit; 4: the commit claimed success";
  Seen s = seen_by_plain_connection(path_);
  EXPECT_EQ(s.rows, kRows);
  EXPECT_EQ(s.bytes, int64_t{kRows} * 300);
  EXPECT_EQ(s.integrity, "ok");
}

}  // namespace
}  // namespace th::db
