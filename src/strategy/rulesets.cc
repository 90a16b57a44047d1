/*
 * Stores spots, their rulesets and the prioritised texture rules inside them, and picks the
 * strategy that applies to a flop. Incoming JSON is checked first, with the errors gathered along
 * with their paths, and only then does a write run, as a single transaction through committed().
 * Rules are kept as JSON text and go through the same readers when loaded as when added, so
 * callers receive normalized rules. Matching works on rules already in memory and takes the first
 * hit in priority order.
 */
#include "strategy/rulesets.h"

#include <algorithm>

#include "strategy/committed.h"

namespace th::strategy {

namespace {

const char* kMissing = "Field required";
const char* kStringType = "Input should be a valid string";
const char* kDictType = "Input should be a valid dictionary";
const char* kListType = "Input should be a valid list";
const char* kFloatType = "Input should be a valid number";
const char* kIntType = "Input should be a valid integer";
const char* kConfidence = "Input should be 'low', 'medium' or 'high'";

// Gives the exception its text: each error as its JSON path and message, parted by semicolons, for
// example ["rule"]: Input should be a valid dictionary.
std::string summary_of(const std::vector<FieldError>& errors) {
  std::string out;
  for (const auto& e : errors) {
    if (!out.empty()) out += "; ";
    out += e.loc.dump() + ": " + e.msg;
  }
  return out;
}

// `loc` with `more` appended.
Json at(Json loc, const Json& more) {
  if (more.is_array()) {
    for (const auto& m : more) loc.push_back(m);
  } else {
    loc.push_back(more);
  }
  return loc;
}

// Appends the errors of reading `value` with `reader`, their locs under
// `prefix`. Returns the value read, or nullopt when it was refused.
template <typename Reader>
auto collect(const Json& prefix, std::vector<FieldError>& errors, Reader&& reader)
    -> std::optional<decltype(reader())> {
  // Only InvalidInput is turned into collected errors, which lets the caller go on to check
  // further parts; other exceptions pass through. Nested calls each add their own prefix, so a
  // path grows from the inside out.
  try {
    return reader();
  } catch (const InvalidInput& e) {
    for (auto item : e.errors()) {
      item.loc = at(prefix, item.loc);
      errors.push_back(std::move(item));
    }
    return std::nullopt;
  }
}

std::string require_ruleset(db::Conn& conn, int64_t ruleset_id) {
  auto row = conn.execute("SELECT name FROM rulesets WHERE id = ?", {ruleset_id}).fetchone();
  // Unknown ids become NotFound here, before a caller begins its write.
  if (!row) throw NotFound("Unknown ruleset_id: " + std::to_string(ruleset_id));
  return (*row)["name"].as_text();
}

void require_spot(db::Conn& conn, int64_t spot_id) {
  if (conn.execute("SELECT 1 FROM spots WHERE id = ?", {spot_id}).empty()) {
    throw NotFound("Unknown spot_id: " + std::to_string(spot_id));
  }
}

// The priority a rule added without one gets: the highest plus 1, or 0.
int64_t next_priority(db::Conn& conn, int64_t ruleset_id) {
  db::Value top =
      conn.execute("SELECT MAX(priority) FROM strategy_rules WHERE ruleset_id = ?", {ruleset_id})
          .scalar();
  // MAX over no rows is null, which is how an empty ruleset starts at 0. With priorities 0 and 4
  // stored, the next is 5, since gaps are not filled.
  return top.is_null() ? 0 : top.as_int() + 1;
}

// Inserts a checked rule, without committing.
int64_t insert_rule(db::Conn& conn, int64_t ruleset_id, const Json& rule,
                    const StrategyEntry& strategy, std::optional<int64_t> priority) {
  // An explicit priority is stored as given, even if another rule has it; ties are later settled
  // by id. The computed one reads the table, so rules inserted earlier in the same transaction
  // count.
  int64_t p = priority ? *priority : next_priority(conn, ruleset_id);
  return conn
      .execute(
          "INSERT INTO strategy_rules (ruleset_id, rule_json, strategy_json, priority) "
          "VALUES (?, ?, ?, ?)",
          {ruleset_id, rule.dump(), to_json(strategy).dump(), p})
      .lastrowid;
}

HeuristicRule rule_from_row(const db::Row& row) {
  HeuristicRule r;
  r.id = row["id"].as_int();
  // Stored text is parsed and checked again, which gives texture_rule_matches the normalized rule
  // it requires. A row that no longer parses or passes the checks throws, and so fails the whole
  // listing.
  r.rule = read_rule(Json::parse(row["rule_json"].as_text()));
  r.strategy = read_strategy(Json::parse(row["strategy_json"].as_text()));
  r.priority = row["priority"].as_int();
  return r;
}

// A checked rule and strategy, or InvalidInput with locs ["rule"...] and
// ["strategy", ...] for every bad part.
struct CheckedRule {
  Json rule;
  StrategyEntry strategy;
};
CheckedRule check_rule_pair(const Json& rule, const Json& strategy) {
  std::vector<FieldError> errors;
  // Both parts are read before anything is thrown, so one exception reports the faults of the rule
  // and of the strategy together. The results are dereferenced only once the error list is empty.
  auto r = collect(Json::array({"rule"}), errors, [&] { return read_rule(rule); });
  auto s = collect(Json::array({"strategy"}), errors, [&] { return read_strategy(strategy); });
  if (!errors.empty()) throw InvalidInput(std::move(errors));
  return CheckedRule{std::move(*r), std::move(*s)};
}

}  // namespace

// The base class is initialized first, so the summary is built from the errors before they are
// moved into the member.
InvalidInput::InvalidInput(std::vector<FieldError> errors)
    : ValueError(summary_of(errors)), errors_(std::move(errors)) {}

Json to_json(const Spot& spot) {
  return Json{{"id", spot.id},
              {"name", spot.name},
              {"description", spot.description},
              {"bet_tree_definition", spot.bet_tree_definition}};
}

Json to_json(const Ruleset& ruleset) {
  return Json{{"id", ruleset.id}, {"spot_id", ruleset.spot_id}, {"name", ruleset.name}};
}

Json to_json(const StrategyEntry& entry) {
  return Json{{"action", entry.action},
              {"bet_size", entry.bet_size},
              {"frequency", entry.frequency},
              {"notes", entry.notes},
              {"confidence", entry.confidence}};
}

Json to_json(const HeuristicRule& rule) {
  return Json{{"id", rule.id},
              {"rule", rule.rule},
              {"strategy", to_json(rule.strategy)},
              {"priority", rule.priority}};
}

Json read_rule(const Json& value) {
  if (!value.is_object()) {
    throw InvalidInput({FieldError{Json::array(), "dict_type", kDictType, value}});
  }
  // InvalidInput derives from ValueError, so its handler must come first; otherwise its list of
  // errors would be flattened into one message. A plain ValueError from the texture module is
  // wrapped with an empty path, to which callers add their prefix.
  try {
    return normalize_texture_rule(value);
  } catch (const InvalidInput&) {
    throw;
  } catch (const ValueError& e) {
    throw InvalidInput({FieldError{Json::array(), "value_error", e.what(), value}});
  }
}

StrategyEntry read_strategy(const Json& value) {
  if (!value.is_object()) {
    throw InvalidInput({FieldError{Json::array(), "dict_type", kDictType, value}});
  }
  // Field errors accumulate here and are thrown together at the end, so a strategy with a missing
  // action and a textual frequency reports both.
  std::vector<FieldError> errors;
  StrategyEntry out;
  auto text_field = [&](const char* key, bool required) -> std::optional<std::string> {
    auto it = value.find(key);
    // A null counts as absent only for optional fields. For a required one it falls through to the
    // string test and is reported as a wrong type, not as missing.
    if (it == value.end() || (it->is_null() && !required)) {
      if (required) errors.push_back({Json::array({key}), "missing", kMissing, value});
      return std::nullopt;
    }
    if (!it->is_string()) {
      errors.push_back({Json::array({key}), "string_type", kStringType, *it});
      return std::nullopt;
    }
    return it->get<std::string>();
  };
  if (auto action = text_field("action", true)) out.action = *action;
  out.bet_size = text_field("bet_size", false);
  out.notes = text_field("notes", false);
  // Absent or null leaves the frequency at its default. Integers are accepted too, so 1 is read as
  // 1.0.
  if (auto it = value.find("frequency"); it != value.end() && !it->is_null()) {
    if (it->is_number()) {
      out.frequency = it->get<double>();
    } else {
      errors.push_back({Json::array({"frequency"}), "float_type", kFloatType, *it});
    }
  }
  // Unlike frequency, an explicit null is refused here; only a missing key keeps the default of
  // StrategyEntry. The type test must precede the lookup, because get<std::string>() throws on
  // other types.
  if (auto it = value.find("confidence"); it != value.end()) {
    bool known = it->is_string() && std::find(kConfidenceLevels.begin(), kConfidenceLevels.end(),
                                              it->get<std::string>()) != kConfidenceLevels.end();
    if (known) {
      out.confidence = it->get<std::string>();
    } else {
      errors.push_back({Json::array({"confidence"}), "literal_error", kConfidence, *it});
    }
  }
  if (!errors.empty()) throw InvalidInput(std::move(errors));
  return out;
}

Spot create_spot(db::Conn& conn, const std::string& name,
                 const std::optional<std::string>& description,
                 const std::optional<Json>& bet_tree_definition) {
  // A spot created without a tree stores and returns an empty JSON object, not null.
  Json tree = bet_tree_definition ? *bet_tree_definition : Json::object();
  return committed(conn, [&] {
    auto cur = conn.execute(
        "INSERT INTO spots (name, description, bet_tree_definition) VALUES (?, ?, ?)",
        {name, description, tree.dump()});
    return Spot{cur.lastrowid, name, description, tree};
  });
}

std::vector<Spot> list_spots(db::Conn& conn) {
  std::vector<Spot> out;
  for (const auto& row :
       conn.execute("SELECT id, name, description, bet_tree_definition FROM spots ORDER BY name, id")) {
    // The last argument turns off parse exceptions, so bad text comes back as a discarded value
    // and the error can name the spot it belongs to.
    Json tree = Json::parse(row["bet_tree_definition"].text_or("{}"), nullptr, false);
    if (tree.is_discarded()) {
      throw ValueError("stored bet tree of spot " + std::to_string(row["id"].as_int()) +
                       " is not JSON");
    }
    out.push_back(Spot{row["id"].as_int(), row["name"].as_text(), row["description"].opt_text(),
                       std::move(tree)});
  }
  return out;
}

Ruleset create_ruleset(db::Conn& conn, int64_t spot_id, const std::string& name) {
  // Checked outside the transaction, so an unknown spot throws NotFound with nothing written or
  // rolled back.
  require_spot(conn, spot_id);
  return committed(conn, [&] {
    auto cur = conn.execute("INSERT INTO rulesets (spot_id, name) VALUES (?, ?)", {spot_id, name});
    return Ruleset{cur.lastrowid, spot_id, name};
  });
}

std::vector<Ruleset> list_rulesets(db::Conn& conn, int64_t spot_id) {
  std::vector<Ruleset> out;
  auto rows = conn.execute(
      "SELECT id, spot_id, name FROM rulesets WHERE spot_id = ? ORDER BY name, id", {spot_id});
  for (const auto& row : rows) {
    out.push_back(Ruleset{row["id"].as_int(), row["spot_id"].as_int(), row["name"].as_text()});
  }
  return out;
}

std::optional<Ruleset> get_ruleset(db::Conn& conn, int64_t ruleset_id) {
  auto row = conn.execute("SELECT id, spot_id, name FROM rulesets WHERE id = ?", {ruleset_id})
                 .fetchone();
  if (!row) return std::nullopt;
  return Ruleset{(*row)["id"].as_int(), (*row)["spot_id"].as_int(), (*row)["name"].as_text()};
}

void rename_ruleset(db::Conn& conn, int64_t ruleset_id, const std::string& name) {
  committed(conn, [&] {
    auto cur = conn.execute(
        "UPDATE rulesets SET name = ?, updated_at = datetime('now') WHERE id = ?",
        {name, ruleset_id});
    // An update that matches no row is how an unknown id shows. Throwing inside the lambda makes
    // committed() roll back and pass the exception on.
    if (cur.rowcount == 0) throw NotFound("Unknown ruleset_id: " + std::to_string(ruleset_id));
  });
}

bool delete_ruleset(db::Conn& conn, int64_t ruleset_id) {
  return committed(conn, [&] {
    // Rules go before the ruleset they refer to, and both deletes share a transaction, so a
    // failure in the second also restores the rules. An unknown id deletes nothing and returns
    // false.
    conn.execute("DELETE FROM strategy_rules WHERE ruleset_id = ?", {ruleset_id});
    return conn.execute("DELETE FROM rulesets WHERE id = ?", {ruleset_id}).rowcount > 0;
  });
}

std::vector<HeuristicRule> list_rules(db::Conn& conn, int64_t ruleset_id) {
  std::vector<HeuristicRule> out;
  auto rows = conn.execute(
      "SELECT id, rule_json, strategy_json, priority FROM strategy_rules "
      "WHERE ruleset_id = ? ORDER BY priority, id",
      {ruleset_id});
  for (const auto& row : rows) out.push_back(rule_from_row(row));
  return out;
}

HeuristicRule add_rule(db::Conn& conn, int64_t ruleset_id, const Json& rule, const Json& strategy,
                       std::optional<int64_t> priority) {
  // Input is checked before the ruleset is looked up, so a bad rule for an unknown ruleset reports
  // InvalidInput rather than NotFound.
  CheckedRule checked = check_rule_pair(rule, strategy);
  require_ruleset(conn, ruleset_id);
  return committed(conn, [&] {
    HeuristicRule out;
    out.id = insert_rule(conn, ruleset_id, checked.rule, checked.strategy, priority);
    // insert_rule returns only the id and may have computed the priority itself, so the stored
    // value is read back. The moves below must stay after the insert, which still needs both
    // parts.
    out.priority = conn.execute("SELECT priority FROM strategy_rules WHERE id = ?", {*out.id})
                       .scalar()
                       .as_int();
    out.rule = std::move(checked.rule);
    out.strategy = std::move(checked.strategy);
    return out;
  });
}

void update_rule(db::Conn& conn, int64_t rule_id, const std::optional<Json>& rule,
                 const std::optional<Json>& strategy) {
  std::vector<FieldError> errors;
  std::optional<Json> r;
  std::optional<StrategyEntry> s;
  // A part that is not given is neither checked nor written. When both are given, their errors are
  // reported together and their updates commit together, so a rule is never left with a new
  // condition and an old strategy.
  if (rule) r = collect(Json::array({"rule"}), errors, [&] { return read_rule(*rule); });
  if (strategy) {
    s = collect(Json::array({"strategy"}), errors, [&] { return read_strategy(*strategy); });
  }
  if (!errors.empty()) throw InvalidInput(std::move(errors));
  if (conn.execute("SELECT 1 FROM strategy_rules WHERE id = ?", {rule_id}).empty()) {
    throw NotFound("Unknown rule_id: " + std::to_string(rule_id));
  }
  committed(conn, [&] {
    if (r) conn.execute("UPDATE strategy_rules SET rule_json = ? WHERE id = ?", {r->dump(), rule_id});
    if (s) {
      conn.execute("UPDATE strategy_rules SET strategy_json = ? WHERE id = ?",
                   {to_json(*s).dump(), rule_id});
    }
  });
}

bool delete_rule(db::Conn& conn, int64_t rule_id) {
  return committed(conn, [&] {
    return conn.execute("DELETE FROM strategy_rules WHERE id = ?", {rule_id}).rowcount > 0;
  });
}

// Each listed rule takes its position as priority: ids 7, 3, 9 get 0, 1, 2. Rules left out keep
// their old priority and may then tie with listed ones. The ruleset condition in the update means
// an id from another ruleset changes nothing, and for an id listed twice the later position stays.
void reorder_rules(db::Conn& conn, int64_t ruleset_id, const std::vector<int64_t>& rule_ids) {
  require_ruleset(conn, ruleset_id);
  std::vector<db::Params> rows;
  rows.reserve(rule_ids.size());
  for (std::size_t i = 0; i < rule_ids.size(); ++i) {
    rows.push_back({static_cast<int64_t>(i), rule_ids[i], ruleset_id});
  }
  if (rows.empty()) return;
  committed(conn, [&] {
    conn.executemany("UPDATE strategy_rules SET priority = ? WHERE id = ? AND ruleset_id = ?", rows);
  });
}

Json export_ruleset(db::Conn& conn, int64_t ruleset_id) {
  auto row = conn.execute(
                     "SELECT r.name AS ruleset_name, s.name AS spot_name FROM rulesets r "
                     "JOIN spots s ON s.id = r.spot_id WHERE r.id = ?",
                     {ruleset_id})
                 .fetchone();
  if (!row) throw NotFound("Unknown ruleset_id: " + std::to_string(ruleset_id));
  Json rules = Json::array();
  // Row ids are left out, since an import creates new ones. Priorities are kept, so the rules
  // apply in the same order after import.
  for (const auto& r : list_rules(conn, ruleset_id)) {
    rules.push_back(
        Json{{"rule", r.rule}, {"strategy", to_json(r.strategy)}, {"priority", r.priority}});
  }
  return Json{{"spot_name", (*row)["spot_name"].as_text()},
              {"ruleset_name", (*row)["ruleset_name"].as_text()},
              {"rules", std::move(rules)}};
}

// Everything is validated before the first insert, and all inserts share one transaction, so a bad
// entry or a failed write leaves no partial ruleset. Only "rules" is read from the data; the
// target spot and name come from the arguments, not from the exported names.
Ruleset import_ruleset(db::Conn& conn, int64_t spot_id, const std::string& name,
                       const Json& data) {
  if (!data.is_object()) {
    throw InvalidInput({FieldError{Json::array(), "dict_type", kDictType, data}});
  }
  auto rules_it = data.find("rules");
  if (rules_it == data.end()) {
    throw InvalidInput({FieldError{Json::array({"rules"}), "missing", kMissing, data}});
  }
  if (!rules_it->is_array()) {
    throw InvalidInput({FieldError{Json::array({"rules"}), "list_type", kListType, *rules_it}});
  }
  struct Entry {
    CheckedRule checked;
    std::optional<int64_t> priority;
  };
  std::vector<Entry> entries;
  std::vector<FieldError> errors;
  for (std::size_t i = 0; i < rules_it->size(); ++i) {
    const Json& item = (*rules_it)[i];
    Json loc = Json::array({"rules", i});
    if (!item.is_object()) {
      errors.push_back({loc, "dict_type", kDictType, item});
      continue;
    }
    // Records a missing key and returns null, so that both keys and the priority of one item are
    // examined before it is given up.
    auto field = [&](const char* key) -> Json {
      auto it = item.find(key);
      if (it == item.end()) {
        errors.push_back({at(loc, key), "missing", kMissing, item});
        return Json();
      }
      return *it;
    };
    Json rule = field("rule");
    Json strategy = field("strategy");
    std::optional<int64_t> priority;
    if (auto p = item.find("priority"); p != item.end() && !p->is_null()) {
      if (p->is_number_integer()) {
        priority = p->get<int64_t>();
      } else {
        errors.push_back({at(loc, "priority"), "int_type", kIntType, *p});
      }
    }
    // A missing key has been reported already; checking its null placeholder would add a second,
    // misleading type error.
    if (!item.contains("rule") || !item.contains("strategy")) continue;
    // The inner check prefixes "rule" or "strategy" and this call adds the item's place, giving
    // paths such as ["rules",0,"strategy","action"].
    auto checked = collect(loc, errors, [&] { return check_rule_pair(rule, strategy); });
    if (checked) entries.push_back(Entry{std::move(*checked), priority});
  }
  if (!errors.empty()) throw InvalidInput(std::move(errors));
  require_spot(conn, spot_id);
  return committed(conn, [&] {
    auto cur = conn.execute("INSERT INTO rulesets (spot_id, name) VALUES (?, ?)", {spot_id, name});
    Ruleset out{cur.lastrowid, spot_id, name};
    // Insertion follows file order, and a rule without a priority takes the highest so far plus 1:
    // 5, none, none is stored as 5, 6, 7.
    for (const auto& e : entries) {
      insert_rule(conn, out.id, e.checked.rule, e.checked.strategy, e.priority);
    }
    return out;
  });
}

std::optional<HeuristicRule> resolve_strategy(const std::vector<HeuristicRule>& rules,
                                              const Flop& flop) {
  // Sorting pointers leaves the caller's vector as it is and avoids copying rules; they stay valid
  // because the vector outlives the call.
  std::vector<const HeuristicRule*> order;
  order.reserve(rules.size());
  for (const auto& r : rules) order.push_back(&r);
  // Rules of equal priority keep the order of the input, which is by id when it comes from
  // list_rules.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->priority < b->priority; });
  for (const auto* r : order) {
    // The first match ends the search, so a broad rule with a lower number hides a narrower one
    // behind it. The result is a copy, independent of the input vector.
    if (texture_rule_matches(r->rule, flop)) return *r;
  }
  return std::nullopt;
}

}  // namespace th::strategy
