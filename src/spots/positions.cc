/*
 * Names the table position of each dealt-in player. positions_by_player_id gathers three inputs
 * from a hand (the seat of each player, the players who acted and the blind posters) and hands
 * them to dealt_in_seat_positions. That function anchors the labels on the big blind post when a
 * seated player made one, and otherwise falls back on seat_to_position, which uses the button
 * alone. Both treat the sorted seat list as a ring and count backwards from the button with modulo
 * arithmetic.
 */
#include "spots/positions.h"

#include <algorithm>

#include "ohh/ohh.h"

namespace th::spots {

namespace {

// Clockwise distance from seat `from` to `seat`; the seat itself is `same`.
int clockwise(int seat, int from, int same) {
  // Only the order of the distances matters, so a lap far larger than a seat number replaces the
  // table size. From seat 5, seat 7 is 2 away and seat 2 is 1048573 away.
  constexpr int kLap = 1 << 20;
  if (seat == from) return same;
  return seat > from ? seat - from : seat - from + kLap;
}

// The poster in `candidates` (player ids, acting order) closest clockwise
// after `from`, or the first one when there is no reference seat.
std::optional<int> first_after(const std::vector<int>& candidates,
                               const std::map<int, int>& seat_of, std::optional<int> from,
                               int same_distance) {
  std::optional<int> best;
  int best_distance = 0;
  for (int player : candidates) {
    auto it = seat_of.find(player);
    if (it == seat_of.end()) continue;
    if (!from) return it->second;
    int d = clockwise(it->second, *from, same_distance);
    if (!best || d < best_distance) {
      best = it->second;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

int postflop_index(std::string_view label) {
  auto it = std::find(POSTFLOP_ORDER.begin(), POSTFLOP_ORDER.end(), label);
  return static_cast<int>(it - POSTFLOP_ORDER.begin());
}

int preflop_index(std::string_view label) {
  auto it = std::find(POSITION_ORDER.begin(), POSITION_ORDER.end(), label);
  return static_cast<int>(it - POSITION_ORDER.begin());
}

std::string position_label(int distance) {
  static constexpr std::array<std::string_view, 8> kNear = {"BTN", "CO",  "HJ", "UTG",
                                                            "EP2", "EP1", "EP", "EP-1"};
  if (distance >= 0 && distance < static_cast<int>(kNear.size())) {
    return std::string(kNear[distance]);
  }
  return "EP-" + std::to_string(distance - 6);
}

std::map<int, std::string> seat_to_position(std::vector<int> seats,
                                            std::optional<int> button_seat) {
  std::map<int, std::string> out;
  if (seats.empty() || !button_seat) return out;
  // Sorted unique seats make list neighbours table neighbours, and a repeated seat cannot inflate
  // the count n.
  std::sort(seats.begin(), seats.end());
  seats.erase(std::unique(seats.begin(), seats.end()), seats.end());
  auto it = std::find(seats.begin(), seats.end(), *button_seat);
  if (it == seats.end()) return out;
  const int n = static_cast<int>(seats.size());
  const int b = static_cast<int>(it - seats.begin());
  out[seats[b]] = "BTN";
  if (n == 1) return out;
  // Two seats need their own case: (b + 2) % 2 is b again, so the code below would overwrite BTN
  // with BB.
  if (n == 2) {
    out[seats[(b + 1) % n]] = "BB";
    return out;
  }
  out[seats[(b + 1) % n]] = "SB";
  out[seats[(b + 2) % n]] = "BB";
  // With seats 1 to 6 and button 3, SB is 4 and BB is 5, then seats 2, 1 and 6 become CO, HJ and
  // UTG.
  for (int d = 1; d <= n - 3; ++d) out[seats[(b - d + n) % n]] = position_label(d);
  return out;
}

std::map<int, std::string> dealt_in_seat_positions(const std::map<int, int>& seat_by_player,
                                                   std::optional<int> button_seat,
                                                   const std::set<int>& dealt_in,
                                                   const BlindPosters* posters) {
  std::map<int, int> seat_of;    // dealt-in player -> seat
  std::map<int, int> player_at;  // seat -> dealt-in player (first one wins)
  for (int player : dealt_in) {
    auto it = seat_by_player.find(player);
    if (it == seat_by_player.end()) continue;
    // A seat already taken rejects the later, higher id, which then gets no label; the two maps
    // stay exact inverses.
    if (player_at.emplace(it->second, player).second) seat_of[player] = it->second;
  }
  std::map<int, std::string> out;
  if (seat_of.empty()) return out;
  std::vector<int> seats;
  for (const auto& [seat, player] : player_at) seats.push_back(seat);  // ascending

  std::optional<int> button;
  if (button_seat && *button_seat > 0) button = button_seat;
  bool button_dealt_in = button && player_at.count(*button);

  std::optional<int> bb_seat;
  std::optional<int> sb_seat;
  if (posters) {
    // Distance 0 lets the button seat itself win as small blind, as heads-up play needs.
    sb_seat = first_after(posters->small_blind, seat_of, button, 0);
    std::optional<int> bb_from = button ? button : sb_seat;
    // Here the reference seat ranks last, since 1 << 21 exceeds a full lap, so it is chosen only
    // when no other seated player posted.
    bb_seat = first_after(posters->big_blind, seat_of, bb_from, 1 << 21);
  }
  if (!bb_seat) {
    for (const auto& [seat, label] : seat_to_position(seats, button)) out[player_at[seat]] = label;
    return out;
  }
  const int n = static_cast<int>(seats.size());
  // A button that posted the big blind (or, three-handed and up, the small
  // blind) contradicts the posts: place the button from the blinds instead.
  if (button_dealt_in && (*button == *bb_seat || (n >= 3 && sb_seat && *button == *sb_seat))) {
    button_dealt_in = false;
    button.reset();
    sb_seat = first_after(posters->small_blind, seat_of, std::nullopt, 0);
    // The seated big blind poster found earlier is still a candidate, so bb_seat keeps a value for
    // the dereferences below.
    bb_seat = first_after(posters->big_blind, seat_of, sb_seat, 1 << 21);
  }

  auto index_of = [&](int seat) {
    return static_cast<int>(std::find(seats.begin(), seats.end(), seat) - seats.begin());
  };
  if (n == 1) {
    out[player_at[seats[0]]] = "BB";
    return out;
  }
  if (n == 2) {
    int btn = button_dealt_in ? *button : (seats[0] == *bb_seat ? seats[1] : seats[0]);
    for (int seat : seats) out[player_at[seat]] = seat == btn ? "BTN" : "BB";
    return out;
  }

  int btn;
  if (button_dealt_in) {
    btn = *button;
  } else {
    int anchor = sb_seat ? *sb_seat : *bb_seat;
    // Step one seat back, wrapping: with seats 1, 3, 6 and the small blind on 1, the index (0 - 1
    // + 3) % 3 = 2 gives seat 6.
    btn = seats[(index_of(anchor) - 1 + n) % n];
  }
  std::map<int, std::string> by_seat;
  by_seat[btn] = "BTN";
  if (*bb_seat != btn) by_seat[*bb_seat] = "BB";
  if (sb_seat && *sb_seat != btn && *sb_seat != *bb_seat) by_seat[*sb_seat] = "SB";
  const int b = index_of(btn);
  int distance = 0;
  for (int k = 1; k < n; ++k) {
    int seat = seats[(b - k + n) % n];
    // Labelled seats do not advance the distance, so the names have no gaps. Without an SB post,
    // seats 1 to 6 with button 3 and BB 5 make seat 4 the last one reached, EP2.
    if (by_seat.count(seat)) continue;
    by_seat[seat] = position_label(++distance);
  }
  for (const auto& [seat, label] : by_seat) out[player_at[seat]] = label;
  return out;
}

std::set<int> dealt_in_players(const ohh::OHHHand& hand) {
  std::set<int> ids;
  for (const auto& round : hand.rounds) {
    for (const auto& action : round.actions) {
      if (action.player_id) ids.insert(*action.player_id);
    }
  }
  if (ids.empty()) {
    for (const auto& p : hand.players) ids.insert(p.id);
  }
  return ids;
}

std::vector<const ohh::Action*> round_actions_in_order(const ohh::Round& round) {
  std::vector<const ohh::Action*> actions;
  actions.reserve(round.actions.size());
  // The pointers refer into round.actions, so they are valid only while that vector lives
  // unchanged.
  for (const auto& a : round.actions) actions.push_back(&a);
  std::stable_sort(actions.begin(), actions.end(), [](const auto* x, const auto* y) {
    return x->action_number < y->action_number;
  });
  return actions;
}

BlindPosters blind_posters(const ohh::OHHHand& hand) {
  BlindPosters out;
  for (const auto& round : hand.rounds) {
    if (round.street != "Preflop") continue;
    for (const auto* a : round_actions_in_order(round)) {
      if (!a->player_id) continue;
      if (a->action == "Post SB") out.small_blind.push_back(*a->player_id);
      if (a->action == "Post BB") out.big_blind.push_back(*a->player_id);
    }
  }
  return out;
}

std::map<int, std::string> positions_by_player_id(const ohh::OHHHand& hand) {
  std::map<int, int> seat_by_player;
  for (const auto& p : hand.players) seat_by_player.emplace(p.id, p.seat);
  BlindPosters posters = blind_posters(hand);
  return dealt_in_seat_positions(seat_by_player, hand.dealer_seat, dealt_in_players(hand),
                                 &posters);
}

}  // namespace th::spots
