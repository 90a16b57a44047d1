// Hold'em starting-hand labels ("AKs", "72o", "TT") and preflop raise-size
// buckets ("2.5bb", "6bb+").
//
// Thread-safe: constants and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace th::spots {

// The 169 labels: for each high rank from A down to 2, for each low rank from
// that rank down to 2, the pair ("AA"), or the suited then offsuit label.
const std::vector<std::string>& all_starting_hands();
inline const std::vector<std::string>& ALL_STARTING_HANDS = all_starting_hands();

// Label of the largest preflop size bucket.
inline constexpr std::string_view OVERSIZE_LABEL = "6bb+";

// The starting-hand label of two cards in either order ("Ah", "Kd" -> "AKo").
// Throws th::ValueError when a card is not two characters of a known rank and
// suit, or both cards are the same card.
std::string starting_hand_label(std::string_view card1, std::string_view card2);

// The bucket of a preflop raise of `size_bb` big blinds: half-bb steps
// (an exact half step between goes to the even step), at least "2bb", and
// OVERSIZE_LABEL at 6bb or more. Throws th::ValueError for NaN.
std::string bucket_preflop_size(double size_bb);

// Rank value 2..14 of a rank letter, or 0 when it is not one.
int rank_value(char rank);

}  // namespace th::spots
