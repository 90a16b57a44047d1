// Postflop action tokens and every textual form of a postflop line.
//
// A token is "X" (check), "F" (fold), "C" (call), or "B"/"R" plus a size
// bucket for a bet or a raise ("B50", "R200+"). A line is the ordered list of
// tokens from the first flop action on; it is written as a line key
// ("X|B70|C"), a street summary ("X,B50,C | X,X"), token array text
// (["X", "B50"]), the input-box form ("X-B70-C") and an aggression pattern
// ("BXB") that names well-known lines. This module is the one definition of
// that vocabulary; every other module refers here.
//
// Thread-safe: constants and pure functions.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace th::spots {

// Bet-size buckets by exclusive upper bound on the size fraction; a fraction
// at or above the last bound is OVERBET_LABEL.
struct SizeBucket {
  double upper;
  std::string_view label;
};
inline constexpr std::array<SizeBucket, 6> BET_SIZE_BUCKETS = {{
    {0.2, "B20-"},
    {0.4, "B30"},
    {0.6, "B50"},
    {0.8, "B70"},
    {1.1, "B100"},
    {2.0, "B150"},
}};
inline constexpr std::string_view OVERBET_LABEL = "B200+";

// Fractions are sums of floating-point amounts, so a bound is met when the
// fraction is within this tolerance below it (2x pot is "B200+").
inline constexpr double BUCKET_TOLERANCE = 1e-9;

// Display and sort order of tokens, least to most aggressive.
inline constexpr std::array<std::string_view, 17> ACTION_TOKEN_ORDER = {
    "F",   "X",   "C",    "B20-", "B30", "B50", "B70",  "B100", "B150",
    "B200+", "R20-", "R30", "R50", "R70", "R100", "R150", "R200+"};

inline constexpr std::string_view LINE_SEPARATOR = "|";

// Named lines by aggression pattern.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 13> LINE_NAMES = {{
    {"B", "C-bet"},
    {"X", "No c-bet"},
    {"BB", "Double barrel"},
    {"BX", "Bet, check back"},
    {"XB", "Delay bet"},
    {"XX", "Double check"},
    {"BBB", "Triple barrel"},
    {"BBX", "Bet-bet-check"},
    {"BXB", "Bet-check-bet"},
    {"BXX", "One and done"},
    {"XBB", "Delay and barrel"},
    {"XBX", "Delay and give-up"},
    {"XXB", "Double delay"},
}};

// One token of a line with the acting player (null for rows without one).
struct ActionToken {
  std::optional<int> player_id;
  std::string token;
  bool operator==(const ActionToken&) const = default;
};

// One stored action row as the token functions read it.
struct ActionRow {
  std::optional<int> player_id;
  std::string action;
  std::optional<double> bet_pct_pot;
};

// The bucket token of a bet (or, with `is_raise`, a raise) of size fraction
// `fraction` of the pot. Lower bounds are inclusive, with BUCKET_TOLERANCE.
std::string bucket_bet_size(double fraction, bool is_raise = false);

// "B" or "R", the fraction times 100 rounded half-to-even, and "%" ("B73%").
std::string precise_bet_label(double fraction, bool is_raise);

// The raise spelling of a bet label: first letter replaced by "R".
std::string raise_label(std::string_view bet_label);

// Index of `token` in ACTION_TOKEN_ORDER; 17 for any other text. Never throws.
int token_rank(std::string_view token);

// Tokens sorted by token_rank, stable among equal ranks.
std::vector<std::string> sort_action_tokens(std::vector<std::string> tokens);

// Tokens of one street's rows in acting order: "X", "F", "C", and bucketed
// "B"/"R" sizes for bets and raises (raise spelling exactly when the row's
// action is "Raise"). Other rows give no token; a bet or raise without a
// stored fraction gives none either.
std::vector<ActionToken> action_tokens(const std::vector<ActionRow>& rows);

// As action_tokens, with precise labels ("B73%") for bets and raises.
std::vector<ActionToken> precise_action_tokens(const std::vector<ActionRow>& rows);

// Line key: tokens joined by "|"; the empty line is "".
std::string encode_line(const std::vector<std::string>& tokens);
// Inverse of encode_line: "" gives the empty list, else split on "|".
std::vector<std::string> decode_line(std::string_view key);
// Input-box form: tokens joined by "-".
std::string format_line(const std::vector<std::string>& tokens);
// Token array text: ["X", "B50"] (JSON with ", " between items).
std::string token_array_text(const std::vector<std::string>& tokens);
// Street summary: each non-empty street's tokens joined by ",", streets
// joined by " | ".
std::string street_summary(const std::vector<std::vector<std::string>>& streets);

// One letter per token ("B" for a bet or raise, "X" for a check); "" as soon
// as the line holds a call or a fold (or any other token).
std::string line_pattern(const std::vector<std::string>& tokens);
// The name of the line's aggression pattern, or nullopt when it has none.
std::optional<std::string> line_label(const std::vector<std::string>& tokens);

}  // namespace th::spots
