/*
 * Turns a group of accounts into walked heads-up postflop lines and caches the result. The
 * accounts are first resolved to hand and player ids, then those hands are read in chunks through
 * a temporary table, and each qualifying hand is rebuilt in memory from its action, seat and card
 * rows. Cached walks are keyed by JSON text of the whole question and are reused only while a
 * staleness snapshot of the database still matches. The node-facts subject table follows the same
 * idea, with its key kept in the state of the connection.
 */
#include "spots/population/walk.h"

#include <algorithm>
#include <unordered_map>

#include "common/hash.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/temp_table.h"
#include "db/identities.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/primitives.h"

namespace th::spots {

namespace {

std::optional<int64_t> opt_int(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional<int64_t>(v.as_int());
}
std::optional<std::string> opt_text(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.as_text());
}

struct HandRow {
  int64_t id = 0;
  std::string flop;
  std::optional<std::string> flop_key, turn, river;
  // 0 stands for a NULL dealer seat.
  int dealer_seat = 0;
  // Without an aggressor, neither player of the hand counts as the preflop raiser.
  std::optional<int64_t> aggressor;
};

struct PostflopRow {
  std::string street;
  // A row without a player drops the whole hand if its action yields a token, since the line can
  // then not be tied to two players.
  std::optional<int64_t> player;
  std::string action;
  std::optional<double> fraction;
};

// An unset value becomes null, so in a cache key "no filter" stays distinct from a filter of false
// or 0.
Json opt_json(const auto& v) { return v ? Json(*v) : Json(nullptr); }

Json spot_json(const SpotFilters& s) {
  return Json::array({opt_json(s.pot_type), opt_json(s.hero_position), opt_json(s.hero_ip),
                      opt_json(s.opponent_position), opt_json(s.hero_is_pfr)});
}

Json filters_json(const HandFilters& f) {
  // The binding must name exactly as many parts as cache_key() returns, so a part added there
  // stops this from compiling until the key covers it too.
  auto [a, b, c, d, e, g] = f.cache_key();
  return Json::array({opt_json(a), opt_json(b), opt_json(c), opt_json(d), opt_json(e), opt_json(g)});
}

// Expects sorted, unique keys, because the text depends on their order. Site and name stay
// separate strings, so ("a", "bc") and ("ab", "c") cannot produce the same text.
Json members_json(const std::vector<PlayerKey>& sorted) {
  Json out = Json::array();
  for (const auto& k : sorted) out.push_back(Json::array({k.site_name, k.screen_name}));
  return out;
}

std::vector<PlayerKey> sorted_unique(std::vector<PlayerKey> keys) {
  // std::unique removes only neighbouring repeats, so the sort has to come first: b, a, b becomes
  // a, b, b and then a, b.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace

std::vector<PlayerKey> sorted_member_keys(const std::vector<GroupMember>& members) {
  std::vector<PlayerKey> keys;
  keys.reserve(members.size());
  for (const auto& m : members) keys.push_back({m.site_name, m.screen_name});
  return sorted_unique(std::move(keys));
}

MemberIdsByHand resolve_member_ids_by_hand(db::Conn& conn, const std::vector<PlayerKey>& group) {
  MemberIdsByHand out;
  if (group.empty()) return out;
  db::ScopedTempTable table(conn, GROUP_FILTER_TABLE,
                  "site_name TEXT, screen_name TEXT, PRIMARY KEY (site_name, screen_name)");
  std::vector<db::Params> rows;
  rows.reserve(group.size());
  for (const auto& k : group) rows.push_back({k.site_name, k.screen_name});
  // OR IGNORE lets a caller pass a group with repeated accounts, which would otherwise violate the
  // primary key.
  conn.executemany(std::string("INSERT OR IGNORE INTO temp.") + GROUP_FILTER_TABLE +
                       " (site_name, screen_name) VALUES (?, ?)",
                   rows);
  conn.commit();
  // The accounts drive the join (name index seeks); the planner, knowing
  // nothing of the temporary table, would scan every seat of every hand.
  for (const auto& r : conn.execute(
           std::string("SELECT p.hand_id, p.player_id FROM temp.") + GROUP_FILTER_TABLE +
           " g CROSS JOIN hand_players p ON p.name = g.screen_name"
           " CROSS JOIN hands h ON h.id = p.hand_id AND h.site_name = g.site_name")) {
    // The join on hands has already dropped seats where the same screen name belongs to another
    // site. Two group members seated in one hand end up in the same set.
    out[r[0].as_int()].insert(r[1].as_int());
  }
  return out;
}

namespace {

// The walk's hand conditions over the hands aliased h.
struct HandCondition {
  // Conditions joined by AND, without a leading WHERE. It is never empty, since it starts with the
  // flop test, so readers can put it after WHERE or AND as it stands. Each query that embeds it
  // must bind params once, in the same order.
  std::string sql;
  db::Params params;
};

// Walks the hands listed in temp.population_target_hands, appending to `out`.
void walk_listed_hands(db::Conn& conn, const HandCondition& cond, const MemberIdsByHand& members,
                       const SpotFilters& spot, std::vector<WalkedHand>& out) {
  // CROSS JOIN keeps the listed hands as the outer loop: left to itself the
  // planner would rather scan every action row in index order.
  const std::string from = std::string(" FROM temp.") + TARGET_HANDS_TABLE +
                           " t CROSS JOIN hands h ON h.id = t.hand_id";
  // The four queries below share this join and condition, so their rows cover the same hands and
  // can be matched by hand id in memory.
  const std::string where = " WHERE " + cond.sql;
  std::vector<HandRow> hands;
  for (const auto& r : conn.execute("SELECT h.id, h.flop_cards, h.flop_key, h.turn_card,"
                                    " h.river_card, h.dealer_seat, h.aggressor_player_id" +
                                        from + where + " ORDER BY h.id",
                                    cond.params)) {
    // flop_cards is read without a null check because the condition admits only hands that have a
    // flop.
    hands.push_back({r[0].as_int(), r[1].as_text(), opt_text(r[2]), opt_text(r[3]),
                     opt_text(r[4]), r[5].is_null() ? 0 : static_cast<int>(r[5].as_int()),
                     opt_int(r[6])});
  }
  if (hands.empty()) return;
  std::unordered_map<int64_t, std::vector<PostflopRow>> postflop;
  // The order within a hand matters: the first token later decides who is out of position, and the
  // tokens form the line in sequence.
  for (const auto& r : conn.execute(
           "SELECT a.hand_id, a.street, a.player_id, a.action, a.bet_pct_pot" + from +
               " CROSS JOIN hand_actions a ON a.hand_id = h.id" + where +
               " AND a.street IN ('Flop', 'Turn', 'River')"
               " ORDER BY a.hand_id, a.round_id, a.action_number",
           cond.params)) {
    postflop[r[0].as_int()].push_back(
        {r[1].as_text(), opt_int(r[2]), r[3].is_null() ? "" : r[3].as_text(),
         r[4].is_null() ? std::nullopt : std::optional<double>(r[4].as_double())});
  }
  std::unordered_map<int64_t, std::vector<PreflopRow>> preflop;
  for (const auto& r : conn.execute(
           "SELECT a.hand_id, a.player_id, a.action" + from +
               " CROSS JOIN hand_actions a ON a.hand_id = h.id" + where +
               " AND a.street = 'Preflop' ORDER BY a.hand_id, a.round_id, a.action_number",
           cond.params)) {
    preflop[r[0].as_int()].push_back({opt_int(r[1]), r[2].is_null() ? "" : r[2].as_text()});
  }
  std::unordered_map<int64_t, std::map<int64_t, int>> seats;
  for (const auto& r : conn.execute("SELECT p.hand_id, p.player_id, p.seat" + from +
                                        " CROSS JOIN hand_players p ON p.hand_id = h.id" + where +
                                        " AND p.seat IS NOT NULL",
                                    cond.params)) {
    seats[r[0].as_int()][r[1].as_int()] = static_cast<int>(r[2].as_int());
  }
  std::map<HandPlayer, std::vector<std::string>> cards = read_hole_cards(
      conn, std::string("h.id IN (SELECT hand_id FROM temp.") + TARGET_HANDS_TABLE + ") AND " +
                cond.sql,
      cond.params);

  static const std::vector<PreflopRow> kNoRows;
  static const std::map<int64_t, int> kNoSeats;
  for (const HandRow& h : hands) {
    auto pf = postflop.find(h.id);
    if (pf == postflop.end()) continue;
    // The line street by street, stopping at the first street without rows.
    std::vector<ActionToken> tokens;
    std::vector<std::string> token_streets;
    // Rows are gathered per street in the order of POSTFLOP_STREETS. A hand with Flop and River
    // rows but no Turn rows keeps only its flop tokens. A street whose rows yield no token still
    // counts as present, so the walk goes on to the next one.
    for (std::string_view street : POSTFLOP_STREETS) {
      bool any_row = false;
      for (const auto& row : pf->second) {
        if (row.street != street) continue;
        any_row = true;
        // tokens and token_streets grow together, so index i in one belongs to index i in the
        // other.
        if (auto t = postflop_token(row.action, row.fraction)) {
          tokens.push_back({row.player ? std::optional<int>(static_cast<int>(*row.player))
                                       : std::nullopt,
                            *t});
          token_streets.emplace_back(street);
        }
      }
      if (!any_row) break;
    }
    if (tokens.empty()) continue;

    // Heads-up: exactly the two players who saw the flop made the line.
    auto pre_it = preflop.find(h.id);
    const std::vector<PreflopRow>& pre = pre_it == preflop.end() ? kNoRows : pre_it->second;
    std::set<int64_t> saw_flop, folded, acting;
    for (const auto& row : pre) {
      if (!row.player_id) continue;
      // Being dealt in is judged by having a preflop row, not by holding a seat. With rows for
      // players 3, 7 and 9 and a fold by 9, saw_flop ends as {3, 7}.
      saw_flop.insert(*row.player_id);
      if (row.action == "Fold") folded.insert(*row.player_id);
    }
    for (int64_t p : folded) saw_flop.erase(p);
    bool anonymous = false;
    for (const auto& t : tokens) {
      if (t.player_id) acting.insert(*t.player_id);
      else anonymous = true;
    }
    // From here on, acting holds exactly two ids and every token has a player, which the villain
    // and position steps below rely on. If 3 and 7 saw the flop but only 7 acted, the sets differ
    // and the hand is skipped.
    if (anonymous || saw_flop.size() != 2 || acting != saw_flop) continue;

    // at() finds the hand because the listed ids were taken from the keys of members.
    const std::set<int64_t>& hand_members = members.at(h.id);
    std::vector<int64_t> candidates;
    for (int64_t p : acting) {
      if (hand_members.count(p)) candidates.push_back(p);
    }
    if (candidates.empty()) continue;

    auto seat_it = seats.find(h.id);
    std::map<int64_t, std::string> positions = positions_from_preflop_rows(
        seat_it == seats.end() ? kNoSeats : seat_it->second, h.dealer_seat, pre);
    auto position_of = [&](int64_t p) {
      auto it = positions.find(p);
      return it == positions.end() ? std::nullopt : std::optional<std::string>(it->second);
    };

    for (int64_t subject : candidates) {
      // With acting {3, 7}, subject 7 gets villain 3 from the front of the set and subject 3 gets
      // 7 from its back.
      int64_t villain = *acting.begin() == subject ? *acting.rbegin() : *acting.begin();
      // The first player to act postflop is out of position, so the subject is in position when
      // the first token belongs to the other player.
      bool ip = *tokens.front().player_id != subject;
      bool pfr = h.aggressor && *h.aggressor == subject;
      std::optional<std::string> own_position = position_of(subject);
      std::optional<std::string> villain_position = position_of(villain);
      if (spot.hero_ip && *spot.hero_ip != ip) continue;
      // An unknown position is nullopt and differs from any requested one, so such a seat fails
      // the filter.
      if (spot.hero_position && own_position != spot.hero_position) continue;
      if (spot.opponent_position && villain_position != spot.opponent_position) continue;
      if (spot.hero_is_pfr && *spot.hero_is_pfr != pfr) continue;

      WalkedHand w;
      w.hand_id = h.id;
      w.flop_cards = h.flop;
      w.flop_key = h.flop_key;
      w.turn_card = h.turn;
      w.river_card = h.river;
      w.hero_player_id = subject;
      if (auto c = cards.find({h.id, subject}); c != cards.end()) {
        w.hero_cards = c->second[0] + " " + c->second[1];
      }
      // Copied rather than moved, because the other player may be a group member too and needs the
      // same line in the next pass.
      w.tokens = tokens;
      w.token_streets = token_streets;
      w.hero_ip = ip;
      w.hero_is_pfr = pfr;
      w.villain_position = villain_position;
      out.push_back(std::move(w));
    }
  }
}

}  // namespace

std::vector<WalkedHand> walk_population_hands(db::Conn& conn, const MemberIdsByHand& members,
                                              const SpotFilters& spot,
                                              const HandFilters& hand_filters,
                                              std::size_t chunk_hands) {
  std::vector<WalkedHand> out;
  if (members.empty()) return out;
  // A chunk size of 0 would leave the inner loop below without progress and the outer loop would
  // never end.
  chunk_hands = std::max<std::size_t>(chunk_hands, 1);
  HandCondition cond{"h.flop_cards IS NOT NULL", {}};
  if (spot.pot_type) {
    cond.sql += " AND h.pot_type = ?";
    cond.params.push_back(*spot.pot_type);
  }
  SqlFilter f = hand_filter_sql(hand_filters, "h");
  cond.sql += f.and_clauses();
  // Placeholders are bound by position, so parameters are appended in the order of their clauses:
  // the pot type first, then the filter row.
  cond.params.insert(cond.params.end(), f.params.begin(), f.params.end());

  // Hands go through the table a chunk at a time (ascending ids), so a loose
  // group's walk never holds the rows of the whole database at once.
  db::ScopedTempTable table(conn, TARGET_HANDS_TABLE, "hand_id INTEGER PRIMARY KEY");
  const std::string insert = std::string("INSERT OR IGNORE INTO temp.") + TARGET_HANDS_TABLE +
                             " (hand_id) VALUES (?)";
  const std::string clear = std::string("DELETE FROM temp.") + TARGET_HANDS_TABLE;
  std::vector<db::Params> ids;
  ids.reserve(std::min(members.size(), chunk_hands));
  // The iterator carries over between chunks: 45000 member hands at the default size are walked as
  // 20000, 20000 and 5000. Since the map is ordered by hand id and each chunk is read in id order,
  // the results stay ordered without a final sort.
  for (auto it = members.begin(); it != members.end();) {
    ids.clear();
    for (; it != members.end() && ids.size() < chunk_hands; ++it) ids.push_back({it->first});
    // Without emptying the table, hands of earlier chunks would be walked again and appended
    // twice.
    conn.execute(clear);
    conn.executemany(insert, ids);
    conn.commit();
    walk_listed_hands(conn, cond, members, spot, out);
  }
  return out;
}

DecisionNodeResult population_decision_node(db::Conn& conn, const std::vector<PlayerKey>& members,
                                            const SpotFilters& spot,
                                            const std::vector<std::string>& line,
                                            const HandFilters& hand_filters) {
  return aggregate_decision_node_outcomes(
      walk_population_hands(conn, resolve_member_ids_by_hand(conn, members), spot, hand_filters),
      line);
}

WalkStaleness read_walk_staleness(db::Conn& conn) {
  WalkStaleness s;
  s.hand_count = conn.execute("SELECT COUNT(*) FROM hands").scalar().as_int();
  // MAX over an empty table still returns one row, holding NULL, which becomes nullopt.
  db::Value at = conn.execute("SELECT MAX(computed_at) FROM player_population_stats").scalar();
  s.stats_computed_at = opt_text(at);
  s.active_identity_id = db::get_active_identity_id(conn);
  return s;
}

std::string group_params_key(const GroupParams& p) {
  return Json::array({opt_json(p.vpip_min), opt_json(p.vpip_max), opt_json(p.pfr_min),
                      opt_json(p.pfr_max), opt_json(p.wwsf_min), opt_json(p.wwsf_max),
                      p.min_hands, p.exclude_active_identity, opt_json(p.group_id)})
      .dump();
}

// Finds or creates the entry for a key and marks it most recently used. It holds only mu_ and
// returns before any walking starts, so a long walk does not block lookups. With capacity 0 a new
// entry is evicted at once, yet the caller can still use it through the returned pointer.
std::shared_ptr<PopulationWalkCache::Entry> PopulationWalkCache::entry_for(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // splice relinks the node without invalidating iterators, so the one stored in entries_ stays
    // correct.
    order_.splice(order_.begin(), order_, it->second.second);
    return it->second.first;
  }
  order_.push_front(key);
  auto entry = std::make_shared<Entry>();
  entries_.emplace(key, std::make_pair(entry, order_.begin()));
  while (entries_.size() > capacity_) {
    // An evicted entry that is being walked stays alive for its walker.
    entries_.erase(order_.back());
    // Removed only after the map erase, which reads the key from this list node.
    order_.pop_back();
  }
  return entry;
}

std::shared_ptr<const std::vector<WalkedHand>> PopulationWalkCache::walk(
    db::Conn& conn, const GroupParams& params, const std::vector<PlayerKey>& members,
    const SpotFilters& spot, const HandFilters& hand_filters) {
  // Sorting makes the key independent of the order in which the caller lists the members.
  std::vector<PlayerKey> sorted = sorted_unique(members);
  std::string key = Json::array({group_params_key(params), members_json(sorted), spot_json(spot),
                                 filters_json(hand_filters)})
                        .dump();
  std::shared_ptr<Entry> entry = entry_for(key);
  // Callers with the same entry queue here, and those that waited find the finished walk at the
  // freshness check. mu_ is no longer held at this point. The lock order is entry->mu before mu_
  // (see the counter below), so taking an entry's lock while holding mu_ could deadlock.
  std::lock_guard lock(entry->mu);
  // Read before the walk, so that an import landing during the walk leaves an older snapshot in
  // the entry and the next call walks again.
  WalkStaleness now = read_walk_staleness(conn);
  if (entry->hands && entry->staleness == now) return entry->hands;
  auto hands = std::make_shared<const std::vector<WalkedHand>>(
      walk_population_hands(conn, resolve_member_ids_by_hand(conn, sorted), spot, hand_filters));
  // Stored only once the walk has succeeded; if it throws, the entry keeps its earlier hands and
  // snapshot as a matching pair. Callers holding the previous vector keep it alive through their
  // own pointer.
  entry->hands = hands;
  entry->staleness = now;
  {
    std::lock_guard count_lock(mu_);
    ++walks_;
  }
  return hands;
}

std::size_t PopulationWalkCache::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

int64_t PopulationWalkCache::walks_run() const {
  std::lock_guard lock(mu_);
  return walks_;
}

bool ensure_population_subjects(db::Conn& conn, const GroupParams& params,
                                const std::vector<PlayerKey>& members, uint64_t generation) {
  std::vector<PlayerKey> sorted = sorted_unique(members);
  int64_t hand_count = conn.execute("SELECT COUNT(*) FROM hands").scalar().as_int();
  // The member list enters as its count and a hash, which keeps the remembered key short even for
  // a large group.
  std::string key = Json::array({group_params_key(params), hand_count, sorted.size(),
                                 sha1_hex(members_json(sorted).dump()), generation})
                        .dump();
  db::ConnectionState& state = conn.connection_state();
  auto held = state.get<std::string>(POPULATION_SUBJECTS_STATE_KEY);
  // A matching key is not enough: the subjects must also still be pending as deferred or exist as
  // a temporary table. Otherwise they are set up again.
  if (held && *held == key &&
      (deferred_subjects(conn, POPULATION_SUBJECTS_TABLE) ||
       !conn.execute("SELECT 1 FROM sqlite_temp_master WHERE type = 'table' AND name = ?",
                     {std::string(POPULATION_SUBJECTS_TABLE)})
            .empty())) {
    return false;
  }
  // Forgotten before the change and set again only after it succeeds, so a failure in between
  // cannot leave a key that vouches for the wrong subjects.
  state.erase(POPULATION_SUBJECTS_STATE_KEY);
  std::vector<std::pair<std::string, std::string>> group;
  group.reserve(sorted.size());
  for (const auto& k : sorted) group.emplace_back(k.site_name, k.screen_name);
  // The table is filled only when a reader needs SQL: the in-memory copy of
  // the facts tests the accounts directly (filling a loose group's table
  // means a pass over every fact row). A filled table gets statistics, so the
  // planner drives the fact readers from the subjects.
  defer_population_subjects(conn, group, POPULATION_SUBJECTS_TABLE);
  state.set(POPULATION_SUBJECTS_STATE_KEY, std::make_shared<std::string>(key));
  return true;
}

}  // namespace th::spots
