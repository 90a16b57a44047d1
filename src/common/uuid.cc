/*
 * Makes, derives, checks and rewrites UUID text. Random and name-derived ids both start as 16 raw
 * bytes, get their version and variant bits stamped in, and pass through one formatter, so the
 * output is lower case. One lenient parser serves uuid5 and normalize_uuid, while is_uuid does its
 * own stricter scan, so text it rejects may still normalize.
 */
#include "common/uuid.h"

#include <uuid/uuid.h>

#include <array>

#include "common/error.h"
#include "common/hash.h"

namespace th {
namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string format_bytes(const unsigned char* b) {
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Two digits a byte: dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16 bytes of a UUID in Python's accepted spellings.
std::array<unsigned char, 16> parse(std::string_view text) {
  std::string_view s = text;
  if (s.substr(0, 9) == "urn:uuid:") s.remove_prefix(9);
  while (!s.empty() && (s.front() == '{')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '}')) s.remove_suffix(1);
  std::string hex;
  for (char c : s)
    if (c != '-') hex.push_back(c);
  std::array<unsigned char, 16> out{};
  // Checked before the loop so that index 2 * i + 1, at most 31, stays inside `hex`.
  if (hex.size() != 32) throw ValueError("badly formed hexadecimal UUID string");
  for (int i = 0; i < 16; ++i) {
    int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw ValueError("badly formed hexadecimal UUID string");
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return out;
}

}  // namespace

std::string uuid4() {
  uuid_t u;
  uuid_generate_random(u);
  // libuuid sets the version and variant bits already; set them again so the
  // form never depends on the library.
  u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);
  // Keeps the low six bits and sets the top two to 10, so 0xFF becomes 0xBF and the digit written
  // is 8, 9, a or b.
  u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
  return format_bytes(u);
}

std::string uuid5(std::string_view namespace_uuid, std::string_view name) {
  std::array<unsigned char, 16> ns = parse(namespace_uuid);
  std::string input(reinterpret_cast<const char*>(ns.data()), ns.size());
  input.append(name);
  std::string digest = sha1_raw(input);
  unsigned char b[16];
  // SHA-1 yields 20 bytes; the last four are dropped.
  for (int i = 0; i < 16; ++i) b[i] = static_cast<unsigned char>(digest[i]);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x50);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return format_bytes(b);
}

std::string builtin_uuid(std::string_view name) {
  std::string full = "tarnhollow:sizing:";
  full.append(name);
  return uuid5(kNamespaceUrl, full);
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hex_value(text[i]) < 0) return false;
  }
  return true;
}

std::string normalize_uuid(std::string_view text) { return format_bytes(parse(text).data()); }

}  // namespace th
