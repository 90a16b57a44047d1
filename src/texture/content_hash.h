// Content hashes of stored judgement layers (texture rules, runout configs):
// the first 16 lower-case hexadecimal digits of SHA-256 over the compact JSON.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace th::texture {

// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// First 16 hex digits of SHA-256 over `value` dumped compactly (no white space,
// object keys in their stored order, UTF-8 as is).
std::string content_key(const Json& value);

}  // namespace th::texture
