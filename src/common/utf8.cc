/*
 * Decodes UTF-8, Windows-1252 and UTF-16 bytes into UTF-8 strings, and counts or cuts text by code
 * point. The UTF-8 loops share next_code_point(), which moves their index forward by at least one
 * byte per call, so they end on malformed input too. append_utf8() writes the code points produced
 * by the other decoders. The two functions for file text pick a decoder by UTF-16 mark first, then
 * by validity or by counting NUL bytes.
 */
#include "common/utf8.h"

#include <array>

namespace th {

char32_t next_code_point(std::string_view bytes, size_t& pos) {
  unsigned char b0 = static_cast<unsigned char>(bytes[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the next byte
  char32_t cp;
  // C0 and C1 are left out because they could only begin overlong forms. They go to the last
  // branch with stray continuation bytes and F5 and above, each replaced alone.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlongs
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    ++pos;
    return kReplacementChar;
  }
  size_t j = pos + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= bytes.size()) {
      pos = j;
      return kReplacementChar;
    }
    unsigned char b = static_cast<unsigned char>(bytes[j]);
    if (b < lo || b > hi) {
      // Leaves the offending byte unread, since it may begin a character: in E2 82 41 the first
      // two bytes give one U+FFFD and 41 is then read as "A".
      pos = j;
      return kReplacementChar;
    }
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC, the
    // euro sign.
    cp = (cp << 6) | (b & 0x3F);
    // Only the second byte has a narrowed range; later ones may be any continuation byte.
    lo = 0x80;
    hi = 0xBF;
  }
  pos = j;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For U+00E9 the top bits give C3 and the low six give A9.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t start = i;
    char32_t cp = next_code_point(bytes, i);
    // A genuine U+FFFD is three bytes EF BF BD; a replaced subpart is not.
    if (cp == kReplacementChar && bytes.substr(start, i - start) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Copy runs of ASCII directly.
    size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i >= bytes.size()) break;
    size_t start = i;
    char32_t cp = next_code_point(bytes, i);
    // A genuine U+FFFD in the input also lands here and comes out as the same three bytes.
    if (cp == kReplacementChar) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(start, i - start));
    }
  }
  return out;
}

std::string decode_cp1252(std::string_view bytes) {
  // 0x80..0x9F; 0 marks the five undefined bytes.
  static constexpr std::array<char16_t, 32> kHigh = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  // Only a starting size: a byte such as 0x80 grows to three bytes, and the string expands when
  // needed.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else if (b < 0xA0) {
      char16_t cp = kHigh[b - 0x80];
      append_utf8(out, cp ? cp : kReplacementChar);
    } else {
      // From 0xA0 up, cp1252 bytes equal their Unicode code points, so E9 is U+00E9.
      append_utf8(out, b);
    }
  }
  return out;
}

std::string decode_utf16(std::string_view bytes, Utf16Order order) {
  bool little = order != Utf16Order::kBig;
  size_t i = 0;
  if (order == Utf16Order::kDetect && bytes.size() >= 2) {
    unsigned char a = bytes[0], b = bytes[1];
    if (a == 0xFF && b == 0xFE) {
      i = 2;
    } else if (a == 0xFE && b == 0xFF) {
      little = false;
      i = 2;
    }
  }
  auto unit = [&](size_t at) -> char16_t {
    // Held as unsigned char so that a byte of 0x80 or more is not sign-extended over the other
    // half of the unit. Callers must ensure that at + 1 is in range.
    unsigned char a = bytes[at], b = bytes[at + 1];
    return little ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
  };
  std::string out;
  out.reserve(bytes.size());
  while (i + 1 < bytes.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      // Only the high surrogate is replaced. The unit after it has not been consumed and is read
      // normally on the next pass.
      append_utf8(out, kReplacementChar);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacementChar);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacementChar);  // odd trailing byte
  return out;
}

namespace {

bool has_utf16_bom(std::string_view bytes) {
  return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                               (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

std::string_view without_utf8_bom(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

}  // namespace

std::string decode_text_auto(std::string_view bytes) {
  if (has_utf16_bom(bytes)) return decode_utf16(bytes, Utf16Order::kDetect);
  if (is_valid_utf8(bytes)) return std::string(without_utf8_bom(bytes));
  // Must stay the last choice, because this decoder accepts any bytes and so could never hand over
  // to another.
  return decode_cp1252(bytes);
}

std::string decode_text_sniffed(std::string_view bytes) {
  if (has_utf16_bom(bytes)) return decode_utf16(bytes, Utf16Order::kDetect);
  std::string_view head = bytes.substr(0, 512);
  // Latin text in UTF-16 has a zero high byte in each unit, at odd offsets when little-endian and
  // at even ones when big-endian.
  size_t even = 0, odd = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\0') ++(i % 2 ? odd : even);
  }
  // Multiplying avoids the rounding of a division: with 8 bytes, 2 NULs give 8 > 8 and stay UTF-8,
  // while 3 give 12 > 8 and select UTF-16.
  if (!head.empty() && (even + odd) * 4 > head.size()) {
    return decode_utf16(bytes, odd >= even ? Utf16Order::kLittle : Utf16Order::kBig);
  }
  return decode_utf8_lossy(without_utf8_bom(bytes));
}

size_t utf8_length(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      next_code_point(s, i);
    }
    ++n;
  }
  return n;
}

std::string utf8_substr(std::string_view s, size_t start, size_t count) {
  size_t i = 0, cps = 0;
  // When `start` lies past the end, this stops at s.size(), so the substr() below gives an empty
  // text and does not throw.
  while (i < s.size() && cps < start) {
    next_code_point(s, i);
    ++cps;
  }
  size_t begin = i;
  size_t taken = 0;
  while (i < s.size() && taken < count) {
    next_code_point(s, i);
    ++taken;
  }
  return std::string(s.substr(begin, i - begin));
}

std::string utf8_prefix(std::string_view s, size_t n) { return utf8_substr(s, 0, n); }

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  // An upper bound, since each code point uses up at least one byte.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) out.push_back(next_code_point(s, i));
  return out;
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) append_utf8(out, cp);
  return out;
}

}  // namespace th
