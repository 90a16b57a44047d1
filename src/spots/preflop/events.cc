/*
 * Turns the stored preflop actions of no-limit hold'em hands into one context per usable hand and
 * one event per fold, call or raise of the user. `walk_hero_preflop` cuts the id span into ranges;
 * a reader loads a range into a Chunk, a ChunkWalker replays it action by action, and
 * `EventSet::append` joins the parts in id order while shifting their indexes. Readers, chunks and
 * walkers belong to one worker; finished parts, spare sets and the result are shared under one
 * mutex. The same readers sum the fingerprint by which the cache decides what to walk. Positions
 * and cards travel as small codes and become text again in `view_of`.
 */
#include "spots/preflop/events.h"

#include <sqlite3.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

#include "common/error.h"
#include "db/connection.h"
#include "db/raw_reader.h"
#include "spots/nodes/workers.h"
#include "spots/positions.h"
#include "spots/starting_hands.h"

namespace th::spots {

// ---------------------------------------------------------------- positions

PositionCode position_code(std::string_view label) {
  // The code of a listed label is its index in POSITION_ORDER, so reordering that list changes the
  // meaning of codes in stored cache files.
  for (size_t i = 0; i < POSITION_ORDER.size(); ++i) {
    if (POSITION_ORDER[i] == label) return static_cast<PositionCode>(i);
  }
  // Labels "EP-3" and up are numbered from 11: "EP-3" gives 11 and "EP-4" gives 12.
  if (label.size() > 3 && label.substr(0, 3) == "EP-") {
    int k = 0;
    for (char ch : label.substr(3)) {
      // The limit on `k` ends long digit strings before the int can overflow.
      if (ch < '0' || ch > '9' || k > 1000) return NO_POSITION;
      k = k * 10 + (ch - '0');
    }
    // A leading zero is refused so that a code has a single spelling ("EP-03" gives no position).
    // The upper bound keeps these codes clear of CALLER_UNKNOWN.
    if (label[3] == '0' || k < 3 || 11 + (k - 3) >= CALLER_UNKNOWN) return NO_POSITION;
    return static_cast<PositionCode>(11 + (k - 3));
  }
  return NO_POSITION;
}

std::string position_text(PositionCode code) {
  // The reserved codes go first, because the last line would turn them into a made-up "EP-" label.
  // Code 12 gives 12 - 11 + 3, so "EP-4".
  if (code == NO_POSITION) return "";
  if (code == CALLER_UNKNOWN) return "?";
  if (code < POSITION_ORDER.size()) return std::string(POSITION_ORDER[code]);
  return "EP-" + std::to_string(code - 11 + 3);
}

// ---------------------------------------------------------------- cards

namespace {
// Lowest to highest: the index doubles as the rank's value in starting_hand_index, and packed
// cards are stored in the cache file, so the order of both strings is fixed.
constexpr std::string_view kRanks = "23456789TJQKA";
constexpr std::string_view kSuits = "cdhs";
}  // namespace

// Packs a card as rank times 4 plus suit: "2c" is 0, "Ah" is 12 * 4 + 2 = 50. Matching is
// case-sensitive, so "ah" gives NO_CARD.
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

// Finds the index of two cards in all_starting_hands, whichever comes first; unknown or equal
// cards give -1. For Ah (50) and Kh (46) the ranks are 12 and 11, suited, so the slot is (12 * 13
// + 11) * 2 + 1 = 335.
int starting_hand_index(uint8_t c1, uint8_t c2) {
  if (c1 >= 52 || c2 >= 52 || c1 == c2) return -1;
  // Built on first use; the language makes the initialisation of a local static safe when several
  // threads arrive together.
  static const std::vector<int> table = [] {
    // index by (high rank, low rank, suited)
    std::vector<int> t(13 * 13 * 2, -1);
    const auto& labels = all_starting_hands();
    for (size_t i = 0; i < labels.size(); ++i) {
      // Relies on the label naming its higher rank first, since the lookup below asks for (high,
      // low). Pairs and offsuit hands both use the unsuited slot.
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
  // Reached just for a value outside the three enumerators, which an enum read from raw bytes can
  // hold.
  return "fold";
}

// ---------------------------------------------------------------- event set

void advise_huge_pages(void* p, size_t bytes) {
  // Advises the whole 2 MiB pages inside the buffer: the start is rounded up and the end down, so
  // memory next to the buffer is not touched. From 4 MiB on, at least one whole page fits. The
  // result of madvise is ignored because it is a hint.
  constexpr uintptr_t kHuge = 2u << 20;
  if (bytes < 2 * kHuge) return;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Returns the index of an equal list, adding it when it is new. Index 0 is reserved for the empty
// list, which is why the search starts at 1.
uint16_t EventSet::intern_callers(const std::vector<PositionCode>& list) {
  if (list.empty()) return 0;
  for (size_t i = 1; i < caller_lists.size(); ++i) {
    if (caller_lists[i] == list) return static_cast<uint16_t>(i);
  }
  // Keeps the highest index at 65534, within the 16 bits an event has for it.
  if (caller_lists.size() >= 65535) throw ValueError("too many distinct caller lists");
  caller_lists.push_back(list);
  return static_cast<uint16_t>(caller_lists.size() - 1);
}

// Joins another set to this one. Its contexts, dates and caller lists land at new places, so the
// references to them are shifted or remapped on copies, and `more` stays as it was.
void EventSet::append(const EventSet& more) {
  // Grow by half again at least, so that many small appends stay linear.
  auto grow = [](auto& v, size_t extra) {
    if (v.size() + extra > v.capacity()) reserve_large(v, std::max(v.size() + extra, v.size() * 3 / 2));
  };
  // Both bases must be read before anything is added. With 1000 contexts here, an event of `more`
  // that refers to context 5 ends up at 1005.
  uint32_t ctx_base = static_cast<uint32_t>(contexts.size());
  uint32_t date_base = static_cast<uint32_t>(dates.size());
  grow(dates, more.dates.size());
  dates += more.dates;
  grow(contexts, more.contexts.size());
  for (HeroHandContext c : more.contexts) {
    c.date_offset += date_base;
    contexts.push_back(c);
  }
  std::vector<uint16_t> remap(more.caller_lists.size(), 0);
  // Lists are matched by content: one that is number 3 in `more` may be number 1 here. Entry 0 of
  // the map stays 0, the empty list.
  for (size_t i = 1; i < more.caller_lists.size(); ++i) remap[i] = intern_callers(more.caller_lists[i]);
  grow(events, more.events.size());
  for (HeroPreflopDecision e : more.events) {
    e.context += ctx_base;
    e.callers = remap[e.callers];
    events.push_back(e);
  }
}

// Makes a readable copy of one event and its context. Marker values (no position, no card, a NaN
// amount) become absent fields here, so users of the view need not know them.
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
  // Testing one card is enough, because parse_two_cards sets both or neither.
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
// Also serves as the separator in the position keys, so it must not be a real seat number.
constexpr int kNoSeat = INT_MIN;

enum ActKind : uint8_t {
  kDealt, kPostSB, kPostBB, kCheck, kFold, kCall, kRaise, kOtherPost, kOther
};

// Looks at the length first, so a text is compared with two candidates at most. Unlisted actions
// are kept as kOther because their row still shows that the player was dealt in.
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

// Rows of one id range, held in flat arrays that are reused range after
// range (no allocation per row once they have grown).
struct HandRow {
  int64_t id;
  int hero;
  int dealer;
  uint32_t date_offset;  // into Chunk::dates
  uint32_t date_length;
  double bb;  // NaN when null
  double ante;
};
struct PlayerRow {
  int64_t hand;
  int player;
  int seat;  // kNoSeat when null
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
  std::string dates;
  void clear() {
    hands.clear();
    players.clear();
    acts.clear();
    dates.clear();
  }
  void add_hand(int64_t id, int hero, int dealer, std::string_view date, double bb, double ante) {
    // The offset is the length of `dates` before the append. The text is copied because the view
    // may point into a SQLite row that is gone after the next step.
    hands.push_back(HandRow{id, hero, dealer, static_cast<uint32_t>(dates.size()),
                            static_cast<uint32_t>(date.size()), bb, ante});
    dates.append(date);
  }
};

// Parses "Ah Kd" into two packed cards (NO_CARD unless exactly two known).
void parse_two_cards(std::string_view text, uint8_t& c1, uint8_t& c2) {
  // Set first, so that each early return leaves both cards unknown; two equal cards count as
  // unknown too.
  c1 = c2 = NO_CARD;
  if (text.size() != 5 || text[2] != ' ') return;
  uint8_t a = pack_card(text.substr(0, 2)), b = pack_card(text.substr(3, 2));
  if (a == NO_CARD || b == NO_CARD || a == b) return;
  c1 = a;
  c2 = b;
}

ActRow act_row(int64_t hand, int player, std::string_view action, double amount,
               std::string_view cards) {
  ActRow a{hand, player, kind_of(action), NO_CARD, NO_CARD, amount};
  if (a.kind == kDealt) parse_two_cards(cards, a.c1, a.c2);
  return a;
}

// The preflop rows come from the covering index idx_hand_actions_preflop
// (the street condition and the order must stay as they are for it to serve).
const char* const kHandsSql =
    "SELECT id, hero_player_id, dealer_seat, start_date_utc, big_blind_amount, ante_amount"
    " FROM hands WHERE id > ? AND id <= ? AND hero_player_id IS NOT NULL"
    " AND game_type = 'Holdem' AND bet_type = 'NL' ORDER BY id";
// Also returns players of hands that the hands statement leaves out; the walker skips them. The
// order by hand id is what lets it match rows in one pass.
const char* const kPlayersSql =
    "SELECT hand_id, player_id, seat FROM hand_players WHERE hand_id > ? AND hand_id <= ?"
    " ORDER BY hand_id";
// Within a hand the rows must come in playing order, since the walker derives limps, raises and
// callers from what came before.
const char* const kActsSql =
    "SELECT hand_id, player_id, action, amount, cards FROM hand_actions"
    " WHERE hand_id > ? AND hand_id <= ? AND street = 'Preflop'"
    " ORDER BY hand_id, round_id, action_number";

// Chunk reader over a Conn (databases without a file, such as ":memory:").
void read_chunk(db::Conn& conn, int64_t lo, int64_t hi, Chunk& c) {
  c.clear();
  for (const db::Row& r : conn.execute(kHandsSql, {lo, hi})) {
    // A null dealer becomes 0, which `positions` treats as no button. A null big blind becomes
    // NaN, so that it stays apart from a blind of 0.
    c.add_hand(r[0].as_int(), static_cast<int>(r[1].as_int()), static_cast<int>(r[2].int_or(0)),
               r[3].text_or(""), r[4].is_null() ? std::nan("") : r[4].as_double(),
               r[5].double_or(0.0));
  }
  if (c.hands.empty()) return;
  for (const db::Row& r : conn.execute(kPlayersSql, {lo, hi})) {
    c.players.push_back(PlayerRow{r[0].as_int(), static_cast<int>(r[1].as_int()),
                                  r[2].is_null() ? kNoSeat : static_cast<int>(r[2].as_int())});
  }
  for (const db::Row& r : conn.execute(kActsSql, {lo, hi})) {
    c.acts.push_back(act_row(r[0].as_int(),
                             r[1].is_null() ? kNoPlayer : static_cast<int>(r[1].as_int()),
                             r[2].text_or(""), r[3].double_or(0.0),
                             r[4].is_text() ? r[4].as_text() : std::string()));
  }
}

// The walk's chunk statements on a read-only connection of its own.
class RawReader {
 public:
  // The statements are prepared on `db_`, so `db_` has to stay the first member: members are
  // initialised in the order of their declaration.
  explicit RawReader(const std::string& path)
      : db_(path, "preflop walk"),
        hands_(db_.prepare(kHandsSql)),
        players_(db_.prepare(kPlayersSql)),
        acts_(db_.prepare(kActsSql)) {}

  // Reads the rows of hands in (lo, hi] into `c`, in one read transaction so
  // that the three statements see one state.
  void read(int64_t lo, int64_t hi, Chunk& c) {
    c.clear();
    db_.in_read_transaction([&] {
      db_.bind_range(hands_, lo, hi);
      db_.for_rows(hands_, [&](sqlite3_stmt* s) {
        // SQLite returns 0 for a null number, which gives the dealer and the ante the same
        // defaults as in read_chunk. The big blind needs the type test because there null and 0
        // differ.
        c.add_hand(sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1),
                   sqlite3_column_int(s, 2), db::RawReader::text(s, 3),
                   sqlite3_column_type(s, 4) == SQLITE_NULL ? std::nan("")
                                                            : sqlite3_column_double(s, 4),
                   sqlite3_column_double(s, 5));
      });
      // Leaves just the lambda; the surrounding read transaction still ends in the normal way.
      if (c.hands.empty()) return;
      db_.bind_range(players_, lo, hi);
      db_.for_rows(players_, [&](sqlite3_stmt* s) {
        c.players.push_back(PlayerRow{
            sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1),
            sqlite3_column_type(s, 2) == SQLITE_NULL ? kNoSeat : sqlite3_column_int(s, 2)});
      });
      db_.bind_range(acts_, lo, hi);
      db_.for_rows(acts_, [&](sqlite3_stmt* s) {
        // Amounts matter for raises only, cards for dealt cards only.
        ActRow a{sqlite3_column_int64(s, 0),
                 sqlite3_column_type(s, 1) == SQLITE_NULL ? kNoPlayer : sqlite3_column_int(s, 1),
                 kind_of(db::RawReader::text(s, 2)), NO_CARD, NO_CARD, 0.0};
        if (a.kind == kRaise) a.amount = sqlite3_column_double(s, 3);
        if (a.kind == kDealt) parse_two_cards(db::RawReader::text(s, 4), a.c1, a.c2);
        c.acts.push_back(a);
      });
    });
  }

  // The fingerprint terms of the hands with a user player in (lo, hi].
  PreflopFingerprint id_sums(int64_t lo, int64_t hi) {
    // Prepared on first use, so readers that walk hands do not pay for it.
    if (!sums_) {
      sums_ = db_.prepare(
          "SELECT COUNT(*), COALESCE(MAX(id), 0), COALESCE(SUM(hero_player_id), 0),"
          " COALESCE(SUM(id), 0) FROM hands WHERE id > ? AND id <= ?"
          " AND hero_player_id IS NOT NULL");
    }
    db_.bind_range(sums_, lo, hi);
    PreflopFingerprint f;
    db_.for_rows(sums_, [&](sqlite3_stmt* s) {
      f = PreflopFingerprint{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1),
                             sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3)};
    });
    return f;
  }

 private:
  db::RawReader db_;
  sqlite3_stmt* hands_;
  sqlite3_stmt* players_;
  sqlite3_stmt* acts_;
  sqlite3_stmt* sums_ = nullptr;
};

// Per raise level: who raised, from where, to how much.
struct RaiseLevel {
  int player;
  PositionCode position;
  double amount;
};

// Walks chunks into event sets. Positions are memoised on what the dealt-in
// rule looks at, expressed in seats (the occupied dealt-in seats, the button
// and the blind posters' seats in acting order), so equal tables cost one
// lookup and every answer is the rule's own. One walker per thread.
class ChunkWalker {
 public:
  void walk(const Chunk& c, EventSet& out);

 private:
  // Fills pos_ with (player, position) for the hand's labelled players.
  void positions(const HandRow& h);
  // NO_POSITION can mean that the player is not in `pos_` or that the label has no code; `walk`
  // tells the two apart for the user.
  PositionCode pos_of(int player) const {
    for (const auto& [p, code] : pos_) {
      if (p == player) return code;
    }
    return NO_POSITION;
  }

  // Per hand scratch, reused.
  std::vector<std::pair<int, int>> roster_;   // (player, seat) with a seat
  std::vector<int> dealt_;                    // dealt-in players, ascending
  std::vector<std::pair<int, int>> seat_of_;  // dealt-in player -> seat, first id per seat
  std::vector<int> sb_players_, bb_players_;  // blind posters in acting order
  std::vector<int> key_;
  std::vector<std::pair<int, PositionCode>> pos_;
  std::vector<RaiseLevel> levels_;
  std::vector<PositionCode> callers_;

  struct KeyHash {
    // The result depends on the order of the values. A collision costs time but no correctness, as
    // the map compares whole keys.
    size_t operator()(const std::vector<int>& k) const {
      size_t h = 1469598103934665603ULL;
      for (int v : k) h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ULL;
      return h;
    }
  };
  // seat -> position code, by key
  std::unordered_map<std::vector<int>, std::vector<std::pair<int, PositionCode>>, KeyHash> memo_;
};

// Reduces the hand to a seat pattern, looks up the positions of that pattern, and translates seats
// back to players. `dealt_`, `roster_` and both poster lists must be filled for this hand
// beforehand.
void ChunkWalker::positions(const HandRow& h) {
  pos_.clear();
  seat_of_.clear();
  auto seat_taken = [&](int seat) {
    for (const auto& so : seat_of_) {
      if (so.second == seat) return true;
    }
    return false;
  };
  // `dealt_` is ascending, so when two players are listed on one seat the lower id keeps it and
  // the other gets no position.
  for (int player : dealt_) {
    for (const auto& [p, seat] : roster_) {
      if (p != player) continue;
      if (!seat_taken(seat)) seat_of_.emplace_back(player, seat);
      break;
    }
  }
  if (seat_of_.empty()) return;
  auto seat_of = [&](int player) {
    for (const auto& [p, seat] : seat_of_) {
      if (p == player) return seat;
    }
    return kNoSeat;
  };
  // The key: seats ascending, the button, then each poster list.
  key_.clear();
  // Seats 2, 5 and 7 with the button on 5, the small blind on 7 and the big blind on 2 give 2 5 7
  // | 5 | 7 | 2, where each bar is kNoSeat. Without the bars, a lone small blind and a lone big
  // blind on the same seat would share a key.
  for (const auto& so : seat_of_) key_.push_back(so.second);
  std::sort(key_.begin(), key_.end());
  key_.push_back(kNoSeat);
  key_.push_back(h.dealer);
  for (const std::vector<int>* posters : {&sb_players_, &bb_players_}) {
    key_.push_back(kNoSeat);
    for (int player : *posters) {
      int seat = seat_of(player);
      if (seat != kNoSeat) key_.push_back(seat);
    }
  }
  auto it = memo_.find(key_);
  if (it == memo_.end()) {
    // The rule itself, on a table whose players are named by their seats.
    std::map<int, int> seat_by_player;
    std::set<int> dealt_in;
    BlindPosters posters;
    size_t k = 0;
    // Reads the key back apart. In the example above the first loop stops at index 3, the jump
    // leads to 6 where the small blinds start, and the big blinds begin after the next separator.
    for (; key_[k] != kNoSeat; ++k) {
      seat_by_player[key_[k]] = key_[k];
      dealt_in.insert(key_[k]);
    }
    k += 3;  // separator, button, separator
    for (; key_[k] != kNoSeat; ++k) posters.small_blind.push_back(key_[k]);
    for (++k; k < key_.size(); ++k) posters.big_blind.push_back(key_[k]);
    std::optional<int> button;
    if (h.dealer != 0) button = h.dealer;
    std::vector<std::pair<int, PositionCode>> by_seat;
    for (const auto& [seat, label] :
         dealt_in_seat_positions(seat_by_player, button, dealt_in, &posters)) {
      by_seat.emplace_back(seat, position_code(label));
    }
    // Bounds the memory of a long walk. Clearing costs no more than working the patterns out
    // again, and it comes before the insert so that `it` stays valid.
    if (memo_.size() > 4096) memo_.clear();
    it = memo_.emplace(key_, std::move(by_seat)).first;
  }
  for (const auto& [seat, code] : it->second) {
    for (const auto& [player, s] : seat_of_) {
      if (s == seat) {
        pos_.emplace_back(player, code);
        break;
      }
    }
  }
}

void ChunkWalker::walk(const Chunk& c, EventSet& out) {
  // Cursors into the players and actions. The three arrays are sorted by hand id, so they move
  // forward only, passing over rows of hands that are not in `c.hands`.
  size_t pi = 0, ai = 0;
  for (const HandRow& h : c.hands) {
    while (pi < c.players.size() && c.players[pi].hand < h.id) ++pi;
    while (ai < c.acts.size() && c.acts[ai].hand < h.id) ++ai;
    // The hand's rows are now [p0, pi) and [a0, ai).
    const size_t p0 = pi, a0 = ai;
    while (pi < c.players.size() && c.players[pi].hand == h.id) ++pi;
    while (ai < c.acts.size() && c.acts[ai].hand == h.id) ++ai;

    roster_.clear();
    for (size_t i = p0; i < pi; ++i) {
      if (c.players[i].seat != kNoSeat) roster_.emplace_back(c.players[i].player, c.players[i].seat);
    }
    dealt_.clear();
    sb_players_.clear();
    bb_players_.clear();
    // A first pass over the actions: positions depend on the full set of dealt-in players and
    // blind posters, so they must be known before the replay below. A row of any kind that names a
    // player marks that player as dealt in.
    for (size_t i = a0; i < ai; ++i) {
      const ActRow& a = c.acts[i];
      if (a.player == kNoPlayer) continue;
      dealt_.push_back(a.player);
      if (a.kind == kPostSB) sb_players_.push_back(a.player);
      if (a.kind == kPostBB) bb_players_.push_back(a.player);
    }
    std::sort(dealt_.begin(), dealt_.end());
    dealt_.erase(std::unique(dealt_.begin(), dealt_.end()), dealt_.end());
    positions(h);
    const PositionCode hero_pos = pos_of(h.hero);
    // Asks whether the user is in `pos_` at all, since pos_of also returns NO_POSITION for a label
    // without a code.
    bool hero_labelled = false;
    for (const auto& pp : pos_) hero_labelled |= pp.first == h.hero;
    // Nothing has been added to `out` for this hand yet, so it leaves no trace there.
    if (!hero_labelled) continue;
    int dealt_count = 0;
    for (int player : dealt_) {
      for (const auto& r : roster_) {
        if (r.first == player) {
          ++dealt_count;
          break;
        }
      }
    }

    HeroHandContext ctx;
    ctx.hand_id = h.id;
    ctx.big_blind_amount = h.bb;
    ctx.date_offset = static_cast<uint32_t>(out.dates.size());
    // The capped length is also what gets appended, so the offsets of later dates stay right.
    ctx.date_length = static_cast<uint16_t>(std::min<uint32_t>(h.date_length, 65535));
    out.dates.append(c.dates, h.date_offset, ctx.date_length);
    ctx.hero_position = hero_pos;
    ctx.num_players = static_cast<uint8_t>(std::min<size_t>(pi - p0, 255));
    ctx.num_dealt = static_cast<uint8_t>(std::min(dealt_count, 255));
    // NaN compares unequal to 0, so without the second test an unknown ante would count as one.
    ctx.has_ante = h.ante != 0.0 && !std::isnan(h.ante);
    // The context is pushed after its events, at the end of the loop body. Skipping to the next
    // hand in between would leave events that point at the wrong context.
    const uint32_t ctx_index = static_cast<uint32_t>(out.contexts.size());
    const bool few_positioned = pos_.size() <= 2;
    const bool has_bb = !std::isnan(h.bb) && h.bb > 0;

    int raise_count = 0;
    bool any_limp = false, hero_limped = false, limp_before_first_raise = false;
    bool oop_blind = false, hero_posted_oop = false, sb_seen = false;
    levels_.clear();
    callers_.clear();
    uint16_t callers_index = 0;  // interned callers_, kept in step with it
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
      // A big blind post or a check by someone not placed in the big blind means a bet was already
      // matched out of position. From then on the user's decisions do not count as unopened, and
      // if it was the user, not as facing an open raise either.
      if ((a.kind == kPostBB || a.kind == kCheck) && a.player != kNoPlayer &&
          pos_of(a.player) != POS_BB) {
        oop_blind = true;
        if (a.player == h.hero) hero_posted_oop = true;
      }
      if (a.player == kNoPlayer || (a.kind != kFold && a.kind != kCall && a.kind != kRaise)) {
        continue;
      }
      // The event describes the table before this action, so it must be recorded before the raise
      // and call bookkeeping below. After a raise and one call, a user's raise is stored with one
      // raise before it and one caller.
      if (a.player == h.hero) {
        HeroPreflopDecision e;
        e.context = ctx_index;
        e.hero_action = a.kind == kFold   ? PreflopAction::kFold
                        : a.kind == kCall ? PreflopAction::kCall
                                          : PreflopAction::kRaise;
        e.raise_count_before = static_cast<uint8_t>(std::min(raise_count, 255));
        e.hero_position = hero_pos;
        // NaN stands for no size and stays when nobody raised or the big blind is unknown; a raise
        // amount of 1.50 at a big blind of 0.50 gives 3.0.
        e.facing_size_bb = std::numeric_limits<double>::quiet_NaN();
        if (!levels_.empty()) {
          e.facing_position = levels_.back().position;
          if (has_bb) e.facing_size_bb = levels_.back().amount / h.bb;
        }
        if (raise_count == 0 && !any_limp && !oop_blind) e.flags |= EV_UNOPENED;
        // The last level is the raise being faced and the one below it is what that raise
        // answered. If the user opened and two others re-raised, the level below belongs to the
        // first of them, so the flag stays off.
        if (levels_.size() >= 2 && levels_[levels_.size() - 2].player == h.hero) {
          e.flags |= EV_VS_OWN_RAISE;
        }
        // Exactly one raise, no limp before it, and the user neither limped nor posted out of
        // position. A small blind post must have been seen, unless at most two players have
        // positions.
        if (raise_count == 1 && !limp_before_first_raise && !hero_limped && !hero_posted_oop &&
            (sb_seen || few_positioned)) {
          e.flags |= EV_FACING_OPEN_RAISE;
        }
        e.callers_in_pot = static_cast<uint8_t>(std::min<size_t>(callers_.size(), 255));
        // Interned when the user acts, so lists that no event refers to are not stored. Here 0
        // means empty or not interned yet.
        if (callers_index == 0 && !callers_.empty()) callers_index = out.intern_callers(callers_);
        e.callers = callers_index;
        out.events.push_back(e);
      }
      if (a.kind == kRaise) {
        // Must be read before the raise is added, as `levels_` is empty just at the first raise.
        if (levels_.empty()) limp_before_first_raise = any_limp;
        levels_.push_back(RaiseLevel{a.player, pos_of(a.player), a.amount});
        ++raise_count;
      } else if (a.kind == kCall) {
        if (raise_count == 0) {
          any_limp = true;
          if (a.player == h.hero) hero_limped = true;
        } else {
          PositionCode p = pos_of(a.player);
          // A caller without a position still gets an entry, so the list length matches the number
          // of calls. A re-raise does not clear the list: it holds the calls of raises made so far
          // in the hand, and a player who calls twice appears twice.
          callers_.push_back(p == NO_POSITION ? CALLER_UNKNOWN : p);
          callers_index = 0;
        }
      }
    }
    out.contexts.push_back(ctx);
  }
}

// Whether reads may go through connections of our own: the database is a
// file and the caller has no open transaction whose rows they would miss.
bool own_connections(db::Conn& conn) {
  return db::has_own_file(conn.path()) && !conn.in_transaction();
}

// Splits the ids (lo - 1, hi] into ranges of `width`.
std::vector<std::pair<int64_t, int64_t>> id_ranges(int64_t lo, int64_t hi, int64_t width) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // A range excludes its first number and includes its second, as the statements' "id > ? AND id
  // <= ?" expects. Ids 1 to 10 at width 4 give (0, 4], (4, 8] and (8, 10]. The width must be
  // positive or the loop would not end.
  for (int64_t start = lo - 1; start < hi; start += width) {
    ranges.emplace_back(start, std::min(hi, start + width));
  }
  return ranges;
}

// Runs fn(reader, state, range index) for every range on up to `threads`
// workers, each with its own RawReader on `path` and its own State; ranges
// are handed out in order. Rethrows the first failure once every worker
// stopped.
template <typename State, typename Fn>
void on_workers(const std::string& path, size_t ranges, int threads, Fn fn) {
  std::atomic<size_t> next{0};
  // There are never more workers than ranges, and at least one.
  run_workers(std::max(1, std::min<int>(threads, static_cast<int>(ranges))),
              [&](const std::atomic<bool>& stop) {
                // Created inside the worker, so that neither the connection nor the state is
                // shared between threads.
                RawReader reader(path);
                State state;
                for (size_t i = next++; i < ranges && !stop; i = next++) fn(reader, state, i);
              });
}

}  // namespace

// Computes the fingerprint of the user's hands above `after_id`. Its four terms can be summed per
// id range and then combined, which is what allows the parallel route.
PreflopFingerprint hero_hands_fingerprint(db::Conn& conn, int64_t after_id, int threads) {
  const char* const sql =
      "SELECT COUNT(*), COALESCE(MAX(id), 0), COALESCE(SUM(hero_player_id), 0),"
      " COALESCE(SUM(id), 0) FROM hands WHERE hero_player_id IS NOT NULL AND id > ?";
  if (threads <= 1 || !own_connections(conn)) {
    // An aggregate without grouping returns one row even over no hands, so the row is there to
    // read.
    auto row = conn.execute(sql, {after_id}).fetchone();
    return PreflopFingerprint{(*row)[0].as_int(), (*row)[1].as_int(), (*row)[2].as_int(),
                              (*row)[3].as_int()};
  }
  auto top = conn.execute("SELECT COALESCE(MAX(id), 0) FROM hands").fetchone();
  const int64_t hi = (*top)[0].as_int();
  if (hi <= after_id) return {};
  // The width is rounded up so that there are no more ranges than threads: 1003 ids on 4 threads
  // give (1003 + 3) / 4 = 251, thus three ranges of 251 and one of 250.
  auto ranges = id_ranges(after_id + 1, hi, (hi - after_id + threads - 1) / threads);
  std::vector<PreflopFingerprint> parts(ranges.size());
  struct None {};
  on_workers<None>(conn.path(), ranges.size(), threads, [&](RawReader& r, None&, size_t i) {
    // A worker writes to the element of its own range and the vector does not grow, so no lock is
    // needed.
    parts[i] = r.id_sums(ranges[i].first, ranges[i].second);
  });
  PreflopFingerprint all;
  for (const auto& p : parts) {
    all.count += p.count;
    // A range without hands reports 0 as its highest id and so does not disturb the maximum.
    all.max_id = std::max(all.max_id, p.max_id);
    all.sum_player_ids += p.sum_player_ids;
    all.sum_ids += p.sum_ids;
  }
  return all;
}

EventSet walk_hero_preflop(db::Conn& conn, const WalkOptions& options) {
  // Finds the span that really holds hands to walk. An upper limit of 0 or less means no limit.
  auto bounds = conn.execute(
                        "SELECT MIN(id), MAX(id) FROM hands WHERE hero_player_id IS NOT NULL"
                        " AND id > ? AND id <= ?",
                        {options.after_id,
                         options.up_to_id > 0 ? options.up_to_id
                                              : std::numeric_limits<int64_t>::max()})
                    .fetchone();
  EventSet out;
  // MIN over no rows is null, so there is nothing to walk.
  if (!bounds || (*bounds)[0].is_null()) return out;
  const auto ranges = id_ranges((*bounds)[0].as_int(), (*bounds)[1].as_int(),
                                std::max<int64_t>(1, options.range_hands));
  if (!own_connections(conn)) {
    // One walker serves all ranges in order, so it can write straight into the result and its
    // memoised positions carry over.
    ChunkWalker walker;
    Chunk chunk;
    for (const auto& [a, b] : ranges) {
      read_chunk(conn, a, b, chunk);
      walker.walk(chunk, out);
    }
    return out;
  }
  // Each range is walked into a set of its own; finished sets are appended to
  // the result in range order by whichever worker completes the run, and
  // then reused for later ranges (their memory is already in place).
  const int64_t span = (*bounds)[1].as_int() - (*bounds)[0].as_int() + 1;
  // Ids are unique, so the span is an upper bound for the contexts. Events and date bytes are
  // estimates: 100,000 ids reserve room for 125,000 events and 2,000,000 bytes, and `append` grows
  // them when that is too little.
  reserve_large(out.contexts, static_cast<size_t>(span));
  reserve_large(out.events, static_cast<size_t>(span + span / 4));
  reserve_large(out.dates, static_cast<size_t>(span) * 20);
  // Guards `out` as well, since whichever worker finishes a run of ranges appends to it.
  std::mutex mu;
  std::vector<std::unique_ptr<EventSet>> done(ranges.size());  // guarded by mu
  std::vector<std::unique_ptr<EventSet>> spare;                 // guarded by mu
  size_t next_to_append = 0;                                    // guarded by mu
  struct Worker {
    ChunkWalker walker;
    Chunk chunk;
  };
  on_workers<Worker>(conn.path(), ranges.size(), options.threads,
                     [&](RawReader& reader, Worker& w, size_t i) {
                       std::unique_ptr<EventSet> part;
                       {
                         // Held just long enough to take a spare set; reading and walking run
                         // without the lock.
                         std::lock_guard lock(mu);
                         if (!spare.empty()) {
                           part = std::move(spare.back());
                           spare.pop_back();
                         }
                       }
                       if (part) {
                         part->contexts.clear();
                         part->events.clear();
                         part->dates.clear();
                         // Drops the old caller lists but keeps entry 0, the empty list that
                         // intern_callers and the events rely on.
                         part->caller_lists.resize(1);
                       } else {
                         part = std::make_unique<EventSet>();
                       }
                       reader.read(ranges[i].first, ranges[i].second, w.chunk);
                       w.walker.walk(w.chunk, *part);
                       std::lock_guard lock(mu);
                       done[i] = std::move(part);
                       // Appends as far as there is no gap. If range 2 finishes first it waits in
                       // `done`; range 0 then appends itself, and range 1 appends both 1 and 2.
                       // This keeps the contexts in ascending id order however the threads are
                       // scheduled.
                       while (next_to_append < done.size() && done[next_to_append]) {
                         out.append(*done[next_to_append]);
                         spare.push_back(std::move(done[next_to_append]));
                         ++next_to_append;
                       }
                     });
  return out;
}

}  // namespace th::spots
