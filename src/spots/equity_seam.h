// The one place this folder reaches the hand evaluator's equity calculator.
//
// Thread-safe: a pure function.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace th::spots {

// Equities of the players' known hole cards on `board`, in player order:
// exact enumeration when the runouts are few enough, else Monte Carlo drawn
// from a generator seeded with `seed`. Throws th::ValueError for fewer than
// two players, malformed or repeated cards.
std::vector<double> evaluator_equity(const std::vector<std::vector<std::string>>& hands,
                                     const std::vector<std::string>& board, std::uint64_t seed);

// The made-hand category of hole cards plus a board of any length: one of
// "high_card", "pair", "two_pair", "trips", "straight", "flush",
// "full_house", "quads", "straight_flush". Throws th::ValueError for
// malformed or repeated cards.
std::string evaluator_category(const std::vector<std::string>& hole,
                               const std::vector<std::string>& board);

}  // namespace th::spots
