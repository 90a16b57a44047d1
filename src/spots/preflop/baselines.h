// Solver preflop baselines: loading `baselines.v1.json` (frequencies per
// spot for one simulation) and `ranges.v1.json` (per-hand strategies), the
// comparison block of the overview (frequency flags, range-composition flags
// with the sampling-noise rule, top disagreements) and the grading of single
// preflop decisions.
//
// Absent is never zero: a null summary value or an action listed under
// `missing` means the simulation has no figure; it shows as no data and never
// raises a flag. A simulation matches the user's hands by the number of
// players dealt in (not the seated roster).
//
// Thread-safety: a loaded PreflopBaselines is immutable except for its ranges,
// which load once on first use under a once-flag; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "spots/preflop/aggregate.h"
#include "spots/preflop/events.h"

namespace th::spots {

inline constexpr int SCHEMA_VERSION = 1;
inline constexpr double FLAG_PP = 5.0;
inline constexpr int64_t MIN_MATCHED_N = 20;
inline constexpr double COMPOSITION_TV = 0.3;
inline constexpr double NOISE_MULTIPLE = 2.0;
inline constexpr int64_t MIN_ACTION_N = 30;
inline constexpr size_t TOP_DISAGREEMENTS = 10;
inline constexpr double TOP_MIN_GAP_PP = 15.0;
inline constexpr int64_t TOP_MIN_HANDS = 3;
inline constexpr double MIN_HAND_WEIGHT = 0.000001;
inline constexpr double OVERSIZE_TOLERANCE = 0.25;
// Action keys, least to most aggressive.
inline constexpr std::array<const char*, 3> GRADE_ACTIONS = {"F", "C", "R"};

struct BaselineSim {
  std::string id;
  int table_size = 0;
  double stack_bb = 0, rake_pct = 0, rake_cap_bb = 0;
  bool no_flop_no_drop = false;
  std::optional<std::string> source_file;
};

struct BaselineSummaryRow {
  std::string stat;
  std::optional<double> value;  // fraction
  std::optional<std::string> unavailable_reason;
};

struct BaselineRow {
  std::string metric;
  std::string spot_id;
  std::string hero;
  std::optional<std::string> vs;
  std::optional<double> size_bb;
  std::map<std::string, double> actions;  // "R", "C", "F" -> fraction
  std::vector<std::string> missing;
  std::optional<double> reach;
  std::vector<double> sizes_bb;
  std::vector<std::string> callers;

  // The fraction of `action` when the row offers it (listed and not missing).
  std::optional<double> offered(const std::string& action) const;
};

// One hand of a spot in the ranges file.
struct RangeHand {
  bool present = false;
  double w = 0, n = 0;
  std::map<std::string, double> fractions;  // "R", "C", "F" as listed
};
using SpotRanges = std::vector<RangeHand>;  // 169, in ALL_STARTING_HANDS order

struct PreflopBaselines {
  std::string dir;
  std::string path;
  BaselineSim sim;
  std::vector<BaselineSummaryRow> summary;
  std::vector<BaselineRow> rows;

  // Grid rows by metric and key: "rfi" by hero; "vs_open", "vs_3bet" by
  // (hero, vs); "squeeze_spot", "vs_squeeze" by (hero, vs, callers). Several
  // sizes of one key keep file order.
  std::vector<const BaselineRow*> find(const std::string& metric, const std::string& hero,
                                       const std::optional<std::string>& vs = std::nullopt,
                                       const std::vector<std::string>* callers = nullptr) const;

  // The ranges of `spot_id` (loaded from ranges.v1.json beside the file on
  // first use), or null.
  const SpotRanges* ranges_for(const std::string& spot_id) const;
  bool has_ranges() const;

  // ranges, loaded once
  mutable std::once_flag ranges_once;
  mutable std::shared_ptr<std::map<std::string, SpotRanges>> ranges;
};

// Reads `baselines.v1.json` in `dir`. `sim_id` picks a simulation; without it
// the file must hold exactly one. Returns null when the file is absent.
// Throws th::ValueError (wrong schema version, several sims, unknown sim,
// malformed values), th::KeyError (missing key) or th::OSError.
std::shared_ptr<PreflopBaselines> load_baselines(const std::string& dir,
                                                 const std::optional<std::string>& sim_id = {});

// Reads the ranges of `sim_id` from `path`. Throws th::ValueError ("{path}:
// schema_version ...", "{path}: no ranges for sim ...") or th::OSError.
std::map<std::string, SpotRanges> load_ranges(const std::string& path, const std::string& sim_id);

// The preflop size bucket label of a size, or nullopt without one.
std::optional<std::string> bucket_for(std::optional<double> size_bb);

// The frequency flag of a cell, or null.
Json compare(const BaselineRow* row, const OpportunityCounts* user);

// Per starting hand: how often the user held it in a spot and took each action.
struct HandActionCounts {
  int64_t n = 0, R = 0, C = 0, F = 0;
};
using HeroHandCounts = std::vector<HandActionCounts>;  // 169

// The total variation a player of exactly distribution `q` (over hands) shows
// by chance over `n` actions; 1.0 when n is 0.
double sampling_noise(const std::vector<double>& q, int64_t n);

// The composition of the user's action ranges against the spot's ranges,
// per offered action ({"R": {...}, ...}), or null.
Json composition(const BaselineRow& row, const SpotRanges& ranges, const HeroHandCounts& hero);

// The summary comparison, per stat of the file. `user` maps stat names to the
// user's percentage (absent or nullopt: no value).
Json compare_summary(const PreflopBaselines& b,
                     const std::map<std::string, std::optional<double>>& user);

// The overview's "baseline" block over the filtered events.
Json baseline_block(const PreflopBaselines& b, const EventSet& set, const ContextMask& mask);

// ---------------------------------------------------------------- grading

// The baseline row a decision is graded against, or null (see the matching
// rules: RFI unopened without callers; vs open / squeeze spot facing an open;
// vs 3-bet / vs squeeze facing a re-raise of the user's raise; sizes matched
// by bucket, or within OVERSIZE_TOLERANCE in "6bb+").
const BaselineRow* row_for(const PreflopBaselines& b, const EventSet& set,
                           const HeroPreflopDecision& e);

struct PreflopGradeRow {
  int64_t hand_id = 0;
  std::string node_id;  // the row's spot_id
  std::string actor;    // the user's position
  std::string real_action;        // "Fold", "Call", "Raise"
  std::string taken_action_code;  // "F", "C", "R"
  std::optional<std::string> tier;
  std::optional<double> taken_freq;
  std::string hand_label;
};
Json to_json(const PreflopGradeRow& g);

enum class GradeSkip { kNone, kUncoveredSpot, kNoHoleCards };

// Grades one decision; `skip` says why nothing came back.
std::optional<PreflopGradeRow> grade_event(const PreflopBaselines& b, const EventSet& set,
                                           const HeroPreflopDecision& e, GradeSkip* skip = nullptr);

struct HandGrades {
  std::vector<PreflopGradeRow> rows;
  int64_t uncovered_spot = 0;
  int64_t no_hole_cards = 0;
};
// Grades every given decision (one hand's, usually).
HandGrades grade_hand_events(const PreflopBaselines& b, const EventSet& set,
                             const std::vector<const HeroPreflopDecision*>& events);

}  // namespace th::spots
