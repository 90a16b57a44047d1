/*
 * Keeps settings in a JSON file with no copy in memory, so the file is the only state and the
 * process-wide mutex guards it. Plain getters take one snapshot through read_all and pick keys out
 * of it with the small typed helpers, which turn missing or mistyped values into defaults. Changes
 * go through update, which loads, lets a callback edit the object, and saves only if the callback
 * says so. Values are checked again on reading, because the file may hold something a setter would
 * have refused.
 */
#include "api/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/error.h"
#include "common/fileutil.h"
#include "common/numfmt.h"
#include "common/text.h"
#include "common/utf8.h"
#include "common/uuid.h"

namespace th::api {
namespace fs = std::filesystem;

namespace {

// One mutex for the whole process: every accessor runs under it.
std::recursive_mutex& settings_mutex() {
  // A function-local static is initialised once, even with several threads arriving together. It
  // is shared by all Settings objects, since two of them may name the same file. Being recursive,
  // it lets a thread that already holds it call another accessor without deadlock.
  static std::recursive_mutex mu;
  return mu;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Entries that are not text are dropped rather than failing the whole list: ["a", 1, "b"] reads as
// "a", "b". A missing key or a value that is not an array gives an empty list.
std::vector<std::string> text_list(const Json& obj, const char* key) {
  std::vector<std::string> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// A stored JSON null, a wrong type and a missing key all give nullopt, so callers cannot tell them
// apart.
std::optional<std::string> text_or_null(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// There is no conversion: 1 or "true" in the file is not a boolean and yields dflt.
bool bool_or(const Json& obj, const char* key, bool dflt) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return dflt;
  return it->get<bool>();
}

// Floating-point values count as the wrong type too, so a stored 20.5 yields dflt rather than 20.
int64_t int_or(const Json& obj, const char* key, int64_t dflt) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return dflt;
  return it->get<int64_t>();
}

}  // namespace

std::string unknown_value_message(const std::string& what, const std::string& value,
                                  const std::vector<std::string>& options) {
  // The parts are joined as they are, so `what` must bring its own trailing space, as "Unknown
  // theme: " does.
  return what + py_quote(value) + " (expected one of " + py_list(options) + ")";
}

fs::path Settings::cache_dir() const { return file_.parent_path() / "cache"; }

// The caller must hold settings_mutex. The result is an object in every case, so callers can look
// up keys without checking the root type first.
Json Settings::load_locked() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return Json::object();
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions switched off, a syntax error gives a discarded value, which the next line
  // turns into an empty object.
  Json j = Json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Json::object();
  return j;
}

// The caller must hold settings_mutex. The file is parsed again here because load_locked reports a
// broken file as an empty object, so obj alone cannot show that old content is about to be lost.
void Settings::save_locked(const Json& obj) const {
  std::error_code ec;
  if (fs::exists(file_, ec)) {
    // Keep a file we could not read instead of overwriting it blind.
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Json existing = Json::parse(ss.str(), nullptr, false);
    if (in && (existing.is_discarded() || !existing.is_object())) {
      fs::rename(file_, fs::path(file_.string() + ".bad"), ec);
    }
  }
  // The last argument escapes non-ASCII characters, so the file itself is plain ASCII.
  atomic_write_file(file_, obj.dump(2, ' ', true));
}

// The lock spans load, edit and save, so two concurrent setters cannot overwrite each other's
// keys. When fn returns false, its edits to obj are discarded; when it throws, nothing is saved.
template <typename Fn>
void Settings::update(Fn&& fn) const {
  std::lock_guard lock(settings_mutex());
  Json obj = load_locked();
  if (fn(obj)) save_locked(obj);
}

Json Settings::read_all() const {
  std::lock_guard lock(settings_mutex());
  return load_locked();
}

std::optional<std::string> Settings::get_active_db_path() const {
  return text_or_null(read_all(), "active_db_path");
}

std::vector<std::string> Settings::get_recent_db_paths() const { return text_list(read_all(), "recent_db_paths"); }

void Settings::record_active_db_path(const std::string& path) const {
  update([&](Json& obj) {
    std::vector<std::string> recent = text_list(obj, "recent_db_paths");
    // Removing the path before inserting it at the front keeps the list free of duplicates and
    // newest first: recording b in [a, b, c] gives [b, a, c]. An eleventh distinct path pushes out
    // the oldest.
    recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
    recent.insert(recent.begin(), path);
    if (recent.size() > MAX_RECENT_DB_PATHS) recent.resize(MAX_RECENT_DB_PATHS);
    obj["active_db_path"] = path;
    obj["recent_db_paths"] = recent;
    return true;
  });
}

OnboardingState Settings::get_onboarding_state() const {
  Json obj = read_all();
  return {bool_or(obj, "onboarding_completed", false), text_list(obj, "onboarding_dismissed_steps")};
}

void Settings::set_onboarding_completed(bool completed) const {
  update([&](Json& obj) {
    obj["onboarding_completed"] = completed;
    return true;
  });
}

void Settings::dismiss_onboarding_step(const std::string& step_id) const {
  update([&](Json& obj) {
    std::vector<std::string> steps = text_list(obj, "onboarding_dismissed_steps");
    // The list is a sorted set: dismissing a step twice stores it once, and the order of dismissal
    // is not kept.
    if (!contains(steps, step_id)) steps.push_back(step_id);
    std::sort(steps.begin(), steps.end());
    obj["onboarding_dismissed_steps"] = steps;
    return true;
  });
}

void Settings::reset_onboarding() const {
  update([&](Json& obj) {
    obj["onboarding_completed"] = false;
    obj["onboarding_dismissed_steps"] = Json::array();
    return true;
  });
}

bool Settings::get_crash_reports_opt_in() const { return bool_or(read_all(), "crash_reports_opt_in", false); }
void Settings::set_crash_reports_opt_in(bool enabled) const {
  update([&](Json& obj) {
    obj["crash_reports_opt_in"] = enabled;
    return true;
  });
}
// Unlike crash reports, this reads as true until a value is stored.
bool Settings::get_usage_log_opt_in() const { return bool_or(read_all(), "usage_log_opt_in", true); }
void Settings::set_usage_log_opt_in(bool enabled) const {
  update([&](Json& obj) {
    obj["usage_log_opt_in"] = enabled;
    return true;
  });
}

// Creates the id on first use. Lookup and creation share one update, so threads racing on the
// first call get the same id, and later calls return false from the callback and write nothing. A
// stored id that is empty or not text is replaced.
std::string Settings::get_install_id() const {
  std::string id;
  update([&](Json& obj) {
    auto it = obj.find("install_id");
    if (it != obj.end() && it->is_string() && !it->get<std::string>().empty()) {
      id = it->get<std::string>();
      return false;
    }
    id = uuid4();
    obj["install_id"] = id;
    return true;
  });
  return id;
}

std::optional<std::string> Settings::get_cohort() const { return text_or_null(read_all(), "cohort"); }

void Settings::set_cohort(const std::optional<std::string>& cohort) const {
  update([&](Json& obj) {
    // Null and empty both remove the key, so get_cohort then returns nullopt rather than an empty
    // text.
    if (!cohort || cohort->empty()) {
      obj.erase("cohort");
    } else {
      obj["cohort"] = utf8_prefix(*cohort, COHORT_MAX_CHARS);
    }
    return true;
  });
}

// Returns true only for the call that first stores the name, so a caller can act once per
// milestone. A repeat leaves the file untouched.
bool Settings::record_milestone(const std::string& name) const {
  bool added = false;
  update([&](Json& obj) {
    std::vector<std::string> ms = text_list(obj, "milestones");
    if (contains(ms, name)) return false;
    ms.push_back(name);
    obj["milestones"] = ms;
    added = true;
    return true;
  });
  return added;
}

std::vector<std::string> Settings::get_milestones() const { return text_list(read_all(), "milestones"); }

int64_t Settings::get_uploaded_event_count() const {
  // Clamped on reading as well as on writing, so a stored -5 is reported as 0.
  return std::max<int64_t>(0, int_or(read_all(), "uploaded_event_count", 0));
}
void Settings::set_uploaded_event_count(int64_t count) const {
  update([&](Json& obj) {
    obj["uploaded_event_count"] = std::max<int64_t>(0, count);
    return true;
  });
}

SolverPaths Settings::get_solver_paths() const {
  Json obj = read_all();
  SolverPaths p;
  p.exe_path = text_or_null(obj, "solver_exe_path");
  p.piviewer_exe = text_or_null(obj, "solver_piviewer_exe");
  p.tarnsolver_exe = text_or_null(obj, "solver_tarnsolver_exe");
  p.engine = text_or_null(obj, "solver_engine");
  // Read without bool_or so that "not stored" stays distinct from a stored false.
  if (auto it = obj.find("solver_low_memory"); it != obj.end() && it->is_boolean()) p.low_memory = it->get<bool>();
  return p;
}

void Settings::set_solver_paths(const SolverPaths& given) const {
  update([&](Json& obj) {
    // An unset member leaves its stored value alone, while an empty text counts as given and
    // overwrites it. No key is erased here.
    if (given.exe_path) obj["solver_exe_path"] = *given.exe_path;
    if (given.piviewer_exe) obj["solver_piviewer_exe"] = *given.piviewer_exe;
    if (given.tarnsolver_exe) obj["solver_tarnsolver_exe"] = *given.tarnsolver_exe;
    if (given.engine) obj["solver_engine"] = *given.engine;
    if (given.low_memory) obj["solver_low_memory"] = *given.low_memory;
    return true;
  });
}

Json Settings::get_solver_dirs() const {
  Json obj = read_all();
  Json out = Json::object();
  if (auto it = obj.find("solver_dirs"); it != obj.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) {
      if (v.is_string()) out[k] = v;
    }
  }
  return out;
}

void Settings::add_solver_dir(const std::string& which, const std::string& path) const {
  // An empty name or path is ignored silently, with no exception and no write.
  if (which.empty() || path.empty()) return;
  update([&](Json& obj) {
    // Indexing a JSON array or scalar by key would throw, so a value of the wrong type is replaced
    // by an empty object first. Each name holds one path; adding it again replaces the path.
    if (!obj.contains("solver_dirs") || !obj["solver_dirs"].is_object()) obj["solver_dirs"] = Json::object();
    obj["solver_dirs"][which] = path;
    return true;
  });
}

Json Settings::get_import_sources() const {
  Json obj = read_all();
  Json out = Json::array();
  if (auto it = obj.find("import_sources"); it != obj.end() && it->is_array()) {
    for (const auto& s : *it) {
      // The contains test must come before the lookup: s is const, and operator[] on a const
      // object requires the key to exist.
      if (!s.is_object() || !s.contains("path") || !s["path"].is_string()) continue;
      Json e;
      e["site_name"] = s.contains("site_name") && s["site_name"].is_string() ? s["site_name"] : Json(nullptr);
      e["path"] = s["path"];
      out.push_back(e);
    }
  }
  return out;
}

void Settings::add_import_source(const std::optional<std::string>& site_name, const std::string& path) const {
  update([&](Json& obj) {
    if (!obj.contains("import_sources") || !obj["import_sources"].is_array()) obj["import_sources"] = Json::array();
    for (const auto& s : obj["import_sources"]) {
      // Sources are identified by path alone. Adding a known path under another site_name changes
      // nothing, and the first name stays.
      if (s.is_object() && s.contains("path") && s["path"] == path) return false;
    }
    Json e;
    e["site_name"] = site_name ? Json(*site_name) : Json(nullptr);
    e["path"] = path;
    obj["import_sources"].push_back(e);
    return true;
  });
}

void Settings::clear_import_sources() const {
  update([&](Json& obj) {
    obj["import_sources"] = Json::array();
    return true;
  });
}

std::string Settings::get_theme() const {
  auto t = text_or_null(read_all(), "theme");
  // A stored theme outside THEMES is treated like a missing one.
  return t && contains(THEMES, *t) ? *t : "system";
}

void Settings::set_theme(const std::string& theme) const {
  if (!contains(THEMES, theme)) throw ValueError(unknown_value_message("Unknown theme: ", theme, THEMES));
  update([&](Json& obj) {
    obj["theme"] = theme;
    return true;
  });
}

std::string Settings::get_startup_tab() const {
  auto t = text_or_null(read_all(), "startup_tab");
  return t && contains(STARTUP_TABS, *t) ? *t : "last";
}

void Settings::set_startup_tab(const std::string& tab) const {
  if (!contains(STARTUP_TABS, tab)) throw ValueError(unknown_value_message("Unknown tab: ", tab, STARTUP_TABS));
  update([&](Json& obj) {
    obj["startup_tab"] = tab;
    return true;
  });
}

std::optional<LastView> Settings::get_last_view() const {
  Json obj = read_all();
  auto it = obj.find("last_view");
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  const Json& v = *it;
  // The tab is the one required part; without it the whole view is dropped.
  if (!v.contains("tab") || !v["tab"].is_string()) return std::nullopt;
  LastView lv;
  lv.tab = v["tab"].get<std::string>();
  lv.section = text_or_null(v, "section");
  lv.db_path = text_or_null(v, "db_path");
  std::optional<std::string> active = text_or_null(obj, "active_db_path");
  // Filters come back only when the view was saved for the database that is active now. A view
  // saved under /a.db while /b.db is active returns its tab and section but no filters. Two
  // missing paths compare equal, so filters survive when neither is recorded.
  if (lv.db_path == active && v.contains("filters") && v["filters"].is_object()) lv.filters = v["filters"];
  return lv;
}

void Settings::set_last_view(const std::string& tab, const std::optional<std::string>& section,
                             const std::optional<Json>& filters, const std::optional<std::string>& db_path) const {
  update([&](Json& obj) {
    Json clean = Json::object();
    if (filters && filters->is_object()) {
      // Scalars are flattened to text, so 5 is stored as "5". Nulls, arrays, nested objects and
      // empty texts are left out.
      for (auto& [k, v] : filters->items()) {
        std::string text;
        if (v.is_boolean()) {
          text = py_bool(v.get<bool>());
        } else if (v.is_number_integer()) {
          text = v.dump();
        } else if (v.is_number_float()) {
          text = py_float_repr(v.get<double>());
        } else if (v.is_string()) {
          text = v.get<std::string>();
        } else {
          continue;
        }
        if (!text.empty()) clean[k] = text;
      }
    }
    Json view;
    view["tab"] = tab;
    view["section"] = section ? Json(*section) : Json(nullptr);
    view["filters"] = clean;
    // Falls back to the active path in the same loaded object, which is the value get_last_view
    // later compares against.
    std::optional<std::string> path = db_path ? db_path : text_or_null(obj, "active_db_path");
    view["db_path"] = path ? Json(*path) : Json(nullptr);
    obj["last_view"] = view;
    return true;
  });
}

ResultsDisplay Settings::get_results_display() const {
  Json obj = read_all();
  ResultsDisplay d;
  auto it = obj.find("results_display");
  if (it == obj.end() || !it->is_object()) return d;
  // Each flag falls back separately, so one missing or mistyped flag does not reset the others.
  d.show_net = bool_or(*it, "show_net", true);
  d.show_no_showdown = bool_or(*it, "show_no_showdown", true);
  d.show_showdown = bool_or(*it, "show_showdown", true);
  d.show_ev = bool_or(*it, "show_ev", true);
  return d;
}

void Settings::set_results_display(const ResultsDisplay& d) const {
  // Replaces the whole stored object, so the caller must fill in all the flags, including those it
  // does not mean to change.
  update([&](Json& obj) {
    Json v;
    v["show_net"] = d.show_net;
    v["show_no_showdown"] = d.show_no_showdown;
    v["show_showdown"] = d.show_showdown;
    v["show_ev"] = d.show_ev;
    obj["results_display"] = v;
    return true;
  });
}

std::string Settings::get_strength_split() const {
  auto s = text_or_null(read_all(), "strength_split");
  return s && contains(STRENGTH_SPLITS, *s) ? *s : "Low Pair";
}

void Settings::set_strength_split(const std::string& split) const {
  if (!contains(STRENGTH_SPLITS, split)) {
    throw ValueError(unknown_value_message("Unknown hand-strength split: ", split, STRENGTH_SPLITS));
  }
  update([&](Json& obj) {
    obj["strength_split"] = split;
    return true;
  });
}

std::string Settings::get_training_difficulty() const {
  auto s = text_or_null(read_all(), "training_difficulty");
  return s && contains(TRAINING_DIFFICULTIES, *s) ? *s : "standard";
}

int64_t Settings::get_fade_floor() const { return std::max<int64_t>(0, int_or(read_all(), "fade_floor", 20)); }

void Settings::set_training_settings(const std::optional<std::string>& difficulty,
                                     const std::optional<int64_t>& fade_floor) const {
  // Checked before update, so a refused difficulty also keeps a fade_floor passed with it from
  // being stored.
  if (difficulty && !contains(TRAINING_DIFFICULTIES, *difficulty)) {
    throw ValueError(unknown_value_message("unknown difficulty ", *difficulty, TRAINING_DIFFICULTIES));
  }
  update([&](Json& obj) {
    if (difficulty) obj["training_difficulty"] = *difficulty;
    // A negative floor is stored as 0 rather than refused.
    if (fade_floor) obj["fade_floor"] = std::max<int64_t>(0, *fade_floor);
    return true;
  });
}

Json Settings::get_library_settings() const {
  Json obj = read_all();
  Json out;
  out["extra_dirs"] = text_list(obj, "library_extra_dirs");
  Json env_dirs = Json::array();
  // The variable is read on each call and split at semicolons, with blank pieces skipped: "/a;;/b"
  // gives two entries. They stay under their own key, apart from the stored directories.
  if (const char* v = std::getenv("TARNHOLLOW_LIBRARY_EXTRA_DIRS")) {
    for (const auto& piece : split(v, ";")) {
      std::string t = trim_unicode(piece);
      if (!t.empty()) env_dirs.push_back(t);
    }
  }
  out["env_extra_dirs"] = env_dirs;
  double budget = 20.0;
  if (auto it = obj.find("library_cache_budget_gb"); it != obj.end() && it->is_number() && !it->is_boolean()) {
    budget = it->get<double>();
    if (!std::isfinite(budget)) budget = 20.0;
  }
  // A smaller stored budget is raised on reading: 0.5 in the file comes back as 1.0.
  out["cache_budget_gb"] = std::max(1.0, budget);
  out["source_url"] = text_or_null(obj, "library_source_url").value_or("");
  return out;
}

void Settings::set_library_settings(const std::optional<std::vector<std::string>>& extra_dirs,
                                    const std::optional<double>& cache_budget_gb) const {
  // Written as a negated comparison so that NaN, for which >= is false, is refused too.
  if (cache_budget_gb && !(*cache_budget_gb >= 1.0)) {
    throw ValueError("the library cache budget must be at least 1 GB");
  }
  update([&](Json& obj) {
    // A null list keeps the stored directories, while an empty one clears them. Entries are
    // trimmed before the duplicate check, so " /a" and "/a" become one, in first-seen order.
    if (extra_dirs) {
      std::vector<std::string> clean;
      for (const auto& d : *extra_dirs) {
        std::string t = trim_unicode(d);
        if (!t.empty() && !contains(clean, t)) clean.push_back(t);
      }
      obj["library_extra_dirs"] = clean;
    }
    if (cache_budget_gb) obj["library_cache_budget_gb"] = *cache_budget_gb;
    return true;
  });
}

// All values come from one snapshot, so the version and digest belong to the same saved state.
// Missing texts become "", but the two timestamps stay null when absent.
Json Settings::get_drill_sync() const {
  Json obj = read_all();
  Json out;
  out["enabled"] = bool_or(obj, "drill_sync_enabled", false);
  out["timezone"] = text_or_null(obj, "drill_sync_timezone").value_or("");
  out["bundle_version"] = std::max<int64_t>(0, int_or(obj, "drill_sync_bundle_version", 0));
  out["bundle_digest"] = text_or_null(obj, "drill_sync_bundle_digest").value_or("");
  out["results_seq"] = std::max<int64_t>(0, int_or(obj, "drill_sync_results_seq", 0));
  auto lp = text_or_null(obj, "drill_sync_last_push_at");
  auto ll = text_or_null(obj, "drill_sync_last_pull_at");
  out["last_push_at"] = lp ? Json(*lp) : Json(nullptr);
  out["last_pull_at"] = ll ? Json(*ll) : Json(nullptr);
  return out;
}

}  // namespace th::api
