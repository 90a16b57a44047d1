/*
 * Reads and replaces whole files with POSIX calls and resolves home folders. A replacement goes
 * through a fixed order: temporary file, mode, data, fsync, close, rename, folder fsync. The Fd
 * class closes descriptors when an error is thrown, and failures of the main steps become OSError
 * built from errno. expand_user builds on home_dir for the current user and on the password
 * database for others.
 */
#include "common/fileutil.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

#include "common/error.h"

namespace th {
namespace {

namespace fs = std::filesystem;

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is off because two owners would close the same number twice, and by then it might
  // belong to another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; returns the errno of a failed close, 0 on success.
  int close_now() {
    int rc = ::close(fd_);
    // Cleared even after a failed close, so the destructor won't close the number again.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// The process id separates processes and the counter separates calls within one; the random part
// makes a clash with a leftover file unlikely. The generator is per thread because std::mt19937
// can't be shared without a lock. A target a.json might give .a.json.tmp-12-0-4821.
std::string temp_name_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937 rng{std::random_device{}()};
  return "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(rng() % 1000000);
}

void fsync_dir(const fs::path& dir) {
  // Best effort: some file systems refuse fsync on folders; the rename itself
  // is already done.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void atomic_write_file(const std::string& path, std::string_view bytes) {
  fs::path target(path);
  fs::path dir = target.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw OSError::from_errno(ec.value(), dir.string());
  }
  fs::path tmp = dir / temp_name_for(target);
  // O_EXCL makes the open fail if the name is already taken, instead of writing into someone
  // else's file.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw OSError::from_errno(errno, tmp.string());
  // Takes the error number as an argument because unlink may change errno. It always throws, so
  // the steps after a failed one never run.
  auto fail = [&](int err, const std::string& name) {
    ::unlink(tmp.c_str());
    throw OSError::from_errno(err, name);
  };
  struct stat old_st;
  if (::stat(target.c_str(), &old_st) == 0 && S_ISREG(old_st.st_mode)) {
    ::fchmod(fd.get(), old_st.st_mode & 07777);  // a replaced file keeps its permissions
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, tmp.string());
    }
    // write may accept less than it was given. If 100 bytes are offered and 60 taken, the next
    // round offers the last 40.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on incomplete content.
  if (::fsync(fd.get()) != 0) fail(errno, tmp.string());
  if (int err = fd.close_now()) fail(err, tmp.string());
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail(errno, path);
  fsync_dir(dir);
}

std::string read_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw OSError::from_errno(errno, path);
  std::string out;
  struct stat st;
  // The size is only a hint for reserving memory. The loop reads until end of file, so a file that
  // grows or reports size 0 is still read to its end.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OSError::from_errno(errno, path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Turns "/" into an empty string, which callers have to allow for.
std::string strip_home(std::string home) {
  while (!home.empty() && home.back() == '/') home.pop_back();
  return home;
}

std::string home_of_user(const std::string& user) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no suggested size, hence the fallback.
  std::string buf(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc = user.empty() ? ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)
                        : ::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found);
  // An unknown user is not an error for these calls: rc is 0 and found stays null.
  if (rc != 0 || !found || !found->pw_dir) return std::string();
  return found->pw_dir;
}

}  // namespace

std::string home_dir() {
  const char* env = std::getenv("HOME");
  std::string home = env ? std::string(env) : home_of_user("");
  home = strip_home(home);
  return home.empty() ? "/" : home;
}

std::string expand_user(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  size_t slash = path.find('/');
  // For ~bob/x the slash is at 4, so user is the 3 characters bob and rest is /x. Without a slash,
  // everything after the tilde is the user.
  std::string_view user = path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1);
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  std::string home;
  if (user.empty()) {
    home = home_dir();
    // Keeps ~/x from becoming //x. A bare ~ then leaves out empty, and the return turns it back
    // into "/".
    if (home == "/") home.clear();
  } else {
    std::string found = home_of_user(std::string(user));
    if (found.empty()) return std::string(path);  // unknown user: unchanged
    home = strip_home(found);
  }
  std::string out = home + std::string(rest);
  return out.empty() ? "/" : out;
}

}  // namespace th
