// Cards as small integers for the hand evaluator and the equity engine.
//
// A card is a number 0..51: rank index * 4 + suit index, rank index 0..12 for
// "2".."A" and suit index 0..3 in the deck order c, s, h, d. Counting the
// numbers upward therefore walks the deck in deck order (2c 2s 2h 2d 3c ... Ad),
// which Monte Carlo sampling relies on for reproducible results. A set of
// cards is a 64-bit mask with bit `card` set.
//
// Text form: rank then suit, e.g. "Ah", "Td". Parsing accepts either letter
// case and `card_text` writes the system-wide spelling (upper-case rank,
// lower-case suit). Thread-safe: pure functions and constants.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace th::handeval {

using Card = std::uint8_t;
using CardMask = std::uint64_t;

inline constexpr int kNumCards = 52;
inline constexpr std::string_view kRankChars = "23456789TJQKA";
inline constexpr std::string_view kSuitChars = "cshd";

constexpr int card_rank(Card c) { return c >> 2; }       // 0 ("2") .. 12 ("A")
constexpr int card_suit(Card c) { return c & 3; }        // 0..3 for c, s, h, d
constexpr int card_value(Card c) { return (c >> 2) + 2; }  // 2..14
constexpr Card make_card(int rank, int suit) { return static_cast<Card>(rank * 4 + suit); }
constexpr CardMask card_bit(Card c) { return CardMask{1} << c; }

// The value 2..14 of a rank character ('2'..'9', 'T', 'J', 'Q', 'K', 'A', either
// case), or 0 when the character is not a rank.
int rank_value(char rank);

// Parses "Ah" (either case). Throws th::ValueError naming the card when the text
// is not two characters, the rank is unknown or the suit is unknown.
Card parse_card(std::string_view text);

// Parses each text with parse_card.
// Throws th::ValueError for a bad card or for a card given twice ("duplicate card 'Ah'").
std::vector<Card> parse_cards(const std::vector<std::string>& texts);

// "Ah": upper-case rank, lower-case suit. REQUIRES: c < 52.
std::string card_text(Card c);

}  // namespace th::handeval
