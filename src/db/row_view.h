// One result row read in place, for readers that stream many rows: its
// columns come straight from the SQLite statement, with no per-value objects.
//
// A view is valid only while its statement stays on the row (inside the
// callback of Conn::for_each_row, or until a RawReader statement steps
// again); text views end with it too. Not thread-safe (one statement).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace th::db {

class RowView {
 public:
  explicit RowView(sqlite3_stmt* stmt) : stmt_(stmt) {}

  bool is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // Column `col` as an integer (0 for NULL).
  int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  // Column `col` as an integer, nullopt for NULL.
  std::optional<int64_t> opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
  }
  // Column `col` as a real (0 for NULL).
  double real(int col) const { return sqlite3_column_double(stmt_, col); }
  // Column `col` as text (empty for NULL).
  std::string_view text(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string_view(reinterpret_cast<const char*>(t),
                                static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string_view();
  }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace th::db
