/*
 * Checks the small text readers for amounts, dates, time zones and cards. They report unusable
 * input through an empty optional, a zero or a false result, except card_group_or_throw, which
 * throws ParseError.
 */
#include "adapters/standalone/text_scan.h"

#include <gtest/gtest.h>

namespace th::adapters::standalone {
namespace {

TEST(MoneyRule, BothDecimalConventionsAndGroupings) {
  // A lone separator before three digits groups thousands ("1,234" is 1234), while before two it
  // marks decimals ("160,01"). Some literals are split in two because a hex escape would otherwise
  // swallow the digits that follow it.
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"160,01\xE2\x82\xAC", 160.01}, {"\xE2\x82\xAC" "96.05", 96.05}, {"1,234", 1234.0},
      {"1.234,5", 1234.5},            {"$1,200", 1200.0},               {"222,75$", 222.75},
      {"3 023,50 $", 3023.5},         {"25 000/50 000", 25000.0},        {"1 123 698", 1123698.0},
      {"1\xC2\xA0" "000", 1000.0},    {"1.234.567", 1234567.0},          {"5, net", 5.0},
      {"RSD2", 2.0},                  {"12 to 14", 12.0},                {"0.5", 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = find_amount(c.text);
    // Must be fatal, since the next line dereferences the optional.
    ASSERT_TRUE(a.has_value());
    EXPECT_DOUBLE_EQ(a->value, c.value);
  }
  EXPECT_FALSE(find_amount("no digits here").has_value());
  EXPECT_EQ(find_last_amount("Raises to EUR2.50")->value, 2.5);
}

TEST(Dates, ZonesShiftToUtcAndBadDatesAreRefused) {
  // The offset is subtracted from local time, so zones behind UTC move forward and CET moves back.
  // The three cases cross a day, a year and a leap-day boundary.
  EXPECT_EQ(iso_utc(2021, 4, 8, 22, 42, 26, *zone_offset_minutes("EDT")), "2021-04-09T02:42:26");
  EXPECT_EQ(iso_utc(2025, 12, 31, 20, 0, 0, *zone_offset_minutes("EST")), "2026-01-01T01:00:00");
  EXPECT_EQ(iso_utc(2024, 3, 1, 0, 30, 0, *zone_offset_minutes("CET")), "2024-02-29T23:30:00");
  EXPECT_FALSE(iso_utc(2023, 2, 29, 0, 0, 0).has_value());
  EXPECT_FALSE(iso_utc(2023, 13, 1, 0, 0, 0).has_value());
  EXPECT_FALSE(zone_offset_minutes("XYZ").has_value());
  EXPECT_EQ(month_from_name("Apr"), 4);
  EXPECT_EQ(month_from_name("september"), 9);
  // An unknown month name gives 0, not an exception.
  EXPECT_EQ(month_from_name("Mrz"), 0);
}

TEST(Cards, TextTokens) {
  std::vector<std::string> cards;
  // Spaces around tokens are dropped, "10" becomes "T" and the suit is lowered.
  EXPECT_TRUE(read_card_group(" Ks, 10h ,2C ", cards));
  EXPECT_EQ(cards, (std::vector<std::string>{"Ks", "Th", "2c"}));
  EXPECT_FALSE(read_card_group("a pair of jacks", cards));
  EXPECT_THROW(card_group_or_throw("Ks, Db"), ParseError);
}

}  // namespace
}  // namespace th::adapters::standalone
