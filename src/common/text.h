// Text helpers shared by every module: quoting values in messages the way
// clients expect them, list forms, and related small transforms.
// Thread-safe: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace th {

// A value quoted for a message: 'x', or "x" when the text holds a single
// quote and no double quote (backslashes and the chosen quote escaped).
std::string py_quote(std::string_view s);

// A list of texts in message form: ['dark', 'light', 'system'].
std::string py_list(const std::vector<std::string>& items);

}  // namespace th
