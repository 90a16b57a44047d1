#include "spots/nodes/facts_builder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "common/json.h"
#include "db/connection.h"
#include "spots/nodes/primitives.h"
#include "spots/preflop/cache.h"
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
  std::optional<std::string> flop, turn, river, pot_type, hero_position;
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

// Column lists of the two fact tables, in the order the rows above hold them.
constexpr const char* kNodeFactsInsert =
    "INSERT INTO hand_node_facts (hand_id, subject_player_id, node_index, line_prefix,"
    " action_token, actor_is_subject, node_street, subject_hand_class, subject_ip,"
    " subject_is_pfr, subject_position, villain_position, pot_type, subject_is_hero)";
constexpr int kNodeFactsWidth = 14;
constexpr const char* kPreflopFactsInsert =
    "INSERT INTO hand_preflop_facts (hand_id, subject_player_id, decision_index,"
    " subject_position, action, raise_count_before, facing_position, unopened,"
    " is_vs_own_raise, subject_is_hero)";
constexpr int kPreflopFactsWidth = 10;
// Rows per multi-row INSERT: few statement executions, far below any limit
// on bound values.
constexpr std::size_t kRowsPerInsert = 64;

std::string values_sql(const char* head, int width, std::size_t rows) {
  std::string one = "(?";
  for (int i = 1; i < width; ++i) one += ", ?";
  one += ")";
  std::string sql = std::string(head) + " VALUES " + one;
  for (std::size_t r = 1; r < rows; ++r) sql += ", " + one;
  return sql;
}

// One fact table's INSERT statements: kRowsPerInsert rows at once, and one.
struct TableInsert {
  const char* head;
  int width;
  std::string chunk_sql = values_sql(head, width, kRowsPerInsert);
  std::string one_sql = values_sql(head, width, 1);
};

const TableInsert& node_facts_insert() {
  static const TableInsert t{kNodeFactsInsert, kNodeFactsWidth};
  return t;
}
const TableInsert& preflop_facts_insert() {
  static const TableInsert t{kPreflopFactsInsert, kPreflopFactsWidth};
  return t;
}

// Inserts and consumes `rows` (each `t.width` values): full chunks through
// the multi-row statement, the rest through the single-row one. The
// connection keeps both statements prepared across batches.
void insert_rows(db::Conn& conn, const TableInsert& t, std::vector<db::Params>& rows) {
  if (rows.empty()) return;
  const std::size_t full = rows.size() / kRowsPerInsert * kRowsPerInsert;
  std::vector<db::Params> chunks;
  chunks.reserve(full / kRowsPerInsert);
  for (std::size_t i = 0; i < full; i += kRowsPerInsert) {
    db::Params flat;
    flat.reserve(kRowsPerInsert * static_cast<std::size_t>(t.width));
    for (std::size_t r = i; r < i + kRowsPerInsert; ++r) {
      for (auto& v : rows[r]) flat.push_back(std::move(v));
    }
    chunks.push_back(std::move(flat));
  }
  if (!chunks.empty()) conn.executemany(t.chunk_sql, chunks);
  if (full < rows.size()) {
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(full));
    conn.executemany(t.one_sql, rows);
  }
  rows.clear();
}

// Secondary indexes of the fact tables, dropped for a bulk build and made
// again afterwards: sorting all rows once is far cheaper than keeping indexes
// in order while rows arrive in hand order. Readers other than the single
// node (which falls back to the live walk) wait for a complete store anyway.
class BulkIndexes {
 public:
  explicit BulkIndexes(db::Conn& conn) : conn_(conn) {
    for (const auto& r : conn_.execute(
             "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
             " AND tbl_name IN ('hand_node_facts', 'hand_preflop_facts') ORDER BY name")) {
      saved_.emplace_back(r[0].as_text(), r[1].as_text());
    }
    for (const auto& [name, sql] : saved_) {
      conn_.execute("DROP INDEX IF EXISTS \"" + name + "\"");
    }
  }
  // Makes the indexes again. Throws db::DbError.
  void restore() {
    conn_.commit();
    while (!saved_.empty()) {
      // A connection opened meanwhile may have made it again (the schema
      // script runs on every open).
      if (conn_.execute("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?",
                        {saved_.back().first})
              .empty()) {
        conn_.execute(saved_.back().second);
      }
      saved_.pop_back();
    }
  }
  ~BulkIndexes() {
    if (saved_.empty()) return;
    try {
      conn_.rollback();
      restore();
    } catch (const std::exception& e) {
      // The schema script makes them again when the database is next opened.
      spdlog::error("node facts: indexes not restored after a failed build: {}", e.what());
    }
  }
  BulkIndexes(const BulkIndexes&) = delete;
  BulkIndexes& operator=(const BulkIndexes&) = delete;

 private:
  db::Conn& conn_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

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

namespace {

// One batch's rows, computed from reads alone (no write).
struct BatchFacts {
  std::vector<int64_t> hand_ids;
  std::vector<db::Params> node_rows, preflop_rows, hero_positions;
};

BatchFacts compute_batch(db::Conn& conn, std::vector<int64_t> hand_ids) {
  BatchFacts out;
  out.hand_ids = std::move(hand_ids);
  const std::vector<int64_t>& ids_in = out.hand_ids;
  if (ids_in.empty()) return out;
  auto [lo, hi] = std::minmax_element(ids_in.begin(), ids_in.end());
  db::Params ids = {*lo, *hi};
  std::unordered_set<int64_t> wanted(ids_in.begin(), ids_in.end());

  // Three range reads: the hands, every action row (the hole cards come from
  // the same rows), the seats.
  std::unordered_map<int64_t, HandRec> hands;
  std::vector<int64_t> order;
  for (const auto& r : conn.execute(
           "SELECT h.id, h.flop_cards, h.turn_card, h.river_card, h.dealer_seat,"
           " h.aggressor_player_id, h.hero_player_id, h.pot_type, h.hero_position FROM hands h WHERE " +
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
    rec.hero_position = maybe_text(r[8]);
    order.push_back(rec.id);
    hands.emplace(rec.id, std::move(rec));
  }
  HoleCardPicker picker;
  {
    HandRec* current = nullptr;
    for (const auto& r : conn.execute(
             "SELECT a.hand_id, a.street, a.player_id, a.action, a.bet_pct_pot, a.cards"
             " FROM hand_actions a WHERE a.hand_id BETWEEN ? AND ?"
             " ORDER BY a.hand_id, a.round_id, a.action_number",
             ids)) {
      int64_t id = r[0].as_int();
      if (!current || current->id != id) {
        auto it = hands.find(id);
        current = it == hands.end() ? nullptr : &it->second;
      }
      if (!current) continue;
      std::optional<int64_t> player = maybe_int(r[2]);
      const std::string action = r[3].is_null() ? "" : r[3].as_text();
      if (!r[5].is_null()) picker.add(id, player, action, r[5].as_text());
      if (r[1].is_null()) continue;
      const std::string& street = r[1].as_text();
      int si = street == "Preflop" ? -1 : street_index(street);
      if (si == -1 && street != "Preflop") continue;
      current->actions.push_back(
          {si, player, action,
           r[4].is_null() ? std::nullopt : std::optional<double>(r[4].as_double())});
    }
  }
  for (const auto& r : conn.execute(
           "SELECT p.hand_id, p.player_id, p.seat FROM hand_players p"
           " WHERE p.hand_id BETWEEN ? AND ? AND p.seat IS NOT NULL",
           ids)) {
    auto it = hands.find(r[0].as_int());
    if (it != hands.end()) it->second.seats[r[1].as_int()] = static_cast<int>(r[2].as_int());
  }
  auto cards = picker.take();

  std::vector<db::Params>& node_rows = out.node_rows;
  std::vector<db::Params>& preflop_rows = out.preflop_rows;
  std::vector<db::Params>& hero_positions = out.hero_positions;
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
        std::optional<std::string> pos;
        if (p != positions.end()) pos = p->second;
        // Only positions that differ from the stored one are written.
        if (pos != h.hero_position) hero_positions.push_back({pos, id, *h.hero, pos});
      }
      preflop_facts(h, positions, preflop_rows);
      postflop_facts(h, cards, positions, node_rows);
    } catch (const std::exception& e) {
      node_rows.resize(node_mark);
      preflop_rows.resize(pre_mark);
      spdlog::error("node facts: hand {} skipped: {}", id, e.what());
    }
  }
  return out;
}

// Writes one computed batch on `conn` (no commit); returns the postflop rows.
int64_t write_batch(db::Conn& conn, BatchFacts& b) {
  if (b.hand_ids.empty()) return 0;
  Json list = b.hand_ids;
  db::Params listed = {list.dump()};
  const int64_t written = static_cast<int64_t>(b.node_rows.size());

  // Facts of hands built before are replaced; the user's position is written
  // only where it changes and only while the user is the one read above, so a
  // concurrent re-tag is never overwritten.
  int64_t changed =
      conn.execute("DELETE FROM hand_node_facts WHERE hand_id IN (SELECT value FROM json_each(?))",
                   listed)
          .rowcount;
  changed += conn.execute(
                     "DELETE FROM hand_preflop_facts WHERE hand_id IN"
                     " (SELECT value FROM json_each(?))",
                     listed)
                 .rowcount;
  insert_rows(conn, node_facts_insert(), b.node_rows);
  insert_rows(conn, preflop_facts_insert(), b.preflop_rows);
  if (!b.hero_positions.empty()) {
    changed += conn.executemany(
                       "UPDATE hands SET hero_position = ? WHERE id = ? AND hero_player_id = ?"
                       " AND hero_position IS NOT ?",
                       b.hero_positions)
                   .rowcount;
  }
  conn.execute("UPDATE hands SET node_facts_built = 1 WHERE id IN (SELECT value FROM json_each(?))",
               listed);
  // Derived caches keyed on the stored positions (the preflop cache) must not
  // survive a change to hands they already saw.
  if (changed > 0) bump_derived_generation(conn);
  return written;
}

// Reads and computes batches on a connection of its own while the caller's
// connection writes: a bounded queue of computed batches between the two.
// The reader walks unbuilt ids upward from where it last stopped, so it never
// hands out a batch twice however far the writer lags.
class BatchReader {
 public:
  explicit BatchReader(const std::string& path) : conn_(path, kReaderBusyTimeoutS) {
    map_database_file(conn_);
    thread_ = std::thread([this] { run(); });
  }
  ~BatchReader() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;

  // The next computed batch; an empty one when none is left. Rethrows a
  // failure of the reader.
  BatchFacts next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !queue_.empty() || done_; });
    if (!queue_.empty()) {
      BatchFacts b = std::move(queue_.front());
      queue_.pop_front();
      changed_.notify_all();
      return b;
    }
    if (error_) std::rethrow_exception(error_);
    return {};
  }

 private:
  static constexpr double kReaderBusyTimeoutS = 120.0;
  static constexpr std::size_t kQueued = 2;

  void run() {
    try {
      int64_t after = 0;
      while (true) {
        std::vector<int64_t> ids;
        for (const auto& r : conn_.execute(
                 "SELECT id FROM hands WHERE node_facts_built = 0 AND id > ? ORDER BY id LIMIT ?",
                 {after, BUILD_BATCH_SIZE})) {
          ids.push_back(r[0].as_int());
        }
        if (ids.empty()) break;
        after = ids.back();
        BatchFacts b = compute_batch(conn_, std::move(ids));
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return queue_.size() < kQueued || stop_; });
        if (stop_) break;
        queue_.push_back(std::move(b));
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mu_);
      error_ = std::current_exception();
    }
    std::lock_guard lock(mu_);
    done_ = true;
    changed_.notify_all();
  }

  db::LockingConnection conn_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<BatchFacts> queue_;  // guarded by mu_
  bool stop_ = false;             // guarded by mu_
  bool done_ = false;             // guarded by mu_
  std::exception_ptr error_;      // guarded by mu_
  std::thread thread_;
};

}  // namespace

int64_t build_node_facts_for_hands(db::Conn& conn, const std::vector<int64_t>& hand_ids) {
  BatchFacts b = compute_batch(conn, hand_ids);
  return write_batch(conn, b);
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
  // A page cache large enough for the fact tables keeps a build from
  // rereading the same pages every batch. The connection's setting is put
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

  map_database_file(conn);
  std::optional<BulkIndexes> bulk;
  int64_t pending = count_hands_needing_node_facts(conn);
  if (limit) pending = std::min(pending, *limit);
  if (pending >= BULK_BUILD_MIN_HANDS) {
    int64_t total = conn.execute("SELECT COUNT(*) FROM hands").scalar().as_int();
    if (2 * pending >= total) {
      conn.commit();
      bulk.emplace(conn);
    }
  }
  // A bulk build without a limit reads and computes on a second connection
  // while this one writes.
  std::optional<BatchReader> reader;
  if (bulk && !limit && !conn.path().empty() && conn.path() != ":memory:") reader.emplace(conn.path());
  while (reader) {
    BatchFacts b = reader->next();
    if (b.hand_ids.empty()) break;
    try {
      facts += write_batch(conn, b);
      conn.commit();
    } catch (...) {
      conn.rollback();
      throw;
    }
    built += static_cast<int64_t>(b.hand_ids.size());
    if (progress) progress(built, facts);
  }
  reader.reset();
  // Anything left (or everything, outside a bulk build) on this connection.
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
  if (bulk) bulk->restore();
  return facts;
}

void reset_node_facts(db::Conn& conn) {
  conn.execute("DELETE FROM hand_node_facts");
  conn.execute("UPDATE hands SET node_facts_built = 0 WHERE node_facts_built <> 0");
  bump_derived_generation(conn);
  conn.commit();
}

}  // namespace th::spots
