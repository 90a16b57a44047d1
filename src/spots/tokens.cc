/*
 * Converts stored postflop action rows into short tokens, and token lists into the text forms that
 * name a line. Rows pass through one shared loop, which picks bucketed or exact bet sizes by a
 * flag; the resulting strings then feed the joining, sorting and pattern functions. No state is
 * kept between calls, and the bucket and order tables in the header decide the vocabulary.
 */
#include "spots/tokens.h"

#include <algorithm>
#include <cmath>

#include "common/error.h"

namespace th::spots {

// Buckets are tried in ascending order and the first bound above the fraction wins. 0.5 gives
// "B50", while 0.6 is not below 0.6 minus the tolerance and moves on to "B70". A fraction that
// passes every bound keeps the overbet label set at the start.
std::string bucket_bet_size(double fraction, bool is_raise) {
  std::string_view label = OVERBET_LABEL;
  for (const auto& bucket : BET_SIZE_BUCKETS) {
    if (fraction < bucket.upper - BUCKET_TOLERANCE) {
      label = bucket.label;
      break;
    }
  }
  return is_raise ? raise_label(label) : std::string(label);
}

// The fraction must be finite, because the rounded percentage is cast to an integer; tokens_of
// filters out other values. 0.125 is 12.5 percent and rounds to the even 12, giving "B12%".
std::string precise_bet_label(double fraction, bool is_raise) {
  // nearbyint rounds half to even in the default rounding mode.
  double pct = std::nearbyint(fraction * 100.0);
  std::string out(1, is_raise ? 'R' : 'B');
  out += std::to_string(static_cast<long long>(pct));
  out += '%';
  return out;
}

std::string raise_label(std::string_view bet_label) {
  std::string out(bet_label);
  if (!out.empty()) out[0] = 'R';
  return out;
}

// Precise labels such as "B73%" are not in the table, so they share the rank after the last entry.
int token_rank(std::string_view token) {
  for (std::size_t i = 0; i < ACTION_TOKEN_ORDER.size(); ++i) {
    if (ACTION_TOKEN_ORDER[i] == token) return static_cast<int>(i);
  }
  return static_cast<int>(ACTION_TOKEN_ORDER.size());
}

// Stability keeps tokens outside the table in their incoming order, behind the known ones.
std::vector<std::string> sort_action_tokens(std::vector<std::string> tokens) {
  std::stable_sort(tokens.begin(), tokens.end(), [](const std::string& a, const std::string& b) {
    return token_rank(a) < token_rank(b);
  });
  return tokens;
}

namespace {

// Shared by both public token functions. Output order follows the rows, and a skipped row leaves
// no placeholder, so the result can be shorter than the input.
std::vector<ActionToken> tokens_of(const std::vector<ActionRow>& rows, bool precise) {
  std::vector<ActionToken> out;
  for (const auto& row : rows) {
    const std::string& a = row.action;
    if (a == "Check") {
      out.push_back({row.player_id, "X"});
    } else if (a == "Fold") {
      out.push_back({row.player_id, "F"});
    } else if (a == "Call") {
      out.push_back({row.player_id, "C"});
    } else if (a == "Bet" || a == "Raise") {
      // A bet into an empty pot has no size; it gets no token.
      if (!row.bet_pct_pot || !std::isfinite(*row.bet_pct_pot)) continue;
      bool is_raise = a == "Raise";
      out.push_back({row.player_id, precise ? precise_bet_label(*row.bet_pct_pot, is_raise)
                                            : bucket_bet_size(*row.bet_pct_pot, is_raise)});
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace

std::vector<ActionToken> action_tokens(const std::vector<ActionRow>& rows) {
  return tokens_of(rows, false);
}

std::vector<ActionToken> precise_action_tokens(const std::vector<ActionRow>& rows) {
  return tokens_of(rows, true);
}

std::string encode_line(const std::vector<std::string>& tokens) {
  return join(tokens, LINE_SEPARATOR);
}

// Empty pieces between or after separators are kept: "X||C" gives "X", "", "C", and "X|" gives
// "X", "".
std::vector<std::string> decode_line(std::string_view key) {
  std::vector<std::string> out;
  // Without this exit the loop would return one empty token instead of no tokens.
  if (key.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = key.find(LINE_SEPARATOR, start);
    if (bar == std::string_view::npos) {
      out.emplace_back(key.substr(start));
      break;
    }
    out.emplace_back(key.substr(start, bar - start));
    start = bar + LINE_SEPARATOR.size();
  }
  return out;
}

std::string format_line(const std::vector<std::string>& tokens) { return join(tokens, "-"); }

std::string token_array_text(const std::vector<std::string>& tokens) {
  std::string out = "[";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : tokens[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Empty streets are dropped before joining, so no stray separator appears; a segment's position
// therefore does not tell which street it was.
std::string street_summary(const std::vector<std::vector<std::string>>& streets) {
  std::vector<std::string> segments;
  for (const auto& street : streets) {
    if (!street.empty()) segments.push_back(join(street, ","));
  }
  return join(segments, " | ");
}

std::string line_pattern(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    // A raise counts as aggression like a bet, so "R50", "X" gives "BX".
    if (t == "X") {
      out += 'X';
    } else if (!t.empty() && (t[0] == 'B' || t[0] == 'R')) {
      out += 'B';
    } else {
      return "";
    }
  }
  return out;
}

// A line with a call or fold has the pattern "", which matches no table entry, and so does an
// empty line. Patterns longer than the three letters the table covers also give nullopt.
std::optional<std::string> line_label(const std::vector<std::string>& tokens) {
  std::string pattern = line_pattern(tokens);
  for (const auto& [p, name] : LINE_NAMES) {
    if (p == pattern) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace th::spots
