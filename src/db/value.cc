/*
 * Gives typed access to values held in a variant, and to the rows and cursors made of them.
 * Accessors convert between integers and reals but throw TypeError for other mismatches. A cursor
 * hands out its buffered rows from pos_ onward, so fetchone(), fetchall() and scalar() all consume
 * from the same position.
 */
#include "db/value.h"

#include <cstdio>

#include "common/error.h"

namespace th::db {
namespace {

const char* type_name(const Value::Variant& v) {
  // The cases follow the order of the variant's alternatives; reordering them would mislabel types
  // here and break as_bool() and repr().
  switch (v.index()) {
    case 0: return "NoneType";
    case 1: return "int";
    case 2: return "float";
    case 3: return "str";
    default: return "bytes";
  }
}

[[noreturn]] void wrong_type(const Value::Variant& v, const char* wanted) {
  throw th::TypeError(std::string("expected ") + wanted + ", got " + type_name(v));
}

}  // namespace

void throw_blob_not_json() { throw th::TypeError("Object of type bytes is not JSON serializable"); }

std::int64_t Value::as_int() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
  if (const auto* d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*d);
  wrong_type(v_, "int");
}

double Value::as_double() const {
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  wrong_type(v_, "float");
}

const std::string& Value::as_text() const {
  if (const auto* s = std::get_if<std::string>(&v_)) return *s;
  wrong_type(v_, "str");
}

const Blob& Value::as_blob() const {
  if (const auto* b = std::get_if<Blob>(&v_)) return *b;
  wrong_type(v_, "bytes");
}

// Null, zero and empty count as false. Text is judged by length alone, so "0" is true.
bool Value::as_bool() const {
  switch (v_.index()) {
    case 0: return false;
    case 1: return std::get<std::int64_t>(v_) != 0;
    case 2: return std::get<double>(v_) != 0.0;
    case 3: return !std::get<std::string>(v_).empty();
    default: return !std::get<Blob>(v_).empty();
  }
}

std::optional<std::int64_t> Value::opt_int() const {
  // Only null maps to nullopt; a value of the wrong type still throws from as_int().
  if (is_null()) return std::nullopt;
  return as_int();
}

std::optional<double> Value::opt_double() const {
  if (is_null()) return std::nullopt;
  return as_double();
}

std::optional<std::string> Value::opt_text() const {
  if (is_null()) return std::nullopt;
  return as_text();
}

std::string Value::repr() const {
  switch (v_.index()) {
    case 0: return "NULL";
    case 1: return std::to_string(std::get<std::int64_t>(v_));
    case 2: {
      char buf[32];
      // Seventeen significant digits are enough to read back the same double, so 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", std::get<double>(v_));
      return buf;
    }
    case 3: return "'" + std::get<std::string>(v_) + "'";
    default: {
      static const char* kHex = "0123456789abcdef";
      std::string out = "x'";
      for (std::uint8_t b : std::get<Blob>(v_)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      return out + "'";
    }
  }
}

const Value& Row::operator[](std::string_view name) const {
  const auto& cols = *columns_;
  // A linear search: with duplicate column names the leftmost wins.
  for (std::size_t i = 0; i < cols.size() && i < values_.size(); ++i) {
    if (cols[i] == name) return values_[i];
  }
  throw th::KeyError(std::string(name));
}

const Value& Row::operator[](std::size_t index) const {
  if (index >= values_.size()) throw th::Error("IndexError", "tuple index out of range");
  return values_[index];
}

bool Row::has(std::string_view name) const {
  for (const auto& c : *columns_) {
    if (c == name) return true;
  }
  return false;
}

std::optional<Row> Cursor::fetchone() {
  if (pos_ >= rows_.size()) return std::nullopt;
  return rows_[pos_++];
}

std::vector<Row> Cursor::fetchall() {
  std::vector<Row> out(std::make_move_iterator(rows_.begin() + pos_),
                       std::make_move_iterator(rows_.end()));
  // The moved-from rows are erased so that no later fetch returns them. With 5 rows and pos_ at 2,
  // three are returned, two remain and pos_ stays 2, now the end.
  rows_.erase(rows_.begin() + pos_, rows_.end());
  pos_ = rows_.size();
  return out;
}

// Uses up one row and ignores its other columns. No row gives the same default Value as a row
// without columns.
Value Cursor::scalar() {
  auto row = fetchone();
  if (!row || row->size() == 0) return Value();
  return (*row)[std::size_t{0}];
}

}  // namespace th::db
