/*
 * Reads filter fields from an HTTP query and turns them into WHERE fragments with bound values.
 * Parsing gathers the errors of all fields before refusing the request; building the SQL first
 * normalises the dates, then adds a clause for each field that is set. In an SqlFilter the
 * placeholders and the values match by position alone, so both lists must grow in the same order.
 * The cash-game scope is a second SqlFilter, and its look at the table's columns is cached in the
 * connection's state.
 */
#include "spots/hand_filters.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "common/error.h"
#include "common/json.h"
#include "db/connection.h"

namespace th::spots {

namespace {

// Accepts "h" or "_x1" and refuses "", "1h" and "h.id". The casts matter because the cctype
// functions are undefined for negative char values.
bool is_identifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

// Only the alias is checked; `name` goes into the SQL as it is, so pass literals.
std::string column(std::string_view alias, std::string_view name) {
  if (!is_identifier(alias)) throw ValueError("invalid table alias: '" + std::string(alias) + "'");
  std::string out(alias);
  out += '.';
  out += name;
  return out;
}

// Checks the shape, not the calendar: "2024-99-99" passes. The length test comes first so that the
// indexing stays in range.
bool is_bare_day(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

void SqlFilter::append(const SqlFilter& other) {
  clauses.insert(clauses.end(), other.clauses.begin(), other.clauses.end());
  params.insert(params.end(), other.params.begin(), other.params.end());
}

// The result starts with " AND ", so the caller's SQL needs a condition in front of it.
std::string SqlFilter::and_clauses() const {
  std::string out;
  for (const auto& c : clauses) {
    out += " AND ";
    out += c;
  }
  return out;
}

// Applying this twice is harmless: an extended end date has 19 characters and no longer counts as
// a bare day.
HandFilters effective_dates(const HandFilters& filters) {
  HandFilters f = filters;
  if (f.start_date && f.start_date->empty()) f.start_date.reset();
  if (f.end_date && f.end_date->empty()) f.end_date.reset();
  // Stored start times are "YYYY-MM-DDTHH:MM:SS": a bare day ends at its last second.
  if (f.end_date && is_bare_day(*f.end_date)) *f.end_date += "T23:59:59";
  return f;
}

SqlFilter hand_filter_sql(const HandFilters& filters, std::string_view alias) {
  SqlFilter out;
  const HandFilters f = effective_dates(filters);
  // Built before any field is tested, so a bad alias throws even when no filter is set.
  const std::string start = column(alias, "start_date_utc");
  // A bare start day needs no time added: "2024-03-01" is a prefix of that day's timestamps and
  // sorts before them.
  if (f.start_date) {
    out.clauses.push_back(start + " >= ?");
    out.params.emplace_back(*f.start_date);
  }
  if (f.end_date) {
    out.clauses.push_back(start + " <= ?");
    out.params.emplace_back(*f.end_date);
  }
  if (f.big_blind_amount) {
    out.clauses.push_back(column(alias, "big_blind_amount") + " = ?");
    out.params.emplace_back(*f.big_blind_amount);
  }
  if (f.num_players) {
    // The seated count is stored at import; older rows count their roster.
    out.clauses.push_back("COALESCE(" + column(alias, "num_players") +
                          ", (SELECT COUNT(*) FROM hand_players hp_count WHERE hp_count.hand_id = " +
                          column(alias, "id") + ")) = ?");
    out.params.emplace_back(*f.num_players);
  }
  if (f.has_ante) {
    const std::string ante = column(alias, "ante_amount");
    // No value is bound here. A NULL ante counts as no ante, and the parentheses keep the OR from
    // splitting the surrounding AND chain.
    out.clauses.push_back(*f.has_ante ? ante + " > 0" : "(" + ante + " IS NULL OR " + ante + " = 0)");
  }
  if (f.hero_position) {
    out.clauses.push_back(column(alias, "hero_position") + " = ?");
    out.params.emplace_back(*f.hero_position);
  }
  return out;
}

HandFilters stake_filters(const HandFilters& f) {
  HandFilters out;
  out.big_blind_amount = f.big_blind_amount;
  out.num_players = f.num_players;
  out.has_ante = f.has_ante;
  return out;
}

SqlFilter cash_holdem_scope_sql(db::Conn& conn, std::string_view alias) {
  SqlFilter out;
  out.clauses.push_back(column(alias, "game_type") + " = ?");
  out.params.emplace_back("Holdem");
  out.clauses.push_back(column(alias, "bet_type") + " = ?");
  out.params.emplace_back("NL");
  struct Probe {
    bool has_tournament_column = false;
  };
  auto probe = conn.connection_state().get<Probe>("spots.hands_tournament_column");
  if (!probe) {
    auto fresh = std::make_shared<Probe>();
    for (const auto& row : conn.execute("PRAGMA table_info(hands)")) {
      if (row["name"].text_or("") == "is_tournament") fresh->has_tournament_column = true;
    }
    conn.connection_state().set("spots.hands_tournament_column", fresh);
    probe = fresh;
  }
  // Naming a column the table lacks would make the whole statement fail. Where it exists, a NULL
  // marker counts as a cash hand.
  if (probe->has_tournament_column) {
    out.clauses.push_back("COALESCE(" + column(alias, "is_tournament") + ", 0) = 0");
  }
  return out;
}

namespace {

struct FieldErrors {
  Json items = Json::array();
  void add(const char* type, const std::string& name, const char* msg, const std::string& input) {
    items.push_back(Json{{"type", type}, {"loc", Json::array({"query", name})}, {"msg", msg},
                         {"input", input}});
  }
};

// The last of repeated parameters wins, since a multimap keeps equal keys in insertion order. The
// pointer refers into `q` and must not outlive it.
const std::string* last_value(const std::multimap<std::string, std::string>& q,
                              const std::string& name) {
  auto [lo, hi] = q.equal_range(name);
  if (lo == hi) return nullptr;
  return &std::prev(hi)->second;
}

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

HandFilters hand_filter_params(const std::multimap<std::string, std::string>& query) {
  HandFilters f;
  FieldErrors errors;
  if (auto v = last_value(query, "start_date")) f.start_date = *v;
  if (auto v = last_value(query, "end_date")) f.end_date = *v;
  if (auto v = last_value(query, "hero_position_filter")) f.hero_position = *v;
  if (auto v = last_value(query, "big_blind_amount")) {
    std::string t = trimmed(*v);
    char* end = nullptr;
    errno = 0;
    double d = t.empty() ? 0.0 : std::strtod(t.c_str(), &end);
    // strtod stops at the first character it can't use, so "2.5x" is caught by comparing `end`
    // with the end of the text. errno is cleared beforehand because success does not reset it.
    if (t.empty() || end != t.c_str() + t.size() || errno == ERANGE) {
      errors.add("float_parsing", "big_blind_amount",
                 "Input should be a valid number, unable to parse string as a number", *v);
    } else {
      f.big_blind_amount = d;
    }
  }
  if (auto v = last_value(query, "num_players")) {
    std::string t = trimmed(*v);
    char* end = nullptr;
    errno = 0;
    long long n = t.empty() ? 0 : std::strtoll(t.c_str(), &end, 10);
    // long long is wider than the target: 3000000000 parses without ERANGE, and only the explicit
    // bounds stop it from being narrowed to a wrong int.
    if (t.empty() || end != t.c_str() + t.size() || errno == ERANGE || n < INT32_MIN ||
        n > INT32_MAX) {
      errors.add("int_parsing", "num_players",
                 "Input should be a valid integer, unable to parse string as an integer", *v);
    } else {
      f.num_players = static_cast<int>(n);
    }
  }
  if (auto v = last_value(query, "has_ante")) {
    std::string t = trimmed(*v);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t == "true" || t == "1" || t == "yes" || t == "on" || t == "t" || t == "y") {
      f.has_ante = true;
    } else if (t == "false" || t == "0" || t == "no" || t == "off" || t == "f" || t == "n") {
      f.has_ante = false;
    } else {
      errors.add("bool_parsing", "has_ante", "Input should be a valid boolean, unable to interpret input",
                 *v);
    }
  }
  // Thrown only after the last field is read, so one response reports all bad fields together.
  if (!errors.items.empty()) {
    throw ApiError(422, errors.items, "invalid query parameters");
  }
  return f;
}

}  // namespace th::spots
