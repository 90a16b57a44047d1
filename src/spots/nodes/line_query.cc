/*
 * Turns typed line text into per-index constraints, then filters the caller's list of lines down
 * to one line or a ranked list of candidates. Typed text is read in either case, while a token
 * from the data has to be in strict upper-case form to match. Parsing decides how matching runs: a
 * recognised line name compares one player's first action street by street, and other text is
 * compared token by token from the start of the line. Parse errors and empty constraints end the
 * resolution before the list of lines is looked at.
 */
#include "spots/nodes/line_query.h"

#include <algorithm>
#include <cctype>

#include "spots/tokens.h"

namespace th::spots {

namespace {

bool is_family(char c) {
  // The cast to unsigned char matters because the cctype functions are undefined for negative char
  // values, which non-ASCII typed bytes can produce.
  char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u == 'F' || u == 'X' || u == 'C' || u == 'B' || u == 'R';
}
bool is_separator(char c) {
  return c == ' ' || c == '\t' || c == '|' || c == '/' || c == ',' || c == '_' || c == '>' ||
         c == '-' || c == '+';
}
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The strict token form: a family letter, then digits and an optional
// trailing "-" or "+" for bets and raises.
bool strict_token(const std::string& t) {
  // The family test accepts lower case for typed text, so the upper-case test is separate.
  if (t.empty() || !is_family(t[0]) || !std::isupper(static_cast<unsigned char>(t[0]))) {
    return false;
  }
  std::size_t i = 1;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  return i == t.size();
}

// A constraint without a size accepts every size of its family, so "B" matches both "B70" and
// "B200+". With a size, the text after the letter must be identical: "70" does not match "70-".
// Bets and raises stay distinct here, unlike in line names.
bool matches(const Constraint& c, const std::string& token) {
  if (!strict_token(token)) return false;
  if (std::toupper(static_cast<unsigned char>(token[0])) != c.family[0]) return false;
  if (c.size) return token.substr(1) == *c.size;
  return true;
}

// A heads-up line cut into streets: a street closes on a call of a bet or
// raise or on the second check; a fold ends the hand.
std::vector<std::vector<std::string>> streets_of(const std::vector<std::string>& line) {
  // Starts with one open street, so an empty line still gives one empty street. Example: X B70 C X
  // X B50 becomes [X B70 C], [X X], [B50].
  std::vector<std::vector<std::string>> out(1);
  bool bet_open = false;
  int checks = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::string& t = line[i];
    out.back().push_back(t);
    bool closes = false;
    if (t == "X") {
      closes = ++checks == 2;
    } else if (!t.empty() && (t[0] == 'B' || t[0] == 'R')) {
      bet_open = true;
    } else if (t == "C") {
      closes = bet_open;
    }
    // A new street opens only if another token follows, so a line ending on a closing action gets
    // no empty last street that would inflate the street count.
    if (closes && i + 1 < line.size()) {
      out.emplace_back();
      bet_open = false;
      checks = 0;
    }
  }
  return out;
}

// Whether one player's own first action on each street spells `pattern`
// ("B" for a bet or raise, "X" for a check); the player is either the first
// to act on each street or the other one. `exact` when the line has exactly
// as many streets as the pattern has letters.
bool name_matches(const std::string& pattern, const std::vector<std::string>& line, bool& exact) {
  auto streets = streets_of(line);
  if (line.empty() || streets.size() < pattern.size()) return false;
  // Set before either seat is tested, so it means something only when the function returns true.
  exact = streets.size() == pattern.size();
  // Seat 0 reads the first token of each street and seat 1 the second. With "BBB", the line X B70
  // C X B70 C X B100 fails for seat 0, whose first letter is X, and passes for seat 1. One seat
  // must fit the whole pattern; letters are not mixed between seats.
  for (std::size_t seat = 0; seat < 2; ++seat) {
    bool ok = true;
    for (std::size_t s = 0; s < pattern.size() && ok; ++s) {
      if (streets[s].size() <= seat) {
        ok = false;
        break;
      }
      const std::string& t = streets[s][seat];
      char letter = t == "X" ? 'X' : (!t.empty() && (t[0] == 'B' || t[0] == 'R')) ? 'B' : '?';
      ok = letter == pattern[s];
    }
    if (ok) return true;
  }
  return false;
}

}  // namespace

ParsedQuery parse_query(const std::string& text) {
  ParsedQuery out;
  std::string q = trim(text);
  if (q.empty()) return out;
  // The scanned text may be replaced by a name's pattern, while q keeps what was typed for the
  // error messages.
  std::string scan = q;
  for (const auto& [pattern, name] : LINE_NAMES) {
    if (lower(q) == lower(std::string(name))) {
      scan = std::string(pattern);
      out.matched_name = std::string(name);
      break;
    }
  }
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < scan.size()) {
    char c = scan[i];
    if (is_family(c)) {
      std::size_t j = i + 1;
      while (j < scan.size() && std::isdigit(static_cast<unsigned char>(scan[j]))) ++j;
      // A "-" or "+" belongs to the size only when no letter or digit follows it. In "x-b70-c"
      // both dashes are separators, but in "b70- c" the token is "b70-".
      if (j < scan.size() && (scan[j] == '-' || scan[j] == '+') &&
          !(j + 1 < scan.size() && is_alnum(scan[j + 1]))) {
        ++j;
      }
      tokens.push_back(scan.substr(i, j - i));
      i = j;
    } else if (is_separator(c)) {
      ++i;
    } else {
      out.error = "not a line: '" + q + "'";
      return out;
    }
  }
  // Reached when the text holds separators only, such as "//".
  if (tokens.empty()) {
    out.error = "not a line: '" + q + "'";
    return out;
  }
  for (const auto& t : tokens) {
    Constraint c;
    c.family = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))));
    std::string rest = t.substr(1);
    if (!rest.empty()) {
      if (c.family == "F" || c.family == "X" || c.family == "C") {
        out.error = c.family + " takes no size: '" + t + "'";
        // Constraints already built from earlier tokens are dropped, so an error never comes with
        // a partial list.
        out.constraints.clear();
        return out;
      }
      c.size = rest;
    }
    out.constraints.push_back(std::move(c));
  }
  return out;
}

void to_json(Json& j, const Resolution& r) {
  Json constraints = Json::array();
  for (const auto& c : r.constraints) constraints.push_back(c.text());
  Json candidates = Json::array();
  for (const auto& c : r.candidates) {
    candidates.push_back(
        Json{{"line", c.line}, {"line_key", c.line_key}, {"sample_size", c.sample_size}});
  }
  j = Json{{"query", r.query},
           {"constraints", std::move(constraints)},
           {"line", r.line},
           {"line_key", r.line_key},
           {"candidates", std::move(candidates)},
           {"ambiguous_at", r.ambiguous_at},
           {"matched_name", r.matched_name},
           {"error", r.error}};
}

Resolution resolve(const std::string& query,
                   const std::vector<std::pair<std::vector<std::string>, int64_t>>& available,
                   std::size_t max_candidates) {
  Resolution res;
  res.query = query;
  ParsedQuery parsed = parse_query(query);
  res.constraints = parsed.constraints;
  res.matched_name = parsed.matched_name;
  res.error = parsed.error;
  // Blank text returns here with no error and no candidates; past this point there is at least one
  // constraint.
  if (parsed.error || parsed.constraints.empty()) return res;
  const std::size_t k = parsed.constraints.size();

  std::vector<Candidate> all, exact;
  // A line name is one player's barrels street by street; any other query
  // constrains the tokens index by index.
  std::string pattern;
  if (parsed.matched_name) {
    for (const auto& c : parsed.constraints) pattern += c.family;
  }
  std::size_t cut = k;  // where exact candidates end, for ambiguous_at
  for (const auto& [line, n] : available) {
    bool is_exact = false;
    if (parsed.matched_name) {
      if (!name_matches(pattern, line, is_exact)) continue;
    } else {
      // A longer line stays in as a continuation of what was typed; it is exact only when the
      // lengths are equal.
      if (line.size() < k) continue;
      bool ok = true;
      for (std::size_t i = 0; i < k && ok; ++i) ok = matches(parsed.constraints[i], line[i]);
      if (!ok) continue;
      is_exact = line.size() == k;
    }
    Candidate c{line, n, encode_line(line)};
    if (is_exact) exact.push_back(c);
    all.push_back(std::move(c));
  }
  if (all.empty()) {
    res.error = "no line in this data matches";
    return res;
  }
  // A single exact line wins even when longer ones also match: "X B70" resolves to [X, B70]
  // although [X, B70, C] is in the data.
  if (exact.size() == 1) {
    res.line = exact[0].line;
    res.line_key = exact[0].line_key;
    res.candidates = exact;
    return res;
  }
  // Several exact lines compete only among themselves; continuations count only when there is no
  // exact line.
  std::vector<Candidate> pool = exact.empty() ? all : exact;
  std::size_t shortest = pool[0].line.size();
  for (const auto& c : pool) shortest = std::min(shortest, c.line.size());
  // Finds the first index where the pool's tokens differ, looking no further than the shortest
  // line so that each access is in range. It runs before the list is cut, so candidates dropped
  // later still count.
  for (std::size_t i = 0; i < shortest && !res.ambiguous_at; ++i) {
    for (const auto& c : pool) {
      if (c.line[i] != pool[0].line[i]) {
        res.ambiguous_at = static_cast<int64_t>(i);
        break;
      }
    }
  }
  // No difference was found within the shortest line, so for a token query the index just past the
  // typed tokens is reported. Typing "X" against [X, B70] and [X, B70, C] gives 1.
  if (!res.ambiguous_at) {
    bool only_longer = exact.empty() && !parsed.matched_name &&
                       std::all_of(pool.begin(), pool.end(),
                                   [&](const Candidate& c) { return c.line.size() > cut; });
    if (only_longer) res.ambiguous_at = static_cast<int64_t>(cut);
  }
  // Larger samples come first, then lower token rank at the first index where ranks differ, then
  // the shorter line. Remaining ties keep the order of the input.
  std::stable_sort(pool.begin(), pool.end(), [](const Candidate& a, const Candidate& b) {
    if (a.sample_size != b.sample_size) return a.sample_size > b.sample_size;
    std::size_t n = std::min(a.line.size(), b.line.size());
    for (std::size_t i = 0; i < n; ++i) {
      int ra = token_rank(a.line[i]), rb = token_rank(b.line[i]);
      if (ra != rb) return ra < rb;
    }
    return a.line.size() < b.line.size();
  });
  // A lone continuation is accepted as the answer, and the index set above is cleared. Testing
  // this before the cut matters: with max_candidates of 1, an ambiguous pool would otherwise pass
  // as resolved.
  if (pool.size() == 1) {
    res.line = pool[0].line;
    res.line_key = pool[0].line_key;
    res.ambiguous_at.reset();
  }
  if (pool.size() > max_candidates) pool.resize(max_candidates);
  res.candidates = std::move(pool);
  return res;
}

}  // namespace th::spots
