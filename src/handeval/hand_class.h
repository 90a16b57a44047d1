// Made-hand categories, draw outs and the twelve postflop hand classes.
//
// `evaluate` names what two hole cards make with a board, `analyze_draws` counts
// the cards to come that give a flush or a straight the hand lacks, and
// `classify` sorts a hand into one of twelve practical classes, "Air" up to
// "2pair+". Library packages and the shared class cache store classes by their
// index in `HandClass`, so the rules here are fixed: any change to a rule or to
// a constant below must bump HAND_CLASS_VERSION.
//
// Thread-safe: pure functions; nothing allocates except the text overloads.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "handeval/cards.h"
#include "handeval/evaluator.h"

namespace th::handeval {

// Kicker value at or above which top pair is "TPGK".
inline constexpr int GOOD_KICKER_MIN = 10;
// Outs for an unmade hand to be "Draw" rather than "Gutshot".
inline constexpr int DRAW_MIN_OUTS = 8;
// Outs for a one-pair hand to become "Draw+Pair" (independent of DRAW_MIN_OUTS).
inline constexpr int DRAW_PAIR_MIN_OUTS = 8;
// An overpair with enough outs becomes "Draw+Pair"; when false it stays "Overpair".
inline constexpr bool OVERPAIR_YIELDS_TO_DRAW = true;
// Version of the class rules and constants; stamped on stored classes.
inline constexpr int HAND_CLASS_VERSION = 3;

// The nine made-hand category names, weakest first, indexed by `Category`.
inline constexpr std::array<std::string_view, 9> CATEGORY_ORDER = {
    "high_card", "pair", "two_pair", "trips", "straight",
    "flush", "full_house", "quads", "straight_flush"};

struct HandRank {
  Category category = kHighCard;
  // The fields below are filled for "pair" only.
  std::optional<char> pair_rank;    // the paired rank character
  std::optional<char> kicker_rank;  // the higher hole card not of the paired rank
  bool is_pocket_pair = false;      // both hole cards are the paired rank
  bool pair_uses_hole_card = false;  // at least one hole card is the paired rank

  std::string_view category_name() const { return CATEGORY_ORDER[category]; }
};

struct DrawInfo {
  int flush_outs = 0;
  int straight_outs = 0;
  int total_outs = 0;  // distinct cards among the flush and straight outs
  int overcards = 0;   // hole cards above the highest board card
};

// The twelve classes, weakest first; the numeric value is the stored index.
enum class HandClass : int {
  kAir = 0,
  kOvercards,
  kGutshot,
  kDraw,
  kLowPair,
  kMiddlePair,
  kTPWK,
  kDrawPair,
  kTPGK,
  kOverpair,
  kSet,
  kTwoPairPlus,
};
inline constexpr int kNumHandClasses = 12;

// "Air", "Overcards", "Gutshot", "Draw", "Low Pair", "Middle Pair", "TPWK",
// "Draw+Pair", "TPGK", "Overpair", "Set", "2pair+" by index.
inline constexpr std::array<std::string_view, kNumHandClasses> HAND_CLASS_NAMES = {
    "Air", "Overcards", "Gutshot", "Draw", "Low Pair", "Middle Pair",
    "TPWK", "Draw+Pair", "TPGK", "Overpair", "Set", "2pair+"};

inline std::string_view hand_class_name(HandClass c) {
  return HAND_CLASS_NAMES[static_cast<int>(c)];
}

// The class with that exact name, or nothing.
std::optional<HandClass> hand_class_from_name(std::string_view name);

// The made-hand category of two hole cards with a board of 0..5 cards.
// Throws th::ValueError when there are not two hole cards, the board has more
// than five cards, or a card repeats.
HandRank evaluate(std::span<const Card> hole, std::span<const Card> board);
HandRank evaluate(const std::vector<std::string>& hole, const std::vector<std::string>& board);

// Flush and straight outs by brute force over the unused cards (none once the
// board has five cards) and the overcard count. Throws as `evaluate`.
DrawInfo analyze_draws(std::span<const Card> hole, std::span<const Card> board);
DrawInfo analyze_draws(const std::vector<std::string>& hole,
                       const std::vector<std::string>& board);

// The hand class of two hole cards on a board of 3..5 cards. Throws
// th::ValueError for a board of another length, hole cards that are not two,
// a hole card that is on the board, or any repeated card.
HandClass classify(std::span<const Card> hole, std::span<const Card> board);
HandClass classify(const std::vector<std::string>& hole, const std::vector<std::string>& board);

}  // namespace th::handeval
