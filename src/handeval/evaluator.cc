#include "handeval/evaluator.h"

#include "handeval/evaluator_tables.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <stdexcept>
#include <vector>

namespace th::handeval {
namespace {

// A raw score orders five-card hands: category in bits 20..23, then up to five
// rank indexes (0..12) of 4 bits each, most significant first.
using Raw = std::uint32_t;

Raw pack(int category, std::initializer_list<int> ranks) {
  Raw raw = static_cast<Raw>(category) << 20;
  int shift = 16;
  for (int r : ranks) {
    raw |= static_cast<Raw>(r) << shift;
    shift -= 4;
  }
  return raw;
}

// Top rank index of the best straight in a 13-bit rank mask, or -1.
int straight_top(unsigned mask) {
  const unsigned m = (mask << 1) | (mask >> 12 & 1);  // bit 0 is the ace played low
  const unsigned run = m & (m >> 1) & (m >> 2) & (m >> 3) & (m >> 4);
  if (run == 0) return -1;
  return 31 - __builtin_clz(run) + 4 - 1;  // highest start bit + 4, back to rank index
}

// The `n` highest ranks of `mask`, highest first, skipping `skip1` and `skip2`.
std::vector<int> top_ranks(unsigned mask, int n, int skip1 = -1, int skip2 = -1) {
  std::vector<int> out;
  for (int r = 12; r >= 0 && static_cast<int>(out.size()) < n; --r) {
    if ((mask >> r & 1) && r != skip1 && r != skip2) out.push_back(r);
  }
  return out;
}

Raw pack_list(int category, const std::vector<int>& head, const std::vector<int>& tail) {
  Raw raw = static_cast<Raw>(category) << 20;
  int shift = 16;
  for (int r : head) { raw |= static_cast<Raw>(r) << shift; shift -= 4; }
  for (int r : tail) { raw |= static_cast<Raw>(r) << shift; shift -= 4; }
  return raw;
}

// Best non-flush five-card score of a rank multiset (5..7 cards).
Raw score_ranks(const std::array<int, 13>& count) {
  unsigned present = 0;
  int quad = -1, trips1 = -1, trips2 = -1, pair1 = -1, pair2 = -1, pair3 = -1;
  for (int r = 12; r >= 0; --r) {
    if (count[r] == 0) continue;
    present |= 1u << r;
    if (count[r] == 4) {
      quad = r;
    } else if (count[r] == 3) {
      (trips1 < 0 ? trips1 : trips2) = r;
    } else if (count[r] == 2) {
      (pair1 < 0 ? pair1 : pair2 < 0 ? pair2 : pair3) = r;
    }
  }
  if (quad >= 0) return pack_list(kQuads, {quad}, top_ranks(present, 1, quad));
  if (trips1 >= 0 && (trips2 >= 0 || pair1 >= 0)) {
    return pack(kFullHouse, {trips1, std::max(trips2, pair1)});
  }
  const int top = straight_top(present);
  if (top >= 0) return pack(kStraight, {top});
  if (trips1 >= 0) return pack_list(kTrips, {trips1}, top_ranks(present, 2, trips1));
  if (pair2 >= 0) return pack_list(kTwoPair, {pair1, pair2}, top_ranks(present, 1, pair1, pair2));
  if (pair1 >= 0) return pack_list(kPair, {pair1}, top_ranks(present, 3, pair1));
  return pack_list(kHighCard, {}, top_ranks(present, 5));
}

// Best score of a flush suit's rank mask (at least five ranks).
Raw score_flush(unsigned mask) {
  const int top = straight_top(mask);
  if (top >= 0) return pack(kStraightFlush, {top});
  return pack_list(kFlush, {}, top_ranks(mask, 5));
}

// Every rank multiset of 5..7 cards (at most four of a rank): its key and score.
struct RankEntry {
  std::uint32_t key;
  Raw raw;
};

std::vector<RankEntry> rank_entries() {
  std::vector<RankEntry> entries;
  entries.reserve(74000);
  std::array<int, 13> count{};
  auto walk = [&](auto&& self, int rank, int total, std::uint32_t key) -> void {
    if (rank == 13) {
      if (total >= 5) entries.push_back({key, score_ranks(count)});
      return;
    }
    for (int c = 0; c <= 4 && total + c <= 7; ++c) {
      count[rank] = c;
      self(self, rank + 1, total + c, key + c * kRankWeights[rank]);
    }
    count[rank] = 0;
  };
  walk(walk, 0, 0, 0);
  return entries;
}

// Row bases of the perfect hash, produced by place_rank_rows (see evaluator_tables.h).
constexpr std::uint32_t kRankRowBase[] = {
#include "handeval/rank_hash_rows.inc"
};

}  // namespace

std::vector<std::uint32_t> rank_multiset_keys() {
  std::vector<std::uint32_t> keys;
  for (const RankEntry& e : rank_entries()) keys.push_back(e.key);
  return keys;
}

std::vector<std::uint32_t> place_rank_rows(const std::vector<std::uint32_t>& keys, int row_bits) {
  // Rows of the low bits, densest first, each placed at the first base where all
  // its columns land on free slots.
  const std::size_t rows = std::size_t{1} << row_bits;
  std::vector<std::vector<std::uint32_t>> row_cols(rows);
  for (std::uint32_t k : keys) row_cols[k & (rows - 1)].push_back(k >> row_bits);
  std::vector<std::uint32_t> order(rows);
  for (std::size_t r = 0; r < rows; ++r) order[r] = static_cast<std::uint32_t>(r);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return row_cols[a].size() > row_cols[b].size();
  });
  // next_free[x] leads to the smallest free slot >= x (union-find with path halving).
  std::uint32_t max_col = 0;
  for (std::uint32_t k : keys) max_col = std::max(max_col, k >> row_bits);
  const std::size_t capacity = keys.size() * 2 + max_col + 2;
  std::vector<std::uint32_t> next_free(capacity + 1);
  for (std::size_t i = 0; i <= capacity; ++i) next_free[i] = static_cast<std::uint32_t>(i);
  auto find_free = [&](std::uint32_t x) {
    while (next_free[x] != x) {
      next_free[x] = next_free[next_free[x]];
      x = next_free[x];
    }
    return x;
  };
  std::vector<std::uint32_t> base(rows, 0);
  for (std::uint32_t row : order) {
    const auto& cols = row_cols[row];
    if (cols.empty()) break;
    const std::uint32_t low = *std::min_element(cols.begin(), cols.end());
    for (std::uint32_t f = find_free(low);; f = find_free(f + 1)) {
      const std::uint32_t b = f - low;
      bool fits = true;
      for (std::uint32_t c : cols) {
        if (find_free(b + c) != b + c) {
          fits = false;
          break;
        }
      }
      if (!fits) continue;
      for (std::uint32_t c : cols) next_free[b + c] = b + c + 1;
      base[row] = b;
      break;
    }
  }
  return base;
}

std::span<const std::uint32_t> embedded_rank_rows() { return kRankRowBase; }

HandKey hand_key(const Card* cards, int count) {
  HandKey h;
  for (int i = 0; i < count; ++i) h += card_key(cards[i]);
  return h;
}

Evaluator::Evaluator() {
  const std::vector<RankEntry> entries = rank_entries();
  std::vector<Raw> flush_raw(8192, 0);
  for (unsigned m = 0; m < 8192; ++m) {
    if (__builtin_popcount(m) >= 5) flush_raw[m] = score_flush(m);
  }

  // Dense strengths: category << 12 | order of the raw score within its category.
  std::vector<Raw> distinct;
  distinct.reserve(entries.size() + 8192);
  for (const RankEntry& e : entries) distinct.push_back(e.raw);
  for (unsigned m = 0; m < 8192; ++m) {
    if (flush_raw[m] != 0) distinct.push_back(flush_raw[m]);
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::vector<std::uint16_t> dense(distinct.size());
  for (std::size_t i = 0, within = 0; i < distinct.size(); ++i) {
    within = (i > 0 && distinct[i] >> 20 == distinct[i - 1] >> 20) ? within + 1 : 0;
    dense[i] = static_cast<std::uint16_t>((distinct[i] >> 20) << 12 | within);
  }
  auto to_strength = [&](Raw raw) {
    return dense[std::lower_bound(distinct.begin(), distinct.end(), raw) - distinct.begin()];
  };

  flush_ = new std::uint16_t[8192]();
  for (unsigned m = 0; m < 8192; ++m) {
    if (flush_raw[m] != 0) flush_[m] = to_strength(flush_raw[m]);
  }

  constexpr std::size_t rows = std::size(kRankRowBase);
  static_assert(rows == std::size_t{1} << kRowBits, "rank hash rows do not match kRowBits");
  offsets_ = kRankRowBase;
  std::size_t size = 0;
  for (const RankEntry& e : entries) {
    size = std::max<std::size_t>(size, (e.key >> kRowBits) + kRankRowBase[e.key & (rows - 1)] + 1);
  }
  rank_ = new std::uint16_t[size]();
  std::vector<bool> taken(size, false);
  for (const RankEntry& e : entries) {
    const std::uint32_t slot = (e.key >> kRowBits) + kRankRowBase[e.key & (rows - 1)];
    if (taken[slot]) {
      throw std::logic_error("hand evaluator: rank hash rows do not fit the rank weights");
    }
    taken[slot] = true;
    rank_[slot] = to_strength(e.raw);
  }
  rank_size_ = size;
}

Evaluator::~Evaluator() {
  delete[] rank_;
  delete[] flush_;
}

void Evaluator::strength_batch(const Card* cards, std::size_t count, int cards_per_hand,
                               std::uint16_t* out) const {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = strength(hand_key(cards + i * cards_per_hand, cards_per_hand));
  }
}

const Evaluator& evaluator() {
  static const Evaluator instance;
  return instance;
}

}  // namespace th::handeval
