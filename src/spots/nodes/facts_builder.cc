#include "spots/nodes/facts_builder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "common/json.h"
#include "common/ordered_pipeline.h"
#include "common/phase_timer.h"
#include "db/connection.h"
#include "db/raw_reader.h"
#include "db/scoped_pragma.h"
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

// Rows per multi-row INSERT: few statement executions, far below any limit
// on bound values.
constexpr std::size_t kRowsPerInsert = 64;

// Rows of one fact table, gathered straight into the bound values of the
// multi-row INSERT: each chunk holds kRowsPerInsert rows of `width` values,
// the last one possibly fewer.
struct RowBlock {
  explicit RowBlock(int width) : width(static_cast<std::size_t>(width)) {}
  std::size_t width;
  std::size_t rows = 0;
  std::vector<db::Params> chunks;

  // Appends one row. REQUIRES: exactly `width` values.
  template <typename... V>
  void add(V&&... values) {
    static_assert(sizeof...(V) > 0);
    if (rows % kRowsPerInsert == 0) {
      chunks.emplace_back();
      chunks.back().reserve(kRowsPerInsert * width);
    }
    (chunks.back().emplace_back(std::forward<V>(values)), ...);
    ++rows;
  }
  // Drops every row after the first `mark`.
  void truncate(std::size_t mark) {
    if (mark >= rows) return;
    std::size_t full = mark / kRowsPerInsert, rest = mark % kRowsPerInsert;
    chunks.resize(rest == 0 ? full : full + 1);
    if (rest != 0) chunks.back().resize(rest * width);
    rows = mark;
  }
};

// Time spent in each phase of one build, summed over threads.
struct BuildTimes {
  PhaseCounter read_ns{0}, compute_ns{0}, insert_ns{0}, hands_ns{0}, commit_ns{0}, lock_ns{0},
      index_ns{0};
};

// One hand's postflop fact rows (14 values per row).
void postflop_facts(const HandRec& h, const std::map<HandPlayer, std::vector<std::string>>& cards,
                    const std::map<int64_t, std::string>& positions, RowBlock& rows) {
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
      rows.add(h.id, subject, static_cast<int64_t>(i), prefix, t.token, own,
               POSTFLOP_STREETS[t.street], std::move(cls), subject_ip, is_pfr, subject_pos,
               villain_pos, h.pot_type, is_hero);
      if (i > 0) prefix += LINE_SEPARATOR;
      prefix += t.token;
    }
  }
}

// One hand's preflop decision rows (10 values per row).
void preflop_facts(const HandRec& h, const std::map<int64_t, std::string>& positions,
                   RowBlock& rows) {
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
      rows.add(h.id, *a.player, decisions[*a.player]++, pos->second, std::move(label),
               static_cast<int64_t>(raises), std::move(facing),
               raises == 0 && !limped && !oop_blind, vs_own, h.hero && *h.hero == *a.player);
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

// Inserts and consumes `rows`: full chunks through the multi-row statement,
// the rest row by row. The connection keeps both statements prepared.
void insert_rows(db::Conn& conn, const TableInsert& t, RowBlock& rows) {
  if (rows.rows == 0) return;
  db::Params partial;
  if (rows.rows % kRowsPerInsert != 0) {
    partial = std::move(rows.chunks.back());
    rows.chunks.pop_back();
  }
  if (!rows.chunks.empty()) conn.executemany(t.chunk_sql, rows.chunks);
  if (!partial.empty()) {
    std::vector<db::Params> single(partial.size() / rows.width);
    for (std::size_t r = 0; r < single.size(); ++r) {
      auto first = partial.begin() + static_cast<std::ptrdiff_t>(r * rows.width);
      single[r].assign(std::make_move_iterator(first),
                       std::make_move_iterator(first + static_cast<std::ptrdiff_t>(rows.width)));
    }
    conn.executemany(t.one_sql, single);
  }
  rows.chunks.clear();
  rows.rows = 0;
}

// Secondary indexes of the fact tables, dropped for a bulk build and made
// again afterwards: sorting all rows once is far cheaper than keeping indexes
// in order while rows arrive in hand order. Whatever indexes the tables have
// when the build starts are the ones made again. Readers other than the
// single node (which falls back to the live walk) wait for a complete store
// anyway.
class BulkIndexes {
 public:
  // REQUIRES: no open transaction on `conn`.
  BulkIndexes(db::Conn& conn, BuildTimes& times) : conn_(conn), times_(times) {
    for (const auto& r : conn_.execute(
             "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
             " AND tbl_name IN ('hand_node_facts', 'hand_preflop_facts') ORDER BY name")) {
      saved_.emplace_back(r[0].as_text(), r[1].as_text());
    }
    for (const auto& [name, sql] : saved_) {
      conn_.execute("DROP INDEX IF EXISTS \"" + name + "\"");
    }
  }
  // Makes the indexes again. The sorter of CREATE INDEX runs on worker
  // threads and with a small page cache: sorting many cache-sized runs in
  // parallel and merging them beats one huge in-memory sort. SQLite sorts on
  // one thread when temporary files live in memory, so a connection set that
  // way (the import's) keeps them in files meanwhile, unless it holds
  // temporary tables (changing the setting would drop them). The caller's
  // cache size is put back by the caller, the other settings here. Throws
  // db::DbError.
  void restore() {
    PhaseTimer timer(&times_.index_ns);
    conn_.commit();
    SortSettings settings(conn_);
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
  // The connection's sorter settings for CREATE INDEX, put back (threads,
  // temporary store) when it goes, whether or not the indexes were made.
  class SortSettings {
   public:
    explicit SortSettings(db::Conn& conn) : conn_(conn) {
      threads_ = conn_.execute("PRAGMA threads").scalar();
      db::Value temp_store = conn_.execute("PRAGMA temp_store").scalar();
      temp_in_memory_ =
          temp_store.is_int() && temp_store.as_int() == kTempStoreMemory &&
          conn_.execute("SELECT COUNT(*) FROM temp.sqlite_master").scalar().as_int() == 0;
      unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxSortThreads);
      conn_.execute("PRAGMA threads = " + std::to_string(workers));
      conn_.execute("PRAGMA cache_size = -" + std::to_string(kSortCacheKib));
      if (temp_in_memory_) conn_.execute("PRAGMA temp_store = FILE");
    }
    ~SortSettings() {
      try {
        if (temp_in_memory_) conn_.execute("PRAGMA temp_store = MEMORY");
        if (threads_.is_int()) {
          conn_.execute("PRAGMA threads = " + std::to_string(threads_.as_int()));
        }
      } catch (const std::exception& e) {
        spdlog::warn("node facts: sorter settings not put back: {}", e.what());
      }
    }
    SortSettings(const SortSettings&) = delete;
    SortSettings& operator=(const SortSettings&) = delete;

   private:
    static constexpr unsigned kMaxSortThreads = 8;
    static constexpr int64_t kTempStoreMemory = 2;
    static constexpr int64_t kSortCacheKib = 8 * 1024;

    db::Conn& conn_;
    db::Value threads_;
    bool temp_in_memory_ = false;
  };

  db::Conn& conn_;
  BuildTimes& times_;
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
  RowBlock node_rows{kNodeFactsWidth}, preflop_rows{kPreflopFactsWidth};
  std::vector<db::Params> hero_positions;
};

// Runs one read on `conn`, holding `file_lock` shared when given (see
// BatchPipeline).
db::Cursor read(db::Conn& conn, std::shared_mutex* file_lock, const std::string& sql,
                const db::Params& params) {
  std::shared_lock<std::shared_mutex> lock;
  if (file_lock) lock = std::shared_lock(*file_lock);
  return conn.execute(sql, params);
}

BatchFacts compute_batch(db::Conn& conn, std::vector<int64_t> hand_ids,
                         std::shared_mutex* file_lock, BuildTimes* times) {
  BatchFacts out;
  out.hand_ids = std::move(hand_ids);
  const std::vector<int64_t>& ids_in = out.hand_ids;
  if (ids_in.empty()) return out;
  auto [lo, hi] = std::minmax_element(ids_in.begin(), ids_in.end());
  db::Params ids = {*lo, *hi};
  std::unordered_set<int64_t> wanted(ids_in.begin(), ids_in.end());

  // Three range reads: the hands, every action row (the hole cards come from
  // the same rows), the seats.
  db::Cursor hand_rows, action_rows, seat_rows;
  {
    PhaseTimer timer(times ? &times->read_ns : nullptr);
    hand_rows = read(conn, file_lock,
                     "SELECT h.id, h.flop_cards, h.turn_card, h.river_card, h.dealer_seat,"
                     " h.aggressor_player_id, h.hero_player_id, h.pot_type, h.hero_position"
                     " FROM hands h WHERE " + std::string(kListedHands) + " ORDER BY h.id",
                     ids);
    action_rows = read(conn, file_lock,
                       "SELECT a.hand_id, a.street, a.player_id, a.action, a.bet_pct_pot, a.cards"
                       " FROM hand_actions a WHERE a.hand_id BETWEEN ? AND ?"
                       " ORDER BY a.hand_id, a.round_id, a.action_number",
                       ids);
    seat_rows = read(conn, file_lock,
                     "SELECT p.hand_id, p.player_id, p.seat FROM hand_players p"
                     " WHERE p.hand_id BETWEEN ? AND ? AND p.seat IS NOT NULL",
                     ids);
  }
  PhaseTimer timer(times ? &times->compute_ns : nullptr);
  std::unordered_map<int64_t, HandRec> hands;
  std::vector<int64_t> order;
  for (const auto& r : hand_rows) {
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
    for (const auto& r : action_rows) {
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
  for (const auto& r : seat_rows) {
    auto it = hands.find(r[0].as_int());
    if (it != hands.end()) it->second.seats[r[1].as_int()] = static_cast<int>(r[2].as_int());
  }
  auto cards = picker.take();

  for (int64_t id : order) {
    const HandRec& h = hands.at(id);
    std::size_t node_mark = out.node_rows.rows, pre_mark = out.preflop_rows.rows;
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
        if (pos != h.hero_position) out.hero_positions.push_back({pos, id, *h.hero, pos});
      }
      preflop_facts(h, positions, out.preflop_rows);
      postflop_facts(h, cards, positions, out.node_rows);
    } catch (const std::exception& e) {
      out.node_rows.truncate(node_mark);
      out.preflop_rows.truncate(pre_mark);
      spdlog::error("node facts: hand {} skipped: {}", id, e.what());
    }
  }
  return out;
}

// The largest hand id with stored facts in either table (0 for none).
int64_t last_stored_fact_hand(db::Conn& conn) {
  return conn
      .execute(
          "SELECT max(coalesce((SELECT max(hand_id) FROM hand_node_facts), 0),"
          " coalesce((SELECT max(hand_id) FROM hand_preflop_facts), 0))")
      .scalar()
      .as_int();
}

// Writes one computed batch on `conn` (no commit); returns the postflop rows.
// `none_stored` says no listed hand has stored facts, so nothing is deleted.
int64_t write_batch(db::Conn& conn, BatchFacts& b, BuildTimes* times, bool none_stored = false) {
  if (b.hand_ids.empty()) return 0;
  Json list = b.hand_ids;
  db::Params listed = {list.dump()};
  const auto written = static_cast<int64_t>(b.node_rows.rows);

  // Facts of hands built before are replaced; the user's position is written
  // only where it changes and only while the user is the one read above, so a
  // concurrent re-tag is never overwritten.
  int64_t changed = 0;
  {
    PhaseTimer timer(times ? &times->insert_ns : nullptr);
    if (!none_stored) {
      changed += conn.execute(
                         "DELETE FROM hand_node_facts WHERE hand_id IN"
                         " (SELECT value FROM json_each(?))",
                         listed)
                     .rowcount;
      changed += conn.execute(
                         "DELETE FROM hand_preflop_facts WHERE hand_id IN"
                         " (SELECT value FROM json_each(?))",
                         listed)
                     .rowcount;
    }
    insert_rows(conn, node_facts_insert(), b.node_rows);
    insert_rows(conn, preflop_facts_insert(), b.preflop_rows);
  }
  PhaseTimer timer(times ? &times->hands_ns : nullptr);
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

// Batches computed on worker threads, each with its own connection to the
// database file, while the caller's connection writes them in order, at most
// a few batches ahead of the writer.
//
// The file is in rollback-journal mode: a commit needs every other
// connection's read to have ended, and a reader that starts during a commit
// is refused until it ends. Rather than meet in SQLite's busy handler (which
// sleeps in steps of milliseconds), readers hold a file lock shared for each
// read and the writer holds it exclusively for each commit.
using BatchPipeline =
    OrderedPipeline<std::unique_ptr<db::LockingConnection>, std::vector<int64_t>, BatchFacts>;

// Busy timeout of the workers' connections (reads wait for commits on the
// file lock, not here).
constexpr double kReaderBusyTimeoutS = 120.0;

// Worker threads of a pipelined build: the cores but one (the writer's),
// at most kMaxWorkers.
unsigned pipeline_workers() {
  constexpr unsigned kMaxWorkers = 4;
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kMaxWorkers);
}

// Up to `limit` (all when absent) unbuilt hand ids, ascending, cut into
// batches of BUILD_BATCH_SIZE.
std::vector<std::vector<int64_t>> unbuilt_batches(db::Conn& conn, std::optional<int64_t> limit) {
  std::vector<std::vector<int64_t>> out;
  for (const auto& r :
       conn.execute("SELECT id FROM hands WHERE node_facts_built = 0 ORDER BY id LIMIT ?",
                    {limit.value_or(-1)})) {
    if (out.empty() || static_cast<int64_t>(out.back().size()) == BUILD_BATCH_SIZE) {
      out.emplace_back();
      out.back().reserve(static_cast<std::size_t>(BUILD_BATCH_SIZE));
    }
    out.back().push_back(r[0].as_int());
  }
  return out;
}

}  // namespace

int64_t build_node_facts_for_hands(db::Conn& conn, const std::vector<int64_t>& hand_ids) {
  BatchFacts b = compute_batch(conn, hand_ids, nullptr, nullptr);
  return write_batch(conn, b, nullptr);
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
  const auto started = std::chrono::steady_clock::now();
  BuildTimes times;
  int64_t built = 0, facts = 0;
  // A page cache large enough for a batch's pages keeps the writer from
  // spilling mid-transaction (which would wait for readers) and from
  // rereading pages every batch. The connection's setting is put back.
  db::ScopedPragma cache(conn, "cache_size", -BUILD_CACHE_KIB);

  map_database_file(conn);
  // Batches are committed one by one anyway; committing first also lets the
  // workers' connections see every hand this connection stored.
  conn.commit();
  std::optional<BulkIndexes> bulk;
  int64_t pending = count_hands_needing_node_facts(conn);
  if (limit) pending = std::min(pending, *limit);
  if (pending >= BULK_BUILD_MIN_HANDS) {
    int64_t total = conn.execute("SELECT COUNT(*) FROM hands").scalar().as_int();
    if (2 * pending >= total) bulk.emplace(conn, times);
  }
  // Workers need a file they can open; an in-memory database is built on
  // this connection alone.
  const bool on_file = db::has_own_file(conn.path());
  std::shared_mutex file_lock;
  unsigned workers = 0;
  // Hands made unbuilt while a pass runs are picked up by the next one.
  while (!limit || built < *limit) {
    std::optional<int64_t> left;
    if (limit) left = *limit - built;
    std::vector<std::vector<int64_t>> batches = unbuilt_batches(conn, left);
    if (batches.empty()) break;
    // Hands above every stored fact have nothing to replace (this pass only
    // adds facts of its own listed hands).
    const int64_t last_stored = last_stored_fact_hand(conn);
    const std::size_t count = batches.size();
    std::size_t claimed = 0;  // claims run one at a time
    std::optional<BatchPipeline> pipeline;
    if (on_file && count > 1) {
      workers = pipeline_workers();
      pipeline.emplace(
          workers, 2 * workers + 1,
          BatchPipeline::Steps{
              .make_worker =
                  [&] {
                    auto reader =
                        std::make_unique<db::LockingConnection>(conn.path(), kReaderBusyTimeoutS);
                    map_database_file(*reader);
                    return reader;
                  },
              .claim = [&](std::unique_ptr<db::LockingConnection>&)
                  -> std::optional<std::vector<int64_t>> {
                if (claimed == count) return std::nullopt;
                return std::move(batches[claimed++]);
              },
              .make =
                  [&](std::unique_ptr<db::LockingConnection>& reader, std::vector<int64_t>& ids) {
                    return compute_batch(*reader, std::move(ids), &file_lock, &times);
                  }});
    }
    for (std::size_t i = 0; i < count; ++i) {
      BatchFacts b = pipeline ? std::move(*pipeline->next())
                              : compute_batch(conn, std::move(batches[i]), nullptr, &times);
      try {
        facts += write_batch(conn, b, &times, b.hand_ids.front() > last_stored);
        PhaseTimer timer(&times.commit_ns);
        std::unique_lock<std::shared_mutex> lock;
        if (pipeline) {
          PhaseTimer wait(&times.lock_ns);
          lock = std::unique_lock(file_lock);
        }
        conn.commit();
      } catch (...) {
        conn.rollback();
        throw;
      }
      built += static_cast<int64_t>(b.hand_ids.size());
      if (progress) progress(built, facts);
    }
  }
  if (bulk) bulk->restore();
  if (built >= BULK_BUILD_MIN_HANDS) {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    spdlog::info(
        "node facts: built {} hands ({} rows) in {:.1f} s; read {:.1f} s and compute {:.1f} s"
        " on {} worker(s), insert {:.1f} s, hand updates {:.1f} s, commits {:.1f} s"
        " ({:.1f} s waiting for reads), indexes {:.1f} s",
        built, facts, wall, phase_seconds(times.read_ns), phase_seconds(times.compute_ns),
        std::max(workers, 1u), phase_seconds(times.insert_ns), phase_seconds(times.hands_ns),
        phase_seconds(times.commit_ns), phase_seconds(times.lock_ns),
        phase_seconds(times.index_ns));
  }
  return facts;
}

void reset_node_facts(db::Conn& conn) {
  conn.execute("DELETE FROM hand_node_facts");
  conn.execute("UPDATE hands SET node_facts_built = 0 WHERE node_facts_built <> 0");
  bump_derived_generation(conn);
  conn.commit();
}

}  // namespace th::spots
