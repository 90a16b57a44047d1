/*
 * Reads the small units of a hand text, namely amounts, cards, dates, clocks and names, and works
 * out who put in how much. The readers take views and report failure by an empty optional, zero or
 * false, except where a bad card or name must fail the hand with ParseError. The money functions
 * work on rounds already filled: commitments_into reduces a round to one total per player, and
 * find_uncalled, total_put_in and settle_returns_from_wins build on it. Two of them share its
 * result through per-thread buffers, refilled on each use.
 */
#include "adapters/standalone/text_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "adapters/scan.h"
#include "adapters/site_parser.h"

namespace th::adapters::standalone {

// The lines are views into text, which must outlive them. The reserve assumes about 24 bytes a
// line and merely saves reallocations.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(text.size() / 24 + 4);
  scan::for_each_line(text, [&lines](std::string_view l) { lines.push_back(l); });
  return lines;
}

namespace {

// Changes ASCII letters alone, so the bytes of multi-byte UTF-8 characters stay as they are and
// the result does not depend on the locale.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool istarts_with(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

size_t ifind(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.empty()) return from <= hay.size() ? from : std::string_view::npos;
  // The length is added on the left instead of subtracted from hay.size(), which would wrap around
  // when the needle is longer than the text. The first-character test just avoids most full
  // comparisons.
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    if (lower(hay[i]) == lower(needle[0]) && istarts_with(hay.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

bool is_blank_text(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// ---- amounts ----

namespace {

// An index at or past the end gives 0, so callers may pass i + 1 without checking.
size_t digit_run(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && is_digit(s[j])) ++j;
  return j - i;
}

// Length of a grouping blank at s[i] (space, U+00A0, U+202F), 0 if none.
size_t grouping_blank(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == ' ') return 1;
  // compare shortens the range at the end of the text, so a sequence cut off there is simply
  // unequal and nothing is read past the end.
  if (s.compare(i, 2, "\xC2\xA0") == 0) return 2;
  if (s.compare(i, 3, "\xE2\x80\xAF") == 0) return 3;
  return 0;
}

// A run of digit groups and the separators between them. One scratch run
// per thread: amounts are read on every line.
struct Run {
  std::vector<std::string_view> groups;
  std::vector<char> seps;  // '.', ',' or ' ' (any grouping blank), between groups
  size_t end = 0;
};

// begin must point at a digit, which makes the first group non-empty. This step just splits; what
// each separator means is decided in run_value.
void scan_run(std::string_view s, size_t begin, Run& run) {
  if (run.groups.capacity() > 4096) {  // after a freak run of groups, let it go
    std::vector<std::string_view>().swap(run.groups);
    std::vector<char>().swap(run.seps);
  }
  run.groups.clear();
  run.seps.clear();
  size_t i = begin;
  size_t n = digit_run(s, i);
  run.groups.push_back(s.substr(i, n));
  i += n;
  while (i < s.size()) {
    if (s[i] == '.' || s[i] == ',') {
      size_t m = digit_run(s, i + 1);
      // A dot or comma with no digit right after it is punctuation and ends the run: "2.50." stops
      // after "2.50".
      if (m == 0) break;
      run.seps.push_back(s[i]);
      run.groups.push_back(s.substr(i + 1, m));
      i += 1 + m;
      continue;
    }
    size_t b = grouping_blank(s, i);
    if (b == 0) break;
    size_t prev = run.groups.back().size();
    // A blank joins digits only in proper thousands grouping: 1 to 3 digits first, then groups of
    // exactly 3. "1 500,25" is one run, while "12 34" stops after "12" and "1,50 200" after
    // "1,50".
    bool prev_ok = run.seps.empty() ? (prev >= 1 && prev <= 3)
                                    : (run.seps.back() == ' ' && prev == 3);
    size_t m = digit_run(s, i + b);
    if (!prev_ok || m != 3) break;
    run.seps.push_back(' ');
    run.groups.push_back(s.substr(i + b, m));
    i += b + m;
  }
  run.end = i;
}

// Powers of ten of this size are exact as doubles, which the single division in run_value needs
// for correct rounding.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Picks the decimal mark from the pattern of separators, as no locale is known here, then computes
// the value from the digits. Separators not picked are treated as grouping and dropped.
double run_value(const Run& run) {
  // Which separator (index into seps) is the decimal mark, if any.
  int decimal = -1;
  int last_dot = -1, last_comma = -1, dots = 0, commas = 0;
  for (size_t k = 0; k < run.seps.size(); ++k) {
    if (run.seps[k] == '.') last_dot = static_cast<int>(k), ++dots;
    if (run.seps[k] == ',') last_comma = static_cast<int>(k), ++commas;
  }
  if (dots && commas) {
    // With both kinds present the later one is the decimal mark: "1.234,56" and "1,234.56" both
    // give 1234.56.
    decimal = std::max(last_dot, last_comma);
  } else if (commas) {
    size_t after = run.groups[last_comma + 1].size();
    // A comma alone is decimal when it is the last separator and 1 or 2 digits follow: "2,5" is
    // 2.5, "1,500" is 1500.
    if (last_comma == static_cast<int>(run.seps.size()) - 1 && (after == 1 || after == 2))
      decimal = last_comma;
  } else if (dots == 1) {
    // A single dot is decimal whatever follows, unlike a comma: "1.500" is 1.5.
    decimal = last_dot;
  } else if (dots > 1) {
    // Several dots are grouping if 3 digits follow each of them: "1.234.567" is 1234567. Otherwise
    // the last is decimal, so "1.234.56" is 1234.56.
    bool grouped = true;
    for (size_t k = 0; k < run.seps.size(); ++k) {
      if (run.seps[k] == '.' && run.groups[k + 1].size() != 3) grouped = false;
    }
    if (!grouped) decimal = last_dot;
  }
  // With at most 15 significant digits, integer / 10^decimals is the
  // correctly rounded value of the decimal text (both operands are exact).
  unsigned long long mant = 0;
  int significant = 0, decimals = 0;
  bool exact = true;
  for (size_t k = 0; k < run.groups.size() && exact; ++k) {
    bool fraction = decimal >= 0 && static_cast<int>(k) > decimal;
    for (char c : run.groups[k]) {
      if (significant >= 15) {
        exact = false;
        break;
      }
      mant = mant * 10 + static_cast<unsigned>(c - '0');
      // Leading zeros do not use up the 15 digits, but they do count as decimals: "0.05" gives
      // mant 5 and decimals 2, hence 5 / 100.
      if (mant) ++significant;
      if (fraction) ++decimals;
    }
  }
  if (exact && decimals < 16) return static_cast<double>(mant) / kPow10[decimals];
  // Longer numbers are rebuilt with a plain dot and without grouping, the form from_chars reads
  // regardless of locale. A value out of double's range leaves v at 0.
  std::string text;
  for (size_t k = 0; k < run.groups.size(); ++k) {
    if (k > 0 && static_cast<int>(k) - 1 == decimal) text += '.';
    text.append(run.groups[k]);
  }
  double v = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace

std::optional<Amount> find_amount(std::string_view s, size_t from) {
  // Anything before the first digit is passed over, currency signs and minus signs included, so
  // the value is never negative.
  for (size_t i = from; i < s.size(); ++i) {
    if (!is_digit(s[i])) continue;
    thread_local Run run;
    scan_run(s, i, run);
    return Amount{run_value(run), i, run.end};
  }
  return std::nullopt;
}

std::optional<Amount> find_last_amount(std::string_view s) {
  std::optional<Amount> last;
  size_t from = 0;
  while (auto a = find_amount(s, from)) {
    last = a;
    // A run holds at least one digit, so each search starts further on and the loop ends.
    from = a->end;
  }
  return last;
}

double amount_or_zero(std::string_view s) {
  auto a = find_amount(s);
  return a ? a->value : 0.0;
}

// Rounds halves away from zero. The two common scales are spelled out to avoid calling pow.
double round_to(double x, int decimals) {
  double scale = decimals == 6 ? 1e6 : decimals == 2 ? 100.0 : std::pow(10.0, decimals);
  double r = std::round(x * scale) / scale;
  // Negative zero compares equal to 0.0, so this line turns it into plain zero.
  return r == 0.0 ? 0.0 : r;
}

// ---- cards ----

std::optional<std::string> card_from_text(std::string_view token) {
  char rank;
  std::string_view suit_part;
  // The one three-character form is a ten written "10": "10h" becomes "Th". Other ranks are
  // upper-cased and suits lower-cased, so "aH" becomes "Ah".
  if (token.size() == 3 && token[0] == '1' && token[1] == '0') {
    rank = 'T';
    suit_part = token.substr(2);
  } else if (token.size() == 2) {
    char r = token[0];
    if (r >= '2' && r <= '9') {
      rank = r;
    } else {
      char u = (r >= 'a' && r <= 'z') ? static_cast<char>(r - 32) : r;
      if (u != 'T' && u != 'J' && u != 'Q' && u != 'K' && u != 'A') return std::nullopt;
      rank = u;
    }
    suit_part = token.substr(1);
  } else {
    return std::nullopt;
  }
  char s = lower(suit_part[0]);
  if (s != 'c' && s != 'd' && s != 'h' && s != 's') return std::nullopt;
  return std::string{rank, s};
}

namespace {

// Commas and blanks separate tokens in any mixture and number, so "Ah, Kd" and "Ah Kd" are read
// alike. Stops with false as soon as on_token returns false; a group without tokens gives true.
template <typename OnToken>
bool each_card_token(std::string_view group, OnToken on_token) {
  size_t i = 0;
  while (i < group.size()) {
    while (i < group.size() && (group[i] == ',' || is_blank(group[i]))) ++i;
    if (i >= group.size()) break;
    size_t j = i;
    while (j < group.size() && group[j] != ',' && !is_blank(group[j])) ++j;
    if (!on_token(trim(group.substr(i, j - i)))) return false;
    i = j;
  }
  return true;
}

}  // namespace

// On false, out still holds the cards read before the bad one, so callers should not use it then.
bool read_card_group(std::string_view group, std::vector<std::string>& out) {
  out.clear();
  out.reserve(group.size() / 3 + 1);
  return each_card_token(group, [&](std::string_view tok) {
    if (tok.empty()) return true;
    auto c = card_from_text(tok);
    if (!c) return false;
    out.push_back(std::move(*c));
    return true;
  });
}

std::vector<std::string> card_group_or_throw(std::string_view group) {
  std::vector<std::string> out;
  out.reserve(group.size() / 3 + 1);
  each_card_token(group, [&](std::string_view tok) {
    if (tok.empty()) return true;
    auto c = card_from_text(tok);
    // The quoted token is cut to 20 bytes to keep the message short when the brackets hold other
    // text.
    if (!c) throw ParseError("unreadable card: \"" + std::string(tok.substr(0, 20)) + "\"");
    out.push_back(std::move(*c));
    return true;
  });
  return out;
}

// ---- dates ----

int month_from_name(std::string_view name) {
  static const char* const kNames[] = {"january", "february", "march",     "april",
                                       "may",     "june",     "july",      "august",
                                       "september", "october", "november", "december"};
  // Accepts a full name or its first three letters, in any case, and returns 1 to 12. Zero means
  // unknown; other shortenings such as "Janu" are refused.
  if (name.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    std::string_view full = kNames[m];
    if (name.size() == 3 && istarts_with(full, name)) return m + 1;
    if (name.size() == full.size() && istarts_with(full, name)) return m + 1;
    // "Sept" is a common abbreviation of its own.
    if (m == 8 && name.size() == 4 && istarts_with(full, name)) return m + 1;
  }
  return 0;
}

// Offsets are minutes east of UTC, to be subtracted from local time. Names must match exactly in
// upper case. An unknown zone gives nullopt, so the caller has to decide instead of silently
// getting UTC.
std::optional<int> zone_offset_minutes(std::string_view zone) {
  struct Zone {
    std::string_view name;  // (sizes compared first, no length counted per call)
    int minutes;
  };
  static constexpr Zone kZones[] = {
      {"UTC", 0},     {"GMT", 0},     {"Z", 0},       {"WET", 0},     {"WEST", 60},
      {"BST", 60},    {"CET", 60},    {"CEST", 120},  {"MET", 60},    {"MEST", 120},
      {"EET", 120},   {"EEST", 180},  {"MSK", 180},   {"EST", -300},  {"EDT", -240},
      {"ET", -300},   {"CST", -360},  {"CDT", -300},  {"MST", -420},  {"MDT", -360},
      {"PST", -480},  {"PDT", -420},  {"AST", -240},  {"ADT", -180},  {"NZST", 720},
      {"NZDT", 780},  {"AEST", 600},  {"AEDT", 660},  {"ICT", 420},
  };
  for (const Zone& z : kZones) {
    if (zone == z.name) return z.minutes;
  }
  return std::nullopt;
}

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table.
int days_in_month(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
long days_from_civil(long y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // lets one formula give the day of the year.
  y -= m <= 2;
  // A 400-year era has 146097 days. The adjustment makes the division round down for negative
  // years as well.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March as 0. The -3 is converted to unsigned and wraps, but the sum
  // with m comes out right: March gives 0, January 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count of days from 1 March of year 0 to 1 January 1970, so that date gives 0.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

void civil_from_days(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so that the last day of a leap year does not spill
  // into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long yy = static_cast<long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the shift made on the way in: January and February belong to the following calendar
  // year.
  y = static_cast<int>(yy + (m <= 2));
}

}  // namespace

std::optional<std::string> iso_utc(int year, int month, int day, int hour, int minute, int second,
                                   int offset_minutes) {
  // The month is checked before days_in_month is called, which the order of the conditions
  // guarantees. Second 60 is refused.
  if (year < 1900 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > days_in_month(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return std::nullopt;
  long total = days_from_civil(year, month, day) * 1440L + hour * 60L + minute - offset_minutes;
  // Rounds down, not towards zero, so mins stays within 0 to 1439 before 1970 too. For 00:30 on 1
  // January 2020 at offset 60 the total falls 30 minutes before that day: the previous day, mins
  // 1410, thus 23:30.
  long days = total >= 0 ? total / 1440 : (total - 1439) / 1440;
  long mins = total - days * 1440;
  int y, m, d;
  civil_from_days(days, y, m, d);
  // The range is tested again because the shift can leave it: 23:30 on 31 December 9999 at offset
  // -60 falls in year 10000.
  if (y < 0 || y > 9999) return std::nullopt;
  return scan::iso_text(y, m, d, static_cast<int>(mins / 60), static_cast<int>(mins % 60), second);
}

// Leaves value untouched when no digit is found. max_digits also guards against overflow: up to 9
// digits fit an int. Further digits stay unread, so callers check the next character.
size_t read_int(std::string_view s, int& value, size_t max_digits) {
  size_t n = 0;
  int v = 0;
  while (n < s.size() && n < max_digits && is_digit(s[n])) v = v * 10 + (s[n++] - '0');
  if (n > 0) value = v;
  return n;
}

// Reads "9:05:30" and returns the 7 characters used. Hours may have one digit, minutes and seconds
// need two. Ranges are not checked here; iso_utc does that. After a return of 0 some outputs may
// already be set.
size_t read_clock(std::string_view s, int& h, int& m, int& sec) {
  size_t i = read_int(s, h, 2);
  if (i == 0 || i >= s.size() || s[i] != ':') return 0;
  size_t j = read_int(s.substr(i + 1), m, 2);
  if (j != 2 || i + 1 + j >= s.size() || s[i + 1 + j] != ':') return 0;
  size_t k = read_int(s.substr(i + 2 + j), sec, 2);
  if (k != 2) return 0;
  size_t end = i + 2 + j + k;
  if (end < s.size() && is_digit(s[end])) return 0;
  return end;
}

// ---- names ----

void SeatedNames::add(std::string name, int player_id, int seat) {
  // The checks come before the insertion, so a refused name leaves the list as it was.
  if (name.empty()) throw ParseError("empty screen name in seat " + std::to_string(seat));
  if (names_.size() >= kMaxPlayers) throw ParseError("too many players");
  for (const Entry& e : names_) {
    if (e.name == name)
      throw ParseError("duplicate screen name in seats " + std::to_string(e.seat) + " and " +
                       std::to_string(seat));
  }
  // Keeps names sorted from longest to shortest, the order owner depends on; names of equal length
  // stay in the order they were added.
  auto at = std::find_if(names_.begin(), names_.end(),
                         [&](const Entry& e) { return e.name.size() < name.size(); });
  names_.insert(at, Entry{std::move(name), player_id, seat});
}

int SeatedNames::owner(std::string_view line, std::string_view separator,
                       std::string_view& rest) const {
  // The first match is the longest name, so with players "Bob" and "Bob calls" the line "Bob calls
  // folds" goes to the second with rest "folds". When nobody matches, rest is left unchanged.
  for (const Entry& e : names_) {
    const std::string& name = e.name;
    if (line.size() >= name.size() + separator.size() && starts_with(line, name) &&
        line.compare(name.size(), separator.size(), separator) == 0) {
      rest = line.substr(name.size() + separator.size());
      return e.id;
    }
  }
  return -1;
}

int SeatedNames::find(std::string_view name) const {
  for (const Entry& e : names_) {
    if (e.name == name) return e.id;
  }
  return -1;
}

// ---- money flow ----

namespace {

bool is_dead(const ohh::Action& a) { return scan::money_kind(a) == scan::MoneyKind::kDead; }

// Clears and refills the caller's buffer, so its memory can be reused from round to round. Actions
// without a player or with a negative id are passed over.
void commitments_into(const ohh::Round& r, std::vector<double>& street) {
  street.clear();
  for (const ohh::Action& a : r.actions) {
    if (!a.player_id || *a.player_id < 0) continue;
    scan::MoneyKind kind = scan::money_kind(a);
    if (kind == scan::MoneyKind::kDead) continue;
    // (any other action of a player sizes the list)
    size_t p = static_cast<size_t>(*a.player_id);
    if (p >= street.size()) street.resize(p + 1, 0.0);
    if (kind == scan::MoneyKind::kLive)
      street[p] += a.amount;
    else if (kind == scan::MoneyKind::kRaise)
      street[p] = std::max(street[p], a.amount);
  }
}

}  // namespace

std::vector<double> street_commitments(const ohh::Round& r) {
  std::vector<double> street;
  commitments_into(r, street);
  return street;
}

// Goes back from the last round to the latest one with live money, and that round alone decides.
// Returns already recorded are not subtracted, so call this before one is appended.
std::optional<Uncalled> find_uncalled(const ohh::OHHHand& hand) {
  for (size_t k = hand.rounds.size(); k-- > 0;) {
    const ohh::Round& r = hand.rounds[k];
    if (r.street == "Showdown") continue;
    thread_local std::vector<double> street;
    commitments_into(r, street);
    double top = 0.0, second = 0.0;
    int top_player = -1;
    for (size_t p = 0; p < street.size(); ++p) {
      double v = street[p];
      // The old leader becomes second. A tie fails this test and raises second to the same value,
      // so bets of 10, 4 and 10 leave no excess, while 50 against 20 leaves 30.
      if (v > top) {
        second = top;
        top = v;
        top_player = static_cast<int>(p);
      } else if (v > second) {
        second = v;
      }
    }
    if (top_player < 0 || top <= 0.0) continue;
    // Rounded before the comparison, so that a tiny binary difference does not count as an
    // uncalled bet.
    double excess = round_to(top - second, 6);
    if (excess <= 0.0) return std::nullopt;
    return Uncalled{k, top_player, excess};
  }
  return std::nullopt;
}

// Amounts cannot simply be summed, since a blind of 2 and a raise to 6 by the same player are 6,
// not 8. So live money comes from the commitments; dead money is added and returns are taken off
// separately.
double total_put_in(const ohh::OHHHand& hand) {
  double total = 0.0;
  thread_local std::vector<double> street;
  for (const ohh::Round& r : hand.rounds) {
    commitments_into(r, street);
    for (double v : street) total += v;
    for (const ohh::Action& a : r.actions) {
      if (is_dead(a)) total += a.amount;
      if (scan::money_kind(a) == scan::MoneyKind::kReturn) total -= a.amount;
    }
  }
  return total;
}

// u must come from this hand, as its round index is used unchecked.
void append_return(ohh::OHHHand& hand, const Uncalled& u, int action_number) {
  ohh::Action a;
  a.action_number = action_number;
  a.player_id = u.player_id;
  a.action = "Uncalled Bet Return";
  a.amount = u.amount;
  hand.rounds[u.round_index].actions.push_back(std::move(a));
}

// Gives 0 for a hand without actions, so adding 1 starts the numbering at 1.
int last_action_number(const ohh::OHHHand& hand) {
  int n = 0;
  for (const auto& r : hand.rounds)
    for (const auto& a : r.actions) n = std::max(n, a.action_number);
  return n;
}

// Call it once per hand, when the rounds are complete: a second call would add the flag again. The
// ante comes from the first positive ante post in the first round, and a value already set is
// kept.
void finish_hand(ohh::OHHHand& hand) {
  if (ohh::has_multiple_runs(hand.rounds)) hand.flags.push_back("Run_It_Twice");
  if (hand.ante_amount == 0.0 && !hand.rounds.empty()) {
    for (const ohh::Action& a : hand.rounds[0].actions) {
      if (a.action == "Post Ante" && a.amount > 0.0) {
        hand.ante_amount = a.amount;
        break;
      }
    }
  }
}

// Records the uncalled part of the last bet and, if the reported wins include it, takes it off the
// bettor's win. A bet of 50 called for 20 puts in 70 and returns 30, leaving a pot of 40. A
// reported win of 70 becomes 40; a reported win of 40 stays.
void settle_returns_from_wins(ohh::OHHHand& hand, std::map<int, double>& wins,
                              bool per_round_numbering) {
  auto u = find_uncalled(hand);
  if (!u) return;
  // Computed before append_return, because total_put_in would otherwise already have taken the
  // return off and it would count twice.
  double pot_without_return = total_put_in(hand) - u->amount;
  double paid = 0.0;
  for (const auto& [p, w] : wins) paid += w;
  int number = 1;
  if (per_round_numbering) {
    for (const auto& a : hand.rounds[u->round_index].actions)
      number = std::max(number, a.action_number + 1);
  } else {
    number = last_action_number(hand) + 1;
  }
  append_return(hand, *u, number);
  // The half-cent margin absorbs rounding in the sums. Wins that fit into the smaller pot do not
  // contain the return.
  if (paid <= pot_without_return + 0.005) return;
  auto it = wins.find(u->player_id);
  if (it != wins.end()) {
    // The min keeps the win from going negative; a player whose win was nothing but the return is
    // removed altogether.
    it->second = round_to(it->second - std::min(it->second, u->amount), 6);
    if (it->second <= 0.0) wins.erase(it);
  }
}

ohh::PlayerWin player_win(int player, double amount) {
  ohh::PlayerWin w;
  w.player_id = player;
  w.win_amount = amount;
  return w;
}

// A showdown without actions is dropped. The id is set here, so call this after the betting rounds
// are in place.
void append_showdown(ohh::OHHHand& hand, ohh::Round show) {
  if (show.actions.empty()) return;
  show.id = static_cast<int>(hand.rounds.size());
  hand.rounds.push_back(std::move(show));
}

// Pays in the sequence of order, which must name each winner once: a repeated id would be counted
// twice. Winners absent from order and wins of zero or less are left out, and with no winner left
// no pot is added.
void add_pot_of_wins(ohh::OHHHand& hand, const std::vector<int>& order,
                     const std::map<int, double>& wins, int decimals) {
  ohh::Pot pot;
  for (int p : order) {
    auto it = wins.find(p);
    if (it == wins.end() || it->second <= 0.0) continue;
    pot.player_wins.push_back(player_win(p, it->second));
    pot.amount += it->second;
  }
  if (pot.player_wins.empty()) return;
  // Rounded once after the sum, so the single wins keep their own precision.
  pot.amount = round_to(pot.amount, decimals);
  hand.pots.push_back(std::move(pot));
}

// Decodes, splits and parses, sorting each piece into hands, skipped or errors, so one failing
// hand does not stop the rest.
ParseResult parse_file_reserved(const SiteAdapter& parser, std::string_view raw) {
  std::string text = decode_hand_history_text(raw);
  std::vector<std::string> chunks = parser.split_hands(text);
  ParseResult result;
  result.hands.reserve(chunks.size());
  for (std::string& chunk : chunks) {
    try {
      result.hands.push_back(parser.parse_hand(chunk));
    } catch (const SkippedHand& e) {
      result.skipped.emplace_back(e.what());
    } catch (const Error& e) {
      // The chunk is not needed after its failure, so its text is moved into the error instead of
      // copied.
      result.errors.push_back({std::move(chunk), e.what()});
    }
  }
  return result;
}

}  // namespace th::adapters::standalone
