/*
 * Checks conversion between zone-local readings and UTC, parsing and printing of ISO dates, and
 * the texts made from the current time. Expected values are written as ISO text and turned into
 * time points by local() and utc(), so most tests also depend on parse_iso_datetime(). Tests of
 * machine-local time hold a ScopedTz for their whole body, because TZ is shared by the entire
 * process. Checks against the running clock allow a few seconds of difference.
 */
#include "common/timeutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>

#include "common/error.h"

namespace th {
namespace {

using namespace std::chrono_literals;

// Gives the reading as written and drops any offset. A malformed date throws, so a typing error in
// a test fails loudly.
LocalMicros local(std::string_view text) {
  auto parsed = parse_iso_datetime(text);
  if (!parsed) throw ValueError("bad test date " + std::string(text));
  return parsed->local;
}

// Takes the reading as being UTC already: the count since the epoch is carried over and no zone
// rule is applied.
SysTime utc(std::string_view text) { return SysTime(local(text).time_since_epoch()); }

// Sets TZ for the life of the object (machine-local time follows it).
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied because the pointer from getenv() may no longer be valid once
    // setenv() has run.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A TZ that was unset must be removed again, since an empty TZ is not the same as none. tzset()
  // then makes the C library pick up the restored value.
  ~ScopedTz() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// A skipped reading uses the offset from before the jump: New York 02:30 on 8 March is taken at
// -05:00, giving 07:30 UTC. A reading that occurs twice means the first one: 01:30 on 1 November
// is still at -04:00, giving 05:30. Lord Howe moves its clocks by just half an hour, so 01:45
// there is also a repeated reading, taken at +11:00.
TEST(ZoneConversion, LocalReadingsToUtcAsPythonZoneinfoDoes) {
  struct Case {
    const char* zone;
    const char* local;
    const char* utc;
  } cases[] = {
      {"America/New_York", "2026-01-15T12:00:00", "2026-01-15T17:00:00+00:00"},
      {"America/New_York", "2026-07-15T12:00:00", "2026-07-15T16:00:00+00:00"},
      {"America/New_York", "2026-03-08T02:30:00", "2026-03-08T07:30:00+00:00"},  // skipped
      {"America/New_York", "2026-11-01T01:30:00", "2026-11-01T05:30:00+00:00"},  // twice
      {"Europe/Paris", "2026-03-29T02:30:00", "2026-03-29T01:30:00+00:00"},      // skipped
      {"Europe/Paris", "2026-10-25T02:30:00", "2026-10-25T00:30:00+00:00"},      // twice
      {"Australia/Lord_Howe", "2026-04-05T01:45:00", "2026-04-04T14:45:00+00:00"},
      {"UTC", "2026-02-28T23:59:59", "2026-02-28T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.local);
    SysTime t = to_utc(local(c.local), c.zone);
    EXPECT_EQ(format_iso_utc(t), c.utc);
  }
  EXPECT_EQ(format_iso(to_zone_local(utc("2026-07-15T16:00:00.25"), "America/New_York")),
            "2026-07-15T12:00:00.250000");
}

TEST(ZoneConversion, UnknownZoneIsRefused) {
  try {
    to_utc(local("2026-01-01T00:00:00"), "Mars/Olympus");
    FAIL() << "expected ZoneInfoNotFoundError";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "ZoneInfoNotFoundError");
    // The quotes are part of the message, because Python's error is a KeyError and shows its text
    // quoted.
    EXPECT_STREQ(e.what(), "'No time zone found with key Mars/Olympus'");
  }
  EXPECT_TRUE(is_valid_zone_name("Europe/Paris"));
  EXPECT_TRUE(is_valid_zone_name("UTC"));
  EXPECT_FALSE(is_valid_zone_name("Mars/Olympus"));
  EXPECT_FALSE(is_valid_zone_name(""));
}

TEST(ParseIsoDatetime, AcceptsIsoShapesAndRefusesImpossibleDates) {
  struct Case {
    const char* in;
    const char* want;  // format_iso of the reading, nullptr when refused
    // The marker is far outside a day's 1440 minutes, so it cannot be mistaken for a real offset.
    // Zero could not serve, since "Z" yields exactly that.
    int offset_minutes = -9999;  // -9999: no offset written
  } cases[] = {
      {"2026-01-02", "2026-01-02T00:00:00"},
      {"2026-01-02T03:04", "2026-01-02T03:04:00"},
      {"2026-01-02 03:04:05", "2026-01-02T03:04:05"},
      {"2026-01-02T03:04:05.5", "2026-01-02T03:04:05.500000"},
      {"2026-01-02T03:04:05.123456", "2026-01-02T03:04:05.123456"},
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05", 0},
      {"2026-01-02T03:04:05+05:30", "2026-01-02T03:04:05", 330},
      {"2026-01-02T03:04:05-04:00", "2026-01-02T03:04:05", -240},
      {"2024-02-29T00:00:00", "2024-02-29T00:00:00"},
      {"2026-02-29T00:00:00", nullptr},
      {"2026-13-01", nullptr},
      {"2026-01-02T24:00:00", nullptr},
      {"2026-01-02T23:60", nullptr},
      {"2026-01-02T03:04:05.1234567", nullptr},
      {"2026-01-02T03:04:05.", nullptr},
      {"2026-01-02T03", nullptr},
      {"2026/01/02", nullptr},
      {"2026-01-02X", nullptr},
      {"2026-01-02T03:04:05+0530", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto parsed = parse_iso_datetime(c.in);
    if (!c.want) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    // The offset is reported beside the reading and not applied to it: "03:04:05+05:30" still
    // reads 03:04:05, with 5 * 60 + 30 = 330 minutes apart.
    EXPECT_EQ(format_iso(parsed->local), c.want);
    if (c.offset_minutes == -9999) {
      EXPECT_FALSE(parsed->offset.has_value());
    } else {
      ASSERT_TRUE(parsed->offset.has_value());
      EXPECT_EQ(parsed->offset->count(), c.offset_minutes);
    }
  }
}

TEST(LocalTime, FileTimesReadInTheMachineZone) {
  ScopedTz tz("Europe/Paris");
  // The process id keeps test runs going on side by side from sharing a file.
  std::string path = ::testing::TempDir() + "timeutil_" + std::to_string(::getpid());
  std::ofstream(path) << "x";
  // 2025-06-15T15:06:40.25Z is 17:06:40.25 in Paris (summer time).
  SysTime when = utc("2025-06-15T15:06:40.25");
  // File times have a clock of their own whose epoch may differ from the system clock's, hence the
  // conversion.
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when));
  EXPECT_EQ(local_iso_from_file_time(std::filesystem::last_write_time(path)),
            "2025-06-15T17:06:40.250000");
  // Taking off the 250ms leaves a whole second, and then the fraction is left out instead of
  // printed as zeros.
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(when - 250ms));
  EXPECT_EQ(local_iso_from_file_time(std::filesystem::last_write_time(path)),
            "2025-06-15T17:06:40");
  std::filesystem::remove(path);
  EXPECT_EQ(local_zone_name(), "Europe/Paris");
}

TEST(NowTexts, HaveTheirFixedShapes) {
  struct Case {
    std::string text;
    const char* pattern;
  } cases[] = {
      {utc_now_iso(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)"},
      {utc_now_iso_z(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"},
      {utc_now_compact(), R"(\d{8}T\d{6}Z)"},
      {sqlite_datetime_now(), R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"},
      {local_now_iso(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // regex_match must cover the whole text, so a fraction or an extra suffix would fail here.
    EXPECT_TRUE(std::regex_match(c.text, std::regex(c.pattern)));
  }
  // The UTC texts read the real clock.
  auto parsed = parse_iso_datetime(utc_now_iso_z());
  ASSERT_TRUE(parsed);
  // The text has whole seconds, so it may lag the clock by up to a second even on a fast machine.
  auto drift = SysTime(parsed->local.time_since_epoch()) - std::chrono::system_clock::now();
  EXPECT_LT(std::chrono::abs(drift), 5s);
}

TEST(LocalTime, NowFollowsTz) {
  ScopedTz tz("Asia/Kolkata");  // UTC+05:30 all year
  auto local_reading = parse_iso_datetime(local_now_iso());
  auto utc_reading = parse_iso_datetime(utc_now_iso_z());
  ASSERT_TRUE(local_reading && utc_reading);
  // The two texts come from separate clock readings, and a second may tick over between them. The
  // difference is therefore compared with 5 h 30 min within a tolerance.
  auto diff = local_reading->local - utc_reading->local;
  EXPECT_LT(std::chrono::abs(diff - (5h + 30min)), 5s);
}

}  // namespace
}  // namespace th
