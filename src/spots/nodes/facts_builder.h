// The node-facts store's builder: one row per (hand, subject player,
// postflop token) in `hand_node_facts` and one per (hand, player, preflop
// fold/call/raise) in `hand_preflop_facts`, written for batches of hands and
// marked on `hands.node_facts_built`.
//
// This is the second implementation of the postflop token walk and of the
// preflop decision walk; it shares only primitives (tokens, positions, hand
// classes, the hole-card reader) with the live walk, so that the two can be
// verified against each other. Heads-up is the same rule: exactly two players
// saw the flop (dealt in minus preflop folders) and both acted postflop.
//
// One bad hand never blocks the store: a hand whose facts cannot be built is
// logged, marked built and given no rows.
//
// Speed: a batch is read with three range reads (hands, action rows, seats)
// and written with multi-row inserts through statements the connection keeps
// prepared; every batch is still its own transaction. On a database file,
// build_node_facts_now computes batches on worker threads, each with its own
// connection, while the given connection writes and commits them in hand
// order; reads and commits take turns through an in-process lock rather than
// SQLite's busy handler. A large build (see BULK_BUILD_MIN_HANDS) drops the
// fact tables' secondary indexes first (whichever exist) and makes the same
// ones again at the end, which sorts each index once instead of scattering
// every batch's rows over it; readers of a half-built store fall back to the
// live walk or wait for readiness, so they never rely on those indexes
// mid-build, and the schema script makes any missing index again on open.
// Deletes of stored facts are skipped for hands above every stored fact. A
// large build logs where its time went.
//
// A batch that replaces stored facts or rewrites a stored position bumps the
// derived-state generation (spots/preflop/cache.h) in its own transaction.
//
// Thread-safety: functions hold no state; each works on the connection it is
// given, one thread at a time (build_node_facts_now may add worker threads
// with connections of their own, joined before it returns). Writers should
// hold background_writer_mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace th::db {
class Conn;
}

namespace th::spots {

inline constexpr int64_t BUILD_BATCH_SIZE = 500;
// Page cache of a connection while it builds, in KiB.
inline constexpr int64_t BUILD_CACHE_KIB = 256 * 1024;
// A build of at least this many hands that is also at least half of all
// hands runs in bulk: the fact tables' secondary indexes are dropped while
// batches are written and made again at the end.
inline constexpr int64_t BULK_BUILD_MIN_HANDS = 2000;

// Hands with node_facts_built = 0.
int64_t count_hands_needing_node_facts(db::Conn& conn);
// Up to `limit` unbuilt hand ids, ascending.
std::vector<int64_t> hand_ids_needing_node_facts(db::Conn& conn, int64_t limit);
// True when no hand is unbuilt (an empty database included).
bool node_facts_ready(db::Conn& conn);

// Builds both fact tables for `hand_ids` (replacing their rows), writes the
// user's position back to hands.hero_position where the user is unchanged,
// and marks every listed hand built. Returns the postflop rows written.
// Does not commit. Throws db::DbError on a database failure.
int64_t build_node_facts_for_hands(db::Conn& conn, const std::vector<int64_t>& hand_ids);

// Sets subject_is_hero in both tables from the hands' current user player.
// Does not commit.
void refresh_subject_is_hero(db::Conn& conn);

// Builds unbuilt hands in batches of BUILD_BATCH_SIZE, committing each, until
// none is left or `limit` hands were built; `progress` gets the cumulative
// hand count after each committed batch and `facts` the cumulative rows.
// Commits the connection's open transaction first. Returns the rows written.
// Throws db::DbError (batches committed before stay built).
int64_t build_node_facts_now(
    db::Conn& conn, std::optional<int64_t> limit = std::nullopt,
    const std::function<void(int64_t hands, int64_t facts)>& progress = {});

// Discards every postflop fact and marks every hand unbuilt (rebuild_all).
// Commits.
void reset_node_facts(db::Conn& conn);

}  // namespace th::spots
