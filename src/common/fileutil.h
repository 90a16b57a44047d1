// File helpers: whole-file reads, atomic replacement, home-folder paths.
//
// Files that become visible under a final name are written under a temporary
// name in the same folder, flushed to disk and renamed into place, so a reader
// sees either the old content or the new, never a half-written file.
//
// Thread-safe: free functions; concurrent atomic writes to the same path each
// use their own temporary file and the last rename wins.
#pragma once

#include <string>
#include <string_view>

namespace th {

// Replaces the file at `path` with `bytes` atomically: creates the parent
// folder when missing, writes a temporary file beside the target, fsyncs it,
// renames it over the target and fsyncs the folder. A new file gets mode
// 0644 (less the umask); a replaced file keeps its mode. Throws th::OSError
// (PermissionError, ...) on failure; the temporary file is removed then and
// the old content stays.
void atomic_write_file(const std::string& path, std::string_view bytes);

// The whole content of the file at `path`. Throws th::OSError built from the
// errno ("FileNotFoundError: [Errno 2] No such file or directory: 'path'").
std::string read_file(const std::string& path);

// The user's home folder: $HOME when set (even empty, as Python does), else
// the password database entry; trailing slashes dropped ("/" when nothing is
// left).
std::string home_dir();

// `path` with a leading "~" or "~/" replaced by home_dir() (and "~user" by that
// user's home when known); other paths unchanged.
std::string expand_user(std::string_view path);

}  // namespace th
