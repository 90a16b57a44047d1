/*
 * Serves the user's preflop events as one shared event set and decides how little work brings it
 * up to date. `get` returns the set in memory when the file signature, or failing that the
 * fingerprint and generation, still match; otherwise `build` extends that set, takes or extends
 * the stored file, or walks the whole database, in that order. The save and load functions must
 * agree on the byte layout, since the records are written as raw memory. `build_mu_` is held for
 * the whole of a `get`, `status_mu_` just for the short moments in which the fields read by
 * `status` change.
 */
#include "spots/preflop/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <thread>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "common/fileutil.h"
#include "common/hash.h"
#include "common/json.h"
#include "db/connection.h"
#include "db/raw_reader.h"

namespace th::spots {

namespace {
constexpr const char* kGenerationKey = "derived_state_generation";
constexpr std::string_view kMagic = "THPREFLOP\n";
constexpr std::string_view kTrailer = "THEND";
}  // namespace

int default_walk_threads() {
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1, and
  // 16 into 8.
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(static_cast<int>(n), 1, WALK_MAX_THREADS);
}

int64_t count_hero_hands(db::Conn& conn) {
  db::Cursor cur = conn.execute("SELECT COUNT(*) AS n FROM hands WHERE hero_player_id IS NOT NULL");
  return (*cur.fetchone())[0].as_int();
}

int64_t derived_generation(db::Conn& conn) {
  db::Cursor cur = conn.execute("SELECT value FROM app_settings WHERE key = ?", {kGenerationKey});
  auto row = cur.fetchone();
  // A missing row and a null value both read as 0, the same as a database that was never bumped.
  if (!row || (*row)[0].is_null()) return 0;
  const db::Value& v = (*row)[0];
  if (v.is_int()) return v.as_int();
  // The bump binds its value as text, so this is the usual path for text columns. Text that does
  // not start with a number, or is out of range, makes stoll throw and counts as 0.
  try {
    return std::stoll(v.as_text());
  } catch (...) {
    return 0;
  }
}

void bump_derived_generation(db::Conn& conn) {
  // Counts on from whatever derived_generation makes of the stored value, so after an unreadable
  // one the next value written is 1.
  int64_t next = derived_generation(conn) + 1;
  conn.execute(
      "INSERT INTO app_settings (key, value) VALUES (?, ?)"
      " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {kGenerationKey, std::to_string(next)});
}

std::string normalized_db_path(const std::string& db_path) {
  // Works on the path text alone: "/a/b/../c.db" and "/a/c.db" become the same string, but
  // symbolic links are not followed. A relative path depends on the current directory.
  std::string p = std::filesystem::absolute(db_path).lexically_normal().string();
  // tolower is undefined for negative values, hence the unsigned char for bytes above 127.
  std::transform(p.begin(), p.end(), p.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return p;
}

std::string preflop_cache_file_name(const std::string& db_path) {
  // Should two paths share the 16 digits kept, the full path in the stored key still tells them
  // apart when `build` compares keys.
  return "preflop-" + sha1_hex(normalized_db_path(db_path)).substr(0, 16) + ".bin";
}

// ---------------------------------------------------------------- file

namespace {

Json key_json(const StoredCacheKey& k) {
  // The loader reads the fingerprint array by position, so its order is part of the format. The
  // two sums pass through double, which is exact up to 2^53; below that a key compares equal after
  // a round trip.
  return Json{{"format", k.format},
              {"app", k.app},
              {"db_path", k.db_path},
              {"fingerprint",
               Json::array({k.fingerprint.count, k.fingerprint.max_id,
                            static_cast<double>(k.fingerprint.sum_player_ids),
                            static_cast<double>(k.fingerprint.sum_ids)})},
              {"generation", k.generation}};
}

template <typename T>
void put(std::string& out, const T& v) {
  // Copies the value in the machine's own byte order, so T must be trivially copyable and the file
  // is meant for the same kind of machine.
  out.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

}  // namespace

void save_preflop_cache_file(const std::string& path, const StoredCacheKey& key,
                             const EventSet& set) {
  std::string out;
  out.reserve(64 + set.contexts.size() * sizeof(HeroHandContext) +
              set.events.size() * sizeof(HeroPreflopDecision) + set.dates.size());
  out += kMagic;
  std::string k = key_json(key).dump();
  put<uint32_t>(out, static_cast<uint32_t>(k.size()));
  out += k;
  // The record sizes let the loader refuse a file whose structs had another size. Swapping two
  // fields of equal size goes unnoticed here; for that, PREFLOP_CACHE_FORMAT has to be raised.
  put<uint32_t>(out, sizeof(HeroHandContext));
  put<uint32_t>(out, sizeof(HeroPreflopDecision));
  put<uint64_t>(out, set.contexts.size());
  put<uint64_t>(out, set.events.size());
  put<uint64_t>(out, set.dates.size());
  put<uint64_t>(out, set.caller_lists.size());
  out.append(reinterpret_cast<const char*>(set.contexts.data()),
             set.contexts.size() * sizeof(HeroHandContext));
  out.append(reinterpret_cast<const char*>(set.events.data()),
             set.events.size() * sizeof(HeroPreflopDecision));
  out += set.dates;
  for (const auto& list : set.caller_lists) {
    // The length has one byte, so a list is cut at 255 entries. Length and data use the same
    // limit, otherwise the loader would lose its place in the lists that follow.
    put<uint8_t>(out, static_cast<uint8_t>(std::min<size_t>(list.size(), 255)));
    out.append(reinterpret_cast<const char*>(list.data()), std::min<size_t>(list.size(), 255));
  }
  out += kTrailer;
  atomic_write_file(path, out);
}

namespace {

// Reads a stored file front to back, straight into the buffers it fills.
class FileReader {
 public:
  explicit FileReader(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw OSError::from_errno(errno, path);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      // The errno is saved first because close may overwrite it. The descriptor is closed by hand
      // because the destructor does not run for an object whose constructor throws.
      int err = errno;
      ::close(fd_);
      throw OSError::from_errno(err, path);
    }
    // Taken once at opening; the counts found in the file are checked against it before memory is
    // set aside for them.
    left_ = static_cast<uint64_t>(st.st_size);
  }
  ~FileReader() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Bytes not read yet.
  uint64_t left() const { return left_; }
  void read(void* into, uint64_t n) {
    if (n > left_) throw ValueError("preflop cache file is truncated");
    char* p = static_cast<char*>(into);
    while (n > 0) {
      // One read call may return fewer bytes than asked for, so the loop goes on until `n` is used
      // up; a request is capped at 1 GiB.
      ssize_t got = ::read(fd_, p, std::min<uint64_t>(n, 1u << 30));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw OSError::from_errno(errno, path_);
      // The size promised more bytes than the file now has, so it shrank after it was opened.
      if (got == 0) throw ValueError("preflop cache file is truncated");
      p += got;
      n -= static_cast<uint64_t>(got);
      left_ -= static_cast<uint64_t>(got);
    }
  }
  template <typename T>
  T get() {
    T v;
    read(&v, sizeof(T));
    return v;
  }
  std::string text(uint64_t n) {
    // Checked before the string is made, so that a damaged length cannot ask for gigabytes.
    if (n > left_) throw ValueError("preflop cache file is truncated");
    std::string out(n, '\0');
    read(out.data(), n);
    return out;
  }
  // Reads `n` records into `v`, refusing counts the file cannot hold.
  template <typename T>
  void records(std::vector<T>& v, uint64_t n) {
    // Divides instead of multiplying because the product could wrap: with 16-byte records, a count
    // of 2^60 would come out as 0 bytes and pass.
    if (n > left_ / sizeof(T)) throw ValueError("preflop cache file is truncated");
    reserve_large(v, n);
    v.resize(n);
    read(v.data(), n * sizeof(T));
  }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t left_ = 0;
};

}  // namespace

// Checks from the outside in: magic, key, record sizes, counts, trailer, and last the indexes
// inside the records. It does not judge whether the key is current; `build` does that with the
// returned key.
std::pair<StoredCacheKey, EventSet> load_preflop_cache_file(const std::string& path) {
  FileReader r(path);
  // Asking for no more than the file holds makes a very short file fail as "not a preflop cache
  // file" instead of as truncated.
  if (r.text(std::min<uint64_t>(kMagic.size(), r.left())) != kMagic) {
    throw ValueError("not a preflop cache file");
  }
  const std::string key_text = r.text(r.get<uint32_t>());
  StoredCacheKey key;
  // Turns the JSON library's exceptions for bad syntax, missing names and wrong types into the
  // ValueError that callers are told to expect.
  try {
    Json k = Json::parse(key_text);
    key.format = k.at("format").get<int>();
    key.app = k.at("app").get<std::string>();
    key.db_path = k.at("db_path").get<std::string>();
    const Json& f = k.at("fingerprint");
    key.fingerprint.count = f.at(0).get<int64_t>();
    key.fingerprint.max_id = f.at(1).get<int64_t>();
    key.fingerprint.sum_player_ids = static_cast<int64_t>(f.at(2).get<double>());
    key.fingerprint.sum_ids = static_cast<int64_t>(f.at(3).get<double>());
    key.generation = k.at("generation").get<int64_t>();
  } catch (const nlohmann::json::exception& e) {
    throw ValueError(std::string("preflop cache key: ") + e.what());
  }
  if (r.get<uint32_t>() != sizeof(HeroHandContext) ||
      r.get<uint32_t>() != sizeof(HeroPreflopDecision)) {
    throw ValueError("preflop cache file has another record layout");
  }
  // The four reads happen in the order of the declarators, which is the order in which the counts
  // were written.
  const uint64_t nctx = r.get<uint64_t>(), nev = r.get<uint64_t>(), ndates = r.get<uint64_t>(),
                 nlists = r.get<uint64_t>();
  // The empty list at index 0 is part of the saved lists, so a count of 0 means damage. Events
  // refer to lists by a 16-bit index, which reaches 65536 of them at most.
  if (nlists == 0 || nlists > 65536) throw ValueError("preflop cache file is damaged");
  EventSet set;
  r.records(set.contexts, nctx);
  r.records(set.events, nev);
  if (ndates > r.left()) throw ValueError("preflop cache file is truncated");
  reserve_large(set.dates, ndates);
  set.dates.resize(ndates);
  r.read(set.dates.data(), ndates);
  // The caller lists and the trailer: small, read in one piece.
  const std::string tail = r.text(r.left());
  size_t at = 0;
  // The stored lists include entry 0, so whatever a fresh set starts with has to go, or the
  // events' indexes would point one list off.
  set.caller_lists.clear();
  for (uint64_t i = 0; i < nlists; ++i) {
    if (at >= tail.size()) throw ValueError("preflop cache file is truncated");
    const size_t n = static_cast<uint8_t>(tail[at++]);
    if (n > tail.size() - at) throw ValueError("preflop cache file is truncated");
    const auto* p = reinterpret_cast<const uint8_t*>(tail.data() + at);
    set.caller_lists.emplace_back(p, p + n);
    at += n;
  }
  // What remains must be exactly the trailer, which catches both a cut end and extra bytes.
  if (std::string_view(tail).substr(at) != kTrailer) {
    throw ValueError("preflop cache file is damaged");
  }
  // Users of the set follow these indexes without checking them again, so a bad one has to be
  // stopped here.
  for (const auto& e : set.events) {
    if (e.context >= nctx || e.callers >= nlists) throw ValueError("preflop cache file is damaged");
  }
  for (const auto& c : set.contexts) {
    // Added in 64 bits, as a 32-bit sum could wrap and look small.
    if (static_cast<uint64_t>(c.date_offset) + c.date_length > ndates) {
      throw ValueError("preflop cache file is damaged");
    }
  }
  return {std::move(key), std::move(set)};
}

// ---------------------------------------------------------------- cache

namespace {

std::optional<std::pair<int64_t, int64_t>> file_sig(const std::string& path) {
  // Without a signature the shortcut in `get` is off, and the fingerprint is summed on each call.
  if (path.empty() || path == ":memory:") return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                        static_cast<int64_t>(st.st_size));
}

// True when `now` is `old` plus hands with ids above old.max_id only.
bool only_new_hands(db::Conn& conn, const PreflopFingerprint& old, const PreflopFingerprint& now) {
  if (now.count <= old.count || now.max_id <= old.max_id) return false;
  // The hands above the old highest id must account for the whole difference. Going from 100 to
  // 103 hands the tail must count 3; if an old hand had been deleted as well, it would count 4 and
  // the test fails.
  PreflopFingerprint tail = hero_hands_fingerprint(conn, old.max_id);
  return tail.count == now.count - old.count &&
         tail.sum_player_ids == now.sum_player_ids - old.sum_player_ids &&
         tail.sum_ids == now.sum_ids - old.sum_ids && tail.max_id == now.max_id;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

std::shared_ptr<const EventSet> PreflopCache::get(db::Conn& conn,
                                                  const PreflopCacheOptions& options) {
  const std::string& path = conn.path();
  std::lock_guard lock(build_mu_);
  // Taken before the fingerprint is read: if a write lands in between, the older signature is the
  // one remembered, and the next call checks again.
  auto sig = file_sig(path);
  if (data_ && sig && checked_sig_ == sig) return data_;
  // On a cold cache the stored file is read while the fingerprint is summed:
  // a start-up then costs the longer of the two instead of both.
  std::future<std::pair<StoredCacheKey, EventSet>> early;
  if (!data_ && db::has_own_file(path) && !options.cache_dir.empty()) {
    std::string file =
        (std::filesystem::path(options.cache_dir) / preflop_cache_file_name(path)).string();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
      // The async policy starts the thread at once; a deferred task would not run before `build`
      // asks for it. An exception from the load is kept in the future and comes out there, inside
      // the try block.
      early = std::async(std::launch::async,
                         [file = std::move(file)] { return load_preflop_cache_file(file); });
    }
  }
  PreflopFingerprint fp = hero_hands_fingerprint(conn, 0, options.walk_threads);
  int64_t generation = derived_generation(conn);
  if (data_ && fp == fp_ && generation == generation_) {
    // The file was touched but the hands are the same; remembering the new signature makes the
    // next call cheap again.
    checked_sig_ = sig;
    return data_;
  }
  auto t0 = std::chrono::steady_clock::now();
  {
    std::lock_guard s(status_mu_);
    building_since_ = t0;
  }
  try {
    build(conn, options, fp, generation, early);
  } catch (...) {
    // `build` replaces `data_` and its keys near its end, so a walk that throws leaves the earlier
    // set in place, and the unchanged `checked_sig_` makes the next call try again.
    std::lock_guard s(status_mu_);
    building_since_.reset();
    throw;
  }
  checked_sig_ = sig;
  std::lock_guard s(status_mu_);
  building_since_.reset();
  return data_;
}

std::shared_ptr<const EventSet> PreflopCache::build(db::Conn& conn,
                                                    const PreflopCacheOptions& options,
                                                    const PreflopFingerprint& fp,
                                                    int64_t generation,
                                                    std::future<std::pair<StoredCacheKey, EventSet>>& early) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::string& path = conn.path();
  const bool stored = db::has_own_file(path) && !options.cache_dir.empty();
  StoredCacheKey key{PREFLOP_CACHE_FORMAT, options.app_version,
                     db::has_own_file(path) ? normalized_db_path(path) : path, fp, generation};
  const std::string file =
      stored ? (std::filesystem::path(options.cache_dir) / preflop_cache_file_name(path)).string()
             : std::string();
  WalkOptions walk;
  walk.threads = options.walk_threads;
  // Stops at the fingerprint's highest id. If hand 501 arrived after a fingerprint ending at 500
  // and were walked now, the next extension, starting after 500, would add it twice.
  walk.up_to_id = fp.max_id;

  std::shared_ptr<EventSet> next;
  std::string source;
  bool walked_all = false, changed = true;
  // The generation has to match too, because the contexts already walked hold positions that a
  // bump declares outdated.
  if (data_ && generation == generation_ && only_new_hands(conn, fp_, fp)) {
    // Newer hands only: walk them and append.
    next = std::make_shared<EventSet>(*data_);
    walk.after_id = fp_.max_id;
    next->append(walk_hero_preflop(conn, walk));
    {
      std::lock_guard s(status_mu_);
      source = source_;
    }
  } else {
    if (stored && (early.valid() || std::filesystem::exists(file))) {
      try {
        auto [old_key, set] = early.valid() ? early.get() : load_preflop_cache_file(file);
        StoredCacheKey same = key;
        // Replacing the fingerprint lets one comparison cover the rest of the key: format, app
        // version, path and generation.
        same.fingerprint = old_key.fingerprint;
        if (old_key == key) {
          next = std::make_shared<EventSet>(std::move(set));
          // The file already holds exactly this set, so the save below is skipped.
          changed = false;
        } else if (old_key == same && only_new_hands(conn, old_key.fingerprint, fp)) {
          next = std::make_shared<EventSet>(std::move(set));
          walk.after_id = old_key.fingerprint.max_id;
          next->append(walk_hero_preflop(conn, walk));
        }
        if (next) source = "disk";
      } catch (const std::exception& e) {
        // When the load itself fails, `next` is still null and the full walk below takes over.
        spdlog::warn("preflop cache: could not read {}: {}", file, e.what());
      }
    }
    if (!next) {
      walk.after_id = 0;
      next = std::make_shared<EventSet>(walk_hero_preflop(conn, walk));
      source = "walk";
      walked_all = true;
    }
  }
  if (stored && changed) {
    try {
      save_preflop_cache_file(file, key, *next);
    } catch (const std::exception& e) {
      spdlog::warn("preflop cache: could not save {}: {}", file, e.what());
    }
  }
  // These three belong together: the fingerprint and generation describe the set in `data_`, and
  // the next `get` relies on that.
  data_ = next;
  fp_ = fp;
  generation_ = generation;
  double secs = seconds_since(t0);
  spdlog::info("preflop cache: {} events over {} hands from {} in {:.2f}s", next->events.size(),
               next->contexts.size(), source, secs);
  std::lock_guard s(status_mu_);
  hand_count_ = fp.count;
  source_ = source;
  // Loading or extending says little about the cost of a full walk, so just full walks set this
  // time.
  if (walked_all) last_build_seconds_ = secs;
  return data_;
}

PreflopCacheStatus PreflopCache::status() const {
  std::lock_guard s(status_mu_);
  PreflopCacheStatus st;
  st.hand_count = hand_count_;
  if (building_since_) st.building_seconds = seconds_since(*building_since_);
  st.last_build_seconds = last_build_seconds_;
  st.source = source_;
  return st;
}

}  // namespace th::spots
