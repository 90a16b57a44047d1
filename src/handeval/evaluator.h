// Fast hand-strength evaluator for five to seven cards.
//
// A hand is accumulated into a `HandKey` by adding card keys; keys of disjoint
// card sets add (hole cards plus board is `hole + board`), so enumerations build
// hands incrementally. `Evaluator::strength` maps a key of 5, 6 or 7 cards to a
// 16-bit strength: a larger number is a stronger best five-card hand, equal
// numbers tie. The category (0 high card .. 8 straight flush) is `strength >> 12`.
//
// How it works: the low 32 bits of a key are a sum of per-rank weights chosen so
// that every multiset of at most seven ranks (at most four of each) has its own
// sum; a row-displacement perfect hash (row = low kRowBits bits of the sum,
// column = the rest) turns that sum into a slot of a minimal table of
// non-flush strengths. Bits 32..47 count the cards of each suit (one
// nibble per suit); biased by 3, a count of five or more sets the nibble's top
// bit, and then the suit's 13-bit rank mask (kept in `mask`) indexes a flush
// table. With seven cards a flush excludes quads and full houses, so the flush
// table alone decides such hands.
//
// Thread-safety: the tables are built once, on first use of `evaluator()`
// (a function-local static), and are read-only afterwards; every function here
// may be called from any thread. Nothing allocates after the build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "handeval/cards.h"

namespace th::handeval {

// Hand categories by strength, weakest first (the value of `strength >> 12`).
enum Category : int {
  kHighCard = 0,
  kPair,
  kTwoPair,
  kTrips,
  kStraight,
  kFlush,
  kFullHouse,
  kQuads,
  kStraightFlush,
};

struct HandKey {
  std::uint64_t key = 0;   // rank-weight sum (low 32 bits) + suit counters (bits 32..47)
  std::uint64_t mask = 0;  // bit 16 * suit + rank for each card

  constexpr HandKey operator+(const HandKey& o) const { return {key + o.key, mask + o.mask}; }
  constexpr HandKey& operator+=(const HandKey& o) {
    key += o.key;
    mask += o.mask;
    return *this;
  }
};

inline constexpr std::uint32_t kRankWeights[13] = {
    1, 5, 24, 112, 521, 2247, 9244, 30823, 103066, 250154, 667453, 1526359, 3453520};

// The key of one card. REQUIRES: c < 52.
constexpr HandKey card_key(Card c) {
  return {kRankWeights[card_rank(c)] + (std::uint64_t{1} << (32 + 4 * card_suit(c))),
          std::uint64_t{1} << (16 * card_suit(c) + card_rank(c))};
}

// The key of a set of distinct cards. REQUIRES: each card < 52, no repeats.
HandKey hand_key(const Card* cards, int count);

constexpr int strength_category(std::uint16_t strength) { return strength >> 12; }

class Evaluator {
 public:
  static constexpr int kRowBits = 14;

  // The strength of a hand of 5, 6 or 7 distinct cards.
  // REQUIRES: the key holds 5 to 7 distinct cards (fewer gives a meaningless value).
  std::uint16_t strength(const HandKey& h) const {
    const std::uint64_t flush = (h.key + kSuitBias) & kFlushCheck;
    if (flush != 0) {
      const int suit = (__builtin_ctzll(flush) - 35) >> 2;
      return flush_[(h.mask >> (16 * suit)) & 0x1fff];
    }
    const std::uint32_t r = static_cast<std::uint32_t>(h.key);
    return rank_[(r >> kRowBits) + offsets_[r & ((1u << kRowBits) - 1)]];
  }

  // Evaluates `count` hands of `cards_per_hand` (5..7) cards stored one after the
  // other in `cards`, writing one strength per hand to `out`.
  void strength_batch(const Card* cards, std::size_t count, int cards_per_hand,
                      std::uint16_t* out) const;

  // Number of slots in the non-flush table (for tests and curiosity).
  std::size_t rank_table_size() const { return rank_size_; }

  Evaluator();
  ~Evaluator();
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

 private:
  static constexpr std::uint64_t kSuitBias = 0x3333ULL << 32;
  static constexpr std::uint64_t kFlushCheck = 0x8888ULL << 32;

  std::uint16_t* rank_ = nullptr;      // perfect-hash slots
  const std::uint32_t* offsets_ = nullptr;  // base slot per row (embedded table)
  std::uint16_t* flush_ = nullptr;     // 8192 entries by rank mask
  std::size_t rank_size_ = 0;
};

// The process-wide evaluator, built on first call (thread-safe).
const Evaluator& evaluator();

// Convenience: strength of 5..7 distinct cards. Throws nothing; REQUIRES as above.
inline std::uint16_t hand_strength(const Card* cards, int count) {
  return evaluator().strength(hand_key(cards, count));
}

}  // namespace th::handeval
