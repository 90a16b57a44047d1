// Showdown equity of known hole cards: exact enumeration of every runout, or
// Monte Carlo sampling with a seedable generator.
//
// Equity results are stored at import, so sampling is reproducible: the
// generator is seeded from a stable key (a hand's site and game number, or the
// cards), and runouts are drawn from the remaining cards listed in deck order
// (2c 2s 2h 2d 3c ... Ad). The same key and cards always give the same figures.
//
// Thread-safe: pure functions; an `EquityRng` must not be shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handeval/cards.h"

namespace th::handeval {

// Largest number of runouts that `calculate_equity` enumerates exactly.
inline constexpr std::uint64_t EXACT_THRESHOLD = 200000;
// Runouts drawn when enumeration would exceed the threshold.
inline constexpr int MONTE_CARLO_SAMPLES = 3000;
// Most players one deck can deal two hole cards to and still complete a board.
inline constexpr int kMaxEquityPlayers = 23;

// A small fast generator (xoshiro256**) seeded through splitmix64.
class EquityRng {
 public:
  explicit EquityRng(std::uint64_t seed);
  // Seeded from the 64-bit FNV-1a hash of `key` (e.g. "PokerStars:245879812").
  static EquityRng from_key(std::string_view key);

  std::uint64_t next();
  // Uniform in [0, n). REQUIRES: n > 0.
  std::uint32_t below(std::uint32_t n);

 private:
  std::uint64_t s_[4];
};

using HoleCards = std::array<Card, 2>;

// Number of runouts from the cards left after `players` hands and the board:
// C(52 - 2 * players - board_size, 5 - board_size).
std::uint64_t runout_count(int players, int board_size);

// Each player's share of the pot over every runout, in player order; shares of
// a tie are split evenly. Throws th::ValueError for fewer than two or more than
// 23 players, a board longer than five cards, a repeated card, or too few cards.
std::vector<double> equity_exact(std::span<const HoleCards> hands, std::span<const Card> board);

// Like equity_exact over `samples` random runouts, each drawn without
// replacement from the remaining cards in deck order with `rng`.
// Throws as equity_exact, and for samples < 1.
std::vector<double> equity_monte_carlo(std::span<const HoleCards> hands,
                                       std::span<const Card> board, int samples,
                                       EquityRng& rng);

// Equity of known hole cards ("Ah", "Kd"...) with a board of 0..5 cards: exact
// when there are at most EXACT_THRESHOLD runouts, else MONTE_CARLO_SAMPLES
// samples with `rng`, or, when none is given, with a generator seeded from the
// cards themselves (so the answer is reproducible). Throws th::ValueError with
// "need at least 2 players with known hole cards" for fewer than two players,
// and for the other bad inputs listed at equity_exact, unknown ranks or suits,
// and hands that are not two cards.
std::vector<double> calculate_equity(const std::vector<std::vector<std::string>>& hands,
                                     const std::vector<std::string>& board,
                                     EquityRng* rng = nullptr);

}  // namespace th::handeval
