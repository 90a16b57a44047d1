// Factories of the four parsers that are not PokerStars-style text: 888poker,
// PartyPoker, Betclic and iPoker session XML. The registry calls these.
// Thread-safe: each returns a new stateless parser.
#pragma once

#include <memory>

#include "adapters/site_parser.h"

namespace th::adapters {

std::unique_ptr<SiteAdapter> make_888_adapter();         // site id "888"
std::unique_ptr<SiteAdapter> make_partypoker_adapter();  // site id "partypoker"
std::unique_ptr<SiteAdapter> make_betclic_adapter();     // site id "betclic"
std::unique_ptr<SiteAdapter> make_ipoker_adapter();      // site id "ipoker"

}  // namespace th::adapters
