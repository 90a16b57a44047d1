/*
 * Keeps the start-on-login entry as one key of a JSON object on disk. Both enabling and disabling
 * load the whole object, change that key and write everything back, so other keys survive.
 */
#include "api/startup_entry.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "api/config.h"
#include "common/error.h"
#include "common/fileutil.h"
#include "common/json.h"

namespace th::api {
namespace fs = std::filesystem;

namespace {
// Shared by all StartupEntry objects; set_enabled holds it from load to write so that two updates
// in this process can't undo each other.
std::mutex g_mu;

Json load(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, bad text gives a discarded value, which is not an object and so reads as
  // no entries.
  Json j = Json::parse(ss.str(), nullptr, false);
  return j.is_object() ? j : Json::object();
}
}  // namespace

std::optional<std::string> StartupEntry::app_exe() {
  auto exe = env_nonempty("TARNHOLLOW_APP_EXE");
  std::error_code ec;
  if (!exe || !fs::is_regular_file(*exe, ec)) return std::nullopt;
  return exe;
}

std::pair<bool, std::optional<std::string>> StartupEntry::available() const {
  if (!app_exe()) {
    return {false, "The backend was not started by the desktop app, so there is no executable to register."};
  }
  return {true, std::nullopt};
}

bool StartupEntry::is_enabled() const {
  std::lock_guard lock(g_mu);
  return load(store_).contains(RUN_ENTRY_NAME);
}

void StartupEntry::set_enabled(bool enabled) const {
  auto [ok, reason] = available();
  // Disabling skips this check, so an entry can be removed without an executable.
  if (enabled && !ok) throw ValueError(*reason);
  std::lock_guard lock(g_mu);
  Json entries = load(store_);
  if (enabled) {
    entries[RUN_ENTRY_NAME] = "\"" + *app_exe() + "\"";
  } else {
    entries.erase(RUN_ENTRY_NAME);
  }
  atomic_write_file(store_, entries.dump(2));
}

}  // namespace th::api
