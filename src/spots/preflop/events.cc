#include "spots/preflop/events.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "common/error.h"
#include "db/connection.h"
#include "spots/positions.h"
#include "spots/starting_hands.h"

namespace th::spots {

// ---------------------------------------------------------------- positions

PositionCode position_code(std::string_view label) {
  for (size_t i = 0; i < POSITION_ORDER.size(); ++i) {
    if (POSITION_ORDER[i] == label) return static_cast<PositionCode>(i);
  }
  if (label.size() > 3 && label.substr(0, 3) == "EP-") {
    int k = 0;
    for (char ch : label.substr(3)) {
      if (ch < '0' || ch > '9' || k > 1000) return NO_POSITION;
      k = k * 10 + (ch - '0');
    }
    if (label[3] == '0' || k < 3 || 11 + (k - 3) >= CALLER_UNKNOWN) return NO_POSITION;
    return static_cast<PositionCode>(11 + (k - 3));
  }
  return NO_POSITION;
}

std::string position_text(PositionCode code) {
  if (code == NO_POSITION) return "";
  if (code == CALLER_UNKNOWN) return "?";
  if (code < POSITION_ORDER.size()) return std::string(POSITION_ORDER[code]);
  return "EP-" + std::to_string(code - 11 + 3);
}

// ---------------------------------------------------------------- cards

namespace {
constexpr std::string_view kRanks = "23456789TJQKA";
constexpr std::string_view kSuits = "cdhs";
}  // namespace

uint8_t pack_card(std::string_view card) {
  if (card.size() != 2) return NO_CARD;
  size_t r = kRanks.find(card[0]);
  size_t s = kSuits.find(card[1]);
  if (r == std::string_view::npos || s == std::string_view::npos) return NO_CARD;
  return static_cast<uint8_t>(r * 4 + s);
}

std::string card_text(uint8_t packed) {
  if (packed >= 52) return "";
  return std::string{kRanks[packed / 4], kSuits[packed % 4]};
}

int starting_hand_index(uint8_t c1, uint8_t c2) {
  if (c1 >= 52 || c2 >= 52 || c1 == c2) return -1;
  static const std::vector<int> table = [] {
    // index by (high rank, low rank, suited)
    std::vector<int> t(13 * 13 * 2, -1);
    const auto& labels = all_starting_hands();
    for (size_t i = 0; i < labels.size(); ++i) {
      const std::string& l = labels[i];
      int a = static_cast<int>(kRanks.find(l[0]));
      int b = static_cast<int>(kRanks.find(l[1]));
      bool suited = l.size() == 3 && l[2] == 's';
      t[(a * 13 + b) * 2 + (suited ? 1 : 0)] = static_cast<int>(i);
    }
    return t;
  }();
  int r1 = c1 / 4, r2 = c2 / 4;
  int hi = std::max(r1, r2), lo = std::min(r1, r2);
  bool suited = r1 != r2 && c1 % 4 == c2 % 4;
  return table[(hi * 13 + lo) * 2 + (suited ? 1 : 0)];
}

std::string_view action_name(PreflopAction a) {
  switch (a) {
    case PreflopAction::kFold: return "fold";
    case PreflopAction::kCall: return "call";
    case PreflopAction::kRaise: return "raise";
  }
  return "fold";
}

// ---------------------------------------------------------------- event set

uint16_t EventSet::intern_callers(const std::vector<PositionCode>& list) {
  if (list.empty()) return 0;
  for (size_t i = 1; i < caller_lists.size(); ++i) {
    if (caller_lists[i] == list) return static_cast<uint16_t>(i);
  }
  if (caller_lists.size() >= 65535) throw ValueError("too many distinct caller lists");
  caller_lists.push_back(list);
  return static_cast<uint16_t>(caller_lists.size() - 1);
}

void EventSet::append(const EventSet& more) {
  uint32_t ctx_base = static_cast<uint32_t>(contexts.size());
  uint32_t date_base = static_cast<uint32_t>(dates.size());
  dates += more.dates;
  contexts.reserve(contexts.size() + more.contexts.size());
  for (HeroHandContext c : more.contexts) {
    c.date_offset += date_base;
    contexts.push_back(c);
  }
  std::vector<uint16_t> remap(more.caller_lists.size(), 0);
  for (size_t i = 1; i < more.caller_lists.size(); ++i) remap[i] = intern_callers(more.caller_lists[i]);
  events.reserve(events.size() + more.events.size());
  for (HeroPreflopDecision e : more.events) {
    e.context += ctx_base;
    e.callers = remap[e.callers];
    events.push_back(e);
  }
}

DecisionView view_of(const EventSet& set, const HeroPreflopDecision& e) {
  const HeroHandContext& c = set.context_of(e);
  DecisionView v;
  v.hand_id = c.hand_id;
  v.hero_position = position_text(e.hero_position);
  v.hero_action = std::string(action_name(e.hero_action));
  v.raise_count_before = e.raise_count_before;
  if (e.facing_position != NO_POSITION) v.facing_position = position_text(e.facing_position);
  if (e.has_facing_size()) v.facing_size_bb = e.facing_size_bb;
  v.unopened = e.unopened();
  v.is_vs_own_raise = e.is_vs_own_raise();
  if (c.card1 != NO_CARD) v.hero_cards = card_text(c.card1) + " " + card_text(c.card2);
  v.start_date_utc = std::string(set.start_date(c));
  if (!std::isnan(c.big_blind_amount)) v.big_blind_amount = c.big_blind_amount;
  v.num_players = c.num_players;
  v.num_dealt = c.num_dealt;
  v.has_ante = c.has_ante;
  v.facing_open_raise = e.facing_open_raise();
  v.callers_in_pot = e.callers_in_pot;
  for (PositionCode p : set.caller_lists[e.callers]) v.caller_positions.push_back(position_text(p));
  return v;
}

// ---------------------------------------------------------------- walk

namespace {

constexpr int kNoPlayer = INT_MIN;

enum ActKind : uint8_t {
  kDealt, kPostSB, kPostBB, kCheck, kFold, kCall, kRaise, kOtherPost, kOther
};

ActKind kind_of(std::string_view a) {
  switch (a.size()) {
    case 4:
      if (a == "Fold") return kFold;
      if (a == "Call") return kCall;
      break;
    case 5:
      if (a == "Raise") return kRaise;
      if (a == "Check") return kCheck;
      break;
    case 7:
      if (a == "Post SB") return kPostSB;
      if (a == "Post BB") return kPostBB;
      break;
    case 11:
      if (a == "Dealt Cards") return kDealt;
      break;
    default:
      break;
  }
  return a.substr(0, 5) == "Post " ? kOtherPost : kOther;
}

struct HandRow {
  int64_t id;
  int hero;
  int dealer;
  std::string date;
  double bb;  // NaN when null
  double ante;
};
struct PlayerRow {
  int64_t hand;
  int player;
  int seat;  // INT_MIN when null
};
struct ActRow {
  int64_t hand;
  int player;  // kNoPlayer when null
  ActKind kind;
  uint8_t c1, c2;  // dealt cards when exactly two known cards
  double amount;
};

struct Chunk {
  std::vector<HandRow> hands;
  std::vector<PlayerRow> players;
  std::vector<ActRow> acts;
};

// Parses "Ah Kd" into two packed cards (NO_CARD unless exactly two known).
void parse_two_cards(std::string_view text, uint8_t& c1, uint8_t& c2) {
  c1 = c2 = NO_CARD;
  if (text.size() != 5 || text[2] != ' ') return;
  uint8_t a = pack_card(text.substr(0, 2)), b = pack_card(text.substr(3, 2));
  if (a == NO_CARD || b == NO_CARD || a == b) return;
  c1 = a;
  c2 = b;
}

const char* const kHandsSql =
    "SELECT id, hero_player_id, dealer_seat, start_date_utc, big_blind_amount, ante_amount"
    " FROM hands WHERE id > ? AND id <= ? AND hero_player_id IS NOT NULL"
    " AND game_type = 'Holdem' AND bet_type = 'NL' ORDER BY id";
const char* const kPlayersSql =
    "SELECT hand_id, player_id, seat FROM hand_players WHERE hand_id > ? AND hand_id <= ?"
    " ORDER BY hand_id";
const char* const kActsSql =
    "SELECT hand_id, player_id, action, amount, cards FROM hand_actions"
    " WHERE hand_id > ? AND hand_id <= ? AND street = 'Preflop'"
    " ORDER BY hand_id, round_id, action_number";

// Chunk reader over a Conn (any connection, including in-memory files).
Chunk read_chunk(db::Conn& conn, int64_t lo, int64_t hi) {
  Chunk c;
  for (const db::Row& r : conn.execute(kHandsSql, {lo, hi})) {
    c.hands.push_back(HandRow{r[0].as_int(), static_cast<int>(r[1].as_int()),
                              static_cast<int>(r[2].int_or(0)), r[3].text_or(""),
                              r[4].is_null() ? std::nan("") : r[4].as_double(),
                              r[5].double_or(0.0)});
  }
  if (c.hands.empty()) return c;
  for (const db::Row& r : conn.execute(kPlayersSql, {lo, hi})) {
    c.players.push_back(PlayerRow{r[0].as_int(), static_cast<int>(r[1].as_int()),
                                  r[2].is_null() ? INT_MIN : static_cast<int>(r[2].as_int())});
  }
  for (const db::Row& r : conn.execute(kActsSql, {lo, hi})) {
    ActRow a{r[0].as_int(), r[1].is_null() ? kNoPlayer : static_cast<int>(r[1].as_int()),
             kind_of(r[2].text_or("")), NO_CARD, NO_CARD, r[3].double_or(0.0)};
    if (a.kind == kDealt && r[4].is_text()) parse_two_cards(r[4].as_text(), a.c1, a.c2);
    c.acts.push_back(a);
  }
  return c;
}

// A read-only connection of its own to a database file, reading chunks with
// the raw SQLite interface (no per-value objects).
class RawReader {
 public:
  explicit RawReader(const std::string& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) fail("open");
    sqlite3_busy_timeout(db_, 30000);
    // Read through a memory map and a larger page cache: the walk reads each
    // page once, in order.
    sqlite3_exec(db_, "PRAGMA mmap_size = 1073741824", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    hands_ = prepare(kHandsSql);
    players_ = prepare(kPlayersSql);
    acts_ = prepare(kActsSql);
  }
  ~RawReader() {
    for (sqlite3_stmt* s : {hands_, players_, acts_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  RawReader(const RawReader&) = delete;
  RawReader& operator=(const RawReader&) = delete;

  Chunk read(int64_t lo, int64_t hi) {
    Chunk c;
    // One read transaction for the three statements, so they see one state.
    exec("BEGIN");
    try {
      bind(hands_, lo, hi);
      while (step(hands_)) {
        const unsigned char* d = sqlite3_column_text(hands_, 3);
        c.hands.push_back(HandRow{
            sqlite3_column_int64(hands_, 0), sqlite3_column_int(hands_, 1),
            sqlite3_column_int(hands_, 2),
            d ? std::string(reinterpret_cast<const char*>(d), sqlite3_column_bytes(hands_, 3))
              : std::string(),
            sqlite3_column_type(hands_, 4) == SQLITE_NULL ? std::nan("")
                                                          : sqlite3_column_double(hands_, 4),
            sqlite3_column_double(hands_, 5)});
      }
      if (!c.hands.empty()) {
        bind(players_, lo, hi);
        while (step(players_)) {
          c.players.push_back(PlayerRow{
              sqlite3_column_int64(players_, 0), sqlite3_column_int(players_, 1),
              sqlite3_column_type(players_, 2) == SQLITE_NULL ? INT_MIN
                                                              : sqlite3_column_int(players_, 2)});
        }
        bind(acts_, lo, hi);
        while (step(acts_)) {
          const unsigned char* t = sqlite3_column_text(acts_, 2);
          std::string_view action =
              t ? std::string_view(reinterpret_cast<const char*>(t), sqlite3_column_bytes(acts_, 2))
                : std::string_view();
          ActRow a{sqlite3_column_int64(acts_, 0),
                   sqlite3_column_type(acts_, 1) == SQLITE_NULL ? kNoPlayer
                                                                : sqlite3_column_int(acts_, 1),
                   kind_of(action), NO_CARD, NO_CARD, sqlite3_column_double(acts_, 3)};
          if (a.kind == kDealt) {
            const unsigned char* cs = sqlite3_column_text(acts_, 4);
            if (cs) {
              parse_two_cards(std::string_view(reinterpret_cast<const char*>(cs),
                                               sqlite3_column_bytes(acts_, 4)),
                              a.c1, a.c2);
            }
          }
          c.acts.push_back(a);
        }
      }
    } catch (...) {
      exec("ROLLBACK");
      throw;
    }
    exec("COMMIT");
    return c;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    throw db::DbError("OperationalError", std::string("preflop walk ") + what + ": " + msg);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail("prepare");
    return s;
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail("read");
  }
  void bind(sqlite3_stmt* s, int64_t lo, int64_t hi) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, lo);
    sqlite3_bind_int64(s, 2, hi);
  }
  bool step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("step");
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* hands_ = nullptr;
  sqlite3_stmt* players_ = nullptr;
  sqlite3_stmt* acts_ = nullptr;
};

// Per raise level: who raised, from where, to how much.
struct RaiseLevel {
  int player;
  PositionCode position;
  double amount;
};

// Walks one chunk into `out` (hands in increasing id).
void walk_chunk(const Chunk& c, EventSet& out) {
  size_t pi = 0, ai = 0;
  std::map<int, int> seat_by_player;
  std::set<int> dealt_in;
  std::map<int, PositionCode> pos;
  std::vector<RaiseLevel> levels;
  std::vector<PositionCode> callers;
  for (const HandRow& h : c.hands) {
    while (pi < c.players.size() && c.players[pi].hand < h.id) ++pi;
    while (ai < c.acts.size() && c.acts[ai].hand < h.id) ++ai;
    size_t p0 = pi, a0 = ai;
    while (pi < c.players.size() && c.players[pi].hand == h.id) ++pi;
    while (ai < c.acts.size() && c.acts[ai].hand == h.id) ++ai;

    seat_by_player.clear();
    dealt_in.clear();
    for (size_t i = p0; i < pi; ++i) {
      if (c.players[i].seat != INT_MIN) seat_by_player[c.players[i].player] = c.players[i].seat;
    }
    BlindPosters posters;
    for (size_t i = a0; i < ai; ++i) {
      const ActRow& a = c.acts[i];
      if (a.player == kNoPlayer) continue;
      dealt_in.insert(a.player);
      if (a.kind == kPostSB) posters.small_blind.push_back(a.player);
      if (a.kind == kPostBB) posters.big_blind.push_back(a.player);
    }
    std::optional<int> button;
    if (h.dealer != 0) button = h.dealer;
    std::map<int, std::string> labels =
        dealt_in_seat_positions(seat_by_player, button, dealt_in, &posters);
    auto hero_it = labels.find(h.hero);
    if (hero_it == labels.end()) continue;
    pos.clear();
    for (const auto& [pid, label] : labels) pos[pid] = position_code(label);
    auto pos_of = [&](int player) {
      auto it = pos.find(player);
      return it == pos.end() ? NO_POSITION : it->second;
    };
    const PositionCode hero_pos = pos_of(h.hero);
    int dealt_count = 0;
    for (int pid : dealt_in) dealt_count += seat_by_player.count(pid) ? 1 : 0;

    HeroHandContext ctx;
    ctx.hand_id = h.id;
    ctx.big_blind_amount = h.bb;
    ctx.date_offset = static_cast<uint32_t>(out.dates.size());
    ctx.date_length = static_cast<uint16_t>(std::min<size_t>(h.date.size(), 65535));
    out.dates.append(h.date, 0, ctx.date_length);
    ctx.hero_position = hero_pos;
    ctx.num_players = static_cast<uint8_t>(std::min<size_t>(pi - p0, 255));
    ctx.num_dealt = static_cast<uint8_t>(std::min(dealt_count, 255));
    ctx.has_ante = h.ante != 0.0 && !std::isnan(h.ante);
    const uint32_t ctx_index = static_cast<uint32_t>(out.contexts.size());
    const bool few_positioned = labels.size() <= 2;
    const bool has_bb = !std::isnan(h.bb) && h.bb > 0;

    int raise_count = 0;
    bool any_limp = false, hero_limped = false, limp_before_first_raise = false;
    bool oop_blind = false, hero_posted_oop = false, sb_seen = false;
    levels.clear();
    callers.clear();
    for (size_t i = a0; i < ai; ++i) {
      const ActRow& a = c.acts[i];
      if (a.kind == kDealt) {
        if (a.player == h.hero) {
          ctx.card1 = a.c1;
          ctx.card2 = a.c2;
        }
        continue;
      }
      if (a.kind == kPostSB) sb_seen = true;
      if ((a.kind == kPostBB || a.kind == kCheck) && a.player != kNoPlayer &&
          pos_of(a.player) != POS_BB) {
        oop_blind = true;
        if (a.player == h.hero) hero_posted_oop = true;
      }
      if (a.player == kNoPlayer || (a.kind != kFold && a.kind != kCall && a.kind != kRaise)) {
        continue;
      }
      if (a.player == h.hero) {
        HeroPreflopDecision e;
        e.context = ctx_index;
        e.hero_action = a.kind == kFold   ? PreflopAction::kFold
                        : a.kind == kCall ? PreflopAction::kCall
                                          : PreflopAction::kRaise;
        e.raise_count_before = static_cast<uint8_t>(std::min(raise_count, 255));
        e.hero_position = hero_pos;
        e.facing_size_bb = std::numeric_limits<double>::quiet_NaN();
        if (!levels.empty()) {
          e.facing_position = levels.back().position;
          if (has_bb) e.facing_size_bb = levels.back().amount / h.bb;
        }
        if (raise_count == 0 && !any_limp && !oop_blind) e.flags |= EV_UNOPENED;
        if (levels.size() >= 2 && levels[levels.size() - 2].player == h.hero) {
          e.flags |= EV_VS_OWN_RAISE;
        }
        if (raise_count == 1 && !limp_before_first_raise && !hero_limped && !hero_posted_oop &&
            (sb_seen || few_positioned)) {
          e.flags |= EV_FACING_OPEN_RAISE;
        }
        e.callers_in_pot = static_cast<uint8_t>(std::min<size_t>(callers.size(), 255));
        e.callers = out.intern_callers(callers);
        out.events.push_back(e);
      }
      if (a.kind == kRaise) {
        if (levels.empty()) limp_before_first_raise = any_limp;
        PositionCode p = pos_of(a.player);
        levels.push_back(RaiseLevel{a.player, p, a.amount});
        ++raise_count;
      } else if (a.kind == kCall) {
        if (raise_count == 0) {
          any_limp = true;
          if (a.player == h.hero) hero_limped = true;
        } else {
          PositionCode p = pos_of(a.player);
          callers.push_back(p == NO_POSITION ? CALLER_UNKNOWN : p);
        }
      }
    }
    out.contexts.push_back(ctx);
  }
}

// The hero hands' id bounds within (after, up_to].
std::pair<int64_t, int64_t> id_bounds(db::Conn& conn, int64_t after, int64_t up_to) {
  db::Cursor cur = conn.execute(
      "SELECT MIN(id), MAX(id) FROM hands WHERE hero_player_id IS NOT NULL AND id > ? AND id <= ?",
      {after, up_to > 0 ? up_to : std::numeric_limits<int64_t>::max()});
  auto row = cur.fetchone();
  if (!row || (*row)[0].is_null()) return {0, -1};
  return {(*row)[0].as_int(), (*row)[1].as_int()};
}

bool is_file_path(const std::string& path) {
  return !path.empty() && path != ":memory:" && path.rfind("file:", 0) != 0;
}

}  // namespace

EventSet walk_hero_preflop(db::Conn& conn, const WalkOptions& options) {
  auto [lo, hi] = id_bounds(conn, options.after_id, options.up_to_id);
  EventSet out;
  if (hi < lo) return out;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (int64_t start = lo - 1; start < hi; start += WALK_RANGE_HANDS) {
    ranges.emplace_back(start, std::min(hi, start + WALK_RANGE_HANDS));
  }
  const int threads = std::max(1, std::min<int>(options.threads, static_cast<int>(ranges.size())));
  if (!is_file_path(conn.path())) {
    for (const auto& [a, b] : ranges) walk_chunk(read_chunk(conn, a, b), out);
    return out;
  }
  // Ranges are handed out in order; each worker walks its ranges into its own
  // set, and the sets are joined in range order.
  std::vector<EventSet> parts(ranges.size());
  std::atomic<size_t> next{0};
  std::vector<std::future<void>> workers;
  const std::string path = conn.path();
  for (int t = 0; t < threads; ++t) {
    workers.push_back(std::async(std::launch::async, [&] {
      RawReader reader(path);
      for (size_t i = next++; i < ranges.size(); i = next++) {
        walk_chunk(reader.read(ranges[i].first, ranges[i].second), parts[i]);
      }
    }));
  }
  std::exception_ptr failure;
  for (auto& w : workers) {
    try {
      w.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  for (const EventSet& part : parts) out.append(part);
  return out;
}

}  // namespace th::spots
