// The word-at-a-time scanners against plain references: text search against
// std::string_view::find, line cutting against a byte-by-byte cutter, over
// random texts of every length around the 16- and 32-byte steps.
#include "adapters/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace th::adapters::scan {
namespace {

// Lines cut at LF, CR LF or a lone CR, one byte at a time.
std::vector<std::string> reference_lines(std::string_view t) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\n' && t[i] != '\r') continue;
    out.emplace_back(t.substr(pos, i - pos));
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
    pos = i + 1;
  }
  if (pos < t.size()) out.emplace_back(t.substr(pos));
  return out;
}

// Random text over a small alphabet (so needles occur), breaks included.
std::string random_text(std::mt19937& rng, size_t n) {
  static const char kAlphabet[] = "ab \r\nHOLE CARDS";
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string s(n, ' ');
  for (char& c : s) c = kAlphabet[pick(rng)];
  return s;
}

TEST(ScanTest, FindLitAgreesWithFind) {
  std::mt19937 rng(7);
  const std::vector<std::string> needles = {"ab", "a b", "HOLE CARDS", "ba\r\n", "bbbbbbb",
                                            "a", "", "CARDS a"};
  for (size_t n = 0; n < 150; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::string text = random_text(rng, n);
      for (const std::string& p : needles) {
        for (size_t from : {size_t{0}, size_t{1}, n / 2, n, n + 3}) {
          SCOPED_TRACE("text \"" + text + "\" needle \"" + p + "\" from " + std::to_string(from));
          ASSERT_EQ(find_lit(text, p, from), std::string_view(text).find(p, from));
        }
      }
    }
  }
  // A match in the last possible place of a long text, and none at all.
  std::string long_text(1000, 'x');
  EXPECT_EQ(find_lit(long_text + "HOLE CARDS", "HOLE CARDS"), 1000u);
  EXPECT_EQ(find_lit(long_text + "HOLE CARD", "HOLE CARDS"), std::string_view::npos);
}

TEST(ScanTest, LinesAgreeWithAByteCutter) {
  std::mt19937 rng(11);
  for (size_t n = 0; n < 120; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::string text = random_text(rng, n);
      SCOPED_TRACE("text \"" + text + "\"");
      std::vector<std::string> want = reference_lines(text);
      std::vector<std::string> got;
      for_each_line(text, [&got](std::string_view l) { got.emplace_back(l); });
      ASSERT_EQ(got, want);
      // split_lines: the same lines trimmed, and an empty last line when
      // the text is empty or ends in LF.
      std::vector<std::string_view> lines;
      split_lines(text, lines);
      if (text.empty() || text.back() == '\n') want.emplace_back();
      ASSERT_EQ(lines.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(lines[k], trim(want[k]));
    }
  }
}

// The short shapes read inline must agree with the general reader on every
// position of texts made of digits, separators and letters.
TEST(ScanTest, AmountShortShapesAgreeWithGeneralReader) {
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789.,$ a";
  for (int round = 0; round < 20000; ++round) {
    std::string t;
    size_t len = 1 + rng() % 9;
    for (size_t k = 0; k < len; ++k) t += alphabet[rng() % alphabet.size()];
    for (size_t i = 0; i <= t.size(); ++i) {
      for (bool comma : {false, true}) {
        double v1 = -1, v2 = -1;
        size_t e1 = 99, e2 = 99;
        bool ok1 = amount_at(t, i, v1, e1, comma);
        bool ok2 = i < t.size() && is_digit(t[i]) && amount_at_general(t, i, v2, e2, comma);
        ASSERT_EQ(ok1, ok2) << "\"" << t << "\" at " << i;
        if (ok1) {
          EXPECT_EQ(v1, v2) << "\"" << t << "\" at " << i;
          EXPECT_EQ(e1, e2) << "\"" << t << "\" at " << i;
        }
      }
    }
  }
  double v = 0;
  size_t e = 0;
  ASSERT_TRUE(amount_at("$0.25 ", 1, v, e));
  EXPECT_EQ(v, 0.25);
  EXPECT_EQ(e, 5u);
}

}  // namespace
}  // namespace th::adapters::scan
