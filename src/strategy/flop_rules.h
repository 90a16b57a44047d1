// Flop cards and texture-bucket conditions as the heuristic rulesets use them:
// reading a flop typed by the user, checking a texture rule object, and
// deciding whether a flop matches it.
//
// Rule checking and matching are the texture module's (texture/buckets.h);
// these calls adapt it to the JSON form the rulesets store.
//
// Thread-safe: pure functions.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/json.h"

namespace th::strategy {

// The three cards of a flop, each as upper-case rank and lower-case suit.
using Flop = std::array<std::string, 3>;

// The message of a flop that is not three comma-separated parts.
inline constexpr const char* kFlopShapeMessage =
    "flop must be exactly 3 comma-separated cards, e.g. Ah,Kh,7h";

// Reads "Ah,Kh,7h": splits at commas, trims each part and upper-cases its
// rank. Throws th::ValueError with kFlopShapeMessage when there are not three
// parts, and with a message naming the card when a part is not a rank from
// "23456789TJQKA" followed by a suit from "cshd", or when a card repeats.
Flop parse_flop(std::string_view text);

// Checks a texture rule object and returns it with exactly the ten condition
// keys (`paired`, `trips`, `suitedness`, `contains_ranks`, `excludes_ranks`,
// `high_card_min`, `high_card_max`, `broadway_count`, `paired_rank_min`,
// `paired_rank_max`), unset ones null; other keys are dropped. Throws
// th::ValueError with the texture module's text ("invalid rank 'Z' in
// contains_ranks", "broadway_count entries must be 0..3", ...).
Json normalize_texture_rule(const Json& rule);

// True when the flop meets every set condition of the rule.
// REQUIRES: `rule` came from normalize_texture_rule; `flop` from parse_flop.
bool texture_rule_matches(const Json& rule, const Flop& flop);

}  // namespace th::strategy
