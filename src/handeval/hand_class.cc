/*
 * Turns two hole cards and a board into a made-hand category, a count of outs and overcards, and
 * one of twelve practical classes. The public span functions validate through `check_cards` first,
 * then tally the cards and pass them to the `_unchecked` helpers, which rely on that validation.
 * `classify` combines everything: it tallies the board both alone and with the hole cards, takes
 * the category and the draws, and then decides how much of the hand is owed to the hole cards. The
 * text overloads parse their strings and forward. No state outlives a call.
 */
#include "handeval/hand_class.h"

#include <algorithm>

#include "common/error.h"
#include "common/text.h"

namespace th::handeval {
namespace {

// Rank and suit tallies of a set of cards.
struct Tally {
  std::array<std::uint8_t, 13> rank_count{};
  std::array<std::uint8_t, 4> suit_count{};
  std::array<unsigned, 4> suit_ranks{};  // 13-bit rank mask per suit
  unsigned ranks = 0;                    // 13-bit mask of ranks present
  int size = 0;

  void add(Card c) {
    ++rank_count[card_rank(c)];
    ++suit_count[card_suit(c)];
    suit_ranks[card_suit(c)] |= 1u << card_rank(c);
    ranks |= 1u << card_rank(c);
    ++size;
  }
};

// True when five consecutive rank values are present, the ace also counting low.
bool has_straight(unsigned ranks) {
  // Moves every rank up one bit so that bit 0 is free for a second copy of the ace (bit 12).
  // A-2-3-4-5 has rank bits 12, 0, 1, 2, 3 and so fills bits 0 to 4 of `m`. The chained AND keeps
  // a bit only where a run of five starts.
  const unsigned m = (ranks << 1) | (ranks >> 12 & 1);
  return (m & (m >> 1) & (m >> 2) & (m >> 3) & (m >> 4)) != 0;
}

// The suit holding five or more cards, or -1. At most seven cards are tallied, so two suits can't
// both qualify and the search order doesn't matter.
int flush_suit(const Tally& t) {
  for (int s = 0; s < 4; ++s) {
    if (t.suit_count[s] >= 5) return s;
  }
  return -1;
}

// Counts ranks held exactly `count` times, so a rank with three cards is not counted as a pair.
int ranks_with_count(const Tally& t, int count) {
  int n = 0;
  for (int r = 0; r < 13; ++r) n += t.rank_count[r] == count;
  return n;
}

int max_count(const Tally& t) {
  return *std::max_element(t.rank_count.begin(), t.rank_count.end());
}

// The made-hand category of all tallied cards, first match wins.
Category made_category(const Tally& t) {
  const int fs = flush_suit(t);
  // Tests the ranks of the flush suit alone, so a flush and a straight made from different cards
  // don't pass as a straight flush.
  if (fs >= 0 && has_straight(t.suit_ranks[fs])) return kStraightFlush;
  const int top = max_count(t);
  if (top == 4) return kQuads;
  // Two sets of trips make a full house as well: counts 3-3-1 give 2 + 0 = 2, and 3-2-2 give 1 + 2
  // = 3. The bare trips test must stay below this one.
  if (top == 3 && ranks_with_count(t, 3) + ranks_with_count(t, 2) >= 2) return kFullHouse;
  if (fs >= 0) return kFlush;
  if (has_straight(t.ranks)) return kStraight;
  if (top == 3) return kTrips;
  // Seven cards can hold three pairs, hence "at least two" here.
  if (ranks_with_count(t, 2) >= 2) return kTwoPair;
  if (top == 2) return kPair;
  return kHighCard;
}

// What the board makes by itself: flushes, straights and full houses only on
// a five-card board.
Category board_category(const Tally& b) {
  if (b.size == 5) {
    const Category c = made_category(b);
    // Weaker results fall through to the count checks below, which give the same answer for them
    // and also serve the shorter boards.
    if (c >= kStraight) return c;
  }
  const int top = max_count(b);
  if (top == 4) return kQuads;
  if (top == 3) return kTrips;
  if (ranks_with_count(b, 2) >= 2) return kTwoPair;
  if (top == 2) return kPair;
  return kHighCard;
}

char rank_char(int rank) { return kRankChars[rank]; }

// Checks the card counts and that no card repeats. Hole cards on the board get
// their own message.
void check_cards(std::span<const Card> hole, std::span<const Card> board, int board_min,
                 int board_max) {
  // Must come before anything reads `hole[0]` and `hole[1]`.
  if (hole.size() != 2) {
    throw ValueError("need exactly 2 hole cards, got " + std::to_string(hole.size()));
  }
  if (static_cast<int>(board.size()) < board_min || static_cast<int>(board.size()) > board_max) {
    throw ValueError("board must have " + std::to_string(board_min) + " to " +
                     std::to_string(board_max) + " cards, got " + std::to_string(board.size()));
  }
  // The board goes in first so that a clash with a hole card is reported as such. Hole cards are
  // not added to `seen`, which leaves two equal hole cards to the last check and its own message.
  CardMask seen = 0;
  for (Card c : board) {
    if (c >= kNumCards) throw ValueError("bad card number " + std::to_string(c));
    if (seen & card_bit(c)) throw ValueError("duplicate card " + py_quote(card_text(c)) + " on the board");
    seen |= card_bit(c);
  }
  for (Card c : hole) {
    if (c >= kNumCards) throw ValueError("bad card number " + std::to_string(c));
    if (seen & card_bit(c)) {
      throw ValueError("hole card " + py_quote(card_text(c)) + " is already on the board");
    }
  }
  if (hole[0] == hole[1]) throw ValueError("duplicate hole card " + py_quote(card_text(hole[0])));
}

// Expects `all` to hold both the hole cards and the board. The pair fields stay at their defaults
// for any category but one pair.
HandRank evaluate_unchecked(std::span<const Card> hole, const Tally& all) {
  HandRank hr;
  hr.category = made_category(all);
  if (hr.category != kPair) return hr;
  // The category is one pair, so exactly one rank has a count of two and the search below must
  // end.
  int pair = 0;
  while (all.rank_count[pair] != 2) ++pair;
  const int r0 = card_rank(hole[0]), r1 = card_rank(hole[1]);
  hr.pair_rank = rank_char(pair);
  hr.is_pocket_pair = r0 == pair && r1 == pair;
  hr.pair_uses_hole_card = r0 == pair || r1 == pair;
  // Stays -1 when both hole cards are the pair, which leaves `kicker_rank` empty. With A K on K 7
  // 2 the king is skipped and the ace becomes the kicker; with a pair lying on the board, the
  // higher hole card does.
  int kicker = -1;
  if (r0 != pair) kicker = r0;
  if (r1 != pair) kicker = std::max(kicker, r1);
  if (kicker >= 0) hr.kicker_rank = rank_char(kicker);
  return hr;
}

// Counts outs against two tallies: all known cards, and the board alone, so that straights the
// board would complete by itself can be left out. A five-card board gives no outs, but its
// overcards are still counted.
DrawInfo draws_unchecked(std::span<const Card> hole, std::span<const Card> board) {
  DrawInfo info;
  Tally used, on_board;
  CardMask used_mask = 0;
  for (Card c : board) {
    used.add(c);
    on_board.add(c);
    used_mask |= card_bit(c);
  }
  for (Card c : hole) {
    used.add(c);
    used_mask |= card_bit(c);
  }
  if (board.size() < 5) {
    const bool had_flush = flush_suit(used) >= 0;
    const bool had_straight = has_straight(used.ranks);
    if (!had_flush || !had_straight) {
      unsigned straight_rank = 0;  // ranks whose card is a straight out
      if (!had_straight) {
        for (int r = 0; r < 13; ++r) {
          const unsigned bit = 1u << r;
          // The rank must complete a straight with the hole cards and must not complete one for
          // the board alone. With 9 8 on 7 6 2 the outs are the fives and tens; with K K on 8 7 6
          // 5 the fours and nines are not outs.
          if (has_straight(used.ranks | bit) && !has_straight(on_board.ranks | bit)) {
            straight_rank |= bit;
          }
        }
      }
      unsigned flush_suits = 0;  // suits whose card is a flush out
      if (!had_flush) {
        // Only suits held in the hole are considered, so four board cards of another suit add no
        // outs. Without a made flush, the test below means exactly four cards of the suit.
        for (Card h : hole) {
          const int s = card_suit(h);
          if (used.suit_count[s] + 1 >= 5) flush_suits |= 1u << s;
        }
      }
      for (Card c = 0; c < kNumCards; ++c) {
        if (used_mask & card_bit(c)) continue;
        const bool f = flush_suits >> card_suit(c) & 1;
        const bool s = straight_rank >> card_rank(c) & 1;
        info.flush_outs += f;
        info.straight_outs += s;
        // A card that fills both draws counts once: nine flush outs and eight straight outs
        // sharing two cards make 15.
        info.total_outs += f || s;
      }
    }
  }
  int board_top = 0;
  for (Card c : board) board_top = std::max(board_top, card_value(c));
  if (!board.empty()) {
    for (Card c : hole) info.overcards += card_value(c) > board_top;
  }
  return info;
}

// Overcards matter only when there are no outs at all. Anything from 1 to 7 outs lands in
// `kGutshot`, not just an inside straight draw.
HandClass unmade_class(const DrawInfo& d) {
  if (d.total_outs >= DRAW_MIN_OUTS) return HandClass::kDraw;
  if (d.total_outs >= 1) return HandClass::kGutshot;
  if (d.overcards >= 1) return HandClass::kOvercards;
  return HandClass::kAir;
}

// Pair bucket of a pair of rank `pair` (0..12), then the draw check.
HandClass pair_class(int pair, bool pocket, int kicker_value, const Tally& board,
                     const DrawInfo& d) {
  // Walks the board ranks from the top. On K 8 3 a pair of eights gets place 1 and a pair of
  // threes place 2. A pocket pair matches no board rank, so only `board_top` matters for it.
  int board_top = -1;
  int place = 0;  // place of `pair` among the distinct board ranks, highest first
  for (int r = 12; r >= 0; --r) {
    if (!board.rank_count[r]) continue;
    if (board_top < 0) board_top = r;
    if (r == pair) break;
    ++place;
  }
  HandClass bucket;
  if (pocket) {
    // A pocket pair below the top board card is a low pair even when it beats all the others, such
    // as Q Q on K 8 3.
    bucket = pair > board_top ? HandClass::kOverpair : HandClass::kLowPair;
  } else if (place == 0) {
    bucket = kicker_value >= GOOD_KICKER_MIN ? HandClass::kTPGK : HandClass::kTPWK;
  } else if (place == 1) {
    bucket = HandClass::kMiddlePair;
  } else {
    bucket = HandClass::kLowPair;
  }
  if (bucket == HandClass::kOverpair && !OVERPAIR_YIELDS_TO_DRAW) return bucket;
  // Enough outs replace whatever bucket was found, including `kTPGK` and, under the present
  // setting, `kOverpair`, although `kDrawPair` has a lower index than both.
  if (d.total_outs >= DRAW_PAIR_MIN_OUTS) return HandClass::kDrawPair;
  return bucket;
}

// The lowest rank held exactly twice on the board, or -1.
int lower_board_pair(const Tally& board) {
  for (int r = 0; r < 13; ++r) {
    if (board.rank_count[r] == 2) return r;
  }
  return -1;
}

// The one pair the hole cards add on a paired board when the evaluator says
// "two_pair": {rank, pocket, kicker value} or rank -1 when there is none.
struct HeldPair {
  int rank = -1;
  bool pocket = false;
  int kicker_value = 0;
};

HeldPair pair_on_paired_board(std::span<const Card> hole, const Tally& board) {
  HeldPair held;
  if (ranks_with_count(board, 2) < 1 || max_count(board) > 2) return held;
  const int r0 = card_rank(hole[0]), r1 = card_rank(hole[1]);
  if (r0 == r1) {
    if (board.rank_count[r0]) return held;
    // Only the two best pairs play. On 9 9 4 4 K a pocket pair of sixes displaces the fours, while
    // threes add nothing.
    if (ranks_with_count(board, 2) >= 2 && r0 <= lower_board_pair(board)) return held;
    held.rank = r0;
    held.pocket = true;
    return held;
  }
  if (ranks_with_count(board, 2) != 1) return held;
  const int board_pair = lower_board_pair(board);
  // Matching the board's paired rank makes at least trips, not an added pair.
  if (r0 == board_pair || r1 == board_pair) return held;
  const bool m0 = board.rank_count[r0] > 0, m1 = board.rank_count[r1] > 0;
  if (m0 == m1) return held;  // none or both match: no single added pair
  held.rank = m0 ? r0 : r1;
  // Adding 2 turns the 0..12 rank into the 2..14 value that `GOOD_KICKER_MIN` is compared with. K
  // T on K 7 7 holds kings with kicker 8 + 2 = 10, which is enough for `kTPGK`.
  held.kicker_value = (m0 ? r1 : r0) + 2;
  return held;
}

bool plays_the_board(Category hand, Category board_cat, std::span<const Card> hole,
                     const Tally& board) {
  if (board_cat == kHighCard || hand != board_cat) return false;
  switch (hand) {
    case kPair:
      // `classify` handles this case itself, sending a pair without a hole card to `unmade_class`.
      return false;
    case kTrips:
    case kQuads:
      return true;
    case kTwoPair: {
      const int r0 = card_rank(hole[0]), r1 = card_rank(hole[1]);
      const bool pocket_above = r0 == r1 && !board.rank_count[r0] && r0 > lower_board_pair(board);
      return !pocket_above;
    }
    default:  // straight, flush, full house, straight flush
      return true;
  }
}

std::vector<Card> cards_of(const std::vector<std::string>& texts) {
  std::vector<Card> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(parse_card(t));
  return out;
}

}  // namespace

std::optional<HandClass> hand_class_from_name(std::string_view name) {
  for (int i = 0; i < kNumHandClasses; ++i) {
    if (HAND_CLASS_NAMES[i] == name) return static_cast<HandClass>(i);
  }
  return std::nullopt;
}

HandRank evaluate(std::span<const Card> hole, std::span<const Card> board) {
  check_cards(hole, board, 0, 5);
  Tally all;
  for (Card c : hole) all.add(c);
  for (Card c : board) all.add(c);
  return evaluate_unchecked(hole, all);
}

HandRank evaluate(const std::vector<std::string>& hole, const std::vector<std::string>& board) {
  return evaluate(cards_of(hole), cards_of(board));
}

DrawInfo analyze_draws(std::span<const Card> hole, std::span<const Card> board) {
  check_cards(hole, board, 0, 5);
  return draws_unchecked(hole, board);
}

DrawInfo analyze_draws(const std::vector<std::string>& hole,
                       const std::vector<std::string>& board) {
  return analyze_draws(cards_of(hole), cards_of(board));
}

HandClass classify(std::span<const Card> hole, std::span<const Card> board) {
  check_cards(hole, board, 3, 5);
  Tally all, on_board;
  for (Card c : board) {
    all.add(c);
    on_board.add(c);
  }
  for (Card c : hole) all.add(c);
  const HandRank hr = evaluate_unchecked(hole, all);
  const DrawInfo draws = draws_unchecked(hole, board);

  // Must run before the switch, which would rate every two pair as `kTwoPairPlus`. A K on K 7 7 is
  // two pair by category but is classed by its kings, since the sevens belong to the board.
  if (hr.category == kTwoPair) {
    const HeldPair held = pair_on_paired_board(hole, on_board);
    if (held.rank >= 0) return pair_class(held.rank, held.pocket, held.kicker_value, on_board, draws);
  }
  // When the board makes the category alone, the hole cards are rated only by their outs and
  // overcards.
  if (plays_the_board(hr.category, board_category(on_board), hole, on_board)) {
    return unmade_class(draws);
  }
  switch (hr.category) {
    case kTwoPair:
    case kStraight:
    case kFlush:
    case kFullHouse:
    case kQuads:
    case kStraightFlush:
      return HandClass::kTwoPairPlus;
    case kTrips:
      // Covers a pocket pair that hit the board as well as one hole card matching a board pair.
      return HandClass::kSet;
    case kPair:
      if (hr.pair_uses_hole_card) {
        const int kicker_value = hr.kicker_rank ? rank_value(*hr.kicker_rank) : 0;
        // `pair_class` takes a 0..12 rank, so the 2 is taken off the card value again. A pocket
        // pair has no kicker and passes 0, which its branch doesn't read.
        return pair_class(rank_value(*hr.pair_rank) - 2, hr.is_pocket_pair, kicker_value,
                          on_board, draws);
      }
      return unmade_class(draws);
    default:
      return unmade_class(draws);
  }
}

HandClass classify(const std::vector<std::string>& hole, const std::vector<std::string>& board) {
  return classify(cards_of(hole), cards_of(board));
}

}  // namespace th::handeval
