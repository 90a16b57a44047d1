/*
 * Builds UUID text from 16 bytes, either random ones or a SHA-1 hash of a namespace and a name, so
 * equal names give equal UUIDs.
 */
#include "db/uuid_private.h"

#include <openssl/sha.h>
#include <uuid/uuid.h>

#include <array>
#include <cstdint>
#include <vector>

namespace th::db::detail {
namespace {

// 6ba7b811-9dad-11d1-80b4-00c04fd430c8
constexpr std::array<std::uint8_t, 16> kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad,
                                                        0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0,
                                                        0x4f, 0xd4, 0x30, 0xc8};

std::string format(const std::uint8_t* b) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace

std::string random_uuid4() {
  uuid_t u;
  uuid_generate_random(u);
  return format(u);
}

std::string url_uuid5(std::string_view name) {
  std::vector<std::uint8_t> data(kUrlNamespace.begin(), kUrlNamespace.end());
  data.insert(data.end(), name.begin(), name.end());
  std::uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(data.data(), data.size(), digest);
  // The high nibble becomes version 5 (0xab turns into 0x5b); the next line sets the top two bits
  // to the variant, 10 (0xff turns into 0xbf).
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3f) | 0x80);
  // Only the first 16 of the 20 digest bytes are used.
  return format(digest);
}

}  // namespace th::db::detail
