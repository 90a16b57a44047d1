/*
 * Computes each player's share of the pot for known hole cards by completing the board and
 * comparing evaluator strengths. calculate_equity parses the text, validates the deal and picks
 * enumeration when the runouts are few enough, random sampling otherwise. Both paths take the
 * undealt cards from remaining_cards and add card keys to the board's key, then add each player's
 * key to look up a seven-card strength. A Tally collects the outcomes and divides them by the
 * number of runouts.
 */
#include "handeval/equity.h"

#include <algorithm>

#include "common/error.h"
#include "common/text.h"
#include "handeval/evaluator.h"

namespace th::handeval {
namespace {

// Advances the caller's `x` as well as returning a mixed value, so repeated calls on one variable
// give a sequence.
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// REQUIRES: 0 < k < 64, since a shift by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t choose(int n, int k) {
  if (k < 0 || n < k) return 0;
  std::uint64_t r = 1;
  // Multiplying before dividing keeps each division exact, because r is C(n - k + i, i) after step
  // i. For C(45, 2): 44, then 44 * 45 / 2 = 990.
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

std::string player_name(std::size_t i) { return "player " + std::to_string(i + 1); }

// Validates the deal and returns the remaining cards in deck order.
std::vector<Card> remaining_cards(std::span<const HoleCards> hands, std::span<const Card> board) {
  if (hands.size() < 2) throw ValueError("need at least 2 players with known hole cards");
  if (hands.size() > static_cast<std::size_t>(kMaxEquityPlayers)) {
    throw ValueError("at most " + std::to_string(kMaxEquityPlayers) + " players, got " +
                     std::to_string(hands.size()));
  }
  if (board.size() > 5) {
    throw ValueError("board must have 0 to 5 cards, got " + std::to_string(board.size()));
  }
  CardMask used = 0;
  for (Card c : board) {
    // The range check comes first because card_bit and card_text are only meaningful for numbers
    // below 52.
    if (c >= kNumCards) throw ValueError("bad card number " + std::to_string(c));
    if (used & card_bit(c)) {
      throw ValueError("duplicate card " + py_quote(card_text(c)) + " on the board");
    }
    used |= card_bit(c);
  }
  // Remembers which player holds each card, with -1 for none. A used card whose holder is still -1
  // must have come from the board, which is how the three error messages are told apart.
  std::array<int, kNumCards> holder;
  holder.fill(-1);
  for (std::size_t p = 0; p < hands.size(); ++p) {
    for (Card c : hands[p]) {
      if (c >= kNumCards) throw ValueError("bad card number " + std::to_string(c));
      if (used & card_bit(c)) {
        if (holder[c] == static_cast<int>(p)) {
          throw ValueError("duplicate card " + py_quote(card_text(c)) + " in the hand of " +
                           player_name(p));
        }
        if (holder[c] >= 0) {
          throw ValueError("card " + py_quote(card_text(c)) + " is held by both " +
                           player_name(holder[c]) + " and " + player_name(p));
        }
        throw ValueError("card " + py_quote(card_text(c)) + " of " + player_name(p) +
                         " is already on the board");
      }
      used |= card_bit(c);
      holder[c] = static_cast<int>(p);
    }
  }
  std::vector<Card> rest;
  for (Card c = 0; c < kNumCards; ++c) {
    if (!(used & card_bit(c))) rest.push_back(c);
  }
  if (rest.size() < 5 - board.size()) throw ValueError("not enough cards left to complete the board");
  return rest;
}

// Accumulates showdown results: whole wins as integers, split pots as fractions.
class Tally {
 public:
  explicit Tally(std::size_t players) : players_(players) {}

  void add(const std::uint16_t* strength, std::size_t players) {
    std::uint16_t best = 0;
    int ties = 0;
    std::size_t winner = 0;
    for (std::size_t p = 0; p < players; ++p) {
      if (strength[p] > best) {
        best = strength[p];
        ties = 1;
        winner = p;
      } else if (strength[p] == best) {
        ++ties;
      }
    }
    if (ties == 1) {
      ++wins_[winner];
      return;
    }
    // A tie for best splits one pot: three equal hands add 1/3 each, and weaker hands get nothing.
    const double share = 1.0 / ties;
    for (std::size_t p = 0; p < players; ++p) {
      if (strength[p] == best) split_[p] += share;
    }
  }

  void set_heads_up(std::uint64_t wins0, std::uint64_t wins1, std::uint64_t ties) {
    wins_[0] = wins0;
    wins_[1] = wins1;
    ties_ = ties;
  }

  void add_heads_up(std::uint16_t s0, std::uint16_t s1) {
    // Each comparison adds 0 or 1, so exactly one of the three counters grows per runout.
    wins_[0] += s0 > s1;
    wins_[1] += s1 > s0;
    ties_ += s0 == s1;
  }

  std::vector<double> equities(std::uint64_t runouts) const {
    std::vector<double> out(players_);
    for (std::size_t p = 0; p < out.size(); ++p) {
      // One formula serves both modes: split_ stays zero when the heads-up methods are used, and
      // ties_ stays zero when add is used. With 600 wins and 30 ties in 990 runouts, the equity is
      // (600 + 15) / 990, about 0.621.
      out[p] = (static_cast<double>(wins_[p]) + split_[p] + 0.5 * static_cast<double>(ties_)) /
               static_cast<double>(runouts);
    }
    return out;
  }

 private:
  std::size_t players_;
  std::array<std::uint64_t, kMaxEquityPlayers> wins_{};
  std::array<double, kMaxEquityPlayers> split_{};
  std::uint64_t ties_ = 0;  // heads-up ties (half a pot each)
};

// Calls visit(board key) for every k-card subset of keys[start..n).
template <int K, typename Visit>
void for_each_runout(const HandKey* keys, int n, int start, HandKey acc, Visit& visit) {
  if constexpr (K == 0) {
    visit(acc);
  } else {
    // The bound leaves enough keys for the picks still to come, and starting the next level at i +
    // 1 visits each subset once. `acc` is passed by value, so nothing has to be subtracted on the
    // way back.
    for (int i = start; i <= n - K; ++i) {
      for_each_runout<K - 1>(keys, n, i + 1, acc + keys[i], visit);
    }
  }
}

// Maps the run-time `k` to a compile-time loop depth. Callers pass 0..5; with 0 the visitor runs
// once, on the complete board.
template <typename Visit>
void enumerate(int k, const HandKey* keys, int n, HandKey acc, Visit& visit) {
  switch (k) {
    case 0: return for_each_runout<0>(keys, n, 0, acc, visit);
    case 1: return for_each_runout<1>(keys, n, 0, acc, visit);
    case 2: return for_each_runout<2>(keys, n, 0, acc, visit);
    case 3: return for_each_runout<3>(keys, n, 0, acc, visit);
    case 4: return for_each_runout<4>(keys, n, 0, acc, visit);
    default: return for_each_runout<5>(keys, n, 0, acc, visit);
  }
}

}  // namespace

EquityRng::EquityRng(std::uint64_t seed) {
  // `seed` is a local copy that moves on with each call. The mixing is one-to-one, so the four
  // words differ and the state can't be all zero, a state the generator would never leave.
  for (std::uint64_t& s : s_) s = splitmix64(seed);
}

EquityRng EquityRng::from_key(std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Reading bytes as unsigned char stops those above 0x7f from being sign-extended into the hash,
  // which would make seeds depend on the platform.
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return EquityRng(h);
}

std::uint64_t EquityRng::next() {
  // The result and `t` must both be taken before s_[1] changes below. Reordering these steps would
  // change every sampled figure.
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint32_t EquityRng::below(std::uint32_t n) {
  // Lemire's multiply-and-reject: unbiased.
  std::uint64_t m = (next() >> 32) * n;
  // The high half of the product is the answer and the low half decides rejection. The threshold
  // is 2^32 mod n, for example 16 for n = 48. It is always less than n, so the division is skipped
  // when low >= n.
  std::uint32_t low = static_cast<std::uint32_t>(m);
  if (low < n) {
    const std::uint32_t threshold = -n % n;
    while (low < threshold) {
      m = (next() >> 32) * n;
      low = static_cast<std::uint32_t>(m);
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

std::uint64_t runout_count(int players, int board_size) {
  // Two players before the flop leave C(48, 5) = 1712304 runouts; after a flop, C(45, 2) = 990.
  return choose(kNumCards - 2 * players - board_size, 5 - board_size);
}

std::vector<double> equity_exact(std::span<const HoleCards> hands, std::span<const Card> board) {
  const std::vector<Card> rest = remaining_cards(hands, board);
  const Evaluator& ev = evaluator();
  std::vector<HandKey> keys(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) keys[i] = card_key(rest[i]);
  const HandKey board_key = hand_key(board.data(), static_cast<int>(board.size()));
  const int k = 5 - static_cast<int>(board.size());
  const int n = static_cast<int>(rest.size());
  const std::size_t players = hands.size();
  Tally tally(players);
  std::uint64_t runouts = 0;
  if (players == 2) {
    // Counters in locals so the innermost loop keeps them in registers.
    const HandKey h0 = hand_key(hands[0].data(), 2), h1 = hand_key(hands[1].data(), 2);
    std::uint64_t wins0 = 0, wins1 = 0;
    auto visit = [&](const HandKey& b) {
      const std::uint16_t s0 = ev.strength(b + h0), s1 = ev.strength(b + h1);
      wins0 += s0 > s1;
      wins1 += s1 > s0;
    };
    enumerate(k, keys.data(), n, board_key, visit);
    // choose(n, k) equals the number of visits, so ties are whatever neither player won and need
    // no counter in the loop.
    runouts = choose(n, k);
    tally.set_heads_up(wins0, wins1, runouts - wins0 - wins1);
  } else {
    std::vector<HandKey> hole(players);
    for (std::size_t p = 0; p < players; ++p) hole[p] = hand_key(hands[p].data(), 2);
    // Only the first `players` entries are filled, so the tally is told how many to read.
    std::array<std::uint16_t, kMaxEquityPlayers> strength;
    auto visit = [&](const HandKey& b) {
      for (std::size_t p = 0; p < players; ++p) strength[p] = ev.strength(b + hole[p]);
      tally.add(strength.data(), players);
      ++runouts;
    };
    enumerate(k, keys.data(), n, board_key, visit);
  }
  return tally.equities(runouts);
}

std::vector<double> equity_monte_carlo(std::span<const HoleCards> hands,
                                       std::span<const Card> board, int samples,
                                       EquityRng& rng) {
  const std::vector<Card> rest = remaining_cards(hands, board);
  if (samples < 1) throw ValueError("need at least 1 Monte Carlo sample");
  // The remaining cards' keys in deck order; sampling permutes them in place.
  std::vector<HandKey> keys(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) keys[i] = card_key(rest[i]);
  const Evaluator& ev = evaluator();
  const HandKey board_key = hand_key(board.data(), static_cast<int>(board.size()));
  const int k = 5 - static_cast<int>(board.size());
  const std::uint32_t n = static_cast<std::uint32_t>(rest.size());
  const std::size_t players = hands.size();
  std::vector<HandKey> hole(players);
  for (std::size_t p = 0; p < players; ++p) hole[p] = hand_key(hands[p].data(), 2);
  std::array<std::uint16_t, kMaxEquityPlayers> strength;
  Tally tally(players);
  for (int s = 0; s < samples; ++s) {
    // Partial Fisher-Yates: the first k places become a uniform random sample.
    HandKey b = board_key;
    for (int i = 0; i < k; ++i) {
      // Picks j from i..n-1, so a card already drawn for this board can't come up again. `keys` is
      // not restored between samples: the draws stay uniform from any starting order, but
      // resetting it would change the figures for a given seed.
      const std::uint32_t j = i + rng.below(n - i);
      std::swap(keys[i], keys[j]);
      b += keys[i];
    }
    if (players == 2) {
      tally.add_heads_up(ev.strength(b + hole[0]), ev.strength(b + hole[1]));
    } else {
      for (std::size_t p = 0; p < players; ++p) strength[p] = ev.strength(b + hole[p]);
      tally.add(strength.data(), players);
    }
  }
  return tally.equities(static_cast<std::uint64_t>(samples));
}

std::vector<double> calculate_equity(const std::vector<std::vector<std::string>>& hands,
                                     const std::vector<std::string>& board, EquityRng* rng) {
  if (hands.size() < 2) throw ValueError("need at least 2 players with known hole cards");
  std::vector<HoleCards> hole;
  std::string key;
  for (std::size_t p = 0; p < hands.size(); ++p) {
    // Checked before parsing because both positions are indexed below.
    if (hands[p].size() != 2) {
      throw ValueError(player_name(p) + " needs exactly 2 hole cards, got " +
                       std::to_string(hands[p].size()));
    }
    hole.push_back({parse_card(hands[p][0]), parse_card(hands[p][1])});
    // The key uses the parsed spelling, so letter case in the input doesn't alter the seed, but
    // the order of players and cards does. Two hands might give "AhKd|QsQc|", followed by the
    // board cards.
    key += card_text(hole.back()[0]) + card_text(hole.back()[1]) + "|";
  }
  std::vector<Card> cards;
  for (const std::string& t : board) {
    cards.push_back(parse_card(t));
    key += card_text(cards.back());
  }
  // Validate before choosing the path so bad input fails the same way on both.
  remaining_cards(hole, cards);
  const int players = static_cast<int>(hole.size());
  // The choice depends on the count, not the street: with no board, 10 players leave 201376
  // runouts and are sampled, while 11 leave 142506 and are enumerated. The exact path never
  // touches `rng`.
  if (runout_count(players, static_cast<int>(cards.size())) <= EXACT_THRESHOLD) {
    return equity_exact(hole, cards);
  }
  // A supplied generator is advanced by the sampling, so a second call with it continues its
  // sequence and can give slightly different figures.
  if (rng != nullptr) return equity_monte_carlo(hole, cards, MONTE_CARLO_SAMPLES, *rng);
  EquityRng own = EquityRng::from_key(key);
  return equity_monte_carlo(hole, cards, MONTE_CARLO_SAMPLES, own);
}

}  // namespace th::handeval
