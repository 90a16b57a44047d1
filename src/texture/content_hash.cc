#include "texture/content_hash.h"

#include <openssl/evp.h>

#include "common/error.h"

namespace th::texture {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw Error("RuntimeError", "SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string content_key(const Json& value) {
  // ensure_ascii off and no indentation: the separators are "," and ":".
  return sha256_hex(value.dump(-1, ' ', false, Json::error_handler_t::strict)).substr(0, 16);
}

}  // namespace th::texture
