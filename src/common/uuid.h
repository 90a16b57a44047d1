// UUIDs as this system writes them: lower-case 8-4-4-4-12 text.
//
// Jobs, installs and synced rows get random (version 4) ids; built-in sizing
// configs get name-derived (version 5, SHA-1) ids so they are the same on
// every machine.
//
// Thread-safe: pure functions (uuid4 draws from the OS random source).
#pragma once

#include <string>
#include <string_view>

namespace th {

// The RFC 4122 URL namespace, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
inline constexpr std::string_view kNamespaceUrl = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
// The RFC 4122 DNS namespace, 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
inline constexpr std::string_view kNamespaceDns = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A new random (version 4) UUID, e.g. "1b4e28ba-2fa1-4d2b-a0b6-3f4c2d7e9a10".
std::string uuid4();

// The version 5 UUID of `name` (its UTF-8 bytes) in `namespace_uuid`
// (RFC 4122: SHA-1 of the namespace's 16 bytes then the name). Throws
// th::ValueError when `namespace_uuid` is not UUID text.
std::string uuid5(std::string_view namespace_uuid, std::string_view name);

// The id of a built-in sizing config: uuid5(URL namespace,
// "tarnhollow:sizing:" + name).
std::string builtin_uuid(std::string_view name);

// True when `text` is a UUID in the canonical hyphenated form (either case).
bool is_uuid(std::string_view text);

// `text` in canonical lower-case form when it is a UUID as Python's
// uuid.UUID() accepts it (hyphens optional, braces and "urn:uuid:" allowed,
// either case). Throws th::ValueError("badly formed hexadecimal UUID string")
// otherwise.
std::string normalize_uuid(std::string_view text);

}  // namespace th
