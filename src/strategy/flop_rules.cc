#include "strategy/flop_rules.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "common/error.h"

namespace th::strategy {

namespace {

constexpr std::string_view kRanks = "23456789TJQKA";
constexpr std::string_view kSuits = "cshd";
const std::vector<std::string> kSuitednessCodes = {"m", "r", "fd", "f1", "f2", "f3"};

// 2..14 for a rank character, 0 for anything else.
int rank_value(char c) {
  auto at = kRanks.find(c);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 2;
}

std::string trim_spaces(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return "";
  auto last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

// The text of a value for a message: a string as is, anything else as JSON.
std::string shown(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

bool is_rank_text(const Json& v) {
  return v.is_string() && v.get<std::string>().size() == 1 && rank_value(v.get<std::string>()[0]) != 0;
}

Json checked_bool(const Json& v, const char* field) {
  if (v.is_null() || v.is_boolean()) return v;
  throw ValueError(std::string(field) + " must be true, false or null");
}

Json checked_rank(const Json& v, const char* field) {
  if (v.is_null()) return v;
  if (!is_rank_text(v)) throw ValueError("invalid rank '" + shown(v) + "' in " + field);
  return v;
}

Json checked_rank_list(const Json& v, const char* field) {
  if (v.is_null()) return v;
  if (!v.is_array()) throw ValueError(std::string(field) + " must be a list of ranks");
  for (const auto& r : v) {
    if (!is_rank_text(r)) throw ValueError("invalid rank '" + shown(r) + "' in " + field);
  }
  return v;
}

Json checked_suitedness(const Json& v) {
  if (v.is_null()) return v;
  if (!v.is_array()) throw ValueError("suitedness must be a list of codes");
  for (const auto& code : v) {
    bool known = code.is_string() && std::find(kSuitednessCodes.begin(), kSuitednessCodes.end(),
                                               code.get<std::string>()) != kSuitednessCodes.end();
    if (!known) {
      throw ValueError("invalid suitedness code '" + shown(code) +
                       "' (expected one of m, r, fd, f1, f2, f3)");
    }
  }
  return v;
}

Json checked_broadway(const Json& v) {
  if (v.is_null()) return v;
  if (!v.is_array()) throw ValueError("broadway_count must be a list of integers");
  for (const auto& n : v) {
    if (!n.is_number_integer() || n.get<int64_t>() < 0 || n.get<int64_t>() > 3) {
      throw ValueError("broadway_count entries must be 0..3");
    }
  }
  return v;
}

// The facts of a flop that rules look at.
struct FlopFacts {
  std::array<int, 3> ranks{};  // values, high to low
  std::string suitedness;
  bool paired = false;
  bool trips = false;
  int broadway_count = 0;
  int paired_rank = 0;  // 0 when no rank repeats
};

FlopFacts facts_of(const Flop& flop) {
  std::array<std::pair<int, char>, 3> cards;
  for (int i = 0; i < 3; ++i) cards[i] = {rank_value(flop[i][0]), flop[i][1]};
  std::stable_sort(cards.begin(), cards.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  FlopFacts f;
  for (int i = 0; i < 3; ++i) f.ranks[i] = cards[i].first;
  f.trips = f.ranks[0] == f.ranks[2];
  f.paired = !f.trips && (f.ranks[1] == f.ranks[0] || f.ranks[1] == f.ranks[2]);
  if (f.trips || f.paired) f.paired_rank = f.ranks[1];
  std::set<int> broadway;
  for (int r : f.ranks) {
    if (r >= 10) broadway.insert(r);
  }
  f.broadway_count = static_cast<int>(broadway.size());
  char hi = cards[0].second, mid = cards[1].second, lo = cards[2].second;
  if (hi == mid && mid == lo) {
    f.suitedness = "m";
  } else if (hi != mid && mid != lo && hi != lo) {
    f.suitedness = "r";
  } else if (f.paired) {
    f.suitedness = "fd";
  } else if (mid == lo) {
    f.suitedness = "f1";
  } else if (hi == lo) {
    f.suitedness = "f2";
  } else {
    f.suitedness = "f3";
  }
  return f;
}

bool has_rank(const FlopFacts& f, const Json& rank) {
  int v = rank_value(rank.get<std::string>()[0]);
  return std::find(f.ranks.begin(), f.ranks.end(), v) != f.ranks.end();
}

int value_of(const Json& rank) { return rank_value(rank.get<std::string>()[0]); }

}  // namespace

Flop parse_flop(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    parts.push_back(trim_spaces(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 3) throw ValueError(kFlopShapeMessage);
  Flop flop;
  for (int i = 0; i < 3; ++i) {
    std::string card = parts[i];
    if (card.size() != 2) {
      throw ValueError("bad card '" + card + "' in flop: a card is a rank and a suit, e.g. Ah");
    }
    card[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(card[0])));
    if (rank_value(card[0]) == 0) {
      throw ValueError("bad card '" + parts[i] + "' in flop: rank must be one of 23456789TJQKA");
    }
    if (kSuits.find(card[1]) == std::string_view::npos) {
      throw ValueError("bad card '" + parts[i] + "' in flop: suit must be one of c, s, h, d");
    }
    for (int j = 0; j < i; ++j) {
      if (flop[j] == card) throw ValueError("duplicate card '" + card + "' in flop");
    }
    flop[i] = card;
  }
  return flop;
}

Json normalize_texture_rule(const Json& rule) {
  if (!rule.is_object()) throw ValueError("a texture rule must be an object");
  auto field = [&](const char* name) { return rule.contains(name) ? rule.at(name) : Json(nullptr); };
  Json out = Json::object();
  out["paired"] = checked_bool(field("paired"), "paired");
  out["trips"] = checked_bool(field("trips"), "trips");
  out["suitedness"] = checked_suitedness(field("suitedness"));
  out["contains_ranks"] = checked_rank_list(field("contains_ranks"), "contains_ranks");
  out["excludes_ranks"] = checked_rank_list(field("excludes_ranks"), "excludes_ranks");
  out["high_card_min"] = checked_rank(field("high_card_min"), "high_card_min");
  out["high_card_max"] = checked_rank(field("high_card_max"), "high_card_max");
  out["broadway_count"] = checked_broadway(field("broadway_count"));
  out["paired_rank_min"] = checked_rank(field("paired_rank_min"), "paired_rank_min");
  out["paired_rank_max"] = checked_rank(field("paired_rank_max"), "paired_rank_max");
  return out;
}

bool texture_rule_matches(const Json& rule, const Flop& flop) {
  const FlopFacts f = facts_of(flop);
  const Json& paired = rule.at("paired");
  if (!paired.is_null() && paired.get<bool>() != f.paired) return false;
  const Json& trips = rule.at("trips");
  if (!trips.is_null() && trips.get<bool>() != f.trips) return false;
  const Json& suited = rule.at("suitedness");
  if (!suited.is_null() &&
      std::find(suited.begin(), suited.end(), Json(f.suitedness)) == suited.end()) {
    return false;
  }
  for (const auto& r : rule.at("contains_ranks").is_null() ? Json::array() : rule.at("contains_ranks")) {
    if (!has_rank(f, r)) return false;
  }
  for (const auto& r : rule.at("excludes_ranks").is_null() ? Json::array() : rule.at("excludes_ranks")) {
    if (has_rank(f, r)) return false;
  }
  const Json& hmin = rule.at("high_card_min");
  if (!hmin.is_null() && f.ranks[0] < value_of(hmin)) return false;
  const Json& hmax = rule.at("high_card_max");
  if (!hmax.is_null() && f.ranks[0] > value_of(hmax)) return false;
  const Json& broadway = rule.at("broadway_count");
  if (!broadway.is_null() &&
      std::find(broadway.begin(), broadway.end(), Json(f.broadway_count)) == broadway.end()) {
    return false;
  }
  const Json& pmin = rule.at("paired_rank_min");
  const Json& pmax = rule.at("paired_rank_max");
  if (!pmin.is_null() || !pmax.is_null()) {
    if (f.paired_rank == 0) return false;
    if (!pmin.is_null() && f.paired_rank < value_of(pmin)) return false;
    if (!pmax.is_null() && f.paired_rank > value_of(pmax)) return false;
  }
  return true;
}

}  // namespace th::strategy
