/*
 * Keeps an in-memory, column-wise copy of the stored postflop facts and answers node, tree,
 * frequency and count queries from it. facts_snapshot compares the store's state with the held
 * copy under one process-wide lock, then returns that copy, extends it by a segment for newer
 * hands or loads everything again; a null result means that SQL has to answer. A load has three
 * stages: workers read ranges of hands into parts with ids of their own, the parts' ids are merged
 * into the snapshot's dictionaries, and the rows are grouped by line and matchup. Queries turn
 * their filters into a Selection of ids and per-seat flags, then scan entry ranges or seats. A
 * published snapshot is not changed, so a reader can go on using one while a newer one takes its
 * place.
 */
#include "spots/nodes/facts_cache.h"

#include <sqlite3.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>
#include <mutex>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "db/connection.h"
#include "db/identities.h"
#include "db/raw_reader.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/facts_reader.h"
#include "spots/nodes/live_walk.h"
#include "spots/nodes/workers.h"
#include "spots/preflop/cache.h"
#include "spots/tokens.h"

namespace th::spots {

namespace {

// Marks an absent 32-bit id. Part::hand_flop also uses kNone - 1, for a hand without a row, so
// local flop ids must stay below both.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint16_t kNoFlop = 0xFFFF;    // the hand has no flop key
constexpr uint16_t kNoHandRow = 0xFFFE;  // facts whose hand row is missing
// With 0xFFF0 flops the highest id is 0xFFEF, so a 16-bit flop id cannot collide with kNoHandRow
// or kNoFlop.
constexpr uint16_t kMaxFlops = 0xFFF0;
// Class ids (0 for none) fit a tree accumulator's fixed array.
constexpr std::size_t kMaxClasses = 16;
// Appended segments beyond this make the next check load everything again.
constexpr std::size_t kMaxSegments = 48;

// Transparent hashing lets the index be searched with a string_view, so looking up a text read
// from a row builds no std::string.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Texts interned to dense ids in first-seen order. With `nullable`, id 0
// stands for NULL and texts start at 1.
struct Dict {
  explicit Dict(bool nullable = false) : nullable(nullable) {
    if (nullable) items.emplace_back();
  }
  bool nullable;
  std::vector<std::string> items;
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> index;

  // Returns the id of `s`, appending it when new. An id is a position in `items` and does not
  // change later, which is what lets a snapshot grow while its older segments keep their ids.
  uint32_t intern(std::string_view s) {
    // Small vocabularies (tokens, classes, positions) are searched in place.
    if (items.size() <= 24) {
      // Slot 0 of a nullable dictionary is an empty placeholder; skipping it keeps a real empty
      // text from being taken for NULL.
      for (std::size_t i = nullable ? 1 : 0; i < items.size(); ++i) {
        if (items[i] == s) return static_cast<uint32_t>(i);
      }
    }
    auto it = index.find(s);
    if (it != index.end()) return it->second;
    uint32_t id = static_cast<uint32_t>(items.size());
    items.emplace_back(s);
    // The index is filled even while the short scan answers, because find() looks only here and
    // intern() moves over to it once there are more than 24 items.
    index.emplace(items.back(), id);
    return id;
  }
  // Looks up without adding. The NULL placeholder is not in the index, so a nullable dictionary
  // never answers 0 here.
  std::optional<uint32_t> find(std::string_view s) const {
    auto it = index.find(s);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const { return items.size(); }
};

// One fact row as queries see it. Its line and partition are held by the Range that covers it; the
// rest is reached through `seat` in the segment's seat columns.
struct Entry {
  uint32_t seat;   // segment-local seat
  uint16_t token;  // token id
  uint8_t cls;     // class id, 0 for none
  uint8_t meta;    // street (0 Flop, 1 Turn, 2 River) | actor_is_subject << 2
};
// 4 + 2 + 1 + 1 bytes without padding. A wider field would enlarge the array that has one element
// per fact row.
static_assert(sizeof(Entry) == 8);

// A run of entries sharing one line and one partition, from `begin` up to but not including `end`,
// in ascending seat order.
struct Range {
  uint32_t line;
  uint32_t partition;
  uint32_t begin, end;  // entries
};

// Seat flags.
constexpr uint8_t kIp = 1, kPfr = 2, kHero = 4;

// Matchup partition of a seat: user flag, ip, pot type id, position id.
uint32_t partition_of(bool hero, bool ip, uint32_t pot, uint32_t pos) {
  // Pot and position get 8 bits each, so both ids must be at most 255, which extend_ids enforces.
  // A user seat out of position with pot id 2 and position id 3 gives 131072 + 0 + 512 + 3 =
  // 131587. Selection::partition_matches takes the same bits apart, so the two must change
  // together.
  return (static_cast<uint32_t>(hero) << 17) | (static_cast<uint32_t>(ip) << 16) | (pot << 8) | pos;
}

// One stretch of hands (ascending ids; every hand id above the previous
// segment's).
struct Segment {
  std::vector<int64_t> hand_id;
  std::vector<uint16_t> hand_flop;
  // Hand h owns the seats from hand_first_seat[h] up to hand_first_seat[h + 1]; the extra last
  // element closes the last hand.
  std::vector<uint32_t> hand_first_seat;  // size hands + 1
  std::vector<int64_t> seat_hand_id;
  std::vector<int64_t> seat_player;
  std::vector<uint32_t> seat_account;  // kNone: no roster name or site
  std::vector<uint32_t> seat_summary;
  std::vector<uint8_t> seat_pos, seat_villain, seat_pot, seat_flags;
  // Entries by (line, partition, seat); ranges by (line, partition).
  std::vector<Entry> entries;
  std::vector<Range> ranges;
  // Ranges are stored in line order, so two neighbouring elements bound the ranges of one line.
  std::vector<uint32_t> line_first;  // line id -> first range; size lines known + 1
  std::vector<uint32_t> by_partition;  // range indices by (partition, line)
  struct PartitionSpan {
    uint32_t partition, begin, end;  // into by_partition
  };
  std::vector<PartitionSpan> partitions;

  // Gives the half-open span of a line in `ranges`. Lines interned after this segment was built
  // lie past the end of line_first; the check gives them an empty span, where an older segment
  // would otherwise be read out of bounds.
  std::pair<uint32_t, uint32_t> line_ranges(uint32_t line) const {
    if (line + 1 >= line_first.size()) return {0, 0};
    return {line_first[line], line_first[line + 1]};
  }
  // An estimate from element counts, not vector capacities. A hand's 14 bytes are its 8-byte id,
  // 2-byte flop and 4-byte first seat.
  std::size_t bytes() const {
    return hand_id.size() * 14 + seat_hand_id.size() * 36 + entries.size() * sizeof(Entry) +
           ranges.size() * (sizeof(Range) + 4) + line_first.size() * 4;
  }
};

}  // namespace

// Extending a snapshot copies the dictionaries but shares the segments by pointer. This works
// because ids are only ever appended: an old segment's ids mean the same texts in the longer
// dictionaries.
class FactsSnapshot {
 public:
  Dict lines, tokens, classes{true}, positions{true}, pots{true}, flops, accounts, summaries;
  std::vector<std::shared_ptr<const Segment>> segments;
  // Seats are numbered from 0 within a segment; adding the base gives the global seat that indexes
  // Selection::seat_ok. With segments of 100 and 40 seats the bases are 0 and 100, and seat 5 of
  // the second is 105.
  std::vector<uint32_t> seat_base;  // global index of each segment's first seat
  uint32_t seat_count = 0;
  // Moves up even when the hands read had no facts, so an empty stretch is not read again at the
  // next check.
  int64_t max_hand_id = 0;  // highest hand id the copy has looked at

  int64_t bytes() const {
    int64_t b = 0;
    for (const auto& s : segments) b += static_cast<int64_t>(s->bytes());
    for (const Dict* d : {&lines, &tokens, &classes, &positions, &pots, &flops, &accounts, &summaries}) {
      for (const auto& t : d->items) b += static_cast<int64_t>(t.size() + 48);
    }
    return b;
  }
};

namespace {

// ---------------------------------------------------------------- loading

std::string_view text_at(sqlite3_stmt* s, int col) { return db::RawReader::text(s, col); }
bool null_at(sqlite3_stmt* s, int col) { return sqlite3_column_type(s, col) == SQLITE_NULL; }

// Rows the copy cannot represent: the load is abandoned and SQL answers.
struct Unrepresentable {
  std::string why;
};

// (parent line, token) -> line: an open-addressing table (one probe run in
// one array), since every fact row after a seat's first looks one up.
class ChildTable {
 public:
  // The number of slots must stay a power of two, because size - 1 serves as the bit mask for
  // probing.
  ChildTable() : slots_(1024, Slot{kEmpty, 0}) {}
  // The value under `key`, inserting `fresh_value()` when absent.
  template <typename Fresh>
  uint32_t get_or_add(uint64_t key, Fresh&& fresh_value) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (true) {
      Slot& s = slots_[i];
      if (s.key == key) return s.value;
      if (s.key == kEmpty) break;
      i = (i + 1) & mask;
    }
    // The callback runs before the table changes and must not add to this table itself, or the
    // free slot `i` found above would no longer be valid.
    uint32_t v = fresh_value();
    // At most half the slots are in use, so a probe always reaches an empty slot and ends. With
    // 1024 slots the 513th key doubles the table, and insert() probes afresh because the mask has
    // changed.
    if (2 * (used_ + 1) > slots_.size()) {
      grow();
      return insert(key, v);
    }
    slots_[i] = Slot{key, v};
    ++used_;
    return v;
  }

 private:
  struct Slot {
    uint64_t key;
    uint32_t value;
  };
  // Keys are a 32-bit line shifted left by 16 with a 16-bit token below it, 48 bits in all, so all
  // ones cannot be a real key.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static std::size_t hash(uint64_t k) {
    k *= 0x9E3779B97F4A7C15ull;
    // Folds the high half into the low one, since the mask keeps only low bits and a
    // multiplication mixes the high bits best.
    return static_cast<std::size_t>(k ^ (k >> 32));
  }
  // For keys known to be absent: it compares no keys, so one already present would be stored
  // twice.
  uint32_t insert(uint64_t key, uint32_t v) {
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash(key) & mask;
    while (slots_[i].key != kEmpty) i = (i + 1) & mask;
    slots_[i] = Slot{key, v};
    ++used_;
    return v;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{kEmpty, 0});
    // After the swap `old` holds the filled slots and slots_ the larger empty table. used_
    // restarts at 0 because insert() counts every key again.
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old) {
      if (s.key != kEmpty) insert(s.key, s.value);
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

// Identifies a seat's tokens and street breaks without building their text. `line` stands for all
// tokens before the last, `token` is the last, and bit i of `changes` says that token i opens a
// new street. "X,B50,C | X,X" changes street at token 3, so `changes` is 8.
struct SummaryKey {
  uint32_t line, token;
  uint64_t changes;
  bool operator==(const SummaryKey&) const = default;
};
struct SummaryKeyHash {
  std::size_t operator()(const SummaryKey& k) const {
    uint64_t h = ((uint64_t{k.line} << 16) | k.token) * 0x9E3779B97F4A7C15ull;
    h ^= (k.changes + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

// What one worker reads for a stretch of hand ids, with ids of its own.
struct Part {
  std::unordered_map<SummaryKey, uint32_t, SummaryKeyHash> summary_ids;
  Dict lines, tokens, classes{true}, positions{true}, pots{true}, flops, sites, names{true},
      summaries;
  // Lines as a trie: (parent line, token) -> line; line 0 is the root "".
  ChildTable children;
  std::vector<uint32_t> line_length;  // text length per line
  std::vector<int64_t> hand_id;
  std::vector<uint32_t> hand_flop;  // local flop id, kNone: null, kNone - 1: no hand row
  std::vector<uint32_t> hand_site;  // local site id, kNone: null
  std::vector<uint32_t> hand_first_seat;
  // seat_rows counts the rows of each seat. The row arrays carry no seat number, so build_segment
  // recovers it by walking them with these counts.
  std::vector<uint32_t> seat_hand, seat_name, seat_summary, seat_rows;
  std::vector<int64_t> seat_player;
  std::vector<uint8_t> seat_pos, seat_villain, seat_pot, seat_flags;
  // Rows in primary-key order (seat by seat).
  std::vector<uint32_t> row_line;
  std::vector<uint16_t> row_token;
  std::vector<uint8_t> row_cls, row_meta;
};

// One row per fact in primary-key order: the per-row columns packed where
// they are small (actor, street, ip, pfr, user flag), and the seat's fixed
// columns (positions, pot type, roster name) on its first row only.
constexpr const char* kFactsSql =
    "SELECT f.hand_id, f.subject_player_id, f.node_index, length(f.line_prefix), f.action_token,"
    " (f.actor_is_subject != 0)"
    " | (CASE f.node_street WHEN 'Flop' THEN 0 WHEN 'Turn' THEN 2 WHEN 'River' THEN 4 ELSE 6 END)"
    " | ((f.subject_ip != 0) << 3) | ((f.subject_is_pfr != 0) << 4)"
    " | ((f.subject_is_hero != 0) << 5),"
    " f.subject_hand_class,"
    " CASE WHEN f.node_index = 0 THEN f.subject_position END,"
    " CASE WHEN f.node_index = 0 THEN f.villain_position END,"
    " CASE WHEN f.node_index = 0 THEN f.pot_type END,"
    " CASE WHEN f.node_index = 0 THEN (SELECT p.name FROM hand_players p"
    " WHERE p.hand_id = f.hand_id AND p.player_id = f.subject_player_id) END"
    " FROM hand_node_facts f WHERE f.hand_id > ? AND f.hand_id <= ?"
    " ORDER BY f.hand_id, f.subject_player_id, f.node_index";
// Ordered by id because read_hands merges these rows with the hand ids collected from the facts.
constexpr const char* kHandsSql =
    "SELECT h.id, h.flop_key, h.site_name FROM hands h WHERE h.id > ? AND h.id <= ? ORDER BY h.id";

// Reads stretches of the store on a read-only connection of its own.
class PartReader {
 public:
  explicit PartReader(const std::string& path) : reader_(path, "node facts copy", 4096) {
    facts_ = reader_.prepare(kFactsSql);
    hands_ = reader_.prepare(kHandsSql);
  }

  // Reads the facts of hands in (lo, hi] into `p`, in one read transaction.
  void read(int64_t lo, int64_t hi, Part& p) {
    // One transaction covers all reads of a range, so its facts and hand rows come from the same
    // state of the database. Ranges read by other workers may see another state, which is why
    // facts_snapshot checks the store again after a load.
    reader_.in_read_transaction([&] {
      // Resets both statements when the block is left, by an exception too, so that neither is
      // still in mid-scan when the transaction ends.
      struct Reset {
        sqlite3_stmt* a;
        sqlite3_stmt* b;
        ~Reset() {
          sqlite3_reset(a);
          sqlite3_reset(b);
        }
      } reset{facts_, hands_};
      reserve(lo, hi, p);
      // Must run before read_hands, which fills columns only for the hands collected here.
      read_facts(lo, hi, p);
      read_hands(lo, hi, p);
    });
  }

 private:
  void read_facts(int64_t lo, int64_t hi, Part& p) {
    bind(facts_, lo, hi);
    int64_t cur_hand = 0, cur_player = 0;
    bool any = false;
    if (p.lines.size() == 0) p.lines.intern("");
    // intern() may return a known line or append one, so the loop adds lengths just for the lines
    // that lack one, including the root on the first call.
    auto sync_lengths = [&] {
      while (p.line_length.size() < p.lines.size()) {
        p.line_length.push_back(static_cast<uint32_t>(p.lines.items[p.line_length.size()].size()));
      }
    };
    uint32_t prev_line = 0, prev_tok = 0;
    // A seat's full-line summary is known by its last line, last token and
    // where the street changes; its text is made once per distinct summary.
    std::vector<uint32_t> seat_tokens;
    std::vector<uint8_t> seat_streets;
    uint64_t street_changes = 0;
    uint8_t last_street = 255;
    // Closes the seat whose rows have ended by giving it a summary id. It runs at every change of
    // seat and once after the last row; the first call has no seat to close yet.
    auto finish_seat = [&] {
      if (!any) return;
      // Street changes are kept as one bit per token in 64 bits, so a seat with 64 or more tokens
      // skips the key and has its text built and interned directly.
      if (seat_tokens.size() >= 64) {
        p.seat_summary.push_back(p.summaries.intern(summary_text(p, seat_tokens, seat_streets)));
        return;
      }
      SummaryKey key{prev_line, prev_tok, street_changes};
      auto [it, fresh] = p.summary_ids.try_emplace(key, 0);
      if (fresh) it->second = p.summaries.intern(summary_text(p, seat_tokens, seat_streets));
      p.seat_summary.push_back(it->second);
    };
    while (step(facts_)) {
      int64_t h = sqlite3_column_int64(facts_, 0), player = sqlite3_column_int64(facts_, 1);
      // Bit 0 is the actor, bits 1 and 2 the street, bit 3 ip, bit 4 pfr and bit 5 the user flag.
      // A Turn row where the subject acts in position is 1 + 2 + 8 = 11, and (11 >> 1) & 3 gives
      // street 1.
      const int64_t packed = sqlite3_column_int64(facts_, 5);
      const uint8_t st = static_cast<uint8_t>((packed >> 1) & 3);
      if (st == 3) throw Unrepresentable{"a street other than Flop, Turn and River"};
      const uint8_t flags = ((packed >> 3) & 1 ? kIp : 0) | ((packed >> 4) & 1 ? kPfr : 0) |
                            ((packed >> 5) & 1 ? kHero : 0);
      auto opt_id = [&](Dict& d, int col) -> uint32_t {
        return null_at(facts_, col) ? 0 : d.intern(text_at(facts_, col));
      };
      // Rows arrive ordered by hand, subject and node index, so a seat's rows are contiguous and a
      // change of hand or player starts a new seat.
      if (!any || h != cur_hand || player != cur_player) {
        finish_seat();
        if (!any || h != cur_hand) {
          // Taken before the seat is added, so it is the index that the hand's first seat is about
          // to get.
          p.hand_first_seat.push_back(static_cast<uint32_t>(p.seat_hand.size()));
          p.hand_id.push_back(h);
        }
        // The query delivers positions, pot type and name only on node index 0. A seat starting at
        // another index would have them all recorded as NULL.
        if (sqlite3_column_int64(facts_, 2) != 0) throw Unrepresentable{"a seat without node 0"};
        // The seat's fixed columns (a property of the hand and subject).
        uint32_t pos = opt_id(p.positions, 7), vpos = opt_id(p.positions, 8),
                 pot = opt_id(p.pots, 9);
        // The seat columns keep these ids in 8 bits; a larger one would be cut off and name
        // another value.
        if (pos > 255 || vpos > 255 || pot > 255) {
          throw Unrepresentable{"too many positions or pot types"};
        }
        any = true;
        cur_hand = h;
        cur_player = player;
        p.seat_hand.push_back(static_cast<uint32_t>(p.hand_id.size() - 1));
        p.seat_player.push_back(player);
        p.seat_name.push_back(opt_id(p.names, 10));
        p.seat_pos.push_back(static_cast<uint8_t>(pos));
        p.seat_villain.push_back(static_cast<uint8_t>(vpos));
        p.seat_pot.push_back(static_cast<uint8_t>(pot));
        p.seat_flags.push_back(flags);
        p.seat_rows.push_back(0);
        seat_tokens.clear();
        seat_streets.clear();
        street_changes = 0;
        last_street = 255;
      } else if (p.seat_flags.back() != flags) {
        // Flags are stored once per seat and decide its partition, so rows that disagree have no
        // representation.
        throw Unrepresentable{"seat columns differ between rows"};
      }
      ++p.seat_rows.back();
      std::string_view token = text_at(facts_, 4);
      uint32_t tok = p.tokens.intern(token);
      uint32_t cls = opt_id(p.classes, 6);
      // A token id must fit 16 bits for row_token and for the low part of the child table's key; a
      // class id must fit 8.
      if (tok > 0xFFFF || cls > 255) throw Unrepresentable{"too many tokens or classes"};
      // The line before this row: the root on a seat's first row, else the
      // previous row's line and token (the stored prefix's length checked).
      const int64_t stored_length = sqlite3_column_int64(facts_, 3);
      uint32_t line = 0;
      if (p.seat_rows.back() == 1) {
        if (stored_length != 0) throw Unrepresentable{"a first row after a line"};
      } else {
        // Goes one step down the trie by the previous row's token. The text is built only when
        // this pair is new: after rows X and B50 the third row's line is "X|B50".
        line = p.children.get_or_add((uint64_t{prev_line} << 16) | prev_tok, [&] {
          std::string text = prev_line == 0 ? p.tokens.items[prev_tok]
                                            : p.lines.items[prev_line] + "|" + p.tokens.items[prev_tok];
          uint32_t id = p.lines.intern(text);
          sync_lengths();
          return id;
        });
        // Only lengths are compared, which spares reading the stored prefix. SQLite counts
        // characters while line_length counts bytes, so they agree for ASCII tokens; a mismatch
        // gives up the load.
        if (p.line_length[line] != stored_length) {
          throw Unrepresentable{"a line prefix that is not the tokens before it"};
        }
      }
      prev_line = line;
      prev_tok = tok;
      p.row_line.push_back(line);
      p.row_token.push_back(static_cast<uint16_t>(tok));
      p.row_cls.push_back(static_cast<uint8_t>(cls));
      // Bits 0 and 1 hold the street and bit 2 the actor, so a Turn row where the subject acts is
      // 1 | 4 = 5.
      p.row_meta.push_back(static_cast<uint8_t>(st | ((packed & 1) ? 4 : 0)));
      // The seat's first token is not a change of street, and a shift by 64 or more would be
      // undefined, hence the two limits on the token count.
      if (!seat_tokens.empty() && st != last_street && seat_tokens.size() < 64) {
        street_changes |= uint64_t{1} << seat_tokens.size();
      }
      seat_tokens.push_back(tok);
      seat_streets.push_back(st);
      last_street = st;
    }
    finish_seat();
    // The closing element, one more than there are hands. A part without rows holds just this one.
    p.hand_first_seat.push_back(static_cast<uint32_t>(p.seat_hand.size()));
  }

  // Sizes the part from the rows of a sample of its first ids, so the
  // arrays are not copied over and over as they grow.
  void reserve(int64_t lo, int64_t hi, Part& p) {
    constexpr int64_t kSample = 2000;
    // Prepared on first use and kept for the later ranges this worker reads.
    if (!count_) {
      count_ = reader_.prepare(
          "SELECT COUNT(*), COALESCE(SUM(node_index = 0), 0) FROM hand_node_facts"
          " WHERE hand_id > ? AND hand_id <= ?");
    }
    const int64_t window = std::min(kSample, hi - lo);
    bind(count_, lo, lo + window);
    double rows = 0, seats = 0;
    if (step(count_)) {
      rows = static_cast<double>(sqlite3_column_int64(count_, 0));
      seats = static_cast<double>(sqlite3_column_int64(count_, 1));
    }
    sqlite3_reset(count_);
    // An empty sample says nothing about the rest, so the arrays are left to grow as needed. The
    // test on `window` also protects the division below.
    if (window <= 0 || rows == 0) return;
    // Scales the sample up with a tenth to spare: 8000 rows in the first 2000 of 100000 ids give a
    // factor of 55 and room for 440000 rows.
    const double scale = 1.1 * static_cast<double>(hi - lo) / static_cast<double>(window);
    const auto n_rows = static_cast<std::size_t>(rows * scale);
    const auto n_seats = static_cast<std::size_t>(seats * scale);
    p.row_line.reserve(n_rows);
    p.row_token.reserve(n_rows);
    p.row_cls.reserve(n_rows);
    p.row_meta.reserve(n_rows);
    for (auto* v : {&p.seat_hand, &p.seat_name, &p.seat_summary, &p.seat_rows}) v->reserve(n_seats);
    p.seat_player.reserve(n_seats);
    for (auto* v : {&p.seat_pos, &p.seat_villain, &p.seat_pot, &p.seat_flags}) v->reserve(n_seats);
    // Reckons with two seats per hand. Where hands have fewer, the vector simply grows.
    p.hand_id.reserve(n_seats / 2 + 1);
    p.hand_first_seat.reserve(n_seats / 2 + 2);
  }

  // "X,B50,C | X,X": tokens joined by "," within a street, " | " between.
  static std::string summary_text(const Part& p, const std::vector<uint32_t>& tokens,
                                  const std::vector<uint8_t>& streets) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i) out += streets[i] == streets[i - 1] ? "," : " | ";
      out += p.tokens.items[tokens[i]];
    }
    return out;
  }

  // Merges the hand rows with p.hand_id, both ascending. Rows of hands without facts are passed
  // over. A hand with facts but no row keeps the initial kNone - 1, which build_segment turns into
  // kNoHandRow.
  void read_hands(int64_t lo, int64_t hi, Part& p) {
    p.hand_flop.assign(p.hand_id.size(), kNone - 1);
    p.hand_site.assign(p.hand_id.size(), kNone);
    if (p.hand_id.empty()) return;
    bind(hands_, lo, hi);
    std::size_t i = 0;
    while (step(hands_) && i < p.hand_id.size()) {
      int64_t id = sqlite3_column_int64(hands_, 0);
      while (i < p.hand_id.size() && p.hand_id[i] < id) ++i;
      if (i == p.hand_id.size() || p.hand_id[i] != id) continue;
      p.hand_flop[i] = null_at(hands_, 1) ? kNone : p.flops.intern(text_at(hands_, 1));
      p.hand_site[i] = null_at(hands_, 2) ? kNone : p.sites.intern(text_at(hands_, 2));
      ++i;
    }
  }

  void bind(sqlite3_stmt* st, int64_t lo, int64_t hi) { reader_.bind_range(st, lo, hi); }
  bool step(sqlite3_stmt* st) { return reader_.step(st); }

  db::RawReader reader_;
  sqlite3_stmt* facts_ = nullptr;
  sqlite3_stmt* hands_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

// Maps local ids to global ones, interning texts the snapshot lacks; NULL stays 0 on both sides.
// If the part has X as 0 and C as 1 while the snapshot knows only C, as 0, then X becomes 1 and
// the map is {1, 0}.
std::vector<uint32_t> remap(const Dict& local, Dict& global) {
  std::vector<uint32_t> m(local.size());
  for (std::size_t i = 0; i < local.size(); ++i) {
    m[i] = (local.nullable && i == 0) ? 0 : global.intern(local.items[i]);
  }
  return m;
}

// Local ids of one part in the snapshot's ids.
struct Maps {
  std::vector<uint32_t> lines, tokens, classes, positions, pots, flops, summaries, accounts;
};

// Adds ids before it checks the limits, so a throw leaves the dictionaries extended. That does no
// harm to the copy in use, because load() works on a snapshot of its own and drops it.
Maps extend_ids(Part& p, FactsSnapshot& snap) {
  Maps m;
  m.lines = remap(p.lines, snap.lines);
  m.tokens = remap(p.tokens, snap.tokens);
  m.classes = remap(p.classes, snap.classes);
  m.positions = remap(p.positions, snap.positions);
  m.pots = remap(p.pots, snap.pots);
  m.flops = remap(p.flops, snap.flops);
  m.summaries = remap(p.summaries, snap.summaries);
  // The limits follow the widths of the stored ids. They are checked on the merged dictionaries
  // because parts can each be small enough while their union is not. kMaxClasses includes the NULL
  // entry, which leaves room for 15 classes.
  if (snap.tokens.size() > 0xFFFF || snap.classes.size() > kMaxClasses ||
      snap.positions.size() > 255 || snap.pots.size() > 255 || snap.flops.size() > kMaxFlops) {
    throw Unrepresentable{"too many distinct values"};
  }
  // Accounts: the hand's site and the seat's roster name.
  m.accounts.resize(p.seat_hand.size());
  std::string key;
  for (std::size_t k = 0; k < p.seat_hand.size(); ++k) {
    uint32_t site = p.hand_site[p.seat_hand[k]], name = p.seat_name[k];
    if (site == kNone || name == 0) {
      m.accounts[k] = kNone;
      continue;
    }
    key.assign(p.sites.items[site]);
    // The separator keeps pairs apart that would otherwise run together, such as "ab" with "c" and
    // "a" with "bc". select() builds its lookup key in the same form, so both places must change
    // together.
    key += '\x1f';
    key += p.names.items[name];
    m.accounts[k] = snap.accounts.intern(key);
  }
  // Only the rows and seats are needed from here on.
  p.lines = Dict();
  p.summaries = Dict();
  p.children = ChildTable();
  p.line_length = {};
  p.summary_ids = {};
  p.names = Dict(true);
  return m;
}

// Turns parts (in hand order) into one segment over the snapshot's ids,
// which `maps` already extended. Frees the parts as it goes.
Segment build_segment(std::vector<Part>& parts, const std::vector<Maps>& maps,
                      const FactsSnapshot& snap) {
  // Every part must have gone through extend_ids first: the line tables below are sized by
  // snap.lines.size(), and a line added later would fall outside them.
  Segment s;
  std::size_t hands = 0, seats = 0, rows = 0;
  for (const Part& p : parts) {
    hands += p.hand_id.size();
    seats += p.seat_hand.size();
    rows += p.row_line.size();
  }
  s.hand_id.reserve(hands);
  s.hand_flop.reserve(hands);
  s.hand_first_seat.reserve(hands + 1);
  for (auto* v : {&s.seat_hand_id, &s.seat_player}) v->reserve(seats);
  for (auto* v : {&s.seat_account, &s.seat_summary}) v->reserve(seats);
  for (auto* v : {&s.seat_pos, &s.seat_villain, &s.seat_pot, &s.seat_flags}) v->reserve(seats);
  for (std::size_t pi = 0; pi < parts.size(); ++pi) {
    const Part& p = parts[pi];
    const Maps& m = maps[pi];
    // Seats of earlier parts come first, so this part's local seat numbers shift by this amount.
    const uint32_t seat0 = static_cast<uint32_t>(s.seat_hand_id.size());
    for (std::size_t i = 0; i < p.hand_id.size(); ++i) {
      uint32_t f = p.hand_flop[i];
      s.hand_id.push_back(p.hand_id[i]);
      s.hand_flop.push_back(f == kNone       ? kNoFlop
                            : f == kNone - 1 ? kNoHandRow
                                             : static_cast<uint16_t>(m.flops[f]));
      // The part's own closing element is not copied, since the next part's first hand takes its
      // place; the segment's is pushed after the last part.
      s.hand_first_seat.push_back(seat0 + p.hand_first_seat[i]);
    }
    for (std::size_t i = 0; i < p.seat_hand.size(); ++i) {
      s.seat_hand_id.push_back(p.hand_id[p.seat_hand[i]]);
      s.seat_player.push_back(p.seat_player[i]);
      s.seat_account.push_back(m.accounts[i]);
      s.seat_summary.push_back(m.summaries[p.seat_summary[i]]);
      s.seat_pos.push_back(static_cast<uint8_t>(m.positions[p.seat_pos[i]]));
      s.seat_villain.push_back(static_cast<uint8_t>(m.positions[p.seat_villain[i]]));
      s.seat_pot.push_back(static_cast<uint8_t>(m.pots[p.seat_pot[i]]));
      s.seat_flags.push_back(p.seat_flags[i]);
    }
    // From here on only the part's rows are needed.
    Part& done = parts[pi];
    // seat_rows and the row columns stay, because the two passes over the rows below still read
    // them.
    done.hand_id = {};
    done.hand_flop = {};
    done.hand_site = {};
    done.hand_first_seat = {};
    done.seat_hand = {};
    done.seat_name = {};
    done.seat_summary = {};
    done.seat_player = {};
    done.seat_pos = {};
    done.seat_villain = {};
    done.seat_pot = {};
    done.seat_flags = {};
  }
  s.hand_first_seat.push_back(static_cast<uint32_t>(seats));

  // Dense partition ranks in ascending partition order.
  std::vector<uint32_t> part_of(seats), part_ids;
  {
    std::vector<uint32_t> all(seats);
    for (std::size_t i = 0; i < seats; ++i) {
      all[i] = partition_of(s.seat_flags[i] & kHero, s.seat_flags[i] & kIp, s.seat_pot[i],
                            s.seat_pos[i]);
    }
    // Partition numbers are sparse bit patterns. Dense ranks let a plain array count them, and
    // because ranks follow numeric order, sorting by rank is sorting by partition.
    part_ids = all;
    std::sort(part_ids.begin(), part_ids.end());
    part_ids.erase(std::unique(part_ids.begin(), part_ids.end()), part_ids.end());
    std::unordered_map<uint32_t, uint32_t> rank;
    for (uint32_t r = 0; r < part_ids.size(); ++r) rank[part_ids[r]] = r;
    for (std::size_t i = 0; i < seats; ++i) part_of[i] = rank[all[i]];
  }
  // Entries: a stable counting sort by line (seat order kept), then each
  // line's run ordered by partition, stably, so each (line, partition) run
  // keeps seat order.
  const uint32_t nlines = static_cast<uint32_t>(snap.lines.size());
  std::vector<uint32_t> line_start(nlines + 1, 0);
  for (std::size_t pi = 0; pi < parts.size(); ++pi) {
    for (uint32_t l : parts[pi].row_line) ++line_start[maps[pi].lines[l] + 1];
  }
  for (std::size_t k = 1; k < line_start.size(); ++k) line_start[k] += line_start[k - 1];
  s.entries.resize(rows);
  {
    // The next write position of each line. It is a copy because line_start must keep the
    // boundaries for the ordering by partition.
    std::vector<uint32_t> at(line_start.begin(), line_start.end() - 1);
    uint32_t seat = 0;
    for (std::size_t pi = 0; pi < parts.size(); ++pi) {
      Part& p = parts[pi];
      const Maps& m = maps[pi];
      std::size_t r = 0;
      // `seat` runs on across the parts in the order the seat columns were filled, which makes it
      // the segment-local seat number.
      for (std::size_t i = 0; i < p.seat_rows.size(); ++i, ++seat) {
        for (uint32_t k = 0; k < p.seat_rows[i]; ++k, ++r) {
          s.entries[at[m.lines[p.row_line[r]]]++] =
              Entry{seat, static_cast<uint16_t>(m.tokens[p.row_token[r]]),
                    static_cast<uint8_t>(m.classes[p.row_cls[r]]), p.row_meta[r]};
        }
      }
      p = Part();
    }
  }
  {
    std::vector<uint32_t> count(part_ids.size(), 0), touched;
    std::vector<Entry> buf;
    for (uint32_t l = 0; l < nlines; ++l) {
      const uint32_t b = line_start[l], e = line_start[l + 1];
      if (b == e) continue;
      touched.clear();
      for (uint32_t i = b; i < e; ++i) {
        uint32_t pr = part_of[s.entries[i].seat];
        // `touched` lists the partitions present on this line, so sorting and clearing cost only
        // those and not all partitions of the segment.
        if (count[pr]++ == 0) touched.push_back(pr);
      }
      std::sort(touched.begin(), touched.end());
      uint32_t pos = b;
      for (uint32_t pr : touched) {
        // Stored while count[pr] still holds a number of entries. With 3 and 2 entries from
        // position 10 on, the ranges are 10 to 13 and 13 to 15.
        s.ranges.push_back(Range{l, part_ids[pr], pos, pos + count[pr]});
        uint32_t n = count[pr];
        count[pr] = pos;  // now the write position
        pos += n;
      }
      // A line with a single partition is already in its final order. Otherwise the entries are
      // copied out first, as writing in place would overwrite some that have not moved yet.
      if (touched.size() > 1) {
        buf.assign(s.entries.begin() + b, s.entries.begin() + e);
        for (const Entry& x : buf) s.entries[count[part_of[x.seat]]++] = x;
      }
      // The counters must be 0 again for the next line, whose first-touch test relies on it.
      for (uint32_t pr : touched) count[pr] = 0;
    }
  }
  s.line_first.assign(nlines + 1, 0);
  {
    std::size_t k = 0;
    // A line without ranges gets the same value as its successor. The loop runs up to and
    // including nlines so that the last line has an end as well.
    for (uint32_t l = 0; l <= nlines; ++l) {
      while (k < s.ranges.size() && s.ranges[k].line < l) ++k;
      s.line_first[l] = static_cast<uint32_t>(k);
    }
  }
  s.by_partition.resize(s.ranges.size());
  std::iota(s.by_partition.begin(), s.by_partition.end(), 0);
  // Ranges were made line by line, so a stable sort on the partition alone leaves each partition's
  // ranges in line order.
  std::stable_sort(s.by_partition.begin(), s.by_partition.end(), [&](uint32_t a, uint32_t b) {
    return s.ranges[a].partition < s.ranges[b].partition;
  });
  for (uint32_t i = 0; i < s.by_partition.size();) {
    uint32_t part = s.ranges[s.by_partition[i]].partition;
    uint32_t j = i + 1;
    while (j < s.by_partition.size() && s.ranges[s.by_partition[j]].partition == part) ++j;
    s.partitions.push_back({part, i, j});
    i = j;
  }
  return s;
}

// Reads hands in (lo, hi] on `threads` connections of their own and returns
// a snapshot extending `base` (copied; nullptr: from nothing) by one segment.
std::shared_ptr<FactsSnapshot> load(const std::string& path, const FactsSnapshot* base, int64_t lo,
                                    int64_t hi, int threads) {
  auto snap = std::make_shared<FactsSnapshot>();
  // Copies the dictionaries and the segment pointers, not the segments. What is added below goes
  // into this copy, so queries still running on `base` are not disturbed.
  if (base) *snap = *base;
  snap->max_hand_id = hi;
  if (hi <= lo) return snap;
  threads = std::max(1, threads);
  const int64_t span = hi - lo;
  // A span below 50000 ids is read as one range. The limit by `span` keeps a range from being
  // empty when there are fewer ids than threads.
  const int64_t n_ranges = std::min<int64_t>(span, span < 50000 ? 1 : threads);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (int64_t k = 0; k < n_ranges; ++k) {
    // One range ends by the same formula that starts the next, so no id is missed or read twice:
    // 100000 ids from 0 on 3 threads split at 33333 and 66666.
    ranges.emplace_back(lo + span * k / n_ranges, lo + span * (k + 1) / n_ranges);
  }
  std::vector<Part> parts(ranges.size());
  std::atomic<std::size_t> next{0};
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  const int n = std::max(1, std::min<int>(threads, static_cast<int>(ranges.size())));
  run_workers(n, [&](const std::atomic<bool>& stop) {
    PartReader reader(path);
    // The counter hands out each index once, so a part is written by one worker and needs no lock.
    // The reader is made inside the worker, which gives every thread its own connection.
    for (std::size_t i = next++; i < ranges.size() && !stop; i = next++) {
      reader.read(ranges[i].first, ranges[i].second, parts[i]);
    }
  });
  const auto t1 = Clock::now();
  std::vector<Maps> maps;
  maps.reserve(parts.size());
  // Done on one thread because all parts add to the same dictionaries.
  for (Part& p : parts) maps.push_back(extend_ids(p, *snap));
  const auto t2 = Clock::now();
  auto seg = std::make_shared<const Segment>(build_segment(parts, maps, *snap));
  const auto t3 = Clock::now();
  auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
  spdlog::info("node facts copy: hands {} to {} ({} rows) read in {:.2f} s on {} thread(s), ids merged"
               " in {:.2f} s, grouped in {:.2f} s",
               lo + 1, hi, seg->entries.size(), secs(t0, t1), n, secs(t1, t2), secs(t2, t3));
  // A stretch without facts adds no segment, so it does not count towards kMaxSegments.
  if (!seg->seat_hand_id.empty()) {
    snap->seat_base.push_back(snap->seat_count);
    snap->seat_count += static_cast<uint32_t>(seg->seat_hand_id.size());
    snap->segments.push_back(std::move(seg));
  }
  return snap;
}

// ---------------------------------------------------------------- registry

struct StoreState {
  int64_t generation = 0;
  int64_t max_hand_id = 0;
  bool ready = false;
  bool retag_incomplete = false;
};

// Read before and after a load; a difference between the two shows that the store moved on while
// the workers were reading.
StoreState read_state(db::Conn& conn) {
  StoreState s;
  s.generation = derived_generation(conn);
  s.max_hand_id = conn.execute("SELECT COALESCE(MAX(id), 0) FROM hands").scalar().as_int();
  s.ready = node_facts_ready(conn);
  s.retag_incomplete = db::get_app_setting(conn, db::kRetagIncompleteKey).has_value();
  return s;
}

struct Registry {
  std::mutex mu;  // held while checking and loading
  std::string path;                               // guarded by mu
  std::pair<uint64_t, uint64_t> file_id{0, 0};    // guarded by mu; (device, inode)
  std::shared_ptr<const FactsSnapshot> snap;      // guarded by mu
  int64_t generation = -1;                        // guarded by mu
  uint64_t epoch = 0;                             // guarded by mu
  double load_seconds = 0;                        // guarded by mu
};

Registry& registry() {
  // Never deleted, so it stays usable while static objects are destroyed at exit.
  static auto* r = new Registry();
  return *r;
}

}  // namespace

std::shared_ptr<const FactsSnapshot> facts_snapshot(db::Conn& conn, FactsSource source,
                                                    uint64_t epoch) {
  if (source == FactsSource::kSql) return nullptr;
  // The workers open the file by its path. Their connections cannot see what this one has not
  // committed, so inside a transaction the copy could disagree with what the caller itself reads.
  if (!db::has_own_file(conn.path()) || conn.in_transaction()) return nullptr;
  StoreState state = read_state(conn);
  if (!state.ready || state.retag_incomplete) return nullptr;
  // Only kAuto leaves small stores to SQL; another source that gets this far has a copy made
  // whatever the size.
  if (source == FactsSource::kAuto && state.max_hand_id < CACHE_MIN_HANDS) return nullptr;
  const std::string path = normalized_db_path(conn.path());
  // A file put in place of another under the same name is another store.
  struct stat st {};
  if (::stat(conn.path().c_str(), &st) != 0) return nullptr;
  const std::pair<uint64_t, uint64_t> file_id{st.st_dev, st.st_ino};
  Registry& r = registry();
  // Held through the load as well, so a second caller waits and then finds the finished copy
  // instead of loading its own.
  std::lock_guard lock(r.mu);
  // The held copy can be returned or extended only if it comes from the same file and generation.
  // An epoch of 0 on either side is not compared. A copy that reaches past the store's highest
  // hand is stale because hands have gone, and one that has 48 segments is replaced by a single
  // new one.
  bool same = r.snap && r.path == path && r.file_id == file_id && r.generation == state.generation &&
              (epoch == 0 || r.epoch == 0 || r.epoch == epoch) &&
              r.snap->max_hand_id <= state.max_hand_id &&
              r.snap->segments.size() < kMaxSegments;
  if (same && r.snap->max_hand_id == state.max_hand_id) {
    if (epoch) r.epoch = epoch;
    return r.snap;
  }
  int threads = default_walk_threads();
  // A value that is not a number reads as 0 and becomes one thread.
  if (const char* t = std::getenv("TARNHOLLOW_FACTS_COPY_THREADS")) threads = std::max(1, std::atoi(t));
  try {
    auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<FactsSnapshot> fresh;
    if (same) {
      // Reads only hands above the copy's highest id. For hands at or below it, the unchanged
      // generation is the sign that their facts still stand.
      fresh = load(conn.path(), r.snap.get(), r.snap->max_hand_id, state.max_hand_id, threads);
    } else {
      r.snap.reset();  // the old copy's memory goes before the new one is made
      fresh = load(conn.path(), nullptr, 0, state.max_hand_id, threads);
    }
    // Something changed while reading: SQL answers this time.
    StoreState after = read_state(conn);
    if (after.generation != state.generation || after.max_hand_id != state.max_hand_id ||
        !after.ready || after.retag_incomplete) {
      // Nothing is published. When extending, the shorter copy stays for the next call; after an
      // attempt at a full load no copy is held.
      return nullptr;
    }
#if defined(__GLIBC__)
    // The load's scratch memory goes back to the system rather than staying
    // in the allocator's free lists.
    malloc_trim(0);
#endif
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Extensions are not timed, so load_seconds goes on describing the last full load.
    if (!same) r.load_seconds = secs;
    r.path = path;
    r.file_id = file_id;
    r.generation = state.generation;
    if (epoch) r.epoch = epoch;
    r.snap = fresh;
    return r.snap;
  } catch (const Unrepresentable& u) {
    spdlog::warn("node facts: in-memory copy not made ({}); reading SQL", u.why);
  } catch (const std::exception& e) {
    spdlog::warn("node facts: in-memory copy failed ({}); reading SQL", e.what());
  }
  // No copy survives a failed load, not even one that was only being extended, so the next call
  // starts from nothing.
  r.snap.reset();
  return nullptr;
}

void drop_node_facts_cache() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // Gives up the registry's reference only. A query that still holds the snapshot keeps it alive
  // until it is done.
  r.snap.reset();
  r.path.clear();
}

FactsCacheInfo node_facts_cache_info() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  FactsCacheInfo info;
  if (!r.snap) return info;
  for (const auto& s : r.snap->segments) {
    info.hands += static_cast<int64_t>(s->hand_id.size());
    info.rows += static_cast<int64_t>(s->entries.size());
  }
  info.seats = r.snap->seat_count;
  info.segments = static_cast<int64_t>(r.snap->segments.size());
  info.bytes = r.snap->bytes();
  info.load_seconds = r.load_seconds;
  return info;
}

// ---------------------------------------------------------------- reading

namespace {

// What a query selects, in the snapshot's ids.
struct Selection {
  bool empty = false;  // a requested value the copy has never seen: nothing matches
  // Unset means no filter, while a set `false` is a filter like any other.
  std::optional<bool> hero, ip, pfr;
  // The villain's position is not part of the partition number, so it is tested seat by seat, as
  // pfr is.
  std::optional<uint32_t> pot, pos, villain;
  // Per global seat, when subjects or hand-level filters are in play.
  std::vector<uint8_t> seat_ok;
  bool use_seat_ok = false;

  // Judges a whole range from its partition number, so that a range which fails is skipped without
  // touching its entries.
  bool partition_matches(uint32_t pid) const {
    if (hero && ((pid >> 17) & 1) != static_cast<uint32_t>(*hero)) return false;
    if (ip && ((pid >> 16) & 1) != static_cast<uint32_t>(*ip)) return false;
    if (pot && ((pid >> 8) & 0xFF) != *pot) return false;
    if (pos && (pid & 0xFF) != *pos) return false;
    return true;
  }
  // Exact partition when every partition field is fixed.
  std::optional<uint32_t> exact_partition() const {
    // Needs all four fields, since a number made with one of them missing would name a wrong
    // matchup; callers then fall back to partition_matches.
    if (!hero || !ip || !pot || !pos) return std::nullopt;
    return partition_of(*hero, *ip, *pot, *pos);
  }
  // Tests what the partition number cannot decide. It does not repeat the partition test, so
  // callers have to make that one too.
  bool seat_matches(const Segment& s, uint32_t base, uint32_t seat) const {
    if (villain && s.seat_villain[seat] != *villain) return false;
    if (pfr && ((s.seat_flags[seat] & kPfr) != 0) != *pfr) return false;
    if (use_seat_ok && !seat_ok[base + seat]) return false;
    return true;
  }
};

struct SelectOptions {
  bool use_pfr = true;
  bool use_flop_keys = true;
};

// Hands passing the filter row, as ids ascending (nullopt: no clause).
std::optional<std::vector<int64_t>> filter_row_hands(db::Conn& conn, const HandFilters& f) {
  SqlFilter hf = hand_filter_sql(f, "h");
  // No clauses and no matching hands must stay distinct: nullopt leaves every hand in, an empty
  // list leaves none.
  if (hf.clauses.empty()) return std::nullopt;
  std::string sql = "SELECT h.id FROM hands h WHERE ";
  for (std::size_t i = 0; i < hf.clauses.size(); ++i) sql += (i ? " AND " : "") + hf.clauses[i];
  std::vector<int64_t> ids;
  for (const auto& r : conn.execute(sql + " ORDER BY h.id", hf.params)) ids.push_back(r[0].as_int());
  return ids;
}

Selection select(const FactsSnapshot& snap, db::Conn& conn, const FactsQuery& q,
                 const SelectOptions& o) {
  Selection sel;
  const SpotFilters& spot = q.spot;
  // A subjects table names its own players, so hero_only has no effect when one is given.
  const bool hero_only = q.hero_only && !q.subjects_table;
  if (hero_only) sel.hero = true;
  auto id_of = [&](const Dict& d, const std::string& text) -> std::optional<uint32_t> {
    auto id = d.find(text);
    if (!id) sel.empty = true;
    return id;
  };
  if (spot.pot_type) sel.pot = id_of(snap.pots, *spot.pot_type);
  if (spot.hero_position) sel.pos = id_of(snap.positions, *spot.hero_position);
  if (spot.opponent_position) sel.villain = id_of(snap.positions, *spot.opponent_position);
  sel.ip = spot.hero_ip;
  if (o.use_pfr) sel.pfr = spot.hero_is_pfr;
  // Returns before any SQL runs, as nothing can match a value the copy does not hold.
  if (sel.empty) return sel;

  const bool keys = o.use_flop_keys && q.flop_keys.has_value();
  std::optional<std::vector<int64_t>> row_hands = filter_row_hands(conn, q.hand_filters);
  if (!keys && !row_hands && !q.subjects_table) return sel;

  sel.use_seat_ok = true;
  // Every seat starts as allowed and the steps below only clear flags, so the filters combine as
  // AND.
  sel.seat_ok.assign(snap.seat_count, 1);
  // Hand-level: the flop-key set and the filter row (both need the hand row).
  if (keys || row_hands) {
    std::vector<uint8_t> flop_ok;
    if (keys) {
      flop_ok.assign(snap.flops.size(), 0);
      for (const auto& k : *q.flop_keys) {
        // A requested flop the copy has not seen is passed over without emptying the selection,
        // because the other keys may still match.
        if (auto id = snap.flops.find(k)) flop_ok[*id] = 1;
      }
    }
    // One cursor serves all segments. This needs both the id list and the segments' hand ids to
    // ascend, so it is not set back between segments.
    std::size_t ri = 0;
    for (std::size_t si = 0; si < snap.segments.size(); ++si) {
      const Segment& s = *snap.segments[si];
      for (std::size_t h = 0; h < s.hand_id.size(); ++h) {
        bool ok = s.hand_flop[h] != kNoHandRow;
        if (ok && keys) ok = s.hand_flop[h] != kNoFlop && flop_ok[s.hand_flop[h]];
        if (ok && row_hands) {
          while (ri < row_hands->size() && (*row_hands)[ri] < s.hand_id[h]) ++ri;
          ok = ri < row_hands->size() && (*row_hands)[ri] == s.hand_id[h];
        }
        if (!ok) {
          for (uint32_t k = s.hand_first_seat[h]; k < s.hand_first_seat[h + 1]; ++k) {
            sel.seat_ok[snap.seat_base[si] + k] = 0;
          }
        }
      }
    }
  }
  if (q.subjects_table) {
    std::vector<uint8_t> member(snap.seat_count, 0);
    // Subjects come either as accounts, matched through their interned keys, or as the (hand,
    // player) rows of a temporary table.
    auto deferred = deferred_subjects(conn, *q.subjects_table);
    if (deferred) {
      std::vector<uint8_t> account_in(snap.accounts.size(), 0);
      std::string key;
      for (const auto& [site, name] : deferred->accounts) {
        key.assign(site);
        key += '\x1f';
        key += name;
        if (auto id = snap.accounts.find(key)) account_in[*id] = 1;
      }
      for (std::size_t si = 0; si < snap.segments.size(); ++si) {
        const Segment& s = *snap.segments[si];
        for (std::size_t k = 0; k < s.seat_account.size(); ++k) {
          // kNone has to be tested first; used as an index it would lie far outside account_in.
          if (s.seat_account[k] != kNone && account_in[s.seat_account[k]]) {
            member[snap.seat_base[si] + k] = 1;
          }
        }
      }
    } else {
      // A filled table: its (hand, player) pairs.
      for (const auto& r : conn.execute("SELECT hand_id, player_id FROM temp." + *q.subjects_table)) {
        int64_t hand = r[0].as_int(), player = r[1].as_int();
        for (std::size_t si = 0; si < snap.segments.size(); ++si) {
          const Segment& s = *snap.segments[si];
          // Segments ascend, so the first one whose last hand is not below `hand` is the only one
          // that can hold it. With segments ending at 100 and 250, hand 180 skips the first and is
          // searched for in the second; if it is not there, the search ends.
          if (s.hand_id.empty() || hand > s.hand_id.back()) continue;
          auto it = std::lower_bound(s.hand_id.begin(), s.hand_id.end(), hand);
          if (it == s.hand_id.end() || *it != hand) break;
          std::size_t h = static_cast<std::size_t>(it - s.hand_id.begin());
          for (uint32_t k = s.hand_first_seat[h]; k < s.hand_first_seat[h + 1]; ++k) {
            if (s.seat_player[k] == player) member[snap.seat_base[si] + k] = 1;
          }
          break;
        }
      }
    }
    for (std::size_t i = 0; i < member.size(); ++i) sel.seat_ok[i] &= member[i];
  }
  return sel;
}

std::optional<uint32_t> line_id(const FactsSnapshot& snap, const std::vector<std::string>& line) {
  return snap.lines.find(encode_line(line));
}

constexpr const char* kStreets[3] = {"Flop", "Turn", "River"};
// Entries looked ahead when reading one node.
constexpr uint32_t kPrefetch = 16;

}  // namespace

DecisionNodeResult snapshot_decision_node(const FactsSnapshot& snap, db::Conn& conn,
                                          const FactsQuery& q,
                                          const std::vector<std::string>& line) {
  DecisionNodeResult node;
  // A flop set that is given but empty matches no hand, unlike an unset one, which filters
  // nothing.
  if (q.flop_keys && q.flop_keys->empty()) return node;
  auto lid = line_id(snap, line);
  if (!lid) return node;
  Selection sel = select(snap, conn, q, {});
  if (sel.empty) return node;

  // Token id to position in node.outcomes, -1 before its first entry. Outcomes therefore come out
  // in the order their tokens are first taken, which is why entries must be taken in seat order.
  std::vector<int32_t> slot(snap.tokens.size(), -1);
  std::vector<std::vector<int64_t>> class_counts;  // per outcome, per class id
  int64_t votes[3] = {0, 0, 0};
  int vote_order[3] = {-1, -1, -1};  // first-seen order of streets
  int seen = 0;
  auto take = [&](const Segment& s, const Entry& e) {
    int st = e.meta & 3;
    if (votes[st]++ == 0) vote_order[seen++] = st;
    ++node.node_sample_size;
    int32_t& k = slot[e.token];
    if (k < 0) {
      k = static_cast<int32_t>(node.outcomes.size());
      node.outcomes.push_back(DecisionOutcome{snap.tokens.items[e.token], 0, {}, {}});
      class_counts.emplace_back(snap.classes.size(), 0);
    }
    DecisionOutcome& o = node.outcomes[k];
    ++o.sample_size;
    o.hand_ids.push_back(s.seat_hand_id[e.seat]);
    // Entries without a hand class count in the sample but not here, so an outcome's class counts
    // can add up to less than its sample_size.
    if (e.cls) ++class_counts[k][e.cls];
  };
  std::vector<const Entry*> picked;
  for (std::size_t si = 0; si < snap.segments.size(); ++si) {
    const Segment& s = *snap.segments[si];
    const uint32_t base = snap.seat_base[si];
    auto [rb, re] = s.line_ranges(*lid);
    int matched = 0;
    // With one matching range the entries are already in seat order and are taken at once; with
    // several they are collected and sorted first. Segments follow each other in hand order, so
    // nothing needs sorting across them.
    for (uint32_t ri = rb; ri < re; ++ri) matched += sel.partition_matches(s.ranges[ri].partition);
    if (matched == 0) continue;
    picked.clear();
    for (uint32_t ri = rb; ri < re; ++ri) {
      const Range& r = s.ranges[ri];
      if (!sel.partition_matches(r.partition)) continue;
      for (uint32_t i = r.begin; i < r.end; ++i) {
        // The seats' hand ids are scattered: ask for them a few entries ahead.
        if (i + kPrefetch < r.end) {
          uint32_t ahead = s.entries[i + kPrefetch].seat;
          __builtin_prefetch(&s.seat_hand_id[ahead]);
          if (sel.villain || sel.pfr) {
            __builtin_prefetch(&s.seat_villain[ahead]);
            __builtin_prefetch(&s.seat_flags[ahead]);
          }
        }
        const Entry& e = s.entries[i];
        if (!sel.seat_matches(s, base, e.seat)) continue;
        if (matched == 1) take(s, e);
        else picked.push_back(&e);
      }
    }
    if (matched > 1) {
      // Seats in primary-key order: hands by id, then subject.
      std::sort(picked.begin(), picked.end(),
                [](const Entry* a, const Entry* b) { return a->seat < b->seat; });
      for (const Entry* e : picked) take(s, *e);
    }
  }
  for (std::size_t k = 0; k < node.outcomes.size(); ++k) {
    for (std::size_t c = 1; c < class_counts[k].size(); ++c) {
      if (class_counts[k][c]) node.outcomes[k].hand_class_counts[snap.classes.items[c]] = class_counts[k][c];
    }
  }
  int64_t best = 0;
  for (int i = 0; i < seen; ++i) {
    // Strictly greater, so on a tie the street seen first wins: with 5 votes each and Turn seen
    // first, the node is a Turn node.
    if (votes[vote_order[i]] > best) {
      best = votes[vote_order[i]];
      node.node_street = kStreets[vote_order[i]];
    }
  }
  return node;
}

namespace {

// One tree node's counts while its entries are read.
struct TokenAcc {
  uint16_t token;
  int64_t n = 0;
  std::array<int64_t, kMaxClasses> classes{};
};
// Sums up one line over any number of ranges and segments. It works on ids alone; texts are looked
// up in node(), which runs only for lines that are kept.
struct LineAcc {
  int64_t sample = 0, subject = 0, villain = 0;
  int64_t votes[3] = {0, 0, 0};
  std::vector<TokenAcc> tokens;

  // Adds the kept entries of one range (all of one line).
  void add(const Segment& s, uint32_t base, const Range& r, const Selection& sel, bool seat_filter) {
    // Tokens of one line are few: found by a short search.
    TokenAcc* last = nullptr;
    for (uint32_t i = r.begin; i < r.end; ++i) {
      const Entry& e = s.entries[i];
      // The caller has already tested the range's partition, so without per-seat filters every
      // entry counts and the seat columns are not read.
      if (seat_filter && !sel.seat_matches(s, base, e.seat)) continue;
      ++sample;
      ++votes[e.meta & 3];
      (e.meta & 4 ? subject : villain) += 1;
      // A token equal to the previous one needs no search. `last` points into `tokens`, which may
      // move when it grows, so it is set again right after each push.
      if (!last || last->token != e.token) {
        last = nullptr;
        for (auto& t : tokens) {
          if (t.token == e.token) {
            last = &t;
            break;
          }
        }
        if (!last) {
          tokens.push_back(TokenAcc{e.token, 0, {}});
          last = &tokens.back();
        }
      }
      ++last->n;
      if (e.cls) ++last->classes[e.cls];
    }
  }

  TreeNode node(const FactsSnapshot& snap, uint32_t line) const {
    TreeNode node;
    node.line_key = snap.lines.items[line];
    node.node_sample_size = sample;
    int64_t best = 0;
    for (int i = 0; i < 3; ++i) {
      // On a tie the earlier street wins here, while snapshot_decision_node prefers the one seen
      // first: 5 Flop and 5 Turn votes give Flop.
      if (votes[i] > best) {
        best = votes[i];
        node.node_street = kStreets[i];
      }
    }
    // Equal counts give false.
    node.actor_is_subject = subject > villain;
    for (const auto& t : tokens) {
      TreeOutcome o{snap.tokens.items[t.token], t.n, {}};
      for (std::size_t c = 1; c < snap.classes.size(); ++c) {
        if (t.classes[c]) o.hand_class_counts[snap.classes.items[c]] = t.classes[c];
      }
      node.outcomes.push_back(std::move(o));
    }
    return node;
  }
};

// Lines per unit of work of a tree read over many matchups.
constexpr uint32_t kTreeLinesPerTask = 512;

}  // namespace

std::vector<TreeNode> snapshot_node_tree(const FactsSnapshot& snap, db::Conn& conn,
                                         const FactsQuery& q, int64_t min_sample_size) {
  std::vector<TreeNode> out;
  if (q.flop_keys && q.flop_keys->empty() && min_sample_size > 0) return out;
  Selection sel = select(snap, conn, q, {});
  if (sel.empty) return out;
  // For the optionals this asks whether a filter is set, so pfr = false turns the per-seat test on
  // as well.
  const bool seat_filter = sel.villain || sel.pfr || sel.use_seat_ok;
  // The first condition matters when min_sample_size is 0 or less: lines with no kept entry would
  // otherwise become nodes.
  auto keep = [&](const LineAcc& a) { return a.sample > 0 && a.sample >= min_sample_size; };

  if (const std::optional<uint32_t> exact = sel.exact_partition()) {
    // One matchup: its ranges, line by line, from the partition directory.
    std::vector<int32_t> line_slot(snap.lines.size(), -1);
    std::vector<uint32_t> slot_line;
    std::vector<LineAcc> acc;
    for (std::size_t si = 0; si < snap.segments.size(); ++si) {
      const Segment& s = *snap.segments[si];
      for (const auto& span : s.partitions) {
        if (span.partition != *exact) continue;
        for (uint32_t bi = span.begin; bi < span.end; ++bi) {
          const Range& r = s.ranges[s.by_partition[bi]];
          // A line can have a range in every segment; the slot makes all of them add to one
          // accumulator and so to one node.
          int32_t& k = line_slot[r.line];
          if (k < 0) {
            k = static_cast<int32_t>(acc.size());
            acc.emplace_back();
            slot_line.push_back(r.line);
          }
          acc[k].add(s, snap.seat_base[si], r, sel, seat_filter);
        }
      }
    }
    for (std::size_t k = 0; k < acc.size(); ++k) {
      if (keep(acc[k])) out.push_back(acc[k].node(snap, slot_line[k]));
    }
    return order_tree(std::move(out));
  }

  // Many matchups (a group's tree, unset spot filters): lines are shared out
  // among threads, each line read whole by one of them.
  const uint32_t nlines = static_cast<uint32_t>(snap.lines.size());
  const uint32_t tasks = (nlines + kTreeLinesPerTask - 1) / kTreeLinesPerTask;
  std::atomic<uint32_t> next{0};
  std::mutex mu;
  run_workers(std::min<int>(default_walk_threads(), static_cast<int>(std::max<uint32_t>(tasks, 1))),
              [&](const std::atomic<bool>& stop) {
                std::vector<TreeNode> mine;
                for (uint32_t t = next++; t < tasks && !stop; t = next++) {
                  const uint32_t end = std::min(nlines, (t + 1) * kTreeLinesPerTask);
                  for (uint32_t line = t * kTreeLinesPerTask; line < end; ++line) {
                    // Counting needs no lock, as a line belongs to one task and the snapshot and
                    // the selection are only read. The connection was used in select() and is not
                    // touched by the threads.
                    LineAcc a;
                    for (std::size_t si = 0; si < snap.segments.size(); ++si) {
                      const Segment& s = *snap.segments[si];
                      auto [rb, re] = s.line_ranges(line);
                      for (uint32_t ri = rb; ri < re; ++ri) {
                        if (sel.partition_matches(s.ranges[ri].partition)) {
                          a.add(s, snap.seat_base[si], s.ranges[ri], sel, seat_filter);
                        }
                      }
                    }
                    if (keep(a)) mine.push_back(a.node(snap, line));
                  }
                }
                // Workers append in whatever order they finish, so the list has no fixed order
                // until order_tree has run.
                std::lock_guard lock(mu);
                std::move(mine.begin(), mine.end(), std::back_inserter(out));
              });
  return order_tree(std::move(out));
}

std::vector<LineFrequency> snapshot_line_frequency(const FactsSnapshot& snap, db::Conn& conn,
                                                   const FactsQuery& q) {
  if (q.flop_keys && q.flop_keys->empty()) return {};
  Selection sel = select(snap, conn, q, {});
  if (sel.empty) return {};
  // Seats in primary-key order, grouped by their full line's summary.
  std::vector<int32_t> group_of(snap.summaries.size(), -1);
  std::vector<LineFrequency> groups;
  int64_t total = 0;
  for (std::size_t si = 0; si < snap.segments.size(); ++si) {
    const Segment& s = *snap.segments[si];
    const uint32_t base = snap.seat_base[si];
    for (uint32_t k = 0; k < s.seat_hand_id.size(); ++k) {
      uint8_t f = s.seat_flags[k];
      // Seats do not store their partition number, so its four fields are compared one by one
      // here, and seat_matches adds the remaining filters.
      if (sel.hero && ((f & kHero) != 0) != *sel.hero) continue;
      if (sel.ip && ((f & kIp) != 0) != *sel.ip) continue;
      if (sel.pot && s.seat_pot[k] != *sel.pot) continue;
      if (sel.pos && s.seat_pos[k] != *sel.pos) continue;
      if (!sel.seat_matches(s, base, k)) continue;
      int32_t& g = group_of[s.seat_summary[k]];
      if (g < 0) {
        g = static_cast<int32_t>(groups.size());
        groups.push_back(LineFrequency{snap.summaries.items[s.seat_summary[k]], 0, 0.0, {}});
      }
      ++groups[g].count;
      // Counting is by seat, so a hand appears twice in a group when both its seats are kept and
      // share the same summary.
      groups[g].hand_ids.push_back(s.seat_hand_id[k]);
      ++total;
    }
  }
  // The share is of the seats the filters kept: 3 out of 8 give 37.5.
  for (auto& g : groups) g.percentage = total ? 100.0 * g.count / static_cast<double>(total) : 0.0;
  // Groups stand in first-seen order, which the stable sort preserves among equal counts.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const LineFrequency& a, const LineFrequency& b) { return a.count > b.count; });
  return groups;
}

}  // namespace th::spots

namespace th::spots {

namespace {

// Calls fn(segment, entry) for every entry of `line` the selection keeps.
template <typename Fn>
void for_line(const FactsSnapshot& snap, const Selection& sel, uint32_t line, Fn&& fn) {
  for (std::size_t si = 0; si < snap.segments.size(); ++si) {
    const Segment& s = *snap.segments[si];
    const uint32_t base = snap.seat_base[si];
    auto [rb, re] = s.line_ranges(line);
    for (uint32_t ri = rb; ri < re; ++ri) {
      const Range& r = s.ranges[ri];
      if (!sel.partition_matches(r.partition)) continue;
      for (uint32_t i = r.begin; i < r.end; ++i) {
        if (sel.seat_matches(s, base, s.entries[i].seat)) fn(s, s.entries[i]);
      }
    }
  }
}

// The hand index of a segment's seat.
std::size_t hand_of_seat(const Segment& s, uint32_t seat) {
  // Finds the first hand that starts after `seat` and steps back one. With first seats {0, 2, 4},
  // seat 3 stops at index 2 and gives hand 1; the closing element makes this work for the last
  // hand too.
  auto it = std::upper_bound(s.hand_first_seat.begin(), s.hand_first_seat.end(), seat);
  return static_cast<std::size_t>(it - s.hand_first_seat.begin()) - 1;
}

}  // namespace

std::map<std::string, int64_t> snapshot_sample_sizes(const FactsSnapshot& snap, db::Conn& conn,
                                                     const FactsQuery& q) {
  std::map<std::string, int64_t> out;
  // Leaves out the pfr and flop-key filters, so these sizes can exceed the samples that
  // snapshot_node_tree reports for the same query.
  Selection sel = select(snap, conn, q, {.use_pfr = false, .use_flop_keys = false});
  if (sel.empty) return out;
  std::vector<int64_t> count(snap.lines.size(), 0);
  for (std::size_t si = 0; si < snap.segments.size(); ++si) {
    const Segment& s = *snap.segments[si];
    const uint32_t base = snap.seat_base[si];
    // Goes through all ranges once instead of line by line; the range supplies the line to count
    // under.
    for (const Range& r : s.ranges) {
      if (!sel.partition_matches(r.partition)) continue;
      for (uint32_t i = r.begin; i < r.end; ++i) {
        if (sel.seat_matches(s, base, s.entries[i].seat)) ++count[r.line];
      }
    }
  }
  for (std::size_t l = 0; l < count.size(); ++l) {
    if (count[l]) out[snap.lines.items[l]] = count[l];
  }
  return out;
}

namespace {

// Counts the kept entries of the node after `line` under the names of `names`:
// key(segment, entry) gives a name's id, or kNone to skip the entry.
template <typename Key>
std::map<std::string, int64_t> count_at_line(const FactsSnapshot& snap, db::Conn& conn,
                                             const FactsQuery& q,
                                             const std::vector<std::string>& line,
                                             const Dict& names, Key&& key) {
  std::map<std::string, int64_t> out;
  auto lid = line_id(snap, line);
  if (!lid) return out;
  Selection sel = select(snap, conn, q, {});
  if (sel.empty) return out;
  // Indexed by the id that key() returns, so `names` must be the dictionary which that id comes
  // from.
  std::vector<int64_t> count(names.size(), 0);
  for_line(snap, sel, *lid, [&](const Segment& s, const Entry& e) {
    uint32_t k = key(s, e);
    if (k != kNone) ++count[k];
  });
  for (std::size_t k = 0; k < count.size(); ++k) {
    if (count[k]) out[names.items[k]] = count[k];
  }
  return out;
}

}  // namespace

std::map<std::string, int64_t> snapshot_action_counts(const FactsSnapshot& snap, db::Conn& conn,
                                                      const FactsQuery& q,
                                                      const std::vector<std::string>& line) {
  // Keeps only entries where the subject acts, which is bit 2 of the meta byte.
  return count_at_line(snap, conn, q, line, snap.tokens, [](const Segment&, const Entry& e) {
    return (e.meta & 4) ? uint32_t{e.token} : kNone;
  });
}

std::map<std::string, int64_t> snapshot_flop_counts(const FactsSnapshot& snap, db::Conn& conn,
                                                    const FactsQuery& q,
                                                    const std::vector<std::string>& line) {
  return count_at_line(snap, conn, q, line, snap.flops, [](const Segment& s, const Entry& e) {
    // The flop belongs to the hand, so the seat is first traced back to it. Entries count here
    // whoever acts, unlike in the action counts.
    uint16_t f = s.hand_flop[hand_of_seat(s, e.seat)];
    return f == kNoFlop || f == kNoHandRow ? kNone : uint32_t{f};
  });
}

std::vector<MatchupVolume> snapshot_matchup_inventory(const FactsSnapshot& snap, db::Conn& conn,
                                                      const FactsQuery& q) {
  std::vector<MatchupVolume> out;
  // Clears the three fields the result is grouped by; left in place they would hide every other
  // group. The remaining filters still apply.
  FactsQuery scoped = q;
  scoped.spot.pot_type.reset();
  scoped.spot.hero_ip.reset();
  scoped.spot.hero_is_pfr.reset();
  // The root line holds the first row of each seat, so walking it meets a seat once.
  auto root = snap.lines.find("");
  if (!root) return out;
  Selection sel = select(snap, conn, scoped, {});
  if (sel.empty) return out;
  // Distinct hands per (pot type, ip, pfr).
  std::map<std::tuple<uint32_t, bool, bool>, std::vector<int64_t>> hands;
  for_line(snap, sel, *root, [&](const Segment& s, const Entry& e) {
    uint8_t f = s.seat_flags[e.seat];
    hands[{s.seat_pot[e.seat], (f & kIp) != 0, (f & kPfr) != 0}].push_back(s.seat_hand_id[e.seat]);
  });
  for (auto& [key, ids] : hands) {
    std::sort(ids.begin(), ids.end());
    // std::unique drops only neighbouring repeats, so the ids must be sorted first. A hand whose
    // two seats fall into one group counts once: {7, 7, 9} gives 2.
    int64_t n = std::unique(ids.begin(), ids.end()) - ids.begin();
    auto [pot, ip, pfr] = key;
    std::optional<std::string> pot_text;
    if (pot) pot_text = snap.pots.items[pot];
    out.push_back(MatchupVolume{pot_text, ip, pfr, n});
  }
  // Groups in key order (no pot type first, then by text), largest first.
  std::stable_sort(out.begin(), out.end(), [](const MatchupVolume& a, const MatchupVolume& b) {
    if (a.pot_type != b.pot_type) return a.pot_type < b.pot_type;
    if (a.hero_ip != b.hero_ip) return a.hero_ip < b.hero_ip;
    return a.hero_is_pfr < b.hero_is_pfr;
  });
  // Being stable, this keeps the order just made among groups with the same number of hands.
  std::stable_sort(out.begin(), out.end(),
                   [](const MatchupVolume& a, const MatchupVolume& b) { return a.flops > b.flops; });
  return out;
}

}  // namespace th::spots
