// Site detection: which site's parser wrote a hand-history text, and the
// per-file split of a text that may interleave several sites' hands.
//
// Nobody tells the importer which site wrote an export: a parser claims a
// text only when its signature occurs in it and one of its hands actually
// parses, tried in DETECTION_ORDER (most specific first).
//
// Thread-safe: pure functions over the immutable parser registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace th::adapters {

// Site ids, most specific first; every registry site exactly once.
const std::vector<std::string>& DETECTION_ORDER();

// Characters of a text that detection looks at first.
inline constexpr size_t DETECTION_SAMPLE_CHARS = 200'000;
// Hands tried per parse test.
inline constexpr size_t DETECTION_MAX_TRIES = 5;

// The id of the site whose parser wrote `text` (UTF-8), or nullopt when no
// parser claims it (a readme, a summary, an unsupported site). Never throws
// for any text.
std::optional<std::string> detect_site(std::string_view text);

// Hand texts of one file grouped by site: one entry for an ordinary export,
// several (ascending site id) for a file interleaving sites' hands, none when
// nothing claims the file. Never throws for any text.
std::vector<std::pair<std::string, std::vector<std::string>>> split_by_site(std::string_view text);

}  // namespace th::adapters
