/*
 * Builds one long-lived parser per supported poker site from a single constant table and looks
 * parsers and display labels up by site id. The first call to an accessor or lookup builds the
 * shared tables, and later calls read them unchanged. make_adapter bypasses them, running the
 * site's factory again so the caller owns a separate parser.
 */
#include "adapters/registry.h"

#include "adapters/family_sites.h"
#include "adapters/standalone/standalone.h"

namespace th::adapters {
namespace {

struct Entry {
  const char* id;
  const char* label;
  std::unique_ptr<SiteAdapter> (*make)();
};

// Row order carries over to the id, adapter and label lists. Ids must be unique, since lookups
// stop at the first match.
const Entry kEntries[] = {
    {"gg", "GGPoker", make_gg_adapter},
    {"pokerstars", "PokerStars", make_pokerstars_adapter},
    {"wpn", "WPN (Winning Poker Network)", make_wpn_adapter},
    {"coinpoker", "CoinPoker", make_coinpoker_adapter},
    {"888", "888poker", make_888_adapter},
    {"betclic", "Betclic", make_betclic_adapter},
    {"winamax", "Winamax", make_winamax_adapter},
    {"unibet", "Unibet", make_unibet_adapter},
    {"partypoker", "PartyPoker", make_partypoker_adapter},
    {"ipoker", "iPoker (session XML)", make_ipoker_adapter},
    {"chico", "Chico (BetOnline, TigerGaming, SportsBetting)", make_chico_adapter},
    {"ignition", "Ignition / Bodog / Bovada", make_ignition_adapter},
    {"pokerbros", "PokerBros", make_pokerbros_adapter},
};

struct Tables {
  std::vector<std::string> ids;
  std::vector<std::unique_ptr<SiteAdapter>> owned;
  std::vector<std::pair<std::string, const SiteAdapter*>> adapters;
  std::vector<std::pair<std::string, std::string>> labels;
  Tables() {
    for (const Entry& e : kEntries) {
      ids.emplace_back(e.id);
      owned.push_back(e.make());
      // The raw pointer stays valid when `owned` grows: only the unique_ptrs move, not the parsers
      // they hold.
      adapters.emplace_back(e.id, owned.back().get());
      labels.emplace_back(e.id, e.label);
    }
  }
};

const Tables& tables() {
  // Initialisation is thread-safe, but a factory must not call back into tables() while it runs.
  static const Tables t;
  return t;
}

}  // namespace

const std::vector<std::string>& site_ids() { return tables().ids; }

const std::vector<std::pair<std::string, const SiteAdapter*>>& SITE_ADAPTERS() {
  return tables().adapters;
}

const std::vector<std::pair<std::string, std::string>>& SITE_LABELS() { return tables().labels; }

// Matching is exact, so "GG" does not find "gg". An unknown id gives nullptr here, whereas
// site_label and make_adapter throw KeyError.
const SiteAdapter* find_adapter(std::string_view site_id) {
  for (const auto& [id, a] : tables().adapters) {
    if (id == site_id) return a;
  }
  return nullptr;
}

const std::string& site_label(std::string_view site_id) {
  for (const auto& [id, label] : tables().labels) {
    if (id == site_id) return label;
  }
  throw KeyError(std::string(site_id));
}

std::unique_ptr<SiteAdapter> make_adapter(std::string_view site_id) {
  for (const Entry& e : kEntries) {
    if (site_id == e.id) return e.make();
  }
  throw KeyError(std::string(site_id));
}

}  // namespace th::adapters
