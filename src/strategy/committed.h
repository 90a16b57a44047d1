// Write helper of this module: run a group of statements as one transaction.
// Thread-safety: as the connection is.
#pragma once

#include <type_traits>

#include "db/connection.h"

namespace th::strategy {

// Runs fn() and commits what it wrote; rolls back and rethrows when it throws.
// Returns what fn returns.
template <typename Fn>
auto committed(db::Conn& conn, Fn&& fn) {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      conn.commit();
    } else {
      auto out = fn();
      conn.commit();
      return out;
    }
  } catch (...) {
    conn.rollback();
    throw;
  }
}

}  // namespace th::strategy
