/*
 * Computes what a hand earned a player, and what it would have earned on average had the remaining
 * board been dealt many times. The main function sets both figures to the net result first, then
 * works through a series of conditions; the first one that fails returns that net result as the
 * EV. Only a hand that passes them all reaches the equity call. The helpers read the hand without
 * changing it, and the seed comes from the hand's identity, so sampling can be repeated.
 */
#include "spots/hero_result.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/error.h"
#include "ohh/ohh.h"
#include "spots/equity_seam.h"
#include "spots/hand_derivations.h"
#include "spots/positions.h"

namespace th::spots {

namespace {

constexpr std::array<const char*, 4> kBoardStreets = {"Preflop", "Flop", "Turn", "River"};

// The index doubles as street order, which lets the freeze street be found with a plain maximum.
// Other street names give -1.
int street_index(const std::string& street) {
  for (std::size_t i = 0; i < kBoardStreets.size(); ++i) {
    if (street == kBoardStreets[i]) return static_cast<int>(i);
  }
  return -1;
}

// Actions outside this list, such as "Shows Cards", must not count: cards shown on a later street
// would otherwise move the freeze point past the all-in.
bool is_decision(const std::string& a) {
  return a == "Post SB" || a == "Post BB" || a == "Post Ante" || a == "Post Extra Blind" ||
         a == "Bet" || a == "Call" || a == "Raise" || a == "Check" || a == "Fold";
}

// The board at the end of `street_idx` (1 flop, 2 turn): the cards of the
// first round of each street from the flop up to it (the first run only).
std::vector<std::string> board_through(const ohh::OHHHand& hand, int street_idx) {
  // Several rounds may carry the same street name; the lowest id wins. Index 0 gives an empty
  // board.
  std::vector<std::string> board;
  for (int s = 1; s <= street_idx; ++s) {
    const ohh::Round* first = nullptr;
    for (const auto& r : hand.rounds) {
      if (r.street == kBoardStreets[s] && (!first || r.id < first->id)) first = &r;
    }
    if (first) board.insert(board.end(), first->cards.begin(), first->cards.end());
  }
  return board;
}

// Money the site put into the pot (posts without a player).
double site_money(const ohh::OHHHand& hand) {
  double total = 0.0;
  for (const auto& r : hand.rounds) {
    for (const auto& a : r.actions) {
      if (!a.player_id && (a.action == "Post SB" || a.action == "Post BB" ||
                           a.action == "Post Ante" || a.action == "Post Extra Blind")) {
        total += a.amount;
      }
    }
  }
  return total;
}

// True when the pots account for the contributions: equal within a cent when
// the hand records rake, else short of them by at most a plausible rake.
bool pots_add_up(const ohh::OHHHand& hand, double put_in) {
  double rake = 0.0;
  for (const auto& pot : hand.pots) rake += pot.rake + pot.jackpot.value_or(0.0);
  double diff = put_in - awarded_money(hand);
  // With no rake recorded, 20 put in and 19 awarded passes (1 is within 2.01), while 17 awarded
  // fails. The tiny excess over a cent absorbs floating-point rounding.
  if (rake > 0.0) return std::fabs(diff) <= 0.0100001;
  return diff >= -0.0100001 && diff <= 0.1 * put_in + 0.0100001;
}

double money_won(const ohh::OHHHand& hand, int player_id) {
  double won = 0.0;
  for (const auto& pot : hand.pots) {
    for (const auto& w : pot.player_wins) {
      if (w.player_id != player_id) continue;
      won += w.win_amount + w.cashout_amount.value_or(0.0) - w.cashout_fee.value_or(0.0);
    }
  }
  return won;
}

}  // namespace

// The multiplication wraps modulo 2^64 by design. The ":" keeps site "a" with game "b1" apart from
// site "ab" with game "1". Changing the text fed in changes the seed and so any sampled equity.
std::uint64_t hand_seed(const ohh::OHHHand& hand) {
  std::uint64_t h = 14695981039346656037ull;
  auto feed = [&](std::string_view s) {
    for (unsigned char c : s) {
      h ^= c;
      h *= 1099511628211ull;
    }
  };
  feed(hand.site_name);
  feed(":");
  feed(hand.game_number);
  return h;
}

const EquityFn& default_equity() {
  // A function-local static is initialised once, even with concurrent callers, and the returned
  // reference stays valid afterwards.
  static const EquityFn fn = [](const std::vector<std::vector<std::string>>& hands,
                                const std::vector<std::string>& board, std::uint64_t seed) {
    return evaluator_equity(hands, board, seed);
  };
  return fn;
}

double net_result_of(const ohh::OHHHand& hand, int player_id) {
  auto contributions = player_contributions(hand);
  auto it = contributions.find(player_id);
  // A player without an entry has paid nothing, so the result is simply what they won.
  double paid = it == contributions.end() ? 0.0 : it->second;
  return money_won(hand, player_id) - paid;
}

std::optional<HeroHandResult> compute_hero_hand_result(const ohh::OHHHand& hand,
                                                       std::optional<int> player_id,
                                                       const EquityFn* equity) {
  if (!player_id) player_id = hand.hero_player_id;
  if (!player_id) return std::nullopt;
  const int user = *player_id;
  bool on_roster = std::any_of(hand.players.begin(), hand.players.end(),
                               [&](const ohh::Player& p) { return p.id == user; });
  if (!on_roster) return std::nullopt;

  const std::map<int, double> contributions = player_contributions(hand);
  auto paid_by = [&](int id) {
    auto it = contributions.find(id);
    return it == contributions.end() ? 0.0 : it->second;
  };
  HeroHandResult result;
  const double user_paid = paid_by(user);
  result.net_result = money_won(hand, user) - user_paid;
  // Set early so that each return below leaves a usable EV.
  result.ev_result = result.net_result;

  const std::set<int> folded = folded_players(hand);
  std::vector<int> active;
  for (int id : dealt_in_players(hand)) {
    if (!folded.count(id)) active.push_back(id);
  }
  const bool user_folded = folded.count(user) > 0;
  // Being on the roster does not prove the player was dealt in, hence the search in `active` as
  // well as the fold test.
  result.saw_showdown = !user_folded && active.size() >= 2 &&
                        std::find(active.begin(), active.end(), user) != active.end();

  // Exactly two players must remain; a three-way all-in keeps its net result.
  if (user_folded || active.size() != 2 ||
      std::find(active.begin(), active.end(), user) == active.end()) {
    return result;
  }
  const int opponent = active[0] == user ? active[1] : active[0];

  // The last street on which either remaining player acted. Actions of players who folded are
  // ignored.
  int freeze = -1;
  for (const auto& r : hand.rounds) {
    int idx = street_index(r.street);
    if (idx < 0) continue;
    for (const auto& a : r.actions) {
      if (a.player_id && (*a.player_id == user || *a.player_id == opponent) &&
          is_decision(a.action)) {
        freeze = std::max(freeze, idx);
      }
    }
  }
  // -1 means no decision was found for the two. After river action no cards are left to come, so
  // there is nothing to average.
  if (freeze < 0 || freeze == 3) return result;

  auto user_cards = hole_cards(hand, user);
  auto opponent_cards = shown_cards(hand, opponent);
  if (!user_cards || !opponent_cards) return result;

  // The contested pot: everyone's money capped at the smaller commitment of
  // the two players left, plus money the site added. Money above the cap is
  // the covering player's for certain.
  const double extra = site_money(hand);
  double put_in = extra;
  for (const auto& [id, paid] : contributions) put_in += paid;
  if (!pots_add_up(hand, put_in)) return result;
  const double opponent_paid = paid_by(opponent);
  const double cap = std::min(user_paid, opponent_paid);
  double contested = extra;
  double above_cap = 0.0;
  for (const auto& [id, paid] : contributions) {
    contested += std::min(paid, cap);
    above_cap += paid - std::min(paid, cap);
  }
  // Only the player who paid more gets the excess back; for the shorter stack it is the opponent's
  // money.
  const double certain = user_paid > opponent_paid ? above_cap : 0.0;

  std::vector<std::string> board = board_through(hand, freeze);
  std::vector<double> equities;
  try {
    const EquityFn& fn = equity ? *equity : default_equity();
    equities = fn({*user_cards, *opponent_cards}, board, hand_seed(hand));
  } catch (const Error&) {
    return result;  // cards the evaluator refuses: the hand keeps its net result
  }
  if (equities.size() != 2) return result;
  // Example: the user paid 100, the opponent 60 and a folded player 10, with no site money. The
  // cap is 60, contested is 60 + 60 + 10 = 130 and certain is 40. At equity 0.5 the EV is 65 + 40
  // - 100 = 5.
  result.ev_result = equities[0] * contested + certain - user_paid;
  return result;
}

}  // namespace th::spots
