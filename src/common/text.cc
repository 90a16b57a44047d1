/*
 * Quotes text the way Python's repr() does, and trims, splits, joins and changes the case of
 * strings. Quoting, trimming and white-space splitting walk the text with next_code_point(), which
 * moves the index past one code point, so cuts fall between code points. The other functions work
 * on bytes. Results are new strings, and no state is kept between calls.
 */
#include "common/text.h"

#include <utility>

#include "common/error.h"
#include "common/utf8.h"

namespace th {

namespace {

// Code points Python's repr() escapes besides the C0/C1 controls: format
// characters and every space but U+0020 (Unicode 14), and private use.
bool is_unprintable_non_ascii(char32_t cp) {
  // Must stay sorted and free of overlaps: the loop below stops at the first range that starts
  // above cp.
  static constexpr char32_t kRanges[][2] = {
      {0xA0, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF}};
  // True for ASCII as well, so callers must deal with bytes below 0x80 first, as py_quote() does.
  if (cp < 0xA0) return true;  // C1 controls
  for (const auto& r : kRanges) {
    if (cp < r[0]) return false;
    if (cp <= r[1]) return true;
  }
  return false;
}

void append_escape(std::string& out, char32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  int digits = cp < 0x100 ? 2 : cp < 0x10000 ? 4 : 8;
  out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(cp >> (4 * i)) & 0xF]);
}

}  // namespace

std::string py_quote(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used only when they avoid escaping: it's becomes "it's". Text holding both
  // kinds keeps single quotes, and its single quotes are escaped.
  char q = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(q);
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t start = i;
      char32_t cp = next_code_point(s, i);
      // A replacement character whose source bytes are not its own encoding stands for bytes that
      // did not decode. Those are copied as they came.
      bool invalid = cp == kReplacementChar && s.substr(start, i - start) != "\xEF\xBF\xBD";
      if (!invalid && is_unprintable_non_ascii(cp)) {
        append_escape(out, cp);
      } else {
        out.append(s.substr(start, i - start));
      }
      continue;
    }
    // The branch above has i moved by next_code_point(); here one ASCII byte is consumed.
    ++i;
    // The other kind of quote needs no backslash, so just the chosen one is escaped.
    if (c == '\\' || c == static_cast<unsigned char>(q)) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(q);
  return out;
}

// Items a and b give ['a', 'b']; an empty vector gives [].
std::string py_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += py_quote(items[i]);
  }
  out += "]";
  return out;
}

bool is_unicode_space(char32_t cp) {
  // Includes the separators 0x1C to 0x1F, which Python's str.isspace() also counts as space.
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Stops at U+200A: the zero-width space U+200B is not white space here.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte offsets [begin, end) of `s` without leading/trailing white space.
std::pair<size_t, size_t> trimmed_span(std::string_view s, bool left, bool right) {
  // One forward pass finds both ends, since UTF-8 is decoded from the front: begin is set at the
  // first non-space, and end moves past each later one. " a b " gives begin 1 and end 4.
  size_t begin = 0;
  size_t end = 0;  // end of the last non-space code point seen
  size_t i = 0;
  bool seen = false;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    bool space = is_unicode_space(cp);
    if (!space && !seen) {
      begin = start;
      seen = true;
    }
    if (!space) end = i;
  }
  // Blank text trimmed on both sides gives a reversed span, (size, 0), which span_text() turns
  // into an empty string.
  if (!seen) return {left ? s.size() : 0, right ? 0 : s.size()};
  return {left ? begin : 0, right ? end : s.size()};
}

std::string span_text(std::string_view s, std::pair<size_t, size_t> span) {
  if (span.first >= span.second) return std::string();
  return std::string(s.substr(span.first, span.second - span.first));
}

}  // namespace

std::string trim_unicode(std::string_view s) { return span_text(s, trimmed_span(s, true, true)); }
std::string trim_unicode_left(std::string_view s) {
  return span_text(s, trimmed_span(s, true, false));
}
std::string trim_unicode_right(std::string_view s) {
  return span_text(s, trimmed_span(s, false, true));
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  // An empty separator would match at start without advancing, and the loop would not end.
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  // The rest is added even when empty, so there is one part more than separators: "a,,b" gives
  // "a", "", "b", and empty text gives one empty part.
  parts.emplace_back(s.substr(start));
  return parts;
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> parts;
  size_t i = 0;
  // npos means "not inside a word". Runs of space therefore produce no empty parts, and blank text
  // gives an empty vector.
  size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    if (is_unicode_space(cp)) {
      if (word_start != std::string_view::npos) {
        parts.emplace_back(s.substr(word_start, start - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  // A word that reaches the end of the text has no space after it to close it.
  if (word_start != std::string_view::npos) parts.emplace_back(s.substr(word_start));
  return parts;
}

// Undoes split() with the same separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Bytes of multi-byte UTF-8 characters are 0x80 or above and fall outside the range, so non-ASCII
// letters keep their case and the length stays the same.
std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace th
