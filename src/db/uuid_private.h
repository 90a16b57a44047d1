// UUID helpers for the start-up migrations, kept private to the database
// layer until the shared toolkit's UUID module is committed.
//
// Thread-safe: pure functions (the random form reads the OS random source).
#pragma once

#include <string>
#include <string_view>

namespace th::db::detail {

// A new random (version 4) UUID, lowercase 8-4-4-4-12.
std::string random_uuid4();

// The version 5 UUID of `name` in the RFC 4122 URL namespace, lowercase.
std::string url_uuid5(std::string_view name);

}  // namespace th::db::detail
