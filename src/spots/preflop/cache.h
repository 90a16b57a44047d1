// The preflop cache of one open database: the walked events and contexts,
// built once and then extended, kept in memory and stored in a file in the
// cache folder between launches.
//
// Validity. The user's hands are described by a fingerprint (count of hands
// with a user player, their highest id, the sums of their user ids and of
// their ids) and by the derived-state generation, a counter in app_settings
// that node-facts builds and identity re-tags bump (`bump_derived_generation`)
// because they rewrite positions or the user without changing the hands. A
// cache is valid for exactly its fingerprint and generation. Hands only grow
// with increasing ids, so when the only change is newer hands (the old
// fingerprint is the prefix of the new one below the old highest id) only the
// new hands are walked and appended, in memory and from the stored file.
//
// Stored file: "preflop-" + the first 16 hex digits of the SHA-1 of the
// lower-cased absolute database path, ".bin"; written under a temporary name
// and renamed. It opens with the validity key as JSON (`format`, `app`,
// `db_path`, `fingerprint`, `generation`), then the raw records.
//
// Thread-safety: one PreflopCache per database state; `get` serialises builds
// with the cache lock (a request arriving mid-build waits and reads the
// result); `status` never waits for a build. Returned event sets are
// immutable and shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "spots/preflop/events.h"

namespace th::db {
class Conn;
}

namespace th::spots {

// Raised by hand whenever the stored shape changes.
inline constexpr int PREFLOP_CACHE_FORMAT = 1;
// Version stamp of the stored file when the caller gives none.
inline constexpr const char* PREFLOP_APP_VERSION = "1.0.0";
// The walk speed assumed before one was measured.
inline constexpr double PREFLOP_WALK_HANDS_PER_SECOND = 18000.0;

// The number of hands with a user player.
int64_t count_hero_hands(db::Conn& conn);

// The derived-state generation (0 when never bumped).
int64_t derived_generation(db::Conn& conn);
// Adds one to the generation; the caller commits with its own writes.
void bump_derived_generation(db::Conn& conn);

// The stored file's name for a database path, and its validity key text.
std::string preflop_cache_file_name(const std::string& db_path);
std::string normalized_db_path(const std::string& db_path);

struct StoredCacheKey {
  int format = PREFLOP_CACHE_FORMAT;
  std::string app;
  std::string db_path;  // normalized_db_path
  PreflopFingerprint fingerprint;
  int64_t generation = 0;
  bool operator==(const StoredCacheKey&) const = default;
};

// Writes `set` under `key` to `path` atomically (temporary file, rename).
// Throws th::OSError on failure (the temporary file is removed).
void save_preflop_cache_file(const std::string& path, const StoredCacheKey& key,
                             const EventSet& set);
// Reads a stored file. Throws th::OSError when it cannot be read and
// th::ValueError when it is not a whole, well-formed cache file.
std::pair<StoredCacheKey, EventSet> load_preflop_cache_file(const std::string& path);

inline constexpr int WALK_MAX_THREADS = 8;
// One thread per hardware thread, between 1 and WALK_MAX_THREADS.
int default_walk_threads();

struct PreflopCacheOptions {
  std::string cache_dir;  // empty: no stored file
  std::string app_version = PREFLOP_APP_VERSION;
  // Threads (each with its own read-only connection) for walks and the
  // fingerprint: the walk is a short CPU-bound burst, so one per core, at
  // most WALK_MAX_THREADS.
  int walk_threads = default_walk_threads();
};

// What /spots/preflop/cache reports.
struct PreflopCacheStatus {
  std::optional<int64_t> hand_count;
  std::optional<double> building_seconds;  // since the running build started
  std::optional<double> last_build_seconds;
  std::string source;  // "disk", "walk" or "" before the first build
};

class PreflopCache {
 public:
  // The events for the database's current hands, building, loading or
  // extending them when needed (see the file comment). Throws db::DbError
  // when the database cannot be read; a stored file that cannot be read or
  // saved is only logged.
  std::shared_ptr<const EventSet> get(db::Conn& conn, const PreflopCacheOptions& options);
  PreflopCacheStatus status() const;

 private:
  // `early`, when valid, is a read of the stored file already under way.
  std::shared_ptr<const EventSet> build(db::Conn& conn, const PreflopCacheOptions& options,
                                        const PreflopFingerprint& fp, int64_t generation,
                                        std::future<std::pair<StoredCacheKey, EventSet>>& early);

  std::mutex build_mu_;  // the cache lock: held while checking and building
  std::shared_ptr<const EventSet> data_;                   // guarded by build_mu_
  PreflopFingerprint fp_;                                  // guarded by build_mu_
  int64_t generation_ = -1;                                // guarded by build_mu_
  std::optional<std::pair<int64_t, int64_t>> checked_sig_;  // file (mtime, size) last validated

  mutable std::mutex status_mu_;
  std::optional<int64_t> hand_count_;                                     // guarded by status_mu_
  std::optional<std::chrono::steady_clock::time_point> building_since_;  // guarded by status_mu_
  std::optional<double> last_build_seconds_;                              // guarded by status_mu_
  std::string source_;                                                    // guarded by status_mu_
};

}  // namespace th::spots
