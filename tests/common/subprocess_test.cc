/*
 * Drives real children (/bin/sh, cat and yes) through ChildProcess and run_capture and checks what
 * the parent sees: lines, markers, end of output, time-outs, exit statuses and signals. Most tests
 * start a small script from sh(), read its output with a deadline, then ask for the status with
 * wait() or kill(). End of output is an empty optional or EOFError and a late child is
 * TimeoutError, so the tests keep these outcomes apart. Bounds such as 5s are generous ceilings
 * for slow machines, not expected durations. The tests need a POSIX system with /proc.
 */
#include "common/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace th {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script travels as one argument, so the shell does all the word splitting and quoting. The
// first element, /bin/sh, is also the name that shows up in time-out messages.
std::vector<std::string> sh(const std::string& script) { return {"/bin/sh", "-c", script}; }

// True when `pid` is gone or only a zombie waiting for its parent.
bool process_gone(pid_t pid) {
  // A pid with no entry under /proc has already been reaped, so failing to open the file counts as
  // gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or ')', so the search runs
  // from the end. In "42 (sh) Z 1" the last ')' is at 6 and the state letter at 8.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ChildProcess, ReadsLinesUntilEndOfOutput) {
  ChildProcess child(sh("printf 'a\\nb\\r\\n\\nlast'"));
  std::vector<std::optional<std::string>> got;
  // Four lines but five reads: the fifth must report the end. The empty third line comes back as
  // "", which has to stay distinct from nullopt, and "last" counts as a line although no newline
  // follows it.
  for (int i = 0; i < 5; ++i) got.push_back(child.read_line(5s));
  std::vector<std::optional<std::string>> want = {"a", "b", "", "last", std::nullopt};
  EXPECT_EQ(got, want);
  EXPECT_EQ(child.wait(5s), 0);
  EXPECT_FALSE(child.is_running());
}

TEST(ChildProcess, TalksBackAndForthOverPipes) {
  ChildProcess child(sh("while read -r l; do echo \"got $l\"; done; echo bye"));
  for (const char* word : {"one", "two words", "three"}) {
    SCOPED_TRACE(word);
    child.write_line(word);
    EXPECT_EQ(child.read_line(5s), std::string("got ") + word);
  }
  // End of input makes the shell's read fail, which ends its loop and lets it print "bye". With
  // stdin left open, the next read_line would time out.
  child.close_stdin();
  EXPECT_EQ(child.read_line(5s), "bye");
  EXPECT_EQ(child.read_line(5s), std::nullopt);
  EXPECT_EQ(child.wait(5s), 0);
}

TEST(ChildProcess, ReadsUpToMarkers) {
  // The marker arrives in two pieces, "EN" and then "D", so a search that looked at each chunk
  // alone would miss it.
  ChildProcess child(sh("printf 'abc'; sleep 0.1; printf 'EN'; sleep 0.1; printf 'Dxyz\\n'; "
                        "echo a; echo b; echo END; echo tail"));
  EXPECT_EQ(child.read_until("END", 5s), "abc");
  // What follows the marker in the same chunk must stay buffered for the next read, whichever read
  // method that is.
  EXPECT_EQ(child.read_line(5s), "xyz");
  EXPECT_EQ(child.read_lines_until("END", 5s), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(child.read_line(5s), "tail");
  EXPECT_THROW(child.read_until("END", 5s), EOFError);
}

TEST(ChildProcess, TimeOutKeepsPartialOutput) {
  ChildProcess child(sh("printf 'part'; sleep 0.4; echo ial; echo x; sleep 0.4; echo END"));
  try {
    child.read_line(50ms);
    FAIL() << "expected TimeoutError";
  } catch (const TimeoutError& e) {
    // The limit is printed in seconds, 50ms as 0.05, and the command by its first argument alone.
    EXPECT_EQ(std::string(e.what()), "timed out after 0.05 s waiting for a line from '/bin/sh'");
  }
  // "part" was received before the time-out and must be joined with the later "ial".
  EXPECT_EQ(child.read_line(5s), "partial");
  // "x" follows "ial" at once but END comes about 0.4 s later, so 100ms runs out with "x" read and
  // no marker seen.
  EXPECT_THROW(child.read_lines_until("END", 100ms), TimeoutError);
  // The lines read before the time-out are still there.
  EXPECT_EQ(child.read_lines_until("END", 5s), (std::vector<std::string>{"x"}));
}

TEST(ChildProcess, HangingChildIsKilledQuickly) {
  ChildProcess child(sh("sleep 30"));
  auto start = Clock::now();
  EXPECT_THROW(child.read_line(100ms), TimeoutError);
  EXPECT_TRUE(child.is_running());
  // Unlike the reads, wait() reports a child that is still running with nullopt instead of
  // throwing.
  EXPECT_EQ(child.wait(50ms), std::nullopt);
  // Death by a signal is reported as the negated signal number, the way Python's subprocess does
  // it.
  EXPECT_EQ(child.kill(), -SIGTERM);
  EXPECT_FALSE(child.is_running());
  EXPECT_EQ(child.returncode(), -SIGTERM);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(ChildProcess, KillEscalatesAndReachesGrandchildren) {
  // The shell ignores SIGTERM and has a grandchild holding the output pipe.
  ChildProcess child(sh("trap '' TERM; sleep 30 & echo $!; while :; do sleep 0.05; done"));
  // The first line is $!, the pid of the background sleep.
  auto grandchild = child.read_line(5s);
  ASSERT_TRUE(grandchild);
  pid_t gpid = std::stoi(*grandchild);
  // SIGTERM has no effect on this shell, so after the 200ms grace period kill() has to go on to
  // SIGKILL.
  EXPECT_EQ(child.kill(200ms), -SIGKILL);
  // The sleep is not a child of this process, so waitpid() cannot watch it. Its death is polled
  // through /proc instead, where a zombie not yet reaped by its new parent also counts as gone.
  auto until = Clock::now() + 5s;
  while (!process_gone(gpid) && Clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(gpid));
  // Nothing holds the pipe any more: end of output, not a time-out.
  EXPECT_EQ(child.read_line(5s), std::nullopt);
}

TEST(ChildProcess, EarlyExitGivesEndOfOutputAndBrokenPipe) {
  ChildProcess child(sh("echo bye; exit 3"));
  EXPECT_EQ(child.read_line(5s), "bye");
  EXPECT_EQ(child.read_line(5s), std::nullopt);
  EXPECT_EQ(child.wait(5s), 3);
  try {
    // Writing to a child that is gone must not raise SIGPIPE in this process.
    for (int i = 0; i < 3; ++i) child.write_line("anyone there?");
    FAIL() << "expected BrokenPipeError";
  } catch (const OSError& e) {
    EXPECT_EQ(e.kind(), "BrokenPipeError");
  }
  // Killing a child that has already exited gives back its own exit status, not a signal number.
  EXPECT_EQ(child.kill(), 3);
}

TEST(ChildProcess, GarbageOutputIsBytesAsTheyCame) {
  ChildProcess child(sh("printf '\\377\\000\\001garbage'"));
  EXPECT_THROW(child.read_until("END", 5s), EOFError);
  ChildProcess again(sh("printf '\\377\\000\\001garbage'"));
  // The explicit length of 10 (three escaped bytes plus "garbage") keeps the NUL from ending the
  // expected string early.
  EXPECT_EQ(again.read_all(5s), std::string("\xFF\0\x01garbage", 10));
}

TEST(ChildProcess, ReadAvailableNeverWaits) {
  ChildProcess child(sh("echo ready; sleep 30"));
  EXPECT_EQ(child.read_line(5s), "ready");
  auto start = Clock::now();
  EXPECT_EQ(child.read_available(), "");
  EXPECT_LT(Clock::now() - start, 1s);
  // A child that never stops writing cannot hold the reader either: every
  // call returns at once with what has come (polled until the child, which
  // may start late on a busy machine, has written something).
  ChildProcess chatty({"yes"});
  std::string got;
  for (auto until = Clock::now() + 10s; got.size() < 4 && Clock::now() < until;) {
    auto call = Clock::now();
    got += chatty.read_available();
    EXPECT_LT(Clock::now() - call, 1s);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(got.substr(0, 4), "y\ny\n");
}

TEST(ChildProcess, LargeWritesDoNotDeadlockAgainstOutput) {
  ChildProcess child({"cat"});
  std::string big(2 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  child.write(big, 10s);  // cat's output fills its pipe long before this ends
  child.close_stdin();
  EXPECT_EQ(child.read_all(10s), big);
}

TEST(ChildProcess, StandardErrorModes) {
  const std::string script = "echo out; echo err >&2";
  struct Case {
    StderrMode mode;
    std::string out, err;
  } cases[] = {
      {StderrMode::kDiscard, "out\n", ""},
      {StderrMode::kMerge, "out\nerr\n", ""},
      {StderrMode::kCapture, "out\n", "err\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    SpawnOptions options;
    options.stderr_mode = c.mode;
    ChildProcess child(sh(script), options);
    // With kMerge both streams share one pipe, so "err" follows "out" in the order written and
    // stderr_text() stays empty.
    EXPECT_EQ(child.read_all(5s), c.out);
    EXPECT_EQ(child.wait(5s), 0);
    EXPECT_EQ(child.stderr_text(), c.err);
  }
}

TEST(ChildProcess, EnvironmentAndWorkingFolder) {
  SpawnOptions options;
  options.cwd = "/tmp";
  options.env = {{"TH_PROBE", "hello"}, {"HOME", "/nowhere"}};
  ChildProcess child(sh("echo \"$TH_PROBE $HOME\"; pwd"), options);
  EXPECT_EQ(child.read_line(5s), "hello /nowhere");
  EXPECT_EQ(child.read_line(5s), "/tmp");
}

TEST(ChildProcess, SpawnFailuresAreOSErrors) {
  try {
    ChildProcess child({"no-such-binary-th"});
    FAIL() << "expected FileNotFoundError";
  } catch (const OSError& e) {
    EXPECT_EQ(e.kind(), "FileNotFoundError");
    EXPECT_STREQ(e.what(), "[Errno 2] No such file or directory: 'no-such-binary-th'");
  }
  EXPECT_THROW(ChildProcess({}), ValueError);
}

TEST(ChildProcess, DestructorKillsAndReaps) {
  pid_t pid;
  {
    ChildProcess child(sh("sleep 30"));
    pid = child.pid();
  }
  int status;
  // -1 with ECHILD shows that the destructor collected the status. A child still running would
  // give 0 and an unreaped zombie would give its pid.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, KillFromAnotherThreadEndsABlockedRead) {
  ChildProcess child(sh("sleep 30"));
  // The thread uses child by reference, so it must be joined before child goes out of scope.
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    child.kill(0ms);
  });
  auto start = Clock::now();
  // The kill closes the last writer of the pipe, so the blocked read ends with end of output
  // rather than a time-out.
  EXPECT_EQ(child.read_line(10s), std::nullopt);
  EXPECT_LT(Clock::now() - start, 5s);
  killer.join();
  EXPECT_EQ(child.returncode(), -SIGKILL);
}

TEST(RunCapture, CollectsOutputErrorsAndStatus) {
  struct Case {
    std::string script, input;
    int rc;
    std::string out, err;
  } cases[] = {
      {"echo hi; echo oops >&2; exit 2", "", 2, "hi\n", "oops\n"},
      {"tr a-z A-Z", "abc\n", 0, "ABC\n", ""},
      {"true", std::string(1 << 20, 'x'), 0, "", ""},  // input never read
      {"kill -9 $$", "", -9, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    CaptureResult r = run_capture(sh(c.script), 10s, c.input);
    EXPECT_EQ(r.returncode, c.rc);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunCapture, TimeOutKillsTheCommand) {
  auto start = Clock::now();
  try {
    run_capture(sh("sleep 30"), 200ms);
    FAIL() << "expected TimeoutError";
  } catch (const TimeoutError& e) {
    // Here the whole argument list is shown as Python would print it, while ChildProcess names
    // just the program.
    EXPECT_STREQ(e.what(), "Command '['/bin/sh', '-c', 'sleep 30']' timed out after 0.2 seconds");
  }
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace th
