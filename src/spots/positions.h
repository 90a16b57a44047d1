// Position labels of the players of a hand.
//
// Seats are named by their distance from the button, counted over the players
// dealt into the hand (sitting-out players hold a seat but are skipped):
// BTN, CO, HJ, UTG, EP2, EP1, EP, EP-1, EP-2, ...; the blinds are SB and BB.
// The blinds are anchored on who posted them, so a missing small blind leaves
// no SB label instead of shifting every other label, and a dead button is
// placed on the dealt-in seat just before the small blind (or big blind).
//
// Thread-safe: constants and pure functions.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace th::ohh {
struct Action;
struct OHHHand;
struct Round;
}

namespace th::spots {

// Preflop acting order, earliest first.
inline constexpr std::array<std::string_view, 11> POSITION_ORDER = {
    "EP-2", "EP-1", "EP", "EP1", "EP2", "UTG", "HJ", "CO", "BTN", "SB", "BB"};
// Postflop acting order, first to act first.
inline constexpr std::array<std::string_view, 11> POSTFLOP_ORDER = {
    "SB", "BB", "EP-2", "EP-1", "EP", "EP1", "EP2", "UTG", "HJ", "CO", "BTN"};

// Index of `label` in POSTFLOP_ORDER; a label not in the list gives 11.
int postflop_index(std::string_view label);
// Index of `label` in POSITION_ORDER; a label not in the list gives 11.
int preflop_index(std::string_view label);

// The label of a non-blind seat `distance` places before the button
// (0 "BTN", 1 "CO", ..., 7 "EP-1", 8 "EP-2", 9 "EP-3", ...).
// REQUIRES: distance >= 0.
std::string position_label(int distance);

// Labels by seat from the seats alone: the button seat is BTN, the next two
// seats SB and BB (heads-up: only BB), then CO, HJ, ... counting backwards
// from the button. Empty when there are no seats, no button, or the button is
// not among the seats.
std::map<int, std::string> seat_to_position(std::vector<int> seats,
                                            std::optional<int> button_seat);

// Players who posted the blinds preflop, in acting order.
struct BlindPosters {
  std::vector<int> small_blind;  // "Post SB"
  std::vector<int> big_blind;    // "Post BB"
};

// Labels by player id over the dealt-in players only. With `posters` naming a
// big blind among them, the blinds are anchored on the posts: the first "Post
// BB" after the button is BB, the first "Post SB" poster (from the button on)
// is SB, no SB post means no SB label, a dead button becomes the dealt-in seat
// just before the SB (or BB), and the remaining seats count backwards from the
// button. Without such posters this is seat_to_position over the dealt-in
// seats. Players in `dealt_in` without a seat in `seat_by_player` are ignored.
std::map<int, std::string> dealt_in_seat_positions(const std::map<int, int>& seat_by_player,
                                                   std::optional<int> button_seat,
                                                   const std::set<int>& dealt_in,
                                                   const BlindPosters* posters = nullptr);

// A round's actions in acting order (by action number; equal numbers keep
// their document order).
std::vector<const ohh::Action*> round_actions_in_order(const ohh::Round& round);

// Players dealt into a document's hand: every player id carried by an action
// of any round. When no action carries a player, the whole roster.
std::set<int> dealt_in_players(const ohh::OHHHand& hand);

// The blind posters of the document's preflop round(s).
BlindPosters blind_posters(const ohh::OHHHand& hand);

// Labels by player id for the players dealt into the hand (see
// dealt_in_seat_positions; the dealer seat 0 means "unknown").
std::map<int, std::string> positions_by_player_id(const ohh::OHHHand& hand);

}  // namespace th::spots
