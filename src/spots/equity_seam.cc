/*
 * Passes hole cards and boards on to the handeval calculator and evaluator, returning their
 * answers as plain values.
 */
#include "spots/equity_seam.h"

#include "handeval/equity.h"
#include "handeval/hand_class.h"

namespace th::spots {

std::vector<double> evaluator_equity(const std::vector<std::vector<std::string>>& hands,
                                     const std::vector<std::string>& board, std::uint64_t seed) {
  // The generator lives only for this call, so no random state carries over.
  handeval::EquityRng rng(seed);
  return handeval::calculate_equity(hands, board, &rng);
}

std::string evaluator_category(const std::vector<std::string>& hole,
                               const std::vector<std::string>& board) {
  return std::string(handeval::evaluate(hole, board).category_name());
}

}  // namespace th::spots
