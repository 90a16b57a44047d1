#include "spots/nodes/facts_builder.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "common/json.h"
#include "db/connection.h"
#include "spots/nodes/primitives.h"
#include "spots/tokens.h"

namespace th::spots {

namespace {

// Batches are read by id range (index friendly); hands of the range that are
// not listed are dropped in memory.
constexpr const char* kListedHands = "h.id BETWEEN ? AND ?";

struct ActionRec {
  int street;  // index into POSTFLOP_STREETS, or -1 for preflop
  std::optional<int64_t> player;
  std::string action;
  std::optional<double> fraction;
};

struct HandRec {
  int64_t id = 0;
  std::optional<std::string> flop, turn, river, pot_type;
  int dealer_seat = 0;
  std::optional<int64_t> aggressor, hero;
  std::vector<ActionRec> actions;  // preflop and postflop, in action order
  std::map<int64_t, int> seats;
};

int street_index(const std::string& street) {
  for (std::size_t i = 0; i < POSTFLOP_STREETS.size(); ++i) {
    if (POSTFLOP_STREETS[i] == street) return static_cast<int>(i);
  }
  return -1;
}

std::optional<int64_t> maybe_int(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional<int64_t>(v.as_int());
}
std::optional<std::string> maybe_text(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.as_text());
}

// One hand's postflop fact rows (bound parameters, 14 per row).
void postflop_facts(const HandRec& h, const std::map<HandPlayer, std::vector<std::string>>& cards,
                    const std::map<int64_t, std::string>& positions,
                    std::vector<db::Params>& rows) {
  if (!h.flop) return;
  // The postflop line: streets in order, stopping at the first street
  // without any row.
  struct Tok {
    std::optional<int64_t> player;
    std::string token;
    int street;
  };
  std::vector<Tok> line;
  bool street_has_rows[3] = {false, false, false};
  for (const auto& a : h.actions) {
    if (a.street >= 0) street_has_rows[a.street] = true;
  }
  int cutoff = 0;
  while (cutoff < 3 && street_has_rows[cutoff]) ++cutoff;
  for (const auto& a : h.actions) {
    if (a.street < 0 || a.street >= cutoff) continue;
    if (auto t = postflop_token(a.action, a.fraction)) line.push_back({a.player, *t, a.street});
  }
  if (line.empty()) return;

  // Players who saw the flop: a preflop row and no preflop fold.
  std::map<int64_t, bool> seen;  // player -> folded preflop
  for (const auto& a : h.actions) {
    if (a.street >= 0 || !a.player) continue;
    bool& folded = seen[*a.player];
    if (a.action == "Fold") folded = true;
  }
  std::vector<int64_t> flop_players;
  for (const auto& [p, folded] : seen) {
    if (!folded) flop_players.push_back(p);
  }
  if (flop_players.size() != 2) return;
  bool first_acts = false, second_acts = false;
  for (const auto& t : line) {
    if (!t.player || (*t.player != flop_players[0] && *t.player != flop_players[1])) return;
    (*t.player == flop_players[0] ? first_acts : second_acts) = true;
  }
  if (!first_acts || !second_acts) return;

  for (int s = 0; s < 2; ++s) {
    int64_t subject = flop_players[s];
    int64_t villain = flop_players[1 - s];
    bool subject_ip = *line.front().player != subject;
    bool is_pfr = h.aggressor && *h.aggressor == subject;
    auto pos = positions.find(subject);
    auto vpos = positions.find(villain);
    db::Value subject_pos = pos == positions.end() ? db::Value() : db::Value(pos->second);
    db::Value villain_pos = vpos == positions.end() ? db::Value() : db::Value(vpos->second);
    bool is_hero = h.hero && *h.hero == subject;
    const std::vector<std::string>* hole = nullptr;
    if (auto c = cards.find({h.id, subject}); c != cards.end()) hole = &c->second;
    std::optional<std::string> class_by_street[3];
    bool class_done[3] = {false, false, false};
    std::string prefix;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const Tok& t = line[i];
      bool own = *t.player == subject;
      db::Value cls;
      if (own && hole) {
        if (!class_done[t.street]) {
          class_by_street[t.street] = hand_class_on(
              *hole, board_for_street(*h.flop, h.turn, h.river, POSTFLOP_STREETS[t.street]));
          class_done[t.street] = true;
        }
        cls = class_by_street[t.street];
      }
      rows.push_back({h.id, subject, static_cast<int64_t>(i), prefix, t.token, own,
                      std::string(POSTFLOP_STREETS[t.street]), cls, subject_ip, is_pfr,
                      subject_pos, villain_pos, h.pot_type, is_hero});
      if (i > 0) prefix += LINE_SEPARATOR;
      prefix += t.token;
    }
  }
}

// One hand's preflop decision rows (10 per row).
void preflop_facts(const HandRec& h, const std::map<int64_t, std::string>& positions,
                   std::vector<db::Params>& rows) {
  int raises = 0;
  bool limped = false, oop_blind = false;
  std::vector<int64_t> raisers;
  std::vector<std::optional<std::string>> raiser_positions;
  std::map<int64_t, int64_t> decisions;
  for (const auto& a : h.actions) {
    if (a.street != -1 || !a.player) continue;
    auto pos = positions.find(*a.player);
    if ((a.action == "Post BB" || a.action == "Check") &&
        (pos == positions.end() || pos->second != "BB")) {
      oop_blind = true;
    }
    std::string label;
    if (a.action == "Fold") label = "fold";
    else if (a.action == "Call") label = "call";
    else if (a.action == "Raise") label = "raise";
    if (!label.empty() && pos != positions.end()) {
      bool vs_own = raisers.size() >= 2 && raisers[raisers.size() - 2] == *a.player;
      db::Value facing = raiser_positions.empty() ? db::Value() : db::Value(raiser_positions.back());
      rows.push_back({h.id, *a.player, decisions[*a.player]++, pos->second, label,
                      static_cast<int64_t>(raises), facing, raises == 0 && !limped && !oop_blind,
                      vs_own, h.hero && *h.hero == *a.player});
    }
    if (a.action == "Raise") {
      ++raises;
      raisers.push_back(*a.player);
      raiser_positions.push_back(pos == positions.end() ? std::nullopt
                                                        : std::optional<std::string>(pos->second));
    } else if (a.action == "Call" && raises == 0) {
      limped = true;
    }
  }
}

// Inserts `rows` (each `width` values) with one prepared statement.
void insert_rows(db::Conn& conn, const std::string& head, int width,
                 const std::vector<db::Params>& rows) {
  if (rows.empty()) return;
  std::string sql = head + " VALUES (?";
  for (int i = 1; i < width; ++i) sql += ", ?";
  sql += ")";
  conn.executemany(sql, rows);
}

}  // namespace

int64_t count_hands_needing_node_facts(db::Conn& conn) {
  return conn.execute("SELECT COUNT(*) FROM hands WHERE node_facts_built = 0").scalar().as_int();
}

std::vector<int64_t> hand_ids_needing_node_facts(db::Conn& conn, int64_t limit) {
  std::vector<int64_t> out;
  for (const auto& r :
       conn.execute("SELECT id FROM hands WHERE node_facts_built = 0 ORDER BY id LIMIT ?", {limit})) {
    out.push_back(r[0].as_int());
  }
  return out;
}

bool node_facts_ready(db::Conn& conn) {
  return conn.execute("SELECT 1 FROM hands WHERE node_facts_built = 0 LIMIT 1").empty();
}

int64_t build_node_facts_for_hands(db::Conn& conn, const std::vector<int64_t>& hand_ids) {
  if (hand_ids.empty()) return 0;
  Json list = hand_ids;
  db::Params listed = {list.dump()};
  auto [lo, hi] = std::minmax_element(hand_ids.begin(), hand_ids.end());
  db::Params ids = {*lo, *hi};
  std::unordered_set<int64_t> wanted(hand_ids.begin(), hand_ids.end());

  std::unordered_map<int64_t, HandRec> hands;
  std::vector<int64_t> order;
  for (const auto& r : conn.execute(
           "SELECT h.id, h.flop_cards, h.turn_card, h.river_card, h.dealer_seat,"
           " h.aggressor_player_id, h.hero_player_id, h.pot_type FROM hands h WHERE " +
               std::string(kListedHands) + " ORDER BY h.id",
           ids)) {
    if (!wanted.count(r[0].as_int())) continue;
    HandRec rec;
    rec.id = r[0].as_int();
    rec.flop = maybe_text(r[1]);
    rec.turn = maybe_text(r[2]);
    rec.river = maybe_text(r[3]);
    rec.dealer_seat = r[4].is_null() ? 0 : static_cast<int>(r[4].as_int());
    rec.aggressor = maybe_int(r[5]);
    rec.hero = maybe_int(r[6]);
    rec.pot_type = maybe_text(r[7]);
    order.push_back(rec.id);
    hands.emplace(rec.id, std::move(rec));
  }
  for (const auto& r : conn.execute(
           "SELECT a.hand_id, a.street, a.player_id, a.action, a.bet_pct_pot FROM hands h"
           " JOIN hand_actions a ON a.hand_id = h.id WHERE " + std::string(kListedHands) +
               " AND a.street IN ('Preflop', 'Flop', 'Turn', 'River')"
               " ORDER BY a.hand_id, a.round_id, a.action_number",
           ids)) {
    auto it = hands.find(r[0].as_int());
    if (it == hands.end()) continue;
    it->second.actions.push_back(
        {street_index(r[1].as_text()), maybe_int(r[2]), r[3].is_null() ? "" : r[3].as_text(),
         r[4].is_null() ? std::nullopt : std::optional<double>(r[4].as_double())});
  }
  for (const auto& r : conn.execute(
           "SELECT p.hand_id, p.player_id, p.seat FROM hands h JOIN hand_players p"
           " ON p.hand_id = h.id WHERE " + std::string(kListedHands) + " AND p.seat IS NOT NULL",
           ids)) {
    auto it = hands.find(r[0].as_int());
    if (it != hands.end()) it->second.seats[r[1].as_int()] = static_cast<int>(r[2].as_int());
  }
  auto cards = read_hole_cards(conn, kListedHands, ids);

  std::vector<db::Params> node_rows, preflop_rows, hero_positions;
  for (int64_t id : order) {
    const HandRec& h = hands.at(id);
    std::size_t node_mark = node_rows.size(), pre_mark = preflop_rows.size();
    try {
      std::vector<PreflopRow> pre;
      for (const auto& a : h.actions) {
        if (a.street == -1) pre.push_back({a.player, a.action});
      }
      auto positions = positions_from_preflop_rows(h.seats, h.dealer_seat, pre);
      if (h.hero) {
        auto p = positions.find(*h.hero);
        hero_positions.push_back({p == positions.end() ? db::Value() : db::Value(p->second), id,
                                  *h.hero});
      }
      preflop_facts(h, positions, preflop_rows);
      postflop_facts(h, cards, positions, node_rows);
    } catch (const std::exception& e) {
      node_rows.resize(node_mark);
      preflop_rows.resize(pre_mark);
      spdlog::error("node facts: hand {} skipped: {}", id, e.what());
    }
  }

  conn.execute("DELETE FROM hand_node_facts WHERE hand_id IN (SELECT value FROM json_each(?))",
               listed);
  conn.execute("DELETE FROM hand_preflop_facts WHERE hand_id IN (SELECT value FROM json_each(?))",
               listed);
  insert_rows(conn,
              "INSERT INTO hand_node_facts (hand_id, subject_player_id, node_index, line_prefix,"
              " action_token, actor_is_subject, node_street, subject_hand_class, subject_ip,"
              " subject_is_pfr, subject_position, villain_position, pot_type, subject_is_hero)",
              14, node_rows);
  insert_rows(conn,
              "INSERT INTO hand_preflop_facts (hand_id, subject_player_id, decision_index,"
              " subject_position, action, raise_count_before, facing_position, unopened,"
              " is_vs_own_raise, subject_is_hero)",
              10, preflop_rows);
  if (!hero_positions.empty()) {
    conn.executemany("UPDATE hands SET hero_position = ? WHERE id = ? AND hero_player_id = ?",
                     hero_positions);
  }
  conn.execute("UPDATE hands SET node_facts_built = 1 WHERE id IN (SELECT value FROM json_each(?))",
               listed);
  return static_cast<int64_t>(node_rows.size());
}

void refresh_subject_is_hero(db::Conn& conn) {
  for (const char* table : {"hand_node_facts", "hand_preflop_facts"}) {
    conn.execute(std::string("UPDATE ") + table +
                 " AS f SET subject_is_hero = (f.subject_player_id IS"
                 " (SELECT h.hero_player_id FROM hands h WHERE h.id = f.hand_id))"
                 " WHERE subject_is_hero IS NOT (f.subject_player_id IS"
                 " (SELECT h.hero_player_id FROM hands h WHERE h.id = f.hand_id))");
  }
}

int64_t build_node_facts_now(db::Conn& conn, std::optional<int64_t> limit,
                             const std::function<void(int64_t, int64_t)>& progress) {
  int64_t built = 0, facts = 0;
  // The fact tables' secondary indexes take rows in no useful order: a page
  // cache large enough for them keeps a full build from rereading and
  // rewriting the same pages every batch. The connection's setting is put
  // back afterwards.
  db::Value saved_cache = conn.execute("PRAGMA cache_size").scalar();
  conn.execute("PRAGMA cache_size = -" + std::to_string(BUILD_CACHE_KIB));
  struct RestoreCache {
    db::Conn& conn;
    db::Value saved;
    ~RestoreCache() {
      try {
        if (saved.is_int()) conn.execute("PRAGMA cache_size = " + std::to_string(saved.as_int()));
      } catch (...) {
        // Leaves the larger cache in place; nothing else depends on it.
      }
    }
  } restore{conn, saved_cache};
  while (!limit || built < *limit) {
    int64_t take = BUILD_BATCH_SIZE;
    if (limit) take = std::min(take, *limit - built);
    std::vector<int64_t> ids = hand_ids_needing_node_facts(conn, take);
    if (ids.empty()) break;
    try {
      facts += build_node_facts_for_hands(conn, ids);
      conn.commit();
    } catch (...) {
      conn.rollback();
      throw;
    }
    built += static_cast<int64_t>(ids.size());
    if (progress) progress(built, facts);
  }
  return facts;
}

void reset_node_facts(db::Conn& conn) {
  conn.execute("DELETE FROM hand_node_facts");
  conn.execute("UPDATE hands SET node_facts_built = 0 WHERE node_facts_built <> 0");
  conn.commit();
}

}  // namespace th::spots
