/*
 * Builds the process configuration from environment variables, with defaults under the user's home
 * directory. A .env file can supply variables first: its entries go into the process environment,
 * which the readers below then consult, so load_dotenv has to run before load_config or log_dir
 * for its values to count. Because it changes the environment, it belongs before other threads
 * start reading it. A number that does not parse throws ValueError, which load_config lets through
 * to its caller.
 */
#include "api/config.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/error.h"

namespace th::api {
namespace fs = std::filesystem;

namespace {

std::string trim_ascii(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Expands ${VAR} from the environment (unknown variables become empty).
std::string expand_refs(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '$' && i + 1 < v.size() && v[i + 1] == '{') {
      size_t close = v.find('}', i + 2);
      if (close != std::string::npos) {
        std::string name = v.substr(i + 2, close - i - 2);
        // The value is appended without being scanned again, so a reference inside it stays
        // literal. An unclosed "${" is copied as it stands.
        if (const char* val = std::getenv(name.c_str())) out += val;
        i = close;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace

// Searches `start` and then each parent for a regular file named .env; the nearest one wins and
// its path is returned. Empty when none is found or it cannot be opened.
std::optional<fs::path> load_dotenv(const fs::path& start) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  fs::path found;
  for (;;) {
    fs::path candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) {
      found = candidate;
      break;
    }
    // The root is its own parent, so this comparison is what ends the climb.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  std::ifstream in(found);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim_ascii(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.rfind("export ", 0) == 0) t = trim_ascii(t.substr(7));
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim_ascii(t.substr(0, eq));
    std::string raw = trim_ascii(t.substr(eq + 1));
    std::string value;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      char q = raw[0];
      size_t close = raw.find(q, 1);
      // The opening quote sits at 0, so close - 1 is the length: for "ab" followed by a remark,
      // close is 3 and two characters are taken. Without a closing quote the rest of the line is
      // the value.
      value = raw.substr(1, close == std::string::npos ? std::string::npos : close - 1);
      if (q == '"') {
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            unescaped.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n);
          } else {
            unescaped.push_back(value[i]);
          }
        }
        // Only double quotes get escapes and references; single-quoted text stays literal.
        value = expand_refs(unescaped);
      }
    } else {
      // A remark needs a blank before its mark: a#b stays whole, while a #b gives a.
      size_t hash = raw.find(" #");
      if (hash != std::string::npos) raw = trim_ascii(raw.substr(0, hash));
      value = expand_refs(raw);
    }
    // A variable already set wins over the file, even when it is empty. For the same reason the
    // first of two duplicate entries counts.
    if (name.empty() || std::getenv(name.c_str()) != nullptr) continue;
    ::setenv(name.c_str(), value.c_str(), 0);
  }
  return found;
}

int64_t parse_env_int(const std::string& name, const std::string& value) {
  std::string t = trim_ascii(value);
  // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (t.empty() || end == nullptr || *end != '\0' || errno == ERANGE) {
    throw ValueError(name + ": invalid literal for int() with base 10: '" + value + "'");
  }
  return v;
}

// The whole trimmed text must be a number: 0.5 reads, 0.5x throws.
double parse_env_real(const std::string& name, const std::string& value) {
  std::string t = trim_ascii(value);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (t.empty() || end == nullptr || *end != '\0') {
    throw ValueError(name + ": could not convert string to float: '" + value + "'");
  }
  return v;
}

// Treats an empty variable like an unset one.
std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

fs::path default_data_dir() {
  // Without a usable HOME the directory is relative to the working directory.
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".") / ".tarnhollow";
}

fs::path log_dir() {
  if (auto v = env_nonempty("TARNHOLLOW_LOG_DIR")) return fs::path(*v);
  return default_data_dir() / "logs";
}

namespace {
// Numeric variables: absent means the default; present (even empty) must parse.
template <typename T, typename Parse>
void read_number(const char* name, T& out, Parse parse) {
  if (const char* v = std::getenv(name)) out = static_cast<T>(parse(name, v));
}
}  // namespace

Config load_config(const fs::path& exe_path) {
  Config c;
  c.data_dir = default_data_dir();
  read_number("TARNHOLLOW_API_PORT", c.port, parse_env_int);
  c.db_path = env_nonempty("TARNHOLLOW_DB_PATH");
  c.archive_dir = env_nonempty("TARNHOLLOW_ARCHIVE_DIR").value_or((c.data_dir / "archive").string());
  c.config_path = env_nonempty("TARNHOLLOW_CONFIG_PATH").value_or((c.data_dir / "app_config.json").string());
  std::error_code ec;
  // Resolves symlinks first, so the root follows the real binary: /opt/app/bin/server gives
  // /opt/app.
  fs::path exe = fs::weakly_canonical(exe_path, ec);
  if (ec) exe = fs::absolute(exe_path);
  c.app_root = exe.parent_path().parent_path();
  read_number("TARNHOLLOW_SOLVER_ACCURACY", c.solver_accuracy, parse_env_real);
  read_number("TARNHOLLOW_SOLVER_TIME_CAP_SRP", c.solver_time_cap_srp, parse_env_int);
  read_number("TARNHOLLOW_SOLVER_TIME_CAP_3BET", c.solver_time_cap_3bet, parse_env_int);
  read_number("TARNHOLLOW_SOLVER_TIME_CAP_4BET", c.solver_time_cap_4bet, parse_env_int);
  read_number("TARNHOLLOW_VIEWER_MEMORY_BUDGET_MB", c.viewer_memory_budget_mb, parse_env_int);
  read_number("TARNHOLLOW_SCORE_MEMORY_BUDGET_MB", c.score_memory_budget_mb, parse_env_int);
  // Unlike the numbers above, an empty value here keeps the default instead of throwing.
  if (auto v = env_nonempty("TARNHOLLOW_TRAINER_HANDS_PER_BOARD")) {
    c.trainer_hands_per_board = parse_env_int("TARNHOLLOW_TRAINER_HANDS_PER_BOARD", *v);
  }
  // Exactly 1 means true; any other value that is set, such as true or an empty one, means false.
  if (const char* v = std::getenv("TARNHOLLOW_TRAINER_PREFER_LOCAL")) c.trainer_prefer_local = std::string(v) == "1";
  if (auto v = env_nonempty("TARNHOLLOW_ALLOWED_ORIGINS")) {
    std::stringstream ss(*v);
    std::string item;
    while (std::getline(ss, item, ',')) {
      item = trim_ascii(item);
      while (!item.empty() && item.back() == '/') item.pop_back();
      if (!item.empty()) c.allowed_origins.push_back(item);
    }
  }
  return c;
}

}  // namespace th::api
