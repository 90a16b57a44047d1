/*
 * Runs SQL on one SQLite handle, with a mutex serialising the calls. A typical call takes the
 * lock, checks that the handle is open, fetches a prepared statement from a least-recently-used
 * cache, binds, steps, and resets the statement on the way out. INSERT, UPDATE, DELETE and REPLACE
 * open a transaction when none is open, and it stays open until a commit, a rollback, a script or
 * close() ends it. SQLite failures become DbError, with a kind chosen from the result code.
 */
#include "db/connection.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>

#include "db/coalescing_vfs.h"
#include "db/row_view.h"

namespace th::db {
namespace {

// Prepared statements kept per connection (least recently used dropped first).
constexpr std::size_t kStatementCacheSize = 128;

std::string kind_for(int rc) {
  // Extended codes carry their detail above the low byte. SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT, so it maps to IntegrityError.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      return "IntegrityError";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "DatabaseError";
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return "InterfaceError";
    case SQLITE_TOOBIG:
      return "DataError";
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND:
      return "InternalError";
    case SQLITE_NOMEM:
      return "MemoryError";
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
      return "OperationalError";
    default:
      return "DatabaseError";
  }
}

[[noreturn]] void throw_sqlite(int rc, sqlite3* db) {
  // The message belongs to the latest call on the handle, so it is read here, before unwinding
  // resets the statement.
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DbError(kind_for(rc), msg != nullptr ? msg : sqlite3_errstr(rc));
}

// Position after leading white space and SQL comments.
std::size_t skip_space_and_comments(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    // The cast is needed because std::isspace is undefined for negative values, which non-ASCII
    // bytes can be in a plain char.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (s.compare(i, 2, "--") == 0) {
      std::size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (s.compare(i, 2, "/*") == 0) {
      std::size_t end = s.find("*/", i + 2);
      // An unclosed comment swallows the rest of the text.
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// The statement's first keyword, upper-cased ("" when none).
std::string first_keyword(std::string_view sql) {
  std::size_t i = skip_space_and_comments(sql, 0);
  std::string out;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
    ++i;
  }
  return out;
}

bool is_dml_keyword(const std::string& kw) {
  return kw == "INSERT" || kw == "UPDATE" || kw == "DELETE" || kw == "REPLACE";
}

// Resets a statement and drops its bindings when a call is done with it.
struct StatementUse {
  sqlite3_stmt* stmt;
  // Runs on every exit, exceptions included. A cached statement left unreset could keep its read
  // lock, and its bindings would still point into the caller's parameters.
  ~StatementUse() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

void bind_all(sqlite3* db, sqlite3_stmt* stmt, const Params& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  // Checked before anything is bound: "VALUES (?, ?)" with one parameter throws here.
  if (static_cast<std::size_t>(expected) != params.size()) {
    throw DbError("ProgrammingError",
                  "Incorrect number of bindings supplied. The current statement uses " +
                      std::to_string(expected) + ", and there are " +
                      std::to_string(params.size()) + " supplied.");
  }
  for (int i = 0; i < expected; ++i) {
    const Value::Variant& v = params[static_cast<std::size_t>(i)].variant();
    int rc = SQLITE_OK;
    // The cases follow the order of the variant's alternatives: null, integer, double, text, blob.
    // A reordering there must be matched here. SQLite numbers parameters from 1, hence i + 1.
    switch (v.index()) {
      case 0:
        rc = sqlite3_bind_null(stmt, i + 1);
        break;
      case 1:
        rc = sqlite3_bind_int64(stmt, i + 1, std::get<std::int64_t>(v));
        break;
      case 2:
        rc = sqlite3_bind_double(stmt, i + 1, std::get<double>(v));
        break;
      case 3: {
        const std::string& s = std::get<std::string>(v);
        // SQLITE_STATIC means SQLite makes no copy, so `params` must stay unchanged until
        // StatementUse clears the bindings. Passing the size keeps embedded zero bytes.
        rc = sqlite3_bind_text64(stmt, i + 1, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      default: {
        const Blob& b = std::get<Blob>(v);
        // An empty blob may have a null data pointer, which SQLite would bind as NULL; a
        // zero-length zeroblob keeps it a blob.
        rc = b.empty() ? sqlite3_bind_zeroblob(stmt, i + 1, 0)
                       : sqlite3_bind_blob64(stmt, i + 1, b.data(), b.size(), SQLITE_STATIC);
        break;
      }
    }
    if (rc != SQLITE_OK) throw_sqlite(rc, db);
  }
}

Value column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      // The text is fetched before its length, because fetching may convert it to UTF-8 and change
      // the byte count.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      return Value(std::string(p != nullptr ? p : "", static_cast<std::size_t>(n)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      int n = sqlite3_column_bytes(stmt, i);
      // SQLite returns a null pointer for a zero-length blob, so null here means an empty Blob,
      // not a NULL value.
      return Value(p != nullptr ? Blob(p, p + n) : Blob());
    }
    default:
      return Value();
  }
}

}  // namespace

LockingConnection::LockingConnection(const std::string& path, double busy_timeout_s)
    : path_(path) {
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's own per-connection locking, so use of the handle relies on mu_. The
  // coalescing layer is registered while the arguments are evaluated, before the open looks it up
  // by name.
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           coalescing_vfs());
  if (rc != SQLITE_OK) {
    // A failed open can still yield a handle that needs closing. The message is copied first
    // because it lives in that handle.
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError(kind_for(rc), msg);
  }
  sqlite3_extended_result_codes(db, 1);
  rc = sqlite3_busy_timeout(db, static_cast<int>(std::lround(busy_timeout_s * 1000.0)));
  // Foreign key enforcement is a per-connection setting, so each new connection must ask for it.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    throw DbError(kind_for(rc), msg);
  }
  // Stored only once setup has succeeded. The destructor does not run when a constructor throws,
  // so the failure paths above close the handle themselves.
  db_ = db;
}

LockingConnection::~LockingConnection() { close(); }

sqlite3* LockingConnection::handle_or_throw() const {
  if (db_ == nullptr) throw DbError("ProgrammingError", kClosedMessage);
  return db_;
}

// Returns a statement owned by the cache, which callers must not finalize, or null for text
// holding only space or comments. The key is the exact text, so a difference in spacing makes a
// separate entry. Callers hold mu_ and have checked db_.
sqlite3_stmt* LockingConnection::prepare(std::string_view sql) {
  auto found = cache_.find(sql);
  if (found != cache_.end()) {
    // splice moves the list node without copying it, so the iterator and the string view held in
    // cache_ stay valid.
    lru_.splice(lru_.begin(), lru_, found->second);
    return found->second->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  if (rc != SQLITE_OK) throw_sqlite(rc, db_);
  // Only space, comments and semicolons may follow the first statement. "SELECT 1; -- x" scans
  // from offset 9 to its end at 14 and passes; "SELECT 1; SELECT 2" stops at 10 of 18 and throws.
  std::size_t rest = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  while (true) {
    rest = skip_space_and_comments(sql, rest);
    if (rest < sql.size() && sql[rest] == ';') {
      ++rest;
      continue;
    }
    break;
  }
  if (rest < sql.size()) {
    sqlite3_finalize(stmt);
    throw DbError("ProgrammingError", "You can only execute one statement at a time.");
  }
  if (stmt == nullptr) return nullptr;  // empty statement
  lru_.emplace_front(std::string(sql), stmt);
  cache_.emplace(std::string_view(lru_.front().first), lru_.begin());
  // The 129th entry pushes out the one at the back. New entries go in front, so when execute()
  // prepares BEGIN after the caller's statement, that statement is second and survives.
  if (lru_.size() > kStatementCacheSize) {
    auto& last = lru_.back();
    // The map entry goes first because its key is a view of the string that pop_back destroys.
    cache_.erase(std::string_view(last.first));
    sqlite3_finalize(last.second);
    lru_.pop_back();
  }
  return stmt;
}

void LockingConnection::exec_simple(const char* sql) {
  sqlite3_stmt* stmt = prepare(sql);
  StatementUse use{stmt};
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw_sqlite(rc, db_);
}


Cursor LockingConnection::execute(std::string_view sql, const Params& params) {
  std::lock_guard lock(mu_);
  handle_or_throw();
  sqlite3_stmt* stmt = prepare(sql);
  if (stmt == nullptr) return Cursor();
  StatementUse use{stmt};
  // Binding comes before BEGIN, so a wrong parameter count throws without leaving a transaction
  // open.
  bind_all(db_, stmt, params);
  std::string kw = first_keyword(sql);
  bool dml = is_dml_keyword(kw);
  // Nonzero autocommit means no transaction is open. If the statement then fails, the one begun
  // here stays open for the caller to roll back.
  if (dml && sqlite3_get_autocommit(db_)) exec_simple("BEGIN");

  int ncols = sqlite3_column_count(stmt);
  auto names = std::make_shared<std::vector<std::string>>();
  names->reserve(static_cast<std::size_t>(ncols));
  for (int i = 0; i < ncols; ++i) {
    const char* n = sqlite3_column_name(stmt, i);
    names->emplace_back(n != nullptr ? n : "");
  }
  std::shared_ptr<const std::vector<std::string>> shared_names = names;
  // Rows are copied out in full, so the Cursor does not depend on the statement, which is reset
  // before the lock is released.
  std::vector<Row> rows;
  while (true) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw_sqlite(rc, db_);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(ncols));
    for (int i = 0; i < ncols; ++i) values.push_back(column_value(stmt, i));
    rows.emplace_back(shared_names, std::move(values));
  }
  // A WITH statement that writes is counted too, though it does not trigger the BEGIN above.
  // Others report -1, because SQLite's change counter would still show an earlier statement's
  // figure.
  bool counts = dml || (kw == "WITH" && !sqlite3_stmt_readonly(stmt));
  std::int64_t rowcount = counts ? sqlite3_changes64(db_) : -1;
  return Cursor(shared_names, std::move(rows), sqlite3_last_insert_rowid(db_), rowcount);
}

Cursor LockingConnection::executemany(std::string_view sql, const std::vector<Params>& rows) {
  std::lock_guard lock(mu_);
  handle_or_throw();
  sqlite3_stmt* stmt = prepare(sql);
  if (stmt == nullptr) return Cursor();
  std::string kw = first_keyword(sql);
  bool dml = is_dml_keyword(kw);
  bool counts = dml || (kw == "WITH" && !sqlite3_stmt_readonly(stmt));
  std::int64_t total = 0;
  for (const Params& params : rows) {
    // Scoped to one pass, since SQLite refuses new bindings on a stepped statement until it is
    // reset. If the third row fails, the first two remain in the open transaction.
    StatementUse use{stmt};
    bind_all(db_, stmt, params);
    if (dml && sqlite3_get_autocommit(db_)) exec_simple("BEGIN");
    while (true) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw_sqlite(rc, db_);
    }
    // Updates that change 2, 0 and 3 rows give 5. An empty `rows` gives 0 for DML and begins no
    // transaction.
    if (counts) total += sqlite3_changes64(db_);
  }
  return Cursor(std::make_shared<const std::vector<std::string>>(), {},
                sqlite3_last_insert_rowid(db_), counts ? total : -1);
}

void LockingConnection::for_each_row(std::string_view sql, const Params& params, const RowFn& row) {
  std::lock_guard lock(mu_);
  handle_or_throw();
  sqlite3_stmt* stmt = prepare(sql);
  if (stmt == nullptr) return;
  if (!sqlite3_stmt_readonly(stmt)) {
    throw DbError("ProgrammingError", "a streamed read cannot run a statement that writes");
  }
  StatementUse use{stmt};
  bind_all(db_, stmt, params);
  const RowView view(stmt);
  while (true) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw_sqlite(rc, db_);
    // The callback runs with mu_ held, and the next step replaces the row's data, so it must copy
    // what it wants to keep. If it throws, StatementUse still resets the statement.
    row(view);
  }
}

void LockingConnection::executescript(std::string_view script) {
  std::lock_guard lock(mu_);
  handle_or_throw();
  // Pending work is committed first, so it survives a failing script.
  if (!sqlite3_get_autocommit(db_)) exec_simple("COMMIT");
  // The copy supplies the terminating zero that sqlite3_exec needs and a string_view may lack.
  std::string text(script);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw DbError(kind_for(rc), msg);
  }
}

void LockingConnection::commit() {
  std::lock_guard lock(mu_);
  handle_or_throw();
  if (!sqlite3_get_autocommit(db_)) exec_simple("COMMIT");
}

void LockingConnection::rollback() {
  std::lock_guard lock(mu_);
  handle_or_throw();
  // Some errors, such as a full disk, can make SQLite roll back by itself; a ROLLBACK would then
  // fail, and this test skips it.
  if (!sqlite3_get_autocommit(db_)) exec_simple("ROLLBACK");
}

bool LockingConnection::in_transaction() {
  std::lock_guard lock(mu_);
  return !sqlite3_get_autocommit(handle_or_throw());
}

void LockingConnection::finalize_all() {
  for (auto& entry : lru_) sqlite3_finalize(entry.second);
  // Cleared before lru_, whose strings its keys point into.
  cache_.clear();
  lru_.clear();
}

void LockingConnection::close() {
  std::lock_guard lock(mu_);
  if (db_ == nullptr) return;
  finalize_all();
  // With every statement finalised, close rolls back any open transaction.
  sqlite3_close_v2(db_);
  // The null handle makes later calls throw the closed error and a repeated close() return at
  // once.
  db_ = nullptr;
  state_.clear();
}

bool LockingConnection::closed() const {
  std::lock_guard lock(mu_);
  return db_ == nullptr;
}

}  // namespace th::db
