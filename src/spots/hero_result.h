// The money outcome of one hand for one player: net result, whether the
// player saw a showdown, and the all-in adjusted (EV) result.
//
// Net result = money won (win amounts plus cash-outs, minus cash-out fees)
// minus the player's contribution to the pot (see player_contributions).
// Saw showdown = the player did not fold and another dealt-in player did not
// fold either. The EV result replaces the net result only when the hand froze
// heads-up before the river with both hands known (the opponent's from a
// "Shows Cards"): the player's equity times the contested pot (each player's
// money capped at the smaller of the two commitments), plus any side money the
// player wins for certain, minus the player's contribution. When the pots do
// not add up to the contributions the EV result stays the net result.
//
// Thread-safe: pure functions; the equity calculator must be thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace th::ohh {
struct OHHHand;
}

namespace th::spots {

struct HeroHandResult {
  double net_result = 0.0;
  bool saw_showdown = false;
  double ev_result = 0.0;
};

// Equities of two or more players' known hole cards (two cards each) on a
// board of 0 to 5 cards, in player order, summing to 1. `seed` makes any
// sampling reproducible for one hand.
using EquityFn = std::function<std::vector<double>(
    const std::vector<std::vector<std::string>>& hands, const std::vector<std::string>& board,
    std::uint64_t seed)>;

// The equity calculator of the hand evaluator (exact enumeration, or seeded
// Monte Carlo when enumeration is too large).
const EquityFn& default_equity();

// A stable seed for one hand: the 64-bit FNV-1a hash of "site_name:game_number".
std::uint64_t hand_seed(const ohh::OHHHand& hand);

// The result of `player_id` (default: the hand's hero_player_id); nullopt
// when there is no such player on the roster. `equity` defaults to
// default_equity(). Equity failures (bad cards) leave the EV at the net result.
std::optional<HeroHandResult> compute_hero_hand_result(const ohh::OHHHand& hand,
                                                       std::optional<int> player_id = std::nullopt,
                                                       const EquityFn* equity = nullptr);

// The player's net result only (wins and cash-outs minus contribution).
double net_result_of(const ohh::OHHHand& hand, int player_id);

}  // namespace th::spots
