// Heuristic rulesets: under a named strategy spot, a ruleset is an ordered
// list of rules, each pairing a texture-bucket condition with recommended
// advice. For a real flop the first matching rule in priority order wins.
//
// Rules and strategies are stored as JSON text. Every rule is checked before
// it is stored (texture rule and strategy entry), so a stored rule always
// reads back. Writes commit before returning; a write that fails rolls back,
// so an import either creates its whole ruleset or nothing.
//
// Errors: a malformed rule, strategy or import document throws InvalidInput
// naming every bad field; an id that must exist and does not throws
// th::NotFound ("Unknown ruleset_id: 7"). Deletes of unknown ids are no error.
//
// Thread-safety: as the connection (db::Conn) is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "db/connection.h"
#include "strategy/flop_rules.h"

namespace th::strategy {

// One refused input field. `loc` is the path to it inside the value read
// (keys and list positions), e.g. ["rules", 2, "rule"].
struct FieldError {
  Json loc;
  std::string type;
  std::string msg;
  Json input;
};

// A refused rule, strategy or document, with every bad field.
class InvalidInput : public ValueError {
 public:
  explicit InvalidInput(std::vector<FieldError> errors);
  const std::vector<FieldError>& errors() const { return errors_; }

 private:
  std::vector<FieldError> errors_;
};

struct Spot {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  Json bet_tree_definition = Json::object();
};

struct Ruleset {
  int64_t id = 0;
  int64_t spot_id = 0;
  std::string name;
};

inline const std::vector<std::string> kConfidenceLevels = {"low", "medium", "high"};

struct StrategyEntry {
  std::string action;
  std::optional<std::string> bet_size;
  std::optional<double> frequency;
  std::optional<std::string> notes;
  std::string confidence = "medium";
};

struct HeuristicRule {
  std::optional<int64_t> id;
  Json rule;  // a texture rule with all ten condition keys (normalize_texture_rule)
  StrategyEntry strategy;
  int64_t priority = 0;  // lower comes first
};

Json to_json(const Spot& spot);
Json to_json(const Ruleset& ruleset);
Json to_json(const StrategyEntry& entry);
// `id`, `rule`, `strategy`, `priority`.
Json to_json(const HeuristicRule& rule);

// Reads a texture rule object (see normalize_texture_rule). Throws
// InvalidInput with loc [] and the checker's message.
Json read_rule(const Json& value);
// Reads a strategy entry object: `action` text (required), `bet_size` text,
// `frequency` number, `notes` text, `confidence` "low", "medium" or "high"
// (default "medium"); other keys are ignored. Throws InvalidInput naming each
// bad key.
StrategyEntry read_strategy(const Json& value);

// Spots.
Spot create_spot(db::Conn& conn, const std::string& name,
                 const std::optional<std::string>& description,
                 const std::optional<Json>& bet_tree_definition);
// Every spot, ordered by name.
std::vector<Spot> list_spots(db::Conn& conn);

// Rulesets. create_ruleset throws th::NotFound("Unknown spot_id: N").
Ruleset create_ruleset(db::Conn& conn, int64_t spot_id, const std::string& name);
// The spot's rulesets, ordered by name.
std::vector<Ruleset> list_rulesets(db::Conn& conn, int64_t spot_id);
std::optional<Ruleset> get_ruleset(db::Conn& conn, int64_t ruleset_id);
// Renames and stamps updated_at with the current UTC time. Throws th::NotFound.
void rename_ruleset(db::Conn& conn, int64_t ruleset_id, const std::string& name);
// Deletes the ruleset and its rules. Returns false when no ruleset had the id.
bool delete_ruleset(db::Conn& conn, int64_t ruleset_id);

// Rules of a ruleset by priority, then id (empty for an unknown ruleset).
std::vector<HeuristicRule> list_rules(db::Conn& conn, int64_t ruleset_id);
// Checks `rule` and `strategy` (InvalidInput with locs ["rule"] / ["strategy",
// key]) and stores them. Without a priority the rule goes last: the ruleset's
// highest priority plus 1, or 0 for the first rule. Throws th::NotFound for an
// unknown ruleset. Returns the stored rule.
HeuristicRule add_rule(db::Conn& conn, int64_t ruleset_id, const Json& rule,
                       const Json& strategy, std::optional<int64_t> priority = std::nullopt);
// Replaces the rule and/or strategy of a stored rule, checked as in add_rule.
// Throws th::NotFound("Unknown rule_id: N").
void update_rule(db::Conn& conn, int64_t rule_id, const std::optional<Json>& rule,
                 const std::optional<Json>& strategy);
// Returns false when no rule had the id.
bool delete_rule(db::Conn& conn, int64_t rule_id);
// Gives the listed rules priorities 0, 1, 2, ... in list order; only rules of
// this ruleset change, and unlisted rules keep their priority. Throws
// th::NotFound for an unknown ruleset.
void reorder_rules(db::Conn& conn, int64_t ruleset_id, const std::vector<int64_t>& rule_ids);

// The export document: `spot_name`, `ruleset_name`, `rules` (each `rule`,
// `strategy`, `priority`, in list order). Throws th::NotFound
// ("Unknown ruleset_id: N").
Json export_ruleset(db::Conn& conn, int64_t ruleset_id);
// Creates a ruleset named `name` under the spot and adds each entry of the
// document's `rules` in order, each with its own `priority` (absent or null:
// appended). The document is checked whole first: a non-object, a missing or
// non-list `rules`, or any bad entry throws InvalidInput (locs relative to the
// document, e.g. ["rules", 1, "strategy", "action"]) and creates nothing.
// Throws th::NotFound("Unknown spot_id: N").
Ruleset import_ruleset(db::Conn& conn, int64_t spot_id, const std::string& name,
                       const Json& data);

// The first rule, in priority order (stable: equal priorities keep their
// listed order), whose texture rule matches the flop; nullopt when none does.
std::optional<HeuristicRule> resolve_strategy(const std::vector<HeuristicRule>& rules,
                                              const Flop& flop);

}  // namespace th::strategy
