// The executable as the shell runs it: start-up failures, signals, the parent
// watchdog, and the log it writes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "api/config.h"
#include "api/logging.h"
#include "common/subprocess.h"
#include "test_service.h"

namespace th::api {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
namespace fs = std::filesystem;

// Runs the backend executable as a child process and checks what its launcher relies on: exit
// codes, error text, signals, the parent watchdog and the log file. Each child gets a port and a
// temporary folder that serves as home, working directory and log location, so a test can read the
// log from there afterwards. The remaining tests call the logging, .env and environment-number
// code inside the test process. Those that set TARNHOLLOW variables unset them again, because
// later tests share the same environment.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one, which getsockname reads back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The socket is already closed here so that the child can bind the port itself.
  return ntohs(addr.sin_port);
}

// Signal 0 only probes for existence. A process that has ended but was not yet reaped still
// answers it, so the state in /proc is read too, and Z counts as gone. The state follows the last
// ')', because the command name in parentheses may itself contain spaces or brackets: in "4711 (a
// b) Z 1" it is two characters after it. Without a ')' the answer is false and the caller's loop
// asks again.
bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::make_temp_dir(); }
  void TearDown() override { fs::remove_all(dir_); }

  SpawnOptions options(int port) {
    SpawnOptions o;
    o.stderr_mode = StderrMode::kCapture;
    o.cwd = dir_.string();
    // With the database path left empty the backend uses its default below HOME, which the SIGTERM
    // test checks.
    o.env = {{"HOME", dir_.string()},
             {"TARNHOLLOW_API_PORT", std::to_string(port)},
             {"TARNHOLLOW_LOG_DIR", (dir_ / "logs").string()},
             {"TARNHOLLOW_DB_PATH", ""},
             {"TARNHOLLOW_CONFIG_PATH", ""}};
    return o;
  }
  std::string log_text() { return read_text(dir_ / "logs" / "backend.log"); }

  fs::path dir_;
};

TEST_F(ProcessTest, BusyPortIsReportedAndTheProcessExitsNonZero) {
  // Bound but never served: holding the port until the end of the test is enough.
  httplib::Server blocker;
  int port = blocker.bind_to_any_port("127.0.0.1");
  SpawnOptions o = options(port);
  // Merged so that the error message shows up in what read_all returns.
  o.stderr_mode = StderrMode::kMerge;
  ChildProcess child({TH_BACKEND_EXE}, o);
  std::string out = child.read_all(30s);
  auto rc = child.wait(5s);
  ASSERT_TRUE(rc.has_value());
  EXPECT_NE(*rc, 0);
  EXPECT_NE(out.find("already in use"), std::string::npos) << out;
}

TEST_F(ProcessTest, NumericVariableThatDoesNotParseFailsStartUp) {
  // A free port leaves the bad variable as the reason for the failure.
  SpawnOptions o = options(free_port());
  o.env.push_back({"TARNHOLLOW_SOLVER_TIME_CAP_SRP", "12x"});
  o.stderr_mode = StderrMode::kMerge;
  ChildProcess child({TH_BACKEND_EXE}, o);
  std::string out = child.read_all(30s);
  auto rc = child.wait(5s);
  ASSERT_TRUE(rc.has_value());
  EXPECT_NE(*rc, 0);
  EXPECT_NE(out.find("TARNHOLLOW_SOLVER_TIME_CAP_SRP: invalid literal for int() with base 10: '12x'"),
            std::string::npos) << out;
}

TEST_F(ProcessTest, ServesTheDefaultDatabaseAndShutsDownOnSigterm) {
  int port = free_port();
  ChildProcess child({TH_BACKEND_EXE}, options(port));
  httplib::Client c("127.0.0.1", port);
  bool up = false;
  // Up to 300 tries 50 ms apart, about 15 seconds. The result is empty until the server accepts
  // connections, so it is tested before its status is read.
  for (int i = 0; i < 300 && !up; ++i) {
    auto r = c.Get("/db/current");
    if (r && r->status == 200) {
      up = true;
      EXPECT_EQ(Json::parse(r->body)["path"], (dir_ / ".tarnhollow" / "tarnhollow.db").string());
    } else {
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(up) << child.stderr_text();
  ::kill(child.pid(), SIGTERM);
  auto rc = child.wait(15s);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0);
  // Read only after the exit, when the shutdown line has been written.
  std::string log = log_text();
  EXPECT_NE(log.find("tarnhollow backend starting, db_path="), std::string::npos);
  EXPECT_NE(log.find("tarnhollow backend shutting down"), std::string::npos);
  // Line layout: local time with milliseconds, the level in 8 characters, the component.
  std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO     tarnhollow\.api: logging to .*)");
  std::istringstream lines(log);
  std::string first;
  std::getline(lines, first);
  // regex_match needs the whole line to fit, and this must be the first line of the log. INFO
  // padded to eight characters plus the separator makes the five spaces in the pattern.
  EXPECT_TRUE(std::regex_match(first, line)) << first;
}

TEST_F(ProcessTest, EndsWithinSecondsOfItsParentsDeath) {
  int port = free_port();
  SpawnOptions o = options(port);
  o.stderr_mode = StderrMode::kDiscard;
  // The shell starts the backend, prints its pid, then goes away.
  std::string script = std::string("'") + TH_BACKEND_EXE + "' 2>/dev/null >/dev/null & echo $!; sleep 2";
  ChildProcess parent({"/bin/sh", "-c", script}, o);
  auto pid_line = parent.read_line(10s);
  ASSERT_TRUE(pid_line.has_value());
  int pid = std::stoi(*pid_line);
  ASSERT_TRUE(parent.wait(10s).has_value());
  // The clock starts when the shell has ended, not when the backend was started.
  auto gone_at = std::chrono::steady_clock::now();
  bool gone = false;
  while (std::chrono::steady_clock::now() - gone_at < 12s) {
    // The backend is the shell's child, not this process's, so it cannot be waited for and has to
    // be probed.
    if (process_gone(pid)) {
      gone = true;
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // Keeps a backend that did not react from outliving the test.
  if (!gone) ::kill(pid, SIGKILL);
  ASSERT_TRUE(gone);
  // Shows that the watchdog ended the process, and not some other failure.
  EXPECT_NE(log_text().find("is gone -- exiting"), std::string::npos);
}

TEST_F(ProcessTest, CommandLineImportPrintsTheJobRecordAndFailsOnError) {
  fs::path corpus = fs::path(TH_CORPUS_DIR) / "winamax";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus folder absent";
  SpawnOptions o = options(free_port());
  std::string db = (dir_ / "cli.db").string();
  ChildProcess child({TH_BACKEND_EXE, "import", corpus.string(), "--db", db, "--json"}, o);
  std::string out = child.read_all(120s);
  auto rc = child.wait(10s);
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0) << child.stderr_text();
  // Skips any text printed before the record. The last argument turns parse exceptions off, so bad
  // output gives a discarded value and the next check can print it.
  Json record = Json::parse(out.substr(out.find('{')), nullptr, false);
  ASSERT_FALSE(record.is_discarded()) << out;
  EXPECT_EQ(record["status"], "done");
  EXPECT_GT(record["imported"].get<int>(), 0);

  ChildProcess missing({TH_BACKEND_EXE, "import", (dir_ / "no-such-folder").string(), "--db", db, "--json"}, o);
  missing.read_all(60s);
  auto rc2 = missing.wait(10s);
  ASSERT_TRUE(rc2.has_value());
  EXPECT_NE(*rc2, 0);
}

TEST(ParentProbe, OnlyNoSuchProcessMeansDead) {
  EXPECT_TRUE(parent_is_alive(::getpid()));
  pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // program.
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid has reaped the child by now. Until then its pid would still exist as a zombie.
  EXPECT_FALSE(parent_is_alive(child));
}

TEST(Logging, TimingLinesAndSlowWarnings) {
  auto dir = testing::make_temp_dir();
  ::setenv("TARNHOLLOW_LOG_DIR", (dir / "logs").string().c_str(), 1);
  // The log folder variable has to be set before this call for the log to land in the temporary
  // folder.
  configure_logging();
  {
    Config c;
    c.data_dir = dir;
    c.db_path = (dir / "u.db").string();
    c.config_path = dir / "app_config.json";
    // Adds a route for this test only; its 520 ms sleep is long enough to be logged as slow.
    Service svc(c, [](Router& r) {
      r.get("/sleepy", "sleepy", [](Request&) -> Reply {
        std::this_thread::sleep_for(520ms);
        return Json::object();
      });
    });
    ASSERT_TRUE(svc.bind(0));
    svc.serve_in_background();
    httplib::Client cl("127.0.0.1", svc.port());
    ASSERT_TRUE(cl.Get("/health"));
    ASSERT_TRUE(cl.Get("/sleepy"));
    ASSERT_TRUE(cl.Get("/settings/theme"));
  }
  // The block above has destroyed the service, so its requests are over before the log is flushed
  // and read.
  flush_logs();
  std::string log = read_text(dir / "logs" / "backend.log");
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(WARNING  tarnhollow\.api: SLOW GET /sleepy -> 200 in 5\d\d ms)")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(INFO     tarnhollow\.api: GET /settings/theme -> 200 in \d+ ms)")));
  // The health request was answered above but leaves no line in the log.
  EXPECT_EQ(log.find("GET /health"), std::string::npos);
  ::unsetenv("TARNHOLLOW_LOG_DIR");
  fs::remove_all(dir);
}

TEST(Logging, RotatesBeforeFiveMillionBytesKeepingFiveGenerations) {
  auto dir = testing::make_temp_dir();
  spdlog::logger log("tarnhollow.test", make_rotating_file_sink(dir / "backend.log"));
  std::string chunk(999, 'x');
  // 31200 lines of at least 999 characters are over 31 million bytes, more than six full files, so
  // a sixth old generation would exist if it were kept.
  for (int i = 0; i < 6 * 5200; ++i) log.info("{}", chunk);  // about six files' worth
  // Buffered lines must reach the disk before the file sizes are read.
  log.flush();
  EXPECT_LE(fs::file_size(dir / "backend.log"), LOG_MAX_BYTES);
  for (int g = 1; g <= 5; ++g) {
    SCOPED_TRACE(g);
    ASSERT_TRUE(fs::exists(dir / ("backend.log." + std::to_string(g))));
    EXPECT_LE(fs::file_size(dir / ("backend.log." + std::to_string(g))), LOG_MAX_BYTES);
  }
  EXPECT_FALSE(fs::exists(dir / "backend.log.6"));
  fs::remove_all(dir);
}

TEST(DotEnv, LoadsTheUsualSubsetWithoutOverridingTheEnvironment) {
  auto dir = testing::make_temp_dir();
  fs::create_directories(dir / "a" / "b");
  std::ofstream(dir / ".env") << "# comment\n"
                                 "export TH_T_PLAIN=plain value # trailing\n"
                                 "TH_T_SINGLE='single $NOPE #x'\n"
                                 "TH_T_DOUBLE=\"line\\nnext ${TH_T_BASE}\"\n"
                                 "TH_T_PRESENT=from-file\n"
                                 "TH_T_EMPTY=from-file\n";
  ::setenv("TH_T_BASE", "base", 1);
  ::setenv("TH_T_PRESENT", "env", 1);
  ::setenv("TH_T_EMPTY", "", 1);
  // The search starts two folders below the .env file, so it has to climb through the parents to
  // find it.
  auto found = load_dotenv(dir / "a" / "b");
  ASSERT_TRUE(found.has_value());
  // The "export" prefix, the trailing comment and the space before it are all dropped.
  EXPECT_STREQ(::getenv("TH_T_PLAIN"), "plain value");
  EXPECT_STREQ(::getenv("TH_T_SINGLE"), "single $NOPE #x");
  // Double quotes turn backslash-n into a line break and fill in ${TH_T_BASE}; the single-quoted
  // value above keeps its $ and # as written.
  EXPECT_STREQ(::getenv("TH_T_DOUBLE"), "line\nnext base");
  EXPECT_STREQ(::getenv("TH_T_PRESENT"), "env");
  // A variable that is set but empty counts as present, so the file does not replace it.
  EXPECT_STREQ(::getenv("TH_T_EMPTY"), "");
  fs::remove_all(dir);
}

TEST(EnvNumbers, RefuseTrailingGarbageAndEmptyValues) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"8722", true, 8722}, {" 42 ", true, 42}, {"-3", true, -3}, {"12x", false, 0},
               {"", false, 0},        {"1.5", false, 0}};
  // Surrounding blanks are accepted, but the whole rest must be an integer: "1.5" fails just like
  // "12x". The value column is unused for failing cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(parse_env_int("V", c.text), c.value);
    } else {
      EXPECT_THROW(parse_env_int("V", c.text), ValueError);
    }
  }
  EXPECT_DOUBLE_EQ(parse_env_real("V", "0.25"), 0.25);
  EXPECT_THROW(parse_env_real("V", "0.25s"), ValueError);
  // An empty hands-per-board means the default; an empty port fails.
  ::setenv("TARNHOLLOW_TRAINER_HANDS_PER_BOARD", "", 1);
  EXPECT_EQ(load_config("/x/bin/app").trainer_hands_per_board, 2);
  ::unsetenv("TARNHOLLOW_TRAINER_HANDS_PER_BOARD");
  ::setenv("TARNHOLLOW_API_PORT", "", 1);
  EXPECT_THROW(load_config("/x/bin/app"), ValueError);
  ::unsetenv("TARNHOLLOW_API_PORT");
  // The root is two levels above the executable path, so /x/bin/app gives /x. This runs after the
  // port variable is unset, since load_config would otherwise throw again.
  EXPECT_EQ(load_config("/x/bin/app").app_root, fs::path("/x"));
}

}  // namespace
}  // namespace th::api
