/*
 * Keeps recent replies in a map tied to a recency list, each stamped with the signature of the
 * database file it was computed from. Both containers change together under mu_, so every key in
 * one is in the other.
 */
#include "api/memo.h"

#include <sys/stat.h>

namespace th::api {

std::optional<FileSignature> db_file_signature(const std::string& path) {
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileSignature sig;
  sig.path = path;
  sig.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  sig.size = static_cast<int64_t>(st.st_size);
  return sig;
}

std::optional<Reply> ResponseMemo::get(const Key& key, const FileSignature& sig) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  // An outdated entry is left in place; the next put for its key overwrites it.
  if (it == entries_.end() || !(it->second.sig == sig)) return std::nullopt;
  // Splicing moves the node without invalidating the stored iterator.
  order_.splice(order_.begin(), order_, it->second.lru);
  return it->second.reply;
}

void ResponseMemo::put(const Key& key, const FileSignature& sig, const Reply& reply) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    it->second.sig = sig;
    it->second.reply = reply;
    order_.splice(order_.begin(), order_, it->second.lru);
  } else {
    order_.push_front(key);
    entries_.emplace(key, Entry{sig, reply, order_.begin()});
  }
  while (entries_.size() > RESPONSE_MEMO_SIZE) {
    // The map entry goes first because its key is read from the list's last node.
    entries_.erase(order_.back());
    order_.pop_back();
  }
}

void ResponseMemo::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  order_.clear();
}

size_t ResponseMemo::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace th::api
