/*
 * Checks the text helpers against Python's behaviour for the same jobs: repr-style quoting,
 * exception descriptions, white space trimming, splitting and ASCII case mapping. Most tests walk
 * a table of inputs and expected texts, with non-ASCII input spelled as UTF-8 bytes. SCOPED_TRACE
 * names the row when a check fails.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace th {
namespace {

TEST(PyQuote, PicksQuoteLikeMessagesShowValues) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x", "'x'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"", "''"},
      {"tab\there", "'tab\\there'"},
      {std::string("nul\0del\x7f", 8), "'nul\\x00del\\x7f'"},
      {"caf\xC3\xA9 \xC2\xA0nbsp", "'caf\xC3\xA9 \\xa0nbsp'"},
      {"zw\xE2\x80\x8Bsp\xEF\xBB\xBF", "'zw\\u200bsp\\ufeff'"},
      {"\xF0\x9F\x98\x80 ok", "'\xF0\x9F\x98\x80 ok'"},
      {"\xC2\x85", "'\\x85'"},
      {"pua\xEE\x80\x80", "'pua\\ue000'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(py_quote(c.in), c.out);
  }
}

TEST(PyList, PrintsListsAsMessagesShowThem) {
  EXPECT_EQ(py_list({"dark", "light", "system"}), "['dark', 'light', 'system']");
  EXPECT_EQ(py_list({}), "[]");
}

TEST(DescribeException, GivesClientFacingKinds) {
  try {
    throw KeyError("x");
  } catch (...) {
    // A KeyError shows its key quoted, as Python does, whereas the other kinds show the bare
    // message.
    EXPECT_EQ(describe_current_exception(), "KeyError: 'x'");
  }
  try {
    throw std::invalid_argument("bad");
  } catch (...) {
    EXPECT_EQ(describe_current_exception(), "ValueError: bad");
  }
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    EXPECT_EQ(describe_current_exception(), "RuntimeError: boom");
  }
}

TEST(TrimUnicode, StripsThePythonWhiteSpaceSet) {
  struct Case {
    std::string in, both, left, right;
  } cases[] = {
      {"  x y  ", "x y", "x y  ", "  x y"},
      {" \t\xE3\x80\x80\xC2\xA0x y\xE2\x80\xA8\x1C\xC2\x85", "x y",
       "x y\xE2\x80\xA8\x1C\xC2\x85", " \t\xE3\x80\x80\xC2\xA0x y"},
      {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF",
       "\xE2\x80\x8Bx\xEF\xBB\xBF"},  // U+200B and U+FEFF are not white space
      {"\v\f\r\n", "", "", ""},
      {"", "", "", ""},
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},  // invalid bytes are kept as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trim_unicode(c.in), c.both);
    EXPECT_EQ(trim_unicode_left(c.in), c.left);
    EXPECT_EQ(trim_unicode_right(c.in), c.right);
  }
}

TEST(IsUnicodeSpace, AcceptsExactlyTheListedCodePoints) {
  const std::u32string spaces =
      U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006"
      U"\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  int count = 0;
  // The range reaches past U+3000, the highest space in the list, so a stray match just above it
  // would be caught too.
  for (char32_t cp = 0; cp < 0x11000; ++cp) {
    bool want = spaces.find(cp) != std::u32string::npos;
    ASSERT_EQ(is_unicode_space(cp), want) << std::hex << static_cast<unsigned>(cp);
    count += want;
  }
  // Guards the list itself: a code point dropped from it or entered twice in place of another
  // changes the count.
  EXPECT_EQ(count, 29);
}

TEST(Split, KeepsEmptyPartsLikeStrSplit) {
  struct Case {
    std::string in, sep;
    std::vector<std::string> want;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"a||b|", "||", {"a", "b|"}},
      {"abc", ";", {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(split(c.in, c.sep), c.want);
    // Joining the parts must restore the input, which is why "" splits into one empty part and not
    // into none.
    EXPECT_EQ(join(c.want, c.sep), c.in);
  }
  EXPECT_THROW(split("abc", ""), ValueError);
}

TEST(SplitWhitespace, DropsRunsOfUnicodeSpace) {
  // The literal is broken before "c" because a hex escape would otherwise take that letter as
  // another digit.
  EXPECT_EQ(split_whitespace("  a\t b\xE3\x80\x80" "c \n"),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_whitespace(" \xC2\xA0 ").empty());
  EXPECT_EQ(split_whitespace("one"), (std::vector<std::string>{"one"}));
}

TEST(AsciiCase, MapsOnlyAsciiLetters) {
  // The two bytes of É must pass through unchanged, since lowering them would mean changing a
  // non-ASCII letter.
  EXPECT_EQ(to_lower_ascii("AbC-\xC3\x89z"), "abc-\xC3\x89z");
  EXPECT_EQ(to_upper_ascii("aBc-\xC3\xA9Z"), "ABC-\xC3\xA9Z");
  EXPECT_STREQ(py_bool(true), "True");
  EXPECT_STREQ(py_bool(false), "False");
}

}  // namespace
}  // namespace th
