/*
 * Turns three card texts into a flop class and builds the table of all classes. A deal is
 * normalised, checked for duplicates and sorted by rank, and classify_parsed then reads the
 * pairing and suit pattern off the sorted cards. generate_all_flops sends the whole deck through
 * that path and keeps the first deal of each key. all_flop_classifications classifies those deals
 * again into one shared FlopUniverse, which finds a class by its key.
 */
#include "texture/flop.h"

#include <algorithm>
#include <cctype>

#include "common/error.h"

namespace th::texture {
namespace {

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

struct ParsedCard {
  char rank;
  char suit;
  int value;
};

ParsedCard parse(std::string_view card) {
  const std::string norm = normalize_card(card);
  return {norm[0], norm[1], rank_value(norm[0])};
}

std::array<ParsedCard, 3> parse_flop(const std::vector<std::string>& flop) {
  if (flop.size() != 3) throw ValueError("a flop has 3 cards, got " + std::to_string(flop.size()));
  std::array<ParsedCard, 3> cards{parse(flop[0]), parse(flop[1]), parse(flop[2])};
  for (int i = 0; i < 3; ++i) {
    for (int j = i + 1; j < 3; ++j) {
      // Both cards are already normalised, so "ah" and "Ah" count as the same card.
      if (cards[i].rank == cards[j].rank && cards[i].suit == cards[j].suit) {
        throw ValueError("duplicate card " + in_quotes(std::string{cards[i].rank, cards[i].suit}) +
                         " in the flop");
      }
    }
  }
  return cards;
}

FlopClassification classify_parsed(std::array<ParsedCard, 3> c) {
  std::stable_sort(c.begin(), c.end(),
                   [](const ParsedCard& a, const ParsedCard& b) { return a.value > b.value; });
  FlopClassification fc;
  fc.ranks = {c[0].rank, c[1].rank, c[2].rank};
  // After the sort equal ranks are neighbours, so first equal to last means trips, and comparing
  // the middle card with each side finds a pair.
  fc.trips = c[0].rank == c[2].rank;
  fc.paired = !fc.trips && (c[1].rank == c[0].rank || c[1].rank == c[2].rank);
  const char* code;
  // Equal ranks need different suits, so trips end as "r" and a pair is never "m"; Kh Kd 7h gives
  // "KK7fd". For the remaining two-tone flops the matching suits reveal the odd card: in 9h 8d 6d
  // the lower two match, so the key is "986f1".
  if (c[0].suit == c[1].suit && c[1].suit == c[2].suit) {
    code = "m";
  } else if (c[0].suit != c[1].suit && c[1].suit != c[2].suit && c[0].suit != c[2].suit) {
    code = "r";
  } else if (fc.paired) {
    code = "fd";
  } else if (c[1].suit == c[2].suit) {
    code = "f1";
  } else if (c[0].suit == c[2].suit) {
    code = "f2";
  } else {
    code = "f3";
  }
  fc.suitedness = std::string(code);
  fc.key = fc.ranks + fc.suitedness;
  fc.high_card = fc.ranks[0];
  return fc;
}

}  // namespace

int rank_value(char rank) {
  // '2' sits at index 0 and gives 2; 'A' sits at index 12 and gives 14.
  const std::size_t i = RANKS.find(rank);
  return i == std::string_view::npos || rank == '\0' ? 0 : static_cast<int>(i) + 2;
}

std::string normalize_card(std::string_view card) {
  if (card.size() != 2) throw ValueError("bad card " + in_quotes(card));
  // The unsigned char cast is needed because toupper and tolower are undefined for negative char
  // values other than EOF.
  const char rank = static_cast<char>(std::toupper(static_cast<unsigned char>(card[0])));
  const char suit = static_cast<char>(std::tolower(static_cast<unsigned char>(card[1])));
  if (rank_value(rank) == 0) throw ValueError("bad card rank " + in_quotes(card));
  if (SUITS.find(suit) == std::string_view::npos) throw ValueError("bad card suit " + in_quotes(card));
  return std::string{rank, suit};
}

std::vector<std::string> generate_deck(const std::vector<std::string>& exclude) {
  std::vector<std::string> excluded;
  for (const std::string& e : exclude) {
    std::string lower = e;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    excluded.push_back(lower);
  }
  std::vector<std::string> deck;
  for (char r : RANKS) {
    for (char s : SUITS) {
      const std::string card{r, s};
      const std::string lower{static_cast<char>(std::tolower(static_cast<unsigned char>(r))), s};
      if (std::find(excluded.begin(), excluded.end(), lower) == excluded.end()) {
        deck.push_back(card);
      }
    }
  }
  return deck;
}

int FlopClassification::broadway_count() const {
  int n = 0;
  for (std::size_t i = 0; i < ranks.size(); ++i) {
    // Counting a rank only at its first position keeps a pair from counting twice: KKT gives 2.
    if (rank_value(ranks[i]) >= 10 && ranks.find(ranks[i]) == i) ++n;
  }
  return n;
}

std::optional<char> FlopClassification::paired_rank() const {
  for (char r : ranks) {
    if (std::count(ranks.begin(), ranks.end(), r) >= 2) return r;
  }
  return std::nullopt;
}

int FlopClassification::weight() const {
  // Trips and pairs are tested first because their suitedness can be "r", which would return 24
  // further down. A pair has 6 suit choices times 2 for the third card, rainbow or two-tone alike,
  // hence 12.
  if (trips) return 4;
  if (paired) return 12;
  if (suitedness == "m") return 4;
  if (suitedness == "r") return 24;
  return 12;
}

std::string flop_key(const std::vector<std::string>& flop) {
  return classify_parsed(parse_flop(flop)).key;
}

FlopClassification classify(const std::vector<std::string>& flop) {
  return classify_parsed(parse_flop(flop));
}

std::vector<FlopRepresentative> generate_all_flops() {
  const std::vector<std::string> deck = generate_deck();
  std::vector<FlopRepresentative> out;
  std::unordered_map<std::string, bool> seen;
  for (std::size_t a = 0; a < deck.size(); ++a) {
    for (std::size_t b = a + 1; b < deck.size(); ++b) {
      for (std::size_t c = b + 1; c < deck.size(); ++c) {
        std::string key = flop_key({deck[a], deck[b], deck[c]});
        // The key is copied into the set, and a key already seen reports false, so later deals of
        // a class are dropped.
        if (seen.emplace(key, true).second) {
          out.push_back({std::move(key), {deck[a], deck[b], deck[c]}});
        }
      }
    }
  }
  return out;
}

FlopUniverse::FlopUniverse(std::vector<FlopClassification> classes)
    : classes_(std::move(classes)) {
  // The index holds positions, not pointers, so it stays valid when the universe is copied or
  // moved.
  for (std::size_t i = 0; i < classes_.size(); ++i) index_.emplace(classes_[i].key, i);
}

// The returned pointer refers into this universe and must not outlive it.
const FlopClassification* FlopUniverse::find(std::string_view key) const {
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &classes_[it->second];
}

const FlopUniverse& all_flop_classifications() {
  static const FlopUniverse universe = [] {
    std::vector<FlopClassification> classes;
    for (const FlopRepresentative& rep : generate_all_flops()) {
      classes.push_back(classify({rep.flop[0], rep.flop[1], rep.flop[2]}));
    }
    return FlopUniverse(std::move(classes));
  }();
  return universe;
}

}  // namespace th::texture
