/*
 * Streams rows over a private read-only SQLite connection, turning failures to prepare, bind, step
 * or execute into a DbError through fail(). A statement comes from prepare() or prepare_cached(),
 * a bind call rewinds and fills it, and step() then advances it. Statements handed out stay owned
 * by stmts_ until the reader is destroyed.
 */
#include "db/raw_reader.h"

#include "db/connection.h"
#include "db/sqlite_setup.h"

namespace th::db {

// rfind with position 0 can match only at the start, so "file:x" is rejected while "dir/file:x"
// passes.
bool has_own_file(const std::string& path) {
  return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

RawReader::RawReader(const std::string& path, std::string who, int cache_kib)
    : who_(std::move(who)) {
  configure_sqlite();
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    // A failed open usually still yields a handle. Its message is copied before the close frees
    // it, and the close happens here because a throwing constructor never reaches the destructor.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError("OperationalError", who_ + " open: " + msg);
  }
  sqlite3_busy_timeout(db_, 30000);
  // A negative cache_size counts KiB instead of pages: 2048 becomes -2048, a 2 MiB cache.
  exec(("PRAGMA cache_size = -" + std::to_string(cache_kib)).c_str());
}

RawReader::~RawReader() {
  // Statements go first, since sqlite3_close refuses to close a connection that still has
  // unfinalized ones.
  for (sqlite3_stmt* s : stmts_) sqlite3_finalize(s);
  sqlite3_close(db_);
}

sqlite3_stmt* RawReader::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr) !=
      SQLITE_OK) {
    fail("prepare");
  }
  stmts_.push_back(s);
  return s;
}

sqlite3_stmt* RawReader::prepare_cached(const std::string& sql) {
  auto it = by_text_.find(sql);
  if (it != by_text_.end()) return it->second;
  sqlite3_stmt* s = prepare(sql);
  // The map only borrows the pointer; stmts_ finalizes it.
  by_text_.emplace(sql, s);
  return s;
}

void RawReader::bind_range(sqlite3_stmt* s, int64_t lo, int64_t hi) {
  sqlite3_reset(s);
  if (sqlite3_bind_int64(s, 1, lo) != SQLITE_OK || sqlite3_bind_int64(s, 2, hi) != SQLITE_OK) {
    fail("bind");
  }
}

void RawReader::bind(sqlite3_stmt* s, const Params& params) {
  // SQLite rejects binding on a statement still in mid-step. A reset keeps old bindings, so a
  // shorter `params` leaves the later ones in place.
  sqlite3_reset(s);
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    const int at = static_cast<int>(i) + 1;
    int rc;
    if (v.is_null()) {
      rc = sqlite3_bind_null(s, at);
    } else if (v.is_int()) {
      rc = sqlite3_bind_int64(s, at, v.as_int());
    } else if (v.is_double()) {
      rc = sqlite3_bind_double(s, at, v.as_double());
    } else if (v.is_text()) {
      const std::string& t = v.as_text();
      rc = sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    } else {
      const Blob& b = v.as_blob();
      rc = sqlite3_bind_blob(s, at, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail("bind");
  }
}

bool RawReader::step(sqlite3_stmt* s) {
  const int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail("read");
}

void RawReader::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

void RawReader::fail(const std::string& what) const {
  // The low byte is the primary code, so an extended one such as 267 (SQLITE_CORRUPT_VTAB) still
  // matches SQLITE_CORRUPT, 11.
  const int code = sqlite3_errcode(db_) & 0xff;
  const char* kind =
      code == SQLITE_CORRUPT || code == SQLITE_NOTADB ? "DatabaseError" : "OperationalError";
  throw DbError(kind, who_ + " " + what + ": " + sqlite3_errmsg(db_));
}

}  // namespace th::db
