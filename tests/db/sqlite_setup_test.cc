#include "db/sqlite_setup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/connection.h"
#include "db/raw_reader.h"
#include "db_test_util.h"

namespace th::db {
namespace {

// With memory statistics on, every SQLite allocation of every thread takes
// one process-wide mutex; the db layer turns them off before its first
// connection, so SQLite keeps no count of the memory it holds.
TEST(SqliteSetupTest, ConnectionsRunWithoutMemoryStatistics) {
  testing::TempDir dir;
  auto conn = connect(dir.file("t.db"));
  conn->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
  conn->executemany("INSERT INTO t (name) VALUES (?)", {{Value("a")}, {Value("bb")}});
  conn->commit();
  RawReader reader(dir.file("t.db"), "test");
  sqlite3_stmt* s = reader.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(reader.step(s));
  EXPECT_EQ(sqlite3_column_int64(s, 0), 2);
  sqlite3_int64 used = -1, peak = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &peak, 0), SQLITE_OK);
  EXPECT_EQ(used, 0);
  EXPECT_EQ(peak, 0);
  configure_sqlite();  // a later call changes nothing and does not throw
}

}  // namespace
}  // namespace th::db
