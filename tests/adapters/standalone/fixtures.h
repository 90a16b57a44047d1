// Helpers for the standalone parser tests: reading corpus files, parsing
// one hand, and looking at a document's actions compactly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/conformance.h"
#include "adapters/registry.h"

namespace th::adapters::standalone_testing {

// The text of a corpus file (relative to the corpus folder), or "" when the
// corpus is absent (callers skip).
inline std::string corpus_text(const std::string& rel) {
  return testing::read_file_bytes(testing::corpus_dir() + "/" + rel);
}

#define SKIP_WITHOUT_CORPUS(text)                                      \
  if ((text).empty()) GTEST_SKIP() << "corpus not found at " << testing::corpus_dir()

// Parses a whole file with the parser of `site`.
inline ParseResult parse(const std::string& site, const std::string& text) {
  return make_adapter(site)->parse_file(text);
}

// The single hand of `text`; fails the test when it does not parse.
inline ohh::OHHHand one_hand(const std::string& site, const std::string& text) {
  ParseResult r = parse(site, text);
  EXPECT_TRUE(r.errors.empty()) << (r.errors.empty() ? "" : r.errors[0].message);
  EXPECT_EQ(r.hands.size(), 1u);
  return r.hands.empty() ? ohh::OHHHand{} : r.hands[0].ohh;
}

// The message `parse_hand` throws for `text` ("" when it parses).
inline std::string parse_error(const std::string& site, const std::string& text) {
  try {
    make_adapter(site)->parse_hand(text);
  } catch (const ParseError& e) {
    return e.what();
  }
  return "";
}

// A round's actions as "<player>:<action>:<amount>[:allin]" texts.
inline std::vector<std::string> actions_of(const ohh::Round& r) {
  std::vector<std::string> out;
  for (const auto& a : r.actions) {
    std::string s = std::to_string(a.player_id.value_or(-1)) + ":" + a.action + ":" +
                    ohh::real_text(a.amount);
    if (a.is_allin) s += ":allin";
    out.push_back(s);
  }
  return out;
}

inline std::vector<std::string> streets_of(const ohh::OHHHand& h) {
  std::vector<std::string> out;
  for (const auto& r : h.rounds) out.push_back(r.street);
  return out;
}

}  // namespace th::adapters::standalone_testing
