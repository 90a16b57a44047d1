// Process-wide SQLite settings, made once before the library starts.
//
// SQLite's memory statistics (on in the platform's build) make every
// allocation and free of every connection in the process take one global
// mutex. The background writers run a writing connection beside reader
// threads that each allocate per row, and those threads then queue on that
// mutex; nothing here reads the statistics (no heap limits), so they are
// turned off.
//
// Thread-safety: safe from any thread; the settings are made at most once.
#pragma once

namespace th::db {

// Turns SQLite's memory statistics off and starts the library, once per
// process; later calls do nothing. Call before any other use of SQLite
// (every connection of the db layer does). When something in the process
// started SQLite first the statistics stay on (a warning is logged); SQLite
// works the same either way. Throws DbError when the library fails to start.
void configure_sqlite();

}  // namespace th::db
