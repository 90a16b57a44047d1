/*
 * Starts SQLite once per process with its memory statistics off.
 */
#include "db/sqlite_setup.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

#include "db/connection.h"

namespace th::db {

void configure_sqlite() {
  static std::once_flag once;
  static int started = SQLITE_OK;
  std::call_once(once, [] {
    // sqlite3_config is accepted only before the library is initialized, so it must precede
    // sqlite3_initialize.
    if (int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); rc != SQLITE_OK) {
      spdlog::warn("SQLite was started before its settings were made ({}); its memory statistics stay on",
                   sqlite3_errstr(rc));
    }
    started = sqlite3_initialize();
  });
  // The stored result makes later callers throw too, although the start is not retried.
  if (started != SQLITE_OK) {
    throw DbError("OperationalError", std::string("could not start SQLite: ") + sqlite3_errstr(started));
  }
}

}  // namespace th::db
