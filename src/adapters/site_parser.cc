/*
 * Turns the raw bytes of a file into UTF-8 and runs the steps from file to hands. parse_file
 * decodes once, lets the site's split_hands cut the text, then gives each chunk to parse_hand and
 * sorts the outcome into hands, skipped or errors. The encoding is chosen in a fixed order:
 * byte-order marks, then a strict UTF-8 check, then Windows-1252, which has a reading for any byte
 * and so serves as the last resort. needs_decoding makes the same tests without building a string,
 * so a change to one must be made in the other.
 */
#include "adapters/site_parser.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace th::adapters {

ParseResult SiteAdapter::parse_file(std::string_view raw) const {
  std::string text = decode_hand_history_text(raw);
  ParseResult result;
  // The returned vector lives until the loop ends, and the reference is not const so that a failed
  // chunk can be moved out.
  for (std::string& chunk : split_hands(text)) {
    try {
      result.hands.push_back(parse_hand(chunk));
    } catch (const SkippedHand& e) {
      // SkippedHand derives from Error through ParseError, so its handler must come first;
      // otherwise cancelled hands would be listed as errors.
      result.skipped.emplace_back(e.what());
    } catch (const Error& e) {
      // An exception not derived from Error, such as std::bad_alloc, leaves parse_file and the
      // results so far are lost.
      result.errors.push_back({std::move(chunk), e.what()});
    }
  }
  return result;
}

namespace {

// Appends cp in one to four bytes: U+20AC becomes E2 82 AC. Surrogates and values above U+10FFFF
// are not checked here; the callers must not pass them.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  size_t i = 0, n = s.size();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  while (i < n) {
    // ASCII runs are skipped 64, then sixteen bytes at a time, straight to
    // the next byte above 0x7F.
#if defined(__SSE2__)
    auto block = [p](size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    };
    if (i + 16 <= n) {
      // The mask gathers the top bit of each byte, so zero means sixteen ASCII bytes.
      unsigned m = static_cast<unsigned>(_mm_movemask_epi8(block(i)));
      if (!m) {
        // A clean block: the run probably goes on.
        i += 16;
        while (i + 64 <= n &&
               !_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(block(i), block(i + 16)),
                                               _mm_or_si128(block(i + 32), block(i + 48)))))
          i += 64;
        continue;
      }
      i += static_cast<size_t>(__builtin_ctz(m));
    }
#endif
    unsigned char c = p[i];
    // Reached in the last bytes, too few for a block, and throughout without SSE2.
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The euro sign, in every amount of some sites' exports.
    if (c == 0xE2 && i + 3 <= n && p[i + 1] == 0x82 && p[i + 2] == 0xAC) {
      i += 3;
      continue;
    }
    size_t len;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms, so they fall through to the rejection with stray
    // continuation bytes and F5-FF.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text makes the whole text invalid.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 would decode to 0, and
    // F4 90 80 80 to 0x110000.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Windows-1252 bytes 0x80-0x9F; 0 where the code page leaves a hole (kept as
// the C1 control of the same value).
const uint16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::string decode_utf16(std::string_view s, bool little) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  // Reads s[k] and s[k + 1]; the caller checks the bound.
  auto unit = [&](size_t k) -> uint32_t {
    auto a = static_cast<unsigned char>(s[k]), b = static_cast<unsigned char>(s[k + 1]);
    return little ? (a | (b << 8)) : ((a << 8) | b);
  };
  // An odd last byte is dropped.
  while (i + 1 < s.size()) {
    uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
      uint32_t v = unit(i);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        i += 2;
        // Example: D83C DCA1 gives 0x10000 + (0x3C << 10) + 0xA1 = U+1F0A1.
        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD. The unit after it was not consumed and is
    // read in the next round.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    put_utf8(out, u);
  }
  return out;
}

}  // namespace

bool needs_decoding(std::string_view raw) {
  if (raw.size() >= 2) {
    auto a = static_cast<unsigned char>(raw[0]), b = static_cast<unsigned char>(raw[1]);
    if ((a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF)) return true;
  }
  // Such a text may be valid UTF-8, yet decoding would change it by removing the mark.
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return true;
  return !valid_utf8(raw);
}

std::string decode_hand_history_text(std::string_view raw) {
  if (raw.size() >= 2) {
    auto a = static_cast<unsigned char>(raw[0]), b = static_cast<unsigned char>(raw[1]);
    // FF and FE never occur in valid UTF-8, so this test cannot claim a UTF-8 file.
    if (a == 0xFF && b == 0xFE) return decode_utf16(raw.substr(2), true);
    if (a == 0xFE && b == 0xFF) return decode_utf16(raw.substr(2), false);
  }
  // The mark is dropped before the check, so it is gone even if the rest turns out to be
  // Windows-1252.
  if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  if (valid_utf8(raw)) return std::string(raw);
  std::string out;
  // Leaves room for growth, as each byte above 0x7F becomes two or three.
  out.reserve(raw.size() + raw.size() / 8);
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      uint16_t cp = kCp1252High[c - 0x80];
      put_utf8(out, cp ? cp : c);
    } else {
      // From A0 up the byte value is the code point itself: E9 is U+00E9, written as C3 A9.
      put_utf8(out, c);
    }
  }
  return out;
}

}  // namespace th::adapters
