// Message digests as lower-case hexadecimal text (OpenSSL).
//
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace th {

// SHA-1 of `bytes`, 40 lower-case hex digits.
std::string sha1_hex(std::string_view bytes);

// SHA-256 of `bytes`, 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of the file at `path`, read in chunks. Throws th::OSError
// (FileNotFoundError, PermissionError, ...) when it cannot be read.
std::string sha256_hex_file(const std::string& path);

// The raw 20-byte SHA-1 of `bytes`.
std::string sha1_raw(std::string_view bytes);

}  // namespace th
