// Usage events: the one call every part of the service records feature usage
// through ("import_started", "import_completed", milestones such as
// "first_import_completed").
//
// Events carry only feature and screen names, counts and durations, never
// poker data (hands, cards, results, stakes, screen names, file paths).
//
// The usage log (the local events file, its opt-in, milestones and upload)
// will fill this in; until it exists an event is dropped here and nothing is
// written anywhere.
//
// Thread-safe.
#pragma once

#include <string_view>

#include "common/json.h"

namespace th {

// Records `event` with `props` (a JSON object) when the user's usage-log
// opt-in allows. With `once`, the event is a milestone: recorded the first
// time only, per installation. Returns whether an event line was written.
// Never throws. Today it writes nothing and returns false.
bool track(std::string_view event, const Json& props = Json::object(), bool once = false) noexcept;

}  // namespace th
