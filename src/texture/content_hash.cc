/*
 * Serialises before hashing, so reordering an object's keys changes the content key.
 */
#include "texture/content_hash.h"

#include "common/canonical_json.h"
#include "common/hash.h"

namespace th::texture {

std::string content_key(const Json& value) { return sha256_hex(compact_json(value)).substr(0, 16); }

}  // namespace th::texture
