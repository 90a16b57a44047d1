// Readers of the node-facts store: one decision node, a matchup's whole tree
// from one grouped query, ranked lines, per-line samples, per-flop counts and
// the matchup inventory.
//
// Every postflop reader builds its SQL with one query builder, so their
// numbers cannot disagree. A flop-key set travels through the connection's
// temporary table temp.node_facts_texture_keys (a bucket may match more keys
// than a statement may bind). Readers other than decision_node_from_facts
// should only be used when node_facts_ready() holds.
//
// Thread-safety: functions hold no state; `conn` must be usable from the
// calling thread and is used for the whole call (the temporary table is per
// connection).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "spots/hand_filters.h"
#include "spots/nodes/facts_cache.h"
#include "spots/nodes/live_walk.h"

namespace th::db {
class Conn;
}

namespace th::spots {

inline constexpr const char* TEXTURE_KEYS_TABLE = "node_facts_texture_keys";
inline constexpr const char* POPULATION_SUBJECTS_TABLE = "population_node_subjects";

// What a reader selects. `subjects_table` (a temp table name from code
// constants, never from a request) joins (hand_id, player_id) subjects and
// forces hero_only off. `source` picks SQL or the in-memory copy
// (facts_cache.h); `cache_epoch` is the caller's count of per-database resets
// (0: none), which drops the copy when it changes.
struct FactsQuery {
  SpotFilters spot;
  HandFilters hand_filters;
  std::optional<std::vector<std::string>> flop_keys;
  bool hero_only = true;
  std::optional<std::string> subjects_table;
  FactsSource source = FactsSource::kAuto;
  uint64_t cache_epoch = 0;
};

// The node right after `line`, as the live walk would give it (hand ids in
// hands.id order, outcomes in first-seen order). An empty flop-key set gives
// an empty node.
DecisionNodeResult decision_node_from_facts(db::Conn& conn, const FactsQuery& q,
                                            const std::vector<std::string>& line);

struct TreeOutcome {
  std::string token;
  int64_t sample_size = 0;
  std::map<std::string, int64_t> hand_class_counts;
};
struct TreeNode {
  std::string line_key;
  int64_t node_sample_size = 0;
  std::optional<std::string> node_street;
  bool actor_is_subject = false;
  std::vector<TreeOutcome> outcomes;  // by token rank
};

// Every node of the matchup with at least `min_sample_size` hands, sorted by
// depth then line key.
std::vector<TreeNode> node_tree_from_facts(db::Conn& conn, const FactsQuery& q,
                                           int64_t min_sample_size = 20);

// `nodes` with each node's outcomes by token rank (then text) and the nodes
// by depth, then line key as text: the order every tree reader answers in.
std::vector<TreeNode> order_tree(std::vector<TreeNode> nodes);

// The route form of one tree node: line, line_key, depth, parent_key,
// incoming_token, node_sample_size, node_street, actor_is_subject, outcomes.
Json tree_node_json(const TreeNode& node);

// The user's ranked full lines from the store (same answer as
// line_frequency_overview).
std::vector<LineFrequency> line_frequency_from_facts(db::Conn& conn, const FactsQuery& q);

// The subjects' node sample for every line key (no hero_is_pfr, no flop keys).
std::map<std::string, int64_t> node_sample_sizes_by_line(db::Conn& conn, const FactsQuery& q);

// The subjects' hands at the node after `line`, per canonical flop key.
std::map<std::string, int64_t> node_flop_counts(db::Conn& conn, const FactsQuery& q,
                                                const std::vector<std::string>& line);

struct MatchupVolume {
  std::optional<std::string> pot_type;
  bool hero_ip = false;
  bool hero_is_pfr = false;
  int64_t flops = 0;
};
// Distinct hands at the flop root per (pot type, ip, pfr), largest first.
std::vector<MatchupVolume> matchup_inventory(db::Conn& conn, const FactsQuery& q);

// The subjects' own tokens at the node after `line`, token -> count.
std::map<std::string, int64_t> subject_action_counts(db::Conn& conn, const FactsQuery& q,
                                                     const std::vector<std::string>& line);

// Conditions of a preflop-facts count; unset fields do not filter.
struct PreflopCountQuery {
  std::optional<int64_t> raise_count_before;
  std::optional<bool> unopened;
  std::optional<std::string> subject_position;
  std::optional<std::string> facing_position;
  std::optional<bool> is_vs_own_raise;
  HandFilters hand_filters;
  bool hero_only = true;
  std::optional<std::string> subjects_table;  // forces hero_only off
};

// Preflop decisions per action ("fold", "call", "raise").
std::map<std::string, int64_t> preflop_action_counts(db::Conn& conn, const PreflopCountQuery& q);
// The same per subject position.
std::map<std::string, std::map<std::string, int64_t>> preflop_action_counts_by_position(
    db::Conn& conn, const PreflopCountQuery& q);

// Drops and refills temp.<table> (hand_id, player_id) with every (hand,
// subject) of the postflop facts whose roster name and hand site match a
// (site name, screen name) pair of `group`; commits; returns the row count.
// `table` must come from code (a plain identifier).
int64_t resolve_population_subjects(db::Conn& conn,
                                    const std::vector<std::pair<std::string, std::string>>& group,
                                    const std::string& table = POPULATION_SUBJECTS_TABLE);
// Records on the connection that temp.<table> stands for the postflop subjects
// of `group` without filling it (what resolve_population_subjects would put
// there): readers answered from the in-memory copy test the accounts
// directly, and a reader that needs SQL fills the table first. Drops any
// table of that name. `table` must come from code.
void defer_population_subjects(db::Conn& conn,
                               const std::vector<std::pair<std::string, std::string>>& group,
                               const std::string& table = POPULATION_SUBJECTS_TABLE);
struct DeferredSubjects {
  std::vector<std::pair<std::string, std::string>> accounts;
};
// The accounts temp.<table> stands for while it is left unfilled, or nullptr.
std::shared_ptr<const DeferredSubjects> deferred_subjects(db::Conn& conn, const std::string& table);
// Fills temp.<table> when it was left unfilled (see above). Commits then.
void fill_deferred_subjects(db::Conn& conn, const std::string& table);

// The same from the rosters: every roster player of every matching hand.
int64_t resolve_preflop_subjects(db::Conn& conn,
                                 const std::vector<std::pair<std::string, std::string>>& group,
                                 const std::string& table);

}  // namespace th::spots
