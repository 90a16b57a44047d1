// The global filter row every population query takes, and the SQL it turns
// into.
//
// `HandFilters` is an immutable record of six optional fields; an absent field
// (and an empty date) does not filter. `hand_filter_sql` builds WHERE clauses
// over the `hands` table under a caller-chosen alias, with every value bound
// as a parameter; only the alias (from calling code, never from a request) is
// spliced into the text.
//
// Thread-safe: pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/value.h"

namespace th::db {
class Conn;
}

namespace th::spots {

struct HandFilters {
  std::optional<std::string> start_date;  // start time at or after (text compare)
  std::optional<std::string> end_date;    // at or before; a bare day includes the whole day
  std::optional<double> big_blind_amount;
  std::optional<int> num_players;         // seated roster count
  std::optional<bool> has_ante;
  std::optional<std::string> hero_position;

  // The six fields in declaration order, for caches keyed per filter shape.
  std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<double>,
             std::optional<int>, std::optional<bool>, std::optional<std::string>>
  cache_key() const {
    return {start_date, end_date, big_blind_amount, num_players, has_ante, hero_position};
  }
  bool operator==(const HandFilters&) const = default;
};

// WHERE clauses (to be AND-ed with the caller's own) and their bound values.
struct SqlFilter {
  std::vector<std::string> clauses;
  db::Params params;

  // Appends another filter's clauses and values.
  void append(const SqlFilter& other);
  // " AND c1 AND c2 ..." (empty when there are no clauses).
  std::string and_clauses() const;
};

// The clauses of `filters` over the hands table aliased `alias`, in the order
// start date, end date, big blind, seated players, ante, hero position. A bare
// day as end date ("2024-03-01") includes every hand of that day. Throws
// th::ValueError when `alias` is not a plain identifier.
SqlFilter hand_filter_sql(const HandFilters& filters, std::string_view alias = "h");

// The dates as every reader compares them, in SQL or in memory: an empty
// date becomes absent, and a bare day as end date ("2024-03-01") becomes that
// day's last second ("2024-03-01T23:59:59"). Other fields are unchanged.
HandFilters effective_dates(const HandFilters& filters);

// The stake-type part only (big blind, seated players, ante): what sessions
// and a session's hands are narrowed by.
HandFilters stake_filters(const HandFilters& filters);

// The analysis scope of money results: No-Limit Hold'em cash hands. Tournament
// hands are recognised by a marker column on `hands` when the file has one
// (`is_tournament`); the check is made once per connection.
SqlFilter cash_holdem_scope_sql(db::Conn& conn, std::string_view alias = "h");

// The filter row read from HTTP query parameters (`start_date`, `end_date`,
// `big_blind_amount`, `num_players`, `has_ante`, `hero_position_filter`).
// Values that do not parse are refused with ApiError 422 whose detail lists
// every bad field as {"type", "loc", "msg", "input"}.
HandFilters hand_filter_params(const std::multimap<std::string, std::string>& query);

}  // namespace th::spots
