// Runout classes: what a turn or river card does to the board (mechanical
// facts) and the user-editable ordered rule list that names it (a config, with
// a shipped default). Also the suit-relative runout keys of mined data.
//
// Suit orders: `classify_all_runouts` walks the deck order (c, s, h, d within
// a rank); `runout_keys` labels suits with ties broken alphabetically
// (c < d < h < s). Join results by card text, never by position.
//
// Known corners of the fact definitions (kept as they are, version 1):
// on a river board `brings_flush_draw` is still "exactly one board card of the
// suit", and `completes_straight` is computed for a card that pairs the board
// like any other card. On a board of one rank every other card is "under" on
// AAA and "over" on 222.
//
// Thread-safe: pure functions; the default config is an immutable static.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace th::texture {

inline constexpr int RUNOUT_FACTS_VERSION = 1;

struct RunoutFacts {
  std::string card;  // normalised, e.g. "Td"
  bool pairs_board = false;
  bool completes_flush = false;
  bool brings_flush_draw = false;
  bool completes_straight = false;
  std::string position;  // "over", "middle" or "under"
};

struct RunoutRule {
  std::optional<bool> pairs_board;
  std::optional<bool> completes_flush;
  std::optional<bool> brings_flush_draw;
  std::optional<bool> completes_straight;
  std::optional<std::vector<std::string>> position;  // "over", "middle", "under"
  std::optional<std::vector<std::string>> ranks;     // rank characters

  bool operator==(const RunoutRule&) const = default;
};

struct RunoutClass {
  std::string name;
  RunoutRule rule;
};

struct RunoutConfig {
  std::string name = "default";
  std::vector<RunoutClass> classes;
  std::string fallback = "blank";

  // The class names in order, then the fallback name.
  std::vector<std::string> class_names() const;
  // Content hash: first 16 hex digits of SHA-256 over the compact JSON of
  // runout_config_to_json.
  std::string key() const;
};

// The shipped config "default": pairing, flush-completing, flushdraw-bringing,
// straight-completing, overcard, undercard; fallback "blank".
const RunoutConfig& default_runout_config();

// The facts of `card` against a board of one or more cards (three for a turn,
// four for a river). Throws th::ValueError: "bad card rank '{card}'" for an
// unknown rank (in the card or a board card), "bad card suit '{card}'",
// "card '{card}' is already on the board", and for an empty board.
RunoutFacts runout_facts(const std::string& card, const std::vector<std::string>& board);

// True when every set condition of the rule holds for the facts.
bool matches(const RunoutRule& rule, const RunoutFacts& facts);

// The class name of `card` under `config` (the default when null): the first
// class whose rule matches, else the fallback. Throws as runout_facts.
std::string classify_runout(const std::string& card, const std::vector<std::string>& board,
                            const RunoutConfig* config = nullptr);

// Every card of the deck not on the board, in deck order, with its class name.
// Throws as runout_facts for a bad board.
std::vector<std::pair<std::string, std::string>> classify_all_runouts(
    const std::vector<std::string>& board, const RunoutConfig* config = nullptr);

// (turn key, river key) of a runout relative to the flop's suits, e.g.
// ("Tc", "4a"). The turn key is absent without a turn; the river key is absent
// without a river or without a turn. Throws th::ValueError "bad card rank
// '{card}'" for an unknown rank, "card '{card}' is already on the board" for a
// turn or river repeating an earlier card, and for a flop that is not three
// cards or that repeats a card.
std::pair<std::optional<std::string>, std::optional<std::string>> runout_keys(
    const std::vector<std::string>& flop, const std::optional<std::string>& turn,
    const std::optional<std::string>& river);

// JSON forms (all keys present, unset ones null, keys in declaration order).
Json runout_rule_to_json(const RunoutRule& rule);
Json runout_config_to_json(const RunoutConfig& config);

// Reads a rule; keys other than the six rule keys are ignored. Throws
// th::ValueError: "invalid rank '{rank}' in ranks", "invalid position
// '{value}' in position", or "{field} must be ..." for a wrong type.
RunoutRule runout_rule_from_json(const Json& j);

// Reads a config {"name", "classes": [{"name", "rule"}], "fallback"}; missing
// name and fallback take "default" and "blank". Throws as runout_rule_from_json
// and for a malformed shape.
RunoutConfig runout_config_from_json(const Json& j);

}  // namespace th::texture
