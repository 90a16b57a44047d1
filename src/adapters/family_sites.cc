// Temporary: the family members arrive with the family parser.
#include "adapters/family_sites.h"

#include "adapters/standalone/standalone.h"

namespace th::adapters {
namespace {
class NotYet : public SiteAdapter {
 public:
  explicit NotYet(std::string s) : site_(std::move(s)) {}
  const std::string& site_name() const override { return site_; }
  bool signature_found(std::string_view) const override { return false; }
  std::vector<size_t> hand_starts(std::string_view) const override { return {}; }
  std::vector<std::string> split_hands(std::string_view t) const override {
    return {std::string(t)};
  }
  ohh::OHHDocument parse_hand(std::string_view) const override {
    throw ParseError("parser not available: " + site_);
  }

 private:
  std::string site_;
};
}  // namespace
std::unique_ptr<SiteAdapter> make_gg_adapter() { return std::make_unique<NotYet>("GGPoker"); }
std::unique_ptr<SiteAdapter> make_pokerstars_adapter() { return std::make_unique<NotYet>("PokerStars"); }
std::unique_ptr<SiteAdapter> make_wpn_adapter() { return std::make_unique<NotYet>("WPN"); }
std::unique_ptr<SiteAdapter> make_coinpoker_adapter() { return std::make_unique<NotYet>("CoinPoker"); }
std::unique_ptr<SiteAdapter> make_chico_adapter() { return std::make_unique<NotYet>("Chico"); }
std::unique_ptr<SiteAdapter> make_ignition_adapter() { return std::make_unique<NotYet>("Ignition"); }
std::unique_ptr<SiteAdapter> make_pokerbros_adapter() { return std::make_unique<NotYet>("PokerBros"); }
std::unique_ptr<SiteAdapter> make_winamax_adapter() { return std::make_unique<NotYet>("Winamax"); }
std::unique_ptr<SiteAdapter> make_unibet_adapter() { return std::make_unique<NotYet>("Unibet"); }
}  // namespace th::adapters
