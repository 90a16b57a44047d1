// The nine PokerStars-style sites: the family parser plus each site's
// settings and replaced steps.
#include "adapters/family_sites.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "adapters/pokerstars_style.h"
#include "adapters/scan.h"

namespace th::adapters {
namespace {

using namespace scan;
constexpr size_t npos = std::string_view::npos;

using Games = std::vector<FamilySettings::GameName>;

// Built once, on the first call, and handed out by reference. Both spellings, "Hold'em" and
// "Holdem", are listed, and four-, five- and six-card Omaha all come out as "Omaha", so the number
// of hole cards cannot be told from the mapped game.
const Games& stars_games() {
  static const Games g = {
      {"Hold'em No Limit", "Holdem", "NL"},     {"Hold'em Pot Limit", "Holdem", "PL"},
      {"Omaha Pot Limit", "Omaha", "PL"},       {"Omaha No Limit", "Omaha", "NL"},
      {"5 Card Omaha Pot Limit", "Omaha", "PL"}, {"6 Card Omaha Pot Limit", "Omaha", "PL"},
      {"5 Card Omaha No Limit", "Omaha", "NL"}, {"6 Card Omaha No Limit", "Omaha", "NL"},
      {"Holdem No Limit", "Holdem", "NL"},      {"Holdem Pot Limit", "Holdem", "PL"},
  };
  return g;
}

const Games& gg_games() {
  // Starts from a copy of the Stars list, so the shared one stays unchanged, and adds the short
  // PLO names, each of them pot limit.
  static const Games g = [] {
    Games x = stars_games();
    for (const char* n : {"PLO", "PLO-5", "PLO-6", "PLO5", "PLO6", "PLO Hi", "PLO-5 Hi", "PLO-6 Hi"})
      x.push_back({n, "Omaha", "PL"});
    return x;
  }();
  return g;
}

// Fills the settings every site must give. The game list is copied, so a site's settings do not
// depend on the shared list; callers change further fields on the returned value before it goes to
// the adapter's constructor.
FamilySettings base(const char* site, const char* network, std::vector<std::string> literals,
                    const Games& games) {
  FamilySettings s;
  s.site_name = site;
  s.network_name = network;
  s.hand_start_literals = std::move(literals);
  s.games = games;
  return s;
}

// ------------------------------------------------------------ GG, Stars, ...

class SimpleAdapter : public PokerStarsStyleAdapter {
 public:
  using PokerStarsStyleAdapter::PokerStarsStyleAdapter;

 protected:
  // One matching literal at the very start of the line is enough. The next line is not looked at,
  // so this suits sites whose header wording is theirs alone.
  bool is_hand_start(std::string_view line, std::string_view) const override {
    for (const auto& lit : settings().hand_start_literals)
      if (starts_with(line, lit)) return true;
    return false;
  }
};

// Accepts a hand by its header line alone. Chico and Ignition headers also begin with "PokerStars
// Hand #" and so pass here too: this test does not tell the three sites apart, whereas theirs also
// look at the table line.
class PokerStarsAdapter : public PokerStarsStyleAdapter {
 public:
  PokerStarsAdapter()
      : PokerStarsStyleAdapter(base("PokerStars", "PokerStars",
                                    {"PokerStars Hand #", "PokerStars Zoom Hand #",
                                     "PokerStars Game #"},
                                    stars_games())) {}

 protected:
  bool is_hand_start(std::string_view line, std::string_view) const override {
    for (const auto& lit : settings().hand_start_literals)
      if (starts_with(line, lit)) return true;
    return false;
  }
};

// "PokerStars Hand #" with a "Table 'CHC_" next line.
class ChicoAdapter : public PokerStarsStyleAdapter {
 public:
  ChicoAdapter()
      : PokerStarsStyleAdapter(base("Chico", "Chico", {"PokerStars Hand #"}, stars_games())) {}

 protected:
  // The header wording is the same as PokerStars', so the "CHC_" table prefix on the next line
  // decides. Blanks before "Table" are allowed; an empty next line gives no match.
  bool is_hand_start(std::string_view line, std::string_view next) const override {
    if (!starts_with(line, "PokerStars Hand #")) return false;
    size_t i = 0;
    while (i < next.size() && is_blank(next[i])) ++i;
    return starts_with(next.substr(i), "Table 'CHC_");
  }
};

// Ignition files converted to PokerStars style: no time zone after the
// header time, and "Table '#<digits>'".
class IgnitionAdapter : public PokerStarsStyleAdapter {
 public:
  IgnitionAdapter()
      : PokerStarsStyleAdapter(base("Ignition", "Bodog",
                                    {"PokerStars Hand #", "PokerStars Zoom Hand #"},
                                    stars_games())) {}

 protected:
  bool is_hand_start(std::string_view line, std::string_view next) const override {
    size_t p;
    // 17 and 22 are the lengths of the two literals, so p stands on the first character after the
    // '#'.
    if (starts_with(line, "PokerStars Hand #")) p = 17;
    else if (starts_with(line, "PokerStars Zoom Hand #")) p = 22;
    else return false;
    size_t j = p;
    while (j < line.size() && is_digit(line[j])) ++j;
    // At least one digit and then a colon at once: "#123:" passes, while "#:" and "#12a:" do not.
    if (j == p || j >= line.size() || line[j] != ':') return false;
    std::string_view l = line;
    while (!l.empty() && (is_blank(l.back()) || l.back() == '\r')) l.remove_suffix(1);
    // ends in H:MM:SS
    if (l.size() < 8) return false;
    // Read backwards from the end: two digits of seconds, a colon, two of minutes, a colon and the
    // last digit of the hour. Checking one hour digit lets both 9:05:07 and 19:05:07 pass, while a
    // header that ends in a zone such as "ET" fails at once.
    size_t e = l.size();
    auto d = [&](size_t k) { return is_digit(l[k]); };
    if (!(d(e - 1) && d(e - 2) && l[e - 3] == ':' && d(e - 4) && d(e - 5) && l[e - 6] == ':' &&
          d(e - 7)))
      return false;
    if (!starts_with(next, "Table '#")) return false;
    // 8 is the length of "Table '#". The digits must run right up to the closing quote, so "Table
    // '#12'" passes and "Table '#12 A'" does not.
    size_t k = 8, m = k;
    while (m < next.size() && is_digit(next[m])) ++m;
    return m > k && m < next.size() && next[m] == '\'';
  }

  // Cuts the note off and leaves the reading to the family parser: "calls $2 (disconnect)" goes on
  // as "calls $2". A text that ends in ')' or ']' without the expected opening is passed on whole.
  ActionRead action_text(std::string_view t) const override {
    // One trailing note goes: " (disconnect)" or "& shows [..]".
    std::string_view u = t;
    if (!u.empty() && u.back() == ')') {
      // Searching from the right finds the last bracket, so an earlier one in the text stays.
      size_t open = u.rfind(" (");
      if (open != npos) u = trim(u.substr(0, open));
    } else if (!u.empty() && u.back() == ']') {
      size_t amp = u.rfind("& shows [");
      if (amp != npos) u = trim(u.substr(0, amp));
    }
    return PokerStarsStyleAdapter::action_text(u);
  }

  // Runs on a hand whose rounds and showdown are already filled: it first adds late uncalled-bet
  // returns to the last round, then drops the shows of folded players.
  void finish(Work& w) const override;
};

class PokerBrosAdapter : public SimpleAdapter {
 public:
  PokerBrosAdapter()
      : SimpleAdapter([] {
          // The base constructor needs complete settings and no member of this class exists yet,
          // so a lambda builds them first. WPN, Winamax and Unibet do the same.
          FamilySettings s = base("PokerBros", "PokerBros", {"PokerBros Hand #"}, stars_games());
          s.street_cards_last_group = true;
          return s;
        }()) {}
};

// ------------------------------------------------------------ WPN

class WPNAdapter : public PokerStarsStyleAdapter {
 public:
  WPNAdapter()
      : PokerStarsStyleAdapter([] {
          FamilySettings s = base("WPN", "Winning Poker Network", {"Hand #"},
                                  {{"Holdem(No Limit)", "Holdem", "NL"},
                                   {"Holdem (No Limit)", "Holdem", "NL"},
                                   {"Holdem(Pot Limit)", "Holdem", "PL"},
                                   {"Holdem (Pot Limit)", "Holdem", "PL"},
                                   {"Omaha(Pot Limit)", "Omaha", "PL"},
                                   {"Omaha (Pot Limit)", "Omaha", "PL"},
                                   {"Omaha(No Limit)", "Omaha", "NL"},
                                   {"Omaha (No Limit)", "Omaha", "NL"}});
          s.separator = " ";
          return s;
        }()) {}

 protected:
  bool is_hand_start(std::string_view line, std::string_view) const override {
    return starts_with(line, "Hand #");
  }
  // Takes the run of ASCII letters and digits after "Hand #", so "Hand #12ab - ..." gives "12ab".
  // An empty run throws just as a missing marker does, so no hand gets an empty id.
  std::string hand_id(std::string_view header) const override {
    size_t p = header.find("Hand #");
    if (p != npos) {
      size_t i = p + 6, j = i;
      while (j < header.size() && (is_digit(header[j]) || (header[j] >= 'A' && header[j] <= 'Z') ||
                                   (header[j] >= 'a' && header[j] <= 'z')))
        ++j;
      if (j > i) return std::string(header.substr(i, j - i));
    }
    throw ParseError("could not parse hand id from hand header");
  }
  // The field between the first and second " - ", or up to the end of the line when there is no
  // second. The result is a view into the header and must not outlive it.
  std::string_view game_name(std::string_view header) const override {
    size_t a = header.find(" - ");
    if (a == npos) return {};
    size_t b = header.find(" - ", a + 3);
    return trim(header.substr(a + 3, (b == npos ? header.size() : b) - a - 3));
  }
  // Looks for the first amount followed directly by '/' and a second amount. The first such pair
  // wins, so a date with slashes later in the line is not reached. Without a pair the stakes keep
  // their defaults.
  Stakes stakes(std::string_view header) const override {
    Stakes st;
    for (size_t i = 0; i < header.size(); ++i) {
      // A number may be tried at its first digit and nowhere else: in "0.50/1.00" the 5 comes
      // after a '.', so "50/1.00" can never be read as the stakes. The '#' check keeps the hand
      // number out.
      if (!is_digit(header[i]) || (i > 0 && (is_digit(header[i - 1]) || header[i - 1] == '.' ||
                                             header[i - 1] == ',' || header[i - 1] == '#')))
        continue;
      double a, b;
      size_t e, e2;
      if (!amount_at(header, i, a, e) || e >= header.size() || header[e] != '/') continue;
      if (!symbol_amount_at(header, e + 1, b, e2)) continue;
      // Stored once both amounts are read, so the result never holds a small blind without its big
      // blind.
      st.sb = a;
      st.bb = b;
      return st;
    }
    return st;
  }
};

// ------------------------------------------------------------ Winamax

class WinamaxAdapter : public PokerStarsStyleAdapter {
 public:
  WinamaxAdapter()
      : PokerStarsStyleAdapter([] {
          FamilySettings s = base("Winamax", "Winamax", {"Winamax Poker - "},
                                  {{"Holdem no limit", "Holdem", "NL"},
                                   {"Holdem pot limit", "Holdem", "PL"},
                                   {"Omaha pot limit", "Omaha", "PL"},
                                   {"Omaha no limit", "Omaha", "NL"},
                                   {"Omaha5 pot limit", "Omaha", "PL"},
                                   {"5 Card Omaha pot limit", "Omaha", "PL"},
                                   {"6 Card Omaha pot limit", "Omaha", "PL"}});
          s.separator = " ";
          s.default_currency = "EUR";
          s.action_start = "ANTE/BLINDS";
          s.blinds_whole_hand = true;
          return s;
        }()) {}

 protected:
  bool is_hand_start(std::string_view line, std::string_view) const override {
    return starts_with(line, "Winamax Poker - ");
  }
  std::string hand_id(std::string_view header) const override {
    size_t p = header.find("HandId:");
    if (p != npos) {
      // Blanks and one '#' are optional after the marker. The id runs to the next blank, so its
      // dashes stay: "HandId: #12-3-45 - ..." gives "12-3-45".
      size_t i = skip_blanks(header, p + 7);
      if (i < header.size() && header[i] == '#') ++i;
      size_t j = i;
      while (j < header.size() && !is_blank(header[j])) ++j;
      if (j > i) return std::string(header.substr(i, j - i));
    }
    throw ParseError("could not parse hand id from hand header");
  }
  std::string_view game_name(std::string_view header) const override {
    size_t p = header.find("HandId:");
    if (p == npos) return {};
    // The search starts at "HandId:" because the header's own "Winamax Poker - " holds the same
    // separator, which would otherwise be found first. The name then ends before " (", where the
    // stakes begin.
    size_t a = header.find(" - ", p);
    if (a == npos) return {};
    size_t b = header.find(" (", a);
    return trim(header.substr(a + 3, (b == npos ? header.size() : b) - a - 3));
  }
  // Reads up to three amounts separated by '/' inside the bracket after the hand id. Two are the
  // blinds; with three the ante comes first, so (25/100/200) gives ante 25 and blinds 100 and 200.
  // A single amount sets nothing.
  Stakes stakes(std::string_view header) const override {
    Stakes st;
    size_t p = header.find("HandId:");
    size_t open = header.find('(', p == npos ? 0 : p);
    if (open == npos) return st;
    double v[3];
    int n = 0;
    size_t i = open + 1;
    // The limit of three also keeps writes inside v.
    while (n < 3) {
      i = skip_blanks(header, i);
      double x;
      size_t e;
      if (!amount_at(header, i, x, e, true)) break;
      v[n++] = x;
      while (e < header.size() && !is_digit(header[e]) && header[e] != '/' && header[e] != ')') ++e;
      // The step before has moved e over any currency sign, so "0.50€/1€" still arrives at the
      // '/'. A ')' or a digit ends the list.
      if (e < header.size() && header[e] == '/') i = e + 1;
      else break;
    }
    if (n == 2) {
      st.sb = v[0];
      st.bb = v[1];
    } else if (n == 3) {
      st.ante = v[0];
      st.sb = v[1];
      st.bb = v[2];
    }
    return st;
  }
  // Takes the quoted name after "Table:", such as 'Nice 05'. A missing or unclosed quote falls
  // back to the family's reading.
  std::string table_name(std::string_view t) const override {
    size_t p = t.find("Table:");
    if (p != npos) {
      size_t i = skip_blanks(t, p + 6);
      if (i < t.size() && t[i] == '\'') {
        size_t e = t.find('\'', i + 1);
        if (e != npos) return std::string(t.substr(i + 1, e - i - 1));
      }
    }
    return PokerStarsStyleAdapter::table_name(t);
  }
  std::optional<double> winner_rest(std::string_view rest) const override {
    // The amount begins at offset 10, the length of "collected ". Bytes from 0x80 up are stepped
    // over after it, because the euro sign is three such bytes in UTF-8. "from " must follow, with
    // "pot" somewhere behind it, so "from side pot 1" counts as well.
    if (!starts_with(rest, "collected ")) return std::nullopt;
    double v;
    size_t e;
    if (!amount_at(rest, 10, v, e)) return std::nullopt;
    while (e < rest.size() && (is_blank(rest[e]) || (unsigned char)rest[e] >= 0x80)) ++e;
    if (!at(rest, e, "from ")) return std::nullopt;
    if (rest.find("pot", e) == npos) return std::nullopt;
    return v;
  }
  std::optional<double> rake(const Work& w, double* jackpot) const override;
  // The flag and the info are set for each tournament header, even when the name or the buy-in
  // cannot be read; those fields then keep their defaults. "buyIn: 0.90€ + 0.10€" gives a buy-in
  // of 0.90, a fee of 0.10 and EUR.
  void tournament(std::string_view header, ohh::OHHHand& h) const override {
    if (!contains(header, "Tournament")) return;
    h.tournament = true;
    ohh::TournamentInfo ti;
    size_t q = header.find('"');
    if (q != npos) {
      size_t e = header.find('"', q + 1);
      if (e != npos) ti.name = std::string(header.substr(q + 1, e - q - 1));
    }
    size_t b = header.find("buyIn:");
    if (b != npos) {
      size_t i = skip_blanks(header, b + 6);
      double x, y;
      size_t e, e2;
      if (amount_at(header, i, x, e)) {
        ti.buyin_amount = x;
        // Must be tested before the loop below, which moves e past the bytes of the sign.
        bool euro = at(header, e, "\xE2\x82\xAC");
        while (e < header.size() && (is_blank(header[e]) || (unsigned char)header[e] >= 0x80)) ++e;
        if (e < header.size() && (header[e] == '+' || header[e] == '-')) {
          size_t k = skip_blanks(header, e + 1);
          if (amount_at(header, k, y, e2)) ti.fee_amount = y;
        }
        if (euro) ti.currency = "EUR";
      }
    }
    h.tournament_info = ti;
  }
};

// ------------------------------------------------------------ Unibet

class UnibetAdapter : public PokerStarsStyleAdapter {
 public:
  UnibetAdapter()
      : PokerStarsStyleAdapter([] {
          FamilySettings s = base("Unibet", "Unibet", {"Unibet Hand #"},
                                  {{"No Limit Hold'Em", "Holdem", "NL"},
                                   {"No Limit Hold'em", "Holdem", "NL"},
                                   {"Pot Limit Hold'Em", "Holdem", "PL"},
                                   {"Pot Limit Omaha", "Omaha", "PL"},
                                   {"No Limit Omaha", "Omaha", "NL"}});
          s.separator = " ";
          s.default_currency = "EUR";
          s.action_start = "Hole cards";
          s.summary = "*** Summary ***";
          s.street_cards_last_group = true;
          return s;
        }()) {}

 protected:
  bool is_hand_start(std::string_view line, std::string_view) const override {
    return starts_with(line, "Unibet Hand #");
  }
  std::string hand_id(std::string_view header) const override {
    if (starts_with(header, "Unibet Hand #")) {
      // 13 is the length of "Unibet Hand #"; the id runs to the next blank.
      size_t i = 13, j = i;
      while (j < header.size() && !is_blank(header[j])) ++j;
      if (j > i) return std::string(header.substr(i, j - i));
    }
    throw ParseError("could not parse hand id from hand header");
  }
  std::string timestamp(std::string_view header) const override {
    // "UTC 09:37:13 2026/03/24"
    size_t p = header.find("UTC");
    if (p != npos) {
      size_t i = skip_blanks(header, p + 3);
      size_t j = i;
      while (j < header.size() && !is_blank(header[j])) ++j;
      std::string_view time = header.substr(i, j - i);
      size_t k = skip_blanks(header, j), m = k;
      while (m < header.size() && !is_blank(header[m])) ++m;
      // The family reader is given the date first: the example above becomes "2026/03/24 09:37:13
      // UTC". Missing parts are not refused here but passed on as empty text.
      std::string swapped = std::string(header.substr(k, m - k)) + " " + std::string(time);
      return PokerStarsStyleAdapter::timestamp(swapped + " UTC");
    }
    throw ParseError("could not parse timestamp from hand header");
  }
  std::string_view game_name(std::string_view header) const override {
    // "Unibet Hand #1 - 0.50/1.00 - No Limit Hold'Em - UTC ..."
    size_t a = header.find(" - ");
    size_t b = a == npos ? npos : header.find(" - ", a + 3);
    // Covers both cases, no separator at all and just one, since b is also npos when a is.
    if (b == npos) return {};
    size_t c = header.find(" - ", b + 3);
    return trim(header.substr(b + 3, (c == npos ? header.size() : c) - b - 3));
  }
  // Reads the field after the first " - ". Blanks around the '/' and currency signs are accepted,
  // and nothing is stored unless both amounts can be read.
  Stakes stakes(std::string_view header) const override {
    Stakes st;
    size_t a = header.find(" - ");
    if (a == npos) return st;
    size_t i = skip_blanks(header, a + 3);
    double x, y;
    size_t e, e2;
    if (!symbol_amount_at(header, i, x, e, true)) return st;
    e = skip_blanks(header, e);
    if (e >= header.size() || header[e] != '/') return st;
    if (!symbol_amount_at(header, skip_blanks(header, e + 1), y, e2, true)) return st;
    st.sb = x;
    st.bb = y;
    return st;
  }
  std::string table_name(std::string_view t) const override {
    size_t p = t.find("Table");
    if (p != npos) {
      size_t i = skip_blanks(t, p + 5);
      // Requires at least one blank between "Table" and the quote; anything else goes to the
      // family's reading.
      if (i > p + 5 && i < t.size() && t[i] == '"') {
        size_t e = t.find('"', i + 1);
        if (e != npos) return std::string(t.substr(i + 1, e - i - 1));
      }
    }
    return PokerStarsStyleAdapter::table_name(t);
  }
  int button_seat(const Work& w) const override;
  std::optional<int> hero(const Work& w) const override;
  // Returns 0 for a line that is no street marker, 1 when the street and its cards were read, and
  // -1 for a marker that names a street but cannot be used. The output is written only in the case
  // of 1.
  int street_marker(std::string_view line, Marker& out) const override {
    if (!starts_with(line, "*** ")) return 0;
    const char* street = nullptr;
    size_t n = 0;
    for (const char* s : {"Flop", "Turn", "River"}) {
      size_t len = std::strlen(s);
      if (line.substr(4, len) == s) street = s, n = len;
    }
    if (!street) {
      // The family's upper-case spelling is not this site's format, so such a line counts as a
      // broken marker and not as ordinary text.
      for (const char* s : {"FLOP", "TURN", "RIVER"})
        if (line.substr(4, std::strlen(s)) == s) return -1;
      return 0;
    }
    size_t p = 4 + n;
    if (!at(line, p, " ***")) return -1;
    p = skip_blanks(line, p + 4);
    std::string_view last;
    while (p < line.size() && line[p] == '[') {
      size_t e = line.find(']', p);
      if (e == npos) return -1;
      // Each group replaces the one before, so "*** Turn *** [2c 7d Kh] [9s]" leaves "9s", the new
      // card, and not the whole board.
      last = line.substr(p + 1, e - p - 1);
      p = skip_blanks(line, e + 1);
    }
    // A null pointer means that no bracket group was seen. An empty "[]" leaves a non-null view
    // and is accepted.
    if (last.data() == nullptr) return -1;
    out.street = street;
    out.cards = raw_tokens(last);
    return 1;
  }
  // Returns the first readable amount after "wins" that is not a '#' number: "wins pot #2 12.50"
  // gives 12.50.
  std::optional<double> winner_rest(std::string_view rest) const override {
    if (!starts_with(rest, "wins")) return std::nullopt;
    for (size_t i = 4; i < rest.size(); ++i) {
      if (!is_digit(rest[i])) continue;
      // The whole number is skipped, not just its first digit; otherwise "#12" would be passed
      // over at the 1 and then read as an amount of 2.
      if (rest[i - 1] == '#') {
        while (i < rest.size() && is_digit(rest[i])) ++i;
        continue;
      }
      double v;
      size_t e;
      if (amount_at(rest, i, v, e)) return v;
    }
    return std::nullopt;
  }
  ActionRead action_text(std::string_view t) const override {
    return PokerStarsStyleAdapter::action_text(t);
  }
};

// ------------------------------------------------------------ out-of-line steps

void IgnitionAdapter::finish(Work& w) const {
  // Uncalled bets printed after the showdown marker still return money.
  size_t first_sd = w.first_showdown < w.summary ? w.first_showdown : npos;
  auto& rounds = w.h->rounds;
  if (first_sd != npos) {
    ohh::Round& last = rounds.back();
    // Only the lines between the showdown marker and the summary are read here. A returned bet
    // goes to the last round played, since the showdown is kept apart from the rounds.
    for (size_t i = first_sd; i < w.summary; ++i) {
      std::string_view l = w.lines[i];
      if (!starts_with(l, "Uncalled bet (")) continue;
      double v;
      size_t e;
      if (!symbol_amount_at(l, 14, v, e) || !at(l, e, ") returned to ")) continue;
      // 14 is the length of ") returned to ", and the rest of the line must equal a seat's name
      // exactly. A name that matches no seat adds nothing.
      std::string_view name = l.substr(e + 14);
      for (size_t k = 0; k < w.seats.size(); ++k)
        if (w.seats[k].name == name) {
          ohh::Action a;
          a.player_id = static_cast<int>(k);
          a.action = "Uncalled Bet Return";
          a.amount = v;
          // Numbering goes on within the round: after four actions the return gets number 5.
          a.action_number = static_cast<int>(last.actions.size()) + 1;
          last.actions.push_back(a);
          break;
        }
    }
  }
  // Ignition prints every player's cards; keep a showdown only when two
  // players who never folded show.
  std::vector<ohh::Action>& shows = w.showdown.actions;
  // A single show can never make a showdown of two, so the fold check is not needed.
  if (shows.size() < 2) {
    shows.clear();
    return;
  }
  // This is a reference, so the flags in w.shown are overwritten; later steps cannot rely on their
  // old meaning. Player ids are indexes into w.seats, which is why one entry per seat is enough.
  std::vector<char>& folded = w.shown;  // (the showdown step is done with it)
  folded.assign(w.seats.size(), 0);
  // Goes through all the rounds, so a fold on any street rules the player out.
  for (const auto& r : rounds)
    for (const auto& a : r.actions)
      if (a.player_id && a.action.size() == 4 && a.action == "Fold") folded[*a.player_id] = 1;
  // The shows of players who never folded, kept in order.
  size_t kept = 0;
  // Moves the kept shows forward in place. kept never passes k, so only slots already examined are
  // overwritten: with shows of A, B and C where B folded, C moves to slot 1 and kept ends at 2.
  for (size_t k = 0; k < shows.size(); ++k) {
    ohh::Action& a = shows[k];
    if (!a.player_id || folded[*a.player_id]) continue;
    if (kept != k) shows[kept] = std::move(a);
    ++kept;
  }
  if (kept >= 2) {
    shows.resize(kept);
    // Dropped shows leave gaps in the numbers, so 1 and 3 become 1 and 2.
    int n = 0;
    for (auto& a : shows) a.action_number = ++n;
  } else {
    shows.clear();
  }
}

// The first "Total pot" line from the summary on decides. "No rake" gives 0.0, a known zero, while
// a missing line or unreadable amount gives no value. "Total pot 5€ | Rake 0.25€" gives 0.25.
std::optional<double> WinamaxAdapter::rake(const Work& w, double* jackpot) const {
  *jackpot = 0.0;
  for (size_t i = w.summary; i < w.lines.size(); ++i) {
    std::string_view l = w.lines[i];
    if (!starts_with(l, "Total pot")) continue;
    if (contains(l, "| No rake")) return 0.0;
    size_t p = l.find("| Rake");
    if (p == npos) return std::nullopt;
    double v;
    size_t e;
    if (amount_at(l, skip_blanks(l, p + 6), v, e, true)) return v;
    return std::nullopt;
  }
  return std::nullopt;
}

// Returns the seat number, not the index in w.seats. The first line ending in " has the button"
// (15 characters) decides; 0 means there is no such line or its name belongs to no seat.
int UnibetAdapter::button_seat(const Work& w) const {
  for (std::string_view l : w.lines) {
    if (!ends_with(l, " has the button")) continue;
    std::string_view name = l.substr(0, l.size() - 15);
    for (const auto& s : w.seats)
      if (s.name == name) return s.seat;
    return 0;
  }
  return 0;
}

// The hero is the first seat whose name holds "[Unibet_", one or more lower-case hex digits and
// "]". Returns the index in w.seats, unlike the button step; without such a name the family's rule
// applies.
std::optional<int> UnibetAdapter::hero(const Work& w) const {
  for (size_t k = 0; k < w.seats.size(); ++k) {
    std::string_view n = w.seats[k].name;
    size_t p = n.find("[Unibet_");
    if (p == npos) continue;
    size_t i = p + 8, j = i;
    while (j < n.size() && (is_digit(n[j]) || (n[j] >= 'a' && n[j] <= 'f'))) ++j;
    if (j > i && j < n.size() && n[j] == ']') return static_cast<int>(k);
  }
  return PokerStarsStyleAdapter::hero(w);
}

}  // namespace

// The literal is matched at the start of the line, so "PokerStars Hand #" and "CoinPoker Hand #"
// are not taken for GG hands.
std::unique_ptr<SiteAdapter> make_gg_adapter() {
  return std::make_unique<SimpleAdapter>(base("GGPoker", "GGNetwork", {"Poker Hand #"}, gg_games()));
}
std::unique_ptr<SiteAdapter> make_pokerstars_adapter() { return std::make_unique<PokerStarsAdapter>(); }
std::unique_ptr<SiteAdapter> make_wpn_adapter() { return std::make_unique<WPNAdapter>(); }
std::unique_ptr<SiteAdapter> make_coinpoker_adapter() {
  FamilySettings s = base("CoinPoker", "CoinPoker", {"CoinPoker Hand #"}, stars_games());
  s.default_currency = "CHP";
  return std::make_unique<SimpleAdapter>(std::move(s));
}
std::unique_ptr<SiteAdapter> make_chico_adapter() { return std::make_unique<ChicoAdapter>(); }
std::unique_ptr<SiteAdapter> make_ignition_adapter() { return std::make_unique<IgnitionAdapter>(); }
std::unique_ptr<SiteAdapter> make_pokerbros_adapter() { return std::make_unique<PokerBrosAdapter>(); }
std::unique_ptr<SiteAdapter> make_winamax_adapter() { return std::make_unique<WinamaxAdapter>(); }
std::unique_ptr<SiteAdapter> make_unibet_adapter() { return std::make_unique<UnibetAdapter>(); }

}  // namespace th::adapters
