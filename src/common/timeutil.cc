/*
 * Turns clock instants into wall-clock readings and text, and ISO text back into readings. For
 * output, an instant becomes a LocalMicros, split_fields() breaks that into numbers and
 * format_fields() joins them with the separators the caller picks. Named zones go through the date
 * library, whose exception for an unknown name is turned into th::Error or false; machine-local
 * time goes through the C library.
 */
#include "common/timeutil.h"

#include <date/tz.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/error.h"
#include "common/text.h"

namespace th {
namespace {

using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;

const date::time_zone* find_zone(std::string_view zone) {
  try {
    return date::locate_zone(zone);
  } catch (const std::exception&) {
    throw Error("ZoneInfoNotFoundError",
                py_quote("No time zone found with key " + std::string(zone)));
  }
}

struct Fields {
  int year, month, day, hour, minute, second;
  long micro;
};

Fields split_fields(date::local_time<microseconds> t) {
  // Floors instead of truncating, so a reading before 1970 still has a non-negative time of day:
  // one second before the epoch is 1969-12-31 at 23:59:59.
  auto day = floor<date::days>(t);
  date::year_month_day ymd(day);
  date::hh_mm_ss<microseconds> hms(t - day);
  return {static_cast<int>(ymd.year()),          static_cast<int>(unsigned(ymd.month())),
          static_cast<int>(unsigned(ymd.day())), static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
          static_cast<long>(hms.subseconds().count())};
}

std::string format_fields(const Fields& f, const char* date_sep, const char* mid,
                          const char* time_sep) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%s%02d%s%02d%s%02d%s%02d%s%02d", f.year, date_sep, f.month,
                date_sep, f.day, mid, f.hour, time_sep, f.minute, time_sep, f.second);
  return buf;
}

// Relabels the UTC instant as a zone-less reading without shifting it, so UTC and local times can
// share the same formatting code.
LocalMicros as_utc_local(SysTime t) {
  return LocalMicros(floor<microseconds>(t).time_since_epoch());
}

std::string utc_text(const char* date_sep, const char* mid, const char* time_sep,
                     const char* suffix) {
  Fields f = split_fields(as_utc_local(std::chrono::system_clock::now()));
  return format_fields(f, date_sep, mid, time_sep) + suffix;
}

}  // namespace

std::string utc_now_iso() { return format_iso_utc(std::chrono::system_clock::now()); }
std::string utc_now_iso_z() { return utc_text("-", "T", ":", "Z"); }
std::string utc_now_compact() { return utc_text("", "T", "", "Z"); }
std::string sqlite_datetime_now() { return utc_text("-", " ", ":", ""); }

std::string local_now_iso() {
  Fields f = split_fields(to_machine_local(std::chrono::system_clock::now()));
  return format_fields(f, "-", "T", ":");
}

std::string format_iso_utc(SysTime t) {
  return format_fields(split_fields(as_utc_local(t)), "-", "T", ":") + "+00:00";
}

std::string format_iso(LocalMicros t) {
  Fields f = split_fields(t);
  std::string out = format_fields(f, "-", "T", ":");
  if (f.micro != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%06ld", f.micro);
    out += frac;
  }
  return out;
}

LocalMicros to_machine_local(SysTime t) {
  auto micros = floor<microseconds>(t);
  // localtime_r works in whole seconds. The offset is looked up for the floored second and then
  // added to the microsecond value, which keeps the fraction.
  auto secs = floor<seconds>(micros);
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  if (!::localtime_r(&tt, &tm)) throw Error("OverflowError", "timestamp out of range for platform time_t");
  // tm_gmtoff is the local offset at that instant.
  return LocalMicros((micros + seconds(tm.tm_gmtoff)).time_since_epoch());
}

std::string local_iso_from_file_time(std::filesystem::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  // Takes the nearest microsecond, while the other conversions here floor: 1.6 microseconds
  // becomes 2. The floor in to_machine_local() then has nothing left to drop.
  auto rounded = std::chrono::round<microseconds>(sys);
  return format_iso(to_machine_local(SysTime(rounded)));
}

LocalMicros to_zone_local(SysTime t, std::string_view zone) {
  const date::time_zone* tz = find_zone(zone);
  return tz->to_local(floor<microseconds>(t));
}

SysTime to_utc(LocalMicros local, std::string_view zone) {
  const date::time_zone* tz = find_zone(zone);
  // The lookup needs only whole seconds; the offset is subtracted from the full reading, so
  // microseconds survive. For 01:30 on the night New York's clocks go back, first.offset is -4
  // hours, which gives 05:30 UTC and not 06:30.
  date::local_info info = tz->get_info(floor<seconds>(local));
  // For a unique reading `first` is the only answer; for an ambiguous one it is
  // the earlier; for a skipped one it is the offset before the change.
  auto sys = local.time_since_epoch() - info.first.offset;
  return SysTime(std::chrono::duration_cast<SysTime::duration>(sys));
}

bool is_valid_zone_name(std::string_view zone) {
  if (zone.empty()) return false;
  try {
    date::locate_zone(zone);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string local_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name(tz);
    // POSIX allows a leading colon, so ":Europe/Paris" is looked up as "Europe/Paris". A rule
    // string such as "CET-1CEST" is no zone name and falls through to the system's zone.
    if (name.front() == ':') name.remove_prefix(1);
    if (is_valid_zone_name(name)) return std::string(name);
  }
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

namespace {

// Reads exactly `n` ASCII digits at `pos`, with no sign or blank accepted. On false, `value` may
// be untouched or hold a partial number, so it counts only after true.
bool digits(std::string_view s, size_t pos, size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<ParsedDateTime> parse_iso_datetime(std::string_view s) {
  int y, mo, d, h = 0, mi = 0, sec = 0;
  long micro = 0;
  // The order matters: the size test comes before s[4] and s[7] are read, while digits() checks
  // its own bounds.
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) ||
      s[7] != '-' || !digits(s, 8, 2, d))
    return std::nullopt;
  date::year_month_day ymd{date::year(y), date::month(mo), date::day(d)};
  // digits() only checks the shape; this turns down month 13 and February 29 outside leap years.
  if (!ymd.ok()) return std::nullopt;
  size_t pos = 10;
  std::optional<std::chrono::minutes> offset;
  if (pos < s.size()) {
    if (s[pos] != 'T' && s[pos] != ' ') return std::nullopt;
    ++pos;
    if (!digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
        !digits(s, pos + 3, 2, mi))
      return std::nullopt;
    pos += 5;
    // A fraction is looked for only after seconds, so "12:30.5" stops at the dot and is rejected
    // by the offset branch below.
    if (pos < s.size() && s[pos] == ':') {
      if (!digits(s, pos + 1, 2, sec)) return std::nullopt;
      pos += 3;
      if (pos < s.size() && s[pos] == '.') {
        size_t start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        size_t n = pos - start;
        if (n < 1 || n > 6) return std::nullopt;
        int frac;
        digits(s, start, n, frac);
        micro = frac;
        // Pads to six places: ".5" gives 5, multiplied by ten five times to 500000, and ".000012"
        // stays 12. The six-digit limit above also keeps the number within int.
        for (size_t i = n; i < 6; ++i) micro *= 10;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
    if (pos < s.size()) {
      if (s[pos] == 'Z' && pos + 1 == s.size()) {
        offset = std::chrono::minutes(0);
      } else if ((s[pos] == '+' || s[pos] == '-') && pos + 6 == s.size() && s[pos + 3] == ':') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
          return std::nullopt;
        // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330. The
        // offset is returned beside the reading and is not applied to it.
        offset = std::chrono::minutes((s[pos] == '-' ? -1 : 1) * (oh * 60 + om));
      } else {
        return std::nullopt;
      }
    }
  }
  LocalMicros local = date::local_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) +
                      seconds(sec) + microseconds(micro);
  return ParsedDateTime{local, offset};
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace th
