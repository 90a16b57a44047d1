// Small hand-written scanners shared by the text parsers: trimming, lines,
// amounts, card tokens. All work on UTF-8 byte views and never allocate
// except where they return strings. Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ohh/ohh.h"

namespace th::adapters::scan {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces, tabs, CR, LF, U+FEFF and U+00A0 from both ends.
std::string_view trim(std::string_view s);

// Splits `text` into lines at LF, CR LF or a lone CR; each line trimmed.
// Empty lines are kept (as empty views).
void split_lines(std::string_view text, std::vector<std::string_view>& out);

// (First byte compared inline: most tests fail there, and this runs on
// every line of every hand.)
inline bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() &&
         (p.empty() || (s[0] == p[0] && std::memcmp(s.data(), p.data(), p.size()) == 0));
}
inline bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
inline bool contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

// Case-insensitive (ASCII) search; npos when absent.
size_t ifind(std::string_view s, std::string_view p, size_t from = 0);
bool iequals(std::string_view a, std::string_view b);

// Byte length of the UTF-8 code point starting at s[i] (1 for invalid bytes).
size_t cp_len(std::string_view s, size_t i);

// Skips blanks from i; returns the new position.
size_t skip_blanks(std::string_view s, size_t i);

// A money amount `\d{1,3}(,\d{3})+|\d+` then optional `.\d+` starting exactly
// at s[i]. On success sets `value`, `end` and returns true. A trailing comma
// is never absorbed. With `decimal_comma`, a comma followed by digits that do
// not make a thousands group is read as the decimal point.
bool amount_at(std::string_view s, size_t i, double& value, size_t& end,
               bool decimal_comma = false);

// The first amount anywhere in s at or after `from` (digits not preceded by a
// letter, digit or "#"); nullopt when there is none.
std::optional<double> first_amount(std::string_view s, size_t from = 0, size_t* end = nullptr);

// Reads an optional one-code-point currency symbol (not a digit nor blank),
// or with `allow_code` a three-letter upper-case code, then an amount, at s[i].
bool symbol_amount_at(std::string_view s, size_t i, double& value, size_t& end,
                      bool allow_code = false);

// "YYYY-MM-DDTHH:MM:SS" of the given fields, zero-padded.
// REQUIRES: 0 <= year <= 9999 and the other fields in their ranges.
std::string iso_text(int year, int month, int day, int hour, int minute, int second);

// True when `t` says "all in" or "all-in" (any case).
bool says_all_in(std::string_view t);

// How an action of a hand document moves money: dead money ("Post Ante",
// a "Post Extra Blind" described "dead" or without a player), live money
// added to the street ("Post SB", "Post BB", other "Post Extra Blind",
// "Call", "Bet"), a street total ("Raise"), money given back ("Uncalled Bet
// Return"), or none. Names are compared by length first: this runs for
// every action of every hand.
enum class MoneyKind { kNone, kDead, kLive, kRaise, kReturn };
MoneyKind money_kind(const ohh::Action& a);

// Card tokens of a blank-separated group: tokens of a rank (2-9, 10, T, J, Q,
// K, A) and a lower-case suit; "10" becomes "T"; other tokens are dropped.
std::vector<std::string> card_tokens(std::string_view group);

// Splits on blanks, keeping tokens as printed.
std::vector<std::string> raw_tokens(std::string_view group);

}  // namespace th::adapters::scan
