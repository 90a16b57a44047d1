// Values, rows and drained result sets of the user database.
//
// `Value` is one SQLite value (null, integer, real, text or blob). `Row` is one
// result row, addressable by column name (`row["name"]`) and by position
// (`row[0]`); the rows of one result share a single column-name vector.
// `Cursor` holds every row of one statement, already fetched, plus a read
// position, `lastrowid` and `rowcount`; it never refers back to the
// connection, so it may outlive the call and the connection that made it.
// `Params` is the list of bound values of a statement.
//
// Thread-safety: plain value types; a Cursor's read position is not
// synchronised, so one Cursor belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace th::db {

using Blob = std::vector<std::uint8_t>;

// One SQLite value. Converts implicitly from the C++ types a caller binds:
// nullptr / std::nullopt -> null; bool -> 0/1; any integer type but char ->
// int64; char -> one-character text; any floating type -> double; strings ->
// text; Blob -> blob; std::optional<T> -> the value or null.
class Value {
 public:
  using Variant = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char>,
                                         int> = 0>
  Value(T i) : v_(static_cast<std::int64_t>(i)) {}
  // A plain char is one character of text, never its code.
  Value(char c) : v_(std::string(1, c)) {}
  template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
  Value(T d) : v_(static_cast<double>(d)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  template <typename T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  bool is_null() const { return v_.index() == 0; }
  bool is_int() const { return v_.index() == 1; }
  bool is_double() const { return v_.index() == 2; }
  // True for an integer or a real.
  bool is_number() const { return is_int() || is_double(); }
  bool is_text() const { return v_.index() == 3; }
  bool is_blob() const { return v_.index() == 4; }

  // The integer; a real is truncated toward zero. Throws th::TypeError for
  // null, text and blob.
  std::int64_t as_int() const;
  // The number as a double (an integer converts). Throws th::TypeError for
  // null, text and blob.
  double as_double() const;
  // The text. Throws th::TypeError for anything but text.
  const std::string& as_text() const;
  // The blob. Throws th::TypeError for anything but a blob.
  const Blob& as_blob() const;
  // Truth as SQLite stores it: null is false, a number is true when non-zero,
  // text and blobs are true when non-empty.
  bool as_bool() const;

  // Null-aware forms: std::nullopt for null, else as the accessors above.
  std::optional<std::int64_t> opt_int() const;
  std::optional<double> opt_double() const;
  std::optional<std::string> opt_text() const;

  // The accessors above with a fallback for null.
  std::int64_t int_or(std::int64_t fallback) const { return is_null() ? fallback : as_int(); }
  double double_or(double fallback) const { return is_null() ? fallback : as_double(); }
  std::string text_or(std::string fallback) const {
    return is_null() ? std::move(fallback) : as_text();
  }

  const Variant& variant() const { return v_; }
  // Exact equality: an integer 1 and a real 1.0 differ.
  bool operator==(const Value& other) const = default;

  // A readable form for test output and logs: NULL, 12, 1.5, 'text', x'0a0b'.
  std::string repr() const;

 private:
  Variant v_;
};

// Throws th::TypeError("Object of type bytes is not JSON serializable").
[[noreturn]] void throw_blob_not_json();

// The bound values of one statement, in placeholder order.
using Params = std::vector<Value>;

// One result row. Cheap to copy apart from its values; the column names are
// shared with every other row of the same result.
class Row {
 public:
  Row() : columns_(std::make_shared<const std::vector<std::string>>()) {}
  Row(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Value> values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  // The value of the column with this name (the first one when a name repeats).
  // Throws th::KeyError when no column has the name.
  const Value& operator[](std::string_view name) const;
  // The value at this position. Throws th::Error("IndexError") when out of range.
  const Value& operator[](std::size_t index) const;
  const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }

  // True when a column has this name.
  bool has(std::string_view name) const;
  std::size_t size() const { return values_.size(); }
  const std::vector<std::string>& columns() const { return *columns_; }
  const std::vector<Value>& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Value> values_;
};

// The drained result of one statement.
class Cursor {
 public:
  Cursor() : columns_(std::make_shared<const std::vector<std::string>>()) {}
  Cursor(std::shared_ptr<const std::vector<std::string>> columns, std::vector<Row> rows,
         std::int64_t lastrowid, std::int64_t rowcount)
      : lastrowid(lastrowid),
        rowcount(rowcount),
        columns_(std::move(columns)),
        rows_(std::move(rows)) {}

  // The next unread row, or std::nullopt at the end.
  std::optional<Row> fetchone();
  // Every unread row; the read position moves to the end.
  std::vector<Row> fetchall();
  // The first column of the next unread row (consuming it), or null when no
  // row is left. Handy for "SELECT COUNT(*) ..." and single-value lookups.
  Value scalar();

  // Iteration yields the unread rows, without moving the read position.
  std::vector<Row>::const_iterator begin() const { return rows_.begin() + pos_; }
  std::vector<Row>::const_iterator end() const { return rows_.end(); }
  // Number of unread rows.
  std::size_t size() const { return rows_.size() - pos_; }
  bool empty() const { return size() == 0; }

  // Column names of the result (empty for statements that return no rows).
  const std::vector<std::string>& columns() const { return *columns_; }

  // The connection's last inserted row id after the statement ran.
  std::int64_t lastrowid = 0;
  // Rows changed by an INSERT, UPDATE, DELETE or REPLACE (summed over
  // executemany); -1 for other statements.
  std::int64_t rowcount = -1;

 private:
  std::shared_ptr<const std::vector<std::string>> columns_;
  std::vector<Row> rows_;
  std::size_t pos_ = 0;
};

// JSON forms (nlohmann ADL): null, integer, real and text map to the JSON
// value; a blob throws th::TypeError. A Row becomes an object of its columns
// in order.
template <typename BasicJson>
void to_json(BasicJson& j, const Value& v) {
  switch (v.variant().index()) {
    case 0: j = nullptr; break;
    case 1: j = std::get<std::int64_t>(v.variant()); break;
    case 2: j = std::get<double>(v.variant()); break;
    case 3: j = std::get<std::string>(v.variant()); break;
    default: throw_blob_not_json();
  }
}
template <typename BasicJson>
void to_json(BasicJson& j, const Row& r) {
  // Built aside and moved in at the end: `j` may be a JSON value under
  // construction, whose destructor would not run if a value throws.
  BasicJson out = BasicJson::object();
  for (std::size_t i = 0; i < r.size(); ++i) {
    BasicJson item;
    to_json(item, r[i]);
    out[r.columns()[i]] = std::move(item);
  }
  j = std::move(out);
}

}  // namespace th::db
