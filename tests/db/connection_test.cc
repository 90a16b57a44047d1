#include "db/connection.h"

#include <gtest/gtest.h>

#include "db_test_util.h"

namespace th::db {
namespace {

using testing::TempDir;

TEST(LockingConnection, ExecuteReturnsRowsByNameAndPosition) {
  TempDir dir;
  LockingConnection conn(dir.file("a.db"), 5);
  conn.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, x REAL, b BLOB)");
  auto ins = conn.execute("INSERT INTO t(name, x, b) VALUES (?, ?, ?)",
                          {"alpha", 1.5, Blob{1, 2}});
  EXPECT_EQ(ins.lastrowid, 1);
  EXPECT_EQ(ins.rowcount, 1);
  conn.execute("INSERT INTO t(name, x, b) VALUES (?, ?, ?)", {nullptr, true, Blob{}});
  conn.commit();
  Cursor cur = conn.execute("SELECT id, name, x, b FROM t ORDER BY id");
  EXPECT_EQ(cur.rowcount, -1);
  auto first = cur.fetchone();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["name"].as_text(), "alpha");
  EXPECT_EQ((*first)[2].as_double(), 1.5);
  EXPECT_EQ((*first)["b"].as_blob(), (Blob{1, 2}));
  auto rest = cur.fetchall();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(rest[0]["name"].is_null());
  EXPECT_EQ(rest[0]["x"].as_int(), 1);  // bool binds as 1
  EXPECT_FALSE(cur.fetchone());
  EXPECT_THROW(rest[0]["nope"], th::KeyError);
}

}  // namespace
}  // namespace th::db
