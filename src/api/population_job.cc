/*
 * Refreshes the stored population statistics of one database as the body of a run_job call. The
 * steps run in a fixed order: fill in missing pot wins, compute, save, then publish the player
 * count. The database's writer mutex is taken separately for the two writing steps.
 */
#include "api/population_job.h"

#include <mutex>

#include "api/import_job.h"
#include "api/logging.h"
#include "db/connection.h"
#include "spots/nodes/primitives.h"
#include "spots/population/stats.h"

namespace th::api {

namespace {

// Other background writers may hold the file for a whole batch.
constexpr double kJobBusyTimeoutS = 30.0;

}  // namespace

void run_population_recompute_job(PopulationRecomputeProgress& job, const std::string& db_path,
                                  const std::function<void()>& on_done) {
  run_job(
      job, "population recompute", "population recompute job {} failed",
      [&] {
        auto log = get_logger("tarnhollow.population");
        auto conn = db::connect(db_path, kJobBusyTimeoutS);
        // Counted without the mutex, so a database with nothing pending skips the first lock
        // altogether.
        int64_t pending = count_hands_needing_pot_wins_backfill(*conn);
        if (pending > 0) {
          log->info("population recompute job {}: backfilling {} hands' pot wins", job.id(), pending);
          std::lock_guard writer(spots::background_writer_mutex(db_path));
          backfill_pot_wins(*conn);
        }
        // Computed outside the mutex, so other background writers are not held up meanwhile; only
        // the save below takes it again.
        spots::PopulationStats stats = spots::compute_population_stats(*conn);
        {
          std::lock_guard writer(spots::background_writer_mutex(db_path));
          spots::save_population_stats(*conn, stats);
        }
        conn->close();
        auto players = static_cast<int64_t>(stats.size());
        job.update([&] { job.player_count = players; });
        log->info("population recompute job {} done: {} players", job.id(), players);
      },
      on_done);
}

}  // namespace th::api
