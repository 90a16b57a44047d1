/*
 * Gives each logger the same two sinks, a size-rotating file and standard error, which share one
 * line layout. configure_logging builds the sinks, stores them with the level under g_mu, then
 * re-points the loggers spdlog already knows; get_logger builds new loggers from that stored
 * state. A logger obtained before the first configure_logging call therefore has no sinks until
 * that call hands it some. make_rotating_file_sink stands apart and leaves the shared state alone.
 */
#include "api/logging.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "api/config.h"

namespace th::api {
namespace fs = std::filesystem;

namespace {

// The level name in capitals, left-aligned in 8 characters.
class LevelFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level number, so the order must follow its enum: trace and debug share a
    // name, info is 2. Each entry must be exactly 8 characters, because format copies 8 whatever
    // the name.
    static const char* kNames[] = {"DEBUG   ", "DEBUG   ", "INFO    ", "WARNING ",
                                   "ERROR   ", "CRITICAL", "NOTSET  "};
    const char* name = kNames[static_cast<int>(msg.level)];
    dest.append(name, name + 8);
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>();
  // The flag has to be added before set_pattern, which compiles the pattern and looks up custom
  // flags while doing so.
  f->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e %* %n: %v");
  return f;
}

// Size-rotating file sink: rotates before a line would take the file past
// max_bytes, renaming base.(n-1) -> base.n ... base -> base.1.
class RotatingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  RotatingSink(fs::path path, size_t max_bytes, size_t backups)
      : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
    helper_.open(path_.string(), false);
    // An existing file is appended to, so counting starts from its present size.
    size_ = helper_.size();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // base_sink already holds its mutex here, so size_ needs no lock of its own. With a limit of
    // 100 and 90 bytes written, a 10-byte line still fits and an 11-byte one rotates first. A line
    // over the limit goes whole into an empty file, since rotating that would gain nothing.
    if (size_ > 0 && size_ + buf.size() > max_bytes_) rotate();
    helper_.write(buf);
    size_ += buf.size();
    helper_.flush();
  }
  void flush_() override { helper_.flush(); }

 private:
  void rotate() {
    helper_.close();
    std::error_code ec;
    // Works from the oldest name down so that each target is vacated before it is needed: with 5
    // backups, .4 becomes .5 first and the live file becomes .1 last. With 0 backups the loop is
    // skipped and the truncating open below discards the old content.
    for (size_t i = backups_; i >= 1; --i) {
      fs::path src = i == 1 ? path_ : fs::path(path_.string() + "." + std::to_string(i - 1));
      fs::path dst = fs::path(path_.string() + "." + std::to_string(i));
      if (fs::exists(src, ec)) {
        fs::remove(dst, ec);
        fs::rename(src, dst, ec);
      }
    }
    helper_.open(path_.string(), true);
    size_ = 0;
  }

  fs::path path_;
  size_t max_bytes_;
  size_t backups_;
  size_t size_ = 0;
  spdlog::details::file_helper helper_;
};

std::mutex g_mu;
std::vector<spdlog::sink_ptr> g_sinks;  // guarded by g_mu
spdlog::level::level_enum g_level = spdlog::level::info;

}  // namespace

spdlog::sink_ptr make_rotating_file_sink(const fs::path& file, size_t max_bytes, size_t backups) {
  auto sink = std::make_shared<RotatingSink>(file, max_bytes, backups);
  sink->set_formatter(make_formatter());
  return sink;
}

fs::path configure_logging(spdlog::level::level_enum level) {
  fs::path dir = log_dir();
  fs::create_directories(dir);
  fs::path file = dir / "backend.log";
  auto file_sink = std::make_shared<RotatingSink>(file, LOG_MAX_BYTES, LOG_BACKUPS);
  auto err_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  file_sink->set_formatter(make_formatter());
  err_sink->set_formatter(make_formatter());
  std::lock_guard lock(g_mu);
  g_sinks = {file_sink, err_sink};
  g_level = level;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) {
    l->sinks() = g_sinks;
    l->set_level(level);
    l->flush_on(spdlog::level::trace);
  });
  return file;
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& component) {
  std::lock_guard lock(g_mu);
  // Lookup and registration share one hold of g_mu; otherwise two threads could both miss, and the
  // second register_logger would throw on the duplicate name.
  if (auto existing = spdlog::get(component)) return existing;
  auto logger = std::make_shared<spdlog::logger>(component, g_sinks.begin(), g_sinks.end());
  logger->set_level(g_level);
  logger->flush_on(spdlog::level::trace);
  spdlog::register_logger(logger);
  return logger;
}

void flush_logs() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

}  // namespace th::api
