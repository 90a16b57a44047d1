// The service's database handle and per-request sessions.
//
// A `ConcurrentConnection` owns one shared, migrated LockingConnection (used by
// start-up, background threads and any call outside a request) and a pool of
// idle request connections (at most kPoolMaxIdle kept; opened with a 30 s busy
// timeout and no migrations). A request binds a `RequestSession` to its
// thread (`RequestScope`); the session checks a pooled connection out on its
// first call, every later call of the request reuses it, and when the request
// ends the session commits any open transaction (even when the request failed)
// and checks the connection back in.
//
// Current connection: the calling thread's bound session's connection when
// that session belongs to this handle and is not finished; else the shared
// connection.
//
// Thread-safety: every member is safe to call from any thread. The pool mutex
// is never held while a connection is opened or used.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace th::db {

// Idle request connections kept at most.
inline constexpr std::size_t kPoolMaxIdle = 8;
// Busy timeout of pooled request connections.
inline constexpr double kPoolBusyTimeoutS = 30.0;

class ConcurrentConnection;
struct PoolState;

// One request's hold on the database: at most one checked-out connection.
// Created by ConcurrentConnection::begin_request(). Thread-safe.
class RequestSession {
 public:
  explicit RequestSession(std::shared_ptr<PoolState> pool) : pool_(std::move(pool)) {}
  RequestSession(const RequestSession&) = delete;
  RequestSession& operator=(const RequestSession&) = delete;

  // Ends the session: takes its connection away, marks it done and checks the
  // connection in (committing an open transaction). Idempotent. Throws the
  // commit's DbError when that commit fails (the connection is then closed).
  void finish();
  bool done() const;
  // True once a connection has been checked out and not yet returned.
  bool has_connection() const;

  // The session bound to the calling thread, or nullptr.
  static std::shared_ptr<RequestSession> current();

 private:
  friend class ConcurrentConnection;
  template <typename Fn>
  decltype(auto) run(ConcurrentConnection& owner, Fn&& fn);

  std::shared_ptr<PoolState> pool_;
  mutable std::recursive_mutex mu_;
  bool done_ = false;                        // guarded by mu_
  std::shared_ptr<LockingConnection> conn_;  // guarded by mu_
};

// Binds a session to the calling thread for the scope's life and restores the
// previous binding afterwards. Use it to let a helper thread of a request
// share the request's connection.
class SessionBinding {
 public:
  explicit SessionBinding(std::shared_ptr<RequestSession> session);
  ~SessionBinding();
  SessionBinding(const SessionBinding&) = delete;
  SessionBinding& operator=(const SessionBinding&) = delete;

 private:
  std::shared_ptr<RequestSession> previous_;
};

// The service's database handle. Non-copyable; close() is idempotent and the
// destructor closes.
class ConcurrentConnection : public Conn {
 public:
  // Wraps an open, migrated connection to `path` as the shared connection.
  ConcurrentConnection(std::string path, std::shared_ptr<LockingConnection> shared);
  ~ConcurrentConnection() override;
  ConcurrentConnection(const ConcurrentConnection&) = delete;
  ConcurrentConnection& operator=(const ConcurrentConnection&) = delete;

  // Each forwards to the current connection (see above). Throws
  // DbError("ProgrammingError", kClosedMessage) after close().
  Cursor execute(std::string_view sql, const Params& params = {}) override;
  Cursor executemany(std::string_view sql, const std::vector<Params>& rows) override;
  void for_each_row(std::string_view sql, const Params& params, const RowFn& row) override;
  void executescript(std::string_view script) override;
  void commit() override;
  void rollback() override;
  bool in_transaction() override;
  ConnectionState& connection_state() override;

  // Runs fn(LockingConnection&) on the current connection with its mutex held
  // (several statements with no other caller's statement in between).
  template <typename Fn>
  decltype(auto) with_connection(Fn&& fn);

  // A new session for one request, not yet bound to any thread.
  std::shared_ptr<RequestSession> begin_request();

  // Marks the handle closed, closes every idle connection and then the shared
  // one; connections still checked out close at their check-in. Idempotent.
  void close();
  bool closed() const;
  const std::string& path() const override { return path_; }

  // Number of idle pooled connections (for tests and diagnostics).
  std::size_t idle_count() const;

 private:
  friend class RequestSession;
  template <typename Fn>
  decltype(auto) on_current(Fn&& fn);

  const std::string path_;
  std::shared_ptr<PoolState> pool_;
};

// Opens `path` with connect() (migrations included) and wraps it in a
// ConcurrentConnection. Throws DbError as connect() does.
std::unique_ptr<ConcurrentConnection> connect_for_concurrent_access(const std::string& path);

// One request's database scope: begins a session on `db` and binds it to the
// calling thread; on destruction unbinds it and finishes it. The destructor
// never throws (a failed finish is logged); call finish() first to see the
// failure.
class RequestScope {
 public:
  explicit RequestScope(ConcurrentConnection& db);
  ~RequestScope();
  RequestScope(const RequestScope&) = delete;
  RequestScope& operator=(const RequestScope&) = delete;

  // Unbinds and finishes the session now. Idempotent. Throws the check-in's
  // commit failure.
  void finish();
  const std::shared_ptr<RequestSession>& session() const { return session_; }

 private:
  std::shared_ptr<RequestSession> session_;
  std::unique_ptr<SessionBinding> binding_;
};

// ---------------------------------------------------------------------------
// Implementation details of the templates above.

// Pool and shared connection of one handle; sessions keep it alive.
struct PoolState {
  std::string path;
  std::shared_ptr<LockingConnection> shared;
  mutable std::mutex mu;
  bool closed = false;                                   // guarded by mu
  std::vector<std::shared_ptr<LockingConnection>> idle;  // guarded by mu

  // Takes the most recently returned idle connection or opens a new one.
  // Throws DbError("ProgrammingError", kClosedMessage) when closed.
  std::shared_ptr<LockingConnection> check_out();
  // Commits an open transaction, then keeps or closes the connection.
  void check_in(std::shared_ptr<LockingConnection> conn);
  // The shared connection, or throws the closed error.
  std::shared_ptr<LockingConnection> shared_or_throw();
};

template <typename Fn>
decltype(auto) RequestSession::run(ConcurrentConnection& owner, Fn&& fn) {
  std::unique_lock lock(mu_);
  if (done_) {
    lock.unlock();
    return fn(*pool_->shared_or_throw());
  }
  if (!conn_) conn_ = pool_->check_out();
  return fn(*conn_);
}

template <typename Fn>
decltype(auto) ConcurrentConnection::on_current(Fn&& fn) {
  std::shared_ptr<RequestSession> session = RequestSession::current();
  if (session && session->pool_ == pool_) return session->run(*this, std::forward<Fn>(fn));
  return fn(*pool_->shared_or_throw());
}

template <typename Fn>
decltype(auto) ConcurrentConnection::with_connection(Fn&& fn) {
  return on_current([&](LockingConnection& c) { return c.locked(fn); });
}

}  // namespace th::db
