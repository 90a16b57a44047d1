#include "spots/equity_seam.h"

#include <algorithm>
#include <array>
#include <set>

#include "common/error.h"
#include "spots/starting_hands.h"

namespace th::spots {

std::vector<double> evaluator_equity(const std::vector<std::vector<std::string>>& hands,
                                     const std::vector<std::string>& board, std::uint64_t seed) {
  throw Error("RuntimeError", "the equity calculator is not built in yet");
}

std::string evaluator_category(const std::vector<std::string>& hole,
                               const std::vector<std::string>& board) {
  static constexpr std::string_view kSuits = "cdhs";
  std::array<int, 15> rank_count{};
  std::array<int, 4> suit_count{};
  std::array<std::array<bool, 15>, 4> suited{};
  std::set<std::string> seen;
  auto add = [&](const std::string& card) {
    int rank = card.size() == 2 ? rank_value(card[0]) : 0;
    auto suit = card.size() == 2 ? kSuits.find(card[1]) : std::string_view::npos;
    if (rank == 0 || suit == std::string_view::npos) {
      throw ValueError("invalid card: '" + card + "'");
    }
    if (!seen.insert(card).second) throw ValueError("repeated card: '" + card + "'");
    ++rank_count[rank];
    ++suit_count[suit];
    suited[suit][rank] = true;
  };
  for (const auto& c : hole) add(c);
  for (const auto& c : board) add(c);

  auto has_straight = [](const std::array<bool, 15>& present) {
    int run = 0;
    for (int r = 14; r >= 1; --r) {
      bool here = r == 1 ? present[14] : present[r];
      run = here ? run + 1 : 0;
      if (run >= 5) return true;
    }
    return false;
  };
  for (int s = 0; s < 4; ++s) {
    if (suit_count[s] >= 5 && has_straight(suited[s])) return "straight_flush";
  }
  int quads = 0, trips = 0, pairs = 0;
  std::array<bool, 15> present{};
  for (int r = 2; r <= 14; ++r) {
    present[r] = rank_count[r] > 0;
    if (rank_count[r] >= 4) ++quads;
    else if (rank_count[r] == 3) ++trips;
    else if (rank_count[r] == 2) ++pairs;
  }
  if (quads) return "quads";
  if (trips && (trips >= 2 || pairs)) return "full_house";
  if (std::any_of(suit_count.begin(), suit_count.end(), [](int n) { return n >= 5; })) return "flush";
  if (has_straight(present)) return "straight";
  if (trips) return "trips";
  if (pairs >= 2) return "two_pair";
  if (pairs) return "pair";
  return "high_card";
}

}  // namespace th::spots
