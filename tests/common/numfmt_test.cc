/*
 * Pins number rounding and printing to Python's behaviour. round_half_even returns a double,
 * format_fixed gives text with a fixed number of decimals, and py_float_repr gives the shortest
 * text that reads back as the same double. Many expected values turn on the exact binary value of
 * the input, not on the decimal digits in the source.
 */
#include "common/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/error.h"

namespace th {
namespace {

// 0.125 is exact in binary, a true tie, and goes to the even 0.12. 2.675 is stored slightly below
// its decimal form, so it is no tie and gives 2.67.
TEST(RoundHalfEven, RoundsTheExactBinaryValueTiesToEven) {
  // Expected values are what Python's round(x, n) gives.
  struct Case {
    double x;
    int ndigits;
    double want;
  } cases[] = {
      {0.25, 1, 0.2},        {2.675, 2, 2.67},      {2.5, 0, 2.0},        {74.5, 0, 74.0},
      {247.5, 0, 248.0},     {5.75, 1, 5.8},        {0.125, 2, 0.12},     {0.375, 2, 0.38},
      {1.005, 2, 1.0},       {2.345, 2, 2.35},      {-2.5, 0, -2.0},      {0.5, 0, 0.0},
      {1.5, 0, 2.0},         {999.5, 0, 1000.0},    {9999.99, 1, 10000.0}, {33.3333333, 1, 33.3},
      {1.23456789e-7, 10, 1.235e-07}, {1e300, 2, 1e300}, {0.1, 17, 0.1},
      // Negative digit counts round to tens, hundreds, ...
      {123456.789, -2, 123500.0}, {25, -1, 20},      {35, -1, 40},         {25.000001, -1, 30},
      {-25, -1, -20},        {4, -1, 0},            {5, -1, 0},           {15, -1, 20},
      {1.0000000000000002e16, -1, 1e16},  {95, -1, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py_float_repr(c.x) + " to " + std::to_string(c.ndigits));
    EXPECT_EQ(round_half_even(c.x, c.ndigits), c.want);
  }
}

TEST(RoundHalfEven, KeepsSignOfZeroAndPassesNonFinite) {
  // signbit is needed because -0.0 == 0.0 holds, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(round_half_even(-0.4, 0)));
  EXPECT_TRUE(std::signbit(round_half_even(-0.05, 0)));
  // No tie either: the stored value lies slightly beyond -0.05, so it rounds away from zero.
  EXPECT_EQ(round_half_even(-0.05, 1), -0.1);
  EXPECT_TRUE(std::signbit(round_half_even(-4.0, -1)));
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
  EXPECT_EQ(round_half_even(-INFINITY, 2), -INFINITY);
  // 400 places reach past the 324th, where this number's first digit stands, so the value is kept.
  // Rounding 123 to a multiple of 10^400 leaves 0.
  EXPECT_EQ(round_half_even(5e-324, 400), 5e-324);
  EXPECT_EQ(round_half_even(123.0, -400), 0.0);
}

TEST(RoundHalfEven, RefusesResultsBeyondDoubleRange) {
  try {
    // To a multiple of 10^308 this becomes 2e308, above the largest double, so an error is thrown
    // instead of returning infinity.
    round_half_even(1.7976931348623157e308, -308);
    FAIL() << "expected OverflowError";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), "OverflowError");
    EXPECT_STREQ(e.what(), "rounded value too large to represent");
  }
}

TEST(FormatFixed, PrintsHalfEvenFixedText) {
  // A small negative number keeps its minus sign even when its digits round to zero, while NaN is
  // printed without a sign. Large values are written out in full, never with an exponent.
  struct Case {
    double x;
    int ndigits;
    std::string want;
  } cases[] = {
      {5.75, 1, "5.8"},   {0.25, 1, "0.2"},  {2.0, 1, "2.0"},    {-0.04, 1, "-0.0"},
      {2.675, 2, "2.67"}, {1e20, 0, "100000000000000000000"}, {0.5, 0, "0"},
      {1.5, 0, "2"},      {12.3456, 3, "12.346"},
      {std::nan(""), 1, "nan"}, {-std::nan(""), 1, "nan"}, {INFINITY, 2, "inf"},
      {-INFINITY, 0, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_fixed(c.x, c.ndigits), c.want);
  }
}

TEST(PyFloatRepr, WritesShortestRoundTripText) {
  // Exponent form starts at 1e16 and below 0.0001: 1e15 and 0.0001 are still plain, 1e16 and 1e-05
  // are not. Whole numbers in plain form keep a .0, and an exponent has at least two digits.
  struct Case {
    double x;
    std::string want;
  } cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-05, "1e-05"},
      {-1e-07, "-1e-07"},
      {0.0001, "0.0001"},
      {0.0001234, "0.0001234"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e20, "1.5e+20"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {12345.678, "12345.678"},
      {1152921504606846976.0, "1.152921504606847e+18"},
      {std::nan(""), "nan"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(py_float_repr(c.x), c.want);
  }
}

TEST(PyFloatRepr, ReadsBackExactly) {
  // A spread of values across the whole exponent range.
  for (double x = 1e-300; x < 1e300; x *= 7.3) {
    // The slightly scaled neighbour tends to need many more digits than a round number, and the
    // negated one covers the sign.
    for (double v : {x, -x, x * 1.000000001}) {
      std::string text = py_float_repr(v);
      SCOPED_TRACE(text);
      // The comparison is exact on purpose: a text one digit too short would read back as a
      // different double.
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), v);
    }
  }
}

}  // namespace
}  // namespace th
