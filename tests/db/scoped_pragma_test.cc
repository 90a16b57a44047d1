/*
 * Checks that ScopedPragma restores a connection's earlier setting after both a normal exit and an
 * exception.
 */
#include "db/scoped_pragma.h"

#include <gtest/gtest.h>

#include "db_test_util.h"

namespace th::db {
namespace {

TEST(ScopedPragma, SetsForTheScopeAndPutsBackEvenOnFailure) {
  testing::TempDir dir;
  auto conn = connect(dir.file("t.db"));
  conn->execute("PRAGMA cache_size = -3000");
  auto cache = [&] { return conn->execute("PRAGMA cache_size").scalar().as_int(); };
  {
    ScopedPragma big(*conn, "cache_size", -65536);
    EXPECT_EQ(cache(), -65536);
  }
  EXPECT_EQ(cache(), -3000);
  try {
    // Unwinding destroys the guard before the handler runs, so the next check sees the restored
    // value.
    ScopedPragma big(*conn, "cache_size", -65536);
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(cache(), -3000);
}

}  // namespace
}  // namespace th::db
