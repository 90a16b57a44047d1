#include "common/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/error.h"

namespace th {
namespace {

// The decimal digits of a non-negative integral double, exactly.
std::string exact_integer_digits(double v) {
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.0f", v);
  return std::string(buf, n);
}

double checked(double r) {
  if (std::isinf(r)) throw Error("OverflowError", "rounded value too large to represent");
  return r;
}

// Rounding to tens, hundreds, ... (k = -ndigits >= 1) on the exact value.
double round_to_power_of_ten(double x, int k) {
  bool negative = std::signbit(x);
  double a = std::fabs(x);
  double whole = std::trunc(a);
  bool fraction = a != whole;
  std::string digits = exact_integer_digits(whole);
  if (static_cast<int>(digits.size()) <= k) digits.insert(0, k + 1 - digits.size(), '0');
  std::string head = digits.substr(0, digits.size() - k);
  std::string_view tail = std::string_view(digits).substr(digits.size() - k);
  // Compare the dropped part with one half of the unit (5 followed by zeros).
  int cmp;
  if (tail[0] != '5') {
    cmp = tail[0] < '5' ? -1 : 1;
  } else {
    cmp = tail.find_first_not_of('0', 1) != std::string_view::npos || fraction ? 1 : 0;
  }
  bool up = cmp > 0 || (cmp == 0 && (head.back() - '0') % 2 == 1);
  if (up) {
    int i = static_cast<int>(head.size()) - 1;
    while (i >= 0 && head[i] == '9') head[i--] = '0';
    if (i < 0) {
      head.insert(head.begin(), '1');
    } else {
      ++head[i];
    }
  }
  std::string text = head + std::string(k, '0');
  double r = std::strtod(text.c_str(), nullptr);
  return checked(negative ? -r : r);
}

}  // namespace

double round_half_even(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  if (ndigits > 323) return x;
  if (ndigits < -308) return 0.0 * x;
  if (ndigits < 0) return round_to_power_of_ten(x, -ndigits);
  // glibc prints the exact binary value rounded half to even (in the default
  // rounding mode); reading that text back gives the nearest double.
  char buf[720];
  std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
  return checked(std::strtod(buf, nullptr));
}

std::string format_fixed(double x, int ndigits) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[720];
  int n = std::snprintf(buf, sizeof buf, "%.*f", ndigits, x);
  return std::string(buf, n);
}

std::string py_float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+03".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t epos = sci.find('e');
  int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  if (exponent < -4 || exponent >= 16) return std::string(sci);

  std::string out;
  std::string_view mant = sci.substr(0, epos);
  if (mant[0] == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  int n = static_cast<int>(digits.size());
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(-point, '0');
    out += digits;
  } else if (point < n) {
    out += digits.substr(0, point);
    out.push_back('.');
    out += digits.substr(point);
  } else {
    out += digits;
    out.append(point - n, '0');
    out += ".0";
  }
  return out;
}

}  // namespace th
