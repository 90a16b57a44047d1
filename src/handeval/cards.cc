/*
 * Turns card text into card numbers and back, with parse_card doing the checks for a single card
 * and parse_cards adding the check for repeats across a list.
 */
#include "handeval/cards.h"

#include "common/error.h"
#include "common/text.h"

namespace th::handeval {

int rank_value(char rank) {
  switch (rank) {
    case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return rank - '0';
    case 'T': case 't': return 10;
    case 'J': case 'j': return 11;
    case 'Q': case 'q': return 12;
    case 'K': case 'k': return 13;
    case 'A': case 'a': return 14;
    default: return 0;
  }
}

static int suit_index(char suit) {
  switch (suit) {
    case 'c': case 'C': return 0;
    case 's': case 'S': return 1;
    case 'h': case 'H': return 2;
    case 'd': case 'D': return 3;
    default: return -1;
  }
}

Card parse_card(std::string_view text) {
  if (text.size() != 2) {
    throw ValueError("bad card " + py_quote(text) + ": a card is a rank and a suit, like 'Ah'");
  }
  const int value = rank_value(text[0]);
  if (value == 0) throw ValueError("unknown rank in card " + py_quote(text));
  const int suit = suit_index(text[1]);
  if (suit < 0) throw ValueError("unknown suit in card " + py_quote(text));
  // Ranks are stored from 0, so the value drops by 2: "Ah" gives 14 - 2 = 12 and suit 2, card 12 *
  // 4 + 2 = 50.
  return make_card(value - 2, suit);
}

std::vector<Card> parse_cards(const std::vector<std::string>& texts) {
  std::vector<Card> cards;
  cards.reserve(texts.size());
  CardMask seen = 0;
  for (const std::string& text : texts) {
    const Card c = parse_card(text);
    // Comparing card numbers, not text, makes "Ah" and "aH" count as the same card.
    if (seen & card_bit(c)) throw ValueError("duplicate card " + py_quote(card_text(c)));
    seen |= card_bit(c);
    cards.push_back(c);
  }
  return cards;
}

std::string card_text(Card c) {
  // The braces build a string of these two characters; parentheses would mean a count and a fill
  // character.
  return std::string{kRankChars[card_rank(c)], kSuitChars[card_suit(c)]};
}

}  // namespace th::handeval
