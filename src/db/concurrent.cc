/*
 * Routes each database call to the calling thread's session connection or to the shared one, and
 * runs the pool behind the sessions. A thread-local pointer picks the route. The handle and its
 * sessions own the pool state jointly, so a session that outlives the handle can still check its
 * connection in, and the closed flag then gets that connection closed.
 */
#include "db/concurrent.h"

#include <spdlog/spdlog.h>

namespace th::db {
namespace {

thread_local std::shared_ptr<RequestSession> t_session;

}  // namespace

// ---- PoolState --------------------------------------------------------------

std::shared_ptr<LockingConnection> PoolState::check_out() {
  {
    // The lock ends with this block, so opening a new connection below does not hold up other
    // threads. If close() runs in between, the new connection is closed at its check-in.
    std::lock_guard lock(mu);
    if (closed) throw DbError("ProgrammingError", kClosedMessage);
    if (!idle.empty()) {
      auto conn = std::move(idle.back());
      idle.pop_back();
      return conn;
    }
  }
  return std::make_shared<LockingConnection>(path, kPoolBusyTimeoutS);
}

void PoolState::check_in(std::shared_ptr<LockingConnection> conn) {
  // Null comes from a session that made no call, or from a second finish().
  if (!conn) return;
  if (!conn->closed()) {
    try {
      conn->commit();
    } catch (...) {
      // A connection whose commit failed may still have its transaction open; closing it keeps the
      // next request from inheriting that.
      conn->close();
      throw;
    }
  }
  {
    std::lock_guard lock(mu);
    // `closed` is read under the same mutex that close() holds while it takes the idle list. A
    // connection is therefore either in the list close() empties or is closed below, and none is
    // left behind. With eight already idle, a ninth is closed.
    if (!closed && !conn->closed() && idle.size() < kPoolMaxIdle) {
      idle.push_back(std::move(conn));
      return;
    }
  }
  conn->close();
}

std::shared_ptr<LockingConnection> PoolState::shared_or_throw() {
  std::lock_guard lock(mu);
  if (closed || !shared) throw DbError("ProgrammingError", kClosedMessage);
  return shared;
}

// ---- RequestSession ---------------------------------------------------------

void RequestSession::finish() {
  // The connection leaves the session under mu_, but the commit runs after the lock is released.
  // Since run() holds mu_ during a call, this waits for a statement in progress on another thread.
  std::shared_ptr<LockingConnection> conn;
  {
    std::lock_guard lock(mu_);
    conn = std::move(conn_);
    conn_.reset();
    done_ = true;
  }
  pool_->check_in(std::move(conn));
}

bool RequestSession::done() const {
  std::lock_guard lock(mu_);
  return done_;
}

bool RequestSession::has_connection() const {
  std::lock_guard lock(mu_);
  return conn_ != nullptr;
}

std::shared_ptr<RequestSession> RequestSession::current() { return t_session; }

// Bindings nest: each one keeps the session it replaced. It must be destroyed on the thread that
// made it, in reverse order, or the wrong session is restored.
SessionBinding::SessionBinding(std::shared_ptr<RequestSession> session)
    : previous_(std::move(t_session)) {
  t_session = std::move(session);
}

SessionBinding::~SessionBinding() { t_session = std::move(previous_); }

// ---- ConcurrentConnection ---------------------------------------------------

ConcurrentConnection::ConcurrentConnection(std::string path,
                                           std::shared_ptr<LockingConnection> shared)
    : path_(std::move(path)), pool_(std::make_shared<PoolState>()) {
  pool_->path = path_;
  pool_->shared = std::move(shared);
}

ConcurrentConnection::~ConcurrentConnection() {
  try {
    close();
  } catch (...) {
    spdlog::error("closing database {} failed: {}", path_, describe_current_exception());
  }
}

Cursor ConcurrentConnection::execute(std::string_view sql, const Params& params) {
  return on_current([&](LockingConnection& c) { return c.execute(sql, params); });
}

Cursor ConcurrentConnection::executemany(std::string_view sql, const std::vector<Params>& rows) {
  return on_current([&](LockingConnection& c) { return c.executemany(sql, rows); });
}

void ConcurrentConnection::for_each_row(std::string_view sql, const Params& params, const RowFn& row) {
  on_current([&](LockingConnection& c) { c.for_each_row(sql, params, row); });
}

void ConcurrentConnection::executescript(std::string_view script) {
  on_current([&](LockingConnection& c) { c.executescript(script); });
}

void ConcurrentConnection::commit() {
  on_current([](LockingConnection& c) { c.commit(); });
}

void ConcurrentConnection::rollback() {
  on_current([](LockingConnection& c) { c.rollback(); });
}

bool ConcurrentConnection::in_transaction() {
  return on_current([](LockingConnection& c) { return c.in_transaction(); });
}

ConnectionState& ConcurrentConnection::connection_state() {
  // The explicit return type matters: without it the lambda would return a copy of the state
  // instead of a reference to the connection's own.
  return on_current([](LockingConnection& c) -> ConnectionState& {
    if (c.closed()) throw DbError("ProgrammingError", kClosedMessage);
    return c.connection_state();
  });
}

std::shared_ptr<RequestSession> ConcurrentConnection::begin_request() {
  return std::make_shared<RequestSession>(pool_);
}

void ConcurrentConnection::close() {
  // Connections are moved out under the mutex and closed after it is released, because closing one
  // waits for any statement still running on it.
  std::vector<std::shared_ptr<LockingConnection>> idle;
  std::shared_ptr<LockingConnection> shared;
  {
    std::lock_guard lock(pool_->mu);
    if (pool_->closed) return;
    pool_->closed = true;
    idle.swap(pool_->idle);
    shared = std::move(pool_->shared);
    pool_->shared.reset();
  }
  for (auto& c : idle) c->close();
  if (shared) shared->close();
}

bool ConcurrentConnection::closed() const {
  std::lock_guard lock(pool_->mu);
  return pool_->closed;
}

std::size_t ConcurrentConnection::idle_count() const {
  std::lock_guard lock(pool_->mu);
  return pool_->idle.size();
}

std::unique_ptr<ConcurrentConnection> connect_for_concurrent_access(const std::string& path) {
  std::shared_ptr<LockingConnection> shared = connect(path);
  return std::make_unique<ConcurrentConnection>(path, std::move(shared));
}

// ---- RequestScope -----------------------------------------------------------

RequestScope::RequestScope(ConcurrentConnection& db)
    : session_(db.begin_request()), binding_(std::make_unique<SessionBinding>(session_)) {}

RequestScope::~RequestScope() {
  try {
    finish();
  } catch (...) {
    spdlog::error("finishing a request's database session failed: {}",
                  describe_current_exception());
  }
}

void RequestScope::finish() {
  // Unbinding comes first, so the thread is back on its previous binding even when the commit in
  // finish() throws.
  binding_.reset();
  session_->finish();
}

}  // namespace th::db
