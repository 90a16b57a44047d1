// Hand-history sources: reading every hand-history file out of a folder or a
// .zip, .rar or .7z archive, and keeping a permanent copy of a source in the
// import archive folder.
//
// Archives are read in-process with libarchive and never unpacked to disk, so
// no entry name ("../../x", "/etc/passwd") can make us write or read outside
// the archive. Outside input is treated with care: symbolic links are skipped,
// a folder's files must really lie inside it, entry and total sizes are
// capped (a decompression bomb stops with an error), and a file that cannot
// be read (locked, no permission, an encrypted entry) is skipped and counted.
//
// Thread-safe: free functions with no shared state (archive_source serialises
// its de-duplication index with a process-wide mutex).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace th::adapters {

// Archive suffixes we read, lower case.
const std::vector<std::string>& ARCHIVE_SUFFIXES();

// True for names ending in ".txt" or ".xml" in any case.
bool is_hand_history_name(const std::string& name);

// The lower-case suffix of `path` (".zip"), or "" without one.
std::string lower_suffix(const std::filesystem::path& path);

// True when `path` is a directory or ends with an archive suffix.
bool is_importable_source(const std::filesystem::path& path);

// One hand-history file of a source. `text` is UTF-8 with LF line ends.
struct SourceFile {
  std::string name;  // the file's own name (folders) or its path in the archive
  std::string path;  // path relative to the source (folders) or in the archive, "/"-separated
  std::string text;
};

// Bounds on what one source may hold.
struct SourceLimits {
  uint64_t max_file_bytes = 512ull << 20;    // a larger file or entry is skipped and counted
  uint64_t max_total_bytes = 32ull << 30;    // past this total an archive read fails
  uint64_t max_waiting_bytes = 64ull << 20;  // archive files held back for name order, in memory
};

// What a read skipped or ran into, for the job record.
struct SourceReport {
  int64_t files_skipped = 0;           // unreadable, encrypted, too large or unsafe files
  std::vector<std::string> problems;   // one line per skipped file or archive fault
};

// Text of a file's bytes: UTF-16 by its byte-order mark, UTF-8 (invalid
// sequences as U+FFFD would be, but cp1252 when the bytes are not UTF-8 at all),
// with CR LF and lone CR turned into LF.
std::string decode_source_text(std::string_view bytes);

// Calls `fn` with every hand-history file of `path`, one at a time: a folder's
// files at any depth sorted by full path; a .zip's entries sorted by name, a
// .rar's or .7z's by path like a folder's (an archive stored out of that order
// is listed first, and files that arrive early wait, spilling to an unnamed
// temporary file past `limits.max_waiting_bytes`). Skipped files are counted in `report` (may be
// null).
// Throws th::ValueError "Not a folder or a .zip / .rar / .7z archive: <path>"
// for anything else; th::OSError when the archive cannot be opened;
// th::ValueError "Nothing readable came out of <name> (<reason>)" when an
// archive yields no hand-history file (the reason: the reader's complaint,
// when it had one) and
// "<name> holds more than <n> bytes of files; refusing to read further" past
// the total cap. A damaged archive that yielded files is noted in `report`.
void iter_hand_history_texts(const std::filesystem::path& path,
                             const std::function<void(SourceFile&&)>& fn,
                             SourceReport* report = nullptr, const SourceLimits& limits = {});

// Copies `source` into `archive_dir` (created when missing) and returns the
// copy's path: a folder becomes "<UTC timestamp>_<label>_<folder name>.zip"
// (deflate) holding its hand-history files under their relative paths, only
// those in `keep_paths` when it is given; an archive is copied byte for byte
// with its times as "<timestamp>_<label>_<stem><lower-case suffix>". Written
// under a temporary name, then renamed. When content identical to an earlier
// copy (same files and bytes) is already archived, returns that copy instead.
// The source is never changed. Throws th::ValueError "Not a folder or a .zip
// / .rar / .7z archive: <path>" for anything else and th::OSError on I/O
// failure.
std::string archive_source(const std::filesystem::path& source,
                           const std::filesystem::path& archive_dir, const std::string& label,
                           const std::vector<std::string>* keep_paths = nullptr);

}  // namespace th::adapters
