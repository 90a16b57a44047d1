#include "api/main_entry.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "api/config.h"
#include "api/import_job.h"
#include "api/jobs.h"
#include "api/logging.h"
#include "api/service.h"
#include "common/error.h"

namespace th::api {
namespace fs = std::filesystem;

namespace {

fs::path self_exe(const char* argv0) {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute(argv0) : p;
}

int serve_main(const fs::path& exe) {
  Config config;
  try {
    load_dotenv(fs::current_path());
    config = load_config(exe);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarnhollow-backend: bad configuration: %s\n", e.what());
    return 2;
  }
  fs::path log_file = configure_logging();
  auto log = get_logger("tarnhollow.api");
  log->info("logging to {}", log_file.string());

  // SIGINT and SIGTERM end the server through the normal shutdown; block them
  // before any thread starts so only the waiting thread receives them.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  start_parent_watchdog(static_cast<int>(::getppid()));

  std::unique_ptr<Service> service;
  try {
    service = std::make_unique<Service>(config);
  } catch (...) {
    log->critical("start-up failed\n{}", describe_current_exception());
    flush_logs();
    return 1;
  }
  if (!service->bind(config.port)) {
    log->critical("cannot listen on 127.0.0.1:{}: the port is already in use (set TARNHOLLOW_API_PORT)",
                  config.port);
    flush_logs();
    return 1;
  }
  log->info("serving on http://127.0.0.1:{}", service->port());
  Service* raw = service.get();
  std::thread([sigs, raw] {
    int sig = 0;
    sigwait(&sigs, &sig);
    raw->stop();
  }).detach();
  service->serve();
  service.reset();
  if (int running = running_job_threads(); running > 0) {
    // Background jobs never hold the process up. Leaving without static
    // destructors keeps a job still running from touching torn-down globals
    // (loggers, lock maps); what it had not committed is rolled back when
    // the database is next opened, and unfinished re-tags and fact builds
    // resume at the next start.
    log->info("exiting with {} background job(s) still running", running);
    flush_logs();
    std::_Exit(0);
  }
  flush_logs();
  return 0;
}

}  // namespace

int main_entry(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "import") {
    load_dotenv(fs::current_path());
    return run_import_cli(argc, argv);
  }
  fs::path exe = self_exe(argv[0]);
  return serve_main(exe);
}

}  // namespace th::api
