// JSON texts whose exact bytes matter: content hashes, digests and compact
// wire bodies.
//
// `canonical_json` writes what Python's json.dumps(v, sort_keys=True) writes:
// keys sorted by code point at every level, ", " and ": " separators, every
// non-ASCII character escaped as \uXXXX (lower-case hex, surrogate pairs above
// U+FFFF), reals in shortest round-trip form ("1.0", "1e-05"). `compact_json`
// writes json.dumps(v, separators=(",", ":"), ensure_ascii=False): keys in the
// value's own order, raw UTF-8. JSON has no NaN: both write non-finite reals as
// null (Python would write NaN/Infinity, which no JSON reader accepts). Invalid
// UTF-8 inside strings is written as U+FFFD.
//
// Thread-safe: pure functions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/json.h"

namespace th {

// The canonical text of `v` (see above). Throws th::TypeError for binary values.
std::string canonical_json(const nlohmann::json& v);
std::string canonical_json(const Json& v);

// The compact text of `v` (see above). Throws th::TypeError for binary values.
std::string compact_json(const nlohmann::json& v);
std::string compact_json(const Json& v);

// A JSON number, or null when `x` is NaN or infinite (absent is never zero).
Json json_number_or_null(double x);

}  // namespace th
