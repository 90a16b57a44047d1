// Everything the import stores beside a hand document that this folder
// derives: pot type, aggressor, the hero's position and result, roster and
// dealt-in counts, the largest ante, and per action the pot before it and its
// size fraction.
//
// Thread-safe: pure functions (the equity calculator must be thread-safe).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "spots/hand_derivations.h"
#include "spots/hero_result.h"

namespace th::ohh {
struct OHHHand;
}

namespace th::spots {

struct HandColumns {
  std::string pot_type;
  std::optional<int> aggressor_player_id;
  std::optional<std::string> hero_position;
  std::optional<HeroHandResult> hero_result;
  int num_players = 0;  // seated roster
  int num_dealt = 0;    // players dealt in
  // The hand's ante: the header's, else the largest "Post Ante" posted.
  double ante_amount = 0.0;
  PotSizing pot_sizing;  // per (round id, action number)
};

// The derived columns of `hand` for the hero `hero_player_id` (default: the
// document's own). `equity` defaults to default_equity().
HandColumns derive_hand_columns(const ohh::OHHHand& hand,
                                std::optional<int> hero_player_id = std::nullopt,
                                const EquityFn* equity = nullptr);

}  // namespace th::spots
