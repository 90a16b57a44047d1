// A small builder of hand documents for tests: seats, rounds, actions and pot
// wins in a few readable lines.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "ohh/ohh.h"

namespace th::spots::testing {

// Each setter changes the one document held here and returns the builder, so calls chain in the
// order of play. Call round before act, and act or cards before describe, because these work on
// the last round or action and need one to exist. Copying a builder copies its document, so a
// shared start can branch.
class HandBuilder {
 public:
  explicit HandBuilder(double sb = 0.5, double bb = 1.0) {
    h_.network_name = "TestNet";
    h_.site_name = "TestSite";
    h_.game_type = "Holdem";
    h_.table_name = "T1";
    h_.table_size = 9;
    h_.game_number = "1";
    h_.start_date_utc = "2024-01-01T10:00:00";
    h_.currency = "USD";
    h_.small_blind_amount = sb;
    h_.big_blind_amount = bb;
    h_.bet_limit.bet_type = "NL";
  }
  HandBuilder& number(std::string n) {
    h_.game_number = std::move(n);
    return *this;
  }
  HandBuilder& at(std::string start) {
    h_.start_date_utc = std::move(start);
    return *this;
  }
  HandBuilder& button(int seat) {
    h_.dealer_seat = seat;
    return *this;
  }
  HandBuilder& hero(int id) {
    h_.hero_player_id = id;
    return *this;
  }
  // Player `id` in `seat`.
  HandBuilder& seat(int id, int seat, double stack = 100.0, bool sitting_out = false) {
    ohh::Player p;
    p.id = id;
    p.seat = seat;
    p.name = "p" + std::to_string(id);
    p.starting_stack = stack;
    // Otherwise the field stays absent rather than false.
    if (sitting_out) p.is_sitting_out = true;
    h_.players.push_back(p);
    return *this;
  }
  // Starts a new round of `street` with the board cards it adds.
  HandBuilder& round(std::string street, std::vector<std::string> cards = {}) {
    ohh::Round r;
    r.id = static_cast<int>(h_.rounds.size());
    r.street = std::move(street);
    r.cards = std::move(cards);
    h_.rounds.push_back(r);
    // Numbering restarts in each round, so a round index and an action number together identify an
    // action.
    next_ = 1;
    return *this;
  }
  HandBuilder& act(int player, std::string action, double amount = 0.0, bool allin = false) {
    ohh::Action a;
    a.action_number = next_++;
    a.player_id = player;
    a.action = std::move(action);
    a.amount = amount;
    a.is_allin = allin;
    h_.rounds.back().actions.push_back(a);
    return *this;
  }
  // Adds an action with amount 0 that uses up an action number, so it shifts the numbers of later
  // actions in the round.
  HandBuilder& cards(int player, std::string action, std::vector<std::string> cards) {
    act(player, std::move(action));
    h_.rounds.back().actions.back().cards = std::move(cards);
    return *this;
  }
  HandBuilder& describe(std::string text) {
    h_.rounds.back().actions.back().description = std::move(text);
    return *this;
  }
  // A pot of `amount` with `rake` and its winners.
  HandBuilder& pot(double amount, double rake, std::vector<std::pair<int, double>> wins) {
    ohh::Pot p;
    p.number = static_cast<int>(h_.pots.size());
    p.amount = amount;
    p.rake = rake;
    // Sets only the win amount; a cash-out has to be added through hand().
    for (auto [id, won] : wins) {
      ohh::PlayerWin w;
      w.player_id = id;
      w.win_amount = won;
      p.player_wins.push_back(w);
    }
    h_.pots.push_back(p);
    return *this;
  }
  // Gives direct access for fields without a setter, such as flags, whereas build() returns an
  // independent copy.
  ohh::OHHHand& hand() { return h_; }
  ohh::OHHHand build() const { return h_; }

 private:
  ohh::OHHHand h_;
  int next_ = 1;
};

}  // namespace th::spots::testing
