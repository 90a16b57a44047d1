// Pieces of the synthetic databases the fact benchmarks fill: rows gathered
// for the three hand tables and written a few thousand hands at a time, and
// the random heads-up postflop line both deal. Single-threaded.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "db/connection.h"

namespace th::bench {

// Rows of hands, hand_players and hand_actions waiting to be written.
struct HandRows {
  std::vector<db::Params> hands, players, actions;

  // Inserts every gathered row (hands through `hands_sql`, players through
  // `players_sql`, actions as (hand_id, round_id, street, action_number,
  // player_id, action, cards, bet_pct_pot)), commits and clears.
  void flush(db::Conn& conn, const std::string& hands_sql, const std::string& players_sql) {
    conn.executemany(hands_sql, hands);
    conn.executemany(players_sql, players);
    conn.executemany(
        "INSERT INTO hand_actions (hand_id, round_id, street, action_number, player_id, action,"
        " cards, bet_pct_pot) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        actions);
    conn.commit();
    hands.clear();
    players.clear();
    actions.clear();
  }
};

// Deals a random heads-up line on flop, turn and river between the players
// `first` (acting first) and `second`: checks, bets and raises of 15% to
// 160% of the pot, calls (bet_pct_pot `call_pct`) and folds, at most six
// actions a street. Each action goes to act(round_id, street, player,
// action, cards, bet_pct_pot). Returns false when someone folded.
template <typename Act>
bool random_postflop_line(std::mt19937_64& rng, int first, int second, const db::Value& call_pct,
                          Act&& act) {
  std::uniform_real_distribution<double> frac(0.15, 1.6);
  const char* streets[3] = {"Flop", "Turn", "River"};
  for (int st = 0; st < 3; ++st) {
    int actor = first, checks = 0;
    bool bet = false;
    for (int k = 0; k < 6; ++k) {
      int r = static_cast<int>(rng() % 10);
      if (!bet) {
        if (r < 6) {
          act(st + 1, streets[st], actor, "Check", nullptr, nullptr);
          if (++checks == 2) break;
        } else {
          act(st + 1, streets[st], actor, "Bet", nullptr, frac(rng));
          bet = true;
        }
      } else if (r < 5) {
        act(st + 1, streets[st], actor, "Call", nullptr, call_pct);
        break;
      } else if (r < 8 || k >= 4) {
        act(st + 1, streets[st], actor, "Fold", nullptr, nullptr);
        return false;
      } else {
        act(st + 1, streets[st], actor, "Raise", nullptr, frac(rng));
      }
      actor = actor == first ? second : first;
    }
  }
  return true;
}

}  // namespace th::bench
