// Flop canonicalisation: the deck order, flop keys and the universe of the
// 1,755 flop classes with their raw-deal weights.
//
// A flop key is the three rank characters high to low plus a suitedness code:
// "m" (monotone), "r" (three suits), "fd" (paired two-tone), or for unpaired
// two-tone flops "f1", "f2", "f3" (the off-suit card is the high, middle or low
// card). Every one of the 22,100 three-card deals falls into exactly one class.
//
// Suit orders: the deck order here is rank-major with suits c, s, h, d
// (2c 2s 2h 2d 3c ... Ad); the flop universe and runout sweeps follow it.
//
// Thread-safe: pure functions; the universe is built once (function-local
// static) and is read-only afterwards.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace th::texture {

inline constexpr std::string_view RANKS = "23456789TJQKA";
inline constexpr std::string_view SUITS = "cshd";  // deck order within a rank

// The value 2..14 of an upper-case rank character, or 0 when it is not a rank.
int rank_value(char rank);

// "ah" -> "Ah": upper-case rank, lower-case suit. Throws th::ValueError with
// "bad card rank '{card}'" for an unknown rank, "bad card suit '{card}'" for an
// unknown suit, and "bad card '{card}'" for text that is not two characters.
std::string normalize_card(std::string_view card);

// The 52 cards in deck order, leaving out the cards of `exclude` (compared
// without regard to letter case; texts that are not cards exclude nothing).
std::vector<std::string> generate_deck(const std::vector<std::string>& exclude = {});

struct FlopClassification {
  std::string key;         // e.g. "986f2"
  std::string ranks;       // ranks high to low, e.g. "986"
  std::string suitedness;  // "m", "r", "fd", "f1", "f2" or "f3"
  bool paired = false;     // exactly two equal ranks
  bool trips = false;      // three equal ranks
  char high_card = '2';    // first character of `ranks`

  int high_card_value() const { return rank_value(high_card); }
  // Distinct ranks T or above among the three (a paired broadway rank counts once).
  int broadway_count() const;
  // The first rank of `ranks` occurring at least twice (paired and trips flops).
  std::optional<char> paired_rank() const;
  // Raw three-card deals in the class: 4 trips, 12 paired, 4 "m", 24 "r", 12 "f1".."f3".
  int weight() const;
};

// The key of three cards in any order. Throws th::ValueError for a list that is
// not three cards, a bad card (see normalize_card) or a repeated card.
std::string flop_key(const std::vector<std::string>& flop);

// The classification of three cards. Throws as flop_key.
FlopClassification classify(const std::vector<std::string>& flop);

struct FlopRepresentative {
  std::string key;
  std::array<std::string, 3> flop;  // the class's first deal in deck order
};

// The 1,755 keys in universe order (order of each class's first deal when the
// three-card subsets of the deck are enumerated lexicographically by deck
// position), each with that first deal.
std::vector<FlopRepresentative> generate_all_flops();

// The map from each flop key to its classification, in universe order.
class FlopUniverse {
 public:
  explicit FlopUniverse(std::vector<FlopClassification> classes);

  const std::vector<FlopClassification>& classes() const { return classes_; }
  std::size_t size() const { return classes_.size(); }
  // The classification of a key, or nullptr when the key is not a flop class.
  const FlopClassification* find(std::string_view key) const;

 private:
  std::vector<FlopClassification> classes_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The shared universe, built on first call (thread-safe) and never changed.
const FlopUniverse& all_flop_classifications();

}  // namespace th::texture
