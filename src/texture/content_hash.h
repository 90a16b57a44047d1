// Content hashes of stored judgement layers (texture rules, runout configs):
// the first 16 lower-case hexadecimal digits of SHA-256 over the compact JSON
// (separators "," and ":", keys in the value's own order, raw UTF-8).
// Thread-safe: pure functions.
#pragma once

#include <string>

#include "common/json.h"

namespace th::texture {

// The 16-digit content key of `value`.
std::string content_key(const Json& value);

}  // namespace th::texture
