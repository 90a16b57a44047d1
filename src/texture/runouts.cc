/*
 * Works out what a turn or river card does to a board and gives that effect a name. Card texts are
 * normalised and checked first, facts_of then derives the facts from the board, and classify_facts
 * returns the first class in the config whose rule matches. The JSON functions read and write
 * configs, and the written form also feeds the config's content key. runout_keys stands apart: it
 * uses no config and relabels suits relative to the flop.
 */
#include "texture/runouts.h"

#include <algorithm>
#include <array>

#include "common/error.h"
#include "texture/content_hash.h"
#include "texture/flop.h"

namespace th::texture {
namespace {

// A card for runout work: rank checked first so a bad rank reads "bad card rank".
struct RCard {
  std::string text;
  int value;
  char suit;
};

RCard read_card(const std::string& card) {
  const std::string norm = normalize_card(card);
  return {norm, rank_value(norm[0]), norm[1]};
}

// Compares each card's normalised text with the ones before it. An empty list passes here and is
// rejected by facts_of.
std::vector<RCard> read_board(const std::vector<std::string>& board) {
  std::vector<RCard> out;
  for (const std::string& c : board) {
    RCard card = read_card(c);
    for (const RCard& seen : out) {
      if (seen.text == card.text) {
        throw ValueError("duplicate card '" + card.text + "' on the board");
      }
    }
    out.push_back(std::move(card));
  }
  return out;
}

RunoutFacts facts_of(const RCard& card, const std::vector<RCard>& board) {
  if (board.empty()) throw ValueError("a board needs at least one card");
  RunoutFacts f;
  f.card = card.text;
  int same_suit = 0, lowest = 15, highest = 0;
  // Board values with every ace also present as 1.
  std::array<bool, 15> present{};
  for (const RCard& b : board) {
    if (b.text == card.text) throw ValueError("card '" + card.text + "' is already on the board");
    f.pairs_board = f.pairs_board || b.value == card.value;
    same_suit += b.suit == card.suit;
    lowest = std::min(lowest, b.value);
    highest = std::max(highest, b.value);
    present[b.value] = true;
    if (b.value == 14) present[1] = true;
  }
  // The count covers board cards only: two hearts on the board plus a heart make three, enough for
  // a flush with two hole cards. The two flags exclude each other, and a suit absent from the
  // board sets neither.
  f.completes_flush = same_suit >= 2;
  f.brings_flush_draw = same_suit == 1;
  // Windows of five consecutive values (1-5 .. 10-14) holding the card's value.
  const bool ace = card.value == 14;
  // The card completes a straight when some window holds it and at least two other board ranks,
  // leaving two for a hand to fill. On 9 8 2 a 6 succeeds at window 5-9, with 8 and 9.
  for (int low = 1; low <= 10 && !f.completes_straight; ++low) {
    const int high = low + 4;
    const bool holds = (card.value >= low && card.value <= high) || (ace && low == 1);
    if (!holds) continue;
    int others = 0;
    for (int v = low; v <= high; ++v) {
      // The card's own rank must not count as another, and for an ace that includes its low copy:
      // an ace on A 2 9 finds only the 2 in window 1-5, so it completes nothing.
      if (!present[v] || v == card.value || (ace && v == 1)) continue;
      ++others;
    }
    f.completes_straight = others >= 2;
  }
  // Both comparisons are strict, so a card equal to the highest or lowest board card is "middle".
  f.position = card.value > highest ? "over" : card.value < lowest ? "under" : "middle";
  return f;
}

std::string classify_facts(const RunoutFacts& facts, const RunoutConfig& config) {
  for (const RunoutClass& c : config.classes) {
    if (matches(c.rule, facts)) return c.name;
  }
  return config.fallback;
}

std::optional<bool> read_bool(const Json& j, const char* field) {
  if (!j.contains(field) || j[field].is_null()) return std::nullopt;
  if (!j[field].is_boolean()) throw ValueError(std::string(field) + " must be true, false or null");
  return j[field].get<bool>();
}

std::string shown(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

}  // namespace

std::vector<std::string> RunoutConfig::class_names() const {
  std::vector<std::string> names;
  for (const RunoutClass& c : classes) names.push_back(c.name);
  names.push_back(fallback);
  return names;
}

// The name, class order and fallback are part of the hashed JSON, so renaming a config changes its
// key even when it classifies alike.
std::string RunoutConfig::key() const { return content_key(runout_config_to_json(*this)); }

const RunoutConfig& default_runout_config() {
  static const RunoutConfig config = [] {
    RunoutConfig c;
    RunoutRule r;
    // Each reset clears the previous condition, so a rule tests one fact. The order decides
    // overlaps: on Th 9h 2c the Jh is also an overcard and completes a straight, yet it is named
    // "flush-completing".
    r = {}; r.pairs_board = true;
    c.classes.push_back({"pairing", r});
    r = {}; r.completes_flush = true;
    c.classes.push_back({"flush-completing", r});
    r = {}; r.brings_flush_draw = true;
    c.classes.push_back({"flushdraw-bringing", r});
    r = {}; r.completes_straight = true;
    c.classes.push_back({"straight-completing", r});
    r = {}; r.position = std::vector<std::string>{"over"};
    c.classes.push_back({"overcard", r});
    r = {}; r.position = std::vector<std::string>{"under"};
    c.classes.push_back({"undercard", r});
    return c;
  }();
  return config;
}

RunoutFacts runout_facts(const std::string& card, const std::vector<std::string>& board) {
  const RCard c = read_card(card);
  return facts_of(c, read_board(board));
}

// A condition set to false demands that the fact be false, unlike an unset one. An empty position
// or ranks list is set but contains nothing, so it matches no card, while a rule with nothing set
// matches every card.
bool matches(const RunoutRule& r, const RunoutFacts& f) {
  if (r.pairs_board && f.pairs_board != *r.pairs_board) return false;
  if (r.completes_flush && f.completes_flush != *r.completes_flush) return false;
  if (r.brings_flush_draw && f.brings_flush_draw != *r.brings_flush_draw) return false;
  if (r.completes_straight && f.completes_straight != *r.completes_straight) return false;
  if (r.position && std::find(r.position->begin(), r.position->end(), f.position) ==
                        r.position->end()) {
    return false;
  }
  if (r.ranks && std::find(r.ranks->begin(), r.ranks->end(), std::string(1, f.card[0])) ==
                     r.ranks->end()) {
    return false;
  }
  return true;
}

std::string classify_runout(const std::string& card, const std::vector<std::string>& board,
                            const RunoutConfig* config) {
  return classify_facts(runout_facts(card, board), config ? *config : default_runout_config());
}

std::vector<std::pair<std::string, std::string>> classify_all_runouts(
    const std::vector<std::string>& board, const RunoutConfig* config) {
  const std::vector<RCard> cards = read_board(board);
  std::vector<std::string> normalised;
  for (const RCard& c : cards) normalised.push_back(c.text);
  const RunoutConfig& cfg = config ? *config : default_runout_config();
  std::vector<std::pair<std::string, std::string>> out;
  // Leaving out the board cards means facts_of cannot throw for a repeat; three board cards give
  // 49 results. An empty board throws at the first card.
  for (const std::string& card : generate_deck(normalised)) {
    out.emplace_back(card, classify_facts(facts_of(read_card(card), cards), cfg));
  }
  return out;
}

std::pair<std::optional<std::string>, std::optional<std::string>> runout_keys(
    const std::vector<std::string>& flop, const std::optional<std::string>& turn,
    const std::optional<std::string>& river) {
  if (flop.size() != 3) throw ValueError("a flop has 3 cards, got " + std::to_string(flop.size()));
  std::vector<RCard> f = read_board(flop);
  std::optional<RCard> t, r;
  auto check_new = [&](const RCard& c) {
    // When the river is checked, t already holds the turn, so a river repeating the turn is caught
    // too.
    bool repeated = t && t->text == c.text;
    for (const RCard& b : f) repeated = repeated || b.text == c.text;
    if (repeated) throw ValueError("card '" + c.text + "' is already on the board");
  };
  if (turn) {
    const RCard c = read_card(*turn);
    check_new(c);
    t = c;
  }
  if (river) {
    r = read_card(*river);
    check_new(*r);
  }
  // A fixed order makes the labels independent of how the flop was listed.
  std::stable_sort(f.begin(), f.end(), [](const RCard& a, const RCard& b) {
    return a.value != b.value ? a.value > b.value : a.suit < b.suit;
  });
  std::string labelled;  // suits in label order: labelled[i] gets 'a' + i
  // A suit gets its letter on first sight: Kh 7c 7d label h, c and d as a, b and c, so a turn Ts
  // becomes "Td", where d is a label and not diamonds.
  auto label = [&](char suit) {
    std::size_t i = labelled.find(suit);
    if (i == std::string::npos) {
      labelled += suit;
      i = labelled.size() - 1;
    }
    return static_cast<char>('a' + i);
  };
  for (const RCard& c : f) label(c.suit);
  std::pair<std::optional<std::string>, std::optional<std::string>> keys;
  if (!t) return keys;
  // The turn must be labelled before the river because a new suit takes the next free letter: on
  // an all-spade flop, turn 5h is "5b" and river 5d is then "5c".
  keys.first = std::string{t->text[0], label(t->suit)};
  if (r) keys.second = std::string{r->text[0], label(r->suit)};
  return keys;
}

Json runout_rule_to_json(const RunoutRule& r) {
  Json j = Json::object();
  // The order of these assignments matters, because the resulting text is hashed into the config
  // key.
  j["pairs_board"] = r.pairs_board;
  j["completes_flush"] = r.completes_flush;
  j["brings_flush_draw"] = r.brings_flush_draw;
  j["completes_straight"] = r.completes_straight;
  j["position"] = r.position;
  j["ranks"] = r.ranks;
  return j;
}

Json runout_config_to_json(const RunoutConfig& config) {
  Json classes = Json::array();
  for (const RunoutClass& c : config.classes) {
    Json entry = Json::object();
    entry["name"] = c.name;
    entry["rule"] = runout_rule_to_json(c.rule);
    classes.push_back(std::move(entry));
  }
  Json j = Json::object();
  j["name"] = config.name;
  j["classes"] = std::move(classes);
  j["fallback"] = config.fallback;
  return j;
}

RunoutRule runout_rule_from_json(const Json& j) {
  if (!j.is_object()) throw ValueError("rule must be an object");
  RunoutRule r;
  r.pairs_board = read_bool(j, "pairs_board");
  r.completes_flush = read_bool(j, "completes_flush");
  r.brings_flush_draw = read_bool(j, "brings_flush_draw");
  r.completes_straight = read_bool(j, "completes_straight");
  if (j.contains("position") && !j["position"].is_null()) {
    if (!j["position"].is_array()) throw ValueError("position must be a list");
    std::vector<std::string> values;
    for (const Json& p : j["position"]) {
      const std::string v = shown(p);
      if (!p.is_string() || (v != "over" && v != "middle" && v != "under")) {
        throw ValueError("invalid position '" + v + "' in position");
      }
      values.push_back(v);
    }
    r.position = std::move(values);
  }
  if (j.contains("ranks") && !j["ranks"].is_null()) {
    if (!j["ranks"].is_array()) throw ValueError("ranks must be a list of ranks");
    std::vector<std::string> values;
    for (const Json& p : j["ranks"]) {
      const std::string v = shown(p);
      // The length test guards v[0], and ranks must be upper case: "a" is refused.
      if (!p.is_string() || v.size() != 1 || rank_value(v[0]) == 0) {
        throw ValueError("invalid rank '" + v + "' in ranks");
      }
      values.push_back(v);
    }
    r.ranks = std::move(values);
  }
  return r;
}

RunoutConfig runout_config_from_json(const Json& j) {
  if (!j.is_object()) throw ValueError("runout config must be an object");
  RunoutConfig config;
  if (j.contains("name") && !j["name"].is_null()) {
    if (!j["name"].is_string()) throw ValueError("name must be text");
    config.name = j["name"].get<std::string>();
  }
  if (j.contains("fallback") && !j["fallback"].is_null()) {
    if (!j["fallback"].is_string()) throw ValueError("fallback must be text");
    config.fallback = j["fallback"].get<std::string>();
  }
  if (j.contains("classes") && !j["classes"].is_null()) {
    if (!j["classes"].is_array()) throw ValueError("classes must be a list");
    for (const Json& c : j["classes"]) {
      if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) {
        throw ValueError("each class needs a name");
      }
      // A class without a rule gets an empty one, which matches every card, so classes after it
      // are never reached. Repeated class names are accepted.
      config.classes.push_back(
          {c["name"].get<std::string>(), runout_rule_from_json(c.value("rule", Json::object()))});
    }
  }
  return config;
}

}  // namespace th::texture
