// Machine-local settings: one JSON object in app_config.json (two-space
// indentation) holding what this machine remembers apart from poker data.
//
// Every accessor reads the file afresh; every setter reads, changes its keys
// and replaces the file atomically (temporary file + rename). A missing or
// unreadable file reads as empty; a file that exists but does not parse is
// moved aside to app_config.json.bad before the first write replaces it.
// Getters fall back to their default when a stored value has the wrong type
// or an unknown value. A setter that refuses a value throws th::ValueError
// with the message and writes nothing.
//
// Thread-safe: one process-wide mutex serialises every accessor, readers
// included (some getters write).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace th::api {

inline const std::vector<std::string> THEMES = {"dark", "light", "system"};
inline const std::vector<std::string> STARTUP_TABS = {"last", "lines", "train", "population", "solve", "results"};
inline const std::vector<std::string> STRENGTH_SPLITS = {"Low Pair", "Middle Pair", "TPWK"};
inline const std::vector<std::string> TRAINING_DIFFICULTIES = {"casual", "standard", "close_only", "skip_trivial"};
inline constexpr size_t MAX_RECENT_DB_PATHS = 10;
inline constexpr size_t COHORT_MAX_CHARS = 60;

struct OnboardingState {
  bool completed = false;
  std::vector<std::string> dismissed_steps;
};

struct LastView {
  std::string tab;
  std::optional<std::string> section;
  std::optional<Json> filters;  // map of text to text, or null
  std::optional<std::string> db_path;
};

struct ResultsDisplay {
  bool show_net = true, show_no_showdown = true, show_showdown = true, show_ev = true;
};

struct SolverPaths {
  std::optional<std::string> exe_path, piviewer_exe, tarnsolver_exe, engine;
  std::optional<bool> low_memory;
};

class Settings {
 public:
  explicit Settings(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_; }
  std::filesystem::path cache_dir() const;

  // The whole stored object (empty when missing or unreadable).
  Json read_all() const;

  std::optional<std::string> get_active_db_path() const;
  std::vector<std::string> get_recent_db_paths() const;
  void record_active_db_path(const std::string& path) const;

  OnboardingState get_onboarding_state() const;
  void set_onboarding_completed(bool completed) const;
  void dismiss_onboarding_step(const std::string& step_id) const;
  void reset_onboarding() const;

  bool get_crash_reports_opt_in() const;
  void set_crash_reports_opt_in(bool enabled) const;
  bool get_usage_log_opt_in() const;
  void set_usage_log_opt_in(bool enabled) const;
  std::string get_install_id() const;
  std::optional<std::string> get_cohort() const;
  void set_cohort(const std::optional<std::string>& cohort) const;
  bool record_milestone(const std::string& name) const;
  std::vector<std::string> get_milestones() const;
  int64_t get_uploaded_event_count() const;
  void set_uploaded_event_count(int64_t count) const;

  SolverPaths get_solver_paths() const;
  void set_solver_paths(const SolverPaths& given) const;  // writes only what is given
  Json get_solver_dirs() const;
  void add_solver_dir(const std::string& which, const std::string& path) const;
  Json get_import_sources() const;
  void add_import_source(const std::optional<std::string>& site_name, const std::string& path) const;
  void clear_import_sources() const;

  std::string get_theme() const;
  void set_theme(const std::string& theme) const;
  std::string get_startup_tab() const;
  void set_startup_tab(const std::string& tab) const;
  std::optional<LastView> get_last_view() const;
  void set_last_view(const std::string& tab, const std::optional<std::string>& section,
                     const std::optional<Json>& filters, const std::optional<std::string>& db_path) const;
  ResultsDisplay get_results_display() const;
  void set_results_display(const ResultsDisplay& d) const;
  std::string get_strength_split() const;
  void set_strength_split(const std::string& split) const;
  std::string get_training_difficulty() const;
  int64_t get_fade_floor() const;
  void set_training_settings(const std::optional<std::string>& difficulty,
                             const std::optional<int64_t>& fade_floor) const;

  // Library settings: extra_dirs, env_extra_dirs, cache_budget_gb, source_url.
  Json get_library_settings() const;
  void set_library_settings(const std::optional<std::vector<std::string>>& extra_dirs,
                            const std::optional<double>& cache_budget_gb) const;
  Json get_drill_sync() const;

 private:
  // Runs fn(obj) on the stored object under the process-wide mutex and
  // writes it back when fn returns true.
  template <typename Fn>
  void update(Fn&& fn) const;
  Json load_locked() const;
  void save_locked(const Json& obj) const;

  std::filesystem::path file_;
};

// Message forms of the refusals.
std::string unknown_value_message(const std::string& what, const std::string& value,
                                  const std::vector<std::string>& options);

}  // namespace th::api
