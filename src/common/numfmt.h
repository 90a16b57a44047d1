// Number formatting and rounding as clients and stored texts expect them.
//
// Rounding "to n decimals" is half to even on the exact binary value of the
// double (so 0.25 -> 0.2, 2.675 -> 2.67, 2.5 -> 2, 247.5 -> 248); reals stored
// or shown as text use the shortest round-trip form ("0.5", "1.0", "1e-05").
// Every rate, percentage, log-line figure and duration goes through these
// helpers so the same value always prints the same way.
//
// Thread-safe: pure functions (no locale dependence).
#pragma once

#include <string>

namespace th {

// `x` rounded to `ndigits` decimals (negative: to tens, hundreds, ...), half to
// even on the exact binary value, as Python's round(x, ndigits) does.
// NaN and infinities come back unchanged; zero keeps its sign; a negative value
// that rounds to zero gives -0.0. ndigits above 323 returns x; below -308 a
// signed zero. Throws th::Error kind "OverflowError" ("rounded value too large
// to represent") when the rounded value does not fit in a double.
double round_half_even(double x, int ndigits = 0);

// `x` as fixed-point text with exactly `ndigits` decimals, the last one rounded
// half to even on the exact binary value ("%.1f"-style: 5.75 -> "5.8",
// 0.25 -> "0.2", 2.0 -> "2.0"). NaN prints "nan", infinities "inf"/"-inf".
// REQUIRES: 0 <= ndigits <= 340.
std::string format_fixed(double x, int ndigits);

// The shortest text that reads back as exactly `x` (Python's repr of a float):
// "0.5", "1.0" (integral values keep ".0"), "-0.0", "123456.789"; exponent form
// outside 1e-4 <= |x| < 1e16 with a signed exponent of at least two digits
// ("1e-05", "1e+16", "1.5e+20"); "nan", "inf", "-inf".
std::string py_float_repr(double x);

}  // namespace th
