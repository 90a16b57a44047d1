// A read-only connection of its own to a database file, for readers that
// stream many rows (the preflop walk, the population statistics, the results
// scan): statements are stepped through the raw SQLite interface, so a row
// costs no per-value objects. The page cache is small and there is no memory
// map: a scan touches each page once, and faulting a map's pages in costs
// more than reading them.
//
// Not thread-safe: one thread uses a reader at a time (parallel readers keep
// one each). Statements prepared through it are finalized when it closes.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/row_view.h"
#include "db/value.h"

namespace th::db {

// True when `path` names a database file that another connection can open
// (not ":memory:", not empty, not a "file:" URI of a shared in-memory one).
bool has_own_file(const std::string& path);

class RawReader {
 public:
  // Opens `path` read-only with a busy timeout of 30 s and a page cache of
  // `cache_kib` KiB. `who` names the reader in error messages. Throws
  // DbError when the file cannot be opened.
  RawReader(const std::string& path, std::string who, int cache_kib = 2048);
  ~RawReader();
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;

  // A statement owned by this reader. Throws DbError when it does not compile.
  sqlite3_stmt* prepare(std::string_view sql);
  // The same, reusing the statement prepared earlier from the same text (for
  // readers whose SQL varies with a request's filters but takes few shapes).
  // Only one use of a shape may be stepping at a time.
  sqlite3_stmt* prepare_cached(const std::string& sql);

  // Runs `read()` inside one read transaction, so that every statement it
  // steps sees one state of the file; rolls back and rethrows on failure.
  template <typename F>
  void in_read_transaction(F&& read) {
    exec("BEGIN");
    try {
      read();
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    exec("COMMIT");
  }

  // Resets `s` and binds 1 = lo, 2 = hi (the id range every chunked reader
  // asks for).
  void bind_range(sqlite3_stmt* s, int64_t lo, int64_t hi);
  // Resets `s` and binds `params` in order.
  void bind(sqlite3_stmt* s, const Params& params);
  // Steps `s`: true on a row, false at its end. Throws DbError otherwise.
  bool step(sqlite3_stmt* s);
  // Steps `s` to its end calling row(s) for each row, then resets it.
  template <typename F>
  void for_rows(sqlite3_stmt* s, F&& row) {
    while (step(s)) row(s);
    sqlite3_reset(s);
  }

  // Column `col` of the current row as text (empty for NULL); valid until
  // the statement steps again.
  static std::string_view text(sqlite3_stmt* s, int col) { return RowView(s).text(col); }

  // Throws DbError for the connection's last failure: "DatabaseError" for a
  // damaged file, "OperationalError" otherwise, naming the reader and `what`.
  [[noreturn]] void fail(const std::string& what) const;

 private:
  void exec(const char* sql);

  std::string who_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
  std::unordered_map<std::string, sqlite3_stmt*> by_text_;
};

}  // namespace th::db
