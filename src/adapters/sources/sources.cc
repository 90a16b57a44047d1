#include "adapters/sources/sources.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "common/error.h"
#include "common/fileutil.h"
#include "common/hash.h"
#include "common/utf8.h"
#include "common/uuid.h"

namespace th::adapters {
namespace fs = std::filesystem;

const std::vector<std::string>& ARCHIVE_SUFFIXES() {
  static const std::vector<std::string> s = {".zip", ".rar", ".7z"};
  return s;
}

namespace {

std::string to_lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

[[noreturn]] void not_a_source(const fs::path& path) {
  throw ValueError("Not a folder or a .zip / .rar / .7z archive: " + path.string());
}

bool is_archive_suffix(const std::string& suffix) {
  const auto& s = ARCHIVE_SUFFIXES();
  return std::find(s.begin(), s.end(), suffix) != s.end();
}

// An entry path that would point outside the archive's own tree.
bool unsafe_entry_name(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // "C:..."
  std::string part;
  std::string norm = name;
  std::replace(norm.begin(), norm.end(), '\\', '/');
  std::stringstream ss(norm);
  while (std::getline(ss, part, '/')) {
    if (part == "..") return true;
  }
  return false;
}

void note(SourceReport* report, std::string line) {
  if (!report) return;
  ++report->files_skipped;
  report->problems.push_back(std::move(line));
}

// Regular hand-history files under `root` whose real path stays inside it,
// sorted by full path. Symbolic links (files or folders) are never followed.
std::vector<fs::path> folder_files(const fs::path& root, SourceReport* report) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) throw OSError::from_errno(ec.value(), root.string());
  std::vector<fs::path> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw OSError::from_errno(ec.value(), root.string());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      note(report, "could not list " + it->path().string() + ": " + ec.message());
      ec.clear();
      break;
    }
    const fs::directory_entry& e = *it;
    std::error_code e2;
    if (e.is_symlink(e2)) continue;
    if (!e.is_regular_file(e2)) continue;
    if (!is_hand_history_name(e.path().filename().string())) continue;
    fs::path real = fs::canonical(e.path(), e2);
    auto rel = real.lexically_relative(real_root);
    if (e2 || rel.empty() || *rel.begin() == "..") {
      note(report, "outside the folder, skipped: " + e.path().string());
      continue;
    }
    files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The bytes of a folder's file, or nullopt (noted) when it cannot be read or is too large.
std::optional<std::string> read_folder_file(const fs::path& p, const SourceLimits& limits,
                                            SourceReport* report) {
  std::error_code ec;
  uintmax_t size = fs::file_size(p, ec);
  if (!ec && size > limits.max_file_bytes) {
    note(report, "too large, skipped: " + p.string());
    return std::nullopt;
  }
  try {
    return read_file(p.string());
  } catch (const std::exception& e) {
    note(report, "unreadable, skipped: " + p.string() + " (" + e.what() + ")");
    return std::nullopt;
  }
}

struct ArchiveReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string entry_name(archive_entry* e) {
  const char* u = archive_entry_pathname_utf8(e);
  if (u) return u;
  const char* p = archive_entry_pathname(e);
  return p ? decode_text_auto(p) : std::string();
}

using ArchivePtr = std::unique_ptr<archive, ArchiveReadFree>;

// `path` opened for reading with every format and filter; null (and `why`
// set) when the reader refuses it.
ArchivePtr open_archive(const fs::path& path, std::string& why) {
  ArchivePtr a(archive_read_new());
  if (!a) throw Error("MemoryError", "could not start an archive reader");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_all(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    const char* msg = archive_error_string(a.get());
    why = msg ? msg : "cannot open the archive";
    return nullptr;
  }
  return a;
}

// An entry the reading may yield: a regular file with a hand-history name.
// Its name has "/" separators.
std::optional<std::string> candidate_name(archive_entry* entry) {
  if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;  // folders, links, devices
  std::string name = entry_name(entry);
  if (!is_hand_history_name(name)) return std::nullopt;
  return name;
}

// Header positions of the candidate entries mapped to their place in name
// order: a .zip's entries by name, a .rar's or .7z's by path as a folder's
// files are (they would be unpacked into one). A listing cut short by damage
// ranks what it saw.
std::unordered_map<size_t, size_t> name_ranks(const fs::path& path) {
  std::string why;
  ArchivePtr a = open_archive(path, why);
  std::vector<std::pair<std::string, size_t>> names;
  if (a) {
    size_t ordinal = 0;
    int failures_in_row = 0;
    for (;;) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF || r == ARCHIVE_FATAL) break;
      if (r == ARCHIVE_RETRY) continue;
      if (r == ARCHIVE_FAILED) {
        if (++failures_in_row > 3) break;
        ++ordinal;
        continue;
      }
      failures_in_row = 0;
      if (auto name = candidate_name(entry)) {
        std::replace(name->begin(), name->end(), '\\', '/');
        names.emplace_back(std::move(*name), ordinal);
      }
      ++ordinal;
    }
  }
  bool by_components = lower_suffix(path) != ".zip";
  std::stable_sort(names.begin(), names.end(), [&](const auto& x, const auto& y) {
    return by_components ? fs::path(x.first) < fs::path(y.first) : x.first < y.first;
  });
  std::unordered_map<size_t, size_t> ranks;
  for (size_t i = 0; i < names.size(); ++i) ranks.emplace(names[i].second, i);
  return ranks;
}

// Hands files on in name order although they arrive in stored order: a file
// arriving early waits (in memory up to a budget, then in an unnamed
// temporary file) until every file before it has arrived or been skipped. In
// the usual archive, stored in name order, nothing waits.
class InNameOrder {
 public:
  InNameOrder(std::unordered_map<size_t, size_t> ranks, uint64_t memory_budget,
              std::function<void(SourceFile&&)> fn)
      : ranks_(std::move(ranks)), memory_budget_(memory_budget), fn_(std::move(fn)) {}
  ~InNameOrder() {
    if (spill_) std::fclose(spill_);
  }
  InNameOrder(const InNameOrder&) = delete;
  InNameOrder& operator=(const InNameOrder&) = delete;

  // The candidate at header position `ordinal` arrived (`f`) or was skipped (null).
  void arrive(size_t ordinal, std::optional<SourceFile>&& f) {
    auto it = ranks_.find(ordinal);
    if (it == ranks_.end()) {  // not seen by the listing: no place to wait for
      if (f) fn_(std::move(*f));
      return;
    }
    if (it->second != next_) {
      park(it->second, std::move(f));
      return;
    }
    if (f) fn_(std::move(*f));
    ++next_;
    drain();
  }

  // Reading ended early (damage): the files that arrived go on in order.
  void finish() {
    while (!waiting_.empty()) {
      next_ = waiting_.begin()->first;
      drain();
    }
  }

 private:
  struct Parked {
    std::optional<SourceFile> file;  // text empty when spilled
    int64_t offset = -1;             // in spill_, or -1
    size_t size = 0;
  };

  void park(size_t rank, std::optional<SourceFile>&& f) {
    Parked p;
    if (f && in_memory_ + f->text.size() > memory_budget_) {
      if (!spill_) spill_ = std::tmpfile();
      if (!spill_ || std::fseek(spill_, 0, SEEK_END) != 0) {
        throw OSError("OSError", "could not write a temporary file while reading an archive");
      }
      p.offset = std::ftell(spill_);
      p.size = f->text.size();
      if (std::fwrite(f->text.data(), 1, p.size, spill_) != p.size) {
        throw OSError("OSError", "could not write a temporary file while reading an archive");
      }
      std::string().swap(f->text);
    } else if (f) {
      in_memory_ += f->text.size();
    }
    p.file = std::move(f);
    waiting_.emplace(rank, std::move(p));
  }

  void drain() {
    for (auto it = waiting_.find(next_); it != waiting_.end(); it = waiting_.find(next_)) {
      Parked p = std::move(it->second);
      waiting_.erase(it);
      ++next_;
      if (!p.file) continue;
      if (p.offset >= 0) {
        p.file->text.resize(p.size);
        if (std::fseek(spill_, p.offset, SEEK_SET) != 0 ||
            std::fread(p.file->text.data(), 1, p.size, spill_) != p.size) {
          throw OSError("OSError", "could not read a temporary file while reading an archive");
        }
      } else {
        in_memory_ -= p.file->text.size();
      }
      fn_(std::move(*p.file));
    }
  }

  const std::unordered_map<size_t, size_t> ranks_;
  const uint64_t memory_budget_;
  const std::function<void(SourceFile&&)> fn_;
  size_t next_ = 0;
  std::map<size_t, Parked> waiting_;
  size_t in_memory_ = 0;
  std::FILE* spill_ = nullptr;
};

void read_archive(const fs::path& path, const std::function<void(SourceFile&&)>& fn,
                  SourceReport* report, const SourceLimits& limits) {
  const std::string file_name = path.filename().string();
  auto nothing = [&](const std::string& reason) {
    throw ValueError("Nothing readable came out of " + file_name +
                     (reason.empty() ? "" : " (" + reason + ")"));
  };
  std::string why;
  ArchivePtr a = open_archive(path, why);
  if (!a) nothing(why);
  int64_t yielded = 0;
  InNameOrder ordered(name_ranks(path), limits.max_waiting_bytes, [&](SourceFile&& f) {
    ++yielded;
    fn(std::move(f));
  });
  uint64_t total = 0;
  std::string fault;
  std::string buf;
  int failures_in_row = 0;
  size_t ordinal = 0;
  for (;; ++ordinal) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r == ARCHIVE_RETRY) {
      --ordinal;
      continue;
    }
    if (r == ARCHIVE_FATAL || (r == ARCHIVE_FAILED && ++failures_in_row > 3)) {
      const char* msg = archive_error_string(a.get());
      fault = msg ? msg : "damaged archive";
      break;
    }
    if (r == ARCHIVE_FAILED) {
      const char* msg = archive_error_string(a.get());
      note(report, file_name + ": unreadable entry skipped (" + (msg ? msg : "?") + ")");
      continue;
    }
    failures_in_row = 0;
    std::optional<std::string> candidate = candidate_name(entry);
    if (!candidate) continue;
    const std::string& name = *candidate;
    auto skip = [&](const std::string& why_skipped) {
      note(report, file_name + ": " + why_skipped);
      ordered.arrive(ordinal, std::nullopt);
    };
    if (unsafe_entry_name(name)) {
      skip("unsafe entry name skipped: " + name);
      continue;
    }
    if (archive_entry_is_encrypted(entry)) {
      skip("encrypted entry skipped: " + name);
      continue;
    }
    if (archive_entry_size_is_set(entry) &&
        static_cast<uint64_t>(archive_entry_size(entry)) > limits.max_file_bytes) {
      skip("entry too large, skipped: " + name);
      continue;
    }
    buf.clear();
    bool ok = true;
    char chunk[1 << 16];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        const char* msg = archive_error_string(a.get());
        skip("entry unreadable, skipped: " + name + " (" + (msg ? msg : "read error") + ")");
        ok = false;
        if (n == ARCHIVE_FATAL) fault = msg ? msg : "damaged archive";
        break;
      }
      total += static_cast<uint64_t>(n);
      if (total > limits.max_total_bytes) {
        throw ValueError(file_name + " holds more than " + std::to_string(limits.max_total_bytes) +
                         " bytes of files; refusing to read further");
      }
      if (buf.size() + static_cast<size_t>(n) > limits.max_file_bytes) {
        skip("entry too large, skipped: " + name);
        ok = false;
        break;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
    if (!fault.empty()) break;
    if (!ok) continue;
    std::string rel = name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    ordered.arrive(ordinal, SourceFile{name, rel, decode_source_text(buf)});
  }
  ordered.finish();
  if (yielded == 0) nothing(fault);
  if (!fault.empty() && report) {
    report->problems.push_back(file_name + " is damaged; read " + std::to_string(yielded) +
                               " files before: " + fault);
  }
}

std::string utc_stamp() {
  time_t now = ::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Index of archived copies by content hash: one "<hash>\t<file name>" line each.
std::mutex g_index_mu;
constexpr const char* kIndexName = ".content-index.tsv";

std::optional<fs::path> find_archived(const fs::path& dir, const std::string& hash) {
  std::ifstream in(dir / kIndexName);
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    if (tab == std::string::npos || line.compare(0, tab, hash) != 0) continue;
    fs::path p = dir / line.substr(tab + 1);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

void remember_archived(const fs::path& dir, const std::string& hash, const fs::path& file) {
  std::ofstream out(dir / kIndexName, std::ios::app);
  out << hash << '\t' << file.filename().string() << '\n';
}

[[noreturn]] void archive_write_failed(archive* w, const fs::path& target) {
  const char* msg = archive_error_string(w);
  throw OSError("OSError", std::string("could not write ") + target.string() + ": " +
                               (msg ? msg : "unknown error"));
}

// The hand-history files of a folder that archiving keeps (all of them, or
// those in `keep_paths`), with their paths relative to the folder.
std::vector<std::pair<fs::path, std::string>> folder_copy_files(
    const fs::path& source, const std::vector<std::string>* keep_paths) {
  std::unordered_set<std::string> keep;
  if (keep_paths) keep.insert(keep_paths->begin(), keep_paths->end());
  std::vector<std::pair<fs::path, std::string>> out;
  for (const fs::path& p : folder_files(source, nullptr)) {
    std::string rel = p.lexically_relative(source).generic_string();
    if (keep_paths && !keep.count(rel)) continue;
    out.emplace_back(p, std::move(rel));
  }
  return out;
}

// The content hash of a folder's copy: its files' relative paths and bytes.
std::string folder_hash(const std::vector<std::pair<fs::path, std::string>>& files) {
  std::string manifest;
  for (const auto& [p, rel] : files) manifest += rel + '\0' + sha256_hex_file(p.string()) + '\n';
  return "folder:" + sha256_hex(manifest);
}

// Deflate level of archived folders: twice as fast as zlib's default (6) on
// hand histories for about a third more bytes (a tenth of the text instead
// of a thirteenth). The copy is made while the import stores the hands; at
// the default level it outlasted a re-import whose hands were all stored.
constexpr const char* kZipDeflateLevel = "3";

// Zips `files` into `tmp` (deflate).
void zip_folder(const std::vector<std::pair<fs::path, std::string>>& files, const fs::path& tmp) {
  std::unique_ptr<archive, ArchiveWriteFree> w(archive_write_new());
  archive_write_set_format_zip(w.get());
  archive_write_zip_set_compression_deflate(w.get());
  if (archive_write_set_format_option(w.get(), "zip", "compression-level", kZipDeflateLevel) !=
      ARCHIVE_OK) {
    archive_write_failed(w.get(), tmp);
  }
  if (archive_write_open_filename(w.get(), tmp.c_str()) != ARCHIVE_OK) {
    archive_write_failed(w.get(), tmp);
  }
  for (const auto& [p, rel] : files) {
    std::string bytes = read_file(p.string());
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(),
                                                              archive_entry_free);
    archive_entry_set_pathname_utf8(e.get(), rel.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes.size()));
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) archive_entry_set_mtime(e.get(), st.st_mtime, 0);
    if (archive_write_header(w.get(), e.get()) != ARCHIVE_OK) archive_write_failed(w.get(), tmp);
    if (!bytes.empty() &&
        archive_write_data(w.get(), bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
      archive_write_failed(w.get(), tmp);
    }
  }
  if (archive_write_close(w.get()) != ARCHIVE_OK) archive_write_failed(w.get(), tmp);
}

void copy_with_times(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw OSError::from_errno(ec.value(), from.string());
  struct stat st {};
  if (::stat(from.c_str(), &st) == 0) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
  }
}

}  // namespace

bool is_hand_history_name(const std::string& name) {
  std::string low = to_lower(name);
  auto ends = [&](const char* s) {
    size_t n = std::char_traits<char>::length(s);
    return low.size() >= n && low.compare(low.size() - n, n, s) == 0;
  };
  return ends(".txt") || ends(".xml");
}

std::string lower_suffix(const fs::path& path) { return to_lower(path.extension().string()); }

bool is_importable_source(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) || is_archive_suffix(lower_suffix(path));
}

namespace {

// True when no byte has its high bit set: such text reads the same in every
// encoding decode_text_auto tells apart, byte for byte. Checked eight bytes
// at a time, so ordinary exports skip the code-point walk of the UTF-8 check.
bool all_ascii(std::string_view bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if (word & kHighBits) return false;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) & 0x80) return false;
  }
  return true;
}

}  // namespace

std::string decode_source_text(std::string_view bytes) {
  std::string text = all_ascii(bytes) ? std::string(bytes) : decode_text_auto(bytes);
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void iter_hand_history_texts(const fs::path& path, const std::function<void(SourceFile&&)>& fn,
                             SourceReport* report, const SourceLimits& limits) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    for (const fs::path& p : folder_files(path, report)) {
      auto bytes = read_folder_file(p, limits, report);
      if (!bytes) continue;
      SourceFile f{p.filename().string(), p.lexically_relative(path).generic_string(),
                   decode_source_text(*bytes)};
      fn(std::move(f));
    }
    return;
  }
  if (!is_archive_suffix(lower_suffix(path))) not_a_source(path);
  read_archive(path, fn, report, limits);
}

std::string archive_source(const fs::path& source, const fs::path& archive_dir,
                           const std::string& label, const std::vector<std::string>* keep_paths) {
  std::error_code ec;
  bool is_dir = fs::is_directory(source, ec);
  std::string suffix = lower_suffix(source);
  if (!is_dir && !is_archive_suffix(suffix)) not_a_source(source);
  fs::create_directories(archive_dir, ec);
  if (ec) throw OSError::from_errno(ec.value(), archive_dir.string());
  std::string stamp = utc_stamp();
  fs::path src = source;
  if (is_dir && !src.has_filename()) src = src.parent_path();  // "folder/" -> "folder"
  fs::path final_path =
      is_dir ? archive_dir / (stamp + "_" + label + "_" + src.filename().string() + ".zip")
             : archive_dir / (stamp + "_" + label + "_" + src.stem().string() + suffix);
  fs::path tmp = archive_dir / ("." + final_path.filename().string() + ".tmp-" + uuid4());
  try {
    // Content already archived is not copied again; hashing is much cheaper
    // than compressing.
    std::vector<std::pair<fs::path, std::string>> files;
    if (is_dir) files = folder_copy_files(src, keep_paths);
    std::string hash = is_dir ? folder_hash(files) : "file:" + sha256_hex_file(source.string());
    {
      std::lock_guard lock(g_index_mu);
      if (auto existing = find_archived(archive_dir, hash)) return existing->string();
    }
    if (is_dir) {
      zip_folder(files, tmp);
    } else {
      copy_with_times(source, tmp);
    }
    std::lock_guard lock(g_index_mu);
    if (auto existing = find_archived(archive_dir, hash)) {
      fs::remove(tmp, ec);
      return existing->string();
    }
    fs::rename(tmp, final_path);
    remember_archived(archive_dir, hash, final_path);
    return final_path.string();
  } catch (...) {
    fs::remove(tmp, ec);
    throw;
  }
}

}  // namespace th::adapters
