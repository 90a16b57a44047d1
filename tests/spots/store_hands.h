// Stores hand documents into a test database the way the import does: the
// hands row with its derived columns, the roster, every action with its pot
// size, and the verbatim document.
#pragma once

#include <sstream>
#include <string>

#include "db/connection.h"
#include "ohh/ohh.h"
#include "spots/hand_columns.h"

namespace th::spots::testing {

// The separator is empty only while out is still empty, so {"Ah", "Kd", "7c"} gives "Ah Kd 7c"
// with no stray space, and an empty list gives "".
inline std::string join_cards(const std::vector<std::string>& cards) {
  std::string out;
  for (const auto& c : cards) out += (out.empty() ? "" : " ") + c;
  return out;
}

// Inserts `hand`; returns its hands.id.
inline int64_t store_hand(db::Conn& conn, const ohh::OHHHand& hand,
                          const EquityFn* equity = nullptr) {
  // One derivation supplies both the derived columns of the hands row and the pot sizes of the
  // action rows, so the two agree.
  HandColumns c = derive_hand_columns(hand, std::nullopt, equity);
  std::optional<std::string> flop, turn, river;
  for (const auto& r : hand.rounds) {
    // The first round of a street with the expected card count wins. A later round of the same
    // name is ignored, and a round with another count leaves the optional empty.
    if (r.street == "Flop" && !flop && r.cards.size() == 3) flop = join_cards(r.cards);
    if (r.street == "Turn" && !turn && r.cards.size() == 1) turn = r.cards[0];
    if (r.street == "River" && !river && r.cards.size() == 1) river = r.cards[0];
  }
  // Values bind to the placeholders by position, so this list has to keep the order of the column
  // list in the INSERT. The three hero result columns are filled together or left null together.
  db::Params row = {hand.site_name, hand.network_name, hand.game_number, hand.game_type,
                    hand.table_name, hand.table_size, hand.start_date_utc, hand.currency,
                    hand.small_blind_amount, hand.big_blind_amount, c.ante_amount,
                    hand.bet_limit.bet_type, hand.dealer_seat, hand.hero_player_id, flop, turn,
                    river, c.pot_type, c.aggressor_player_id, c.hero_position,
                    c.hero_result ? db::Value(c.hero_result->net_result) : db::Value(),
                    c.hero_result ? db::Value(c.hero_result->saw_showdown) : db::Value(),
                    c.hero_result ? db::Value(c.hero_result->ev_result) : db::Value(),
                    c.num_players, c.num_dealt};
  // The id has to come from this insert, because the player, action and document rows below all
  // refer to it.
  int64_t id =
      conn.execute(
              "INSERT INTO hands (site_name, network_name, game_number, game_type, table_name,"
              " table_size, start_date_utc, currency, small_blind_amount, big_blind_amount,"
              " ante_amount, bet_type, dealer_seat, hero_player_id, flop_cards, turn_card,"
              " river_card, pot_type, aggressor_player_id, hero_position, hero_net_result,"
              " hero_saw_showdown, hero_ev_result, num_players, num_dealt)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              row)
          .lastrowid;
  for (const auto& p : hand.players) {
    conn.execute(
        "INSERT INTO hand_players (hand_id, player_id, seat, name, starting_stack, is_hero)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {id, p.id, p.seat, p.name, p.starting_stack, hand.hero_player_id == p.id});
  }
  for (const auto& r : hand.rounds) {
    for (const auto& a : r.actions) {
      // Sizes are looked up by round id and action number together. at() refuses a missing pair
      // instead of storing a made-up size.
      const PotSize& size = c.pot_sizing.at({r.id, a.action_number});
      conn.execute(
          "INSERT INTO hand_actions (hand_id, round_id, street, action_number, player_id, action,"
          " amount, is_allin, cards, pot_before, bet_pct_pot) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {id, r.id, r.street, a.action_number, a.player_id, a.action, a.amount, a.is_allin,
           a.cards ? db::Value(join_cards(*a.cards)) : db::Value(), size.pot_before,
           size.fraction});
    }
  }
  // No commit is issued here, so ending the transaction is left to the caller.
  conn.execute("INSERT INTO hand_documents (hand_id, ohh_json) VALUES (?, ?)",
               {id, ohh::write_document(ohh::OHHDocument{hand})});
  return id;
}

}  // namespace th::spots::testing
