// Child processes with piped standard input and output: the solver engines,
// the archive tool, and any one-shot command.
//
// A child is spawned from an argument vector (no shell), in its own process
// group, with default signal dispositions and an empty signal mask. Every read
// has a time-out; kill() ends the whole group (SIGTERM, then SIGKILL after a
// grace period) and reaps it. Nothing here ever blocks without a deadline,
// except reaping after SIGKILL.
//
// Thread-safety: a ChildProcess has one owner at a time, who alone calls the
// reading and writing methods. pid(), is_running(), wait(), kill() and
// returncode() may also be called from other threads (e.g. to cancel a
// solve); killing makes a blocked reader see end of output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace th {

// Where the child's standard error goes.
enum class StderrMode {
  kDiscard,  // /dev/null
  kMerge,    // into the standard output pipe
  kInherit,  // this process's standard error
  kCapture,  // collected apart; see ChildProcess::stderr_text()
};

struct SpawnOptions {
  StderrMode stderr_mode = StderrMode::kDiscard;
  std::string cwd;  // working folder of the child; empty: this process's
  std::vector<std::pair<std::string, std::string>> env;  // variables set or replaced
  std::chrono::milliseconds kill_grace{2000};             // used by the destructor
  size_t stderr_limit = 64 * 1024;  // kCapture keeps at most the last this many bytes
};

// The child closed its output before the expected text arrived ("EOFError").
class EOFError : public Error {
 public:
  explicit EOFError(const std::string& message) : Error("EOFError", message) {}
};

class ChildProcess {
 public:
  using Millis = std::chrono::milliseconds;

  // Spawns argv[0] (searched on PATH when it has no slash) with argv.
  // Throws th::ValueError for an empty argv and th::OSError built from the
  // errno when spawning fails ("FileNotFoundError: [Errno 2] No such file or
  // directory: 'name'").
  explicit ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  // Closes the child's input, kills the group when still running (with the
  // grace of the options) and reaps it. Never throws.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `data` to the child's input, reading its output meanwhile so
  // neither side can stall the other. Throws th::TimeoutError when the child
  // does not take the data in time, th::OSError kind "BrokenPipeError" when it
  // closed its input (or exited), th::ValueError after close_stdin().
  void write(std::string_view data, Millis timeout = std::chrono::seconds(30));
  // write(line + "\n").
  void write_line(std::string_view line, Millis timeout = std::chrono::seconds(30));
  // Closes the child's input (it reads end of file). Idempotent.
  void close_stdin();

  // The next line of output without its "\n" (and a "\r" before it). At end of
  // output, the unterminated rest when there is one, else nullopt. Throws
  // th::TimeoutError when no full line arrives in time; data read so far stays
  // buffered for the next call.
  std::optional<std::string> read_line(Millis timeout);

  // All output up to the first occurrence of `marker`; the marker is consumed
  // and not returned. Throws th::TimeoutError in time-out (output stays
  // buffered) and EOFError when the output ends first.
  // REQUIRES: !marker.empty().
  std::string read_until(std::string_view marker, Millis timeout);

  // The lines (as read_line gives them) before the first line equal to
  // `marker_line`, which is consumed. Throws like read_until; one deadline
  // covers the whole read.
  std::vector<std::string> read_lines_until(std::string_view marker_line, Millis timeout);

  // Everything until the child closes its output. Throws th::TimeoutError.
  std::string read_all(Millis timeout);

  // Whatever output is buffered or readable right now, without waiting.
  std::string read_available();

  // What the child wrote to standard error so far (kCapture only), at most the
  // last stderr_limit bytes.
  std::string stderr_text() const;

  // False once the child has exited (it is then reaped).
  bool is_running();

  // Waits up to `timeout` for the child to exit; its return code (the exit
  // status, or minus the signal number), nullopt when still running.
  std::optional<int> wait(Millis timeout);

  // Ends the child's process group: SIGTERM, then SIGKILL when it is still
  // running after `grace` (a zero grace sends SIGKILL at once). Reaps the
  // child and returns its return code; a child already reaped keeps its code.
  int kill(Millis grace = std::chrono::seconds(2));

  // The return code once the child has been reaped.
  std::optional<int> returncode();

 private:
  using Clock = std::chrono::steady_clock;

  // Moves data between the pipes until `done()` holds or the deadline passes;
  // returns done().
  template <class Done>
  bool pump(std::string_view* pending_write, Clock::time_point deadline, Done done);
  void read_into(int& fd, std::string& buf, bool is_stderr);
  std::optional<int> try_reap_locked();
  std::optional<int> wait_locked(Millis timeout);
  std::string timeout_message(Millis timeout, const char* what) const;

  std::string name_;  // argv[0], for messages
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  size_t stderr_limit_;
  Millis kill_grace_;
  std::string out_buf_;
  std::string err_buf_;

  mutable std::mutex mu_;
  std::optional<int> returncode_;  // guarded by mu_
};

struct CaptureResult {
  int returncode = 0;
  std::string out;
  std::string err;  // empty unless stderr_mode is kCapture
};

// Options for run_capture: standard error collected apart, without a limit
// worth mentioning (1 GiB).
inline SpawnOptions capture_options() {
  SpawnOptions o;
  o.stderr_mode = StderrMode::kCapture;
  o.stderr_limit = size_t{1} << 30;
  return o;
}

// Runs argv to completion, feeding it `input` and collecting its output.
// Throws th::TimeoutError ("Command '[...]' timed out after N seconds") after
// killing the child when it runs longer than `timeout`, th::OSError when it
// cannot be spawned. A child that exits without reading its input is fine.
CaptureResult run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::string_view input = {},
                          const SpawnOptions& options = capture_options());

}  // namespace th
