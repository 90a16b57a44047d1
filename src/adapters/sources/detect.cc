#include "adapters/sources/detect.h"

#include <algorithm>
#include <map>

#include "adapters/registry.h"
#include "common/utf8.h"

namespace th::adapters {

const std::vector<std::string>& DETECTION_ORDER() {
  static const std::vector<std::string> order = {
      "ipoker", "betclic",    "winamax", "unibet",     "coinpoker", "pokerbros", "chico",
      "ignition", "pokerstars", "gg",    "888",        "partypoker", "wpn"};
  return order;
}

namespace {

// True when one of the first few chunks of `text` parses. The last chunk is
// left out only when the text was cut to the sample (it may be a torn hand);
// a whole file's last hand is as good as any other, and for a file with a
// single readable hand it is the only one.
bool parse_test(const SiteAdapter& parser, std::string_view text, bool was_cut) {
  std::vector<std::string> chunks;
  try {
    chunks = parser.split_hands(text);
  } catch (...) {
    return false;
  }
  if (chunks.empty()) return false;
  if (was_cut && chunks.size() >= 2) chunks.pop_back();
  size_t tries = std::min(chunks.size(), DETECTION_MAX_TRIES);
  for (size_t i = 0; i < tries; ++i) {
    try {
      parser.parse_hand(chunks[i]);
      return true;
    } catch (...) {
    }
  }
  return false;
}

bool parses_any(const SiteAdapter& parser, const std::vector<std::string>& hands) {
  size_t tries = std::min(hands.size(), DETECTION_MAX_TRIES);
  for (size_t i = 0; i < tries; ++i) {
    try {
      parser.parse_hand(hands[i]);
      return true;
    } catch (...) {
    }
  }
  return false;
}

std::string_view trim_ws(std::string_view s) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string> detect_site(std::string_view text) {
  std::string sample_buf;
  std::string_view sample = text;
  bool cut = false;
  if (text.size() > DETECTION_SAMPLE_CHARS) {
    // The sample counts characters; a byte cut may only shorten it further.
    sample_buf = utf8_prefix(text, DETECTION_SAMPLE_CHARS);
    if (sample_buf.size() < text.size()) {
      sample = sample_buf;
      cut = true;
    }
  }
  std::vector<const SiteAdapter*> candidates;
  std::vector<std::string> ids;
  for (const auto& id : DETECTION_ORDER()) {
    const SiteAdapter* p = find_adapter(id);
    if (!p) continue;
    bool found = false;
    try {
      found = p->signature_found(sample);
    } catch (...) {
    }
    if (found) {
      candidates.push_back(p);
      ids.push_back(id);
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (parse_test(*candidates[i], sample, cut)) return ids[i];
  }
  if (cut) {
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (parse_test(*candidates[i], text, false)) return ids[i];
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::vector<std::string>>> split_by_site(std::string_view text) {
  // position -> index into DETECTION_ORDER of the first site marking it
  std::map<size_t, size_t> marks;
  const auto& order = DETECTION_ORDER();
  for (size_t k = 0; k < order.size(); ++k) {
    const SiteAdapter* p = find_adapter(order[k]);
    if (!p) continue;
    std::vector<size_t> starts;
    try {
      starts = p->hand_starts(text);
    } catch (...) {
      continue;
    }
    for (size_t pos : starts) marks.emplace(pos, k);  // an earlier site keeps its claim
  }
  std::vector<bool> seen(order.size(), false);
  size_t distinct = 0;
  for (const auto& [pos, k] : marks) {
    if (!seen[k]) {
      seen[k] = true;
      ++distinct;
    }
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  if (distinct <= 1) {
    auto site = detect_site(text);
    if (!site) return out;
    std::vector<std::string> hands;
    try {
      hands = find_adapter(*site)->split_hands(text);
    } catch (...) {
      return out;
    }
    out.emplace_back(*site, std::move(hands));
    return out;
  }
  std::map<std::string, std::vector<std::string>> groups;  // ascending site id
  for (auto it = marks.begin(); it != marks.end(); ++it) {
    auto next = std::next(it);
    size_t end = next == marks.end() ? text.size() : next->first;
    std::string_view piece = trim_ws(text.substr(it->first, end - it->first));
    if (piece.empty()) continue;
    groups[order[it->second]].emplace_back(piece);
  }
  for (auto& [site, hands] : groups) {
    if (parses_any(*find_adapter(site), hands)) out.emplace_back(site, std::move(hands));
  }
  return out;
}

}  // namespace th::adapters
