// Clock readings and date-time text: UTC and local time, IANA zones.
//
// Formats used across the system:
//   utc_now_iso()          "2026-01-02T12:11:36+00:00"  (UTC, to the second, with offset)
//   utc_now_iso_z()        "2026-01-02T12:11:36Z"
//   utc_now_compact()      "20260102T121136Z"           (folder and file stamps)
//   sqlite_datetime_now()  "2026-01-02 12:11:36"         (what SQLite's datetime('now') writes)
//   local_now_iso()        "2026-01-02T13:11:36"         (machine-local, no zone)
//   format_iso(local)      "2026-01-02T13:11:36[.ffffff]" (fraction only when non-zero)
// Machine-local time follows the TZ environment variable when it is set, as the
// C library does; other zones come from the system's IANA database.
//
// Thread-safe: pure functions over the clock and the (read-only) zone database.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace th {

using SysTime = std::chrono::system_clock::time_point;
// A wall-clock reading with no zone attached, to the microsecond.
using LocalMicros = date::local_time<std::chrono::microseconds>;

std::string utc_now_iso();
std::string utc_now_iso_z();
std::string utc_now_compact();
std::string sqlite_datetime_now();
std::string local_now_iso();

// `t` in UTC as "YYYY-MM-DDTHH:MM:SS+00:00" (fraction dropped).
std::string format_iso_utc(SysTime t);

// `t` as "YYYY-MM-DDTHH:MM:SS", followed by ".ffffff" only when the
// microseconds are non-zero (Python's datetime.isoformat()).
std::string format_iso(LocalMicros t);

// The machine-local wall clock at `t` (honours TZ).
LocalMicros to_machine_local(SysTime t);

// The machine-local modification time of a file as format_iso text, rounded
// to the microsecond.
std::string local_iso_from_file_time(std::filesystem::file_time_type t);

// The wall clock in the IANA zone `zone` at `t`. Throws th::Error kind
// "ZoneInfoNotFoundError" when the zone is unknown.
LocalMicros to_zone_local(SysTime t, std::string_view zone);

// The instant at which the wall clock in `zone` reads `local`. A reading that
// occurs twice (clocks going back) takes the first; a reading skipped by a
// forward change is taken with the offset in force before the change (so
// 02:30 on a spring-forward night in New York is 07:30 UTC). Throws like
// to_zone_local for an unknown zone.
SysTime to_utc(LocalMicros local, std::string_view zone);

// True when `zone` names a zone of the IANA database ("UTC", "Europe/Paris").
bool is_valid_zone_name(std::string_view zone);

// The machine's IANA zone name: TZ when it names a known zone, else the
// system's configured zone, else "UTC".
std::string local_zone_name();

// A date-time read from ISO 8601 text.
struct ParsedDateTime {
  LocalMicros local;                          // the wall-clock reading as written
  std::optional<std::chrono::minutes> offset;  // the UTC offset when written ("Z" is zero)
};

// Reads "YYYY-MM-DD", optionally followed by "T" or a blank and "HH:MM",
// "HH:MM:SS" or "HH:MM:SS.f" (1 to 6 fraction digits), then optionally "Z" or
// "+HH:MM" / "-HH:MM". nullopt when the text has another shape or names an
// impossible date or time (month 13, February 30, hour 24).
std::optional<ParsedDateTime> parse_iso_datetime(std::string_view text);

// Seconds on a clock that never goes backwards; only differences mean anything.
double monotonic_seconds();

}  // namespace th
