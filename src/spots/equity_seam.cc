#include "spots/equity_seam.h"

#include "common/error.h"

namespace th::spots {

std::vector<double> evaluator_equity(const std::vector<std::vector<std::string>>& hands,
                                     const std::vector<std::string>& board, std::uint64_t seed) {
  throw Error("RuntimeError", "the equity calculator is not built in yet");
}

}  // namespace th::spots
