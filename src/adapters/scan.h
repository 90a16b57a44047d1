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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ohh/ohh.h"

namespace th::adapters::scan {

// The small tests below are forced inline: they run several times on every
// line, and a call costs more than the test.
#define TH_SCAN_INLINE [[gnu::always_inline]] inline

TH_SCAN_INLINE bool is_digit(char c) { return c >= '0' && c <= '9'; }
TH_SCAN_INLINE bool is_blank(char c) { return c == ' ' || c == '\t'; }

// trim() of a text whose ends need work.
std::string_view trim_ends(std::string_view s);

// Strips spaces, tabs, CR, LF, U+FEFF and U+00A0 from both ends. (Most texts
// have clean ends: that test is inline.)
TH_SCAN_INLINE std::string_view trim(std::string_view s) {
  if (s.empty()) return s;
  unsigned char f = s.front(), b = s.back();
  bool clean_front = f != ' ' && f != '\t' && f != '\r' && f != '\n' && f != 0xEF && f != 0xC2;
  bool clean_back = b != ' ' && b != '\t' && b != '\r' && b != '\n' && b != 0xBF && b != 0xA0;
  return clean_front && clean_back ? s : trim_ends(s);
}

// Calls on_line(line) for every line of `text` cut at LF, CR LF or a lone CR,
// the breaks dropped and the lines untrimmed. A final line without a break is
// included when not empty; an empty text gives no lines. Sixteen bytes are
// tested per step: this runs over every byte of every file.
template <typename F>
void for_each_line(std::string_view text, F&& on_line) {
  const char* d = text.data();
  const size_t n = text.size();
  size_t pos = 0;  // start of the line being read
  for (size_t i = 0; i < n; i += 16) {
    unsigned m = 0;  // bit k: a CR or LF at d[i + k]
#if defined(__SSE2__)
    if (i + 16 <= n) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
      __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      m = static_cast<unsigned>(_mm_movemask_epi8(breaks));
    } else
#endif
    {
      for (size_t k = i; k < n && k < i + 16; ++k)
        if (d[k] == '\n' || d[k] == '\r') m |= 1u << (k - i);
    }
    for (; m; m &= m - 1) {
      size_t j = i + static_cast<size_t>(__builtin_ctz(m));
      if (j < pos) continue;  // the LF of a CR LF already taken
      on_line(std::string_view(d + pos, j - pos));
      pos = j + ((d[j] == '\r' && j + 1 < n && d[j + 1] == '\n') ? 2 : 1);
    }
  }
  if (pos < n) on_line(std::string_view(d + pos, n - pos));
}

// Splits `text` into lines at LF, CR LF or a lone CR; each line trimmed.
// Empty lines are kept (as empty views), and a text that is empty or ends in
// LF ends with an empty line.
void split_lines(std::string_view text, std::vector<std::string_view>& out);

// The first position at or after `from` where `p` occurs in `s`, or npos
// (std::string_view::find, with the first and last bytes of `p` tested
// sixteen positions at a time).
size_t find_lit(std::string_view s, std::string_view p, size_t from = 0);

// (First byte compared inline: most tests fail there, and this runs on
// every line of every hand.)
TH_SCAN_INLINE bool starts_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() &&
         (p.empty() || (s[0] == p[0] && std::memcmp(s.data(), p.data(), p.size()) == 0));
}
TH_SCAN_INLINE bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() &&
         std::memcmp(s.data() + s.size() - p.size(), p.data(), p.size()) == 0;
}
inline bool contains(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

// Case-insensitive (ASCII) search; npos when absent.
size_t ifind(std::string_view s, std::string_view p, size_t from = 0);
bool iequals(std::string_view a, std::string_view b);

// Byte length of the UTF-8 code point starting at s[i] (1 for invalid bytes).
// REQUIRES: i < s.size().
TH_SCAN_INLINE size_t cp_len(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

// Skips blanks from i; returns the new position.
TH_SCAN_INLINE size_t skip_blanks(std::string_view s, size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// s.substr(i) without the bounds check. REQUIRES: i <= s.size().
TH_SCAN_INLINE std::string_view tail(std::string_view s, size_t i) {
  return std::string_view(s.data() + i, s.size() - i);
}

// s.substr(i, p.size()) == p, for any i (false past the end).
TH_SCAN_INLINE bool at(std::string_view s, size_t i, std::string_view p) {
  return i <= s.size() && s.size() - i >= p.size() &&
         std::memcmp(s.data() + i, p.data(), p.size()) == 0;
}

// A money amount `\d{1,3}(,\d{3})+|\d+` then optional `.\d+` starting exactly
// at s[i]. On success sets `value`, `end` and returns true. A trailing comma
// is never absorbed. With `decimal_comma`, a comma followed by digits that do
// not make a thousands group is read as the decimal point.
bool amount_at_general(std::string_view s, size_t i, double& value, size_t& end,
                       bool decimal_comma);
TH_SCAN_INLINE bool amount_at(std::string_view s, size_t i, double& value, size_t& end,
                              bool decimal_comma = false) {
  // The common shapes "D", "D.D" and "D.DD" (a digit then neither a digit nor
  // a separator) are read here; the rest by amount_at_general.
  const size_t n = s.size();
  if (i >= n) return false;
  const char* d = s.data();
  const unsigned a = static_cast<unsigned>(static_cast<unsigned char>(d[i])) - '0';
  if (a > 9) return false;
  auto digit_at = [&](size_t k) { return k < n && is_digit(d[k]); };
  if (i + 1 == n || (!is_digit(d[i + 1]) && d[i + 1] != '.' && d[i + 1] != ',')) {
    value = static_cast<double>(a);
    end = i + 1;
    return true;
  }
  if (d[i + 1] == '.' && digit_at(i + 2)) {
    const unsigned b = static_cast<unsigned>(d[i + 2] - '0');
    if (!digit_at(i + 3)) {
      value = static_cast<double>(a * 10 + b) / 10.0;
      end = i + 3;
      return true;
    }
    if (!digit_at(i + 4)) {
      value = static_cast<double>(a * 100 + b * 10 + static_cast<unsigned>(d[i + 3] - '0')) / 100.0;
      end = i + 4;
      return true;
    }
  }
  return amount_at_general(s, i, value, end, decimal_comma);
}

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
