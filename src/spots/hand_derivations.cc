/*
 * Turns a hand's action rows into a preflop classification, money flows, contributions and known
 * cards. The sorted sequence from ordered_actions feeds the pot walk, the contribution count and
 * the card lookup. The walk in turn supplies pot sizing, money flow and, when the hand records bet
 * returns, the contributions. Both money paths split posts through live_part, so they agree on
 * what counts towards a street. Sorted actions and walk steps point into the hand, which must
 * outlive them.
 */
#include "spots/hand_derivations.h"

#include <algorithm>
#include <cmath>

#include "ohh/ohh.h"
#include "spots/positions.h"

namespace th::spots {

namespace {

constexpr double kMoneyEpsilon = 0.01;

bool is_post(const std::string& a) {
  return a == "Post SB" || a == "Post BB" || a == "Post Ante" || a == "Post Extra Blind";
}

// The live part of a post: antes and posts the parser marked "dead" are dead
// money; another extra blind is live up to one big blind unless it is a
// straddle (two big blinds or more).
double live_part(const ohh::Action& a, double big_blind) {
  if (a.action == "Post Ante") return 0.0;
  if (a.action != "Post Extra Blind") return a.amount;
  if (!a.player_id || (a.description && *a.description == "dead")) return 0.0;
  // With a big blind of 1, a post of 1.5 is live for 1, while a post of 2 falls through and is
  // live in full. The 1e-9 keeps a slightly rounded two-blind post on the straddle side. Without a
  // positive big blind the whole post is live.
  if (big_blind > 0.0 && a.amount < 2.0 * big_blind - 1e-9) return std::min(a.amount, big_blind);
  return a.amount;
}

}  // namespace

std::vector<OrderedAction> ordered_actions(const ohh::OHHHand& hand) {
  std::vector<const ohh::Round*> rounds;
  for (const auto& r : hand.rounds) rounds.push_back(&r);
  // Stable sorting keeps document order between rounds that share an id.
  std::stable_sort(rounds.begin(), rounds.end(),
                   [](const auto* a, const auto* b) { return a->id < b->id; });
  std::vector<OrderedAction> out;
  for (const auto* r : rounds) {
    // Only the tail added by this round is sorted, so actions never move across rounds, even
    // between two rounds with equal ids.
    std::size_t first = out.size();
    for (const auto& a : r->actions) out.push_back({r->id, &r->street, &a});
    std::stable_sort(out.begin() + first, out.end(), [](const auto& x, const auto& y) {
      return x.action->action_number < y.action->action_number;
    });
  }
  return out;
}

// The number of players left matters only when nobody raised.
std::string pot_type_for(int raise_count, std::size_t players_left) {
  if (raise_count == 0) return players_left <= 1 ? "walk" : "limped";
  switch (raise_count) {
    case 1:
      return "SRP";
    case 2:
      return "3bet";
    case 3:
      return "4bet";
    default:
      return "5bet+";
  }
}

PreflopLine classify_preflop(const ohh::OHHHand& hand) {
  PreflopLine line;
  std::map<int, std::string> positions = positions_by_player_id(hand);
  std::set<int> continuing = dealt_in_players(hand);
  for (const auto& round : hand.rounds) {
    if (round.street != "Preflop") continue;
    for (const auto* a : round_actions_in_order(round)) {
      if (a->action == "Fold" && a->player_id) {
        continuing.erase(*a->player_id);
      } else if (a->action == "Raise") {
        ++line.raise_count;
        // Each raise overwrites the last, so the final raiser stands. A raise without a player
        // still counts but leaves the aggressor empty.
        line.aggressor_player_id = a->player_id;
      }
    }
    break;  // the first preflop round is the preflop
  }
  // Five folds among six dealt-in players leave one: without a raise that is a "walk", with one
  // raise it is "SRP".
  line.pot_type = pot_type_for(line.raise_count, continuing.size());
  if (line.aggressor_player_id) {
    auto it = positions.find(*line.aggressor_player_id);
    if (it != positions.end()) line.aggressor_position = it->second;
  }
  line.continuing_player_ids.assign(continuing.begin(), continuing.end());
  for (int id : continuing) {
    auto it = positions.find(id);
    if (it != positions.end()) line.continuing_positions[id] = it->second;
  }
  return line;
}

std::vector<PotStep> walk_pot(const ohh::OHHHand& hand) {
  std::vector<PotStep> steps;
  double pot = 0.0;
  int current_round = 0;
  bool first = true;
  std::map<int, double> street;  // live commitment per player this round
  for (const auto& oa : ordered_actions(hand)) {
    if (first || oa.round_id != current_round) {
      // Street commitments start again with a new round id, while the pot carries on through the
      // whole hand.
      street.clear();
      current_round = oa.round_id;
      first = false;
    }
    const ohh::Action& a = *oa.action;
    PotStep step;
    step.key = {oa.round_id, a.action_number};
    step.action = &a;
    step.street = *oa.street;
    step.pot_before = pot;
    // This is the highest street total so far, the actor's own included, not the amount the actor
    // still has to add.
    for (const auto& [player, committed] : street) step.to_call = std::max(step.to_call, committed);
    double previous = 0.0;
    if (a.player_id) {
      auto it = street.find(*a.player_id);
      if (it != street.end()) previous = it->second;
    }
    auto commit = [&](double value) {
      // Money without a player enters the pot but sets no street total, so it cannot raise a later
      // to_call.
      if (a.player_id) street[*a.player_id] = value;
    };
    if (is_post(a.action)) {
      step.contribution = a.amount;
      commit(previous + live_part(a, hand.big_blind_amount));
    } else if (a.action == "Bet" || a.action == "Raise") {
      // The amount is a street total, so earlier money is subtracted. With blinds 0.5 and 1 in the
      // pot, a raise to 3 has fraction (3 - 1) / (1.5 + 1) = 0.8. If the big blind then raises to
      // 9, the contribution is 9 - 1 = 8 and the fraction (9 - 3) / (4.5 + 3) = 0.8.
      step.contribution = a.amount - previous;
      commit(a.amount);
      double denominator = step.pot_before + step.to_call;
      if (denominator > 0.0) step.fraction = (a.amount - step.to_call) / denominator;
    } else if (a.action == "Call") {
      step.contribution = a.amount;
      commit(previous + a.amount);
      // Calling 5 after a bet of 5 into 10 gives 5 / 15, since the pot already holds the bet.
      if (step.pot_before > 0.0) step.fraction = step.contribution / step.pot_before;
    } else if (a.action == "Uncalled Bet Return") {
      step.contribution = -a.amount;
      commit(previous - a.amount);
    }
    pot += step.contribution;
    steps.push_back(std::move(step));
  }
  return steps;
}

PotSizing compute_pot_sizing(const ohh::OHHHand& hand) {
  PotSizing out;
  // Steps sharing a round id and action number collapse into the last one walked.
  for (const auto& s : walk_pot(hand)) out[s.key] = {s.pot_before, s.fraction};
  return out;
}

std::map<ActionKey, ActionMoneyFlow> compute_action_money_flow(const ohh::OHHHand& hand) {
  std::map<ActionKey, ActionMoneyFlow> out;
  for (const auto& s : walk_pot(hand)) out[s.key] = {s.pot_before, s.contribution};
  return out;
}

bool has_bet_returns(const ohh::OHHHand& hand) {
  for (const auto& r : hand.rounds) {
    for (const auto& a : r.actions) {
      if (a.action == "Uncalled Bet Return") return true;
    }
  }
  return false;
}

double awarded_money(const ohh::OHHHand& hand) {
  double total = 0.0;
  for (const auto& pot : hand.pots) {
    for (const auto& w : pot.player_wins) total += w.win_amount;
    // An absent jackpot adds nothing; cashout and bonus amounts are not part of this sum.
    total += pot.rake + pot.jackpot.value_or(0.0);
  }
  return total;
}

std::map<int, double> player_contributions(const ohh::OHHHand& hand) {
  std::map<int, double> out;
  if (has_bet_returns(hand)) {
    for (const auto& s : walk_pot(hand)) {
      if (s.action->player_id && s.contribution != 0.0) out[*s.action->player_id] += s.contribution;
    }
    return out;
  }

  // Per round: live commitment, whether a bet or raise set it, dead money.
  struct Commitment {
    double live = 0.0;
    bool raised = false;
  };
  std::map<int, std::map<int, Commitment>> rounds;  // round id -> player -> commitment
  std::map<int, double> dead;
  double site_money = 0.0;  // posts without a player (money the site adds)
  for (const auto& oa : ordered_actions(hand)) {
    const ohh::Action& a = *oa.action;
    if (!a.player_id) {
      // Site money belongs to no player's contribution, but it must be in the total that is
      // compared with the awarded money.
      if (is_post(a.action)) site_money += a.amount;
      continue;
    }
    int player = *a.player_id;
    if (is_post(a.action)) {
      Commitment& c = rounds[oa.round_id][player];
      double live = live_part(a, hand.big_blind_amount);
      c.live += live;
      c.raised = false;
      // Live and dead parts add up to the full post: an ante of 0.5 is 0 live and 0.5 dead.
      dead[player] += a.amount - live;
    } else if (a.action == "Call") {
      Commitment& c = rounds[oa.round_id][player];
      c.live += a.amount;
      // The latest action decides. A player who bets 10 and calls 20 more against a raise to 30
      // has 30 live, set by a call, and must not be capped.
      c.raised = false;
    } else if (a.action == "Bet" || a.action == "Raise") {
      Commitment& c = rounds[oa.round_id][player];
      c.live = a.amount;
      c.raised = true;
    }
  }

  double total = site_money;
  double unmatched = 0.0;
  for (const auto& [round_id, players] : rounds) {
    for (const auto& [player, c] : players) {
      total += c.live;
      if (!c.raised) continue;
      double others = 0.0;
      for (const auto& [other, oc] : players) {
        if (other != player) others = std::max(others, oc.live);
      }
      // A bet of 10 against a best other commitment of 4 leaves 6 unmatched.
      if (c.live > others) unmatched += c.live - others;
    }
  }
  for (const auto& [player, money] : dead) total += money;
  double excess = total - awarded_money(hand);
  // Suppose two players put in 5 each, then one bets 10 and the other folds: the total is 20 and
  // 10 is unmatched. Pots awarding 10 leave an excess of 10, so the bet went back; pots awarding
  // 20 leave none, so it stays counted. The first test is needed when nothing is unmatched,
  // because an excess of 0 would pass the second.
  bool returned = excess > kMoneyEpsilon && excess >= unmatched - kMoneyEpsilon;

  for (const auto& [round_id, players] : rounds) {
    for (const auto& [player, c] : players) {
      double counted = c.live;
      if (returned && c.raised) {
        double others = 0.0;
        for (const auto& [other, oc] : players) {
          if (other != player) others = std::max(others, oc.live);
        }
        // In that example no other player has money in the last round, so the bet counts as 0 and
        // the bettor's contribution stays 5.
        counted = std::min(counted, others);
      }
      out[player] += counted;
    }
  }
  for (const auto& [player, money] : dead) out[player] += money;
  return out;
}

std::set<int> folded_players(const ohh::OHHHand& hand) {
  std::set<int> out;
  for (const auto& r : hand.rounds) {
    for (const auto& a : r.actions) {
      // Folds on every street count here, unlike the preflop-only removal in classify_preflop.
      if (a.action == "Fold" && a.player_id) out.insert(*a.player_id);
    }
  }
  return out;
}

namespace {
std::optional<std::vector<std::string>> first_cards(const ohh::OHHHand& hand, int player_id,
                                                    const char* kind) {
  for (const auto& oa : ordered_actions(hand)) {
    const ohh::Action& a = *oa.action;
    // An action without a player matches no id, and a row showing one card is skipped rather than
    // ending the search.
    if (a.player_id == player_id && a.action == kind && a.cards && a.cards->size() == 2) {
      return *a.cards;
    }
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::vector<std::string>> hole_cards(const ohh::OHHHand& hand, int player_id) {
  if (auto dealt = first_cards(hand, player_id, "Dealt Cards")) return dealt;
  return first_cards(hand, player_id, "Shows Cards");
}

std::optional<std::vector<std::string>> shown_cards(const ohh::OHHHand& hand, int player_id) {
  return first_cards(hand, player_id, "Shows Cards");
}

}  // namespace th::spots
