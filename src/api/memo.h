// The response memo: the last answers of expensive read-only routes, served
// again for an identical request until the open database file changes.
//
// Key: (route name, URL path, raw query string). Each entry stores the
// database file signature it was computed under; a different signature is a
// miss. At most MEMO_SIZE entries, least recently used evicted. Only 2xx
// answers are stored.
//
// Thread-safe: one mutex guards the map; it is never held while a route runs.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "api/http.h"

namespace th::api {

inline constexpr size_t RESPONSE_MEMO_SIZE = 48;

// (path text, modification time in ns, size in bytes) of a database file.
struct FileSignature {
  std::string path;
  int64_t mtime_ns = 0;
  int64_t size = 0;
  bool operator==(const FileSignature&) const = default;
};

// The signature of `path`, or nullopt when the path is empty or the file
// cannot be examined.
std::optional<FileSignature> db_file_signature(const std::string& path);

class ResponseMemo {
 public:
  using Key = std::tuple<std::string, std::string, std::string>;

  std::optional<Reply> get(const Key& key, const FileSignature& sig);
  void put(const Key& key, const FileSignature& sig, const Reply& reply);
  void clear();
  size_t size() const;

 private:
  struct Entry {
    FileSignature sig;
    Reply reply;
    std::list<Key>::iterator lru;
  };
  mutable std::mutex mu_;
  std::list<Key> order_;          // guarded by mu_; most recent first
  std::map<Key, Entry> entries_;  // guarded by mu_
};

}  // namespace th::api
