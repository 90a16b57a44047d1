// Factories of the nine PokerStars-style family members. The registry calls
// these. Thread-safe: each returns a new stateless parser.
#pragma once

#include <memory>

#include "adapters/site_parser.h"

namespace th::adapters {

std::unique_ptr<SiteAdapter> make_gg_adapter();
std::unique_ptr<SiteAdapter> make_pokerstars_adapter();
std::unique_ptr<SiteAdapter> make_wpn_adapter();
std::unique_ptr<SiteAdapter> make_coinpoker_adapter();
std::unique_ptr<SiteAdapter> make_chico_adapter();
std::unique_ptr<SiteAdapter> make_ignition_adapter();
std::unique_ptr<SiteAdapter> make_pokerbros_adapter();
std::unique_ptr<SiteAdapter> make_winamax_adapter();
std::unique_ptr<SiteAdapter> make_unibet_adapter();

}  // namespace th::adapters
