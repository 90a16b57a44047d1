// Placeholders for the standalone parsers until they land: each claims
// nothing and refuses every hand with "parser not available".
#include <string>

#include "adapters/standalone/standalone.h"

namespace th::adapters {
namespace {

// The site name is its sole state, so the four factories below share this one class and differ in
// the string they pass.
class PendingAdapter : public SiteAdapter {
 public:
  explicit PendingAdapter(std::string site) : site_(std::move(site)) {}
  const std::string& site_name() const override { return site_; }
  bool has_detect_signature() const override { return true; }
  // Reports a signature that no text matches; hand_starts stays consistent with it by returning no
  // offsets.
  bool signature_found(std::string_view) const override { return false; }
  std::vector<size_t> hand_starts(std::string_view) const override { return {}; }
  std::vector<std::string> split_hands(std::string_view text) const override {
    // Blank text gives no pieces. Anything else comes back whole as one piece, so a file with text
    // leads to one refusal from parse_hand instead of an empty result.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
    return {std::string(text)};
  }
  ohh::OHHDocument parse_hand(std::string_view) const override {
    throw ParseError("parser not available: " + site_);
  }

 private:
  std::string site_;
};

}  // namespace

std::unique_ptr<SiteAdapter> make_888_adapter() { return std::make_unique<PendingAdapter>("888poker"); }
std::unique_ptr<SiteAdapter> make_partypoker_adapter() {
  return std::make_unique<PendingAdapter>("PartyPoker");
}
std::unique_ptr<SiteAdapter> make_betclic_adapter() { return std::make_unique<PendingAdapter>("Betclic"); }
std::unique_ptr<SiteAdapter> make_ipoker_adapter() { return std::make_unique<PendingAdapter>("Ipoker"); }

}  // namespace th::adapters
