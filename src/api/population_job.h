// The population recompute job: backfills missing pot-win rows, recomputes
// every player's statistics and replaces the stored table.
//
// Thread-safety: runs on its own thread with its own connection; the only
// writer of its progress record.
#pragma once

#include <functional>
#include <string>

#include "api/jobs.h"

namespace th::api {

// The worker (blocking; run it on the job's thread). Opens its own connection
// to `db_path`, runs the pot-wins backfill when any hand lacks its rows, then
// computes and saves the statistics and sets `player_count`. Finishes the
// record as done (then runs `on_done`, when given) or as error. Never throws.
void run_population_recompute_job(PopulationRecomputeProgress& job, const std::string& db_path,
                                  const std::function<void()>& on_done = {});

}  // namespace th::api
