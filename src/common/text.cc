#include "common/text.h"

#include <utility>

#include "common/utf8.h"

namespace th {

std::string py_quote(std::string_view s) {
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  char q = (has_single && !has_double) ? '"' : '\'';
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back(q);
  for (char c : s) {
    if (c == '\\' || c == q) out.push_back('\\');
    if (c == '\n') { out += "\\n"; continue; }
    if (c == '\r') { out += "\\r"; continue; }
    if (c == '\t') { out += "\\t"; continue; }
    out.push_back(c);
  }
  out.push_back(q);
  return out;
}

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
  if (cp < 0x80) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
  switch (cp) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Byte offsets [begin, end) of `s` without leading/trailing white space.
std::pair<size_t, size_t> trimmed_span(std::string_view s, bool left, bool right) {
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
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    parts.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  parts.emplace_back(s.substr(start));
  return parts;
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> parts;
  size_t i = 0;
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
  if (word_start != std::string_view::npos) parts.emplace_back(s.substr(word_start));
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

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
