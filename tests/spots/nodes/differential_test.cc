// The live walk and the node-facts store are two implementations of the same
// walk: on generated databases they must agree on every node of every query
// the routes accept (spot filters, filter row, texture bucket, line).
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_cache.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"
#include "spots/preflop/cache.h"
#include "spots/tokens.h"
#include "texture/buckets.h"
#include "nodes_db.h"

namespace th::spots {
namespace {

using testing::NodesDb;

// One case run through both implementations. An absent bucket means no texture filter at all,
// while a default-made rule goes through the flop keys and matches every flop.
struct Query {
  std::string name;
  SpotFilters spot;
  HandFilters filters;
  std::optional<texture::TextureBucketRule> bucket;
};

// The braces after each name fill spot, filters and bucket in that order; fields left out stay
// unset and don't filter. Position appears both as a spot filter and as a filter row entry because
// the two travel separately.
std::vector<Query> queries() {
  // Starts from an empty rule, which matches every flop, and lets the caller narrow it.
  auto rule = [](auto set) {
    texture::TextureBucketRule r;
    set(r);
    return r;
  };
  std::vector<Query> q = {
      {"everything", {}, {}, {}},
      {"SRP", {.pot_type = "SRP"}, {}, {}},
      {"3bet", {.pot_type = "3bet"}, {}, {}},
      {"limped", {.pot_type = "limped"}, {}, {}},
      {"hero in position", {.hero_ip = true}, {}, {}},
      {"hero out of position", {.hero_ip = false}, {}, {}},
      {"hero pfr", {.hero_is_pfr = true}, {}, {}},
      {"hero not pfr", {.hero_is_pfr = false}, {}, {}},
      {"SRP BTN ip pfr", {.pot_type = "SRP", .hero_position = "BTN", .hero_ip = true,
                          .hero_is_pfr = true}, {}, {}},
      {"SRP BB vs BTN", {.pot_type = "SRP", .hero_position = "BB", .opponent_position = "BTN"},
       {}, {}},
      {"vs SB", {.opponent_position = "SB"}, {}, {}},
      {"CO", {.hero_position = "CO"}, {}, {}},
      {"six-handed", {}, {.num_players = 6}, {}},
      {"filter row position", {}, {.hero_position = "BB"}, {}},
      {"date window", {}, {.start_date = "2025-01-01", .end_date = "2026-12-31"}, {}},
      {"paired flops", {}, {}, rule([](auto& r) { r.paired = true; })},
      {"monotone SRP", {.pot_type = "SRP"}, {}, rule([](auto& r) {
         r.suitedness = std::vector<std::string>{"m"};
       })},
      {"low boards oop", {.hero_ip = false}, {}, rule([](auto& r) { r.high_card_max = "9"; })},
      {"every flop", {}, {}, texture::TextureBucketRule{}},
      {"no flop at all", {}, {}, rule([](auto& r) {
         // This pair of conditions is the case where the key list is present but empty. It must
         // select nothing, not fall back to every flop.
         r.paired = true;
         r.trips = true;
       })},
  };
  return q;
}

// Renders a node as text so that a failed comparison can be read directly, for example "sample 2
// street Turn { X:2 [TPGK=2 ] }". Hand ids are written in the order they arrive, so with_ids also
// compares their order.
std::string node_text(const DecisionNodeResult& n, bool with_ids) {
  std::ostringstream s;
  s << "sample " << n.node_sample_size << " street " << n.node_street.value_or("null") << " {";
  // Outcomes are sorted by token here, so their own order does not show in the text; compare()
  // checks that separately. The pointers refer into n, which outlives the map.
  std::map<std::string, const DecisionOutcome*> by_token;
  for (const auto& o : n.outcomes) by_token[o.action_token] = &o;
  for (const auto& [t, o] : by_token) {
    s << " " << t << ":" << o->sample_size << " [";
    for (const auto& [c, k] : o->hand_class_counts) s << c << "=" << k << " ";
    s << "]";
    if (with_ids) {
      s << " ids";
      for (auto id : o->hand_ids) s << " " << id;
    }
  }
  s << " }";
  return s.str();
}

// Puts a tree node into the form node_text takes, with empty id lists because tree outcomes are
// compared without them. The suffix must match the one compare() adds to the live text, or every
// node would differ.
std::string tree_text(const TreeNode& n) {
  DecisionNodeResult r;
  r.node_sample_size = n.node_sample_size;
  r.node_street = n.node_street;
  for (const auto& o : n.outcomes) r.outcomes.push_back({o.token, o.sample_size, o.hand_class_counts, {}});
  return node_text(r, false) + (n.actor_is_subject ? " subject" : " villain");
}

// Every prefix reached by the walked hands (prefix key -> tokens).
std::map<std::string, std::vector<std::string>> prefixes(const std::vector<WalkedHand>& hands) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& w : hands) {
    std::vector<std::string> line;
    for (const auto& t : w.tokens) {
      // The prefix is recorded before its token is added, so each key is a point where someone
      // still acted. A hand X, B50, F gives "", "X" and "X|B50", but not the finished line.
      out.emplace(encode_line(line), line);
      line.push_back(t.token);
    }
  }
  return out;
}

// Compares the live walk with the store read from `source` on one query;
// returns the first disagreement or "".
std::string compare(db::Conn& conn, const Query& q, FactsSource source) {
  // Stays absent when the query has no bucket, so both sides see the difference between no filter
  // and an empty key list.
  std::optional<std::vector<std::string>> keys;
  if (q.bucket) keys = texture::matching_flop_keys(*q.bucket);
  // One walk serves the whole tree and the single nodes; only the ranked lines below walk the
  // database again.
  std::vector<WalkedHand> hands = walk_postflop_hands(conn, q.spot, q.filters, keys);
  FactsQuery fq{q.spot, q.filters, keys};
  fq.source = source;

  // Whole tree, every node.
  std::map<std::string, std::string> live_tree, store_tree;
  for (const auto& [key, line] : prefixes(hands)) {
    DecisionNodeResult node = aggregate_decision_node_outcomes(hands, line);
    // The live result does not say whose node it is, so this counts how many of the hands that
    // reach it have the user acting.
    int64_t hero_acts = 0;
    for (const auto& w : hands) {
      // The hand must be longer than the line, not just as long: that rules out hands that ended
      // there and keeps the index line.size() below in range.
      bool same = w.tokens.size() > line.size();
      for (std::size_t i = 0; same && i < line.size(); ++i) same = w.tokens[i].token == line[i];
      if (same && w.tokens[line.size()].player_id == static_cast<int>(w.hero_player_id)) ++hero_acts;
    }
    // The user needs a strict majority. With 2 of 4 hands the test is 4 > 4, so the node counts as
    // the villain's, which is the tie rule the store follows too.
    live_tree[key] = node_text(node, false) +
                     (2 * hero_acts > node.node_sample_size ? " subject" : " villain");
  }
  // A minimum sample of 0 keeps nodes seen once; any higher value would make them look missing
  // from the store.
  for (const auto& n : node_tree_from_facts(conn, fq, 0)) store_tree[n.line_key] = tree_text(n);
  for (const auto& [key, text] : live_tree) {
    auto it = store_tree.find(key);
    if (it == store_tree.end()) return "node '" + key + "' missing from the store";
    if (it->second != text) return "node '" + key + "': live " + text + " / store " + it->second;
  }
  // The loop above finds nodes that are missing or different. This one finds nodes the store has
  // and the walk does not.
  for (const auto& [key, text] : store_tree) {
    if (!live_tree.count(key)) return "node '" + key + "' only in the store: " + text;
  }

  // Single nodes with hand ids and order: the shallow ones and a walk beyond
  // the data.
  std::vector<std::vector<std::string>> lines;
  for (const auto& [key, line] : prefixes(hands)) {
    // Ids are compared only for lines of up to two tokens, which keeps the number of single-node
    // queries down.
    if (line.size() <= 2) lines.push_back(line);
  }
  // Two players can check at most six times over flop, turn and river, so a seventh check lies
  // past any hand and both sides must return an empty node.
  lines.push_back({"X", "X", "X", "X", "X", "X", "X"});
  // The root is added by hand because a query that matches no hands gives no prefixes, and the
  // empty result needs comparing as well.
  lines.push_back({});
  for (const auto& line : lines) {
    DecisionNodeResult live = aggregate_decision_node_outcomes(hands, line);
    DecisionNodeResult store = decision_node_from_facts(conn, fq, line);
    // Token lists in the order returned, since node_text sorts by token and would hide a different
    // ranking.
    std::vector<std::string> lt, st;
    for (const auto& o : live.outcomes) lt.push_back(o.action_token);
    for (const auto& o : store.outcomes) st.push_back(o.action_token);
    if (node_text(live, true) != node_text(store, true) || lt != st) {
      return "node '" + encode_line(line) + "' with ids: live " + node_text(live, true) +
             " / store " + node_text(store, true);
    }
  }

  // Ranked lines.
  auto live_lines = line_frequency_overview(conn, q.spot, q.filters, keys);
  auto store_lines = line_frequency_from_facts(conn, fq);
  // Equal lengths are settled first so that one index can run over both lists below.
  if (live_lines.size() != store_lines.size()) return "line lists differ in length";
  for (std::size_t i = 0; i < live_lines.size(); ++i) {
    if (live_lines[i].line != store_lines[i].line || live_lines[i].hand_ids != store_lines[i].hand_ids) {
      return "line " + std::to_string(i) + ": live '" + live_lines[i].line + "' / store '" +
             store_lines[i].line + "'";
    }
  }
  return "";
}

class LiveVsStore : public NodesDb {};

TEST_F(LiveVsStore, AgreeOnEveryNodeOfEveryQuery) {
  struct Seed {
    uint64_t seed;
    const char* site;
  };
  // Each round empties the database and fills it from another seed, under one of two sites.
  for (Seed s : {Seed{11, "pokerstars"}, Seed{23, "gg"}, Seed{37, "pokerstars"}}) {
    SCOPED_TRACE("seed " + std::to_string(s.seed));
    // Rows that refer to a hand go before the hands themselves, the order foreign keys call for.
    conn().execute("DELETE FROM hand_node_facts");
    conn().execute("DELETE FROM hand_preflop_facts");
    conn().execute("DELETE FROM hand_actions");
    conn().execute("DELETE FROM hand_players");
    conn().execute("DELETE FROM hand_documents");
    conn().execute("DELETE FROM hands");
    // Replaced facts under the same hand ids: what every writer that replaces
    // facts does, so derived copies load again.
    bump_derived_generation(conn());
    conn().commit();
    ASSERT_EQ(generate(s.seed, 2500, s.site), 2500);
    // A build this size runs in bulk (any indexes dropped and made again):
    // the same indexes must be there afterwards.
    static_assert(2500 >= BULK_BUILD_MIN_HANDS);
    // SQLite stores no SQL text for the indexes it makes itself for keys and unique constraints,
    // so the NOT NULL test keeps only those made by a CREATE INDEX statement.
    auto indexes = [&] {
      std::vector<std::string> names;
      for (const auto& r : conn().execute(
               "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
               " AND tbl_name IN ('hand_node_facts', 'hand_preflop_facts') ORDER BY name")) {
        names.push_back(r[0].as_text());
      }
      return names;
    };
    const std::vector<std::string> before = indexes();
    build_node_facts_now(conn());
    ASSERT_TRUE(node_facts_ready(conn()));
    EXPECT_EQ(indexes(), before);
    int64_t walked = static_cast<int64_t>(walk_postflop_hands(conn(), {}).size());
    // Two empty results would agree as well, so the data has to contain enough heads-up flops for
    // the comparison to mean something.
    EXPECT_GT(walked, 150) << "too few heads-up flops to test anything";
    // The live walk of a large database reads stretches of ids on threads of
    // its own: the same hands in the same order as one pass.
    for (const auto& q : queries()) {
      SCOPED_TRACE("parallel walk, query " + q.name);
      std::optional<std::vector<std::string>> keys;
      if (q.bucket) keys = texture::matching_flop_keys(*q.bucket);
      std::vector<WalkedHand> one = walk_postflop_hands(conn(), q.spot, q.filters, keys);
      // A threshold of 1 forces the threaded walk on this small database. The setter returns the
      // old value, which is put back right after the one call so that the other walks keep their
      // normal path.
      int64_t saved = set_live_walk_parallel_min_hands(1);
      std::vector<WalkedHand> many = walk_postflop_hands(conn(), q.spot, q.filters, keys);
      set_live_walk_parallel_min_hands(saved);
      // Stops here on a difference in size, because the loop indexes both lists together.
      ASSERT_EQ(one.size(), many.size());
      for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_EQ(one[i].hand_id, many[i].hand_id);
        EXPECT_EQ(one[i].tokens, many[i].tokens);
        EXPECT_EQ(one[i].token_streets, many[i].token_streets);
        EXPECT_EQ(one[i].hero_cards, many[i].hero_cards);
        EXPECT_EQ(one[i].villain_position, many[i].villain_position);
        EXPECT_EQ(one[i].hero_ip, many[i].hero_ip);
        EXPECT_EQ(one[i].hero_is_pfr, many[i].hero_is_pfr);
      }
    }
    // The same queries run against both ways of reading the store, each compared with the live
    // walk.
    for (FactsSource source : {FactsSource::kSql, FactsSource::kMemory}) {
      SCOPED_TRACE(source == FactsSource::kSql ? "from SQL" : "from the in-memory copy");
      for (const auto& q : queries()) {
        SCOPED_TRACE("query " + q.name);
        // An empty string means agreement; otherwise the text of the first disagreement appears in
        // the failure message.
        EXPECT_EQ(compare(conn(), q, source), "");
      }
    }
    // Asking for the copy can end in an SQL answer when no copy is available, so the comparisons
    // alone would not show that it was ever loaded.
    EXPECT_GT(node_facts_cache_info().rows, 0) << "the in-memory copy never served";
  }
}

// The in-memory copy follows the store: hands built later are appended, and
// a change of the derived-state generation (a rebuild, a re-tag) makes it
// load again. Every answer stays the SQL answer.
TEST_F(LiveVsStore, InMemoryCopyFollowsNewHandsAndReTags) {
  ASSERT_EQ(generate(5, 1200), 1200);
  build_node_facts_now(conn());
  // Runs every query through every reader twice, once with each source, and expects equal results.
  // It is called again after each change to the database, which is also what makes the copy catch
  // up.
  auto same_answers = [&](const std::string& when) {
    SCOPED_TRACE(when);
    for (const auto& q : queries()) {
      SCOPED_TRACE("query " + q.name);
      std::optional<std::vector<std::string>> keys;
      if (q.bucket) keys = texture::matching_flop_keys(*q.bucket);
      // The second query is copied from the first before the sources are set, so the two differ in
      // nothing else.
      FactsQuery sql{q.spot, q.filters, keys}, mem = sql;
      sql.source = FactsSource::kSql;
      mem.source = FactsSource::kMemory;
      std::map<std::string, std::string> a, b;
      for (const auto& n : node_tree_from_facts(conn(), sql, 0)) a[n.line_key] = tree_text(n);
      for (const auto& n : node_tree_from_facts(conn(), mem, 0)) b[n.line_key] = tree_text(n);
      EXPECT_EQ(a, b);
      // The root, one check and two checks: enough to cover nodes of either player and different
      // depths.
      for (const std::vector<std::string>& line :
           {std::vector<std::string>{}, std::vector<std::string>{"X"}, std::vector<std::string>{"X", "X"}}) {
        EXPECT_EQ(node_text(decision_node_from_facts(conn(), sql, line), true),
                  node_text(decision_node_from_facts(conn(), mem, line), true));
        EXPECT_EQ(subject_action_counts(conn(), sql, line), subject_action_counts(conn(), mem, line));
        EXPECT_EQ(node_flop_counts(conn(), sql, line), node_flop_counts(conn(), mem, line));
      }
      EXPECT_EQ(node_sample_sizes_by_line(conn(), sql), node_sample_sizes_by_line(conn(), mem));
      auto inventory = [&](const FactsQuery& fq) {
        std::vector<std::string> out;
        for (const auto& m : matchup_inventory(conn(), fq)) {
          // One line per matchup, such as "SRP ip pfr 2". The list is not sorted, so the order of
          // the matchups is compared too.
          out.push_back(m.pot_type.value_or("null") + (m.hero_ip ? " ip" : " oop") +
                        (m.hero_is_pfr ? " pfr " : " caller ") + std::to_string(m.flops));
        }
        return out;
      };
      EXPECT_EQ(inventory(sql), inventory(mem));
      auto ranked = [&](const FactsQuery& fq) {
        std::vector<std::string> out;
        for (const auto& l : line_frequency_from_facts(conn(), fq)) {
          // Only the number of ids goes into the text, next to the line and its count.
          out.push_back(l.line + " " + std::to_string(l.count) + " " + std::to_string(l.hand_ids.size()));
        }
        return out;
      };
      EXPECT_EQ(ranked(sql), ranked(mem));
    }
  };
  same_answers("first load");
  // Taken as the baseline: the later checks tell an append from a full load by how rows and
  // segments change against it.
  FactsCacheInfo first = node_facts_cache_info();
  ASSERT_GT(first.rows, 0);

  // An import: newer hands, built, are read and appended.
  ASSERT_EQ(generate(6, 600, "gg"), 600);
  build_node_facts_now(conn());
  same_answers("after new hands");
  FactsCacheInfo grown = node_facts_cache_info();
  EXPECT_GT(grown.rows, first.rows);
  // An append adds one segment and leaves the earlier ones in place; a full load would not give
  // this count.
  EXPECT_EQ(grown.segments, first.segments + 1) << "appended, not loaded again";

  // A re-tag: another user on some hands, the flag refreshed, the generation
  // bumped.
  conn().execute("UPDATE hands SET hero_player_id = CASE WHEN hero_player_id = 1 THEN 2 ELSE 1 END"
                 " WHERE id % 3 = 0");
  refresh_subject_is_hero(conn());
  // No hand was added, so the generation is the only sign that rows already copied are out of
  // date. Without the bump the copy would go on answering with the old user.
  bump_derived_generation(conn());
  conn().commit();
  same_answers("after a re-tag");
  // Loading from the start puts all rows in a single segment, where the append had left one more
  // than before.
  EXPECT_EQ(node_facts_cache_info().segments, 1) << "loaded again";

  // Unbuilt hands: the copy stands aside and SQL answers.
  conn().execute("UPDATE hands SET node_facts_built = 0 WHERE id = 1");
  conn().commit();
  EXPECT_EQ(facts_snapshot(conn(), FactsSource::kMemory), nullptr);
  // A small store is read with SQL unless the copy is asked for.
  conn().execute("UPDATE hands SET node_facts_built = 1");
  conn().commit();
  // With every hand built again, automatic choice still picks SQL at this size, while the explicit
  // request below gets the copy. The two checks together show that size decides here and not
  // readiness.
  EXPECT_EQ(facts_snapshot(conn(), FactsSource::kAuto), nullptr);
  EXPECT_NE(facts_snapshot(conn(), FactsSource::kMemory), nullptr);
}

}  // namespace
}  // namespace th::spots
