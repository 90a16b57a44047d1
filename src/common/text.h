// Text helpers shared by every module: quoting values in messages the way
// clients expect them, list forms, Unicode white-space trimming, splitting,
// joining and ASCII case mapping. Strings hold UTF-8.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace th {

// A value quoted for a message as Python's repr() shows a str: 'x', or "x"
// when the text holds a single quote and no double quote. Backslashes and the
// chosen quote are escaped; \t \n \r by name; other controls as \xNN; spaces
// other than U+0020, format characters and private use as \xNN, \uNNNN or
// \UNNNNNNNN; all other characters (é, €, emoji) as they are.
std::string py_quote(std::string_view s);

// A list of texts in message form: ['dark', 'light', 'system'].
std::string py_list(const std::vector<std::string>& items);

// "True" or "False": booleans stored or shown as text.
inline const char* py_bool(bool b) { return b ? "True" : "False"; }

// True for the code points Python's str.isspace() accepts: \t \n \v \f \r,
// U+001C..U+001F, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t cp);

// `s` without leading and trailing Unicode white space (str.strip()).
// Bytes that are not valid UTF-8 are never stripped.
std::string trim_unicode(std::string_view s);
std::string trim_unicode_left(std::string_view s);
std::string trim_unicode_right(std::string_view s);

// `s` cut at every occurrence of `sep` (str.split(sep)): empty parts are kept,
// an empty `s` gives one empty part. Throws th::ValueError("empty separator")
// when `sep` is empty.
std::vector<std::string> split(std::string_view s, std::string_view sep);

// `s` cut at runs of Unicode white space, with no empty parts (str.split()).
std::vector<std::string> split_whitespace(std::string_view s);

// The parts joined with `sep` between them.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// ASCII letters mapped to lower/upper case; every other byte unchanged.
std::string to_lower_ascii(std::string_view s);
std::string to_upper_ascii(std::string_view s);

}  // namespace th
