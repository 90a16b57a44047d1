// Onboarding progress and interface preferences kept in the settings file.
#include "api/app_state.h"
#include "api/router.h"
#include "api/routes.h"

namespace th::api {

namespace {

// Shared by the four onboarding routes. The three that change something call their setter first
// and then this, so their reply shows what the settings hold afterwards rather than an echo of the
// request.
Json onboarding_json(const Settings& s) {
  OnboardingState st = s.get_onboarding_state();
  return Json{{"completed", st.completed}, {"dismissed_steps", st.dismissed_steps}};
}

// Runs a setter, turning its refusal into 400 with the setter's message.
template <typename Fn>
void refuse_as_400(Fn&& fn) {
  // Only ValueError becomes a 400. Any other exception leaves this function unchanged, so a
  // failure that is not a refusal keeps its own type.
  try {
    fn();
  } catch (const ValueError& e) {
    throw BadRequest(e.what());
  }
}

// Answers {"view": null} when no view is saved. Otherwise all four keys are present and an absent
// optional is written as null, so a client can read section, filters and db_path without testing
// for the key.
Json last_view_json(const Settings& s) {
  auto v = s.get_last_view();
  if (!v) return Json{{"view", nullptr}};
  Json view;
  view["tab"] = v->tab;
  view["section"] = v->section ? Json(*v->section) : Json(nullptr);
  view["filters"] = v->filters ? *v->filters : Json(nullptr);
  view["db_path"] = v->db_path ? Json(*v->db_path) : Json(nullptr);
  return Json{{"view", view}};
}

Json results_display_json(const ResultsDisplay& d) {
  return Json{{"show_net", d.show_net},
              {"show_no_showdown", d.show_no_showdown},
              {"show_showdown", d.show_showdown},
              {"show_ev", d.show_ev}};
}

// Sends the list of difficulties along with the current values, so a client can build its choices
// from the same reply.
Json training_json(const Settings& s) {
  return Json{{"difficulty", s.get_training_difficulty()},
              {"fade_floor", s.get_fade_floor()},
              {"difficulties", TRAINING_DIFFICULTIES}};
}

// Gathers two sources: the startup entry for available, reason and enabled, and the settings for
// the tab. The reason and the exe path are null when there is none.
Json startup_json(const AppState& app) {
  auto [available, reason] = app.startup_entry.available();
  auto exe = StartupEntry::app_exe();
  Json out;
  out["available"] = available;
  out["unavailable_reason"] = reason ? Json(*reason) : Json(nullptr);
  // The && stops early: when the entry is unavailable, is_enabled() is not called and enabled is
  // reported as false.
  out["enabled"] = available && app.startup_entry.is_enabled();
  out["tab"] = app.settings.get_startup_tab();
  out["tabs"] = STARTUP_TABS;
  out["exe"] = exe ? Json(*exe) : Json(nullptr);
  return out;
}

}  // namespace

void register_settings_routes(Router& r) {
  r.get("/onboarding/state", "onboarding_state",
        [](Request& q) -> Reply { return onboarding_json(q.app.settings); });
  r.post("/onboarding/complete", "onboarding_complete", [](Request& q) -> Reply {
    q.app.settings.set_onboarding_completed(true);
    return onboarding_json(q.app.settings);
  });
  r.post("/onboarding/dismiss", "onboarding_dismiss", [](Request& q) -> Reply {
    Inputs in(q);
    auto step = in.body_str("step_id", true);
    // The dereference below relies on done() having ended the request when a required field was
    // missing, so done() must stay between the reads and the first use. The other handlers follow
    // the same order.
    in.done();
    q.app.settings.dismiss_onboarding_step(*step);
    return onboarding_json(q.app.settings);
  });
  r.post("/onboarding/reset", "onboarding_reset", [](Request& q) -> Reply {
    q.app.settings.reset_onboarding();
    return onboarding_json(q.app.settings);
  });

  r.get("/settings/theme", "get_theme",
        [](Request& q) -> Reply { return Json{{"theme", q.app.settings.get_theme()}}; });
  r.post("/settings/theme", "set_theme", [](Request& q) -> Reply {
    Inputs in(q);
    auto theme = in.body_str("theme", true);
    in.done();
    // A refused theme leaves the handler here as a 400. After an accepted one the reply reads the
    // theme back from the settings.
    refuse_as_400([&] { q.app.settings.set_theme(*theme); });
    return Json{{"theme", q.app.settings.get_theme()}};
  });

  r.get("/settings/startup", "get_startup", [](Request& q) -> Reply { return startup_json(q.app); });
  r.post("/settings/startup", "set_startup", [](Request& q) -> Reply {
    Inputs in(q);
    auto enabled = in.body_bool("enabled");
    auto tab = in.body_str("tab");
    in.done();
    // Each field is applied only when it was sent: a body with just "tab" leaves the startup entry
    // untouched. A refused tab throws before the entry is switched.
    if (tab) refuse_as_400([&] { q.app.settings.set_startup_tab(*tab); });
    if (enabled) refuse_as_400([&] { q.app.startup_entry.set_enabled(*enabled); });
    return startup_json(q.app);
  });

  r.get("/settings/last-view", "get_last_view", [](Request& q) -> Reply { return last_view_json(q.app.settings); });
  r.post("/settings/last-view", "set_last_view", [](Request& q) -> Reply {
    Inputs in(q);
    auto tab = in.body_str("tab", true);
    auto section = in.body_str("section");
    auto filters = in.body_object("filters");
    auto db_path = in.body_str("db_path");
    in.done();
    // Only the tab is required. The other three are handed on as optionals, so the setter can tell
    // a field that was left out from one with a value.
    q.app.settings.set_last_view(*tab, section, filters, db_path);
    return last_view_json(q.app.settings);
  });

  r.get("/settings/results-display", "get_results_display",
        [](Request& q) -> Reply { return results_display_json(q.app.settings.get_results_display()); });
  r.post("/settings/results-display", "set_results_display", [](Request& q) -> Reply {
    Inputs in(q);
    ResultsDisplay d;
    auto net = in.body_bool("show_net", true);
    auto nsd = in.body_bool("show_no_showdown", true);
    auto ev = in.body_bool("show_ev", true);
    // Unlike the other three flags this one may be left out, and it then counts as true. A body
    // with show_net false, show_no_showdown true and show_ev true is stored with show_showdown
    // true.
    auto sd = in.body_bool("show_showdown");
    in.done();
    d.show_net = *net;
    d.show_no_showdown = *nsd;
    d.show_ev = *ev;
    d.show_showdown = sd.value_or(true);
    q.app.settings.set_results_display(d);
    return results_display_json(q.app.settings.get_results_display());
  });

  r.get("/settings/strength-split", "get_strength_split", [](Request& q) -> Reply {
    return Json{{"split", q.app.settings.get_strength_split()}, {"options", STRENGTH_SPLITS}};
  });
  r.post("/settings/strength-split", "set_strength_split", [](Request& q) -> Reply {
    Inputs in(q);
    auto split = in.body_str("split", true);
    in.done();
    refuse_as_400([&] { q.app.settings.set_strength_split(*split); });
    return Json{{"split", q.app.settings.get_strength_split()}, {"options", STRENGTH_SPLITS}};
  });

  r.get("/settings/training", "get_training", [](Request& q) -> Reply { return training_json(q.app.settings); });
  r.post("/settings/training", "set_training", [](Request& q) -> Reply {
    Inputs in(q);
    auto difficulty = in.body_str("difficulty");
    auto fade_floor = in.body_int("fade_floor");
    in.done();
    // Both optionals go to the setter in one call, so one refusal answers for the pair and no
    // partly applied step is visible in this handler.
    refuse_as_400([&] { q.app.settings.set_training_settings(difficulty, fade_floor); });
    return training_json(q.app.settings);
  });
}

}  // namespace th::api
