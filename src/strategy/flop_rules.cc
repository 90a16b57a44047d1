/*
 * Reads a typed flop into three checked card strings and connects stored JSON rules to the texture
 * module. A flop is split, trimmed and validated card by card, and the first problem throws. Rules
 * are converted to the texture module's own form and back for normalizing, or converted and tested
 * against the classified flop for matching.
 */
#include "strategy/flop_rules.h"

#include <cctype>
#include <vector>

#include "common/error.h"
#include "texture/buckets.h"
#include "texture/flop.h"

namespace th::strategy {

namespace {

constexpr std::string_view kSuits = "cshd";

std::string trim_spaces(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return "";
  auto last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

}  // namespace

Flop parse_flop(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    // Empty parts are kept, so "Ah,Kh," has three parts and fails on the empty card, while a
    // fourth part fails the shape test.
    parts.push_back(trim_spaces(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3) throw ValueError(kFlopShapeMessage);
  Flop flop;
  for (int i = 0; i < 3; ++i) {
    std::string card = parts[i];
    if (card.size() != 2) {
      throw ValueError("bad card '" + card + "' in flop: a card is a rank and a suit, e.g. Ah");
    }
    // Only the rank is upper-cased: "ah" becomes "Ah", but "AH" is refused for its suit. The
    // unsigned char cast keeps toupper defined for negative char values.
    card[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(card[0])));
    if (texture::rank_value(card[0]) == 0) {
      throw ValueError("bad card '" + parts[i] + "' in flop: rank must be one of 23456789TJQKA");
    }
    if (kSuits.find(card[1]) == std::string_view::npos) {
      throw ValueError("bad card '" + parts[i] + "' in flop: suit must be one of c, s, h, d");
    }
    // Compares cards after upper-casing, so "ah,Ah,7h" counts as a repeat.
    for (int j = 0; j < i; ++j) {
      if (flop[j] == card) throw ValueError("duplicate card '" + card + "' in flop");
    }
    flop[i] = card;
  }
  return flop;
}

Json normalize_texture_rule(const Json& rule) {
  // The round trip through the texture type is what validates the rule and drops unknown keys.
  return texture::rule_to_json(texture::rule_from_json(rule));
}

bool texture_rule_matches(const Json& rule, const Flop& flop) {
  // The rule is converted again on each call; nothing is cached.
  return texture::matches(texture::rule_from_json(rule),
                          texture::classify({flop[0], flop[1], flop[2]}));
}

}  // namespace th::strategy
