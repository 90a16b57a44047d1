// Identity re-tag jobs: one pass over every hand of a database rewriting the
// subject columns for an identity's aliases (see spots/retag.h).
//
// One re-tag runs at a time per database file: a newer request cancels the
// running pass, waits for it to stop and then runs with its own aliases, so the
// last one asked for wins. While a pass is unfinished the database carries a
// marker; start-up finishes such a pass for the active identity. The
// per-database state is rebuilt when a pass ends, successfully or not, if its
// database is still the open one.
//
// Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "api/app_state.h"

namespace th::api {

// Starts a re-tag of `state`'s database with the current aliases of
// `identity_id` (read on the request's connection). Returns the job id.
std::string start_retag(AppState& app, const std::shared_ptr<DbState>& state, int64_t identity_id);

// Starts a re-tag for the active identity when the open database carries the
// unfinished-pass marker. Returns the job id when one was started.
std::optional<std::string> resume_unfinished_retag(AppState& app);

}  // namespace th::api
