// The registry of site parsers: site id -> parser and site id -> label, in
// the order the user sees them.
//
// Explicit tables (no static self-registration). Thread-safe: the tables are
// immutable after first use, and parsers are stateless.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/site_parser.h"

namespace th::adapters {

// Site ids in registry order: "gg", "pokerstars", "wpn", "coinpoker", "888",
// "betclic", "winamax", "unibet", "partypoker", "ipoker", "chico",
// "ignition", "pokerbros".
const std::vector<std::string>& site_ids();

// (site id, parser) in registry order. Parsers live for the whole process.
const std::vector<std::pair<std::string, const SiteAdapter*>>& SITE_ADAPTERS();

// (site id, label) in registry order, e.g. ("wpn", "WPN (Winning Poker Network)").
const std::vector<std::pair<std::string, std::string>>& SITE_LABELS();

// The parser of `site_id`, or nullptr when no such site exists.
const SiteAdapter* find_adapter(std::string_view site_id);

// The label of `site_id`. Throws th::KeyError for an unknown id.
const std::string& site_label(std::string_view site_id);

// A new parser of `site_id`. Throws th::KeyError for an unknown id.
std::unique_ptr<SiteAdapter> make_adapter(std::string_view site_id);

}  // namespace th::adapters
