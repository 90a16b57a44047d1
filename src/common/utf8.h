// Byte-to-text decoding and code-point arithmetic on UTF-8 strings.
//
// Every std::string in this system holds UTF-8. Bytes from outside (hand
// histories, engine output, configuration files) are decoded here; invalid
// input is never fatal: each maximal invalid subpart becomes one U+FFFD, the
// way Python decodes with errors="replace". Cuts and lengths that the system
// states in characters ("first 60 characters") count code points, never bytes.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace th {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point starting at bytes[pos] and moves `pos` past it. An
// invalid sequence gives U+FFFD and moves past its maximal invalid subpart
// (at least one byte). REQUIRES: pos < bytes.size().
char32_t next_code_point(std::string_view bytes, size_t& pos);

// Appends the UTF-8 form of `cp`; surrogates and values above U+10FFFF are
// written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 with every maximal invalid subpart replaced by U+FFFD.
// A byte-order mark stays in the text. Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Windows-1252 bytes as UTF-8. The five bytes cp1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
std::string decode_cp1252(std::string_view bytes);

enum class Utf16Order {
  kDetect,  // a leading byte-order mark picks the order and is dropped; none means little-endian
  kLittle,  // little-endian; a leading U+FEFF stays in the text
  kBig,     // big-endian; a leading U+FEFF stays in the text
};

// UTF-16 bytes as UTF-8. Unpaired surrogates and a trailing odd byte become
// U+FFFD.
std::string decode_utf16(std::string_view bytes, Utf16Order order = Utf16Order::kDetect);

// Text of a file of unknown encoding: UTF-16 when it starts with a UTF-16
// byte-order mark; else UTF-8 (a leading UTF-8 mark dropped) when the bytes
// are valid UTF-8; else Windows-1252.
std::string decode_text_auto(std::string_view bytes);

// Text of a configuration file by sniffing: a UTF-16 byte-order mark selects
// that order (mark dropped); else, when more than a quarter of the first 512
// bytes are NUL, UTF-16 without a mark, little-endian when at least as many
// NULs sit at odd offsets as at even ones, big-endian otherwise; else UTF-8
// with an optional mark (dropped), invalid bytes replaced by U+FFFD.
std::string decode_text_sniffed(std::string_view bytes);

// Number of code points in `s` (each maximal invalid subpart counts as one,
// as it would after decode_utf8_lossy).
size_t utf8_length(std::string_view s);

// The first `n` code points of `s` (all of `s` when shorter), cut on a
// code-point boundary; the bytes are returned as they are.
std::string utf8_prefix(std::string_view s, size_t n);

// Code points [start, start + count) of `s`, clamped to its length, like a
// Python slice s[start:start + count] with non-negative bounds.
std::string utf8_substr(std::string_view s, size_t start, size_t count = std::string::npos);

// `s` as code points (invalid subparts as U+FFFD), and back.
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);

}  // namespace th
