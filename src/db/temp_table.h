// A temporary table that lives for one scope on one connection: created on
// construction (dropping a leftover of the same name first) and dropped on
// destruction, so a failure half-way never leaves it for the connection's
// next user. Temporary tables are per connection, so concurrent requests on
// other connections never see each other's.
//
// Not thread-safe: use it on the thread that owns the connection.
#pragma once

#include <string>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "db/connection.h"

namespace th::db {

class ScopedTempTable {
 public:
  // `name` and `columns` are the caller's constants, never outside input.
  ScopedTempTable(Conn& conn, std::string name, const std::string& columns)
      : conn_(conn), name_(std::move(name)) {
    conn_.execute("DROP TABLE IF EXISTS temp." + name_);
    conn_.execute("CREATE TEMP TABLE " + name_ + " (" + columns + ")");
  }
  // Commits what the scope left open, then drops the table. A failure here is
  // logged: the next user drops a leftover before creating it again.
  ~ScopedTempTable() {
    try {
      conn_.commit();
      conn_.execute("DROP TABLE IF EXISTS temp." + name_);
    } catch (...) {
      spdlog::warn("dropping temporary table {} failed: {}", name_, describe_current_exception());
    }
  }
  ScopedTempTable(const ScopedTempTable&) = delete;
  ScopedTempTable& operator=(const ScopedTempTable&) = delete;

  const std::string& name() const { return name_; }

 private:
  Conn& conn_;
  std::string name_;
};

}  // namespace th::db
