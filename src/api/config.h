// Process configuration: the optional .env file and the TARNHOLLOW_* environment
// variables, read once at process start into `Config`.
//
// Thread-safe after load_config() returns (the struct is read-only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace th::api {

inline constexpr int DEFAULT_PORT = 8722;

struct Config {
  int port = DEFAULT_PORT;
  std::filesystem::path data_dir;      // ~/.tarnhollow
  std::optional<std::string> db_path;  // TARNHOLLOW_DB_PATH when set and non-empty
  std::filesystem::path archive_dir;
  std::filesystem::path config_path;   // app_config.json
  std::filesystem::path app_root;      // parent of the folder holding the executable
  double solver_accuracy = 1.0;
  int64_t solver_time_cap_srp = 1200;
  int64_t solver_time_cap_3bet = 300;
  int64_t solver_time_cap_4bet = 60;
  int64_t viewer_memory_budget_mb = 8192;
  int64_t score_memory_budget_mb = 4096;
  int64_t trainer_hands_per_board = 2;
  bool trainer_prefer_local = true;
  std::vector<std::string> allowed_origins;  // TARNHOLLOW_ALLOWED_ORIGINS
};

// Loads NAME=value lines from the first .env found from `start` upwards.
// Supports `export `, single and double quotes, `#` comments and ${VAR}
// references; a variable already present in the environment (even empty) is
// never overridden. Returns the file loaded, if any.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

// Parses `value` as a whole integer or real; throws th::ValueError naming the
// variable when it is empty or carries anything else.
int64_t parse_env_int(const std::string& name, const std::string& value);
double parse_env_real(const std::string& name, const std::string& value);

// The value of an environment variable when set and non-empty.
std::optional<std::string> env_nonempty(const char* name);

// Reads every variable of the table. Throws th::ValueError when a numeric
// variable does not parse (start-up then fails). `exe_path` locates the
// application root.
Config load_config(const std::filesystem::path& exe_path);

// The log directory: TARNHOLLOW_LOG_DIR when set, else ~/.tarnhollow/logs (read on each use).
std::filesystem::path log_dir();

// ~/.tarnhollow
std::filesystem::path default_data_dir();

}  // namespace th::api
