/*
 * Converts hand documents to compact JSON text and back. Writing appends straight to a string in a
 * fixed key order, with `Obj` placing the braces and commas. Reading parses the text into a tree
 * and walks it with `Reader`, which carries the path of the current object so that an error can
 * name the exact field. The two directions list their keys separately, so a new field has to be
 * added to both `write_hand` and `read_hand` under the same name. Keys the reader doesn't ask for
 * are ignored.
 */
#include "ohh/ohh.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace th::ohh {
namespace {

// ---------------------------------------------------------------- writing

void append_real(std::string& out, double v) {
  // JSON has no NaN or infinity. On reading, the null becomes the default or an absent value where
  // the field allows it, and is rejected where a number is required.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Without a precision argument `to_chars` gives the shortest digits that read back as the same
  // double. The longest result, with sign, 17 digits, point and a three-digit exponent, has 24
  // characters, so the buffer can't overflow.
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, res.ptr - sci);
  // s is "[-]d[.ddd]e(+|-)XX"
  size_t epos = s.find('e');
  int exp = 0;
  // `from_chars` accepts a minus sign but not a plus, so the plus is skipped together with the
  // "e".
  std::from_chars(s.data() + epos + (s[epos + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  // Very small and very large values stay in scientific form, such as 1e-05 and 1e+16. Exponents
  // from -4 to 15 are rewritten as plain decimals below.
  if (exp < -4 || exp >= 16) {
    out.append(s.data(), s.size());
    return;
  }
  bool neg = s[0] == '-';
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < epos; ++i) {
    if (s[i] != '.') digits += s[i];
  }
  if (neg) out += '-';
  // Three layouts follow from the sign and size of `point`. 0.05 is 5e-02, so `point` is -1 and
  // one zero goes between "0." and "5". 1500 is 1.5e+03, so `point` is 4 and the digits "15" get
  // two zeros and ".0". 12.5 is 1.25e+01, so `point` is 2 and splits "125" into "12.5".
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(point - digits.size(), '0');
    out += ".0";
  } else {
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point, std::string::npos);
  }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when invalid.
size_t utf8_len(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // The lead bytes C0 and C1 could only start overlong forms, and F5 and up only values above
  // U+10FFFF, so they fall through to the invalid case.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this also keeps the loop below within
  // the view.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. For example, E0 80 80 decodes to
  // 0, and ED A0 80 to the surrogate D800. Two-byte forms need no test, since C2 already starts at
  // U+0080.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// Writes a quoted JSON string. The input need not be valid UTF-8, but the bytes added to `out`
// always are.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // Copies a whole run of plain ASCII in one append. The loop's stop condition must remain the
    // exact opposite of this test, or a character that needs escaping could slip through.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      size_t j = i + 1;
      while (j < s.size()) {
        unsigned char d = s[j];
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    // Inside this switch `continue` moves on to the next input character, while the default case
    // drops to the control and multi-byte handling below.
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
      ++i;
      continue;
    }
    size_t n = utf8_len(s, i);
    if (n == 0) {
      // Writes U+FFFD and steps over one byte only, so that a valid character right after a broken
      // lead byte is kept: E2 41 gives the replacement character and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  out += '"';
}

void append_int(std::string& out, long long v) {
  // The longest `long long` takes 20 characters with its sign, so the conversion always fits.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr - buf);
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Writes one JSON object over its own lifetime: the constructor opens the brace and the destructor
// closes it. A nested `Obj` on the same string must therefore be destroyed before the outer one
// writes its next key. It keeps a reference, so the string has to outlive it.
struct Obj {
  std::string& out;
  bool first = true;
  explicit Obj(std::string& o) : out(o) { out += '{'; }
  // Exactly one value must be appended after each call. The key is copied without escaping, so it
  // must not contain quotes, backslashes or control characters.
  void key(const char* k) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += k;
    out += "\":";
  }
  void str(const char* k, std::string_view v) { key(k); append_string(out, v); }
  void real(const char* k, double v) { key(k); append_real(out, v); }
  void integer(const char* k, long long v) { key(k); append_int(out, v); }
  void boolean(const char* k, bool v) { key(k); append_bool(out, v); }
  // The optional writers keep the key and write null for an absent value. `Reader` treats null and
  // a missing key alike, so absence survives a round trip.
  void opt_str(const char* k, const std::optional<std::string>& v) {
    key(k);
    if (v) append_string(out, *v); else out += "null";
  }
  void opt_real(const char* k, const std::optional<double>& v) {
    key(k);
    if (v) append_real(out, *v); else out += "null";
  }
  void opt_int(const char* k, const std::optional<int>& v) {
    key(k);
    if (v) append_int(out, *v); else out += "null";
  }
  void opt_bool(const char* k, const std::optional<bool>& v) {
    key(k);
    if (v) append_bool(out, *v); else out += "null";
  }
  void str_list(const char* k, const std::vector<std::string>& v) {
    key(k);
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      append_string(out, v[i]);
    }
    out += ']';
  }
  ~Obj() { out += '}'; }
};

// `f` must append exactly one JSON value per element; the commas and brackets are added here.
template <typename T, typename F>
void list(std::string& out, const std::vector<T>& v, F f) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    f(v[i]);
  }
  out += ']';
}

void write_hand(std::string& out, const OHHHand& h) {
  Obj o(out);
  o.str("spec_version", h.spec_version);
  o.str("internal_version", h.internal_version);
  o.str("network_name", h.network_name);
  o.str("site_name", h.site_name);
  o.str("game_type", h.game_type);
  o.str("table_name", h.table_name);
  o.integer("table_size", h.table_size);
  o.str("game_number", h.game_number);
  o.str("start_date_utc", h.start_date_utc);
  o.str("currency", h.currency);
  o.real("small_blind_amount", h.small_blind_amount);
  o.real("big_blind_amount", h.big_blind_amount);
  o.real("ante_amount", h.ante_amount);
  o.key("bet_limit");
  {
    // The block around this object closes its brace before `dealer_seat` is written to the outer
    // one.
    Obj b(out);
    b.real("bet_cap", h.bet_limit.bet_cap);
    b.str("bet_type", h.bet_limit.bet_type);
  }
  o.integer("dealer_seat", h.dealer_seat);
  o.opt_int("hero_player_id", h.hero_player_id);
  o.opt_str("table_handle", h.table_handle);
  o.opt_str("table_skin", h.table_skin);
  o.str_list("flags", h.flags);
  o.opt_bool("tournament", h.tournament);
  o.key("tournament_info");
  if (h.tournament_info) {
    const TournamentInfo& t = *h.tournament_info;
    Obj ti(out);
    ti.opt_str("tournament_number", t.tournament_number);
    ti.opt_str("name", t.name);
    ti.opt_str("start_date_utc", t.start_date_utc);
    ti.opt_str("currency", t.currency);
    ti.opt_real("buyin_amount", t.buyin_amount);
    ti.opt_real("bounty_fee_amount", t.bounty_fee_amount);
    ti.opt_real("fee_amount", t.fee_amount);
    ti.opt_real("initial_stack", t.initial_stack);
    ti.opt_str("type", t.type);
  } else {
    out += "null";
  }
  o.key("tournament_bounties");
  list(out, h.tournament_bounties, [&](const TournamentBounty& b) {
    // Destroyed when the lambda returns, so the closing brace is in place before `list` adds the
    // next comma. The other list lambdas depend on this too.
    Obj x(out);
    x.integer("player_id", b.player_id);
    x.real("bounty_won", b.bounty_won);
    x.integer("defeated_player_id", b.defeated_player_id);
  });
  o.key("players");
  list(out, h.players, [&](const Player& p) {
    Obj x(out);
    x.integer("id", p.id);
    x.integer("seat", p.seat);
    x.str("name", p.name);
    x.real("starting_stack", p.starting_stack);
    x.real("player_bounty", p.player_bounty);
    x.opt_str("display", p.display);
    x.opt_bool("is_sitting_out", p.is_sitting_out);
  });
  o.key("rounds");
  list(out, h.rounds, [&](const Round& r) {
    Obj x(out);
    x.integer("id", r.id);
    x.str("street", r.street);
    x.str_list("cards", r.cards);
    x.key("actions");
    list(out, r.actions, [&](const Action& a) {
      Obj y(out);
      y.integer("action_number", a.action_number);
      y.opt_int("player_id", a.player_id);
      y.str("action", a.action);
      y.real("amount", a.amount);
      y.boolean("is_allin", a.is_allin);
      // Absent cards and an empty list are different values: one is written as null, the other as
      // [], and `read_action` keeps them apart.
      if (a.cards) {
        y.str_list("cards", *a.cards);
      } else {
        y.key("cards");
        out += "null";
      }
      y.opt_str("description", a.description);
    });
  });
  o.key("pots");
  list(out, h.pots, [&](const Pot& p) {
    Obj x(out);
    x.integer("number", p.number);
    x.real("amount", p.amount);
    x.real("rake", p.rake);
    x.opt_real("jackpot", p.jackpot);
    x.key("player_wins");
    list(out, p.player_wins, [&](const PlayerWin& w) {
      Obj y(out);
      y.integer("player_id", w.player_id);
      y.real("win_amount", w.win_amount);
      y.opt_real("cashout_amount", w.cashout_amount);
      y.opt_real("cashout_fee", w.cashout_fee);
      y.opt_real("bonus_amount", w.bonus_amount);
      y.opt_real("contributed_rake", w.contributed_rake);
    });
  });
}

// ---------------------------------------------------------------- reading

using J = nlohmann::json;

// Builds messages such as "invalid hand document: $.ohh.table_size: expected an integer". Since it
// never returns, `need` can dereference its pointer after the check and `as_int` can end without a
// return.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw ValueError("invalid hand document: " + path + ": " + what);
}

const J& obj_at(const J& j, const std::string& path) {
  if (!j.is_object()) fail(path, "expected an object");
  return j;
}

// Returns null only when the key is missing; a key holding a JSON null gives a valid pointer. The
// pointer refers into the parsed tree and is good only as long as that tree is.
const J* find(const J& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return nullptr;
  return &*it;
}

// Lets a JSON null through; the type check applied to the result is what rejects it.
const J& need(const J& o, const char* key, const std::string& path) {
  const J* v = find(o, key);
  if (!v) fail(path + "." + key, "missing required field");
  return *v;
}

std::string as_string(const J& v, const std::string& path) {
  if (!v.is_string()) fail(path, "expected a string");
  return v.get<std::string>();
}

// Whole numbers are accepted as well, so 5 and 5.0 both read as 5.0.
double as_real(const J& v, const std::string& path) {
  if (!v.is_number()) fail(path, "expected a number");
  return v.get<double>();
}

// Accepts only numbers written as integers: 5.0 is rejected, and so is 2147483648, which is one
// past the largest `int`.
int as_int(const J& v, const std::string& path) {
  if (v.is_number_integer()) {
    auto x = v.get<long long>();
    if (x < INT32_MIN || x > INT32_MAX) fail(path, "integer out of range");
    return static_cast<int>(x);
  }
  fail(path, "expected an integer");
}

bool as_bool(const J& v, const std::string& path) {
  if (!v.is_boolean()) fail(path, "expected a boolean");
  return v.get<bool>();
}

std::vector<std::string> as_str_list(const J& v, const std::string& path) {
  if (!v.is_array()) fail(path, "expected a list");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) out.push_back(as_string(v[i], path + "[" + std::to_string(i) + "]"));
  return out;
}

// Field helpers: required, defaulted (absent or null keeps the default),
// optional (absent or null is absent).
struct Reader {
  // Refers to the caller's tree rather than copying it, so the tree must outlive the reader.
  const J& o;
  std::string path;
  // Members are initialized in declaration order, so `obj_at` uses `p` for its error before `p` is
  // moved into `path`. Swapping the two fields would leave that message with a moved-from path.
  Reader(const J& j, std::string p) : o(obj_at(j, p)), path(std::move(p)) {}
  std::string sub(const char* k) const { return path + "." + k; }

  std::string req_str(const char* k) const { return as_string(need(o, k, path), sub(k)); }
  int req_int(const char* k) const { return as_int(need(o, k, path), sub(k)); }
  double req_real(const char* k) const { return as_real(need(o, k, path), sub(k)); }
  // The basis of the defaulted and optional readers: once it returns true, `o.at(k)` can't throw
  // for a missing key.
  bool present(const char* k) const {
    const J* v = find(o, k);
    return v && !v->is_null();
  }
  // The default replaces only a missing or null field. A value of the wrong type still fails.
  std::string def_str(const char* k, const std::string& d) const {
    return present(k) ? as_string(o.at(k), sub(k)) : d;
  }
  double def_real(const char* k, double d) const { return present(k) ? as_real(o.at(k), sub(k)) : d; }
  bool def_bool(const char* k, bool d) const { return present(k) ? as_bool(o.at(k), sub(k)) : d; }
  std::vector<std::string> def_str_list(const char* k) const {
    return present(k) ? as_str_list(o.at(k), sub(k)) : std::vector<std::string>{};
  }
  std::optional<std::string> opt_str(const char* k) const {
    if (!present(k)) return std::nullopt;
    return as_string(o.at(k), sub(k));
  }
  std::optional<double> opt_real(const char* k) const {
    if (!present(k)) return std::nullopt;
    return as_real(o.at(k), sub(k));
  }
  std::optional<int> opt_int(const char* k) const {
    if (!present(k)) return std::nullopt;
    return as_int(o.at(k), sub(k));
  }
  std::optional<bool> opt_bool(const char* k) const {
    if (!present(k)) return std::nullopt;
    return as_bool(o.at(k), sub(k));
  }
  // Calls `f(element, element path)` for each entry and takes the element type from what `f`
  // returns. A missing or null list gives an empty vector when it is optional and an error when it
  // is required. An empty list is accepted either way.
  template <typename F>
  auto list_of(const char* k, bool required, F f) const {
    using T = decltype(f(o, std::string()));
    std::vector<T> out;
    const J* v = find(o, k);
    if (!v) {
      if (required) fail(sub(k), "missing required field");
      return out;
    }
    if (v->is_null() && !required) return out;
    if (!v->is_array()) fail(sub(k), "expected a list");
    out.reserve(v->size());
    // The index becomes part of the path, so nested lists give paths such as
    // $.ohh.rounds[1].actions[0].amount.
    for (size_t i = 0; i < v->size(); ++i) out.push_back(f((*v)[i], sub(k) + "[" + std::to_string(i) + "]"));
    return out;
  }
};

Action read_action(const J& j, const std::string& path) {
  Reader r(j, path);
  Action a;
  a.action_number = r.req_int("action_number");
  a.player_id = r.opt_int("player_id");
  a.action = r.req_str("action");
  a.amount = r.def_real("amount", 0.0);
  a.is_allin = r.def_bool("is_allin", false);
  if (r.present("cards")) a.cards = as_str_list(j.at("cards"), r.sub("cards"));
  a.description = r.opt_str("description");
  return a;
}

// Reads the fields one after the other, and the first bad one throws, so a caller never gets a
// partly filled hand.
OHHHand read_hand(const J& j, const std::string& path) {
  Reader r(j, path);
  OHHHand h;
  h.spec_version = r.def_str("spec_version", kSpecVersion);
  h.internal_version = r.def_str("internal_version", kSpecVersion);
  h.network_name = r.req_str("network_name");
  h.site_name = r.req_str("site_name");
  h.game_type = r.req_str("game_type");
  h.table_name = r.req_str("table_name");
  h.table_size = r.req_int("table_size");
  h.game_number = r.req_str("game_number");
  h.start_date_utc = r.req_str("start_date_utc");
  h.currency = r.req_str("currency");
  h.small_blind_amount = r.def_real("small_blind_amount", 0.0);
  h.big_blind_amount = r.def_real("big_blind_amount", 0.0);
  h.ante_amount = r.def_real("ante_amount", 0.0);
  {
    // The object itself and its `bet_type` are required; only `bet_cap` may be left out, which
    // gives 0.
    Reader b(need(j, "bet_limit", path), r.sub("bet_limit"));
    h.bet_limit.bet_cap = b.def_real("bet_cap", 0.0);
    h.bet_limit.bet_type = b.req_str("bet_type");
  }
  h.dealer_seat = r.req_int("dealer_seat");
  h.hero_player_id = r.opt_int("hero_player_id");
  h.table_handle = r.opt_str("table_handle");
  h.table_skin = r.opt_str("table_skin");
  h.flags = r.def_str_list("flags");
  h.tournament = r.opt_bool("tournament");
  // Every inner field is optional, so an empty object still yields a `TournamentInfo` with nothing
  // set, which differs from a null or missing one.
  if (r.present("tournament_info")) {
    Reader t(j.at("tournament_info"), r.sub("tournament_info"));
    TournamentInfo ti;
    ti.tournament_number = t.opt_str("tournament_number");
    ti.name = t.opt_str("name");
    ti.start_date_utc = t.opt_str("start_date_utc");
    ti.currency = t.opt_str("currency");
    ti.buyin_amount = t.opt_real("buyin_amount");
    ti.bounty_fee_amount = t.opt_real("bounty_fee_amount");
    ti.fee_amount = t.opt_real("fee_amount");
    ti.initial_stack = t.opt_real("initial_stack");
    ti.type = t.opt_str("type");
    h.tournament_info = ti;
  }
  h.tournament_bounties = r.list_of("tournament_bounties", false, [](const J& x, const std::string& p) {
    Reader b(x, p);
    // The values are passed by position, so their order has to follow that of `TournamentBounty`.
    return TournamentBounty{b.req_int("player_id"), b.req_real("bounty_won"),
                            b.req_int("defeated_player_id")};
  });
  h.players = r.list_of("players", true, [](const J& x, const std::string& p) {
    Reader b(x, p);
    Player pl;
    pl.id = b.req_int("id");
    pl.seat = b.req_int("seat");
    pl.name = b.req_str("name");
    pl.starting_stack = b.req_real("starting_stack");
    pl.player_bounty = b.def_real("player_bounty", 0.0);
    pl.display = b.opt_str("display");
    pl.is_sitting_out = b.opt_bool("is_sitting_out");
    return pl;
  });
  h.rounds = r.list_of("rounds", true, [](const J& x, const std::string& p) {
    Reader b(x, p);
    Round rd;
    rd.id = b.req_int("id");
    rd.street = b.req_str("street");
    rd.cards = b.def_str_list("cards");
    rd.actions = b.list_of("actions", false, read_action);
    return rd;
  });
  h.pots = r.list_of("pots", false, [](const J& x, const std::string& p) {
    Reader b(x, p);
    Pot pot;
    pot.number = b.req_int("number");
    pot.amount = b.req_real("amount");
    pot.rake = b.def_real("rake", 0.0);
    pot.jackpot = b.opt_real("jackpot");
    pot.player_wins = b.list_of("player_wins", false, [](const J& y, const std::string& q) {
      Reader w(y, q);
      PlayerWin pw;
      pw.player_id = w.req_int("player_id");
      pw.win_amount = w.req_real("win_amount");
      pw.cashout_amount = w.opt_real("cashout_amount");
      pw.cashout_fee = w.opt_real("cashout_fee");
      pw.bonus_amount = w.opt_real("bonus_amount");
      pw.contributed_rake = w.opt_real("contributed_rake");
      return pw;
    });
    return pot;
  });
  return h;
}

}  // namespace

std::string real_text(double v) {
  std::string s;
  append_real(s, v);
  return s;
}

// Appends without clearing `out`, so several documents can share one buffer. No separator or
// newline is added.
void append_document(const OHHDocument& doc, std::string& out) {
  out += "{\"ohh\":";
  write_hand(out, doc.ohh);
  out += '}';
}

std::string write_document(const OHHDocument& doc) {
  std::string out;
  out.reserve(2048);
  append_document(doc, out);
  return out;
}

OHHDocument read_document(std::string_view json_text) {
  // The last argument turns parse exceptions off, so bad text comes back as a discarded value and
  // can be reported as a `ValueError` like the other failures.
  J j = J::parse(json_text.begin(), json_text.end(), nullptr, false);
  if (j.is_discarded()) throw ValueError("invalid hand document: not valid JSON");
  // Built for the check in its constructor: a root that is not an object fails here with path "$",
  // before the lookup of "ohh".
  Reader top(j, "$");
  OHHDocument doc;
  doc.ohh = read_hand(need(j, "ohh", "$"), "$.ohh");
  return doc;
}

// True when some street occurs more than once. Flop, Turn, River, Turn, River counts two turns and
// gives true. Street names must match exactly, including case, and other streets are ignored.
bool has_multiple_runs(const std::vector<Round>& rounds) {
  int flop = 0, turn = 0, river = 0;
  for (const Round& r : rounds) {
    if (r.street == "Flop") ++flop;
    else if (r.street == "Turn") ++turn;
    else if (r.street == "River") ++river;
  }
  return flop > 1 || turn > 1 || river > 1;
}

}  // namespace th::ohh
