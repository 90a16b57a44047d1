/*
 * Gathers the derivations of one hand into a flat record; each column is computed from the same
 * unchanged hand, so the columns do not depend on one another.
 */
#include "spots/hand_columns.h"

#include <algorithm>

#include "ohh/ohh.h"
#include "spots/positions.h"

namespace th::spots {

HandColumns derive_hand_columns(const ohh::OHHHand& hand, std::optional<int> hero_player_id,
                                const EquityFn* equity) {
  HandColumns c;
  // With no hero from the caller or the document, both hero columns stay absent.
  if (!hero_player_id) hero_player_id = hand.hero_player_id;
  PreflopLine line = classify_preflop(hand);
  c.pot_type = line.pot_type;
  c.aggressor_player_id = line.aggressor_player_id;
  if (hero_player_id) {
    auto positions = positions_by_player_id(hand);
    auto it = positions.find(*hero_player_id);
    if (it != positions.end()) c.hero_position = it->second;
    c.hero_result = compute_hero_hand_result(hand, hero_player_id, equity);
  }
  c.num_players = static_cast<int>(hand.players.size());
  c.num_dealt = static_cast<int>(dealt_in_players(hand).size());
  c.ante_amount = hand.ante_amount;
  // Without a positive header ante, posted antes of 0.3 and 0.5 give 0.5.
  if (c.ante_amount <= 0.0) {
    for (const auto& r : hand.rounds) {
      for (const auto& a : r.actions) {
        if (a.action == "Post Ante") c.ante_amount = std::max(c.ante_amount, a.amount);
      }
    }
  }
  c.pot_sizing = compute_pot_sizing(hand);
  return c;
}

}  // namespace th::spots
