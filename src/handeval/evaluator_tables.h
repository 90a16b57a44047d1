// Build-time pieces of the hand evaluator, exposed for the check that the
// embedded perfect-hash rows (rank_hash_rows.inc) still fit the rank weights.
//
// The rows are placed offline because a first-fit placement takes seconds; the
// evaluator only reads them. To regenerate after changing kRankWeights or
// Evaluator::kRowBits, run the handeval tests with TH_WRITE_RANK_ROWS=1.
// Thread-safe: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace th::handeval {

// The rank-weight sums of every rank multiset of 5..7 cards, in a fixed order.
std::vector<std::uint32_t> rank_multiset_keys();

// Row-displacement placement: for each row (key & (2^row_bits - 1)) the base
// slot such that base + (key >> row_bits) is distinct for all keys. Slow (seconds).
std::vector<std::uint32_t> place_rank_rows(const std::vector<std::uint32_t>& keys, int row_bits);

// The rows the evaluator was built with.
std::span<const std::uint32_t> embedded_rank_rows();

}  // namespace th::handeval
