#include "spots/population/stats.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "db/raw_reader.h"

namespace th::spots {

namespace {

double pct(int64_t part, int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// Seat flags folded from the preflop rows of one (hand, player).
constexpr uint8_t kDealt = 1, kVpip = 2, kPfr = 4, kFolded = 8;

uint8_t flags_of(std::string_view action) {
  uint8_t f = kDealt;
  if (action == "Call") f |= kVpip;
  if (action == "Raise") f |= kVpip | kPfr;
  if (action == "Fold") f |= kFolded;
  return f;
}

// The statements of one chunk of hand ids (?1 <= id <= ?2), each in the order
// the merge needs. The preflop rows come from a covering partial index on
// preflop actions in hand order (the street condition and the order must stay
// as they are for it to serve).
const char* const kHandsSql =
    "SELECT id, site_name, flop_cards IS NOT NULL FROM hands WHERE id BETWEEN ?1 AND ?2"
    " ORDER BY id";
const char* const kPreflopSql =
    "SELECT hand_id, player_id, action FROM hand_actions"
    " WHERE hand_id BETWEEN ?1 AND ?2 AND street = 'Preflop'"
    " ORDER BY hand_id, round_id, action_number";
const char* const kWinsSql =
    "SELECT hand_id, player_id FROM hand_pot_wins WHERE hand_id BETWEEN ?1 AND ?2"
    " AND win_amount > 0 ORDER BY hand_id, player_id";
const char* const kPlayersSql =
    "SELECT hand_id, player_id, name FROM hand_players WHERE hand_id BETWEEN ?1 AND ?2"
    " ORDER BY hand_id, player_id";

struct Counts {
  int64_t hands = 0, vpip = 0, pfr = 0, opportunities = 0, won = 0;
};

// Counts per account key (site name, a NUL, screen name): an open-addressing
// table with the hashes kept beside the slots, so a lookup hashes its key
// once and compares strings only on a full hash match.
class CountMap {
 public:
  CountMap() : slots_(1024) {}

  Counts& at(std::string_view key) {
    uint64_t h = std::hash<std::string_view>{}(key) | 1;  // 0 marks an empty slot
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.hash == 0) {
        s = {h, static_cast<uint32_t>(entries_.size())};
        entries_.emplace_back(std::string(key), Counts{});
        Counts& fresh = entries_.back().second;
        if (entries_.size() * 2 > slots_.size()) grow();
        return fresh;
      }
      if (s.hash == h && entries_[s.index].first == key) return entries_[s.index].second;
    }
  }
  const std::vector<std::pair<std::string, Counts>>& entries() const { return entries_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t index = 0;
  };
  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    size_t mask = bigger.size() - 1;
    for (const Slot& s : slots_) {
      if (s.hash == 0) continue;
      size_t i = s.hash & mask;
      while (bigger[i].hash != 0) i = (i + 1) & mask;
      bigger[i] = s;
    }
    slots_.swap(bigger);
  }

  std::vector<Slot> slots_;
  std::vector<std::pair<std::string, Counts>> entries_;
};

struct HandInfo {
  int64_t id;
  uint32_t site;  // index into Chunk::sites
  bool flop;
};
struct Seat {
  int64_t hand_id;
  int64_t player_id;
  uint8_t flags;
};

// One chunk's rows and their merge into a thread's counts. Row readers call
// the add_* functions in statement order; every statement returns its rows in
// hand order, so the merge walks each list once.
class Chunk {
 public:
  void clear() {
    hands_.clear();
    seats_.clear();
    wins_.clear();
    hand_pos_ = seat_pos_ = win_pos_ = 0;
  }
  void add_hand(int64_t id, std::string_view site, bool flop) {
    if (last_site_ >= sites_.size() || sites_[last_site_] != site) {
      auto it = std::find(sites_.begin(), sites_.end(), site);
      if (it == sites_.end()) it = sites_.emplace(sites_.end(), site);
      last_site_ = static_cast<size_t>(it - sites_.begin());
    }
    hands_.push_back({id, static_cast<uint32_t>(last_site_), flop});
  }
  void add_preflop(int64_t hand_id, int64_t player_id, std::string_view action) {
    seats_.push_back({hand_id, player_id, flags_of(action)});
  }
  void add_win(int64_t hand_id, int64_t player_id) { wins_.push_back({hand_id, player_id, 0}); }
  // One roster row, in (hand, player) order.
  void add_player(int64_t hand_id, int64_t player_id, std::string_view name, CountMap& counts) {
    while (hand_pos_ < hands_.size() && hands_[hand_pos_].id < hand_id) ++hand_pos_;
    if (hand_pos_ == hands_.size() || hands_[hand_pos_].id != hand_id) return;  // no hands row
    const HandInfo& hand = hands_[hand_pos_];
    // Preflop rows and wins come in hand order: scan this hand's few rows.
    while (seat_pos_ < seats_.size() && seats_[seat_pos_].hand_id < hand_id) ++seat_pos_;
    uint8_t flags = 0;
    for (size_t i = seat_pos_; i < seats_.size() && seats_[i].hand_id == hand_id; ++i) {
      if (seats_[i].player_id == player_id) flags |= seats_[i].flags;
    }
    while (win_pos_ < wins_.size() && wins_[win_pos_].hand_id < hand_id) ++win_pos_;
    bool won = false;
    for (size_t i = win_pos_; i < wins_.size() && wins_[i].hand_id == hand_id; ++i) {
      won = won || wins_[i].player_id == player_id;
    }

    key_.assign(sites_[hand.site]);
    key_.push_back('\0');
    key_.append(name);
    Counts& c = counts.at(key_);
    if (!(flags & kDealt)) return;  // seated, sitting out
    ++c.hands;
    if (flags & kVpip) ++c.vpip;
    if (flags & kPfr) ++c.pfr;
    if (hand.flop && !(flags & kFolded)) {
      ++c.opportunities;
      if (won) ++c.won;
    }
  }

 private:
  std::vector<std::string> sites_;  // kept across chunks; a database has few
  size_t last_site_ = 0;
  std::vector<HandInfo> hands_;
  std::vector<Seat> seats_;
  std::vector<Seat> wins_;
  size_t hand_pos_ = 0, seat_pos_ = 0, win_pos_ = 0;
  std::string key_;
};

// The chunk statements on a read-only connection of its own.
class RawReader {
 public:
  explicit RawReader(const std::string& path) : db_(path, "population stats", 4096) {
    for (const char* sql : {kHandsSql, kPreflopSql, kWinsSql, kPlayersSql}) {
      stmts_.push_back(db_.prepare(sql));
    }
  }

  // Counts the hands with ids in [lo, hi] into `counts`, reading in one read
  // transaction so the four statements see one state.
  void read(int64_t lo, int64_t hi, Chunk& chunk, CountMap& counts) {
    chunk.clear();
    db_.in_read_transaction([&] {
      rows(0, lo, hi, [&](sqlite3_stmt* s) {
        chunk.add_hand(sqlite3_column_int64(s, 0), text(s, 1), sqlite3_column_int(s, 2) != 0);
      });
      rows(1, lo, hi, [&](sqlite3_stmt* s) {
        if (sqlite3_column_type(s, 1) == SQLITE_NULL) return;
        chunk.add_preflop(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), text(s, 2));
      });
      rows(2, lo, hi, [&](sqlite3_stmt* s) {
        chunk.add_win(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1));
      });
      rows(3, lo, hi, [&](sqlite3_stmt* s) {
        if (sqlite3_column_type(s, 2) == SQLITE_NULL) return;
        chunk.add_player(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), text(s, 2), counts);
      });
    });
  }

 private:
  static std::string_view text(sqlite3_stmt* s, int col) { return db::RawReader::text(s, col); }
  template <typename F>
  void rows(size_t i, int64_t lo, int64_t hi, F&& row) {
    db_.bind_range(stmts_[i], lo, hi);
    db_.for_rows(stmts_[i], row);
  }

  db::RawReader db_;
  std::vector<sqlite3_stmt*> stmts_;
};

// The same chunk read through the connection itself, for databases without a
// file of their own (":memory:").
void read_through(db::Conn& conn, int64_t lo, int64_t hi, Chunk& chunk, CountMap& counts) {
  chunk.clear();
  for (const auto& r : conn.execute(kHandsSql, {lo, hi})) {
    chunk.add_hand(r[0].as_int(), r[1].as_text(), r[2].as_int() != 0);
  }
  for (const auto& r : conn.execute(kPreflopSql, {lo, hi})) {
    if (!r[1].is_null()) chunk.add_preflop(r[0].as_int(), r[1].as_int(), r[2].text_or(""));
  }
  for (const auto& r : conn.execute(kWinsSql, {lo, hi})) chunk.add_win(r[0].as_int(), r[1].as_int());
  for (const auto& r : conn.execute(kPlayersSql, {lo, hi})) {
    if (!r[2].is_null()) chunk.add_player(r[0].as_int(), r[1].as_int(), r[2].as_text(), counts);
  }
}

}  // namespace

double PopulationPlayerStats::vpip_pct() const { return pct(vpip_count, hand_count); }
double PopulationPlayerStats::pfr_pct() const { return pct(pfr_count, hand_count); }
double PopulationPlayerStats::wwsf_pct() const { return pct(wwsf_count, wwsf_opportunities); }

PopulationStats compute_population_stats(db::Conn& conn, const StatsScan& scan) {
  auto range = conn.execute("SELECT MIN(id), MAX(id) FROM hands").fetchone();
  PopulationStats out;
  if (!range || (*range)[0].is_null()) return out;
  const int64_t first = (*range)[0].as_int(), last = (*range)[1].as_int();
  const int64_t width = std::max<int64_t>(1, scan.chunk_ids);
  const int64_t chunks = (last - first) / width + 1;

  std::vector<CountMap> counts;
  const std::string& path = conn.path();
  if (!db::has_own_file(path)) {
    counts.resize(1);
    Chunk chunk;
    for (int64_t lo = first; lo <= last; lo += width) read_through(conn, lo, lo + width - 1, chunk, counts[0]);
  } else {
    int threads = scan.threads > 0 ? scan.threads
                                   : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    threads = static_cast<int>(std::min<int64_t>(threads, chunks));
    counts.resize(threads);
    std::atomic<int64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mu;
    std::exception_ptr error;
    auto work = [&](int t) {
      try {
        RawReader reader(path);
        Chunk chunk;
        for (int64_t i = next++; i < chunks && !failed; i = next++) {
          int64_t lo = first + i * width;
          reader.read(lo, lo + width - 1, chunk, counts[t]);
        }
      } catch (...) {
        std::lock_guard lock(error_mu);
        if (!error) error = std::current_exception();
        failed = true;
      }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
    work(0);
    for (auto& th : pool) th.join();
    if (error) std::rethrow_exception(error);
  }

  for (const CountMap& part : counts) {
    for (const auto& [key, c] : part.entries()) {
      size_t cut = key.find('\0');
      PlayerKey pk{key.substr(0, cut), key.substr(cut + 1)};
      auto [it, fresh] = out.try_emplace(pk);
      PopulationPlayerStats& s = it->second;
      if (fresh) {
        s.site_name = pk.site_name;
        s.screen_name = pk.screen_name;
      }
      s.hand_count += c.hands;
      s.vpip_count += c.vpip;
      s.pfr_count += c.pfr;
      s.wwsf_opportunities += c.opportunities;
      s.wwsf_count += c.won;
    }
  }
  return out;
}

void save_population_stats(db::Conn& conn, const PopulationStats& stats) {
  std::vector<db::Params> rows;
  rows.reserve(stats.size());
  for (const auto& [key, s] : stats) {
    rows.push_back({s.site_name, s.screen_name, s.hand_count, s.vpip_count, s.pfr_count,
                    s.wwsf_opportunities, s.wwsf_count});
  }
  try {
    conn.execute("DELETE FROM player_population_stats");
    if (!rows.empty()) {
      conn.executemany(
          "INSERT INTO player_population_stats (site_name, screen_name, hand_count, vpip_count,"
          " pfr_count, wwsf_opportunities, wwsf_count) VALUES (?, ?, ?, ?, ?, ?, ?)",
          rows);
    }
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
}

std::optional<std::string> population_stats_computed_at(db::Conn& conn) {
  return conn.execute("SELECT MAX(computed_at) FROM player_population_stats").scalar().opt_text();
}

}  // namespace th::spots
