// An in-memory column copy of `hand_node_facts` for one database file, so the
// node, tree and line readers of a large store answer in milliseconds without
// SQL. Readers in facts_reader.h use it on their own when it can serve and
// fall back to SQL otherwise; the answers are identical (tested against each
// other and against the live walk).
//
// Shape. Hands (ascending id) with their flop key and site; seats, one per
// (hand, subject) in primary-key order, with the subject's fixed columns
// (position, villain position, pot type, ip, pfr, user flag), account
// (site, screen name) and full-line summary; and one 8-byte entry per fact
// row, grouped by line prefix, then by matchup partition (user flag, ip, pot
// type, position), then by seat. A node is one line's partitions; a matchup's
// tree is every line's matching partitions. Hands built after the copy was
// made are added as further segments of the same shape. About 8 bytes per
// fact row plus 36 per seat: ~190 MB for a million hands (11 million rows);
// a full load briefly needs about twice that.
//
// Loading reads the table in primary-key order on several read-only
// connections, one stretch of hand ids each. A seat's fixed columns are read
// from its first row (they are properties of the hand and subject); every
// row's line prefix is the line of the tokens before it, which the load
// rebuilds and checks against the stored prefix's length. Rows the copy
// cannot represent (another street, a seat without node 0, seat flags that
// differ between rows, too many distinct values) leave SQL to answer.
//
// Validity. A copy is made only from a complete store (no unbuilt hand), on
// connections of its own (read-only, several threads split by hand id), and
// serves while the derived-state generation (spots/preflop/cache.h: bumped by
// fact rebuilds, replaced facts and re-tags) and the caller's epoch are
// unchanged and no re-tag is marked incomplete; newer hands (a higher highest
// hand id) are read and appended. One database is held at a time. Databases
// with few hands (below CACHE_MIN_HANDS) are read with SQL unless a caller
// asks for the copy.
//
// Thread-safety: facts_snapshot() is thread-safe (one load at a time; a reader
// arriving mid-load waits for it). Snapshots are immutable and shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace th::db {
class Conn;
}

namespace th::spots {

struct FactsQuery;
struct DecisionNodeResult;
struct TreeNode;
struct LineFrequency;
struct MatchupVolume;

// Below this highest hand id the automatic choice reads SQL.
inline constexpr int64_t CACHE_MIN_HANDS = 20000;

// Where a reader takes its rows from.
enum class FactsSource {
  kAuto,    // the in-memory copy when it can serve and the store is large, else SQL
  kSql,     // always SQL
  kMemory,  // the in-memory copy whenever it can serve at all, else SQL
};

class FactsSnapshot;

// The copy of `conn`'s store to read from, loading or extending it as needed,
// or nullptr when SQL must answer: `source` is kSql, the database is not a
// file, `conn` has an open transaction, the store is incomplete, a re-tag is
// unfinished, the rows hold something the copy cannot represent, or (kAuto)
// the database is small. `epoch` is the caller's own counter of per-database
// resets (0: none); a change drops the copy. Throws db::DbError when the
// state checks on `conn` fail; a failed load is logged and gives nullptr.
std::shared_ptr<const FactsSnapshot> facts_snapshot(db::Conn& conn, FactsSource source,
                                                    uint64_t epoch = 0);

// Drops the held copy (the next reader loads again).
void drop_node_facts_cache();

// What the held copy holds (all zero when none).
struct FactsCacheInfo {
  int64_t hands = 0, seats = 0, rows = 0, segments = 0, bytes = 0;
  double load_seconds = 0;  // the last full load
};
FactsCacheInfo node_facts_cache_info();

// Readers over a snapshot; same contracts as their namesakes in
// facts_reader.h. `conn` answers the filter row and a subject table.
DecisionNodeResult snapshot_decision_node(const FactsSnapshot& snap, db::Conn& conn,
                                          const FactsQuery& q,
                                          const std::vector<std::string>& line);
std::vector<TreeNode> snapshot_node_tree(const FactsSnapshot& snap, db::Conn& conn,
                                         const FactsQuery& q, int64_t min_sample_size);
std::vector<LineFrequency> snapshot_line_frequency(const FactsSnapshot& snap, db::Conn& conn,
                                                   const FactsQuery& q);
std::map<std::string, int64_t> snapshot_sample_sizes(const FactsSnapshot& snap, db::Conn& conn,
                                                     const FactsQuery& q);
std::map<std::string, int64_t> snapshot_action_counts(const FactsSnapshot& snap, db::Conn& conn,
                                                      const FactsQuery& q,
                                                      const std::vector<std::string>& line);
std::map<std::string, int64_t> snapshot_flop_counts(const FactsSnapshot& snap, db::Conn& conn,
                                                    const FactsQuery& q,
                                                    const std::vector<std::string>& line);
std::vector<MatchupVolume> snapshot_matchup_inventory(const FactsSnapshot& snap, db::Conn& conn,
                                                      const FactsQuery& q);

}  // namespace th::spots
