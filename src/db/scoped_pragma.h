// An integer setting of one connection (a PRAGMA such as cache_size or
// threads) changed for a scope and put back when the scope ends, whether or
// not the work in it succeeded.
//
// Not thread-safe: use it on the thread that owns the connection.
#pragma once

#include <cstdint>
#include <string>

#include <spdlog/spdlog.h>

#include "db/connection.h"

namespace th::db {

class ScopedPragma {
 public:
  // `name` is the caller's constant, never outside input.
  ScopedPragma(Conn& conn, std::string name, int64_t value)
      : conn_(conn), name_(std::move(name)), saved_(conn_.execute("PRAGMA " + name_).scalar()) {
    conn_.execute("PRAGMA " + name_ + " = " + std::to_string(value));
  }
  // A setting that cannot be put back is logged and left: nothing depends on
  // it beyond speed.
  ~ScopedPragma() {
    try {
      if (saved_.is_int()) conn_.execute("PRAGMA " + name_ + " = " + std::to_string(saved_.as_int()));
    } catch (const std::exception& e) {
      spdlog::warn("could not put PRAGMA {} back: {}", name_, e.what());
    }
  }
  ScopedPragma(const ScopedPragma&) = delete;
  ScopedPragma& operator=(const ScopedPragma&) = delete;

 private:
  Conn& conn_;
  std::string name_;
  Value saved_;
};

}  // namespace th::db
