// Start-on-login: the per-user run entry "Tarnhollow" that starts the shell's
// executable when the user logs in. On Windows this is a value under the
// user's Run key; here the run entries live in a small JSON file
// (`run_entries.json` beside the settings file) with the same semantics: the
// entry, not the settings file, is the truth.
//
// Thread-safe: each call reads and writes the file under one mutex.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace th::api {

inline constexpr const char* RUN_ENTRY_NAME = "Tarnhollow";

class StartupEntry {
 public:
  explicit StartupEntry(std::filesystem::path store) : store_(std::move(store)) {}

  // The executable to register: TARNHOLLOW_APP_EXE when it names an existing file.
  static std::optional<std::string> app_exe();
  // (available, reason): unavailable without an executable to register.
  std::pair<bool, std::optional<std::string>> available() const;
  bool is_enabled() const;
  // Writes the entry (the executable in double quotes) or deletes it (absent
  // is fine). Enabling when unavailable throws th::ValueError with the reason.
  void set_enabled(bool enabled) const;

 private:
  std::filesystem::path store_;
};

}  // namespace th::api
