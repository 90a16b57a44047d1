/*
 * Starts a child with posix_spawnp, its standard streams tied to pipes, and moves bytes through
 * one poll loop. The writing and reading methods hand pump() a deadline and a done() test; the
 * loop fills out_buf_ and err_buf_ meanwhile, and the readers then cut their answer out of
 * out_buf_ and leave the rest for the next call. A descriptor of -1 means closed, and out_fd_
 * turning -1 is how end of output is seen. The exit status travels apart: the first call to reap
 * the child stores returncode_ under mu_, and later calls reuse it.
 */
#include "common/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/numfmt.h"
#include "common/text.h"

extern char** environ;

namespace th {
namespace {

// Leaves -1 behind, so a second call does nothing and the poll loop skips the descriptor.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Applied to this process's pipe ends alone; the child's ends are separate open files and stay
// blocking, as ordinary programs expect.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// write(2) with SIGPIPE held back for this thread, so a child that closed its
// input gives EPIPE instead of ending this process.
ssize_t write_no_sigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write belongs to someone else and must stay pending, so
  // it is noted here and not consumed below.
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t rc = ::write(fd, data, n);
  int err = errno;
  // The failed write left a SIGPIPE pending on this thread. Taking it with a zero time-out, while
  // it is still blocked, removes it without waiting; unblocking first would deliver it and could
  // end the process.
  if (rc < 0 && err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The signal calls above may change errno, and pump() decides by it.
  errno = err;
  return rc;
}

OSError broken_pipe() { return OSError("BrokenPipeError", "[Errno 32] Broken pipe"); }

// The seconds of a time-out as messages show them ("0.5", "30").
std::string seconds_text(std::chrono::milliseconds t) {
  // 500 ms gives "0.5"; 30000 ms gives "30.0", which loses its ".0" and becomes "30".
  std::string s = py_float_repr(static_cast<double>(t.count()) / 1000.0);
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

struct Spawned {
  pid_t pid;
  int in_fd, out_fd, err_fd;
};

// Sets up pipes, signals and environment, starts the child, and returns this process's pipe ends,
// which the caller then owns. On failure the pipes are closed here before the throw. err_fd is -1
// unless standard error is captured.
Spawned spawn(const std::vector<std::string>& argv, const SpawnOptions& o) {
  if (argv.empty() || argv[0].empty()) throw ValueError("cannot run an empty command");
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  // Close-on-exec keeps these descriptors out of children that other threads spawn meanwhile; such
  // a child would hold a pipe open and delay its end of file. The dup2 actions below make copies
  // 0, 1 and 2 without the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      (o.stderr_mode == StderrMode::kCapture && ::pipe2(err, O_CLOEXEC) != 0)) {
    // Saved first, because closing the pipes may overwrite errno.
    int e = errno;
    close_all();
    throw OSError::from_errno(e, "");
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  switch (o.stderr_mode) {
    case StderrMode::kDiscard:
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
      break;
    case StderrMode::kMerge:
      posix_spawn_file_actions_adddup2(&fa, out[1], 2);
      break;
    case StderrMode::kCapture:
      posix_spawn_file_actions_adddup2(&fa, err[1], 2);
      break;
    case StderrMode::kInherit:
      break;
  }
  // The change of folder happens in the child before the program is loaded, so a relative argv[0]
  // with a slash is looked up from the new folder.
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, o.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose id is the child's pid; kill() relies on this when it signals
  // -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  // A signal mask is inherited across exec, so without this the child could start with SIGTERM
  // blocked because the spawning thread had it blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, unlike handlers, which are reset; these are put back
  // to their default action explicitly.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> args;
  // The const_cast only fits the C signature. The pointers refer to argv's own strings, which
  // outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    // Text before the first "="; an entry without one counts as a key in full. Inherited entries
    // whose key is in o.env are dropped, so the child sees the new value and not the old one.
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : o.env) replaced = replaced || k == key;
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [k, v] : o.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken once env_strings is complete, since growing the vector could move its
  // strings and leave them dangling.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The error comes back as the return value and not through errno, hence from_errno(rc) below.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    throw OSError::from_errno(rc, argv[0]);
  }
  // The child's ends must be closed here. While this process held out[1], reading would not reach
  // end of file, and while it held in[0], writing to a dead child would not give EPIPE.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  set_nonblocking(in[1]);
  set_nonblocking(out[0]);
  if (err[0] >= 0) set_nonblocking(err[0]);
  return {pid, in[1], out[0], err[0]};
}

// An exit with status 3 gives 3; death by SIGKILL gives -9.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options)
    : name_(argv.empty() ? std::string() : argv[0]),
      stderr_limit_(options.stderr_limit),
      kill_grace_(options.kill_grace) {
  // If this throws, the destructor does not run, but spawn() has already closed what it opened.
  Spawned s = spawn(argv, options);
  pid_ = s.pid;
  in_fd_ = s.in_fd;
  out_fd_ = s.out_fd;
  err_fd_ = s.err_fd;
}

ChildProcess::~ChildProcess() {
  // Closed before kill(), so a child that reads its input to the end can leave by itself within
  // the grace period. The output ends stay open until it is reaped.
  close_fd(in_fd_);
  try {
    kill(kill_grace_);
  } catch (...) {
    // Nothing sensible to do in a destructor; the child was signalled.
  }
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Reads until the pipe is empty for now or ended. It sets the caller's descriptor to -1 at the
// end, which the done() tests look for.
void ChildProcess::read_into(int& fd, std::string& buf, bool is_stderr) {
  char chunk[65536];
  while (fd >= 0) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf.append(chunk, static_cast<size_t>(n));
      // Drops the oldest bytes: with a limit of 10 and 12 bytes held, the first 2 go.
      if (is_stderr && buf.size() > stderr_limit_) buf.erase(0, buf.size() - stderr_limit_);
      // A short read means the pipe was drained, which saves a further read that would most likely
      // end in EAGAIN.
      if (static_cast<size_t>(n) < sizeof chunk) return;
      continue;
    }
    if (n == 0) {
      close_fd(fd);  // end of output
      return;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    close_fd(fd);  // a broken pipe reads as end of output
    return;
  }
}

// Waits on whichever pipes are open, so output is drained even while input is being written;
// otherwise both sides could block on full pipes. pending_write is null for the readers, and is
// shortened in place as bytes are accepted.
template <class Done>
bool ChildProcess::pump(std::string_view* pending_write, Clock::time_point deadline, Done done) {
  while (true) {
    // Tested before polling, so data already buffered satisfies a call even when its deadline has
    // passed.
    if (done()) return true;
    pollfd fds[3];
    int n = 0, iw = -1, io = -1, ie = -1;
    if (pending_write && !pending_write->empty() && in_fd_ >= 0) {
      fds[n] = {in_fd_, POLLOUT, 0};
      iw = n++;
    }
    if (out_fd_ >= 0) {
      fds[n] = {out_fd_, POLLIN, 0};
      io = n++;
    }
    if (err_fd_ >= 0) {
      fds[n] = {err_fd_, POLLIN, 0};
      ie = n++;
    }
    // With no pipe left to watch, nothing can change the answer, so waiting on would be pointless.
    if (n == 0) return done();
    auto now = Clock::now();
    // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning with a zero wait. The cap
    // keeps a huge time-out within int; when a capped poll ends early, the loop goes round again.
    auto left = std::chrono::ceil<Millis>(deadline - now);
    int wait_ms = left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    int rc = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      throw OSError::from_errno(errno, "");
    }
    if (rc == 0) {
      if (Clock::now() >= deadline) return done();
      continue;
    }
    // Tests for any event, not just POLLOUT: when the child has closed its input, poll reports an
    // error and the write turns it into EPIPE.
    if (iw >= 0 && fds[iw].revents) {
      ssize_t w = write_no_sigpipe(in_fd_, pending_write->data(), pending_write->size());
      if (w > 0) {
        pending_write->remove_prefix(static_cast<size_t>(w));
      } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        if (errno == EPIPE) throw broken_pipe();
        throw OSError::from_errno(errno, "");
      }
    }
    // A hang-up counts as well, so read_into() collects the remaining bytes and then sees the end.
    if (io >= 0 && fds[io].revents) read_into(out_fd_, out_buf_, false);
    if (ie >= 0 && fds[ie].revents) read_into(err_fd_, err_buf_, true);
  }
}

std::string ChildProcess::timeout_message(Millis timeout, const char* what) const {
  return "timed out after " + seconds_text(timeout) + " s " + what + " " + py_quote(name_);
}

void ChildProcess::write(std::string_view data, Millis timeout) {
  if (in_fd_ < 0) throw ValueError("write to closed file");
  std::string_view rest = data;
  // pump() moves the front of rest forward, and an empty rest means the pipe took everything.
  // After a time-out part of the data may already have been sent.
  if (!pump(&rest, Clock::now() + timeout, [&] { return rest.empty(); }))
    throw TimeoutError(timeout_message(timeout, "writing to"));
}

void ChildProcess::write_line(std::string_view line, Millis timeout) {
  std::string data(line);
  data.push_back('\n');
  write(data, timeout);
}

void ChildProcess::close_stdin() { close_fd(in_fd_); }

std::optional<std::string> ChildProcess::read_line(Millis timeout) {
  // Bytes before scanned are known to hold no newline, so a long line arriving in pieces is not
  // searched again from its start.
  size_t scanned = 0;
  size_t nl = std::string::npos;
  auto ready = [&] {
    nl = out_buf_.find('\n', scanned);
    scanned = out_buf_.size();
    return nl != std::string::npos || out_fd_ < 0;
  };
  if (!pump(nullptr, Clock::now() + timeout, ready))
    throw TimeoutError(timeout_message(timeout, "waiting for a line from"));
  std::string line;
  if (nl == std::string::npos) {  // end of output
    // An empty buffer here means the output ended cleanly, which differs from an empty line,
    // returned as "".
    if (out_buf_.empty()) return std::nullopt;
    line.swap(out_buf_);
    return line;
  }
  // From "a\r\nb" the newline is at 2, the line "a\r" is trimmed to "a", and "b" stays buffered.
  line = out_buf_.substr(0, nl);
  out_buf_.erase(0, nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string ChildProcess::read_until(std::string_view marker, Millis timeout) {
  size_t at = std::string::npos;
  size_t from = 0;
  auto ready = [&] {
    at = out_buf_.find(marker, from);
    if (at != std::string::npos) return true;
    // The marker may be split between two reads, so the last marker.size() - 1 bytes are searched
    // again: with "END" and 10 bytes buffered, from becomes 8.
    if (out_buf_.size() >= marker.size()) from = out_buf_.size() - marker.size() + 1;
    return out_fd_ < 0;
  };
  if (!pump(nullptr, Clock::now() + timeout, ready))
    throw TimeoutError(timeout_message(timeout, "waiting for output from"));
  if (at == std::string::npos)
    throw EOFError(py_quote(name_) + " closed its output before " + py_quote(marker));
  std::string text = out_buf_.substr(0, at);
  out_buf_.erase(0, at + marker.size());
  return text;
}

std::vector<std::string> ChildProcess::read_lines_until(std::string_view marker_line,
                                                        Millis timeout) {
  auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  while (true) {
    // Each line gets what is left of the common deadline. At zero, read_line() still returns a
    // line that is already buffered.
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    std::optional<std::string> line;
    try {
      line = read_line(std::max(left, Millis(0)));
    } catch (const TimeoutError&) {
      // Put back what was consumed so a later read sees the whole reply.
      std::string back;
      for (const auto& l : lines) back += l + "\n";
      out_buf_.insert(0, back);
      // Thrown anew to report the caller's whole time-out, since the caught message names just the
      // remainder given to the last line.
      throw TimeoutError(timeout_message(timeout, "waiting for output from"));
    }
    if (!line)
      throw EOFError(py_quote(name_) + " closed its output before " + py_quote(marker_line));
    if (*line == marker_line) return lines;
    lines.push_back(std::move(*line));
  }
}

std::string ChildProcess::read_all(Millis timeout) {
  if (!pump(nullptr, Clock::now() + timeout, [&] { return out_fd_ < 0; }))
    throw TimeoutError(timeout_message(timeout, "waiting for the end of output from"));
  std::string all;
  all.swap(out_buf_);
  return all;
}

std::string ChildProcess::read_available() {
  int passes = 0;  // one poll, so a child that never stops writing cannot hold us here
  // The test fails the first time and holds the second, and the deadline is now, so poll runs
  // without waiting.
  pump(nullptr, Clock::now(), [&] { return passes++ > 0; });
  std::string all;
  all.swap(out_buf_);
  return all;
}

std::string ChildProcess::stderr_text() const { return err_buf_; }

// Requires mu_ held. Once waitpid has reaped the child, the system may give its pid to another
// process, so the code is kept and the pid is not used again.
std::optional<int> ChildProcess::try_reap_locked() {
  if (returncode_) return returncode_;
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc == pid_) {
    returncode_ = decode_status(status);
  } else if (rc < 0 && errno == ECHILD) {
    returncode_ = -1;  // reaped elsewhere; nothing more to learn
  }
  return returncode_;
}

// Requires mu_ held. Polls with naps of 1, 2, 4, 8, 16 and then 20 ms, cut short at the deadline.
// The child is checked before the clock, so a zero time-out still gets one look.
std::optional<int> ChildProcess::wait_locked(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  Millis nap(1);
  while (true) {
    if (auto rc = try_reap_locked()) return rc;
    auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, Millis(20));
  }
}

bool ChildProcess::is_running() {
  std::lock_guard<std::mutex> lock(mu_);
  return !try_reap_locked().has_value();
}

std::optional<int> ChildProcess::wait(Millis timeout) {
  std::lock_guard<std::mutex> lock(mu_);
  return wait_locked(timeout);
}

std::optional<int> ChildProcess::returncode() {
  std::lock_guard<std::mutex> lock(mu_);
  return try_reap_locked();
}

int ChildProcess::kill(Millis grace) {
  std::lock_guard<std::mutex> lock(mu_);
  // Must come before any signal: a reaped child's pid and group id may already belong to others.
  if (auto rc = try_reap_locked()) return *rc;
  // The child leads its own group: signal the group so helpers it started go too.
  if (grace.count() > 0) {
    if (::kill(-pid_, SIGTERM) != 0) ::kill(pid_, SIGTERM);
    if (auto rc = wait_locked(grace)) return *rc;
  }
  // SIGKILL cannot be caught or ignored, so the wait below has no deadline.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  returncode_ = rc == pid_ ? decode_status(status) : -1;
  return *returncode_;
}

CaptureResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::string_view input, const SpawnOptions& options) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers writing, reading and waiting; left() gives each step the remainder, not
  // below zero.
  auto deadline = Clock::now() + timeout;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
  };
  ChildProcess child(argv, options);
  CaptureResult result;
  try {
    if (!input.empty()) {
      try {
        child.write(input, left());
      } catch (const OSError& e) {
        // A child that closes its input early may still succeed, so its output and return code are
        // collected as usual.
        if (e.kind() != "BrokenPipeError") throw;  // the child did not want it all
      }
    }
    // A child that reads until end of file would otherwise not finish, and read_all() would run
    // into the deadline.
    child.close_stdin();
    // Output is read before waiting, because a child blocked on a full pipe cannot exit.
    result.out = child.read_all(left());
    std::optional<int> rc = child.wait(left());
    // Joins the handler below, which kills the child at once and replaces this text with the
    // command and the full time-out.
    if (!rc) throw TimeoutError("still running");
    result.returncode = *rc;
  } catch (const TimeoutError&) {
    child.kill(std::chrono::milliseconds(0));
    throw TimeoutError("Command '" + py_list(argv) + "' timed out after " +
                       seconds_text(timeout) + " seconds");
  }
  result.err = child.stderr_text();
  return result;
}

}  // namespace th
