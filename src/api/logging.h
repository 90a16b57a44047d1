// Process logging: one log file `backend.log` in the log directory (rotated
// before it would pass 5,000,000 bytes, five older generations named
// backend.log.1 .. backend.log.5) and standard error, both with the line
// layout "YYYY-MM-DD HH:MM:SS,mmm LEVEL    component: message". Every line is
// flushed as it is written.
//
// Thread-safe: spdlog loggers and sinks are thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace th::api {

inline constexpr size_t LOG_MAX_BYTES = 5'000'000;
inline constexpr size_t LOG_BACKUPS = 5;

// Configures the sinks shared by every logger (calling it again replaces them,
// never duplicating output) and returns the path of the log file in use.
std::filesystem::path configure_logging(spdlog::level::level_enum level = spdlog::level::info);

// The logger of one dotted component name ("tarnhollow.api"), created on
// first use with the configured sinks.
std::shared_ptr<spdlog::logger> get_logger(const std::string& component);

// A size-rotating file sink with the service's line layout (for tools and tests).
spdlog::sink_ptr make_rotating_file_sink(const std::filesystem::path& file, size_t max_bytes = LOG_MAX_BYTES,
                                         size_t backups = LOG_BACKUPS);

// Flushes every logger (before a hard exit).
void flush_logs();

}  // namespace th::api
