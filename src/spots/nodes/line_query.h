// Typed line addresses: what a user types into the line box ("X B70 C",
// "x-b70-c", "XBC", "bbb", "triple barrel", "b70") parsed into per-index
// constraints and resolved against the lines present in the data.
//
// The resolver never chooses among ambiguous candidates: it returns them with
// the index where they part.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace th::spots {

struct Constraint {
  std::string family;               // "F", "X", "C", "B" or "R"
  std::optional<std::string> size;  // "70", "20-", "200+"
  bool exact() const { return size.has_value() || family == "F" || family == "X" || family == "C"; }
  std::string text() const { return family + size.value_or(""); }
  bool operator==(const Constraint&) const = default;
};

struct ParsedQuery {
  std::vector<Constraint> constraints;
  std::optional<std::string> matched_name;
  std::optional<std::string> error;
};

// Parses a typed line. Empty text gives no constraint and no error. Errors:
// "not a line: '<query>'", "not an action: '<token>'", "<F> takes no size:
// '<token>'".
ParsedQuery parse_query(const std::string& text);

struct Candidate {
  std::vector<std::string> line;
  int64_t sample_size = 0;
  std::string line_key;
};

struct Resolution {
  std::string query;
  std::vector<Constraint> constraints;
  std::optional<std::vector<std::string>> line;
  std::vector<Candidate> candidates;
  std::optional<int64_t> ambiguous_at;
  std::optional<std::string> matched_name;
  std::optional<std::string> error;
  std::optional<std::string> line_key;
};
void to_json(Json& j, const Resolution& r);

// Resolves `query` against `available` (token list, sample size) pairs. Any
// query but a line name constrains tokens index by index. A line name ("Triple
// barrel") is one player's own barrels: it matches a line when either
// player's first action on each street spells the name's pattern (bet or
// raise "B", check "X"), exactly when the line has as many streets.
Resolution resolve(const std::string& query,
                   const std::vector<std::pair<std::vector<std::string>, int64_t>>& available,
                   std::size_t max_candidates = 12);

}  // namespace th::spots
