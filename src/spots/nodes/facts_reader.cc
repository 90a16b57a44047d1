/*
 * Answers questions about stored postflop decisions (one node, the whole tree, line frequencies,
 * sample sizes, flop and action counts, matchups) and about preflop action counts. Each postflop
 * reader first asks facts_snapshot for the in-memory copy and hands over to its snapshot_
 * counterpart when it gets one; otherwise it runs SQL assembled by build_facts_sql and folds the
 * rows into result structs. The SQL path leans on temporary tables of the connection: one for flop
 * keys, which lives as long as a TextureKeys object, and one for subjects, which is filled either
 * at once or on first use. A deferred subject group waits in the connection's state under a key
 * made from its table name, until build_facts_sql fills the table and the entry is erased. Preflop
 * counts have a builder of their own and do not consult the snapshot.
 */
#include "spots/nodes/facts_reader.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "common/error.h"
#include "db/connection.h"
#include "spots/nodes/primitives.h"
#include "spots/tokens.h"

namespace th::spots {

namespace {

// Holds the flop keys in the connection's temporary table for one query and
// drops the table afterwards.
class TextureKeys {
 public:
  // Unset keys mean no flop restriction, so no table is made. A set but empty list still creates
  // the table, and the inner join against it then matches no hand. The table name is fixed, so
  // only one active object may exist per connection at a time: a second one would drop the first
  // one's table.
  TextureKeys(db::Conn& conn, const std::optional<std::vector<std::string>>& keys)
      : conn_(conn), active_(keys.has_value()) {
    if (!active_) return;
    conn_.execute(std::string("DROP TABLE IF EXISTS temp.") + TEXTURE_KEYS_TABLE);
    conn_.execute(std::string("CREATE TEMP TABLE ") + TEXTURE_KEYS_TABLE +
                  " (flop_key TEXT PRIMARY KEY)");
    std::vector<db::Params> rows;
    rows.reserve(keys->size());
    for (const auto& k : *keys) rows.push_back({k});
    if (!rows.empty()) {
      // OR IGNORE together with the primary key lets the caller's list hold duplicates; a repeated
      // key would otherwise fail the insert, and without the primary key it would double every
      // joined row.
      conn_.executemany(std::string("INSERT OR IGNORE INTO temp.") + TEXTURE_KEYS_TABLE +
                            " (flop_key) VALUES (?)",
                        rows);
    }
    // An open write transaction would block writers on other connections.
    conn_.commit();
  }
  ~TextureKeys() {
    if (!active_) return;
    // A destructor is noexcept by default, so an exception leaving it would end the process, for
    // instance while another one is already unwinding a failed query.
    try {
      conn_.execute(std::string("DROP TABLE IF EXISTS temp.") + TEXTURE_KEYS_TABLE);
    } catch (...) {
      // The table is per connection and recreated by the next reader.
    }
  }
  // A copy would drop the shared table in its own destructor while the original still needs it.
  TextureKeys(const TextureKeys&) = delete;
  TextureKeys& operator=(const TextureKeys&) = delete;

 private:
  // Held by reference, so the connection must outlive this object.
  db::Conn& conn_;
  bool active_;
};

// Table names are spliced into the SQL text because SQLite cannot bind an identifier as a
// parameter, so every name from a caller passes this check before use. "subjects_1" passes; an
// empty string, "1subjects" and "temp.subjects" do not. The casts matter because isdigit and
// isalnum are undefined for negative char values.
bool plain_identifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Pieces of one statement. `from` leaves out the FROM keyword, `where` is either empty or starts
// with " WHERE ", and `params` follows the order of the placeholders in `where`. Callers add their
// own column list in front and grouping or ordering behind.
struct FactsSql {
  std::string from;
  std::string where;
  db::Params params;
};

struct BuildOptions {
  // Unset means rows of every line. A set but empty string is different: it still adds the clause
  // and selects the root node, where nothing has been done yet.
  std::optional<std::string> line_key;
  std::optional<bool> actor_is_subject;
  bool use_pfr = true;
  bool use_flop_keys = true;
  // Joins `hands` even when no filter needs it, for statements that select a column of `h`
  // themselves.
  bool always_join_hands = false;
};

// The one query builder of every postflop reader. Fills a subject table that
// was left unfilled for the in-memory copy.
FactsSql build_facts_sql(db::Conn& conn, const FactsQuery& q, const BuildOptions& o) {
  // This has to come before the statement runs, because a deferred subject table does not exist
  // until it is filled. For a table that is not deferred, or was filled by an earlier reader, the
  // call does nothing.
  if (q.subjects_table) fill_deferred_subjects(conn, *q.subjects_table);
  FactsSql s;
  std::vector<std::string> where;
  // A subject table already says whose rows count, so it takes precedence over hero_only and the
  // two are not combined.
  bool hero_only = q.hero_only && !q.subjects_table;
  if (o.actor_is_subject) {
    where.push_back("f.actor_is_subject = ?");
    // Placeholders are positional, so each parameter is pushed right next to its clause. Adding a
    // clause without its value at the same point, or reordering one of the two, binds later values
    // to the wrong columns.
    s.params.push_back(*o.actor_is_subject);
  }
  if (hero_only) where.push_back("f.subject_is_hero = 1");
  std::string subjects_join;
  if (q.subjects_table) {
    if (!plain_identifier(*q.subjects_table)) {
      throw ValueError("not a table name: " + *q.subjects_table);
    }
    subjects_join = " JOIN temp." + *q.subjects_table +
                    " s ON s.hand_id = f.hand_id AND s.player_id = f.subject_player_id";
  }
  if (o.line_key) {
    where.push_back("f.line_prefix = ?");
    s.params.push_back(*o.line_key);
  }
  const SpotFilters& spot = q.spot;
  if (spot.pot_type) {
    where.push_back("f.pot_type = ?");
    s.params.push_back(*spot.pot_type);
  }
  if (spot.hero_position) {
    where.push_back("f.subject_position = ?");
    s.params.push_back(*spot.hero_position);
  }
  if (spot.hero_ip) {
    where.push_back("f.subject_ip = ?");
    s.params.push_back(*spot.hero_ip);
  }
  if (spot.opponent_position) {
    where.push_back("f.villain_position = ?");
    s.params.push_back(*spot.opponent_position);
  }
  if (o.use_pfr && spot.hero_is_pfr) {
    where.push_back("f.subject_is_pfr = ?");
    s.params.push_back(*spot.hero_is_pfr);
  }
  SqlFilter hf = hand_filter_sql(q.hand_filters, "h");
  bool keys = o.use_flop_keys && q.flop_keys.has_value();
  // An unset pot type compares unequal to "SRP", so the hint applies only when single-line access
  // is not requested, subjects are joined and the pot type is exactly that one. NOT INDEXED tells
  // SQLite to leave the secondary indexes of the facts table out of the plan.
  bool full_scan = q.subjects_table && !o.line_key && spot.pot_type == std::string("SRP");
  s.from = std::string("hand_node_facts f") + (full_scan ? " NOT INDEXED" : "") + subjects_join;
  // The flop key join below reads h.flop_key and the hand filters use the alias `h`, so either of
  // them requires `hands` to be joined first.
  if (keys || !hf.clauses.empty() || o.always_join_hands) {
    s.from += " JOIN hands h ON h.id = f.hand_id";
  }
  if (keys) {
    s.from += std::string(" JOIN temp.") + TEXTURE_KEYS_TABLE + " k ON k.flop_key = h.flop_key";
  }
  for (const auto& c : hf.clauses) where.push_back(c);
  // The hand filter's clauses were appended last, so its parameters go last as well.
  s.params.insert(s.params.end(), hf.params.begin(), hf.params.end());
  for (std::size_t i = 0; i < where.size(); ++i) s.where += (i ? " AND " : " WHERE ") + where[i];
  return s;
}

std::optional<std::string> opt_text(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.as_text());
}

}  // namespace

DecisionNodeResult decision_node_from_facts(db::Conn& conn, const FactsQuery& q,
                                            const std::vector<std::string>& line) {
  DecisionNodeResult node;
  // An empty key list means that no flop qualifies, so the empty node is already the answer and
  // neither the copy nor the table is touched.
  if (q.flop_keys && q.flop_keys->empty()) return node;
  if (auto snap = facts_snapshot(conn, q.source, q.cache_epoch)) {
    return snapshot_decision_node(*snap, conn, q, line);
  }
  // Declared before the cursor and therefore destroyed after it, so the key table is dropped only
  // once the result is gone.
  TextureKeys keys(conn, q.flop_keys);
  map_database_file(conn);
  FactsSql s = build_facts_sql(conn, q, {.line_key = encode_line(line)});
  // Read in the plan's order (no sort in the statement) and put in hand order here.
  db::Cursor rows = conn.execute(
      "SELECT f.hand_id, f.subject_player_id, f.action_token, f.subject_hand_class,"
      " f.node_street FROM " + s.from + s.where,
      s.params);
  std::vector<const db::Row*> ordered;
  ordered.reserve(rows.size());
  for (const auto& r : rows) ordered.push_back(&r);
  // Hand id, then player id, gives a total order over the rows of one line. It makes hand_ids
  // ascending and fixes the order of `outcomes`, which are listed by first appearance; without it
  // both would depend on the plan SQLite picks.
  std::sort(ordered.begin(), ordered.end(), [](const db::Row* a, const db::Row* b) {
    int64_t ha = (*a)[0].as_int(), hb = (*b)[0].as_int();
    return ha != hb ? ha < hb : (*a)[1].as_int() < (*b)[1].as_int();
  });
  std::vector<std::pair<std::string, int64_t>> votes;
  for (const db::Row* row : ordered) {
    const db::Row& r = *row;
    const std::string& token = r[2].as_text();
    const std::string& street = r[4].as_text();
    auto v = std::find_if(votes.begin(), votes.end(), [&](auto& x) { return x.first == street; });
    if (v == votes.end()) votes.emplace_back(street, 1);
    else ++v->second;
    // Counts rows, not hands: a hand in which two subjects reach this line adds two, and its id
    // can then appear twice among the outcomes' hand_ids.
    ++node.node_sample_size;
    auto o = std::find_if(node.outcomes.begin(), node.outcomes.end(),
                          [&](const DecisionOutcome& x) { return x.action_token == token; });
    if (o == node.outcomes.end()) {
      node.outcomes.push_back(DecisionOutcome{token, 0, {}, {}});
      o = node.outcomes.end() - 1;
    }
    ++o->sample_size;
    o->hand_ids.push_back(r[0].as_int());
    // Rows without a known hand class still count in sample_size, so the class counts of an
    // outcome can add up to less than its sample.
    if (!r[3].is_null()) ++o->hand_class_counts[r[3].as_text()];
  }
  int64_t best = 0;
  for (const auto& [street, n] : votes) {
    // The strict comparison lets the first street win a tie, and `votes` is in order of first
    // appearance. With 3 rows each for Turn and Flop and a Turn row in the lowest hand, the node
    // is labelled Turn.
    if (n > best) {
      best = n;
      node.node_street = street;
    }
  }
  return node;
}

std::vector<TreeNode> node_tree_from_facts(db::Conn& conn, const FactsQuery& q,
                                           int64_t min_sample_size) {
  std::vector<TreeNode> out;
  if (q.flop_keys && q.flop_keys->empty()) {
    if (min_sample_size > 0) return out;
  }
  if (auto snap = facts_snapshot(conn, q.source, q.cache_epoch)) {
    return snapshot_node_tree(*snap, conn, q, min_sample_size);
  }
  map_database_file(conn);
  TextureKeys keys(conn, q.flop_keys);
  FactsSql s = build_facts_sql(conn, q, {});
  // Running totals of one line, summed over its groups. A line's rows are spread over one group
  // per combination of token, hand class, street and actor, so each group adds its COUNT(*) rather
  // than 1.
  struct Acc {
    int64_t sample = 0, subject_rows = 0, villain_rows = 0;
    int64_t street_votes[3] = {0, 0, 0};
    std::vector<TreeOutcome> outcomes;  // few per node: searched in place
  };
  // Groups come out in grouping order, so one line's rows arrive together: the
  // current accumulator is reused until the line changes.
  std::unordered_map<std::string, Acc> acc;
  Acc* current = nullptr;
  const std::string* current_key = nullptr;
  db::Cursor rows = conn.execute(
      "SELECT f.line_prefix, f.action_token, f.subject_hand_class, f.node_street,"
      " f.actor_is_subject, COUNT(*) FROM " + s.from + s.where +
          " GROUP BY f.line_prefix, f.action_token, f.subject_hand_class, f.node_street,"
          " f.actor_is_subject",
      s.params);
  for (const auto& r : rows) {
    const std::string& key = r[0].as_text();
    if (!current_key || *current_key != key) {
      // References into an unordered_map stay valid when it rehashes, so `current` survives later
      // insertions. Should a line's groups not arrive together, the lookup finds the same
      // accumulator again and only speed is lost.
      current = &acc[key];
      current_key = &key;
    }
    Acc& a = *current;
    int64_t n = r[5].as_int();
    a.sample += n;
    const std::string& street = r[3].as_text();
    // Whatever is neither Flop nor Turn is counted as River.
    int si = street == "Flop" ? 0 : street == "Turn" ? 1 : 2;
    a.street_votes[si] += n;
    (r[4].as_int() ? a.subject_rows : a.villain_rows) += n;
    const std::string& token = r[1].as_text();
    auto o = std::find_if(a.outcomes.begin(), a.outcomes.end(),
                          [&](const TreeOutcome& x) { return x.token == token; });
    if (o == a.outcomes.end()) {
      a.outcomes.push_back(TreeOutcome{token, 0, {}});
      o = a.outcomes.end() - 1;
    }
    o->sample_size += n;
    if (!r[2].is_null()) o->hand_class_counts[r[2].as_text()] += n;
  }
  static const char* kStreets[3] = {"Flop", "Turn", "River"};
  for (auto& [key, a] : acc) {
    // Filtering waits until here because a line's sample is complete only after all its groups
    // have been added.
    if (a.sample < min_sample_size) continue;
    TreeNode node;
    node.line_key = key;
    node.node_sample_size = a.sample;
    int64_t best = 0;
    for (int i = 0; i < 3; ++i) {
      // On a tie the earlier street wins, since the loop goes from Flop to River and asks for a
      // strictly larger count. Votes of 5, 5 and 2 give Flop.
      if (a.street_votes[i] > best) {
        best = a.street_votes[i];
        node.node_street = kStreets[i];
      }
    }
    // A majority over the line's rows; an even split counts as the villain acting.
    node.actor_is_subject = a.subject_rows > a.villain_rows;
    node.outcomes = std::move(a.outcomes);
    out.push_back(std::move(node));
  }
  return order_tree(std::move(out));
}

// Puts nodes in order of depth and then line key, so that a parent comes before its children, and
// sorts each node's outcomes by token rank. This gives a fixed order to nodes that come out of a
// hash map. Tokens of equal rank are ordered by their text.
std::vector<TreeNode> order_tree(std::vector<TreeNode> nodes) {
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (depth, index in nodes)
  order.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    TreeNode& node = nodes[i];
    std::stable_sort(node.outcomes.begin(), node.outcomes.end(),
                     [](const TreeOutcome& x, const TreeOutcome& y) {
                       int rx = token_rank(x.token), ry = token_rank(y.token);
                       return rx != ry ? rx < ry : x.token < y.token;
                     });
    const std::string& key = node.line_key;
    // The depth is the number of tokens in the line: none for the empty key, otherwise one more
    // than the number of separators, so a key with two separators has depth 3. Only the first
    // character of LINE_SEPARATOR is counted, which relies on tokens not containing it.
    order.emplace_back(key.empty() ? 0 : 1 + std::count(key.begin(), key.end(), LINE_SEPARATOR[0]),
                       i);
  }
  // Sorts small index pairs instead of whole nodes. The comparison reads line_key out of `nodes`,
  // so nothing may be moved from there until the sort is done.
  std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    return nodes[x.second].line_key < nodes[y.second].line_key;
  });
  std::vector<TreeNode> sorted;
  sorted.reserve(nodes.size());
  for (const auto& [depth, i] : order) sorted.push_back(std::move(nodes[i]));
  return sorted;
}

// Turns a node into JSON, working out depth, parent and incoming token from the line key alone.
// For the root both parent_key and incoming_token are null; for a line of one token the parent is
// the encoding of an empty line, not null.
Json tree_node_json(const TreeNode& node) {
  std::vector<std::string> line = decode_line(node.line_key);
  Json parent = nullptr, incoming = nullptr;
  if (!line.empty()) {
    incoming = line.back();
    parent = encode_line(std::vector<std::string>(line.begin(), line.end() - 1));
  }
  Json outcomes = Json::object();
  for (const auto& o : node.outcomes) {
    Json counts = Json::object(), pcts = Json::object();
    for (const auto& [cls, n] : o.hand_class_counts) {
      counts[cls] = n;
      // Relative to the outcome's whole sample, including rows without a hand class. With 4 rows,
      // 3 of them in one class and 1 unknown, the class shows 75.0 and the percentages do not
      // reach 100. The zero check avoids a division by zero.
      pcts[cls] = o.sample_size ? 100.0 * n / o.sample_size : 0.0;
    }
    outcomes[o.token] = Json{
        {"sample_size", o.sample_size},
        {"frequency", node.node_sample_size ? 100.0 * o.sample_size / node.node_sample_size : 0.0},
        {"hand_class_counts", std::move(counts)},
        {"hand_class_percentages", std::move(pcts)}};
  }
  return Json{{"line", line},
              {"line_key", node.line_key},
              {"depth", line.size()},
              {"parent_key", parent},
              {"incoming_token", incoming},
              {"node_sample_size", node.node_sample_size},
              {"node_street", node.node_street},
              {"actor_is_subject", node.actor_is_subject},
              {"outcomes", std::move(outcomes)}};
}

// Rebuilds each seat's full line from its rows and leaves the ranking to rank_lines. A change of
// hand or subject closes a line, so the statement's ORDER BY is essential: unsorted rows would cut
// lines into pieces or mix up their tokens.
std::vector<LineFrequency> line_frequency_from_facts(db::Conn& conn, const FactsQuery& q) {
  if (q.flop_keys && q.flop_keys->empty()) return {};
  if (auto snap = facts_snapshot(conn, q.source, q.cache_epoch)) {
    return snapshot_line_frequency(*snap, conn, q);
  }
  TextureKeys keys(conn, q.flop_keys);
  FactsSql s = build_facts_sql(conn, q, {});
  std::vector<std::pair<int64_t, std::string>> lines;
  // -1 marks that no seat has been read yet, which presumes that hand ids are not negative.
  int64_t current = -1, current_subject = -1;
  std::string summary, last_street;
  for (const auto& r : conn.execute("SELECT f.hand_id, f.subject_player_id, f.action_token,"
                                    " f.node_street FROM " + s.from + s.where +
                                        " ORDER BY f.hand_id, f.subject_player_id, f.node_index",
                                    s.params)) {
    int64_t id = r[0].as_int(), subject = r[1].as_int();
    if (id != current || subject != current_subject) {
      if (current >= 0) lines.emplace_back(current, summary);
      current = id;
      current_subject = subject;
      summary.clear();
      last_street.clear();
    }
    const std::string& street = r[3].as_text();
    // Tokens of one street are joined by a comma and a new street starts after a bar: a and b on
    // the flop followed by c on the turn give "a,b | c".
    if (!summary.empty()) summary += street == last_street ? "," : " | ";
    summary += r[2].as_text();
    last_street = street;
  }
  // The loop stores a line only when the next seat begins, so the last one is stored here; with no
  // rows at all nothing is added.
  if (current >= 0) lines.emplace_back(current, summary);
  return rank_lines(lines);
}

std::map<std::string, int64_t> node_sample_sizes_by_line(db::Conn& conn, const FactsQuery& q) {
  if (auto snap = facts_snapshot(conn, q.source, q.cache_epoch)) {
    return snapshot_sample_sizes(*snap, conn, q);
  }
  // The pfr filter and the flop keys are switched off, so these counts cover all flops. Because
  // the flop keys are off, the statement does not refer to the key table and no TextureKeys object
  // is needed.
  FactsSql s = build_facts_sql(conn, q, {.use_pfr = false, .use_flop_keys = false});
  std::map<std::string, int64_t> out;
  for (const auto& r : conn.execute("SELECT f.line_prefix, COUNT(*) FROM " + s.from + s.where +
                                        " GROUP BY f.line_prefix",
                                    s.params)) {
    out[r[0].as_text()] = r[1].as_int();
  }
  return out;
}

std::map<std::string, int64_t> node_flop_counts(db::Conn& conn, const FactsQuery& q,
                                                const std::vector<std::string>& line) {
  std::map<std::string, int64_t> out;
  if (q.flop_keys && q.flop_keys->empty()) return out;
  if (auto snap = facts_snapshot(conn, q.source, q.cache_epoch)) {
    return snapshot_flop_counts(*snap, conn, q, line);
  }
  TextureKeys keys(conn, q.flop_keys);
  // `hands` must be joined because the statement selects h.flop_key. Setting line_key also
  // guarantees that `where` is not empty, which the " AND" appended below depends on.
  FactsSql s = build_facts_sql(conn, q, {.line_key = encode_line(line), .always_join_hands = true});
  for (const auto& r : conn.execute("SELECT h.flop_key, COUNT(*) FROM " + s.from + s.where +
                                        " AND h.flop_key IS NOT NULL GROUP BY h.flop_key",
                                    s.params)) {
    out[r[0].as_text()] = r[1].as_int();
  }
  return out;
}

std::vector<MatchupVolume> matchup_inventory(db::Conn& conn, const FactsQuery& q) {
  std::vector<MatchupVolume> out;
  if (q.flop_keys && q.flop_keys->empty()) return out;
  if (auto snap = facts_snapshot(conn, q.source, q.cache_epoch)) {
    return snapshot_matchup_inventory(*snap, conn, q);
  }
  FactsQuery scoped = q;
  // Pot type, position and pfr are the columns being grouped by, so their filters are lifted to
  // list every combination. The subject and opponent position filters, the hand filters and the
  // flop keys stay in force.
  scoped.spot.pot_type.reset();
  scoped.spot.hero_ip.reset();
  scoped.spot.hero_is_pfr.reset();
  TextureKeys keys(conn, q.flop_keys);
  // The set but empty key restricts the count to the root node. COUNT(DISTINCT) then counts a hand
  // once per group even when several of its subjects fall into that group.
  FactsSql s = build_facts_sql(conn, scoped, {.line_key = std::string()});
  for (const auto& r : conn.execute(
           "SELECT f.pot_type, f.subject_ip, f.subject_is_pfr, COUNT(DISTINCT f.hand_id) AS n FROM " +
               s.from + s.where + " GROUP BY f.pot_type, f.subject_ip, f.subject_is_pfr",
           s.params)) {
    out.push_back({opt_text(r[0]), r[1].as_int() != 0, r[2].as_int() != 0, r[3].as_int()});
  }
  // Largest volume first; groups of equal size keep the order in which SQL returned them.
  std::stable_sort(out.begin(), out.end(),
                   [](const MatchupVolume& a, const MatchupVolume& b) { return a.flops > b.flops; });
  return out;
}

std::map<std::string, int64_t> subject_action_counts(db::Conn& conn, const FactsQuery& q,
                                                     const std::vector<std::string>& line) {
  std::map<std::string, int64_t> out;
  if (q.flop_keys && q.flop_keys->empty()) return out;
  if (auto snap = facts_snapshot(conn, q.source, q.cache_epoch)) {
    return snapshot_action_counts(*snap, conn, q, line);
  }
  TextureKeys keys(conn, q.flop_keys);
  // Keeps only rows in which the subject is the one acting, so the opponents' decisions at the
  // same line are left out.
  FactsSql s = build_facts_sql(conn, q, {.line_key = encode_line(line), .actor_is_subject = true});
  for (const auto& r : conn.execute("SELECT f.action_token, COUNT(*) FROM " + s.from + s.where +
                                        " GROUP BY f.action_token",
                                    s.params)) {
    out[r[0].as_text()] = r[1].as_int();
  }
  return out;
}

namespace {

// Returns everything after the FROM keyword together with its parameters, ready for a GROUP BY to
// be appended. Each unset field of the query adds no condition. A subject table has to exist
// already, as this builder does not fill a deferred one.
std::pair<std::string, db::Params> preflop_sql(const PreflopCountQuery& q) {
  std::vector<std::string> where;
  db::Params params;
  std::string from = "hand_preflop_facts f";
  if (q.subjects_table) {
    if (!plain_identifier(*q.subjects_table)) throw ValueError("not a table name: " + *q.subjects_table);
    from += " JOIN temp." + *q.subjects_table +
            " s ON s.hand_id = f.hand_id AND s.player_id = f.subject_player_id";
  } else if (q.hero_only) {
    where.push_back("f.subject_is_hero = 1");
  }
  // Adds clause and value together, which keeps the positional parameters in step with the
  // placeholders.
  auto eq = [&](const char* col, const db::Value& v) {
    where.push_back(std::string("f.") + col + " = ?");
    params.push_back(v);
  };
  if (q.raise_count_before) eq("raise_count_before", *q.raise_count_before);
  if (q.unopened) eq("unopened", *q.unopened);
  if (q.subject_position) eq("subject_position", *q.subject_position);
  if (q.facing_position) eq("facing_position", *q.facing_position);
  if (q.is_vs_own_raise) eq("is_vs_own_raise", *q.is_vs_own_raise);
  SqlFilter hf = hand_filter_sql(q.hand_filters, "h");
  if (!hf.clauses.empty()) from += " JOIN hands h ON h.id = f.hand_id";
  for (const auto& c : hf.clauses) where.push_back(c);
  params.insert(params.end(), hf.params.begin(), hf.params.end());
  std::string w;
  for (std::size_t i = 0; i < where.size(); ++i) w += (i ? " AND " : " WHERE ") + where[i];
  return {from + w, params};
}

std::string deferred_key(const std::string& table) { return "node_facts_deferred_subjects:" + table; }

// Fills `table` with the (hand, player) pairs from `select` whose account is in `group`, and
// returns their number. `select` must end where another JOIN may follow and must use the aliases
// `h` for hands and `p` for hand_players, as the appended join refers to them. An empty group
// leaves an empty table and gives 0.
int64_t fill_subjects(db::Conn& conn, const std::vector<std::pair<std::string, std::string>>& group,
                      const std::string& table, const std::string& select) {
  if (!plain_identifier(table)) throw ValueError("not a table name: " + table);
  // A deferral noted earlier for this name is now out of date; if it stayed, the next postflop SQL
  // reader would replace these rows with the old group's.
  conn.connection_state().erase(deferred_key(table));
  const std::string group_table = table + "_group";
  conn.execute("DROP TABLE IF EXISTS temp." + table);
  conn.execute("DROP TABLE IF EXISTS temp." + group_table);
  conn.execute("CREATE TEMP TABLE " + table +
               " (hand_id INTEGER, player_id INTEGER, PRIMARY KEY (hand_id, player_id))");
  conn.execute("CREATE TEMP TABLE " + group_table +
               " (site_name TEXT, screen_name TEXT, PRIMARY KEY (site_name, screen_name))");
  std::vector<db::Params> rows;
  for (const auto& [site, name] : group) rows.push_back({site, name});
  if (!rows.empty()) {
    conn.executemany("INSERT OR IGNORE INTO temp." + group_table +
                         " (site_name, screen_name) VALUES (?, ?)",
                     rows);
  }
  // The composite primary keys and OR IGNORE reduce repeated accounts and repeated pairs to one,
  // so joining the table later cannot multiply fact rows.
  conn.execute("INSERT OR IGNORE INTO temp." + table + " (hand_id, player_id) " + select +
               " JOIN temp." + group_table + " g ON g.site_name = h.site_name AND g.screen_name = p.name");
  int64_t n = conn.execute("SELECT COUNT(*) FROM temp." + table).scalar().as_int();
  // Ends the write transaction opened by the inserts. Left open, it would also make facts_snapshot
  // refuse the in-memory copy on this connection.
  conn.commit();
  conn.execute("DROP TABLE IF EXISTS temp." + group_table);
  return n;
}

}  // namespace

std::map<std::string, int64_t> preflop_action_counts(db::Conn& conn, const PreflopCountQuery& q) {
  auto [from, params] = preflop_sql(q);
  std::map<std::string, int64_t> out;
  for (const auto& r : conn.execute("SELECT f.action, COUNT(*) FROM " + from + " GROUP BY f.action",
                                    params)) {
    out[r[0].as_text()] = r[1].as_int();
  }
  return out;
}

std::map<std::string, std::map<std::string, int64_t>> preflop_action_counts_by_position(
    db::Conn& conn, const PreflopCountQuery& q) {
  auto [from, params] = preflop_sql(q);
  std::map<std::string, std::map<std::string, int64_t>> out;
  for (const auto& r : conn.execute("SELECT f.subject_position, f.action, COUNT(*) FROM " + from +
                                        " GROUP BY f.subject_position, f.action",
                                    params)) {
    // Rows without a position are left out, so the totals here can be smaller than those of
    // preflop_action_counts.
    if (r[0].is_null()) continue;
    out[r[0].as_text()][r[1].as_text()] = r[2].as_int();
  }
  return out;
}

// Takes only seats that have postflop facts. A seat has one fact row per decision in its line,
// hence the DISTINCT.
int64_t resolve_population_subjects(db::Conn& conn,
                                    const std::vector<std::pair<std::string, std::string>>& group,
                                    const std::string& table) {
  return fill_subjects(conn, group, table,
                       "SELECT DISTINCT f.hand_id, f.subject_player_id FROM hand_node_facts f"
                       " JOIN hands h ON h.id = f.hand_id JOIN hand_players p"
                       " ON p.hand_id = f.hand_id AND p.player_id = f.subject_player_id");
}

// Records the accounts without resolving them, which spares the work when the in-memory copy can
// answer. Only a reader that falls back to SQL has the table filled, through build_facts_sql.
void defer_population_subjects(db::Conn& conn,
                               const std::vector<std::pair<std::string, std::string>>& group,
                               const std::string& table) {
  if (!plain_identifier(table)) throw ValueError("not a table name: " + table);
  // Removes rows of an earlier group under the same name, so they cannot be mistaken for this
  // one's.
  conn.execute("DROP TABLE IF EXISTS temp." + table);
  auto d = std::make_shared<DeferredSubjects>();
  d->accounts = group;
  conn.connection_state().set(deferred_key(table),
                             std::make_shared<std::shared_ptr<const DeferredSubjects>>(d));
}

// Gives nullptr when nothing is deferred under this name, which includes a table that has since
// been filled.
std::shared_ptr<const DeferredSubjects> deferred_subjects(db::Conn& conn, const std::string& table) {
  auto held = conn.connection_state().get<std::shared_ptr<const DeferredSubjects>>(deferred_key(table));
  return held ? *held : nullptr;
}

void fill_deferred_subjects(db::Conn& conn, const std::string& table) {
  // Filling erases the entry from the connection's state while the account list is still in use,
  // so this shared pointer is what keeps the list alive during the call.
  auto d = deferred_subjects(conn, table);
  if (!d) return;
  resolve_population_subjects(conn, d->accounts, table);
  // Gives SQLite's planner statistics on the new table, from which it can choose a join order.
  conn.execute("ANALYZE temp." + table);
}

// Starts from hand_players instead of the postflop facts, so hands that ended before the flop are
// included.
int64_t resolve_preflop_subjects(db::Conn& conn,
                                 const std::vector<std::pair<std::string, std::string>>& group,
                                 const std::string& table) {
  return fill_subjects(conn, group, table,
                       "SELECT p.hand_id, p.player_id FROM hand_players p"
                       " JOIN hands h ON h.id = p.hand_id");
}

}  // namespace th::spots
