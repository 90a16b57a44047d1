// Connections to the user database.
//
// `LockingConnection` wraps one SQLite connection with one mutex: every call
// runs under the mutex and reads all of its rows before returning, so results
// (`Cursor`) never hold the connection open. Transactions are implicit: when no
// transaction is open, a deferred BEGIN is issued just before a statement whose
// first keyword is INSERT, UPDATE, DELETE or REPLACE, and the transaction lasts
// until commit(). Every other statement (SELECT, PRAGMA, DDL, WITH ... INSERT)
// runs in autocommit when no transaction is open. executescript() commits
// first; close() discards what was not committed.
//
// `connect` opens a connection with the user-database settings (foreign keys
// on, rollback journal, busy timeout) and runs the start-up migrations on it.
// Every LockingConnection writes through the write-gathering file layer
// (coalescing_vfs.h).
//
// `Conn` is the interface feature code takes: a LockingConnection (a job's or
// a test's connection) and the service's ConcurrentConnection (concurrent.h)
// both implement it.
//
// Errors: every SQLite failure becomes a DbError whose kind follows the usual
// database error names: "IntegrityError" (constraints), "OperationalError"
// (busy, locked, read-only, I/O, disk full, can't open, abort, SQL errors such
// as a missing table), "DatabaseError" (corrupt file, not a database),
// "InterfaceError" (misuse), "ProgrammingError" (a closed connection: "Cannot
// operate on a closed database.", a wrong number of bound values, two
// statements in one execute).
//
// Thread-safety: a LockingConnection may be shared by threads; its calls are
// serialised. ConnectionState is internally synchronised.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/error.h"
#include "db/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace th::db {

class RowView;  // row_view.h
// Called with each row of a streamed read.
using RowFn = std::function<void(const RowView&)>;

// A failure reported by the database. kind() is one of the names above.
class DbError : public th::Error {
 public:
  DbError(std::string kind, const std::string& message) : th::Error(std::move(kind), message) {}
};

// The message of every call on a closed connection or handle.
inline constexpr const char* kClosedMessage = "Cannot operate on a closed database.";

// Objects tied to one connection (temporary tables made, prepared helper
// state): a map from key to any shared object. Lives exactly as long as its
// connection. Internally synchronised.
class ConnectionState {
 public:
  // The object stored under `key`, or nullptr. REQUIRES: T is the type stored.
  template <typename T>
  std::shared_ptr<T> get(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = items_.find(key);
    return it == items_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }
  // The object under `key`; when absent, stores and returns make() (a
  // std::shared_ptr<T>). make() runs under the state's lock: keep it cheap and
  // never touch the database inside it.
  template <typename T, typename Make>
  std::shared_ptr<T> get_or_create(const std::string& key, Make make) {
    std::lock_guard lock(mu_);
    auto& slot = items_[key];
    if (!slot) slot = make();
    return std::static_pointer_cast<T>(slot);
  }
  void set(const std::string& key, std::shared_ptr<void> value) {
    std::lock_guard lock(mu_);
    items_[key] = std::move(value);
  }
  void erase(const std::string& key) {
    std::lock_guard lock(mu_);
    items_.erase(key);
  }
  void clear() {
    std::lock_guard lock(mu_);
    items_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<void>> items_;  // guarded by mu_
};

// The database operations feature code uses, whatever connection it runs on.
class Conn {
 public:
  virtual ~Conn() = default;

  // Runs one statement with its bound values and returns every row. Opens a
  // transaction first when the statement is a write (see above). Throws
  // DbError on any failure; the statement is reset either way.
  virtual Cursor execute(std::string_view sql, const Params& params = {}) = 0;
  // Runs one statement once per parameter row (one prepared statement reused).
  // Returns no rows; rowcount is the sum of changes, lastrowid the last id.
  virtual Cursor executemany(std::string_view sql, const std::vector<Params>& rows) = 0;
  // Runs one read-only statement and calls row() with each result row in
  // place (row_view.h): for readers of many rows, which then hold no copy of
  // them. row() must not use the connection. Throws DbError on any failure
  // ("ProgrammingError" for a statement that writes) and what row() throws;
  // the statement is reset either way.
  virtual void for_each_row(std::string_view sql, const Params& params, const RowFn& row) = 0;
  // Commits any open transaction, then runs a script of statements separated
  // by semicolons, without parameters and without implicit transactions.
  virtual void executescript(std::string_view script) = 0;
  // Commits the open transaction; does nothing when none is open.
  virtual void commit() = 0;
  // Rolls the open transaction back; does nothing when none is open.
  virtual void rollback() = 0;
  // True while a transaction is open.
  virtual bool in_transaction() = 0;
  // The state map of the connection in use (see ConnectionState). The
  // reference stays valid while that connection lives.
  virtual ConnectionState& connection_state() = 0;
  // The database file's path as given when opening.
  virtual const std::string& path() const = 0;
};

// One SQLite connection with a mutex. Non-copyable; close() is idempotent and
// the destructor closes.
class LockingConnection : public Conn {
 public:
  // Opens (creating when missing) the database file with foreign keys on and
  // the given busy timeout; runs no migrations. Throws DbError when the file
  // cannot be opened ("OperationalError: unable to open database file").
  LockingConnection(const std::string& path, double busy_timeout_s);
  ~LockingConnection() override;
  LockingConnection(const LockingConnection&) = delete;
  LockingConnection& operator=(const LockingConnection&) = delete;

  Cursor execute(std::string_view sql, const Params& params = {}) override;
  Cursor executemany(std::string_view sql, const std::vector<Params>& rows) override;
  void for_each_row(std::string_view sql, const Params& params, const RowFn& row) override;
  void executescript(std::string_view script) override;
  void commit() override;
  void rollback() override;
  bool in_transaction() override;
  ConnectionState& connection_state() override { return state_; }
  ConnectionState& state() { return state_; }

  // Runs fn(*this) with the connection's mutex held, so several calls from this
  // thread run back to back with no other thread's call in between (the mutex
  // is recursive). Returns what fn returns.
  template <typename Fn>
  decltype(auto) locked(Fn&& fn) {
    std::lock_guard lock(mu_);
    return fn(*this);
  }

  // Closes the connection, discarding uncommitted work. Idempotent. Later calls
  // throw DbError("ProgrammingError", kClosedMessage).
  void close();
  bool closed() const;
  const std::string& path() const override { return path_; }

 private:
  sqlite3* handle_or_throw() const;
  sqlite3_stmt* prepare(std::string_view sql);
  void exec_simple(const char* sql);
  void finalize_all();

  const std::string path_;
  mutable std::recursive_mutex mu_;
  sqlite3* db_ = nullptr;  // guarded by mu_; null once closed
  // Prepared statements by SQL text, most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;  // guarded by mu_
  std::unordered_map<std::string_view, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator>
      cache_;  // guarded by mu_; keys view into lru_ entries
  ConnectionState state_;
};

// Busy timeout of connections opened by connect().
inline constexpr double kDefaultBusyTimeoutS = 5.0;

// Opens `path` as a user database (creating it when missing) and runs the
// start-up migrations on it (added columns, schema script, sync ids, moved
// documents, default identity, one-time repairs). Every step is idempotent.
// Throws DbError when the file cannot be opened, is not a database
// ("DatabaseError: file is not a database"), or a migration fails.
std::unique_ptr<LockingConnection> connect(const std::string& path,
                                           double busy_timeout_s = kDefaultBusyTimeoutS);

// Runs the start-up migrations on an open connection (what connect() does
// after opening). Exposed for tests and tools.
void run_migrations(LockingConnection& conn);

// The schema script shipped with the program.
std::string_view schema_sql();

// Columns added by later versions to tables that older files already have:
// (table, column, declaration).
struct AddedColumn {
  const char* table;
  const char* column;
  const char* declaration;
};
const std::vector<AddedColumn>& added_columns();

// Adds every missing column of added_columns() to the tables that exist, then
// commits.
void ensure_columns(Conn& conn);

// Registers the function that clears the in-memory solver-report cache; the
// start-up repair of report token maps calls it after changing a stored map.
// Pass an empty function to unregister. Thread-safe.
void set_report_cache_clear_hook(std::function<void()> hook);

// The name-derived id of a built-in sizing config: UUID version 5 in the URL
// namespace over "tarnhollow:sizing:{name}", lowercase 8-4-4-4-12.
std::string builtin_uuid(std::string_view name);

// Keys of app_settings written by the migrations.
inline constexpr const char* kActiveIdentityKey = "active_identity_id";
inline constexpr const char* kUncalledBetFixMarker = "uncalled_bet_fix_applied";
inline constexpr const char* kRaiseTokenLabelsMarker = "raise_token_labels_fixed";
inline constexpr const char* kPositionsMarker = "positions_table_size_independent";
// Set once the check for hands built before the preflop facts existed has run,
// so a file whose hands yield no preflop fact is not reset on every open.
inline constexpr const char* kPreflopFactsBackfillMarker = "preflop_facts_backfill_checked";

}  // namespace th::db
