/*
 * Exercises a connection handle shared between threads: a RequestScope gives the calling thread a
 * connection of its own, while calls outside one go to a shared connection. The fixture opens a
 * handle on a fresh file, and the tests judge what was committed through a separate plain
 * connection. Barriers hold threads at chosen points, so the overlap under test is certain and not
 * a matter of timing. Beyond isolation, the tests cover check-in (commit, reuse, failure), lending
 * a session to a second thread, and calls after close.
 */
#include "db/concurrent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <stdexcept>
#include <thread>

#include "db/row_view.h"
#include "db_test_util.h"

namespace th::db {
namespace {

using testing::TempDir;

class ConcurrentTest : public ::testing::Test {
 protected:
  // Runs outside any request and without a commit; the row counts taken from other connections
  // rely on the table being visible at once.
  ConcurrentTest() : db(connect_for_concurrent_access(dir.file("c.db"))) {
    db->execute("CREATE TABLE t (n INTEGER)");
  }
  std::int64_t committed_rows() {
    LockingConnection other(dir.file("c.db"), 5);
    return other.execute("SELECT COUNT(*) FROM t").scalar().as_int();
  }

  // Declared before db: the constructor needs the folder to build the path, and reverse
  // destruction closes the handle before the folder is removed.
  TempDir dir;
  std::unique_ptr<ConcurrentConnection> db;
};

// Unwinding destroys the scope before the catch block is entered, so by the count after it the
// commit and the return to the pool are done.
TEST_F(ConcurrentTest, FailedRequestStillCommitsItsWritesAtTheEnd) {
  try {
    RequestScope scope(*db);
    db->execute("INSERT INTO t VALUES (1)");
    db->execute("INSERT INTO t VALUES (2)");
    EXPECT_TRUE(db->in_transaction());
    EXPECT_EQ(committed_rows(), 0);
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(committed_rows(), 2);
  EXPECT_EQ(db->idle_count(), 1u);
}

TEST_F(ConcurrentTest, StreamedReadsUseTheRequestsConnection) {
  RequestScope scope(*db);
  db->execute("INSERT INTO t VALUES (7)");  // uncommitted, on the request's connection
  std::vector<int64_t> seen;
  // On any other connection this read would find no rows, since the insert is still uncommitted.
  db->for_each_row("SELECT n FROM t", {}, [&](const RowView& r) { seen.push_back(r.int64(0)); });
  EXPECT_EQ(seen, std::vector<int64_t>{7});
  EXPECT_EQ(committed_rows(), 0);
}

TEST_F(ConcurrentTest, CallsOutsideARequestUseTheSharedConnection) {
  // The address of the connection state tells which connection a call would use; the two busy
  // timeouts, 30000 and 5000, confirm it from the SQL side.
  ConnectionState* shared_state = &db->connection_state();
  {
    RequestScope scope(*db);
    EXPECT_NE(&db->connection_state(), shared_state);
    EXPECT_EQ(db->execute("PRAGMA busy_timeout").scalar().as_int(), 30000);
    EXPECT_EQ(db->execute("PRAGMA foreign_keys").scalar().as_int(), 1);
    scope.finish();
    // A finished session's calls go to the shared connection.
    EXPECT_EQ(&db->connection_state(), shared_state);
    EXPECT_EQ(db->execute("PRAGMA busy_timeout").scalar().as_int(), 5000);
  }
  // A session of another handle bound to this thread does not divert this one.
  auto other = connect_for_concurrent_access(dir.file("other.db"));
  RequestScope foreign(*other);
  EXPECT_EQ(&db->connection_state(), shared_state);
  EXPECT_NE(&other->connection_state(), &db->connection_state());
}

TEST_F(ConcurrentTest, TenRequestsInFlightGetTenConnectionsAndEightStayIdle) {
  constexpr int kRequests = 10;
  // With ten requests held at once, none can take over a connection that another has finished
  // with, so the set must end up with ten addresses.
  std::barrier in_flight(kRequests);
  std::mutex mu;
  std::set<ConnectionState*> states;
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      RequestScope scope(*db);
      db->execute("SELECT ?", {i});
      {
        std::lock_guard lock(mu);
        states.insert(&db->connection_state());
      }
      in_flight.arrive_and_wait();  // every request holds its connection here
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(states.size(), static_cast<std::size_t>(kRequests));
  EXPECT_EQ(db->idle_count(), kPoolMaxIdle);
  // The next request reuses an idle connection.
  RequestScope scope(*db);
  db->execute("SELECT 1");
  // The set may also hold addresses of connections the pool did not keep, so they are compared and
  // not dereferenced. The idle count falling by one is the second sign of reuse.
  EXPECT_TRUE(states.count(&db->connection_state()));
  EXPECT_EQ(db->idle_count(), kPoolMaxIdle - 1);
}

TEST_F(ConcurrentTest, RequestsDoNotSeeEachOthersUncommittedWrites) {
  // Both threads meet twice: after the insert and after the count. The writer's scope cannot end,
  // and so cannot commit, until the reader has looked.
  std::barrier step(2);
  std::int64_t seen_by_reader = -1;
  std::thread writer([&] {
    RequestScope scope(*db);
    db->execute("INSERT INTO t VALUES (7)");
    step.arrive_and_wait();  // written, not committed
    step.arrive_and_wait();  // reader has looked
  });
  std::thread reader([&] {
    RequestScope scope(*db);
    step.arrive_and_wait();
    seen_by_reader = db->execute("SELECT COUNT(*) FROM t").scalar().as_int();
    step.arrive_and_wait();
  });
  writer.join();
  reader.join();
  EXPECT_EQ(seen_by_reader, 0);
  RequestScope scope(*db);
  EXPECT_EQ(db->execute("SELECT COUNT(*) FROM t").scalar().as_int(), 1);
}

TEST_F(ConcurrentTest, HelperThreadSharesTheRequestConnection) {
  RequestScope scope(*db);
  db->execute("INSERT INTO t VALUES (1)");  // uncommitted, only this connection sees it
  std::int64_t seen = -1;
  // The session is captured by the lambda and bound to the helper thread for the length of its
  // block. The main thread waits in join, so the two do not use the connection at the same time.
  std::thread helper([&, session = scope.session()] {
    SessionBinding bind(session);
    seen = db->execute("SELECT COUNT(*) FROM t").scalar().as_int();
  });
  helper.join();
  EXPECT_EQ(seen, 1);
}

TEST_F(ConcurrentTest, CommitFailureAtCheckInClosesTheConnectionAndIsReported) {
  db->executescript(
      "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
      "CREATE TABLE child (pid INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  RequestScope scope(*db);
  db->execute("INSERT INTO child VALUES (42)");  // violation shows only at commit
  try {
    scope.finish();
    FAIL() << "commit succeeded";
  } catch (const DbError& e) {
    EXPECT_EQ(std::string(e.kind()) + ": " + e.what(),
              "IntegrityError: FOREIGN KEY constraint failed");
  }
  // After a failed commit the connection is not put back in the pool, where a later request would
  // have picked it up.
  EXPECT_EQ(db->idle_count(), 0u);
  EXPECT_NO_THROW(scope.finish());  // idempotent; the destructor stays quiet too
}

TEST_F(ConcurrentTest, ClosedHandleRefusesEveryCall) {
  auto session = db->begin_request();
  // Held in an optional so that the binding can end while the session stays checked out across the
  // close.
  std::optional<SessionBinding> bind(session);
  db->execute("INSERT INTO t VALUES (1)");
  bind.reset();
  {
    // The first session still holds its connection, so this request gets a second one, which
    // becomes the single idle entry.
    RequestScope idle_one(*db);
    db->execute("SELECT 1");
  }
  EXPECT_EQ(db->idle_count(), 1u);
  db->close();
  db->close();  // idempotent
  EXPECT_TRUE(db->closed());
  EXPECT_EQ(db->idle_count(), 0u);
  const std::string closed = "Cannot operate on a closed database.";
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "outside a request" : "new request");
    std::optional<RequestScope> scope;
    // Starting a request on a closed handle does not throw; the error comes from the first call
    // made in it.
    if (attempt == 1) scope.emplace(*db);
    try {
      db->execute("SELECT 1");
      FAIL() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.kind(), "ProgrammingError");
      EXPECT_EQ(e.what(), closed);
    }
  }
  // The request checked out before close commits and closes at its check-in.
  session->finish();
  EXPECT_EQ(db->idle_count(), 0u);
  EXPECT_EQ(committed_rows(), 1);
}

}  // namespace
}  // namespace th::db
