/*
 * Tests a single SQLite connection: parameter binding, cursors and rows, implicit transactions,
 * streamed reads, the statement cache and the mapping of SQLite errors to kinds and messages. The
 * fixture opens one connection on a fresh file with a small table, and further connections to the
 * same file show what has been committed or whether a lock is held. Plain value conversions and
 * the opening of unusable files are tested without the fixture.
 */
#include "db/connection.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/json.h"
#include "db/row_view.h"
#include "db_test_util.h"

namespace th::db {
namespace {

using testing::TempDir;

// Runs fn and returns the DbError it throws as "Kind: message" ("" when none).
template <typename Fn>
std::string error_of(Fn&& fn) {
  // Exceptions other than DbError pass through. An empty result means nothing was thrown, so
  // comparing it with an expected message also catches a call that wrongly succeeded.
  try {
    fn();
  } catch (const DbError& e) {
    return e.kind() + ": " + e.what();
  }
  return "";
}

class LockingConnectionTest : public ::testing::Test {
 protected:
  LockingConnectionTest() : conn(dir.file("a.db"), 5) {
    conn.execute("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, x REAL, b BLOB)");
  }
  // Row count of t as another connection sees it (committed rows only).
  std::int64_t committed_rows() {
    LockingConnection other(dir.file("a.db"), 5);
    return other.execute("SELECT COUNT(*) FROM t").scalar().as_int();
  }

  // Must stay ahead of conn: the path comes from it, and the connection has to close before the
  // folder is deleted.
  TempDir dir;
  LockingConnection conn;
};

TEST_F(LockingConnectionTest, RowsAddressableByNameAndPosition) {
  auto ins = conn.execute("INSERT INTO t(name, x, b) VALUES (?, ?, ?)", {"alpha", 1.5, Blob{1, 2}});
  EXPECT_EQ(ins.lastrowid, 1);
  EXPECT_EQ(ins.rowcount, 1);
  // A NULL name does not clash with UNIQUE, and the empty blob has to come back as a blob and not
  // as NULL.
  conn.execute("INSERT INTO t(name, x, b) VALUES (?, ?, ?)", {nullptr, true, Blob{}});
  Cursor cur = conn.execute("SELECT id, name, x, b FROM t ORDER BY id");
  // A SELECT changes no rows, and its cursor says so with -1 and not with a count of the rows
  // read.
  EXPECT_EQ(cur.rowcount, -1);
  EXPECT_EQ(cur.columns(), (std::vector<std::string>{"id", "name", "x", "b"}));
  auto first = cur.fetchone();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["name"].as_text(), "alpha");
  EXPECT_EQ((*first)[2].as_double(), 1.5);
  EXPECT_EQ((*first)["b"].as_blob(), (Blob{1, 2}));
  // Fetching continues where fetchone stopped, so just the second row is left; a drained cursor
  // then gives an empty optional or an empty list.
  auto rest = cur.fetchall();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_TRUE(rest[0]["name"].is_null());
  EXPECT_EQ(rest[0]["x"], Value(1.0));  // bool binds as 1, stored in a REAL column
  EXPECT_TRUE(rest[0]["b"].is_blob());
  EXPECT_FALSE(cur.fetchone());
  EXPECT_TRUE(cur.fetchall().empty());
  EXPECT_THROW(rest[0]["nope"], th::KeyError);
  // Four columns have positions 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(rest[0][4], th::Error);
  // With no matching row, scalar gives a NULL value and does not throw.
  EXPECT_EQ(conn.execute("SELECT name FROM t WHERE id = ?", {99}).scalar(), Value());
}

TEST_F(LockingConnectionTest, ImplicitTransactionsOpenOnlyBeforeDml) {
  struct Case {
    const char* sql;
    bool opens;
  };
  // The first keyword after blanks and comments decides, in either letter case. A WITH that leads
  // into an INSERT therefore opens nothing, although it writes.
  const Case cases[] = {
      {"INSERT INTO t(name) VALUES ('a')", true},
      {"  -- leading comment\n /* block */ insert into t(name) values ('b')", true},
      {"UPDATE t SET x = 1", true},
      {"DELETE FROM t WHERE name = 'zz'", true},
      {"REPLACE INTO t(id, name) VALUES (50, 'c')", true},
      {"WITH v(n) AS (SELECT 'd') INSERT INTO t(name) SELECT n FROM v", false},
      {"PRAGMA user_version = 7", false},
      {"SELECT COUNT(*) FROM t", false},
      {"CREATE TABLE IF NOT EXISTS u (a)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    conn.execute(c.sql);
    EXPECT_EQ(conn.in_transaction(), c.opens);
    // Ends the case's transaction, if there is one, so that the next case starts outside any.
    conn.commit();
    EXPECT_FALSE(conn.in_transaction());
  }
  // The WITH ... INSERT ran in autocommit: visible elsewhere without a commit.
  conn.execute("WITH v(n) AS (SELECT 'e') INSERT INTO t(name) SELECT n FROM v");
  // This connection would count its own pending rows too, so equal counts mean that nothing is
  // waiting for a commit.
  EXPECT_EQ(committed_rows(), conn.execute("SELECT COUNT(*) FROM t").scalar().as_int());
}

TEST_F(LockingConnectionTest, CommitRollbackScriptAndClose) {
  conn.commit();  // nothing open: no error
  conn.rollback();
  conn.execute("INSERT INTO t(name) VALUES ('kept')");
  EXPECT_EQ(committed_rows(), 0);
  conn.executescript("CREATE TABLE s (a); INSERT INTO s VALUES (1);");  // commits first
  EXPECT_EQ(committed_rows(), 1);
  EXPECT_FALSE(conn.in_transaction());

  conn.execute("INSERT INTO t(name) VALUES ('rolled back')");
  conn.rollback();
  conn.execute("INSERT INTO t(name) VALUES ('discarded')");
  // Closing with a transaction open discards it. The count stays at 1 from 'kept', as neither
  // later insert was committed.
  conn.close();
  conn.close();  // idempotent
  EXPECT_TRUE(conn.closed());
  EXPECT_EQ(committed_rows(), 1);
  EXPECT_EQ(error_of([&] { conn.execute("SELECT 1"); }),
            "ProgrammingError: Cannot operate on a closed database.");
  EXPECT_EQ(error_of([&] { conn.commit(); }),
            "ProgrammingError: Cannot operate on a closed database.");
}

TEST_F(LockingConnectionTest, ExecutemanyReusesOneStatement) {
  std::vector<Params> rows;
  for (int i = 0; i < 5; ++i) rows.push_back({"n" + std::to_string(i), i * 0.5});
  // The five x values are 0, 0.5, 1, 1.5 and 2, which add up to 5. The row count is the total over
  // all parameter sets.
  Cursor c = conn.executemany("INSERT INTO t(name, x) VALUES (?, ?)", rows);
  EXPECT_EQ(c.rowcount, 5);
  EXPECT_EQ(c.lastrowid, 5);
  EXPECT_TRUE(conn.in_transaction());
  // 'n1' and 'n2' match one row each and 'zz' none, so the count is 2 and the sum of x grows from
  // 5 to 7.
  Cursor u = conn.executemany("UPDATE t SET x = x + 1 WHERE name = ?", {{"n1"}, {"n2"}, {"zz"}});
  EXPECT_EQ(u.rowcount, 2);
  EXPECT_EQ(conn.execute("SELECT SUM(x) FROM t").scalar().as_double(), 7.0);
}

TEST_F(LockingConnectionTest, StreamedReadsSeeEveryRowInPlace) {
  conn.executemany("INSERT INTO t(name, x) VALUES (?, ?)", {{"a", 1.5}, {nullptr, 2.0}, {"ccc", nullptr}});
  std::vector<std::string> seen;
  auto read = [&] {
    seen.clear();
    // The callback copies what it needs out of the row into strings. opt_int64 serves here only to
    // tell NULL from a number; the value printed comes from real, with the six decimals of
    // std::to_string, so 1.5 reads 1.500000.
    conn.for_each_row("SELECT id, name, x FROM t WHERE id >= ? ORDER BY id", {1}, [&](const RowView& r) {
      seen.push_back(std::to_string(r.int64(0)) + ":" + (r.is_null(1) ? "null" : std::string(r.text(1))) + ":" +
                     (r.opt_int64(2) ? std::to_string(r.real(2)) : "null"));
    });
  };
  read();  // inside the open transaction: sees its uncommitted rows
  EXPECT_EQ(seen, (std::vector<std::string>{"1:a:1.500000", "2:null:2.000000", "3:ccc:null"}));
  conn.commit();
  // A failing callback leaves the statement reset: writers are not blocked,
  // and the same read runs again.
  EXPECT_THROW(conn.for_each_row("SELECT id FROM t", {}, [](const RowView&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  // A statement left half-read would keep a shared lock on the file, and this writer's commit
  // would fail once its short wait ran out.
  LockingConnection writer(dir.file("a.db"), 0.05);
  writer.execute("INSERT INTO t(name) VALUES ('d')");
  EXPECT_NO_THROW(writer.commit());
  read();
  // The three rows from before plus the 'd' the other connection has just committed.
  EXPECT_EQ(seen.size(), 4u);
  // Writes and bad SQL are refused.
  EXPECT_EQ(error_of([&] { conn.for_each_row("DELETE FROM t", {}, [](const RowView&) {}); }),
            "ProgrammingError: a streamed read cannot run a statement that writes");
  // Still four rows: the DELETE was refused before it removed anything.
  EXPECT_EQ(conn.execute("SELECT COUNT(*) FROM t").scalar().as_int(), 4);
  EXPECT_EQ(error_of([&] { conn.for_each_row("SELECT nope FROM t", {}, [](const RowView&) {}); }),
            "OperationalError: no such column: nope");
}

TEST_F(LockingConnectionTest, DrainedStatementsDoNotBlockWriters) {
  conn.executemany("INSERT INTO t(name) VALUES (?)", {{"a"}, {"b"}, {"c"}});
  conn.commit();
  // The cursor stays alive through the other connection's commit. That works because the rows were
  // already read and the statement holds no lock; the count of 3 does not change when 'd' arrives.
  Cursor c = conn.execute("SELECT name FROM t");  // cached statement, fully read
  LockingConnection writer(dir.file("a.db"), 0.05);
  writer.execute("INSERT INTO t(name) VALUES ('d')");
  EXPECT_NO_THROW(writer.commit());
  EXPECT_EQ(c.size(), 3u);
}

TEST_F(LockingConnectionTest, ErrorKinds) {
  conn.execute("INSERT INTO t(name) VALUES ('dup')");
  conn.commit();
  LockingConnection busy(dir.file("a.db"), 0.05);
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"unique", [&] { conn.execute("INSERT INTO t(name) VALUES ('dup')"); },
       "IntegrityError: UNIQUE constraint failed: t.name"},
      {"missing table", [&] { conn.execute("SELECT * FROM nope"); },
       "OperationalError: no such table: nope"},
      {"bindings", [&] { conn.execute("SELECT ?, ?", {1}); },
       "ProgrammingError: Incorrect number of bindings supplied. The current statement uses 2, "
       "and there are 1 supplied."},
      {"two statements", [&] { conn.execute("SELECT 1; SELECT 2"); },
       "ProgrammingError: You can only execute one statement at a time."},
      {"locked", [&] { busy.execute("INSERT INTO t(name) VALUES ('w')"); },
       "OperationalError: database is locked"},
  };
  // Leaves conn outside a transaction, so the next insert begins one and takes the write lock.
  conn.rollback();
  // The 'locked' case needs this lock to last through the cases before it. It does: a UNIQUE
  // failure undoes just the failing statement and leaves the transaction open.
  conn.execute("INSERT INTO t(name) VALUES ('holds the write lock')");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of(c.run), c.expected);
  }
  EXPECT_EQ(conn.execute("SELECT 1;").scalar().as_int(), 1);  // a trailing ';' is fine
}

// SQLite looks at a file's header when it first reads it, so connect has to touch the content for
// the text file to be refused there. In the second case the parent folder is missing, and opening
// a database does not create folders.
TEST(LockingConnectionFiles, TextFileIsNotADatabase) {
  TempDir dir;
  std::string path = dir.file("notes.txt");
  std::ofstream(path) << "this is plainly not a database file, just some text\n";
  EXPECT_EQ(error_of([&] { connect(path); }), "DatabaseError: file is not a database");
  EXPECT_EQ(error_of([&] { connect(dir.file("missing/dir/x.db")); }),
            "OperationalError: unable to open database file");
}

TEST_F(LockingConnectionTest, StatementCacheEvictsOldStatements) {
  // The number is part of the text, so 300 different statements pass through the cache. Running
  // the first again with another parameter must give 5, whether it is still cached or prepared
  // anew.
  for (int i = 0; i < 300; ++i) {
    std::string sql = "SELECT ? + " + std::to_string(i);
    ASSERT_EQ(conn.execute(sql, {1}).scalar().as_int(), i + 1);
  }
  EXPECT_EQ(conn.execute("SELECT ? + 0", {5}).scalar().as_int(), 5);
}

TEST(Values, ConversionsAndAccessors) {
  EXPECT_EQ(Value(true), Value(1));
  // A char becomes one-letter text, while the uint8_t with the same code, 66, stays a number.
  EXPECT_EQ(Value('B'), Value("B"));
  EXPECT_EQ(Value(std::uint8_t{66}), Value(66));
  EXPECT_EQ(Value(std::optional<int>()), Value());
  EXPECT_EQ(Value(std::optional<double>(2.5)).as_double(), 2.5);
  EXPECT_EQ(Value(7).as_double(), 7.0);
  // Reals are cut toward zero, not rounded. Text is not parsed into a number: asking it for an
  // integer throws.
  EXPECT_EQ(Value(7.9).as_int(), 7);
  EXPECT_FALSE(Value().opt_int().has_value());
  EXPECT_EQ(Value().int_or(3), 3);
  EXPECT_THROW(Value("x").as_int(), th::TypeError);
  EXPECT_THROW(Value().as_text(), th::TypeError);
  EXPECT_FALSE(Value().as_bool());
  EXPECT_TRUE(Value(2).as_bool());
  EXPECT_EQ(Value("it's").repr(), "'it's'");
}

TEST_F(LockingConnectionTest, RowsConvertToJsonObjectsInColumnOrder) {
  conn.execute("INSERT INTO t(name, x) VALUES ('a', 0.5)");
  // Keys follow the SELECT list, not the table: x comes first although the table starts with id. A
  // blob has no JSON form, so the conversion further down throws.
  Json j = conn.execute("SELECT x, name, id, b FROM t").fetchone().value();
  EXPECT_EQ(j.dump(), R"({"x":0.5,"name":"a","id":1,"b":null})");
  conn.execute("UPDATE t SET b = ?", {Blob{1}});
  Row blob_row = conn.execute("SELECT b FROM t").fetchone().value();
  EXPECT_THROW(Json converted = blob_row, th::TypeError);
}

}  // namespace
}  // namespace th::db
