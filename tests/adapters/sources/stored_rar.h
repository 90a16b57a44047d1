// A writer of small RAR archives for tests: no Debian tool writes RAR, so
// tests build stored (uncompressed) RAR 1.5-4.x archives from the published
// format description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace th::testing {

inline uint32_t crc32(std::string_view bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One RAR 1.5-4.x block: CRC16 (low half of the CRC-32 of the rest) then the rest.
inline std::string rar_block(const std::string& rest) {
  std::string b;
  put16(b, crc32(rest) & 0xFFFF);
  return b + rest;
}

// A RAR (version 4 layout) holding `files` stored, uncompressed.
inline std::string make_stored_rar(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out("Rar!\x1a\x07\x00", 7);
  std::string main;
  main += '\x73';
  put16(main, 0);       // flags
  put16(main, 13);      // header size
  put16(main, 0);
  put32(main, 0);
  out += rar_block(main);
  for (const auto& [name, data] : files) {
    std::string h;
    h += '\x74';
    put16(h, 0x8000);                                       // long block
    put16(h, static_cast<uint32_t>(32 + name.size()));      // header size
    put32(h, static_cast<uint32_t>(data.size()));           // packed size
    put32(h, static_cast<uint32_t>(data.size()));           // unpacked size
    h += '\x00';                                            // host OS: MS-DOS
    put32(h, crc32(data));
    put32(h, (45u << 25) | (1u << 21) | (1u << 16));        // 2025-01-01 00:00
    h += static_cast<char>(20);                             // version needed: 2.0
    h += '\x30';                                            // method: store
    put16(h, static_cast<uint32_t>(name.size()));
    put32(h, 0x20);                                         // archive attribute
    h += name;
    out += rar_block(h) + data;
  }
  std::string end;
  end += '\x7b';
  put16(end, 0x4000);
  put16(end, 7);
  out += rar_block(end);
  return out;
}

}  // namespace th::testing
