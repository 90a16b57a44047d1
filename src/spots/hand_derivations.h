// Per-hand derivations over one hand document: the preflop line (pot type,
// raise count, aggressor, continuing players), the pot walk (pot before every
// action, each action's money and size fraction) and every player's total
// contribution to the pot.
//
// Money conventions of the pot walk: a "Bet"/"Raise" amount is the player's
// new street total, calls and posts are increments, "Uncalled Bet Return"
// gives money back. Antes ("Post Ante") are dead money: they enter the pot and
// the player's contribution but never the street commitment a raise is
// measured against. An extra blind marked "dead" (description) or posted
// without a player is dead in full; any other extra blind counts as live money
// up to one big blind (the rest is dead), except a straddle (two big blinds or
// more), which is live in full.
//
// Thread-safe: pure functions.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace th::ohh {
struct OHHHand;
struct Action;
}  // namespace th::ohh

namespace th::spots {

// (round id, action number): the key of one action of a hand.
using ActionKey = std::pair<int, int>;

// The hand's preflop line.
struct PreflopLine {
  std::string pot_type;  // "walk", "limped", "SRP", "3bet", "4bet", "5bet+"
  int raise_count = 0;
  std::optional<int> aggressor_player_id;
  std::optional<std::string> aggressor_position;
  std::vector<int> continuing_player_ids;            // ascending
  std::map<int, std::string> continuing_positions;  // those with a position
};

// The pot type for a raise count, and whether the hand was a walk.
std::string pot_type_for(int raise_count, std::size_t players_left);

// Preflop classification. The continuing set starts from the players dealt
// in (sitting-out players never count); a preflop "Fold" removes its player,
// each preflop "Raise" counts and makes its player the aggressor. No raise and
// at most one player left is a "walk".
PreflopLine classify_preflop(const ohh::OHHHand& hand);

// One action of the pot walk.
struct PotStep {
  ActionKey key;
  const ohh::Action* action = nullptr;  // points into the walked hand
  std::string street;
  double pot_before = 0.0;  // whole hand, before this action
  double to_call = 0.0;     // largest live street commitment before this action
  double contribution = 0.0;  // money moved into the pot (negative for a return)
  std::optional<double> fraction;  // bets, raises and calls; see compute_pot_sizing
};

// Walks every action of every round in (round id, action number) order.
// REQUIRES: `hand` outlives the result (steps point into it).
std::vector<PotStep> walk_pot(const ohh::OHHHand& hand);

struct PotSize {
  double pot_before = 0.0;
  std::optional<double> fraction;
  bool operator==(const PotSize&) const = default;
};
using PotSizing = std::map<ActionKey, PotSize>;

// Pot before each action and the size fraction of bets, raises and calls:
// bet/raise (amount - to_call) / (pot_before + to_call), call
// increment / pot_before; null when the denominator is not above 0 and for
// every other action.
PotSizing compute_pot_sizing(const ohh::OHHHand& hand);

struct ActionMoneyFlow {
  double pot_before = 0.0;
  double contribution = 0.0;
  bool operator==(const ActionMoneyFlow&) const = default;
};

// Pot before each action and the money each action moved.
std::map<ActionKey, ActionMoneyFlow> compute_action_money_flow(const ohh::OHHHand& hand);

// True when the hand records an "Uncalled Bet Return".
bool has_bet_returns(const ohh::OHHHand& hand);

// Money awarded by the hand's pots: every win amount plus rake plus jackpot.
double awarded_money(const ohh::OHHHand& hand);

// Every player's contribution to the pot, keyed by player id (players
// without money in the pot are absent).
//
// With "Uncalled Bet Return" rows in the hand, a contribution is the sum of
// the player's money-flow increments (returns negative). Without them, each
// round's live commitment (posts and calls add, a bet or raise replaces it)
// plus the dead money (antes, the dead part of extra blinds); and when the
// hand's pots show that unmatched money went back (the contributions exceed
// the awarded money by more than 0.01 and by at least the unmatched amount),
// a commitment set by a bet or raise is capped at the largest commitment any
// other player reached in that round.
std::map<int, double> player_contributions(const ohh::OHHHand& hand);

// Players who fold anywhere in the hand.
std::set<int> folded_players(const ohh::OHHHand& hand);

// A player's hole cards: the first two-card "Dealt Cards", else the first
// two-card "Shows Cards", by (round id, action number). nullopt when neither.
std::optional<std::vector<std::string>> hole_cards(const ohh::OHHHand& hand, int player_id);

// The first two-card "Shows Cards" of a player, by (round id, action number).
std::optional<std::vector<std::string>> shown_cards(const ohh::OHHHand& hand, int player_id);

// The hand's actions in (round id, action number) order, each with its round.
struct OrderedAction {
  int round_id;
  const std::string* street;
  const ohh::Action* action;
};
std::vector<OrderedAction> ordered_actions(const ohh::OHHHand& hand);

}  // namespace th::spots
