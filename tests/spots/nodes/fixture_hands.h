// Hand-made documents for the node tests: a heads-up pot played to the river,
// a flop made three-way by a preflop all-in, and a hand without a flop.
#pragma once

#include <string>
#include <vector>

#include "spots/hand_builder.h"

namespace th::spots::testing {

// Hero (1, BTN) opens, SB (2) folds, BB (3) calls. Flop X B50 C, turn X X,
// river X B100 F: line X|B50|C|X|X|X|B100|F. With `bb_shows`, BB shows 9s9d.
inline ohh::OHHHand heads_up_hand(const std::string& number, bool bb_shows = false,
                                  std::vector<std::string> flop = {"Ah", "7c", "2d"}) {
  HandBuilder b;
  b.number(number).button(1).hero(1).seat(1, 1).seat(2, 2).seat(3, 3);
  b.round("Preflop")
      .act(2, "Post SB", 0.5)
      .act(3, "Post BB", 1.0)
      .cards(1, "Dealt Cards", {"As", "Ks"})
      .act(1, "Raise", 2.5)
      .act(2, "Fold")
      .act(3, "Call", 1.5);
  b.round("Flop", flop).act(3, "Check").act(1, "Bet", 3.0).act(3, "Call", 3.0);
  b.round("Turn", {"9h"}).act(3, "Check").act(1, "Check");
  b.round("River", {"4s"}).act(3, "Check").act(1, "Bet", 10.0).act(3, "Fold");
  if (bb_shows) b.round("Showdown").cards(3, "Shows Cards", {"9s", "9d"});
  return b.build();
}

// Four players; CO (4) shoves preflop for 2 and is called by hero and BB, so
// three players see the flop though only two act on it.
inline ohh::OHHHand allin_three_way_hand(const std::string& number) {
  HandBuilder b;
  b.number(number).button(1).hero(1).seat(1, 1).seat(2, 2).seat(3, 3).seat(4, 4, 2.0);
  b.round("Preflop")
      .act(2, "Post SB", 0.5)
      .act(3, "Post BB", 1.0)
      .cards(1, "Dealt Cards", {"As", "Ks"})
      .act(4, "Raise", 2.0, true)
      .act(1, "Call", 2.0)
      .act(2, "Fold")
      .act(3, "Call", 1.0);
  b.round("Flop", {"Ah", "7c", "2d"}).act(3, "Check").act(1, "Bet", 3.0).act(3, "Fold");
  return b.build();
}

// Everyone folds to the big blind.
inline ohh::OHHHand no_flop_hand(const std::string& number) {
  HandBuilder b;
  b.number(number).button(1).hero(1).seat(1, 1).seat(2, 2).seat(3, 3);
  b.round("Preflop")
      .act(2, "Post SB", 0.5)
      .act(3, "Post BB", 1.0)
      .cards(1, "Dealt Cards", {"As", "Ks"})
      .act(1, "Fold")
      .act(2, "Fold");
  return b.build();
}

// The route tests' set: three heads-up hands (numbers 1-3, the first with BB
// showing), the three-way flop (10) and the hand without a flop (11).
inline std::vector<ohh::OHHDocument> route_fixture_documents() {
  std::vector<ohh::OHHDocument> docs;
  for (int i = 1; i <= 3; ++i) docs.push_back({heads_up_hand(std::to_string(i), i == 1)});
  docs.push_back({allin_three_way_hand("10")});
  docs.push_back({no_flop_hand("11")});
  return docs;
}

}  // namespace th::spots::testing
