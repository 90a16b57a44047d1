// Stored texture buckets: named flop-texture rules kept in the user database.
// The rule is stored as JSON text; checking and matching rules is the texture
// module's job. Every write commits at once.
//
// Thread-safe as the connection passed in is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"

namespace th::db {

struct StoredBucket {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> owner;
  std::string rule_json;
};

// Every bucket, ordered by name (then id).
std::vector<StoredBucket> list_texture_buckets(Conn& conn);
// Inserts a bucket and returns its id.
int64_t insert_texture_bucket(Conn& conn, const std::string& name, const std::optional<std::string>& description,
                              const std::optional<std::string>& owner, const std::string& rule_json);
// Deletes a bucket; false when no bucket had that id.
bool delete_texture_bucket(Conn& conn, int64_t id);

}  // namespace th::db
