// Population lines: the postflop walk of a group of accounts instead of the
// user, each hand seen from the seat of every group member who played a
// heads-up flop in it (a hand where two members met counts twice, once from
// each side), and the caches that make repeated questions cheap:
//
// - PopulationWalkCache keeps the walked hands of a few (group, filter row)
//   keys, least recently used out first, each key with its own lock so one
//   long walk never holds up questions about other groups;
// - ensure_population_subjects points the node-facts subject table of the
//   connection in use at the group (filled only when a reader needs SQL) and
//   remembers what it holds in that connection's state, so a second question
//   about the same group skips the work.
//
// Member lists reach SQL through temporary tables on the connection in use
// (temp.population_group_filter, temp.population_target_hands), never as
// long lists of bound values; both are dropped after use, also on failure.
//
// Thread-safety: the free functions hold no state and use only the caller's
// connection. PopulationWalkCache is internally synchronised.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "spots/hand_filters.h"
#include "spots/nodes/live_walk.h"
#include "spots/population/groups.h"

namespace th::db {
class Conn;
}

namespace th::spots {

inline constexpr const char* GROUP_FILTER_TABLE = "population_group_filter";
inline constexpr const char* TARGET_HANDS_TABLE = "population_target_hands";
// Member hands read per round trip of the walk.
inline constexpr std::size_t WALK_CHUNK_HANDS = 20000;
// Key of the subject-table key in a connection's state.
inline constexpr const char* POPULATION_SUBJECTS_STATE_KEY = "population_subjects_key";

// Hand id -> the player ids (per-hand ids) of that hand's seats held by group
// members.
using MemberIdsByHand = std::map<int64_t, std::set<int64_t>>;

// The accounts of a resolved group, sorted and without repeats.
std::vector<PlayerKey> sorted_member_keys(const std::vector<GroupMember>& members);

// Every (hand, seat) whose hand's site and seated name match an account of
// `group`. An empty group gives an empty map without touching the database.
// Commits (the temporary table's rows). Throws db::DbError.
MemberIdsByHand resolve_member_ids_by_hand(db::Conn& conn, const std::vector<PlayerKey>& group);

// The member hands walked from each member's seat: hands with a flop, of
// `spot.pot_type` when given and inside the filter row, where exactly two
// players saw the flop (dealt in minus preflop folders) and both of them
// acted postflop. Every acting member of such a hand yields one WalkedHand
// with the member in the subject's place (hero_player_id, hero_cards,
// hero_ip, hero_is_pfr, villain_position), when the spot filters hold for
// that member (hero_position is the member's position). Ordered by hand id,
// then member player id. Hands are read `chunk_hands` at a time. Commits.
// Throws db::DbError.
std::vector<WalkedHand> walk_population_hands(db::Conn& conn, const MemberIdsByHand& members,
                                              const SpotFilters& spot,
                                              const HandFilters& hand_filters = {},
                                              std::size_t chunk_hands = WALK_CHUNK_HANDS);

// The node right after `line` over the walked hands of `members` (uncached).
DecisionNodeResult population_decision_node(db::Conn& conn, const std::vector<PlayerKey>& members,
                                            const SpotFilters& spot,
                                            const std::vector<std::string>& line,
                                            const HandFilters& hand_filters = {});

// What makes a cached walk stale: an import (hand count), a statistics
// recompute (latest computed_at) or another active identity.
struct WalkStaleness {
  int64_t hand_count = 0;
  std::optional<std::string> stats_computed_at;
  std::optional<int64_t> active_identity_id;
  bool operator==(const WalkStaleness&) const = default;
};
WalkStaleness read_walk_staleness(db::Conn& conn);

// Text of the group parameters, for cache keys.
std::string group_params_key(const GroupParams& params);

// Walked hands per (group parameters, members, spot filters, filter row).
class PopulationWalkCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 4;
  explicit PopulationWalkCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  PopulationWalkCache(const PopulationWalkCache&) = delete;
  PopulationWalkCache& operator=(const PopulationWalkCache&) = delete;

  // The walked hands of `members` (any order) under `spot` and the filter
  // row: the cached walk when it is fresh, else a new walk stored under the
  // key. Concurrent calls with one key walk once; calls with other keys do not
  // wait for it. Throws what the walk throws (nothing is cached then).
  std::shared_ptr<const std::vector<WalkedHand>> walk(db::Conn& conn, const GroupParams& params,
                                                      const std::vector<PlayerKey>& members,
                                                      const SpotFilters& spot,
                                                      const HandFilters& hand_filters);

  // Entries held (at most the capacity) and walks run since construction.
  std::size_t size() const;
  int64_t walks_run() const;

 private:
  struct Entry {
    std::mutex mu;
    std::optional<WalkStaleness> staleness;                  // guarded by mu
    std::shared_ptr<const std::vector<WalkedHand>> hands;    // guarded by mu
  };
  std::shared_ptr<Entry> entry_for(const std::string& key);

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::list<std::string> order_;  // guarded by mu_; most recent first
  std::unordered_map<std::string,
                     std::pair<std::shared_ptr<Entry>, std::list<std::string>::iterator>>
      entries_;                   // guarded by mu_
  int64_t walks_ = 0;             // guarded by mu_
};

// Makes temp.population_node_subjects (POPULATION_SUBJECTS_TABLE) of the
// connection in use hold the node-facts subjects of `members`: nothing is done
// when the connection's state says it already holds them for the same group
// parameters, hand count, member list and `generation` (the caller's counter
// that advances whenever facts change without the hand count changing);
// otherwise it is pointed at the new group (defer_population_subjects: filled
// by the first reader that needs SQL) and the key remembered under
// POPULATION_SUBJECTS_STATE_KEY. Returns true when it changed.
bool ensure_population_subjects(db::Conn& conn, const GroupParams& params,
                                const std::vector<PlayerKey>& members, uint64_t generation);

}  // namespace th::spots
