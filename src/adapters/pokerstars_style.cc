#include "adapters/pokerstars_style.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include <date/date.h>

#include "adapters/registry.h"
#include "adapters/scan.h"
#include "common/timeutil.h"

namespace th::adapters {

using namespace scan;
using ohh::Action;
using ohh::Round;


namespace {

constexpr size_t npos = std::string_view::npos;

// s.find(p, from), led by p[k]: a byte rarer in these texts than p's first
// (a blank, say), so fewer places are compared. Requires k < p.size().
size_t find_by(std::string_view s, std::string_view p, size_t k, size_t from = 0) {
  const char* d = s.data();
  for (size_t i = from + k; i < s.size();) {
    const void* hit = std::memchr(d + i, p[k], s.size() - i);
    if (!hit) return npos;
    const size_t h = static_cast<size_t>(static_cast<const char*>(hit) - d), start = h - k;
    if (s.size() - start >= p.size() && std::memcmp(d + start, p.data(), p.size()) == 0)
      return start;
    i = h + 1;
  }
  return npos;
}

std::string_view header_game_segment_default(std::string_view header) {
  // After the hand id's colon, up to " (" or " - ".
  size_t hash = header.find('#');
  size_t colon = hash == npos ? npos : header.find(':', hash);
  if (colon == npos) return {};
  std::string_view rest = trim(header.substr(colon + 1));
  size_t a = find_by(rest, " (", 1), b = find_by(rest, " - ", 1);
  size_t cut = std::min(a, b);
  std::string_view seg = trim(rest.substr(0, cut));
  size_t mixed = seg.find("Mixed ");
  if (mixed != npos && (mixed == 0 || seg[mixed - 1] == ' ') && a != npos) {
    // "Mixed NLH/PLO (Hold'em No Limit, $0.10/$0.25 USD)": the game is inside.
    std::string_view inner = rest.substr(a + 2);
    size_t comma = std::min(inner.find(','), inner.find(')'));
    if (comma != npos) return trim(inner.substr(0, comma));
  }
  return seg;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' ||
         c == '\'';
}

// "YYYY/MM/DD H:MM:SS" at s[i]; fills the parts and the end.
bool timestamp_at(std::string_view s, size_t i, int& y, int& mo, int& d, int& hh, int& mi, int& ss,
                  size_t& end) {
  auto num = [&](size_t p, int len, int& out) {
    if (p + len > s.size()) return false;
    int v = 0;
    for (int k = 0; k < len; ++k) {
      if (!is_digit(s[p + k])) return false;
      v = v * 10 + (s[p + k] - '0');
    }
    out = v;
    return true;
  };
  if (!num(i, 4, y) || i + 4 >= s.size() || s[i + 4] != '/') return false;
  if (!num(i + 5, 2, mo) || i + 7 >= s.size() || s[i + 7] != '/') return false;
  if (!num(i + 8, 2, d) || i + 10 >= s.size() || s[i + 10] != ' ') return false;
  size_t p = i + 11;
  int hlen = (p + 1 < s.size() && is_digit(s[p + 1])) ? 2 : 1;
  if (!num(p, hlen, hh)) return false;
  p += hlen;
  if (p >= s.size() || s[p] != ':' || !num(p + 1, 2, mi)) return false;
  p += 3;
  if (p >= s.size() || s[p] != ':' || !num(p + 1, 2, ss)) return false;
  end = p + 3;
  return true;
}

const char* zone_for(std::string_view word) {
  struct Z {
    const char* w;
    const char* zone;
  } static const zones[] = {
      // (The most printed first: ET on PokerStars, UTC on most others.)
      {"ET", "America/New_York"},   {"UTC", ""},                 {"GMT", ""},
      {"EDT", "America/New_York"},  {"EST", "America/New_York"},
      {"CET", "Europe/Paris"},      {"CEST", "Europe/Paris"},    {"WET", "Europe/Lisbon"},
      {"WEST", "Europe/Lisbon"},    {"EET", "Europe/Helsinki"},  {"EEST", "Europe/Helsinki"},
      {"MSK", "Europe/Moscow"},     {"BST", "Europe/London"},    {"PT", "America/Los_Angeles"},
      {"PST", "America/Los_Angeles"}, {"PDT", "America/Los_Angeles"}, {"CT", "America/Chicago"},
      {"CST", "America/Chicago"},   {"CDT", "America/Chicago"},  {"MT", "America/Denver"},
  };
  for (const Z& z : zones)
    if (word == z.w) return z.zone;
  return nullptr;
}


// ISO text of a validated wall-clock reading, converted from `zone` to UTC
// when a zone is given.
std::string iso_time(int y, int mo, int d, int hh, int mi, int ss, const char* zone) {
  date::year_month_day ymd{date::year{y}, date::month(unsigned(mo)), date::day(unsigned(d))};
  if (!ymd.ok() || hh > 23 || mi > 59 || ss > 59)
    throw ParseError("could not parse timestamp from hand header");
  if (zone && *zone) {
    // The zone's offset is the same through a wall-clock hour (changes happen
    // on the hour), so one look-up per hour serves every hand in it.
    struct Cached {
      const char* zone = nullptr;
      long key = -1;
      std::chrono::seconds offset{0};
      // The hour's start in UTC, when the offset is whole hours.
      bool whole_hours = false;
      int y = 0, mo = 0, d = 0, hh = 0;
    };
    thread_local Cached cache;
    long key = ((static_cast<long>(y) * 13 + mo) * 32 + d) * 24 + hh;
    if (cache.zone != zone || cache.key != key) {
      LocalMicros hour{date::local_days{ymd} + std::chrono::hours(hh)};
      SysTime u = to_utc(hour, zone);
      cache.zone = zone;
      cache.key = key;
      cache.offset = date::floor<std::chrono::seconds>(
          u.time_since_epoch() - (date::local_days{ymd} + std::chrono::hours(hh)).time_since_epoch());
      cache.whole_hours = cache.offset.count() % 3600 == 0;
      if (cache.whole_hours) {
        date::sys_seconds t0{date::sys_days{ymd}.time_since_epoch() + std::chrono::hours(hh) +
                             cache.offset};
        auto dp = date::floor<date::days>(t0);
        date::year_month_day u0{dp};
        cache.y = int(u0.year());
        cache.mo = int(unsigned(u0.month()));
        cache.d = int(unsigned(u0.day()));
        cache.hh = int(date::floor<std::chrono::hours>(t0 - dp).count());
      }
    }
    if (cache.whole_hours) {
      // Minutes and seconds stay as printed; the hour's date and hour are known.
      if (cache.y < 0 || cache.y > 9999)
        throw ParseError("could not parse timestamp from hand header");
      return iso_text(cache.y, cache.mo, cache.d, cache.hh, mi, ss);
    }
    date::sys_seconds t{date::sys_days{ymd}.time_since_epoch() + std::chrono::hours(hh) +
                        std::chrono::minutes(mi) + std::chrono::seconds(ss) + cache.offset};
    auto dp = date::floor<date::days>(t);
    date::year_month_day u{dp};
    date::hh_mm_ss<std::chrono::seconds> tod{date::floor<std::chrono::seconds>(t - dp)};
    y = int(u.year());
    mo = int(unsigned(u.month()));
    d = int(unsigned(u.day()));
    hh = int(tod.hours().count());
    mi = int(tod.minutes().count());
    ss = int(tod.seconds().count());
  }
  if (y < 0 || y > 9999) throw ParseError("could not parse timestamp from hand header");
  return iso_text(y, mo, d, hh, mi, ss);
}


// Amount after "to " (one symbol or a currency code allowed), for raises.
double raise_to_amount(std::string_view t) {
  size_t p = find_by(t, " to ", 1);
  if (p == npos) return 0.0;
  p = skip_blanks(t, p + 4);
  double v;
  size_t e;
  if (symbol_amount_at(t, p, v, e, true)) return v;
  return 0.0;
}

const char* const kQuietVerbs[] = {
    "shows", "show", "mucks", "doesn't show", "does not show", "is sitting out", "sits out",
    "sitting out", "is away", "has timed out", "timed out", "is disconnected", "is connected",
    "has returned", "is back", "joins", "leaves", "left", "said,", "says", "will be allowed",
    "was removed", "collected", "wins", "won", "finished", "re-buys", "rebuys", "takes the add-on",
    "adds", "discard", "stands pat", "Chooses", "get an all-in insurance", "has the button",
    "cashed out", "Receives Cashout", "Pays Cashout Risk", "pay premium", "is all-in",
    "sits", "Sits", "folds", "checks", "has", "is ", "was ", "bounty", "ties", "receives",
    "Receives", "Pays", "refunded", "returned", "Table deposit", "deposit", "Seat stand",
    "Seat sit", "Table enter", "Table leave",
};

bool quiet_verb(std::string_view t) {
  for (const char* v : kQuietVerbs)
    if (starts_with(t, v)) return true;
  return false;
}

// After an ordinal of a run ("FIRST", "SECOND", "THIRD", "FOURTH" or "FIFTH")
// at line[p] followed by blanks: the position after the blanks; else p.
size_t skip_ordinal(std::string_view line, size_t p) {
  if (p >= line.size()) return p;
  size_t n = 0;
  switch (line[p]) {
    case 'F':
      n = at(line, p, "FIRST") || at(line, p, "FIFTH") ? 5 : at(line, p, "FOURTH") ? 6 : 0;
      break;
    case 'S':
      n = at(line, p, "SECOND") ? 6 : 0;
      break;
    case 'T':
      n = at(line, p, "THIRD") ? 5 : 0;
      break;
  }
  if (n && p + n < line.size() && is_blank(line[p + n])) return skip_blanks(line, p + n);
  return p;
}

// Action names. Names given by these constants are copied from strings made
// once (a copy of a short string costs less than measuring and replacing).
constexpr char kFold[] = "Fold", kCheck[] = "Check", kCall[] = "Call", kBet[] = "Bet",
               kRaise[] = "Raise", kReturn[] = "Uncalled Bet Return", kPostSB[] = "Post SB",
               kPostBB[] = "Post BB", kPostAnte[] = "Post Ante", kExtra[] = "Post Extra Blind";
const std::string kNames[] = {kFold,   kCheck,  kCall,     kBet,  kRaise,
                              kReturn, kPostSB, kPostBB, kPostAnte, kExtra};
const char* const kNamePtrs[] = {kFold,   kCheck,  kCall,     kBet,  kRaise,
                                 kReturn, kPostSB, kPostBB, kPostAnte, kExtra};

// dst = name. (An empty dst, a new action's, is appended to: cheaper than
// an assignment.)
void set_name(std::string& dst, const char* name) {
  for (size_t k = 0; k < sizeof kNamePtrs / sizeof kNamePtrs[0]; ++k)
    if (name == kNamePtrs[k]) {
      if (dst.empty())
        dst.append(kNames[k]);
      else
        dst = kNames[k];
      return;
    }
  dst = name;
}

// A cheap test every street and showdown marker passes ("***" first).
inline bool maybe_marker(std::string_view l) {
  return l.size() > 4 && l[0] == '*' && l[1] == '*' && l[2] == '*';
}

// l.find(" [", from), tested at the bracket: "Dealt to" lines are short, and
// most of them (GGPoker's, one per player) hold no bracket at all.
// Eight bytes at a time while no "[" is among them; a line's last bytes are
// tested in one word ending at its end.
inline size_t find_blank_bracket(std::string_view l, size_t from) {
  const char* d = l.data();
  const size_t n = l.size();
  size_t i = from + 1;
  auto bracket_in = [d](size_t at) {
    uint64_t v;
    std::memcpy(&v, d + at, 8);
    const uint64_t x = v ^ 0x5B5B5B5B5B5B5B5BULL;  // a "[" byte becomes zero
    return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
  };
  if (n >= 8) {
    while (i + 8 <= n && !bracket_in(i)) i += 8;
    // (Past the loop without a hit, [i, n) lies inside [n - 8, n).)
    if (i + 8 > n && (i >= n || !bracket_in(n - 8))) return npos;
  }
  for (; i < n; ++i)
    if (d[i] == '[' && d[i - 1] == ' ') return i - 1;
  return npos;
}

// True when `t` carries an amount outside bracketed card groups.
bool carries_amount(std::string_view t) {
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '[') ++depth;
    else if (c == ']' && depth) --depth;
    else if (!depth && is_digit(c)) return true;
  }
  return false;
}

}  // namespace

// ------------------------------------------------------------ construction

PokerStarsStyleAdapter::PokerStarsStyleAdapter(FamilySettings settings) : s_(std::move(settings)) {}

// ------------------------------------------------------------ splitting

namespace {
struct Cut {
  size_t pos;
  bool mid_line;
};

// End of the line that holds p (the first CR or LF at or after p).
// (One pass for both bytes, sixteen at a time: a line is short, and two
// library searches cost more than it.)
size_t line_end(std::string_view text, size_t p) {
  const char* d = text.data();
  const size_t n = text.size();
  size_t i = p;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    if (m) return i + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  for (; i < n; ++i)
    if (d[i] == '\n' || d[i] == '\r') return i;
  return n;
}

std::string_view line_at(std::string_view text, size_t p) {
  return text.substr(p, line_end(text, p) - p);
}

bool at_line_start(std::string_view text, size_t p) {
  if (p == 0) return true;
  char c = text[p - 1];
  if (c == '\n' || c == '\r') return true;
  // a byte-order mark (or blanks) at the start of the line
  size_t q = p;
  while (q > 0 && (text[q - 1] == ' ' || text[q - 1] == '\t')) --q;
  if (q >= 3 && at(text, q - 3, "\xEF\xBB\xBF")) q -= 3;
  return q == 0 || text[q - 1] == '\n' || text[q - 1] == '\r';
}
}  // namespace

static std::vector<Cut> find_cuts(const PokerStarsStyleAdapter& a, std::string_view text,
                                  bool mid_line,
                                  bool (*check)(const PokerStarsStyleAdapter&, std::string_view,
                                                std::string_view));

bool PokerStarsStyleAdapter::signature_found(std::string_view text) const {
  return !hand_starts(text).empty();
}

namespace {
bool check_start(const PokerStarsStyleAdapter& a, std::string_view line, std::string_view next);
}

std::vector<size_t> PokerStarsStyleAdapter::hand_starts(std::string_view text) const {
  std::vector<size_t> out;
  for (const Cut& c : find_cuts(*this, text, false, check_start)) out.push_back(c.pos);
  return out;
}

// Friend-free access to the protected hook through a derived-class shim.
struct HandStartProbe : PokerStarsStyleAdapter {
  static bool probe(const PokerStarsStyleAdapter& a, std::string_view line, std::string_view next) {
    return (a.*(&HandStartProbe::is_hand_start))(line, next);
  }
};

namespace {
bool check_start(const PokerStarsStyleAdapter& a, std::string_view line, std::string_view next) {
  return HandStartProbe::probe(a, line, next);
}
}  // namespace

static std::vector<Cut> find_cuts(const PokerStarsStyleAdapter& a, std::string_view text,
                                  bool mid_line,
                                  bool (*check)(const PokerStarsStyleAdapter&, std::string_view,
                                                std::string_view)) {
  std::vector<Cut> cuts;
  const std::vector<std::string>& lits = a.settings().hand_start_literals;
  if (lits.empty()) return cuts;
  // One pass for the prefix every literal shares ("PokerStars "), then each
  // literal at the hits.
  std::string_view common = lits[0];
  for (const std::string& lit : lits) {
    size_t k = 0;
    while (k < common.size() && k < lit.size() && common[k] == lit[k]) ++k;
    common = common.substr(0, k);
  }
  std::vector<std::string_view> needles;
  if (common.empty())
    needles.assign(lits.begin(), lits.end());
  else
    needles.push_back(common);
  for (std::string_view needle : needles) {
    // A "#" is rare in hand text: a needle that has one is searched by it
    // (one library scan between hands) rather than by its first and last bytes.
    const size_t hash = needle.find('#');
    size_t p = 0;
    while (p < text.size()) {
      size_t q = hash != npos ? find_by(text, needle, hash, p) : find_lit(text, needle, p);
      if (q == npos) break;
      p = q + 1;
      std::string_view at = text.substr(q);
      bool any = false;
      for (const std::string& lit : lits) any = any || starts_with(at, lit);
      if (!any) continue;
      bool ls = at_line_start(text, q);
      if (!ls && !mid_line) continue;
      // The hit's line and the next one (the hit's line end found once).
      size_t e = line_end(text, q), f = e;
      while (f < text.size() && (text[f] == '\n' || text[f] == '\r')) ++f;
      if (!check(a, text.substr(q, e - q), line_at(text, f))) continue;
      cuts.push_back({q, !ls});
    }
  }
  // (One needle finds its cuts in order: nothing to sort nor merge then.)
  if (std::adjacent_find(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) {
        return x.pos >= y.pos;
      }) == cuts.end())
    return cuts;
  std::sort(cuts.begin(), cuts.end(), [](const Cut& x, const Cut& y) { return x.pos < y.pos; });
  cuts.erase(std::unique(cuts.begin(), cuts.end(),
                         [](const Cut& x, const Cut& y) { return x.pos == y.pos; }),
             cuts.end());
  return cuts;
}

namespace {
struct Piece {
  std::string_view text;
  bool glued;  // ended by a hand start in the middle of a line
};

std::vector<Piece> pieces_of(const PokerStarsStyleAdapter& a, std::string_view text, bool mid) {
  std::vector<Cut> cuts = find_cuts(a, text, mid, check_start);
  std::vector<Piece> out;
  size_t prev = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    size_t end = k < cuts.size() ? cuts[k].pos : text.size();
    std::string_view piece = trim(text.substr(prev, end - prev));
    if (!piece.empty()) out.push_back({piece, k < cuts.size() && cuts[k].mid_line});
    prev = end;
  }
  return out;
}
}  // namespace

std::vector<std::string> PokerStarsStyleAdapter::split_hands(std::string_view text) const {
  std::vector<std::string> out;
  for (const Piece& p : pieces_of(*this, text, !s_.hand_start_literals.empty() &&
                                                   s_.hand_start_literals[0] != "Hand #"))
    out.emplace_back(p.text);
  return out;
}

ParseResult PokerStarsStyleAdapter::parse_file(std::string_view raw) const {
  std::string decoded;
  std::string_view text = raw;
  if (needs_decoding(raw)) {
    decoded = decode_hand_history_text(raw);
    text = decoded;
  }
  ParseResult result;
  std::vector<Piece> pieces = pieces_of(*this, text, !s_.hand_start_literals.empty() &&
                                                         s_.hand_start_literals[0] != "Hand #");
  result.hands.reserve(pieces.size());
  for (const Piece& p : pieces) {
    // Each document is built in its place in the list (no move after).
    ohh::OHHDocument& doc = result.hands.emplace_back();
    try {
      if (p.glued) throw ParseError("truncated hand");
      parse_into(p.text, doc);
    } catch (const SkippedHand& e) {
      result.hands.pop_back();
      result.skipped.emplace_back(e.what());
    } catch (const Error& e) {
      result.hands.pop_back();
      result.errors.push_back({std::string(p.text), e.what()});
    }
  }
  return result;
}

// ------------------------------------------------------------ header steps

std::string PokerStarsStyleAdapter::hand_id(std::string_view header) const {
  size_t hash = header.find('#');
  if (hash != npos) {
    size_t i = hash + 1, j = i;
    while (j < header.size() && (is_word_char(header[j]) && header[j] != '\'')) ++j;
    if (j > i && j < header.size() && header[j] == ':') return std::string(header.substr(i, j - i));
  }
  throw ParseError("could not parse hand id from hand header");
}

std::string PokerStarsStyleAdapter::timestamp(std::string_view header) const {
  int y, mo, d, hh, mi, ss;
  size_t end;
  // Prefer a bracketed Eastern time ("[2016/11/26 15:17:57 ET]").
  for (size_t b = header.find('['); b != npos; b = header.find('[', b + 1)) {
    if (timestamp_at(header, b + 1, y, mo, d, hh, mi, ss, end) &&
        at(header, end, " ET]"))
      return iso_time(y, mo, d, hh, mi, ss, "America/New_York");
  }
  // A date has its first "/" four digits in: only those places are tried.
  for (size_t q = header.find('/', 4); q != npos; q = header.find('/', q + 1)) {
    size_t i = q - 4;
    if (i + 18 > header.size()) break;
    if (!is_digit(header[i]) || (i > 0 && is_digit(header[i - 1]))) continue;
    if (!timestamp_at(header, i, y, mo, d, hh, mi, ss, end)) continue;
    size_t w = skip_blanks(header, end);
    size_t we = w;
    while (we < header.size() && header[we] >= 'A' && header[we] <= 'Z') ++we;
    const char* zone = we > w && we - w <= 4 ? zone_for(header.substr(w, we - w)) : nullptr;
    return iso_time(y, mo, d, hh, mi, ss, zone);
  }
  throw ParseError("could not parse timestamp from hand header");
}

std::string_view PokerStarsStyleAdapter::game_name(std::string_view header) const {
  return header_game_segment_default(header);
}

namespace {
// Reads "[sym]a/[sym]b[/[sym]c]" starting at s[i]; the numbers may carry a
// glyph after them. Returns the count of numbers read (0, 2 or 3).
int stake_numbers(std::string_view s, size_t i, double v[3], size_t& end, bool decimal_comma) {
  int n = 0;
  size_t p = i;
  while (n < 3) {
    double x;
    size_t e;
    size_t q = p;
    if (q < s.size() && !is_digit(s[q]) && !is_blank(s[q]) && s[q] != '/' && s[q] != ')')
      q += cp_len(s, q);
    if (!amount_at(s, q, x, e, decimal_comma)) break;
    // glyphs after the number (e.g. "€")
    while (e < s.size() && !is_digit(s[e]) && !is_blank(s[e]) && s[e] != '/' && s[e] != ')' &&
           (unsigned char)s[e] >= 0x80)
      e += cp_len(s, e);
    v[n++] = x;
    p = e;
    if (n < 3 && p < s.size() && s[p] == '/') {
      ++p;
      p = skip_blanks(s, p);
      continue;
    }
    break;
  }
  end = p;
  return n >= 2 ? n : 0;
}
}  // namespace

PokerStarsStyleAdapter::Stakes PokerStarsStyleAdapter::stakes(std::string_view header) const {
  Stakes st;
  for (size_t open = header.find('('); open != npos; open = header.find('(', open + 1)) {
    size_t close = header.find(')', open);
    std::string_view group = header.substr(open + 1, (close == npos ? header.size() : close) - open - 1);
    double v[3];
    size_t end;
    int n = stake_numbers(group, 0, v, end, false);
    size_t at = 0;
    if (!n) {
      // "Hold'em No Limit, $0.10/$0.25 USD": stakes later in the group
      for (size_t k = 0; k < group.size() && !n; ++k) {
        if (is_digit(group[k]) && (k == 0 || !is_digit(group[k - 1])) &&
            (k == 0 || group[k - 1] == ' ' || (unsigned char)group[k - 1] >= 0x80 ||
             group[k - 1] == '$')) {
          size_t start = (k > 0 && group[k - 1] != ' ') ? k - 1 : k;
          while (start > 0 && ((unsigned char)group[start] & 0xC0) == 0x80) --start;
          n = stake_numbers(group, start, v, end, false);
          at = start;
        }
      }
      if (!n) continue;
    }
    (void)at;
    st.sb = v[0];
    st.bb = v[1];
    if (n == 3) st.ante = 0.0;  // a third leg is an ante leg the family ignores
    std::string_view rest = group.substr(end);
    if (n == 2) {
      std::string_view word = trim(rest);
      if (!word.empty() && word.size() <= 4 &&
          std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        st.currency = std::string(word);
    }
    size_t cap = find_by(rest, " Cap", 1);
    if (cap != npos) {
      // "$10/$20 - $400 Cap - USD"
      size_t k = cap;
      while (k > 0 && rest[k - 1] != ' ') --k;
      double c;
      size_t e;
      if (symbol_amount_at(rest, k, c, e)) st.cap = c;
      std::string_view tail = trim(rest.substr(cap + 4));
      while (!tail.empty() && (tail[0] == '-' || tail[0] == ' ')) tail.remove_prefix(1);
      if (tail.size() == 3) st.currency = std::string(tail);
    }
    return st;
  }
  return st;
}

std::string PokerStarsStyleAdapter::table_name(std::string_view t) const {
  size_t q = find_by(t, "Table '", 6);
  if (q != npos) {
    size_t e = t.find('\'', q + 7);
    if (e != npos) return std::string(t.substr(q + 7, e - q - 7));
  }
  size_t m = t.find("-max");
  if (m != npos) {
    size_t k = m;
    while (k > 0 && is_digit(t[k - 1])) --k;
    if (k < m && k > 0 && is_blank(t[k - 1])) return std::string(trim(t.substr(0, k)));
  }
  return "";
}

int PokerStarsStyleAdapter::button_seat(const Work& w) const {
  std::string_view t = w.lines.size() > 1 ? w.lines[1] : std::string_view();
  size_t p = find_by(t, "Seat #", 5);
  if (p != npos) {
    size_t i = p + 6, j = i;
    while (j < t.size() && is_digit(t[j])) ++j;
    if (j > i && at(t, j, " is the button")) {
      int v = 0;
      std::from_chars(t.data() + i, t.data() + j, v);
      return v;
    }
  }
  return 0;
}

void PokerStarsStyleAdapter::tournament(std::string_view header, ohh::OHHHand& h) const {
  size_t p = find_by(header, "Tournament #", 11);
  if (p == npos) return;
  h.tournament = true;
  ohh::TournamentInfo ti;
  size_t i = p + 12, j = i;
  while (j < header.size() && is_word_char(header[j])) ++j;
  if (j > i) ti.tournament_number = std::string(header.substr(i, j - i));
  // Buy-in "$0.91+$0.09 USD" or "$12.30+$12.25+$2.45 USD" after the comma.
  if (j < header.size() && header[j] == ',') {
    std::string_view rest = trim(header.substr(j + 1));
    double v[3];
    int n = 0;
    size_t k = 0;
    while (n < 3) {
      double x;
      size_t e;
      if (!symbol_amount_at(rest, k, x, e)) break;
      v[n++] = x;
      k = e;
      if (k < rest.size() && rest[k] == '+') ++k;
      else break;
    }
    if (n >= 2) {
      ti.buyin_amount = v[0];
      if (n == 3) {
        ti.bounty_fee_amount = v[1];
        ti.fee_amount = v[2];
      } else {
        ti.fee_amount = v[1];
      }
      std::string_view after = trim(rest.substr(k));
      if (after.size() >= 3 && std::all_of(after.begin(), after.begin() + 3,
                                           [](char c) { return c >= 'A' && c <= 'Z'; }))
        ti.currency = std::string(after.substr(0, 3));
    }
    std::string_view name = trim(header_game_segment_default(header));
    size_t comma = name.find(", ");
    if (comma != npos) ti.name = std::string(trim(name.substr(comma + 2)));
  }
  h.tournament_info = ti;
}

// ------------------------------------------------------------ body steps

bool PokerStarsStyleAdapter::seat_line(std::string_view line, Seat& out) const {
  if (!starts_with(line, "Seat ")) return false;
  size_t i = 5, j = i;
  while (j < line.size() && is_digit(line[j])) ++j;
  if (j == i || !at(line, j, ": ")) return false;
  // The seat number; one too large for an int reads as 0.
  long long number = 0;
  for (size_t k = i; k < j && number <= INT_MAX; ++k) number = number * 10 + (line[k] - '0');
  int seat = number <= INT_MAX ? static_cast<int>(number) : 0;
  std::string_view rest(line.data() + j + 2, line.size() - j - 2);
  // The last parenthesised group that holds a stack.
  auto last_open = [&rest](size_t before) -> size_t {  // rest.rfind('(', before - 1)
    const void* p = memrchr(rest.data(), '(', before);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - rest.data()) : npos;
  };
  for (size_t open = last_open(rest.size()); open != npos && open > 0; open = last_open(open)) {
    double stack;
    size_t e;
    if (!symbol_amount_at(rest, open + 1, stack, e)) continue;
    // glyphs after the amount ("445.97€") and " in chips"
    while (e < rest.size() && (unsigned char)rest[e] >= 0x80) e += cp_len(rest, e);
    e = skip_blanks(rest, e);
    if (at(rest, e, "in chips")) e = skip_blanks(rest, e + 8);
    double bounty = 0.0;
    if (e < rest.size() && rest[e] == ',') {
      size_t b = skip_blanks(rest, e + 1);
      double bv;
      size_t be;
      if (symbol_amount_at(rest, b, bv, be)) {
        while (be < rest.size() && (unsigned char)rest[be] >= 0x80) be += cp_len(rest, be);
        if (rest.substr(skip_blanks(rest, be), 6) == "bounty") bounty = bv;
      }
      size_t close = rest.find(')', e);
      if (close == npos) continue;
      e = close;
    }
    if (e >= rest.size() || rest[e] != ')') continue;
    if (open == 0 || !is_blank(rest[open - 1])) continue;
    out.seat = seat;
    out.name = trim(std::string_view(rest.data(), open - 1));  // (rest[open - 1] is a blank)
    out.stack = stack;
    out.bounty = bounty;
    out.sitting_out = rest.size() - e > 11 && contains(rest.substr(e), "sitting out");
    return true;
  }
  return false;
}

int PokerStarsStyleAdapter::street_marker(std::string_view line, Marker& out) const {
  if (!starts_with(line, "***")) return 0;
  size_t p = skip_ordinal(line, skip_blanks(line, 3));
  const char* street = nullptr;
  size_t sl = 0;
  if (at(line, p, "FLOP")) street = "Flop", sl = 4;
  else if (at(line, p, "TURN")) street = "Turn", sl = 4;
  else if (at(line, p, "RIVER")) street = "River", sl = 5;
  if (!street) return 0;
  p += sl;
  if (p < line.size() && is_word_char(line[p])) return 0;  // "FLOPS", not a marker word
  p = skip_blanks(line, p);
  while (p < line.size() && is_digit(line[p])) ++p;  // run number
  p = skip_blanks(line, p);
  if (!at(line, p, "***")) return -1;
  p += 3;
  if (p < line.size() && line[p] == ':') ++p;  // "*** FLOP ***: [..]"
  p = skip_blanks(line, p);
  // The first, second and last bracket groups are all the rules look at.
  std::string_view first, second, last;
  size_t groups = 0;
  while (p < line.size() && line[p] == '[') {
    size_t e = line.find(']', p);
    if (e == npos) return -1;
    last = line.substr(p + 1, e - p - 1);
    if (groups == 0) first = last;
    if (groups == 1) second = last;
    ++groups;
    p = skip_blanks(line, e + 1);
  }
  if (groups == 0) return -1;
  std::string_view g = s_.street_cards_last_group ? last : (groups >= 2 ? second : first);
  out.street = street;
  out.cards = raw_tokens(g);
  return 1;
}

bool PokerStarsStyleAdapter::showdown_marker(std::string_view line) const {
  if (!starts_with(line, "*** ")) return false;
  size_t p = skip_ordinal(line, 4);
  if (!at(line, p, "SHOW")) return false;
  p = skip_blanks(line, p + 4);
  if (!at(line, p, "DOWN")) return false;
  p += 4;
  size_t q = skip_blanks(line, p);
  size_t r = q;
  while (r < line.size() && is_digit(line[r])) ++r;
  if (r > q) p = r;
  return at(line, p, " ***");
}

PokerStarsStyleAdapter::ActionRead PokerStarsStyleAdapter::action_text(std::string_view t) const {
  ActionRead a;
  // (The two bare words, half of all actions, cannot say all-in.)
  if (t == "folds") {
    a.action = kFold;
    return a;
  }
  if (t == "checks") {
    a.action = kCheck;
    return a;
  }
  a.allin = says_all_in(t);
  if (starts_with(t, "calls")) {
    a.action = kCall;
    a.amount = first_amount(t).value_or(0.0);
  } else if (starts_with(t, "bets")) {
    a.action = kBet;
    a.amount = first_amount(t).value_or(0.0);
  } else if (starts_with(t, "raises")) {
    a.action = kRaise;
    a.amount = raise_to_amount(t);
  } else if (starts_with(t, "caps")) {
    a.action = kRaise;
    a.amount = first_amount(t).value_or(0.0);
  } else if (starts_with(t, "RETURN")) {
    a.action = kReturn;
    a.amount = first_amount(t).value_or(0.0);
  }
  return a;
}

std::optional<double> PokerStarsStyleAdapter::winner_rest(std::string_view rest) const {
  if (!starts_with(rest, "collected ")) return std::nullopt;
  double v;
  size_t e;
  if (!symbol_amount_at(rest, 10, v, e)) return std::nullopt;
  while (e < rest.size() && (unsigned char)rest[e] >= 0x80) e += cp_len(rest, e);
  e = skip_blanks(rest, e);
  if (!at(rest, e, "from ")) return std::nullopt;
  if (rest.find("pot", e + 5) == npos) return std::nullopt;
  return v;
}

std::optional<double> PokerStarsStyleAdapter::rake(const Work& w, double* jackpot) const {
  for (size_t i = w.summary; i < w.lines.size(); ++i) {
    std::string_view l = w.lines[i];
    if (!starts_with(l, "Total pot")) continue;
    // Every field below begins "| ": a line without a bar has none.
    size_t bar = l.find('|');
    if (bar == npos) {
      *jackpot = 0.0;
      return std::nullopt;
    }
    double rake = 0.0, jp = 0.0;
    bool found = false;
    struct F {
      std::string_view key;
      bool is_rake;
    };
    static constexpr F fields[] = {{"| Rake ", true},   {"| Jackpot ", false}, {"| JP Fee ", false},
                                   {"| Bingo ", false}, {"| Fortune ", false}, {"| Tax ", true}};
    constexpr size_t kFields = sizeof fields / sizeof fields[0];
    static_assert(fields[0].key[2] == 'R' && fields[1].key[2] == 'J' && fields[2].key[2] == 'J' &&
                  fields[3].key[2] == 'B' && fields[4].key[2] == 'F' && fields[5].key[2] == 'T');
    // Each field's first occurrence, read in one walk over the bars; the
    // sums are then made in the table's order.
    double value[kFields];
    bool seen[kFields] = {}, read[kFields] = {};
    for (size_t p = bar; p != npos; p = l.find('|', p + 1)) {
      // (The word's first letter picks the keys to try: "Rake", "Jackpot" or
      // "JP Fee", "Bingo", "Fortune", "Tax".)
      const char first = p + 2 < l.size() ? l[p + 2] : '\0';
      size_t k0, k1;
      switch (first) {
        case 'R': k0 = 0, k1 = 1; break;
        case 'J': k0 = 1, k1 = 3; break;
        case 'B': k0 = 3, k1 = 4; break;
        case 'F': k0 = 4, k1 = 5; break;
        case 'T': k0 = 5, k1 = 6; break;
        default: continue;
      }
      for (size_t k = k0; k < k1; ++k) {
        if (seen[k] || fields[k].key[2] != first || !at(l, p, fields[k].key)) continue;
        seen[k] = true;
        size_t e, q = skip_blanks(l, p + fields[k].key.size());
        if (q + 1 < l.size() && l[q] == '$' && l[q + 1] == '0' &&
            (q + 2 == l.size() || l[q + 2] == ' ')) {
          // "$0": GGPoker prints every field, most of them empty.
          value[k] = 0.0;
          read[k] = true;
        } else {
          read[k] = symbol_amount_at(l, q, value[k], e);
        }
        break;
      }
    }
    for (size_t k = 0; k < kFields; ++k) {
      if (!read[k]) continue;
      found = true;
      (fields[k].is_rake ? rake : jp) += value[k];
    }
    *jackpot = jp;
    if (found) return rake;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> PokerStarsStyleAdapter::hero(const Work& w) const {
  for (std::string_view l : w.lines) {
    if (!starts_with(l, "Dealt to ")) continue;
    for (size_t b = find_blank_bracket(l, 9); b != npos; b = find_blank_bracket(l, b + 1)) {
      std::string_view name = l.substr(9, b - 9);
      for (size_t k = 0; k < w.seats.size(); ++k)
        if (w.seats[k].name == name) return static_cast<int>(k);
    }
  }
  return std::nullopt;
}

namespace {
// a[0..n) == b[0..n), eight bytes at a time (names are short; a library call
// costs more than the comparison).
inline bool same_bytes(const char* a, const char* b, size_t n) {
  auto load8 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    for (size_t k = 0; k + 8 <= n; k += 8)
      if (load8(a + k) != load8(b + k)) return false;
    return load8(a + n - 8) == load8(b + n - 8);  // the last bytes, overlapping
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}
}  // namespace

int PokerStarsStyleAdapter::owner_of(const Work& w, std::string_view line, std::string_view sep,
                                     size_t* rest) const {
  if (line.empty()) return -1;
  if (w.by_len.size() <= 32) {
    // Only the names that begin with the line's first byte, longest first.
    for (uint32_t m = w.by_first[static_cast<unsigned char>(line[0])]; m; m &= m - 1) {
      int k = w.by_len[static_cast<size_t>(__builtin_ctz(m))];
      std::string_view n = w.seats[k].name;
      if (line.size() >= n.size() + sep.size() && same_bytes(line.data(), n.data(), n.size()) &&
          same_bytes(line.data() + n.size(), sep.data(), sep.size())) {
        *rest = n.size() + sep.size();
        return k;
      }
    }
    return -1;
  }
  for (int k : w.by_len) {
    std::string_view n = w.seats[k].name;
    if (line.size() >= n.size() + sep.size() && n[0] == line[0] &&
        line.compare(0, n.size(), n) == 0 &&
        line.compare(n.size(), sep.size(), sep) == 0) {
      *rest = n.size() + sep.size();
      return k;
    }
  }
  return -1;
}

int PokerStarsStyleAdapter::owner_blank_or_colon(const Work& w, std::string_view line,
                                                 size_t* rest) const {
  if (line.empty() || w.by_len.size() > 32) {
    int who = owner_of(w, line, " ", rest);
    return who >= 0 ? who : owner_of(w, line, ": ", rest);
  }
  int colon = -1;
  for (uint32_t m = w.by_first[static_cast<unsigned char>(line[0])]; m; m &= m - 1) {
    int k = w.by_len[static_cast<size_t>(__builtin_ctz(m))];
    std::string_view n = w.seats[k].name;
    if (line.size() <= n.size() || !same_bytes(line.data(), n.data(), n.size())) continue;
    if (line[n.size()] == ' ') {
      *rest = n.size() + 1;
      return k;
    }
    if (colon < 0 && line[n.size()] == ':' && line.size() > n.size() + 1 && line[n.size() + 1] == ' ')
      colon = k;
  }
  if (colon >= 0) *rest = w.seats[colon].name.size() + 2;
  return colon;
}

namespace {
// Fills `o` for line `l`: one walk over the names that may begin it.
void match_owners(const PokerStarsStyleAdapter::Work& w, std::string_view l,
                  PokerStarsStyleAdapter::Work::LineOwners& o) {
  o.ready = 1;
  if (l.empty()) return;
  auto consider = [&](int k) {
    std::string_view n = w.seats[k].name;
    // (The last byte first: names sharing a first byte tend to differ there.)
    if (l.size() < n.size() || l[n.size() - 1] != n.back() ||
        !same_bytes(l.data(), n.data(), n.size()))
      return false;
    if (o.any < 0) o.any = k;
    if (l.size() > n.size()) {
      char c = l[n.size()];
      if (c == ' ' && o.blank < 0) o.blank = k;
      if (c == ':') {
        if (o.colon < 0) o.colon = k;
        if (o.colon_blank < 0 && l.size() > n.size() + 1 && l[n.size() + 1] == ' ')
          o.colon_blank = k;
      }
    }
    // Only a name that begins this one may also begin the line.
    return w.prefix_free || (o.blank >= 0 && o.colon_blank >= 0);
  };
  if (w.by_len.size() <= 32) {
    for (uint32_t m = w.by_first[static_cast<unsigned char>(l[0])]; m; m &= m - 1)
      if (consider(w.by_len[static_cast<size_t>(__builtin_ctz(m))])) return;
    return;
  }
  for (int k : w.by_len)
    if (w.seats[k].name[0] == l[0] && consider(k)) return;
}
}  // namespace

PokerStarsStyleAdapter::Sep PokerStarsStyleAdapter::sep_kind(std::string_view sep) {
  if (sep == ": ") return Sep::kColonBlank;
  if (sep == " ") return Sep::kBlank;
  if (sep == ":") return Sep::kColon;
  if (sep.empty()) return Sep::kNone;
  return Sep::kOther;
}

int PokerStarsStyleAdapter::owner_at(Work& w, size_t i, std::string_view sep, size_t* rest) const {
  return owner_at(w, i, sep_kind(sep), sep, rest);
}

// (Inline: called for every line by several steps; only this file calls it.)
[[gnu::always_inline]] inline int PokerStarsStyleAdapter::owner_at(Work& w, size_t i, Sep kind,
                                                                   std::string_view sep,
                                                                   size_t* rest) const {
  if (kind == Sep::kOther) return owner_of(w, w.lines[i], sep, rest);
  Work::LineOwners& o = w.owners[i];
  if (!o.ready) match_owners(w, w.lines[i], o);
  int who = kind == Sep::kColonBlank ? o.colon_blank
            : kind == Sep::kBlank    ? o.blank
            : kind == Sep::kColon    ? o.colon
                                     : o.any;
  if (who >= 0) *rest = w.seats[who].name.size() + sep.size();
  return who;
}

[[gnu::always_inline]] inline int PokerStarsStyleAdapter::owner_blank_or_colon_at(
    Work& w, size_t i, size_t* rest) const {
  Work::LineOwners& o = w.owners[i];
  if (!o.ready) match_owners(w, w.lines[i], o);
  if (o.blank >= 0) {
    *rest = w.seats[o.blank].name.size() + 1;
    return o.blank;
  }
  if (o.colon_blank >= 0) *rest = w.seats[o.colon_blank].name.size() + 2;
  return o.colon_blank;
}

// ------------------------------------------------------------ the hand

void PokerStarsStyleAdapter::read_players(Work& w) const {
  const std::string_view prefix = seat_prefix();
  for (size_t i = 1; i < w.summary; ++i) {
    if (!starts_with(w.lines[i], prefix)) continue;
    Seat s;
    if (!seat_line(w.lines[i], s)) continue;
    if (s.name.empty()) throw ParseError("empty screen name in seat " + std::to_string(s.seat));
    for (const Seat& o : w.seats)
      if (o.name.size() == s.name.size() && same_bytes(o.name.data(), s.name.data(), s.name.size()))
        throw ParseError("duplicate screen name in seats " + std::to_string(o.seat) + " and " +
                         std::to_string(s.seat));
    w.seats.push_back(s);
  }
  if (w.seats.size() < 2) throw ParseError("no players");
  // Longest name first, seat order among equals (an insertion sort: a
  // table's handful of names, and no scratch buffer).
  w.by_len.resize(w.seats.size());
  for (size_t k = 0; k < w.seats.size(); ++k) {
    size_t j = k;
    while (j > 0 && w.seats[w.by_len[j - 1]].name.size() < w.seats[k].name.size()) {
      w.by_len[j] = w.by_len[j - 1];
      --j;
    }
    w.by_len[j] = static_cast<int>(k);
  }
  if (w.by_len.size() <= 32) {
    for (size_t j = 0; j < w.by_len.size(); ++j)
      w.by_first[static_cast<unsigned char>(w.seats[w.by_len[j]].name[0])] |= 1u << j;
    // Does a name begin a longer one? (Names sharing a first byte only.)
    w.prefix_free = true;
    for (size_t j = 0; j < w.by_len.size() && w.prefix_free; ++j) {
      std::string_view longer = w.seats[w.by_len[j]].name;
      uint32_t m = w.by_first[static_cast<unsigned char>(longer[0])] & ~((2u << j) - 1);
      for (; m && w.prefix_free; m &= m - 1) {
        std::string_view shorter = w.seats[w.by_len[static_cast<size_t>(__builtin_ctz(m))]].name;
        if (shorter.size() < longer.size() && longer.compare(0, shorter.size(), shorter) == 0)
          w.prefix_free = false;
      }
    }
  }
  w.h->players.reserve(w.seats.size());
  for (size_t k = 0; k < w.seats.size(); ++k) {
    ohh::Player& p = w.h->players.emplace_back();
    p.id = static_cast<int>(k);
    p.seat = w.seats[k].seat;
    p.name.assign(w.seats[k].name.data(), w.seats[k].name.size());
    p.starting_stack = w.seats[k].stack;
    p.player_bounty = w.seats[k].bounty;
    if (w.seats[k].sitting_out) p.is_sitting_out = true;
  }
}

namespace {
Action make_action(int player, const char* what, double amount, bool allin,
                   const char* description = nullptr) {
  Action a;
  a.player_id = player;
  set_name(a.action, what);
  a.amount = amount;
  a.is_allin = allin;
  if (description) a.description = std::string(description);
  return a;
}
// make_action built in place at the end of `out`.
void emplace_action(std::vector<Action>& out, int player, const char* what, double amount,
                    bool allin, const char* description = nullptr) {
  Action& a = out.emplace_back();
  a.player_id = player;
  set_name(a.action, what);
  a.amount = amount;
  a.is_allin = allin;
  if (description) a.description = std::string(description);
}
}  // namespace

// Reads one post line's text (after the owner's separator); appends the
// resulting actions. False when the text is not a post.
static bool read_post(int who, std::string_view t, double bb, double sb,
                      std::vector<Action>& out) {
  // Most owned lines are no post: the text is tested before it is read.
  if (!starts_with(t, "posts") && !starts_with(t, "straddle")) return false;
  bool allin = says_all_in(t);
  if (starts_with(t, "straddle") || starts_with(t, "posts straddle")) {
    double amount = first_amount(t).value_or(0.0);
    Action a = make_action(who, kExtra, amount, allin, "straddle");
    a.action_number = -1;  // marks a street total to turn into an increment
    out.push_back(a);
    return true;
  }
  if (!starts_with(t, "posts")) return false;
  // The common wordings first, told apart by the word after "posts ".
  std::string_view kind = tail(t, 5);
  if (starts_with(kind, " the ")) kind = tail(kind, 4);
  const bool small = starts_with(kind, " small blind"), big = !small && starts_with(kind, " big blind");
  const bool ante = !small && !big && starts_with(kind, " ante");
  const bool oop = (small || big) && find_by(t, "out of position", 5) != npos;
  // The amount is the first in the text: the wording before it has no digits.
  const size_t skip = !(small || big || ante)   ? 0
                      : small                  ? t.size() - kind.size() + 12
                      : big                    ? t.size() - kind.size() + 10
                                               : t.size() - kind.size() + 5;
  const double amount = first_amount(t, skip).value_or(0.0);
  if (small) {
    if (oop && sb > 0 && amount > sb + 1e-9) {
      emplace_action(out, who, kExtra, sb, false, "dead");
      emplace_action(out, who, kExtra, amount - sb, allin);
    } else if (oop) {
      emplace_action(out, who, kExtra, amount, allin, "dead");
    } else {
      emplace_action(out, who, kPostSB, amount, allin);
    }
    return true;
  }
  if (big) {
    emplace_action(out, who, oop ? kExtra : kPostBB, amount, allin);
    return true;
  }
  if (ante) {
    emplace_action(out, who, kPostAnte, amount, allin);
    return true;
  }
  if (contains(t, "blind")) {
    if (contains(t, "&") || contains(t, " and big")) {
      // "posts small & big blinds": the big blind is live, the rest is dead.
      double live = bb > 0 ? std::min(bb, amount) : amount;
      emplace_action(out, who, kExtra, live, allin);
      if (amount - live > 1e-9)
        emplace_action(out, who, kExtra, amount - live, false, "dead");
    } else if (contains(t, "missed") || contains(t, "dead")) {
      emplace_action(out, who, kExtra, amount, allin, "dead");
    } else {
      emplace_action(out, who, kExtra, amount, allin);
    }
    return true;
  }
  return false;
}

void PokerStarsStyleAdapter::read_blinds(Work& w) const {
  size_t end = (s_.blinds_whole_hand || w.hole == npos) ? w.summary : w.hole;
  const Sep kind = sep_kind(s_.separator);
  for (size_t i = 1; i < end; ++i) {
    std::string_view l = w.lines[i];
    if (l.empty()) continue;
    if (starts_with(l, "Cash Drop to Pot")) {
      Action a;
      a.action = "Post Extra Blind";
      a.amount = first_amount(l).value_or(0.0);
      a.description = "Cash Drop to Pot";
      w.blinds.push_back(a);
      w.consumed[i] = 1;
      continue;
    }
    // (A post's text begins "posts" or "straddle": read_post says.)
    size_t r;
    int who = owner_at(w, i, kind, s_.separator, &r);
    if (who < 0) continue;
    std::string_view t = trim(tail(l, r));
    if (t.empty() || (t[0] != 'p' && t[0] != 's')) continue;  // no post ("posts", "straddle")
    if (read_post(who, t, w.stakes.bb, w.stakes.sb, w.blinds)) w.consumed[i] = 1;
  }
}

namespace {
// At most how many actions the lines from `from` to the next street, showdown
// or summary marker can give: the lines there not read by the blinds step.
// (Rounds are reserved to this: a document is kept until its batch is
// stored, so unused slots cost memory traffic, and growing one moves every
// action.)
size_t action_room(const PokerStarsStyleAdapter::Work& w, size_t from) {
  size_t n = 0;
  for (size_t i = from; i < w.lines.size(); ++i) {
    std::string_view l = w.lines[i];
    if (l.empty() || w.consumed[i]) continue;
    // (Winamax's preflop marker opens no round.)
    if (maybe_marker(l)) {
      if (!at(l, 3, " PRE-FLOP")) break;
      continue;
    }
    ++n;
  }
  return n;
}
}  // namespace

void PokerStarsStyleAdapter::walk_rounds(Work& w) const {
  // Room for preflop and a round a marker line (streets, the showdown).
  std::vector<Round>& rounds = w.h->rounds;
  rounds.reserve(1 + w.marker_lines);
  rounds.push_back(Round{0, "Preflop", {}, {}});
  size_t start = s_.action_start == "HOLE CARDS" ? w.hole : npos;
  for (size_t i = 1; start == npos && i < w.lines.size(); ++i) {
    if (contains(w.lines[i], s_.action_start)) {
      start = i;
      break;
    }
  }
  // Blinds come first in preflop, straddle totals turned into increments.
  {
    std::vector<Action>& pre = rounds.back().actions;
    pre.reserve(w.blinds.size() + (start == npos ? 0 : action_room(w, start + 1)));
    double small[16];
    std::vector<double> large;
    double* street = small;
    if (w.seats.size() > 16) {
      large.resize(w.seats.size());
      street = large.data();
    }
    std::fill(street, street + w.seats.size(), 0.0);
    for (Action& a : w.blinds) {
      if (a.action_number == -1 && a.player_id) {
        double total = a.amount;
        a.amount = std::max(0.0, total - street[*a.player_id]);
        a.amount = std::round(a.amount * 1e6) / 1e6;
      }
      if (a.player_id && a.action != "Post Ante" &&
          !(a.description && *a.description == "dead"))
        street[*a.player_id] += a.amount;
      pre.push_back(std::move(a));
    }
  }
  if (start == npos) return;
  int counter = 0;
  Round* cur = &rounds.back();
  const Sep kind = sep_kind(s_.separator);
  auto add = [&](Action a) {
    a.action_number = ++counter;
    cur->actions.push_back(std::move(a));
  };
  for (size_t i = start + 1; i < w.lines.size(); ++i) {
    std::string_view l = w.lines[i];
    if (l.empty() || w.consumed[i]) continue;
    if (maybe_marker(l)) {
      Marker m;
      int sm = street_marker(l, m);
      if (sm < 0) throw ParseError("unreadable street marker: " + std::string(l.substr(0, 80)));
      if (sm > 0) {
        cur = &rounds.emplace_back();
        cur->id = static_cast<int>(rounds.size()) - 1;
        cur->street = m.street;
        cur->cards = std::move(m.cards);
        cur->actions.reserve(action_room(w, i + 1));
        counter = 0;
        continue;
      }
      if (showdown_marker(l)) break;
    }
    if (starts_with(l, s_.summary)) break;
    if (starts_with(l, "Dealt to ")) {
      bool done = false;
      for (size_t b = find_blank_bracket(l, 9); b != npos && !done;
           b = find_blank_bracket(l, b + 1)) {
        std::string_view name = l.substr(9, b - 9);
        for (size_t k = 0; k < w.seats.size(); ++k) {
          if (w.seats[k].name != name) continue;
          size_t e = l.find(']', b);
          std::string_view g = l.substr(b + 2, (e == npos ? l.size() : e) - b - 2);
          Action a = make_action(static_cast<int>(k), "Dealt Cards", 0.0, false);
          a.cards = card_tokens(g);
          add(std::move(a));
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    if (starts_with(l, "Uncalled bet (")) {
      double v;
      size_t e;
      if (symbol_amount_at(l, 14, v, e) && at(l, e, ") returned to ")) {
        std::string_view name = l.substr(e + 14);
        for (size_t k = 0; k < w.seats.size(); ++k)
          if (w.seats[k].name == name) {
            add(make_action(static_cast<int>(k), kReturn, v, false));
            break;
          }
        continue;
      }
    }
    size_t r;
    int who = owner_at(w, i, kind, s_.separator, &r);
    if (who < 0) continue;
    std::string_view t = trim(tail(l, r));
    ActionRead ar = action_text(t);
    if (ar.action) {
      // Built in place: this is most of a hand's actions.
      Action& a = cur->actions.emplace_back();
      a.action_number = ++counter;
      a.player_id = who;
      set_name(a.action, ar.action);
      a.amount = ar.amount;
      a.is_allin = ar.allin;
      if (ar.description) a.description = std::string(ar.description);
      continue;
    }
    std::vector<Action> posts;
    if (read_post(who, t, w.stakes.bb, w.stakes.sb, posts)) {
      for (Action& a : posts) {
        if (a.action_number == -1) a.action_number = 0, a.description = "straddle";
        add(std::move(a));
      }
      continue;
    }
    if (!quiet_verb(t) && carries_amount(t))
      throw ParseError("unknown action with an amount: " + std::string(t.substr(0, 80)));
  }
}

void PokerStarsStyleAdapter::read_showdown(Work& w) const {
  size_t from = w.hole == npos ? 0 : w.hole;
  std::string_view sep = trim(s_.separator);
  const Sep kind = sep_kind(sep);
  std::vector<char>& shown = w.shown;
  shown.assign(w.seats.size(), 0);
  // The shows found (player, cards), then the round built to their number.
  struct Show {
    int who;
    std::string_view cards;
  };
  Show found[32];
  std::vector<Show> more;
  size_t count = 0;
  for (size_t i = from; i < w.summary; ++i) {
    std::string_view l = w.lines[i];
    size_t r;
    int who = owner_at(w, i, kind, sep, &r);
    if (who < 0 || shown[who]) continue;
    size_t p = skip_blanks(l, r);
    if (!at(l, p, "shows")) continue;
    size_t q = skip_blanks(l, p + 5);
    if (q == p + 5 || q >= l.size() || l[q] != '[') continue;
    size_t e = l.find(']', q);
    if (e == npos) continue;
    Show sh{who, l.substr(q + 1, e - q - 1)};
    if (count < 32) found[count] = sh;
    else more.push_back(sh);
    ++count;
    shown[who] = 1;
  }
  if (count == 0) return;
  std::vector<Action>& out = w.showdown.actions;
  out.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const Show& sh = k < 32 ? found[k] : more[k - 32];
    Action& a = out.emplace_back();
    a.action_number = static_cast<int>(k) + 1;
    a.player_id = sh.who;
    a.action = "Shows Cards";
    a.cards = card_tokens(sh.cards);
  }
}

void PokerStarsStyleAdapter::read_pots(Work& w) const {
  std::vector<ohh::Pot> pots;
  pots.reserve(1);
  const bool has_marker = w.first_showdown < w.summary;
  bool in_section = !has_marker;
  ohh::Pot cur;
  auto flush = [&]() {
    if (!cur.player_wins.empty()) {
      cur.number = 0;
      pots.push_back(std::move(cur));
    }
    cur = ohh::Pot();
  };
  for (size_t i = 0; i < w.summary; ++i) {
    std::string_view l = w.lines[i];
    if (has_marker && maybe_marker(l) && showdown_marker(l)) {
      flush();
      in_section = true;
      continue;
    }
    // Wins, cash-outs and insurance are lines of a seated player: the name,
    // then " " or ": ", then the wording.
    size_t r;
    int who = owner_blank_or_colon_at(w, i, &r);
    if (who < 0) continue;
    std::string_view rest = tail(l, r);
    auto paren_amount = [&](size_t from) { return first_amount(rest, from).value_or(0.0); };
    if (starts_with(rest, "cashed out the hand for ")) {
      // The printed amount is what the player received, the fee already
      // taken off (the fee is a whole percentage of amount plus fee). The
      // win records the gross amount and the fee, so amount minus fee is
      // the money received.
      size_t e = 0;
      double v = first_amount(rest, 24, &e).value_or(0.0);
      double fee = 0.0;
      size_t f = rest.find("Cash Out Fee ");
      if (f != npos) fee = first_amount(rest, f).value_or(0.0);
      w.cashout[who] = std::round((w.cashout[who] + v + fee) * 1e6) / 1e6;
      w.cashout_fee[who] += fee;
      w.has_cashout[who] = 1;
      continue;
    }
    if (starts_with(rest, "Receives Cashout")) {
      w.cashout[who] += paren_amount(0);
      w.has_cashout[who] = 1;
      continue;
    }
    if (starts_with(rest, "Pays Cashout Risk") || starts_with(rest, "pay premium of all-in insurance")) {
      w.cashout_fee[who] += paren_amount(0);
      w.has_cashout[who] = 1;
      continue;
    }
    if (!in_section) continue;
    if (rest.empty() || !is_blank(l[r - 1])) continue;
    std::optional<double> won = winner_rest(rest);
    if (!won) continue;
    bool found = false;
    for (auto& pw : cur.player_wins)
      if (pw.player_id == who) {
        pw.win_amount += *won;
        found = true;
      }
    if (!found) cur.player_wins.push_back({who, *won, {}, {}, {}, {}});
    cur.amount += *won;
  }
  flush();
  for (size_t k = 0; k < w.seats.size(); ++k) {
    if (!w.has_cashout[k]) continue;
    if (pots.empty()) pots.push_back(ohh::Pot());
    ohh::PlayerWin* pw = nullptr;
    for (auto& x : pots[0].player_wins)
      if (x.player_id == static_cast<int>(k)) pw = &x;
    if (!pw) {
      pots[0].player_wins.push_back({static_cast<int>(k), 0.0, {}, {}, {}, {}});
      pw = &pots[0].player_wins.back();
    }
    if (w.cashout[k] > 0) pw->cashout_amount = w.cashout[k];
    if (w.cashout_fee[k] > 0) pw->cashout_fee = w.cashout_fee[k];
  }
  for (auto& p : pots) {
    // Sums of decimal amounts: keep them at cents precision where they are.
    p.amount = std::round(p.amount * 1e6) / 1e6;
    for (auto& pw : p.player_wins) pw.win_amount = std::round(pw.win_amount * 1e6) / 1e6;
  }
  w.h->pots = std::move(pots);
}

namespace {

// Money the players put in (posts, calls, bets, raise increments, dead money,
// minus returns), and the last round's unmatched excess with its owner.
double money_put_in(const ohh::OHHHand& h, int* excess_player, double* excess, size_t* excess_round) {
  double total = 0.0;
  *excess = 0.0;
  *excess_player = -1;
  const size_t players = h.players.size();
  double small[16];
  std::vector<double> large;
  double* street = small;
  if (players > 16) {
    large.resize(players);
    street = large.data();
  }
  for (size_t ri = 0; ri < h.rounds.size(); ++ri) {
    const Round& r = h.rounds[ri];
    std::fill(street, street + players, 0.0);
    bool returned = false;
    for (const Action& a : r.actions) {
      MoneyKind kind = money_kind(a);
      if (kind == MoneyKind::kNone) continue;
      if (kind == MoneyKind::kDead) {
        total += a.amount;
        continue;
      }
      if (!a.player_id || *a.player_id < 0 || *a.player_id >= static_cast<int>(players)) continue;
      double& s = street[*a.player_id];
      if (kind == MoneyKind::kLive) {
        s += a.amount;
      } else if (kind == MoneyKind::kRaise) {
        s = std::max(s, a.amount);
      } else {
        total -= a.amount;
        returned = true;
      }
    }
    double top = 0.0, second = 0.0;
    int who = -1;
    for (size_t k = 0; k < players; ++k) {
      total += street[k];
      if (street[k] > top) {
        second = top;
        top = street[k];
        who = static_cast<int>(k);
      } else if (street[k] > second) {
        second = street[k];
      }
    }
    if (top > 0.0) {
      *excess = returned ? 0.0 : top - second;
      *excess_player = who;
      *excess_round = ri;
    }
  }
  return total;
}

}  // namespace

// The summary's "Total pot" settles two gaps real exports leave: a pot not
// awarded because its winner had cashed out (the site keeps it), and an
// uncalled last bet that old exports do not print as returned.
void PokerStarsStyleAdapter::settle_with_summary_total(Work& w, double rake_and_jackpot) const {
  std::optional<double> total_pot;
  for (size_t i = w.summary; i < w.lines.size(); ++i) {
    std::string_view l = w.lines[i];
    if (!starts_with(l, "Total pot")) continue;
    size_t p = skip_blanks(l, 9);
    double v;
    size_t e;
    if (symbol_amount_at(l, p, v, e) && (e >= l.size() || l[e] == ' ' || (unsigned char)l[e] >= 0x80))
      total_pot = v;
    break;
  }
  if (!total_pot) return;
  ohh::OHHHand& h = *w.h;
  int who;
  double excess;
  size_t round_index = 0;
  double put_in = money_put_in(h, &who, &excess, &round_index);
  double wins = 0.0;
  for (const auto& p : h.pots) wins += p.amount;
  constexpr double kCent = 0.005;
  if (std::fabs(put_in - *total_pot) > kCent && who >= 0 && excess > kCent &&
      std::fabs(put_in - excess - *total_pot) <= kCent) {
    Round& r = h.rounds[round_index];
    Action a = make_action(who, kReturn, std::round(excess * 1e6) / 1e6, false);
    a.action_number = static_cast<int>(r.actions.size()) + 1;
    r.actions.push_back(a);
  }
  bool cashed_out = std::any_of(w.has_cashout.begin(), w.has_cashout.end(), [](char c) { return c; });
  double unawarded = *total_pot - rake_and_jackpot - wins;
  if (cashed_out && !h.pots.empty() && unawarded > kCent)
    h.pots[0].amount = std::round((h.pots[0].amount + unawarded) * 1e6) / 1e6;
}

void PokerStarsStyleAdapter::Work::reset() {
  // A garbage chunk of millions of lines must not keep its buffers alive.
  constexpr size_t kKeep = 1 << 14;
  if (lines.capacity() > kKeep) std::vector<std::string_view>().swap(lines);
  if (consumed.capacity() > kKeep) std::vector<char>().swap(consumed);
  if (owners.capacity() > kKeep) std::vector<LineOwners>().swap(owners);
  lines.clear();
  summary = 0;
  hole = 0;
  by_first.fill(0);
  prefix_free = false;  // (seats' names may point into a freed text: not read here)
  seats.clear();
  by_len.clear();
  consumed.clear();
  owners.clear();
  blinds.clear();
  showdown = ohh::Round();
  h = nullptr;
  first_showdown = 0;
  marker_lines = 0;
  stakes = Stakes();
  cashout.clear();
  cashout_fee.clear();
  has_cashout.clear();
}

// Sets the hand's game and bet type from the site's whitelist of game names;
// throws ParseError "unsupported game: <name>" for anything else.
void PokerStarsStyleAdapter::check_game(std::string_view game, std::string_view header,
                                        ohh::OHHHand& h) const {
  static const char* const refused[] = {"split", "hi/lo", "h/l", "6+", "short", "courchevel",
                                        "stud", "razz", "draw", "badugi", "lowball", "postflop",
                                        "8-game", "horse", "triple", "5 card draw"};
  bool ok = false;
  for (const char* r : refused) {
    // a refused word starts a word of the game name ("$3.26+" is no "6+")
    for (size_t at = ifind(game, r); at != npos; at = ifind(game, r, at + 1))
      if (at == 0 || game[at - 1] == ' ' || game[at - 1] == '(') goto refuse;
  }
  for (const auto& g : s_.games) {
    if (game.size() < g.name.size()) continue;
    std::string_view tail = game.substr(game.size() - g.name.size());
    if (!iequals(tail, g.name)) continue;
    size_t before = game.size() - g.name.size();
    if (before > 0 && !(game[before - 1] == ' ' || game[before - 1] == ',')) continue;
    h.game_type = g.game_type;
    h.bet_limit.bet_type = g.bet_type;
    ok = true;
    break;
  }
refuse:
  if (!ok) throw ParseError("unsupported game: " + std::string(game.empty() ? header : game));
}

void PokerStarsStyleAdapter::refuse_other_site(std::string_view header,
                                               std::string_view next) const {
  std::string probe;
  probe.reserve(header.size() + next.size() + 1);
  probe.append(header).append("\n").append(next);
  for (const auto& [id, parser] : SITE_ADAPTERS()) {
    if (parser == this || parser->site_name() == s_.site_name) continue;
    std::vector<size_t> starts = parser->hand_starts(probe);
    if (starts.empty() || starts[0] != 0) continue;
    size_t cut = std::min<size_t>(header.size(), 60);
    while (cut > 0 && cut < header.size() && (static_cast<unsigned char>(header[cut]) & 0xC0) == 0x80)
      --cut;  // whole code points only
    throw ParseError("a " + parser->site_name() + " hand, not " + s_.site_name + ": \"" +
                     std::string(trim(header.substr(0, cut))) + "\"");
  }
}

ohh::OHHDocument PokerStarsStyleAdapter::parse_hand(std::string_view hand_text) const {
  ohh::OHHDocument doc;
  parse_into(hand_text, doc);
  return doc;
}

void PokerStarsStyleAdapter::parse_into(std::string_view hand_text, ohh::OHHDocument& out) const {
  // The working buffers are reused from hand to hand on each thread; the
  // document is the caller's.
  thread_local Work work;
  Work& w = work;
  w.reset();
  w.h = &out.ohh;
  std::string_view body = trim(hand_text);
  split_lines(body, w.lines);
  while (!w.lines.empty() && w.lines.back().empty()) w.lines.pop_back();
  if (w.lines.empty()) throw ParseError("empty hand");
  std::string_view header = w.lines[0];
  w.summary = w.lines.size();
  w.hole = npos;
  for (size_t i = 1; i < w.lines.size(); ++i) {
    if (starts_with(w.lines[i], s_.summary)) {
      w.summary = i;
      break;
    }
  }
  // The first line from the second on, up to the summary line, that holds
  // "HOLE CARDS": one search of the text (no line break falls inside the
  // words), then the line that holds the place.
  if (w.lines.size() > 1) {
    size_t from = static_cast<size_t>(w.lines[1].data() - body.data());
    const std::string_view last = w.lines[std::min(w.summary, w.lines.size() - 1)];
    size_t upto = static_cast<size_t>(last.data() + last.size() - body.data());
    size_t at_pos = find_by(body.substr(0, upto), "HOLE CARDS", 5, from);  // led by the "C"
    if (at_pos != npos) {
      const char* hit = body.data() + at_pos;
      for (size_t i = 1; i <= w.summary && i < w.lines.size(); ++i) {
        const std::string_view l = w.lines[i];
        if (hit >= l.data() && hit + 10 <= l.data() + l.size()) {
          w.hole = i;
          break;
        }
        if (l.data() > hit) break;
      }
    }
  }
  w.first_showdown = w.summary;
  w.marker_lines = 0;
  for (size_t i = 0; i < w.summary; ++i) {
    if (!maybe_marker(w.lines[i])) continue;
    ++w.marker_lines;
    if (w.first_showdown == w.summary && showdown_marker(w.lines[i])) w.first_showdown = i;
  }
  w.consumed.assign(w.lines.size(), 0);
  w.owners.assign(w.lines.size(), Work::LineOwners());

  // A hand whose header is another site's hand start (a GGPoker hand given
  // to the PokerStars parser, say) would otherwise read and be stored under
  // the wrong site. Headers no parser claims (a skin's native export) are
  // still read as this site's.
  if (!is_hand_start(header, w.lines.size() > 1 ? w.lines[1] : std::string_view()))
    refuse_other_site(header, w.lines.size() > 1 ? w.lines[1] : std::string_view());

  ohh::OHHHand& h = *w.h;
  h.network_name = s_.network_name;
  h.site_name = s_.site_name;
  h.game_number = hand_id(header);
  h.start_date_utc = timestamp(header);
  for (std::string_view l : w.lines)
    if (l == "Hand cancelled" || l == "Hand was cancelled")
      throw SkippedHand("hand " + h.game_number + " was cancelled");

  // Game: a whitelist of the site's names for Hold'em and Omaha. A file
  // repeats one game name hand after hand: the last verdict is kept per thread.
  std::string_view game = game_name(header);
  struct GameVerdict {
    const PokerStarsStyleAdapter* parser = nullptr;
    std::string site;  // with the parser's address: the same settings
    std::string game;
    const char* game_type = nullptr;
    const char* bet_type = nullptr;
  };
  thread_local GameVerdict last_game;
  if (last_game.parser == this && last_game.game == game && last_game.site == s_.site_name) {
    h.game_type = last_game.game_type;
    h.bet_limit.bet_type = last_game.bet_type;
  } else {
    check_game(game, header, h);
    last_game.parser = this;
    last_game.site = s_.site_name;
    last_game.game.assign(game.data(), game.size());
    last_game.game_type = h.game_type == "Omaha" ? "Omaha" : "Holdem";
    last_game.bet_type = h.bet_limit.bet_type == "PL" ? "PL" : "NL";
  }

  w.stakes = stakes(header);
  h.small_blind_amount = w.stakes.sb;
  h.big_blind_amount = w.stakes.bb;
  h.bet_limit.bet_cap = w.stakes.cap;
  h.currency = w.stakes.currency.empty() ? s_.default_currency : w.stakes.currency;
  tournament(header, h);

  std::string_view table = w.lines.size() > 1 ? w.lines[1] : std::string_view();
  h.table_name = table_name(table);
  size_t m = table.find("-max");
  if (m != npos) {
    size_t k = m;
    while (k > 0 && is_digit(table[k - 1])) --k;
    if (k < m) std::from_chars(table.data() + k, table.data() + m, h.table_size);
  }

  read_players(w);
  h.dealer_seat = button_seat(w);

  // A hand must reach its end: a summary with the pot.
  bool complete = false;
  for (size_t i = w.summary; i < w.lines.size() && !complete; ++i)
    complete = starts_with(w.lines[i], "Total pot");
  if (!complete) throw ParseError("truncated hand");

  w.cashout.assign(w.seats.size(), 0.0);
  w.cashout_fee.assign(w.seats.size(), 0.0);
  w.has_cashout.assign(w.seats.size(), 0);

  read_blinds(w);
  extra_blinds(w);
  walk_rounds(w);

  // The blinds opened the preflop round (walk_rounds): number it from 1.
  {
    int n = 0;
    for (Action& a : h.rounds[0].actions) a.action_number = ++n;
  }
  w.showdown = Round{0, "Showdown", {}, {}};
  read_showdown(w);
  finish(w);
  if (!w.showdown.actions.empty()) {
    w.showdown.id = static_cast<int>(h.rounds.size());
    h.rounds.push_back(std::move(w.showdown));
  }
  read_pots(w);
  double jackpot = 0.0;
  std::optional<double> rk = rake(w, &jackpot);
  if (!h.pots.empty()) {
    if (rk && *rk > 0) h.pots[0].rake = *rk;
    if (jackpot > 0) h.pots[0].jackpot = jackpot;
  }
  settle_with_summary_total(w, rk.value_or(0.0) + jackpot);
  h.hero_player_id = hero(w);
  if (w.stakes.ante > 0) {
    h.ante_amount = w.stakes.ante;
  } else {
    for (const Action& a : h.rounds[0].actions)
      if (a.action == "Post Ante") {
        h.ante_amount = a.amount;
        break;
      }
  }
  if (ohh::has_multiple_runs(h.rounds)) h.flags.push_back("Run_It_Twice");
}

}  // namespace th::adapters
