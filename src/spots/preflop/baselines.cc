/*
 * Compares a player's preflop decisions with solver output kept in two JSON files, and grades
 * single decisions against it. load_baselines reads the per-spot action fractions up front, while
 * the per-hand ranges are read on first use and then shared by later lookups on the same
 * PreflopBaselines. baseline_block turns an event set into a report: it counts the player's
 * actions by spot, pairs the counts with baseline rows and flags large gaps in frequency or in
 * hand mix. grade_hand_events takes the other path, where row_for picks the row for one decision
 * and grade_event rates the action taken by how often the solver takes it with that hand.
 * Fractions from the files run on a 0 to 1 scale and the player's figures are percentages, so
 * comparisons multiply the baseline by 100.
 */
#include "spots/preflop/baselines.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numbers>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "common/fileutil.h"
#include "common/numfmt.h"
#include "common/text.h"
#include "spots/starting_hands.h"

namespace th::spots {

namespace fs = std::filesystem;

namespace {

// A required key of a JSON object (KeyError with the key when absent).
const Json& need(const Json& obj, const char* key) {
  // A key that is present but null passes, so callers that accept null must test for it
  // themselves. The returned reference points into obj and lives no longer than it does.
  if (!obj.is_object()) throw TypeError("expected an object holding '" + std::string(key) + "'");
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(key);
  return *it;
}

// Absent and null both give nullopt. A value of another type makes get throw a JSON exception,
// which the two loaders turn into a ValueError naming the file.
std::optional<std::string> opt_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> opt_number(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

// Parse errors are rethrown with the path in front, because the JSON library's own message does
// not say which file was bad. The read stays outside the try, so its errors pass through
// unchanged.
Json parse_file(const std::string& path) {
  std::string text = read_file(path);
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw ValueError(path + ": " + e.what());
  }
}

// Sorted so that an error message lists the ids in the same order however the object iterates.
std::string sorted_ids(const Json& sims) {
  std::vector<std::string> ids;
  for (auto it = sims.begin(); it != sims.end(); ++it) ids.push_back(it.key());
  std::sort(ids.begin(), ids.end());
  return py_list(ids);
}

// Position of a label in all_starting_hands, or -1 if it is not there. The map is built once, on
// the first call, and gives the index shared by SpotRanges, HeroHandCounts and the label list.
int label_index(const std::string& label) {
  static const std::map<std::string, int> index = [] {
    std::map<std::string, int> m;
    const auto& labels = all_starting_hands();
    for (size_t i = 0; i < labels.size(); ++i) m[labels[i]] = static_cast<int>(i);
    return m;
  }();
  auto it = index.find(label);
  return it == index.end() ? -1 : it->second;
}

double r2(double x) { return round_half_even(x, 2); }
double r1(double x) { return round_half_even(x, 1); }

Json opt_json(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// An action listed in missing counts as not offered even when actions holds a number for it, so
// missing is checked first. Callers must keep nullopt apart from 0.0: the first means there is
// nothing to compare, the second that the solver never takes the action.
std::optional<double> BaselineRow::offered(const std::string& action) const {
  if (std::find(missing.begin(), missing.end(), action) != missing.end()) return std::nullopt;
  auto it = actions.find(action);
  if (it == actions.end()) return std::nullopt;
  return it->second;
}

// ---------------------------------------------------------------- loading

std::shared_ptr<PreflopBaselines> load_baselines(const std::string& dir,
                                                 const std::optional<std::string>& sim_id) {
  // A directory without the file gives a null pointer, not an error. A file that exists but cannot
  // be used throws, so callers can tell "no baselines" from "bad baselines".
  const std::string path = (fs::path(dir) / "baselines.v1.json").string();
  if (!fs::exists(path)) return nullptr;
  Json doc = parse_file(path);
  try {
    const Json& version = need(doc, "schema_version");
    // The integer test comes first because get would convert a float: a version written as 1.0 is
    // refused rather than rounded into a match.
    if (!(version.is_number_integer() && version.get<int64_t>() == SCHEMA_VERSION)) {
      throw ValueError(path + ": schema_version " + version.dump() + ", expected " +
                       std::to_string(SCHEMA_VERSION));
    }
    const Json& sims = need(doc, "sims");
    if (!sims.is_object()) throw ValueError(path + ": sims is not an object");
    std::string id;
    // With no sim_id the file must hold exactly one sim. Zero or several is an error that lists
    // the choices, so a sim is never picked silently.
    if (sim_id) {
      if (!sims.contains(*sim_id)) {
        throw ValueError(path + ": no sim " + *sim_id + "; have " + sorted_ids(sims));
      }
      id = *sim_id;
    } else if (sims.size() != 1) {
      throw ValueError(path + " holds " + std::to_string(sims.size()) +
                       " sims; say which: " + sorted_ids(sims));
    } else {
      id = sims.begin().key();
    }
    auto b = std::make_shared<PreflopBaselines>();
    b->dir = dir;
    b->path = path;
    const Json& s = sims.at(id);
    b->sim.id = id;
    b->sim.table_size = need(s, "table_size").get<int>();
    b->sim.stack_bb = need(s, "stack_bb").get<double>();
    b->sim.rake_pct = need(s, "rake_pct").get<double>();
    b->sim.rake_cap_bb = need(s, "rake_cap_bb").get<double>();
    // Optional key: when it is absent or null the struct's default stays in place.
    if (auto it = s.find("no_flop_no_drop"); it != s.end() && !it->is_null()) {
      b->sim.no_flop_no_drop = it->get<bool>();
    }
    b->sim.source_file = opt_text(s, "source_file");
    for (const Json& r : need(doc, "rows")) {
      // Rows of other sims are dropped before their remaining fields are read, so a fault in those
      // fields cannot stop this sim from loading.
      if (need(r, "sim").get<std::string>() != id) continue;
      std::string metric = need(r, "metric").get<std::string>();
      if (metric == "summary") {
        BaselineSummaryRow row;
        row.stat = need(r, "stat").get<std::string>();
        // The value key must exist but may be null. Null leaves row.value unset, and
        // compare_summary then reports the stat without a baseline, next to its
        // unavailable_reason.
        const Json& v = need(r, "value");
        if (!v.is_null()) row.value = v.get<double>();
        row.unavailable_reason = opt_text(r, "unavailable_reason");
        b->summary.push_back(std::move(row));
        continue;
      }
      BaselineRow row;
      row.metric = metric;
      row.hero = need(r, "hero").get<std::string>();
      // The fallback joins metric and hero, so a vs_open row for BB becomes "vs_open:BB". This id
      // is also the key ranges_for looks up, so it has to equal the spot name used in the ranges
      // file.
      row.spot_id = opt_text(r, "spot_id").value_or(metric + ":" + row.hero);
      row.vs = opt_text(r, "vs");
      row.size_bb = opt_number(r, "size_bb");
      if (auto it = r.find("actions"); it != r.end() && !it->is_null()) {
        for (auto a = it->begin(); a != it->end(); ++a) {
          // A null fraction is not stored, which makes offered treat the action as not offered
          // instead of as 0%.
          if (!a->is_null()) row.actions[a.key()] = a->get<double>();
        }
      }
      if (auto it = r.find("missing"); it != r.end() && !it->is_null()) {
        row.missing = it->get<std::vector<std::string>>();
      }
      row.reach = opt_number(r, "reach");
      if (auto it = r.find("sizes_bb"); it != r.end() && !it->is_null()) {
        row.sizes_bb = it->get<std::vector<double>>();
      }
      if (auto it = r.find("callers"); it != r.end() && !it->is_null()) {
        row.callers = it->get<std::vector<std::string>>();
      }
      // File order is kept and matters: row_for takes the first row that fits, and baseline_block
      // keeps the first row for each cell key.
      b->rows.push_back(std::move(row));
    }
    return b;
  } catch (const nlohmann::json::exception& e) {
    throw ValueError(path + ": " + e.what());
  }
}

// Reads the ranges of one sim into a map from spot id to per-hand entries. It throws on a wrong
// version or an unknown sim; ensure_ranges catches that and carries on without ranges.
std::map<std::string, SpotRanges> load_ranges(const std::string& path, const std::string& sim_id) {
  Json doc = parse_file(path);
  try {
    const Json& version = need(doc, "schema_version");
    if (!(version.is_number_integer() && version.get<int64_t>() == SCHEMA_VERSION)) {
      throw ValueError(path + ": schema_version " + version.dump() + ", expected " +
                       std::to_string(SCHEMA_VERSION));
    }
    const Json& sims = need(doc, "sims");
    if (!sims.is_object() || !sims.contains(sim_id)) {
      throw ValueError(path + ": no ranges for sim " + sim_id + "; have " +
                       (sims.is_object() ? sorted_ids(sims) : std::string("[]")));
    }
    std::map<std::string, SpotRanges> out;
    const Json& spots = sims.at(sim_id);
    for (auto s = spots.begin(); s != spots.end(); ++s) {
      // Sized to the full list of starting hands, so entry i always means label i. Hands the file
      // leaves out keep a default entry, which is why readers test present before using the
      // numbers.
      SpotRanges hands(all_starting_hands().size());
      for (auto h = s->begin(); h != s->end(); ++h) {
        int i = label_index(h.key());
        // Labels that are not starting hands are skipped, and the rest of the spot still loads.
        if (i < 0) continue;
        RangeHand rh;
        rh.present = true;
        // A missing w or n becomes 0, and since composition multiplies the two, such a hand adds
        // nothing to the solver's mix.
        rh.w = opt_number(*h, "w").value_or(0.0);
        rh.n = opt_number(*h, "n").value_or(0.0);
        for (const char* a : GRADE_ACTIONS) {
          // Only fractions given in the file are stored, so an absent action stays distinct from
          // one played 0% of the time.
          if (auto v = opt_number(*h, a)) rh.fractions[a] = *v;
        }
        hands[i] = std::move(rh);
      }
      out[s.key()] = std::move(hands);
    }
    return out;
  } catch (const nlohmann::json::exception& e) {
    throw ValueError(path + ": " + e.what());
  }
}

// Returns matches in file order as pointers into rows, so they go stale if rows is changed. A null
// callers means no filter on callers, while a pointer to an empty list matches only rows that have
// none.
std::vector<const BaselineRow*> PreflopBaselines::find(
    const std::string& metric, const std::string& hero, const std::optional<std::string>& vs,
    const std::vector<std::string>* callers) const {
  std::vector<const BaselineRow*> out;
  for (const BaselineRow& r : rows) {
    if (r.metric != metric || r.hero != hero) continue;
    // An rfi spot has no raiser to face, so vs is ignored for that metric. For the others the
    // optionals must be equal, which means an omitted vs matches only rows without one.
    if (metric != "rfi" && r.vs != vs) continue;
    if (callers && r.callers != *callers) continue;
    out.push_back(&r);
  }
  return out;
}

namespace {
void ensure_ranges(const PreflopBaselines& b) {
  // call_once makes concurrent first readers wait for a single load. The outcome, including an
  // empty map after a failure, is kept for the life of the object, so a ranges file added later is
  // not noticed.
  std::call_once(b.ranges_once, [&b] {
    auto empty = std::make_shared<std::map<std::string, SpotRanges>>();
    std::string path = (fs::path(b.dir) / "ranges.v1.json").string();
    if (!fs::exists(path)) {
      b.ranges = empty;
      return;
    }
    try {
      b.ranges = std::make_shared<std::map<std::string, SpotRanges>>(load_ranges(path, b.sim.id));
    } catch (const std::exception& e) {
      // A bad ranges file costs only the per-hand features. It is logged and replaced by an empty
      // map, so the action fractions stay usable and ranges is never null afterwards.
      spdlog::warn("preflop ranges refused: {}", e.what());
      b.ranges = empty;
    }
  });
}
}  // namespace

// Null when the spot has no ranges. The pointer refers to the map held by this object, so it must
// not outlive it.
const SpotRanges* PreflopBaselines::ranges_for(const std::string& spot_id) const {
  ensure_ranges(*this);
  auto it = ranges->find(spot_id);
  return it == ranges->end() ? nullptr : &it->second;
}

bool PreflopBaselines::has_ranges() const {
  ensure_ranges(*this);
  return !ranges->empty();
}

// NaN is treated like an absent size, so it never reaches the bucketing function.
std::optional<std::string> bucket_for(std::optional<double> size_bb) {
  if (!size_bb || std::isnan(*size_bb)) return std::nullopt;
  return bucket_preflop_size(*size_bb);
}

// ---------------------------------------------------------------- comparison

Json compare(const BaselineRow* row, const OpportunityCounts* user) {
  // Returning nullptr yields JSON null, meaning no flag. That covers a missing side and too few
  // opportunities as well as a gap below the threshold.
  if (!row || !user || user->opportunities < MIN_MATCHED_N) return nullptr;
  const std::pair<const char*, double> user_pct[] = {
      {"R", user->raise_pct()}, {"C", user->call_pct()}, {"F", user->fold_pct()}};
  std::optional<std::pair<std::string, double>> best;
  for (const auto& [action, pct] : user_pct) {
    auto frac = row->offered(action);
    if (!frac) continue;
    // Gap in percentage points, rounded to one decimal before it is compared. A hero raising 30%
    // against a fraction of 0.22 gives 30 - 22 = +8.0, direction "more". The FLAG_PP test below
    // therefore sees the rounded number.
    double delta = r1(pct - 100.0 * *frac);
    // Keeps the largest gap by size, whatever its sign. The strict comparison leaves ties with the
    // earlier action in R, C, F order: +6.0 on R and -6.0 on C reports R.
    if (!best || std::fabs(delta) > std::fabs(best->second)) best = {action, delta};
  }
  if (!best || std::fabs(best->second) < FLAG_PP) return nullptr;
  return Json{{"action", best->first},
              {"delta_pp", best->second},
              {"direction", best->second > 0 ? "more" : "less"}};
}

// Estimates the total variation distance that chance alone would put between q and n hands drawn
// from it. For q = {0.5, 0.5} and n = 100 each term is sqrt(0.5 / 314.16), about 0.040, and half
// the sum is about 0.040. With no draws it returns 1.0, the largest distance possible.
double sampling_noise(const std::vector<double>& q, int64_t n) {
  if (n <= 0) return 1.0;
  double sum = 0.0;
  for (double p : q) {
    if (p <= 0) continue;
    // The square root is the mean absolute error of a share under the normal approximation, which
    // overshoots for rare hands. The true mean cannot exceed 2p, so that is the cap: p = 0.001
    // with n = 10 gives about 0.008, cut to 0.002.
    sum += std::min(std::sqrt(2.0 * p * (1.0 - p) / (std::numbers::pi * static_cast<double>(n))),
                    2.0 * p);
  }
  return 0.5 * sum;
}

// For each offered action, compares which hands make up the hero's use of it with which hands make
// up the solver's. Both ranges and hero must hold one entry per starting hand, in label order,
// because they are indexed together.
Json composition(const BaselineRow& row, const SpotRanges& ranges, const HeroHandCounts& hero) {
  const auto& labels = all_starting_hands();
  Json out = Json::object();
  for (const char* action : {"R", "C", "F"}) {
    if (!row.offered(action)) continue;
    const size_t H = labels.size();
    std::vector<double> solver(H, 0.0), user(H, 0.0);
    double st = 0, ut = 0;
    for (size_t i = 0; i < H; ++i) {
      const RangeHand& rh = ranges[i];
      if (rh.present) {
        auto f = rh.fractions.find(action);
        // The solver's weight for a hand is w times n times the fraction, so hands that seldom get
        // to the spot count for little even if they always take the action.
        if (f != rh.fractions.end()) solver[i] = rh.w * rh.n * f->second;
      }
      const HandActionCounts& h = hero[i];
      user[i] = static_cast<double>(action[0] == 'R' ? h.R : action[0] == 'C' ? h.C : h.F);
      st += solver[i];
      ut += user[i];
    }
    // Nobody takes the action, so there is no mix to compare and the action is left out of the
    // result.
    if (st == 0 && ut == 0) continue;
    std::vector<double> q(H, 0.0), p(H, 0.0);
    double tv = 0.0;
    for (size_t i = 0; i < H; ++i) {
      // Shares are normalised per side. If one side is empty its shares stay 0 and the distance
      // comes to 0.5 rather than 1; an empty hero side also makes hero_n 0.
      q[i] = st > 0 ? solver[i] / st : 0.0;
      p[i] = ut > 0 ? user[i] / ut : 0.0;
      tv += std::fabs(p[i] - q[i]);
    }
    // Half the summed differences gives a distance from 0 to 1. Shares of {0.6, 0.4} against {0.5,
    // 0.5} differ by 0.1 twice, giving 0.1.
    tv *= 0.5;
    struct Gap {
      double gap;
      size_t i;
    };
    std::vector<Gap> gaps;
    for (size_t i = 0; i < H; ++i) {
      const HandActionCounts& h = hero[i];
      if (h.n < TOP_MIN_HANDS) continue;
      // This list uses a different measure from the distance above: how often the hero takes the
      // action when holding this hand, not the hand's share of the action.
      double hero_freq = user[i] / static_cast<double>(h.n);
      double solver_frac = 0.0;
      if (ranges[i].present) {
        auto f = ranges[i].fractions.find(action);
        if (f != ranges[i].fractions.end()) solver_frac = f->second;
      }
      double diff = std::fabs(hero_freq - solver_frac);
      if (diff * 100.0 < TOP_MIN_GAP_PP) continue;
      // Weighting by n ranks hands by roughly how many decisions were out of line. A gap of 0.3
      // over 20 hands scores 6 and goes ahead of 0.5 over 10, which scores 5.
      gaps.push_back(Gap{diff * static_cast<double>(h.n), i});
    }
    // A stable sort leaves equal gaps in starting-hand order, so the output is repeatable.
    std::stable_sort(gaps.begin(), gaps.end(),
                     [](const Gap& a, const Gap& b) { return a.gap > b.gap; });
    Json top = Json::array();
    for (size_t k = 0; k < gaps.size() && k < TOP_DISAGREEMENTS; ++k) {
      size_t i = gaps[k].i;
      const HandActionCounts& h = hero[i];
      const RangeHand& rh = ranges[i];
      // Stays null when the solver has no figure for this hand and action, although the gap above
      // was computed as if the fraction were 0.
      Json solver_freq = nullptr;
      if (rh.present) {
        auto f = rh.fractions.find(action);
        if (f != rh.fractions.end()) solver_freq = round_half_even(100.0 * f->second, 0);
      }
      top.push_back(Json{
          {"hand", labels[i]},
          {"hero_share", r1(100.0 * p[i])},
          {"solver_share", r1(100.0 * q[i])},
          {"hero_freq",
           h.n > 0 ? Json(round_half_even(100.0 * user[i] / static_cast<double>(h.n), 0))
                   : Json(nullptr)},
          {"hero_n", h.n},
          {"solver_freq", solver_freq},
          {"solver_reach", rh.present ? r2(rh.w) : 0.0}});
    }
    const int64_t hero_n = static_cast<int64_t>(ut);
    double noise = sampling_noise(q, hero_n);
    // Three conditions must hold together: enough hero actions, a distance that is large in
    // itself, and one well above sampling noise. The last keeps small samples from being flagged
    // for ordinary scatter.
    bool flag = hero_n >= MIN_ACTION_N && tv >= COMPOSITION_TV && tv >= NOISE_MULTIPLE * noise;
    // off counts the hands past the gap threshold, while top holds at most TOP_DISAGREEMENTS of
    // them, so off can be larger than the list.
    out[action] = Json{{"tv", round_half_even(tv, 3)},
                       {"noise", round_half_even(noise, 3)},
                       {"hero_n", hero_n},
                       {"flag", flag},
                       {"off", static_cast<int64_t>(gaps.size())},
                       {"top", std::move(top)}};
  }
  if (out.empty()) return nullptr;
  return out;
}

// The user map holds percentages and b.summary holds fractions. The hero key is written only when
// both sides have a value; flag is always present and is null when there is nothing to report.
Json compare_summary(const PreflopBaselines& b,
                     const std::map<std::string, std::optional<double>>& user) {
  Json out = Json::object();
  for (const BaselineSummaryRow& s : b.summary) {
    Json item;
    std::optional<double> base;
    if (s.value) base = r2(100.0 * *s.value);
    item["baseline"] = opt_json(base);
    item["unavailable_reason"] = opt_json(s.unavailable_reason);
    item["flag"] = nullptr;
    auto it = user.find(s.stat);
    if (base && it != user.end() && it->second) {
      double hero = *it->second;
      item["hero"] = r2(hero);
      // Uses the unrounded baseline, and rounds only for output. A hero at 24.0 against 0.185 has
      // a delta of 5.5, which becomes a "more" flag if it reaches FLAG_PP.
      double delta = hero - 100.0 * *s.value;
      if (std::fabs(delta) >= FLAG_PP) {
        item["flag"] = Json{{"delta_pp", r1(delta)}, {"direction", delta > 0 ? "more" : "less"}};
      }
    }
    out[s.stat] = std::move(item);
  }
  return out;
}

namespace {

Json row_json(const BaselineRow& r) {
  // Goes through offered, so an action listed in missing shows as null and not as 0.
  auto pct = [&](const char* a) -> Json {
    auto f = r.offered(a);
    return f ? Json(r2(100.0 * *f)) : Json(nullptr);
  };
  return Json{{"metric", r.metric},     {"spot_id", r.spot_id},   {"hero", r.hero},
              {"vs", opt_json(r.vs)},   {"size_bb", opt_json(r.size_bb)},
              {"sizes_bb", r.sizes_bb}, {"callers", r.callers},   {"raise_pct", pct("R")},
              {"call_pct", pct("C")},   {"fold_pct", pct("F")},   {"missing", r.missing},
              {"reach", opt_json(r.reach)}};
}

Json hero_json(const OpportunityCounts* c) {
  if (!c) return nullptr;
  return Json{{"opportunities", c->opportunities},
              {"raise_pct", c->raise_pct()},
              {"call_pct", c->call_pct()},
              {"fold_pct", c->fold_pct()}};
}

// Converts position codes to the text form used in baseline rows, so that find can compare the two
// lists directly.
std::vector<std::string> caller_texts(const std::vector<PositionCode>& codes) {
  std::vector<std::string> out;
  for (PositionCode p : codes) out.push_back(position_text(p));
  return out;
}

// Per-hand counts of the events passing `keep`.
HeroHandCounts hand_counts(const EventSet& set, const ContextMask& mask,
                           const std::function<bool(const HeroPreflopDecision&)>& keep) {
  HeroHandCounts out(all_starting_hands().size());
  for (const HeroPreflopDecision& e : set.events) {
    if (!mask(e.context) || !keep(e)) continue;
    const HeroHandContext& c = set.contexts[e.context];
    int i = starting_hand_index(c.card1, c.card2);
    // Decisions without recognised hole cards are left out, so these totals can be lower than the
    // opportunity counts for the same spot.
    if (i < 0) continue;
    HandActionCounts& h = out[i];
    // n rises with exactly one of R, C or F, so the three always add up to n. Whatever is neither
    // a raise nor a call counts as a fold.
    ++h.n;
    if (e.hero_action == PreflopAction::kRaise) ++h.R;
    else if (e.hero_action == PreflopAction::kCall) ++h.C;
    else ++h.F;
  }
  return out;
}

}  // namespace

// Builds the whole comparison report for the hands the mask lets through. Only hands dealt to as
// many players as the sim's table are used, since frequencies at another table size are not
// comparable.
Json baseline_block(const PreflopBaselines& b, const EventSet& set, const ContextMask& mask) {
  const int table = b.sim.table_size;
  auto matched = [&](const HeroPreflopDecision& e) {
    return set.contexts[e.context].num_dealt == table;
  };
  // Adds the condition that nobody has called in the pot. Squeeze spots need callers by
  // definition, so they are filtered with matched instead.
  auto plain = [&](const HeroPreflopDecision& e) { return matched(e) && e.callers_in_pot == 0; };
  auto matched_ctx = [&](const HeroHandContext& c) { return c.num_dealt == table; };
  int64_t matched_hands = 0;
  for (size_t i = 0; i < set.contexts.size(); ++i) {
    if (mask(static_cast<uint32_t>(i)) && matched_ctx(set.contexts[i])) ++matched_hands;
  }

  // Summary.
  PreflopSummary s = preflop_summary(set, mask, plain, matched_ctx);
  // No opportunities gives nullopt rather than 0%, which stops compare_summary from flagging a
  // stat that never came up.
  auto stat = [](const PreflopStat& st) -> std::optional<double> {
    if (st.opportunities == 0) return std::nullopt;
    return st.pct();
  };
  // These three are counted from the events directly, because squeezes need the callers that plain
  // filters out. Facing one open raise, the caller count separates a cold-call chance from a
  // squeeze chance; the third covers the hero's own raise being reraised with callers in the pot.
  OpportunityCounts cold, squeeze, vs_sq;
  for (const HeroPreflopDecision& e : set.events) {
    if (!mask(e.context) || !matched(e)) continue;
    if (e.raise_count_before == 1 && e.facing_open_raise()) {
      if (e.callers_in_pot == 0) cold.add(e.hero_action);
      else squeeze.add(e.hero_action);
    } else if (e.raise_count_before == 2 && e.is_vs_own_raise() && e.callers_in_pot > 0) {
      vs_sq.add(e.hero_action);
    }
  }
  // The percentage is computed by the caller before this check runs, and is thrown away when there
  // were no opportunities.
  auto opt_pct = [](const OpportunityCounts& c, double v) -> std::optional<double> {
    if (c.opportunities == 0) return std::nullopt;
    return v;
  };
  std::map<std::string, std::optional<double>> user = {
      {"vpip", stat(s.vpip)},
      {"pfr", stat(s.pfr)},
      {"three_bet", stat(s.three_bet)},
      {"fold_to_three_bet", stat(s.fold_to_three_bet)},
      {"four_bet", stat(s.four_bet)},
      {"fold_to_four_bet", stat(s.fold_to_four_bet)},
      {"cold_call", opt_pct(cold, cold.call_pct())},
      {"squeeze", opt_pct(squeeze, squeeze.raise_pct())},
      {"fold_to_squeeze", opt_pct(vs_sq, vs_sq.fold_pct())},
  };

  // The user's matrices.
  auto rfi = rfi_by_position(set, mask, plain);
  auto vs_open = vs_open_matrix(set, mask, plain);
  auto vs_3bet = vs_3bet_matrix(set, mask, plain);
  auto bb_def = bb_defend_matrix(set, mask, plain);
  // The two squeeze matrices take matched, since plain would reject every hand that has a caller.
  auto sq_spot = squeeze_spot_matrix(set, mask, matched);
  auto vs_squeeze = vs_squeeze_matrix(set, mask, matched);

  const bool has_ranges = b.has_ranges();
  // Builds the JSON for one baseline row. Composition stays null without hero counts or without
  // ranges for the row's spot id. hand_counts walks all events again for each row that gets that
  // far, so cost grows with rows times events.
  auto cell = [&](const BaselineRow& row, const OpportunityCounts* counts,
                  const std::function<bool(const HeroPreflopDecision&)>& spot_events) {
    Json c;
    c["baseline"] = row_json(row);
    c["hero"] = hero_json(counts);
    c["flag"] = compare(&row, counts);
    c["composition"] = nullptr;
    if (counts && has_ranges) {
      if (const SpotRanges* r = b.ranges_for(row.spot_id)) {
        c["composition"] = composition(row, *r, hand_counts(set, mask, spot_events));
      }
    }
    return c;
  };
  // Null when the hero never had the spot; hero_json and compare both accept that and give null.
  // The pointer refers into the matrix passed in, so the matrix must outlive its use.
  auto find_in = [](const auto& m, const auto& key) -> const OpportunityCounts* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &it->second;
  };

  Json rfi_cells = Json::object(), vs_open_cells = Json::object(), bb_cells = Json::object(),
       vs_3bet_cells = Json::object(), sq_cells = Json::object(), vsq_cells = Json::object();
  for (const BaselineRow& row : b.rows) {
    PositionCode hero = position_code(row.hero);
    PositionCode vs = row.vs ? position_code(*row.vs) : NO_POSITION;
    if (row.metric == "rfi") {
      // The first row for a position wins and later duplicates are ignored, as in the other cell
      // groups below.
      if (rfi_cells.contains(row.hero)) continue;
      rfi_cells[row.hero] = cell(row, find_in(rfi, hero), [&](const HeroPreflopDecision& e) {
        return plain(e) && e.raise_count_before == 0 && e.hero_position == hero && e.unopened();
      });
    } else if (row.metric == "vs_open" && row.vs) {
      auto spot = [&, hero, vs](const HeroPreflopDecision& e) {
        return plain(e) && e.raise_count_before == 1 && e.hero_position == hero &&
               e.facing_position == vs && e.facing_open_raise();
      };
      // The big blind's rows go to bb_defend, keyed by raiser and raise-size bucket, while other
      // positions are keyed as hero and raiser, for example "BTN|CO". A BB row without size_bb has
      // no bucket and gets no cell.
      if (row.hero != "BB") {
        std::string key = row.hero + "|" + *row.vs;
        if (vs_open_cells.contains(key)) continue;
        vs_open_cells[key] = cell(row, find_in(vs_open, PairKey{hero, vs}), spot);
      } else if (row.size_bb) {
        std::string bucket = bucket_preflop_size(*row.size_bb);
        std::string key = *row.vs + "|" + bucket;
        if (bb_cells.contains(key)) continue;
        bb_cells[key] = cell(row, find_in(bb_def, BucketKey{vs, size_bucket_code(*row.size_bb)}),
                             spot);
      }
    } else if (row.metric == "vs_3bet" && row.vs) {
      std::string key = row.hero + "|" + *row.vs;
      if (vs_3bet_cells.contains(key)) continue;
      vs_3bet_cells[key] =
          cell(row, find_in(vs_3bet, PairKey{hero, vs}), [&, hero, vs](const HeroPreflopDecision& e) {
            return plain(e) && e.raise_count_before == 2 && e.hero_position == hero &&
                   e.facing_position == vs && e.is_vs_own_raise();
          });
    } else if ((row.metric == "squeeze_spot" || row.metric == "vs_squeeze") && row.vs) {
      const bool is_spot = row.metric == "squeeze_spot";
      std::vector<PositionCode> callers;
      for (const std::string& c : row.callers) {
        // A caller written as "?" maps to CALLER_UNKNOWN, so the lookup key can still be built
        // when a caller's position is not known.
        PositionCode p = c == "?" ? CALLER_UNKNOWN : position_code(c);
        callers.push_back(p);
      }
      // Hero, raiser and callers form the key: SB facing a CO raise and a BTN call gives
      // "SB|CO|BTN", and further callers are joined with "+".
      std::string key = row.hero + "|" + *row.vs + "|" + join(row.callers, "+");
      Json& cells = is_spot ? sq_cells : vsq_cells;
      if (cells.contains(key)) continue;
      const auto& m = is_spot ? sq_spot : vs_squeeze;
      cells[key] = cell(row, find_in(m, SqueezeKey{hero, vs, callers}),
                        [&, hero, vs, callers, is_spot](const HeroPreflopDecision& e) {
                          if (!matched(e) || e.hero_position != hero || e.facing_position != vs) {
                            return false;
                          }
                          // e.callers is an index into the set's shared caller lists. The lists
                          // are compared element by element, so the order of the callers matters
                          // as well as who they are.
                          if (set.caller_lists[e.callers] != callers) return false;
                          return is_spot ? e.raise_count_before == 1 && e.facing_open_raise()
                                         : e.raise_count_before == 2 && e.is_vs_own_raise();
                        });
    }
  }

  Json sim{{"id", b.sim.id},
           {"table_size", b.sim.table_size},
           {"stack_bb", b.sim.stack_bb},
           {"rake_pct", b.sim.rake_pct},
           {"rake_cap_bb", b.sim.rake_cap_bb},
           {"no_flop_no_drop", b.sim.no_flop_no_drop},
           {"source_file", opt_json(b.sim.source_file)}};
  // Reports the table size and thresholds behind the result, so a reader of the JSON can tell how
  // much data it rests on and what counts as a flag.
  Json basis{{"table_size", table},
             {"matched_hands", matched_hands},
             {"flag_pp", FLAG_PP},
             {"min_n", MIN_MATCHED_N},
             {"composition_tv", COMPOSITION_TV},
             {"min_action_n", MIN_ACTION_N},
             {"has_ranges", has_ranges}};
  return Json{{"sim", std::move(sim)},
              {"basis", std::move(basis)},
              {"summary", compare_summary(b, user)},
              {"rfi", std::move(rfi_cells)},
              {"vs_open", std::move(vs_open_cells)},
              {"bb_defend", std::move(bb_cells)},
              {"vs_3bet", std::move(vs_3bet_cells)},
              {"squeeze_spot", std::move(sq_cells)},
              {"vs_squeeze", std::move(vsq_cells)}};
}

// ---------------------------------------------------------------- grading

namespace {

// A row without a size accepts every decision, even one with no recorded size; a row with a size
// needs one to compare. Below code 8, sharing a bucket is enough.
bool size_matches(const BaselineRow& row, const HeroPreflopDecision& e) {
  if (!row.size_bb) return true;
  if (!e.has_facing_size()) return false;
  const int row_code = size_bucket_code(*row.size_bb);
  const int faced_code = size_bucket_code(e.facing_size_bb);
  if (row_code != 8 && faced_code != 8) return row_code == faced_code;
  // At least one side has code 8 here, so this rejects the pairs where only one does. When both
  // do, the sizes are compared by ratio: 15 against 12 is off by 0.25 and matches only if
  // OVERSIZE_TOLERANCE is at least that.
  if (row_code != 8 || faced_code != 8) return false;
  return std::fabs(e.facing_size_bb / *row.size_bb - 1.0) <= OVERSIZE_TOLERANCE;
}

// The first fit wins, so a row without a size hides any sized rows listed after it.
const BaselineRow* first_size_match(const std::vector<const BaselineRow*>& rows,
                                    const HeroPreflopDecision& e) {
  for (const BaselineRow* r : rows) {
    if (size_matches(*r, e)) return r;
  }
  return nullptr;
}

}  // namespace

// Finds the baseline row for one decision, or null if the spot is not covered. The number of
// raises so far picks the family: none for rfi, one for vs_open or squeeze_spot, two for vs_3bet
// or vs_squeeze. Deeper raising has no rows.
const BaselineRow* row_for(const PreflopBaselines& b, const EventSet& set,
                           const HeroPreflopDecision& e) {
  const std::string hero = position_text(e.hero_position);
  if (e.raise_count_before == 0) {
    // Pots that were entered before the hero acted do not count as an rfi spot.
    if (!e.unopened() || e.callers_in_pot > 0) return nullptr;
    auto rows = b.find("rfi", hero);
    return rows.empty() ? nullptr : rows.front();
  }
  if (e.facing_position == NO_POSITION) return nullptr;
  const std::string vs = position_text(e.facing_position);
  std::vector<std::string> callers = caller_texts(set.caller_lists[e.callers]);
  if (e.raise_count_before == 1 && e.facing_open_raise()) {
    if (e.callers_in_pot > 0) {
      // Squeeze spots are matched on positions and callers alone; the size of the raise is not
      // checked, unlike in the other raised spots.
      auto rows = b.find("squeeze_spot", hero, vs, &callers);
      return rows.empty() ? nullptr : rows.front();
    }
    return first_size_match(b.find("vs_open", hero, vs), e);
  }
  if (e.raise_count_before == 2 && e.is_vs_own_raise()) {
    if (e.callers_in_pot > 0) return first_size_match(b.find("vs_squeeze", hero, vs, &callers), e);
    return first_size_match(b.find("vs_3bet", hero, vs), e);
  }
  return nullptr;
}

// The EV loss and mistake fields are constants here, and unpriced_reason says that no preflop EV
// exists. The verdict is in tier and taken_freq, which are null when no frequency could be
// compared.
Json to_json(const PreflopGradeRow& g) {
  return Json{{"hand_id", g.hand_id},
              {"street", "Preflop"},
              {"node_id", g.node_id},
              {"actor", g.actor},
              {"real_action", g.real_action},
              {"taken_action_code", g.taken_action_code},
              {"best_action_code", ""},
              {"ev_loss_bb", 0.0},
              {"is_mistake", false},
              {"off_tree", 0},
              {"tier", opt_json(g.tier)},
              {"taken_freq", opt_json(g.taken_freq)},
              {"unpriced_reason", "no_preflop_ev"},
              {"hand_label", g.hand_label}};
}

// There are three outcomes: no row, with the reason in skip; a row without a tier, when the spot
// is covered but the hand has no usable range data; and a fully graded row. skip may be null.
std::optional<PreflopGradeRow> grade_event(const PreflopBaselines& b, const EventSet& set,
                                           const HeroPreflopDecision& e, GradeSkip* skip) {
  // Written before anything else, because grade_hand_events passes in an uninitialised variable
  // and reads it after a failure.
  if (skip) *skip = GradeSkip::kNone;
  const BaselineRow* row = row_for(b, set, e);
  // Coverage is tested before hole cards, so a decision that fails on both counts as an uncovered
  // spot.
  if (!row) {
    if (skip) *skip = GradeSkip::kUncoveredSpot;
    return std::nullopt;
  }
  const HeroHandContext& c = set.contexts[e.context];
  int label = starting_hand_index(c.card1, c.card2);
  if (label < 0) {
    if (skip) *skip = GradeSkip::kNoHoleCards;
    return std::nullopt;
  }
  PreflopGradeRow g;
  g.hand_id = c.hand_id;
  g.node_id = row->spot_id;
  g.actor = position_text(e.hero_position);
  static const char* const kReal[] = {"Fold", "Call", "Raise"};
  static const char* const kCode[] = {"F", "C", "R"};
  // The enum value indexes both tables, so PreflopAction must keep fold, call and raise as 0, 1
  // and 2. Reordering it would mislabel grades without an error.
  const int a = static_cast<int>(e.hero_action);
  g.real_action = kReal[a];
  g.taken_action_code = kCode[a];
  g.hand_label = all_starting_hands()[label];
  const SpotRanges* ranges = b.ranges_for(row->spot_id);
  if (!ranges) return g;
  const RangeHand& rh = (*ranges)[label];
  // Hands the solver hardly ever brings to this spot get no tier, as their fractions mean little.
  // The negated comparison also rejects a NaN weight.
  if (!rh.present || !(rh.w > MIN_HAND_WEIGHT)) return g;
  std::vector<std::pair<std::string, double>> fr;
  double total = 0.0;
  for (const char* k : GRADE_ACTIONS) {
    auto it = rh.fractions.find(k);
    if (it == rh.fractions.end()) continue;
    // Fractions of actions the row lists as missing are dropped and the rest rescaled below. With
    // R 0.6 and C 0.2 left, the total is 0.8 and they become 0.75 and 0.25.
    if (std::find(row->missing.begin(), row->missing.end(), k) != row->missing.end()) continue;
    fr.emplace_back(k, it->second);
    total += it->second;
  }
  if (fr.empty() || !(total > 0)) return g;
  std::optional<double> taken;
  size_t modal = 0;
  for (size_t i = 0; i < fr.size(); ++i) {
    fr[i].second /= total;
    // modal is never ahead of i, so both values have already been divided by total. On a tie the
    // action that comes first in GRADE_ACTIONS stays the modal one.
    if (fr[i].second > fr[modal].second) modal = i;
    if (fr[i].first == g.taken_action_code) taken = fr[i].second;
  }
  // The action taken has no fraction among those compared, so the row goes out without a tier
  // instead of being called wrong.
  if (!taken) return g;
  g.taken_freq = *taken;
  // The solver's most frequent action is "best" whatever its share. Otherwise the rescaled
  // frequency decides: 0.035 is still "correct", 0.02 is an "inaccuracy", and 0.001 or less is
  // "wrong".
  if (fr[modal].first == g.taken_action_code) g.tier = "best";
  else if (*taken >= 0.035) g.tier = "correct";
  else if (*taken > 0.001) g.tier = "inaccuracy";
  else g.tier = "wrong";
  return g;
}

// Every event ends up in exactly one place: a row, the no_hole_cards count or the uncovered_spot
// count. Rows without a tier are still rows, so the number of rows is not the number of tiered
// decisions.
HandGrades grade_hand_events(const PreflopBaselines& b, const EventSet& set,
                             const std::vector<const HeroPreflopDecision*>& events) {
  HandGrades out;
  for (const HeroPreflopDecision* e : events) {
    GradeSkip skip;
    if (auto g = grade_event(b, set, *e, &skip)) {
      out.rows.push_back(std::move(*g));
    } else if (skip == GradeSkip::kNoHoleCards) {
      ++out.no_hole_cards;
    } else {
      ++out.uncovered_spot;
    }
  }
  return out;
}

}  // namespace th::spots
