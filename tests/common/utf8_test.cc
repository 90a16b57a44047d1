/*
 * Checks the decoders that turn UTF-8, Windows-1252 and UTF-16 bytes into valid UTF-8, and the
 * helpers that count and cut by code point. Tables cover the known edge cases, then an exhaustive
 * test and a random one check that validator, decoder, length and UTF-32 conversion agree with
 * each other. The shared rule is that bad input never fails: it becomes U+FFFD. Inputs with NUL
 * bytes are built with explicit lengths, as a plain literal would stop at the first NUL.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace th {
namespace {

// U+FFFD, the replacement character, in UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat_fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

TEST(DecodeUtf8Lossy, OneReplacementPerMaximalInvalidSubpart) {
  // Expected texts are what Python's bytes.decode("utf-8", "replace") gives.
  struct Case {
    // Bytes that begin a possible sequence are replaced together, so E2 82 gives one mark. C0 can
    // begin none, and 80 may not follow E0, so there each byte counts alone. The long mixed row
    // splits as E1 80, E2, F0 91 92 and F1 BF, four marks, and then a plain A.
    std::string in, want;
  } cases[] = {
      {"abc", "abc"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},           // a byte-order mark stays
      {"\xFF", repeat_fffd(1)},
      {"\xC0\xAF", repeat_fffd(2)},                   // overlong lead
      {"\xE0\x80\xAF", repeat_fffd(3)},               // overlong three-byte form
      {"\xED\xA0\x80", repeat_fffd(3)},               // surrogate
      {"\xF4\x90\x80\x80", repeat_fffd(4)},           // above U+10FFFF
      {"\xE2\x82", repeat_fffd(1)},                   // truncated at the end
      {"\xE2\x82x", kFffd + "x"},                     // truncated before ASCII
      {"\xF0\x9F\x98", repeat_fffd(1)},
      {"a\x80\x80" "b", "a" + repeat_fffd(2) + "b"},  // stray continuations
      {"\xC3", repeat_fffd(1)},
      {"\xF8\x88\x80\x80\x80", repeat_fffd(5)},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", repeat_fffd(4) + "A"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_utf8_lossy(c.in), c.want);
    // For these inputs, being valid means the same as coming through the decoder unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.want);
    // Counting the raw bytes must treat each bad part as one character, the same as counting the
    // decoded text.
    EXPECT_EQ(utf8_length(c.in), utf8_length(c.want));
  }
}

TEST(DecodeCp1252, MapsTheHighControlsBlockAndLatin1) {
  std::string high;
  for (int b = 0x80; b < 0xA0; ++b) high.push_back(static_cast<char>(b));
  // Python: bytes(range(0x80, 0xa0)).decode("cp1252", "replace")
  std::u32string want = U"\u20ac\ufffd\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160"
                        U"\u2039\u0152\ufffd\u017d\ufffd\ufffd\u2018\u2019\u201c\u201d\u2022"
                        U"\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\ufffd\u017e\u0178";
  // Windows-1252 leaves 81, 8D, 8F, 90 and 9D undefined, and these five become U+FFFD.
  EXPECT_EQ(utf8_to_u32(decode_cp1252(high)), want);
  // From A0 upwards the byte value is the code point itself, so E9 becomes U+00E9.
  EXPECT_EQ(decode_cp1252("caf\xE9 \xA0\xFF"), "caf\xC3\xA9 \xC2\xA0\xC3\xBF");
}

TEST(DecodeUtf16, HonoursByteOrderMarksAndReplacesBadUnits) {
  struct Case {
    // The pair D83D DE00 combines to 10000 + 3D * 400 + 200 = 1F600, all in hex. A lone surrogate
    // or an odd last byte gives one U+FFFD. A byte-order mark is dropped only under kDetect; with
    // a fixed order it is decoded like any other character.
    std::string in;
    Utf16Order order;
    std::string want;
  } cases[] = {
      {std::string("\xFF\xFEh\0i\0", 6), Utf16Order::kDetect, "hi"},
      {std::string("\xFE\xFF\0h\0i", 6), Utf16Order::kDetect, "hi"},
      {std::string("h\0i\0", 4), Utf16Order::kDetect, "hi"},  // no mark: little-endian
      {std::string("\xFF\xFE=\xD8\0\xDE", 6), Utf16Order::kDetect, "\xF0\x9F\x98\x80"},
      {std::string("\xFF\xFE\0\xD8" "a\0", 6), Utf16Order::kDetect, kFffd + "a"},
      {std::string("\xFF\xFEh\0i", 5), Utf16Order::kDetect, "h" + kFffd},
      {std::string("\xFF\xFE\0\xDC", 4), Utf16Order::kDetect, kFffd},
      {std::string("\xFF\xFEh\0", 4), Utf16Order::kLittle, "\xEF\xBB\xBFh"},  // mark kept
      {std::string("\0h\0\xE9", 4), Utf16Order::kBig, "h\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(decode_utf16(c.in, c.order), c.want);
  }
}

TEST(DecodeText, PicksTheEncoding) {
  struct Case {
    // The two readings differ for input without a mark. The automatic one falls back to
    // Windows-1252 when the bytes are not UTF-8, and leaves NULs in place because they are valid
    // UTF-8. The sniffing one takes the NUL pattern as UTF-16 and otherwise replaces bad bytes.
    std::string in, automatic, sniffed;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"\xEF\xBB\xBFmarked \xC3\xA9", "marked \xC3\xA9", "marked \xC3\xA9"},
      {std::string("\xFF\xFEk\0=\0", 6), "k=", "k="},
      {std::string("\xFE\xFF\0k\0=", 6), "k=", "k="},
      // Not UTF-8: Windows-1252 for the automatic reading, U+FFFD when sniffing.
      {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", "caf" + kFffd + " " + kFffd},
      // UTF-16 without a mark is recognised by its NULs when sniffing.
      {std::string("[\0s\0]\0", 6), std::string("[\0s\0]\0", 6), "[s]"},
      {std::string("\0[\0s\0]", 6), std::string("\0[\0s\0]", 6), "[s]"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(decode_text_auto(c.in), c.automatic);
    EXPECT_EQ(decode_text_sniffed(c.in), c.sniffed);
  }
}

TEST(CodePoints, LengthsAndCutsCountCharactersNotBytes) {
  const std::string s = "h\xC3\xA9llo \xE2\x82\xAC\xF0\x9F\x98\x80!";  // "héllo €😀!"
  EXPECT_EQ(utf8_length(s), 9u);
  EXPECT_EQ(utf8_length(""), 0u);
  struct Case {
    // Both numbers count code points. The euro sign is at index 6 although é before it takes two
    // bytes. A start at or past the end gives an empty text, and npos takes all that is left.
    size_t start, count;
    std::string want;
  } cases[] = {
      {0, 2, "h\xC3\xA9"},
      {0, 0, ""},
      {0, 100, s},
      {6, 2, "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {7, std::string::npos, "\xF0\x9F\x98\x80!"},
      {9, 3, ""},
      {50, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
    EXPECT_EQ(utf8_substr(s, c.start, c.count), c.want);
    if (c.start == 0) {
      EXPECT_EQ(utf8_prefix(s, c.count), c.want);
    }
  }
}

TEST(CodePoints, RoundTripThroughUtf32) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8_to_u32(s), U"a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(u32_to_utf8(utf8_to_u32(s)), s);
  // Surrogates and values above 10FFFF have no UTF-8 form, so each is replaced.
  EXPECT_EQ(u32_to_utf8(std::u32string{0xD800, 0x110000}), kFffd + kFffd);
}

TEST(CodePoints, ValidatorAgreesWithDecoderOnEveryTwoByteInput) {
  // Exhaustive over two-byte inputs: valid exactly when decoding leaves them as they are
  // and no U+FFFD was produced from a bad byte.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string in{static_cast<char>(a), static_cast<char>(b)};
      // Valid pairs are two ASCII bytes, or a lead C2 to DF with a continuation 80 to BF. Leads C0
      // and C1 are left out because they could encode nothing but overlong ASCII.
      bool want = (a < 0x80 && b < 0x80) || (a >= 0xC2 && a <= 0xDF && b >= 0x80 && b <= 0xBF);
      ASSERT_EQ(is_valid_utf8(in), want) << a << " " << b;
      if (want) {
        ASSERT_EQ(decode_utf8_lossy(in), in);
      }
    }
  }
}

TEST(DecodeUtf8Lossy, RandomBytesDecodeToValidTextOfTheSameLength) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Bias towards lead and continuation bytes so that near-valid sequences are common.
  const unsigned char pool[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x7F};
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) in.push_back(static_cast<char>(pool[rng() % sizeof pool]));
    std::string out = decode_utf8_lossy(in);
    ASSERT_TRUE(is_valid_utf8(out)) << ::testing::PrintToString(in);
    ASSERT_EQ(utf8_length(out), utf8_length(in)) << ::testing::PrintToString(in);
    // Decoded text is valid already, so a second pass must leave it alone.
    ASSERT_EQ(decode_utf8_lossy(out), out);
    // Going through UTF-32 from the raw bytes must place the same replacements as the direct
    // decoder.
    ASSERT_EQ(u32_to_utf8(utf8_to_u32(in)), out);
  }
}

}  // namespace
}  // namespace th
