/*
 * Byte-level scanning for the text parsers: it trims and cuts lines, searches them, and reads
 * amounts, cards and action names. Most readers take a view and a position and hand back the
 * position after what they read, so a caller can go on from there. Amounts pass through three
 * tiers: the inline amount_at in the header takes the shortest shapes, amount_at_general does
 * integer arithmetic up to fifteen digits, and long_amount converts what is longer. first_amount
 * and symbol_amount_at decide where an amount may begin and leave its digits to amount_at. The
 * only shared state is constant tables.
 */
#include "adapters/scan.h"

#include <array>
#include <charconv>
#include <cstring>

namespace th::adapters::scan {

namespace {
// Length of a trimmable sequence at the front (0 when none).
size_t trim_front_len(std::string_view s, size_t i) {
  // REQUIRES: i < s.size(). The multi-byte cases below check the size themselves, so a sequence
  // torn at the end counts as text.
  unsigned char c = s[i];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (c == 0xEF && i + 2 < s.size() && (unsigned char)s[i + 1] == 0xBB &&
      (unsigned char)s[i + 2] == 0xBF)
    return 3;
  if (c == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] == 0xA0) return 2;
  return 0;
}
// `end` is one past the last byte and must be at least 1.
size_t trim_back_len(std::string_view s, size_t end) {
  unsigned char c = s[end - 1];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (c == 0xBF && end >= 3 && (unsigned char)s[end - 2] == 0xBB && (unsigned char)s[end - 3] == 0xEF)
    return 3;
  // A0 alone proves nothing: it also ends other characters, such as "à" (C3 A0). Without the test
  // for C2 the trim would cut such a letter in half.
  if (c == 0xA0 && end >= 2 && (unsigned char)s[end - 2] == 0xC2) return 2;
  return 0;
}
}  // namespace

std::string_view trim_ends(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t n = trim_front_len(s, b);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    size_t n = trim_back_len(s, e);
    // e must not drop below b, or e - b would wrap in the substr below.
    if (!n || e - n < b) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

namespace {
inline std::string_view trim_line(std::string_view l) { return trim(l); }
}  // namespace

// The views in `out` point into `text`, which must outlive them.
void split_lines(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  // (The buffer grows to a hand's line count once per thread and stays.)
  for_each_line(text, [&out](std::string_view l) { out.push_back(trim_line(l)); });
  // for_each_line reports no empty last line, so it is added here: "a\nb\n" gives "a", "b" and "".
  // A text ending in a lone CR gets no such line.
  if (text.empty() || text.back() == '\n') out.emplace_back();
}

size_t find_lit(std::string_view s, std::string_view p, size_t from) {
  const size_t n = s.size(), m = p.size();
  // Short texts (a line) are searched as std::string_view::find does.
  if (m < 2 || from >= n || n - from < 32 + m) return s.find(p, from);
  const char* d = s.data();
  // m is at least 2 from here on, so the first and last bytes are different positions and the m -
  // 2 bytes between them may be none.
  const char first = p[0], last = p[m - 1];
  size_t i = from;
  // Cannot wrap: the test above left at least 32 + m bytes after `from`.
  const size_t stop = n - m;  // last position where p may start
#if defined(__SSE2__)
  const __m128i vf = _mm_set1_epi8(first), vl = _mm_set1_epi8(last);
  // Compares sixteen starting positions at once: `a` holds their first bytes, `b` the bytes m - 1
  // further on. A position stays a candidate when both agree. The second load reads up to d[at + m
  // + 14], which is inside s while at + 15 <= stop.
  auto hits = [&](size_t at) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at + m - 1));
    return _mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl));
  };
  // Thirty-two positions per step while nothing is a candidate.
  while (i + 31 <= stop && !_mm_movemask_epi8(_mm_or_si128(hits(i), hits(i + 16)))) i += 32;
  // Positions i..i+15 are tested while the last byte's load stays inside s.
  for (; i + 15 <= stop; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + m - 1));
    // Bit k is set when p's first and last bytes fit at i + k.
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vf), _mm_cmpeq_epi8(b, vl))));
    // Takes the lowest set bit first, so the leftmost match is the one returned.
    for (; mask; mask &= mask - 1) {
      size_t k = i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(d + k + 1, p.data() + 1, m - 2) == 0) return k;
    }
  }
#endif
  // Tests the last positions, too few for a full load, or all of them in a build without SSE2.
  for (; i <= stop; ++i)
    if (d[i] == first && d[i + m - 1] == last && std::memcmp(d + i + 1, p.data() + 1, m - 2) == 0)
      return i;
  return std::string_view::npos;
}

// Folds A-Z only; bytes above 0x7F must match exactly. A `from` past the end gives npos.
size_t ifind(std::string_view s, std::string_view p, size_t from) {
  if (p.empty()) return from <= s.size() ? from : std::string_view::npos;
  auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  char first = low(p[0]);
  for (size_t i = from; i + p.size() <= s.size(); ++i) {
    if (low(s[i]) != first) continue;
    size_t k = 1;
    while (k < p.size() && low(s[i + k]) == low(p[k])) ++k;
    if (k == p.size()) return i;
  }
  return std::string_view::npos;
}

// With equal sizes, position 0 is the only place b can fit, so the search is one comparison. Two
// empty texts are equal.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ifind(a, b) == 0;
}

namespace {
// Indexed by the number of decimals. Each of these powers is exact in a double, which the single
// rounding in amount_at_general relies on.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
bool long_amount(const char* d, size_t i, size_t int_end, size_t frac_begin, size_t frac_end,
                 size_t j, double& value, size_t& end);
}  // namespace

// Example: "1,234.56" takes 1, then the group to make 1234, then two decimals to make 123456, and
// returns 123456 / 100 = 1234.56. On failure `value` and `end` are left untouched.
bool amount_at_general(std::string_view s, size_t i, double& value, size_t& end,
                       bool decimal_comma) {
  size_t n = s.size();
  if (i >= n || !is_digit(s[i])) return false;
  // Digits are accumulated as an integer with the count of decimals: with at
  // most 15 digits, integer / 10^k is the correctly rounded double of the
  // decimal text (both operands are exact), the value a decimal-to-double
  // conversion gives. Longer texts take the general conversion.
  const char* d = s.data();
  // May wrap on a very long run of digits. That is harmless: `digits` is then above 15 and
  // long_amount reads the text again.
  unsigned long long mant = 0;
  size_t digits = 0;
  size_t j = i;
  while (j < n && is_digit(d[j])) mant = mant * 10 + static_cast<unsigned>(d[j++] - '0');
  digits = j - i;
  // More than three leading digits cannot open thousands groups: "1234,567" stops at the comma and
  // gives 1234, or 1234.567 with decimal_comma.
  if (digits <= 3) {
    // Reads up to d[k + 3], so the caller must check the bound first.
    auto group_at = [&](size_t k) {
      return d[k] == ',' && is_digit(d[k + 1]) && is_digit(d[k + 2]) && is_digit(d[k + 3]);
    };
    // A comma followed by four or more digits is no group: "1,2345" gives 1, or 1.2345 with
    // decimal_comma.
    while (j + 3 < n && group_at(j) && !(j + 4 < n && is_digit(d[j + 4]))) {
      mant = mant * 1000 + static_cast<unsigned>((d[j + 1] - '0') * 100 + (d[j + 2] - '0') * 10 +
                                                 (d[j + 3] - '0'));
      digits += 3;
      j += 4;
    }
    // a group ending exactly at the end of the text
    if (j + 4 == n && group_at(j)) {
      mant = mant * 1000 + static_cast<unsigned>((d[j + 1] - '0') * 100 + (d[j + 2] - '0') * 10 +
                                                 (d[j + 3] - '0'));
      digits += 3;
      j += 4;
    }
  }
  // An empty fraction range means no decimals, and the divisor below is then 10^0.
  size_t int_end = j, frac_begin = j, frac_end = j;
  // The separator counts only with a digit after it, so in "12." the dot is left to the caller.
  // Groups were tried first: with decimal_comma "1,500" is 1500 while "1,50" is 1.5.
  if (j + 1 < n && (d[j] == '.' || (decimal_comma && d[j] == ',')) && is_digit(d[j + 1])) {
    frac_begin = j + 1;
    size_t k = frac_begin;
    while (k < n && is_digit(d[k])) {
      // Later digits are counted but not added, since the count alone sends the text to
      // long_amount.
      if (digits < 20) mant = mant * 10 + static_cast<unsigned>(d[k] - '0');
      ++digits;
      ++k;
    }
    frac_end = j = k;
  }
  if (digits <= 15) {
    // (mant < 10^15: the signed conversion is exact and a single instruction)
    value = static_cast<double>(static_cast<long long>(mant)) / kPow10[frac_end - frac_begin];
    end = j;
    return true;
  }
  return long_amount(d, i, int_end, frac_begin, frac_end, j, value, end);
}

namespace {
// amount_at for more than fifteen digits: the general conversion of the
// digits without separators.
[[gnu::noinline]] bool long_amount(const char* d, size_t i, size_t int_end, size_t frac_begin,
                                   size_t frac_end, size_t j, double& value, size_t& end) {
  std::string buf;
  buf.reserve(j - i + 1);
  // Drops the thousands commas.
  for (size_t k = i; k < int_end; ++k)
    if (is_digit(d[k])) buf += d[k];
  if (frac_end > frac_begin) {
    // Written as a dot even where the text had a decimal comma, because from_chars accepts no
    // other point.
    buf += '.';
    buf.append(d + frac_begin, frac_end - frac_begin);
  }
  double v = 0;
  auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  // A number outside the range of double fails here.
  if (res.ec != std::errc()) return false;
  value = v;
  end = j;
  return true;
}
}  // namespace

std::optional<double> first_amount(std::string_view s, size_t from, size_t* end) {
  for (size_t i = from; i < s.size(); ++i) {
    if (!is_digit(s[i])) continue;
    if (i > 0) {
      // Looks at the byte before i even when that lies before `from`, so a start inside a number
      // skips the rest of it: "12 7" from 1 gives 7.
      char p = s[i - 1];
      if (p == '#' || is_digit(p) || (p >= 'a' && p <= 'z' && !(i >= 2 && false)) ||
          (p >= 'A' && p <= 'Z')) {
        // a digit glued to a word is part of a name or a code (but a
        // three-letter currency code directly before an amount counts)
        if (!(i >= 3 && p >= 'A' && p <= 'Z' && s[i - 2] >= 'A' && s[i - 2] <= 'Z' &&
              s[i - 3] >= 'A' && s[i - 3] <= 'Z')) {
          while (i < s.size() && is_digit(s[i])) ++i;
          // The loop's ++i also passes the byte after the run, which is no digit. In "NL50 12.5"
          // the 50 is skipped and 12.5 is found.
          continue;
        }
      }
    }
    double v;
    size_t e;
    if (amount_at(s, i, v, e)) {
      if (end) *end = e;
      return v;
    }
  }
  return std::nullopt;
}

bool symbol_amount_at(std::string_view s, size_t i, double& value, size_t& end, bool allow_code) {
  if (i >= s.size()) return false;
  if (is_digit(s[i])) return amount_at(s, i, value, end);
  // Needs a digit right after the three letters. When this fails, the first letter is still tried
  // as a symbol below.
  if (allow_code && i + 3 < s.size() && s[i] >= 'A' && s[i] <= 'Z' && s[i + 1] >= 'A' &&
      s[i + 1] <= 'Z' && s[i + 2] >= 'A' && s[i + 2] <= 'Z' && amount_at(s, i + 3, value, end))
    return true;
  if (is_blank(s[i]) || is_digit(s[i])) return false;
  // Steps over the whole code point: "€" is three bytes, so the amount must start at i + 3. A
  // symbol that ends the text fails in amount_at.
  return amount_at(s, i + cp_len(s, i), value, end);
}

std::vector<std::string> raw_tokens(std::string_view g) {
  std::vector<std::string> out;
  // Sized for two-byte tokens with one blank between: "Ah Kd Qs" is 8 bytes and reserves 3.
  out.reserve(g.size() / 3 + 1);
  size_t i = 0;
  while (i < g.size()) {
    i = skip_blanks(g, i);
    size_t j = i;
    while (j < g.size() && !is_blank(g[j])) ++j;
    // Trailing blanks leave i == j at the end, which must not become an empty token.
    if (j > i) out.emplace_back(g.data() + i, j - i);
    i = j;
  }
  return out;
}

std::vector<std::string> card_tokens(std::string_view g) {
  std::vector<std::string> out;
  out.reserve(g.size() / 3 + 1);
  size_t i = 0;
  while (i < g.size()) {
    i = skip_blanks(g, i);
    size_t j = i;
    while (j < g.size() && !is_blank(g[j])) ++j;
    std::string_view t = g.substr(i, j - i);
    // Moves on before the tests, so that a `continue` below cannot read the same token again.
    i = j;
    char rank = 0, suit = 0;
    if (t.size() == 2) {
      rank = t[0];
      suit = t[1];
    } else if (t.size() == 3 && t[0] == '1' && t[1] == '0') {
      // "10h" becomes "Th", so each card returned is two characters.
      rank = 'T';
      suit = t[2];
    } else {
      continue;
    }
    bool rank_ok = (rank >= '2' && rank <= '9') || rank == 'T' || rank == 'J' || rank == 'Q' ||
                   rank == 'K' || rank == 'A';
    if (!rank_ok) continue;
    if (suit != 'c' && suit != 'd' && suit != 'h' && suit != 's') continue;
    const char card[2] = {rank, suit};
    out.emplace_back(card, 2);
  }
  return out;
}

std::string iso_text(int year, int month, int day, int hour, int minute, int second) {
  // Two digits at a time from a table of "00".."99".
  static constexpr auto kPairs = [] {
    std::array<char, 200> t{};
    for (int v = 0; v < 100; ++v) {
      // 47 puts '4' at index 94 and '7' at 95.
      t[2 * v] = static_cast<char>('0' + v / 10);
      t[2 * v + 1] = static_cast<char>('0' + v % 10);
    }
    return t;
  }();
  // Holds no terminating zero, so the string is built with an explicit length.
  char b[19];
  // v indexes the table unchecked and must lie in 0..99; this is why the year goes in as two
  // halves, 2024 as 20 and 24.
  auto put2 = [&b](int at, int v) {
    b[at] = kPairs[2 * v];
    b[at + 1] = kPairs[2 * v + 1];
  };
  put2(0, year / 100);
  put2(2, year % 100);
  b[4] = '-';
  put2(5, month);
  b[7] = '-';
  put2(8, day);
  b[10] = 'T';
  put2(11, hour);
  b[13] = ':';
  put2(14, minute);
  b[16] = ':';
  put2(17, second);
  return std::string(b, sizeof b);
}

bool says_all_in(std::string_view t) {
  const size_t n = t.size();
  // The | 0x20 lowers ASCII letters. Word boundaries are not tested, so "all in" inside a longer
  // word matches too.
  auto match_at = [&](size_t i) {
    return i + 6 <= n && (t[i] | 0x20) == 'a' && (t[i + 1] | 0x20) == 'l' &&
           (t[i + 2] | 0x20) == 'l' && (t[i + 3] == ' ' || t[i + 3] == '-') &&
           (t[i + 4] | 0x20) == 'i' && (t[i + 5] | 0x20) == 'n';
  };
  // Every match has an "l" at an odd position (its "ll" covers one): only
  // those positions are tested first.
  for (size_t k = 1; k + 3 < n; k += 2) {
    if ((t[k] | 0x20) != 'l') continue;
    // The odd k is the first "l" of a match starting at k - 1 or the second of one starting at k -
    // 2. The k >= 2 test keeps k - 2 from wrapping.
    if (match_at(k - 1) || (k >= 2 && match_at(k - 2))) return true;
  }
  return false;
}

// Names match exactly, case included, and an unlisted one such as "Fold" is kNone. A new name
// belongs in the case of its own length, since under another it could never match.
MoneyKind money_kind(const ohh::Action& a) {
  const std::string& n = a.action;
  switch (n.size()) {
    case 3:
      return n == "Bet" ? MoneyKind::kLive : MoneyKind::kNone;
    case 4:
      return n == "Call" ? MoneyKind::kLive : MoneyKind::kNone;
    case 5:
      return n == "Raise" ? MoneyKind::kRaise : MoneyKind::kNone;
    case 7:
      return (n == "Post SB" || n == "Post BB") ? MoneyKind::kLive : MoneyKind::kNone;
    case 9:
      return n == "Post Ante" ? MoneyKind::kDead : MoneyKind::kNone;
    case 16:
      if (n != "Post Extra Blind") return MoneyKind::kNone;
      // The description is optional, so its presence is tested before its text.
      return (!a.player_id || (a.description && *a.description == "dead")) ? MoneyKind::kDead
                                                                           : MoneyKind::kLive;
    case 19:
      return n == "Uncalled Bet Return" ? MoneyKind::kReturn : MoneyKind::kNone;
    default:
      return MoneyKind::kNone;
  }
}

}  // namespace th::adapters::scan
