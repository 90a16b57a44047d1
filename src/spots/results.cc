/*
 * Turns stored hero results into sessions, overall and per-stake totals, a cumulative graph and
 * lists of hands. Work that depends on hand order goes through scan_parts, which may cut a
 * database file into spans of start time, reads them in parallel and returns them oldest first;
 * compute_sessions and cumulative_results then stitch the spans together on the calling thread.
 * Totals that need no order are left to SQL aggregates. The parallel readers own separate
 * read-only connections, so a Conn inside a transaction is read directly instead. Both hand lists
 * share session_rows, which queries the hands and then their actions.
 */
#include "spots/results.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <tuple>

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/error.h"
#include "common/timeutil.h"
#include "db/connection.h"
#include "db/raw_reader.h"
#include "spots/preflop/aggregate.h"
#include "spots/preflop/events.h"
#include "spots/tokens.h"

namespace th::spots {

namespace {

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS" (the stored form), or of any
// other ISO date-time the common reader accepts; nullopt when unreadable.
std::optional<int64_t> epoch_seconds(std::string_view text) {
  // Reads exactly n decimal digits from `pos` and refuses signs and blanks. The caller must have
  // checked the length, as there is no bounds test here.
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  // The evaluation order matters: the size test guards the indexing, and the digits calls fill the
  // numbers before the range tests read them. A second of 60 is accepted as a leap second.
  if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
      text[13] == ':' && text[16] == ':' && digits(0, 4, y) && digits(5, 2, mo) &&
      digits(8, 2, d) && digits(11, 2, h) && digits(14, 2, mi) && digits(17, 2, s) && mo >= 1 &&
      mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && s < 61) {
    auto days = date::sys_days{date::year{y} / mo / d}.time_since_epoch().count();
    // For example, 1970-01-02T00:00:10 is day 1, so 1 * 86400 + 10 = 86410.
    return int64_t{days} * 86400 + h * 3600 + mi * 60 + s;
  }
  auto parsed = parse_iso_datetime(text);
  if (!parsed) return std::nullopt;
  auto micros = parsed->local.time_since_epoch().count();
  // Rounds down also before 1970: -0.5 seconds becomes -1, where a plain cast would give 0.
  return static_cast<int64_t>(std::floor(static_cast<double>(micros) / 1e6));
}

// Leaves the WHERE clause open at its end, so a caller can append further " AND ..." conditions,
// as results_by_stake does. The placeholders follow the order of f.params.
std::string where_results(const SqlFilter& f) {
  return " WHERE h.hero_net_result IS NOT NULL" + f.and_clauses();
}

// One row of the ordered results scan.
struct ScanRow {
  // Consumers that keep the date must copy it, as PartRows and PartSessions do.
  std::string_view start;  // start_date_utc; valid during the callback only
  int64_t id = 0;
  double net = 0.0;
  double ev = 0.0;  // the EV result, or the net result when it has none
  bool showdown = false;
};

// The hands with a result in start order, reading only columns of one
// covering index (idx_hands_results_scan) for every filter row.
std::string scan_sql(const SqlFilter& f) {
  // Both readers of this query take the columns by position, so a change here must be made in
  // ScanReader::scan and in the direct path of scan_parts too. The id orders hands that start in
  // the same second.
  return "SELECT h.start_date_utc, h.id, h.hero_net_result,"
         " COALESCE(h.hero_ev_result, h.hero_net_result), h.hero_saw_showdown FROM hands h" +
         where_results(f) + " ORDER BY h.start_date_utc, h.id";
}

// A read-only connection of its own to the database file behind a Conn, kept
// in that Conn's state and opened on first use: the ordered scans step
// through SQLite's rows directly (no per-value objects, no drained result of
// a few hundred thousand rows).
// Serialised by its own mutex.
class ScanReader {
 public:
  explicit ScanReader(std::string path) : path_(std::move(path)) {}

  // Runs `sql` with `params`, calling fn(ScanRow) per row. Throws
  // db::DbError for any SQLite failure.
  template <typename Fn>
  void scan(const std::string& sql, const db::Params& params, Fn&& fn) {
    // Held for the whole scan, callback included, so fn must not start another scan on the same
    // reader.
    std::lock_guard lock(mu_);
    // Opening here rather than in the constructor means that a reader no span needs does not open
    // the file.
    if (!db_) db_ = std::make_unique<db::RawReader>(path_, "results scan");
    sqlite3_stmt* st = db_->prepare_cached(sql);
    db_->bind(st, params);
    try {
      db_->for_rows(st, [&](sqlite3_stmt* s) {
        fn(ScanRow{db::RawReader::text(s, 0), sqlite3_column_int64(s, 1),
                   sqlite3_column_double(s, 2), sqlite3_column_double(s, 3),
                   sqlite3_column_int64(s, 4) != 0});
      });
    } catch (...) {
      // An exception from fn can leave the statement in the middle of its rows. Resetting it ends
      // the read it holds open and makes it usable for the next scan.
      sqlite3_reset(st);
      throw;
    }
  }

 private:
  const std::string path_;
  std::mutex mu_;
  std::unique_ptr<db::RawReader> db_;  // guarded by mu_; opened on first use
};

// The rows of one span of the graph's scan, kept compactly (dates in one
// buffer) until the count of all spans is known.
struct PartRows {
  // Refers to its date by offset and length, because `dates` may move its storage as it grows and
  // would invalidate a view. The 32-bit offset limits a span's dates to 4 GiB, about 226 million
  // dates of 19 characters.
  struct Item {
    int64_t id;
    uint32_t date_at, date_size;
    double net, ev;
    bool showdown;
  };
  std::vector<Item> items;
  std::string dates;
  void reserve(std::size_t rows) {
    items.reserve(rows);
    dates.reserve(rows * 19);  // "YYYY-MM-DDTHH:MM:SS"
  }
  // The offset is the buffer's size before the append, so the item must be pushed before the date
  // is added.
  void add(const ScanRow& r) {
    items.push_back(Item{r.id, static_cast<uint32_t>(dates.size()),
                         static_cast<uint32_t>(r.start.size()), r.net, r.ev, r.showdown});
    dates.append(r.start);
  }
};

// A scan reads up to kMaxScanParts spans of start time at once, one reader
// each, when the file holds at least kHandsPerScanPart hands per part.
constexpr std::size_t kMaxScanParts = 4;
constexpr int64_t kHandsPerScanPart = 1000;

// One reader per possible span. Spans use the reader of their own index, so parallel scans within
// one call do not wait on each other's mutex.
struct ScanReaders {
  explicit ScanReaders(const std::string& path) {
    for (std::size_t i = 0; i < kMaxScanParts; ++i) parts.push_back(std::make_unique<ScanReader>(path));
  }
  std::vector<std::unique_ptr<ScanReader>> parts;
};

// Produces the 19-character stored form, because the bounds are compared with start_date_utc as
// text.
std::string format_epoch(int64_t seconds) {
  return date::format("%FT%T", date::sys_seconds{std::chrono::seconds{seconds}});
}

// Start times cutting the span from `first` to `last` into at most `parts`
// equal spans of time, ascending and distinct; empty when the times cannot
// be read. Any start time, whatever its form, falls in exactly one span.
std::vector<std::string> part_bounds(const std::string& first, const std::string& last,
                                     std::size_t parts) {
  std::optional<int64_t> a = epoch_seconds(first), b = epoch_seconds(last);
  std::vector<std::string> out;
  // A zero or negative length has nothing to cut, and the caller then reads everything as one
  // span.
  if (!a || !b || *b <= *a) return out;
  for (std::size_t i = 1; i < parts; ++i) {
    // Multiplies before dividing, to keep the fraction. Cutting 100 seconds into 4 gives bounds at
    // +25, +50 and +75.
    std::string bound = format_epoch(*a + (*b - *a) * static_cast<int64_t>(i) /
                                              static_cast<int64_t>(parts));
    // Short spans can round to the same second. For 2 seconds in 4 parts the offsets are 0, 1 and
    // 1: the first equals the start, the third repeats the second, and one bound remains.
    if (bound > first && (out.empty() || bound > out.back())) out.push_back(std::move(bound));
  }
  return out;
}

// Reads every hand with a result under `f` in spans of start time, oldest
// span first: for each span, in parallel, part.add(ScanRow) for its rows in
// scan order (start time, then id) on a part made by `make()`; returns the parts in
// span order, so handing their contents over one after the other follows the
// scan. A database file is read through read-only readers kept in the
// connection's state; a database without a file, or a connection inside a
// transaction (whose own writes another connection would not see), is read
// through `conn` itself as one span.
template <typename Make>
auto scan_parts(db::Conn& conn, const SqlFilter& f, Make make) {
  using Part = decltype(make());
  const std::string& path = conn.path();
  std::error_code ec;
  // The error code overload makes a failed file check count as "no file" instead of throwing.
  if (path.empty() || path == ":memory:" || !std::filesystem::is_regular_file(path, ec) ||
      conn.in_transaction()) {
    std::vector<Part> one;
    one.push_back(make());
    for (const db::Row& row : conn.execute(scan_sql(f), f.params)) {
      one[0].add(ScanRow{row[0].as_text(), row[1].as_int(), row[2].as_double(),
                         row[3].as_double(), row[4].as_bool()});
    }
    return one;
  }
  auto readers = conn.connection_state().get_or_create<ScanReaders>(
      "spots.results_scan_readers", [&] { return std::make_shared<ScanReaders>(path); });

  // The largest id stands in for the number of hands. Gaps left by deleted ids make it too high,
  // which affects the number of spans and the memory reserved but not the rows read. An empty
  // table gives null, taken as 0.
  const db::Value most = conn.execute("SELECT MAX(id) FROM hands").scalar();
  const int64_t hands = most.is_int() ? most.as_int() : 0;
  std::vector<std::string> bounds;
  // One span per full thousand, between 1 and 4: 900 gives 1, 2500 gives 2 and 50000 gives 4.
  const auto wanted = static_cast<std::size_t>(
      std::clamp<int64_t>(hands / kHandsPerScanPart, 1, static_cast<int64_t>(kMaxScanParts)));
  if (wanted > 1) {
    // MIN and MAX are asked separately because SQLite can answer a lone one from the end of a
    // suitable index, but not both in a single query.
    const db::Value first = conn.execute("SELECT MIN(start_date_utc) FROM hands").scalar();
    const db::Value last = conn.execute("SELECT MAX(start_date_utc) FROM hands").scalar();
    if (first.is_text() && last.is_text()) bounds = part_bounds(first.as_text(), last.as_text(), wanted);
  }
  // Spans follow from the bounds that survived, so there may be fewer than `wanted`, and at most
  // one per reader.
  const std::size_t n = bounds.size() + 1;
  std::vector<Part> parts;
  // The parts are created here, before any thread starts, so the vector does not move while the
  // spans write to their own elements.
  for (std::size_t i = 0; i < n; ++i) parts.push_back(make());
  // Runs on several threads at once. It touches its own part and reader and otherwise only reads
  // shared data; `conn` must not be used in here.
  auto read_part = [&](std::size_t i) {
    SqlFilter part = f;
    // Spans are half open: a hand starting exactly at a bound belongs to the later span. The first
    // has no lower limit and the last no upper one, so hands at the extremes are not lost.
    if (i > 0) {
      part.clauses.push_back("h.start_date_utc >= ?");
      part.params.emplace_back(bounds[i - 1]);
    }
    if (i + 1 < n) {
      part.clauses.push_back("h.start_date_utc < ?");
      part.params.emplace_back(bounds[i]);
    }
    // An even share plus some slack; an uneven span simply grows beyond it.
    parts[i].reserve(static_cast<std::size_t>(hands) / n + 1024);
    readers->parts[i]->scan(scan_sql(part), part.params,
                            [&](const ScanRow& row) { parts[i].add(row); });
  };
  std::vector<std::future<void>> running;
  // Span 0 is kept for the calling thread, so a single span starts no thread at all.
  for (std::size_t i = 1; i < n; ++i) running.push_back(std::async(std::launch::async, read_part, i));
  std::exception_ptr failed;
  try {
    read_part(0);
  } catch (...) {
    // Held back until the other spans have finished, since they still write to `parts`. If several
    // fail, the first one in span order is rethrown.
    failed = std::current_exception();
  }
  for (auto& r : running) {
    try {
      r.get();
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  return parts;
}

// Adds the caller's filters to the cash hold'em scope. Clauses and parameters are appended
// together, since placeholders are bound by position.
SqlFilter scoped(db::Conn& conn, const HandFilters& filters) {
  SqlFilter f = cash_holdem_scope_sql(conn);
  f.append(hand_filter_sql(filters));
  return f;
}

double rate(double bb_total, int64_t hands) {
  return hands > 0 ? bb_total / static_cast<double>(hands) * 100.0 : 0.0;
}

// Runs of blanks count as one separator and blank text gives an empty list, so the size of the
// result is the number of cards.
std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string item;
  while (in >> item) out.push_back(item);
  return out;
}

}  // namespace

void to_json(Json& j, const SessionSummary& s) {
  j = Json{{"start", s.start},
           {"end", s.end},
           {"hand_count", s.hand_count},
           {"net_result", s.net_result},
           {"ev_result", s.ev_result},
           {"no_showdown_result", s.no_showdown_result}};
}

double OverallResults::bb_per_100() const { return rate(net_result_bb, hand_count); }
double OverallResults::ev_bb_per_100() const { return rate(ev_result_bb, hand_count); }
double OverallResults::no_showdown_bb_per_100() const {
  return rate(no_showdown_result_bb, hand_count);
}

// Writes the three rates in place of the big blind totals they are computed from.
void to_json(Json& j, const OverallResults& r) {
  j = Json{{"hand_count", r.hand_count},
           {"net_result", r.net_result},
           {"ev_result", r.ev_result},
           {"no_showdown_result", r.no_showdown_result},
           {"bb_per_100", r.bb_per_100()},
           {"ev_bb_per_100", r.ev_bb_per_100()},
           {"no_showdown_bb_per_100", r.no_showdown_bb_per_100()}};
}

void to_json(Json& j, const ResultPoint& p) {
  j = Json{{"hand_id", p.hand_id},
           {"start_date_utc", p.start_date_utc},
           {"cumulative_net", p.cumulative_net},
           {"cumulative_no_showdown", p.cumulative_no_showdown},
           {"cumulative_ev", p.cumulative_ev}};
}

void to_json(Json& j, const SessionHand& h) {
  j = Json{{"hand_id", h.hand_id},           {"start_date_utc", h.start_date_utc},
           {"net_result", h.net_result},     {"ev_result", h.ev_result},
           {"saw_showdown", h.saw_showdown}, {"pot_type", h.pot_type},
           {"hero_position", h.hero_position}, {"flop_cards", h.flop_cards},
           {"turn_card", h.turn_card},       {"river_card", h.river_card},
           {"hero_cards", h.hero_cards},     {"line", h.line}};
}

// The gap is measured between the start times of neighbouring hands. Spans are grouped in
// parallel, joined at their edges in time order, then filtered by date and returned newest session
// first.
std::vector<SessionSummary> compute_sessions(db::Conn& conn, const HandFilters& filters,
                                             double gap_minutes) {
  // The finite test comes first because NaN would pass a plain "< 0" check.
  if (!std::isfinite(gap_minutes) || gap_minutes < 0) {
    throw ValueError("gap_minutes must be a finite number of at least 0");
  }
  // Each span splits its own hands into sessions; a span's first session
  // then joins the previous span's last one when the gap between them allows.
  struct PartSessions {
    double gap_seconds = 0.0;
    std::vector<SessionSummary> sessions;
    std::optional<int64_t> first, last;  // start times of the span's first and last hands
    // scan_parts calls reserve on its parts; sessions are few compared with rows, so the hint is
    // ignored.
    void reserve(std::size_t) {}
    void add(const ScanRow& row) {
      std::optional<int64_t> at = epoch_seconds(row.start);
      if (!at) {
        spdlog::warn("sessions: skipping a hand with an unreadable start time '{}'", row.start);
        return;
      }
      // A gap equal to the limit stays in the session: with 30 minutes (1800 s), a hand 1800 s
      // after the last one joins it and one 1801 s after opens a new session. The first hand of a
      // span has no `last` and so opens one.
      if (!last || static_cast<double>(*at - *last) > gap_seconds) {
        sessions.push_back(SessionSummary{std::string(row.start), std::string(row.start)});
      }
      if (!first) first = at;
      last = at;
      // Safe on the first row, because the missing `last` has just caused a session to be pushed.
      SessionSummary& s = sessions.back();
      s.end.assign(row.start);
      ++s.hand_count;
      s.net_result += row.net;
      s.ev_result += row.ev;
      if (!row.showdown) s.no_showdown_result += row.net;
    }
  };
  const double gap_seconds = gap_minutes * 60.0;
  std::vector<PartSessions> parts =
      scan_parts(conn, scoped(conn, stake_filters(filters)), [&] {
        PartSessions p;
        p.gap_seconds = gap_seconds;
        return p;
      });
  std::vector<SessionSummary> sessions;
  std::optional<int64_t> previous;
  for (PartSessions& part : parts) {
    // A span without sessions leaves `previous` alone, so the next gap is measured from the last
    // hand actually read, across the empty span.
    if (part.sessions.empty()) continue;
    auto from = part.sessions.begin();
    // The exact opposite of the test in PartSessions::add, so a cut between two hands does not
    // change whether they share a session. `previous` is set only after sessions were added, which
    // makes sessions.back() valid.
    if (previous && static_cast<double>(*part.first - *previous) <= gap_seconds) {
      SessionSummary& joined = sessions.back();
      joined.end = from->end;
      joined.hand_count += from->hand_count;
      joined.net_result += from->net_result;
      joined.ev_result += from->ev_result;
      joined.no_showdown_result += from->no_showdown_result;
      // The joined session has been merged already and must not be inserted again below. A span
      // that was one session then adds nothing more.
      ++from;
    }
    sessions.insert(sessions.end(), std::make_move_iterator(from),
                    std::make_move_iterator(part.sessions.end()));
    previous = part.last;
  }

  // Date bounds apply to whole sessions, by their start.
  const HandFilters bounds = effective_dates(filters);
  const std::optional<std::string>& lower = bounds.start_date;
  const std::optional<std::string>& upper = bounds.end_date;
  std::vector<SessionSummary> kept;
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    // Dates are compared as text, which follows time order for the stored form. Both bounds are
    // inclusive.
    if (lower && it->start < *lower) continue;
    if (upper && it->start > *upper) continue;
    kept.push_back(std::move(*it));
  }
  return kept;
}

OverallResults compute_overall_results(db::Conn& conn, const HandFilters& filters) {
  SqlFilter f = scoped(conn, filters);
  // SQLite's TOTAL gives 0.0 where SUM would give null, so an empty selection yields zeros. A
  // missing EV result falls back to the net result, and a missing showdown flag counts as no
  // showdown. The big blind sums skip hands without a positive big blind, which avoids dividing by
  // zero or by null.
  db::Cursor cur = conn.execute(
      "SELECT COUNT(*), TOTAL(h.hero_net_result),"
      " TOTAL(COALESCE(h.hero_ev_result, h.hero_net_result)),"
      " TOTAL(CASE WHEN COALESCE(h.hero_saw_showdown, 0) = 0 THEN h.hero_net_result END),"
      " TOTAL(CASE WHEN h.big_blind_amount > 0 THEN h.hero_net_result / h.big_blind_amount END),"
      " TOTAL(CASE WHEN h.big_blind_amount > 0"
      " THEN COALESCE(h.hero_ev_result, h.hero_net_result) / h.big_blind_amount END),"
      " TOTAL(CASE WHEN h.big_blind_amount > 0 AND COALESCE(h.hero_saw_showdown, 0) = 0"
      " THEN h.hero_net_result / h.big_blind_amount END)"
      " FROM hands h" +
          where_results(f),
      f.params);
  OverallResults r;
  if (auto row = cur.fetchone()) {
    r.hand_count = (*row)[0].as_int();
    r.net_result = (*row)[1].as_double();
    r.ev_result = (*row)[2].as_double();
    r.no_showdown_result = (*row)[3].as_double();
    r.net_result_bb = (*row)[4].as_double();
    r.ev_result_bb = (*row)[5].as_double();
    r.no_showdown_result_bb = (*row)[6].as_double();
  }
  return r;
}

// Keeps the rows of the spans until their total is known, because both the stride and the test for
// the last row need it; the running sums are then built in one pass over the spans in order.
std::vector<ResultPoint> cumulative_results(db::Conn& conn, const HandFilters& filters,
                                            std::optional<int64_t> max_points) {
  if (max_points && *max_points < 1) throw ValueError("max_points must be at least 1");
  std::vector<PartRows> parts = scan_parts(conn, scoped(conn, filters), [] { return PartRows{}; });
  std::size_t total = 0;
  for (const PartRows& p : parts) total += p.items.size();
  std::size_t stride = 1;
  if (max_points && static_cast<int64_t>(total) > *max_points) {
    // Rounded down: 10,000 rows with a limit of 500 give a stride of 20, which keeps rows 0, 20,
    // ... 9980 and, in addition, the last row 9999.
    stride = std::max<std::size_t>(1, total / static_cast<std::size_t>(*max_points));
  }
  // Every stride-th point from the first, and the last one; only the points
  // kept become records.
  std::vector<ResultPoint> kept;
  // Room for the rounded-up count plus the last row: 11 rows with stride 3 keep 0, 3, 6, 9 and 10,
  // which is 5 = 11 / 3 + 2.
  kept.reserve(total / stride + 2);
  std::size_t index = 0;
  double net = 0.0, no_showdown = 0.0, ev = 0.0;
  for (const PartRows& p : parts) {
    for (const PartRows::Item& item : p.items) {
      // The sums take in each row, also those whose point is skipped, so a kept point shows the
      // true running total at its hand.
      net += item.net;
      ev += item.ev;
      if (!item.showdown) no_showdown += item.net;
      if (index % stride == 0 || index + 1 == total) {
        kept.push_back(ResultPoint{item.id, p.dates.substr(item.date_at, item.date_size), net,
                                   no_showdown, ev});
      }
      ++index;
    }
  }
  return kept;
}

// Explains the undivided scan, without the start time limits that scan_parts adds per span.
// Returns one line per plan step, which shows whether an index serves the query.
std::string results_scan_plan(db::Conn& conn, const HandFilters& filters) {
  SqlFilter f = scoped(conn, filters);
  std::string out;
  for (const db::Row& row : conn.execute("EXPLAIN QUERY PLAN " + scan_sql(f), f.params)) {
    out += row["detail"].text_or("");
    out += '\n';
  }
  return out;
}

std::vector<PreflopStakeCounts> preflop_stake_counts_from_events(const EventSet& events,
                                                                 const HandFilters& filters) {
  std::vector<PreflopStakeCounts> out;
  for (const StakePreflopCounts& c :
       stake_preflop_counts(events, filter_hand_contexts(events, effective_dates(filters)))) {
    // Filled by position, so the order must follow the field order of PreflopStakeCounts.
    out.push_back(PreflopStakeCounts{c.big_blind, c.has_ante, c.hands, c.vpip_hands, c.pfr_hands,
                                     c.three_bet_chances, c.three_bets});
  }
  return out;
}

// Groups by currency, big blind and whether there was an ante, with the largest group first. Money
// figures come from SQL, while the preflop percentages come from separate counts matched by big
// blind and ante.
Json results_by_stake(db::Conn& conn, const HandFilters& filters,
                      const PreflopStakeSource& preflop) {
  SqlFilter f = scoped(conn, filters);
  // GROUP BY and ORDER BY refer to columns by number, so inserting a column in the SELECT shifts
  // them as well as the row indexes read below.
  db::Cursor rows = conn.execute(
      "SELECT h.currency, h.big_blind_amount, CASE WHEN h.ante_amount > 0 THEN 1 ELSE 0 END,"
      " COUNT(*), SUM(CASE WHEN h.hero_net_result > 0 THEN 1 ELSE 0 END),"
      " TOTAL(h.hero_net_result), TOTAL(COALESCE(h.hero_ev_result, h.hero_net_result)),"
      " TOTAL(h.hero_net_result / h.big_blind_amount),"
      " TOTAL(COALESCE(h.hero_ev_result, h.hero_net_result) / h.big_blind_amount)"
      " FROM hands h" +
          where_results(f) +
          " AND h.big_blind_amount > 0 GROUP BY 1, 2, 3 ORDER BY 4 DESC, 1, 2, 3",
      f.params);
  // An empty `preflop` function tests as false, and the counts are then made by walking the hero's
  // preflop events.
  std::vector<PreflopStakeCounts> counts =
      preflop ? preflop(conn, filters)
              : preflop_stake_counts_from_events(walk_hero_preflop(conn), filters);
  auto counts_for = [&](double bb, bool ante) -> const PreflopStakeCounts* {
    for (const auto& c : counts) {
      // Compares the doubles exactly, so a source must return the big blind just as it is stored,
      // without rounding or conversion.
      if (c.big_blind == bb && c.has_ante == ante) return &c;
    }
    return nullptr;
  };
  // Null instead of 0 when there was no chance to act, so that "no data" is not shown as a real
  // zero. A stake without counts gets null as well.
  auto pct = [](int64_t part, int64_t whole) -> Json {
    if (whole <= 0) return nullptr;
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  };
  Json stakes = Json::array();
  int64_t hands = 0, won_hands = 0;
  double won = 0.0, ev_won = 0.0, won_bb = 0.0, ev_bb = 0.0;
  for (const db::Row& row : rows) {
    double bb = row[1].as_double();
    bool ante = row[2].as_int() != 0;
    int64_t n = row[3].as_int();
    const PreflopStakeCounts* c = counts_for(bb, ante);
    Json item;
    item["currency"] = row[0].text_or("");
    item["big_blind"] = bb;
    item["has_ante"] = ante;
    item["hands"] = n;
    item["hands_won"] = row[4].int_or(0);
    item["won"] = row[5].as_double();
    item["ev_won"] = row[6].as_double();
    item["bb_per_100"] = rate(row[7].as_double(), n);
    item["ev_bb_per_100"] = rate(row[8].as_double(), n);
    item["vpip"] = c ? pct(c->vpip_hands, c->opportunities) : Json(nullptr);
    item["pfr"] = c ? pct(c->pfr_hands, c->opportunities) : Json(nullptr);
    item["three_bet"] = c ? pct(c->three_bets, c->three_bet_chances) : Json(nullptr);
    stakes.push_back(std::move(item));
    hands += n;
    won_hands += row[4].int_or(0);
    won += row[5].as_double();
    ev_won += row[6].as_double();
    won_bb += row[7].as_double();
    ev_bb += row[8].as_double();
  }
  // Total rates use the summed big blinds, not the mean of the stakes' rates: 10 bb in 100 hands
  // plus 0 bb in 300 hands is 10 / 400 * 100 = 2.5, where averaging 10 and 0 would give 5.
  Json totals{{"hands", hands},
              {"hands_won", won_hands},
              {"won", won},
              {"ev_won", ev_won},
              {"bb_per_100", rate(won_bb, hands)},
              {"ev_bb_per_100", rate(ev_bb, hands)}};
  return Json{{"stakes", std::move(stakes)}, {"totals", std::move(totals)}};
}

namespace {

// The session rows of the hands selected by `where` (a WHERE clause over
// hands h) with `params`, in `order`; fills cards and lines from the actions.
std::vector<SessionHand> session_rows(db::Conn& conn, const std::string& where,
                                      const db::Params& params, const std::string& order) {
  db::Cursor rows = conn.execute(
      "SELECT h.id, h.start_date_utc, h.hero_net_result, h.hero_ev_result, h.hero_saw_showdown,"
      " h.pot_type, h.hero_position, h.flop_cards, h.turn_card, h.river_card FROM hands h " +
          where + order,
      params);
  std::vector<SessionHand> out;
  std::map<int64_t, std::size_t> index;
  for (const db::Row& row : rows) {
    SessionHand s;
    s.hand_id = row[0].as_int();
    s.start_date_utc = row[1].text_or("");
    s.net_result = row[2].opt_double();
    s.ev_result = row[3].opt_double();
    // Left at its default when the flag is null, so an unrecorded showdown is not turned into
    // false.
    if (!row[4].is_null()) s.saw_showdown = row[4].as_bool();
    s.pot_type = row[5].opt_text();
    s.hero_position = row[6].opt_text();
    s.flop_cards = row[7].opt_text();
    s.turn_card = row[8].opt_text();
    s.river_card = row[9].opt_text();
    index[s.hand_id] = out.size();
    out.push_back(std::move(s));
  }
  if (out.empty()) return out;

  db::Params action_params = {"Flop", "Turn", "River", "Dealt Cards", "Shows Cards"};
  // The placeholders of `where` come before the five fixed ones in the SQL text, so its parameters
  // must go in front.
  action_params.insert(action_params.begin(), params.begin(), params.end());
  // IS instead of = makes the hero test yield 0 or 1 even when a player id is null. Flush below
  // relies on the sort by round and action number, since it closes a street when the round
  // changes.
  db::Cursor actions = conn.execute(
      "SELECT a.hand_id, a.round_id, a.player_id, a.action, a.bet_pct_pot, a.cards,"
      " a.player_id IS h.hero_player_id, a.street FROM hands h JOIN hand_actions a ON a.hand_id = h.id " +
          where +
          " AND (a.street IN (?, ?, ?) OR (a.player_id = h.hero_player_id AND a.action IN (?, ?)))"
          " ORDER BY a.hand_id, a.round_id, a.action_number",
      action_params);

  // What has been gathered of a hand so far: token lists of the finished rounds, the raw actions
  // of the open round, and the hero's cards.
  struct Pending {
    std::vector<std::vector<std::string>> streets;
    int64_t round = -1;
    std::vector<ActionRow> rows;
    std::optional<std::string> dealt, shown;
  };
  std::map<int64_t, Pending> pending;
  // Turns the open round's actions into one token list. Tokens are made for the round as a whole,
  // so the rows are held until it is complete. Without rows it adds nothing, which makes the call
  // before a hand's first round harmless.
  auto flush = [](Pending& p) {
    if (p.rows.empty()) return;
    std::vector<std::string> tokens;
    for (auto& t : precise_action_tokens(p.rows)) tokens.push_back(std::move(t.token));
    p.streets.push_back(std::move(tokens));
    p.rows.clear();
  };
  for (const db::Row& row : actions) {
    Pending& p = pending[row[0].as_int()];
    const std::string action = row[3].text_or("");
    if (row[6].as_bool() && (action == "Dealt Cards" || action == "Shows Cards")) {
      std::optional<std::string> cards = row[5].opt_text();
      // Only a full pair is accepted: "Ah Kd" splits into two, while a single shown card is
      // ignored. The first such entry of its kind wins.
      if (cards && split_blanks(*cards).size() == 2) {
        auto& slot = action == "Dealt Cards" ? p.dealt : p.shown;
        if (!slot) slot = cards;
      }
    }
    const std::string street = row[7].text_or("");
    // Card entries from other streets have served their purpose above and must not reach the
    // action line.
    if (street != "Flop" && street != "Turn" && street != "River") continue;
    int64_t round = row[1].int_or(0);
    // Goes by round id rather than street name, so two rounds of the same street become separate
    // entries in the line.
    if (round != p.round) {
      flush(p);
      p.round = round;
    }
    p.rows.push_back(ActionRow{row[2].is_null() ? std::nullopt
                                                : std::optional<int>(row[2].as_int()),
                               action, row[4].opt_double()});
  }
  for (auto& [hand_id, p] : pending) {
    // The last round of a hand has no following round to close it, so it is flushed here.
    flush(p);
    SessionHand& s = out[index.at(hand_id)];
    s.line = street_summary(p.streets);
    // Dealt cards take precedence; shown cards serve when no complete deal was recorded.
    s.hero_cards = p.dealt ? p.dealt : p.shown;
  }
  return out;
}

}  // namespace

// Both limits are inclusive, which fits the start and end of a SessionSummary: they are the start
// times of its first and last hands. Hands without a net result are left out.
std::vector<SessionHand> hands_in_session(db::Conn& conn, const std::string& start,
                                          const std::string& end, const HandFilters& filters) {
  SqlFilter f = hand_filter_sql(stake_filters(filters));
  // The two times must come first, as their placeholders stand before those of the filter clauses.
  db::Params params = {start, end};
  params.insert(params.end(), f.params.begin(), f.params.end());
  return session_rows(conn,
                      "WHERE h.hero_net_result IS NOT NULL AND h.start_date_utc >= ?"
                      " AND h.start_date_utc <= ?" +
                          f.and_clauses(),
                      params, " ORDER BY h.start_date_utc, h.id");
}

// Returns the hands newest first, not in the order of `ids`. Repeated ids yield one row, unknown
// ids none, and hands without a net result are included.
std::vector<SessionHand> hands_by_ids(db::Conn& conn, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {};
  // The list travels as one JSON text such as [3,7] in a single parameter, so its length does not
  // run into SQLite's limit on placeholders.
  Json list = ids;
  return session_rows(conn, "WHERE h.id IN (SELECT value FROM json_each(?))", {list.dump()},
                      " ORDER BY h.start_date_utc DESC, h.id DESC");
}

}  // namespace th::spots
