/*
 * Turns hole cards and preflop raise sizes into the short text labels used as keys. Both card
 * paths rest on the position of a letter in one rank string, which gives its numeric value, the
 * order of the full label list and the validity test. Bad cards and NaN sizes throw before a label
 * is built.
 */
#include "spots/starting_hands.h"

#include <cmath>
#include <string>

#include "common/error.h"

namespace th::spots {

namespace {
// Order matters: rank_value adds 2 to the index, so 'T' at index 8 is 10 and 'A' at index 12 is
// 14.
constexpr std::string_view kRanks = "23456789TJQKA";
constexpr std::string_view kSuits = "cdhs";

// The size test comes first so that card[0] and card[1] exist when they are read.
void check_card(std::string_view card) {
  if (card.size() != 2 || rank_value(card[0]) == 0 || kSuits.find(card[1]) == std::string_view::npos) {
    throw ValueError("invalid card: '" + std::string(card) + "'");
  }
}
}  // namespace

int rank_value(char rank) {
  auto pos = kRanks.find(rank);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 2;
}

const std::vector<std::string>& all_starting_hands() {
  // Built once, on first use, so callers share one vector; 13 pairs plus 78 rank combinations
  // times two make 169.
  static const std::vector<std::string> hands = [] {
    std::vector<std::string> out;
    for (int hi = 12; hi >= 0; --hi) {
      for (int lo = hi; lo >= 0; --lo) {
        std::string base{kRanks[hi], kRanks[lo]};
        if (hi == lo) {
          out.push_back(base);
        } else {
          out.push_back(base + "s");
          out.push_back(base + "o");
        }
      }
    }
    return out;
  }();
  return hands;
}

std::string starting_hand_label(std::string_view card1, std::string_view card2) {
  check_card(card1);
  check_card(card2);
  if (card1 == card2) throw ValueError("the same card twice: '" + std::string(card1) + "'");
  int r1 = rank_value(card1[0]);
  int r2 = rank_value(card2[0]);
  if (r1 == r2) return std::string{card1[0], card2[0]};
  // The higher rank leads, so "Kd", "Ah" and "Ah", "Kd" both give "AKo".
  std::string out = r1 > r2 ? std::string{card1[0], card2[0]} : std::string{card2[0], card1[0]};
  out += card1[1] == card2[1] ? 's' : 'o';
  return out;
}

std::string bucket_preflop_size(double size_bb) {
  if (std::isnan(size_bb)) throw ValueError("preflop size is not a number");
  // Also catches infinity, which must not reach llround.
  if (size_bb >= 6.0) return std::string(OVERSIZE_LABEL);
  // nearbyint rounds half to even in the default rounding mode.
  double stepped = std::nearbyint(size_bb / 0.5) * 0.5;
  if (stepped < 2.0) stepped = 2.0;
  // Rounding can climb to the limit: 5.8 gives 11.6 half steps, then 12, hence 6.0.
  if (stepped >= 6.0) return std::string(OVERSIZE_LABEL);
  // Counting halves keeps the text exact: 2.5 becomes 5, printed as 2 plus ".5".
  long long halves = std::llround(stepped * 2.0);
  std::string out = std::to_string(halves / 2);
  if (halves % 2) out += ".5";
  return out + "bb";
}

}  // namespace th::spots
