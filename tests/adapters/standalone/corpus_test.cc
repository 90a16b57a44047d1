// The standalone parsers over the real exports of the corpus: every hand of
// an in-scope file parses and passes the conformance check, except the hands
// listed here with the reason they must fail; out-of-scope files never give a
// hand of a game the system does not model.
#include <gtest/gtest.h>

#include <set>

#include "adapters/conformance.h"
#include "adapters/registry.h"

namespace th::adapters {
namespace {

using testing::check_corpus_file;
using testing::scope_rows;

// Hands of in-scope files that must fail, and the message they fail with.
struct ExpectedFailure {
  const char* file;
  const char* message;
};
const ExpectedFailure kExpectedFailures[] = {
    // The stakes line has no date or time at all.
    {"888/fpdb__NLHE-10max-Free-202004.space.delimiter.txt",
     "could not parse timestamp from hand header"},
    // Both seats have blank screen names.
    {"888/fpdb__NLHE-USD-50.00-100.00-201406.blank.player.names.txt", "empty screen name in seat 2"},
};

// Hands whose printed figures do not add up (the site paid out more chips
// than were put in); they parse, but money conservation cannot hold.
const std::set<std::string> kSiteArithmeticFaults = {
    "partypoker/fpdb__NLHE-MTT-USD-50-5-202104.bad.math.txt",
};

bool in_scope_game(const std::string& game) {
  static const std::set<std::string> kGames = {"NLHE", "PLHE", "PLO", "PLO5", "PLO6", "NLO"};
  return kGames.count(game) > 0;
}

TEST(StandaloneCorpus, InScopeFilesParseAndConform) {
  auto rows = scope_rows();
  if (rows.empty()) GTEST_SKIP() << "corpus not found at " << testing::corpus_dir();
  int files = 0, hands = 0;
  for (const auto& row : rows) {
    if (!row.in_scope || (row.site != "888" && row.site != "partypoker" && row.site != "ipoker"))
      continue;
    SCOPED_TRACE(row.path);
    ++files;
    auto parser = make_adapter(row.site);
    testing::FileCheck check = check_corpus_file(*parser, row.path);
    int expected_failures = 0;
    for (const auto& e : kExpectedFailures) {
      if (row.path != e.file) continue;
      ++expected_failures;
      bool seen = false;
      for (auto it = check.failures.begin(); it != check.failures.end(); ++it) {
        if (it->find(std::string("\"") + e.message + "\"") != std::string::npos) {
          check.failures.erase(it);
          seen = true;
          break;
        }
      }
      EXPECT_TRUE(seen) << "expected failure \"" << e.message << "\" not reported";
    }
    if (kSiteArithmeticFaults.count(row.path)) {
      EXPECT_EQ(check.failures.size(), 1u);
      check.failures.clear();
    }
    for (const auto& f : check.failures) ADD_FAILURE() << f;
    EXPECT_EQ(check.hands + expected_failures, row.hands);
    hands += check.hands;
  }
  EXPECT_EQ(files, 13 + 7 + 31);
  EXPECT_GT(hands, 550);
}

// Out-of-scope files of these folders: nothing crashes, and no file of a game
// the system does not model gives a hand.
TEST(StandaloneCorpus, UnmodelledGamesAreRefused) {
  auto rows = scope_rows();
  if (rows.empty()) GTEST_SKIP() << "corpus not found at " << testing::corpus_dir();
  for (const auto& row : rows) {
    if (row.in_scope || (row.site != "888" && row.site != "partypoker" && row.site != "ipoker"))
      continue;
    SCOPED_TRACE(row.path);
    auto parser = make_adapter(row.site);
    ParseResult res = parser->parse_file(testing::read_file_bytes(testing::corpus_dir() + "/" + row.path));
    if (!in_scope_game(row.game) && row.game != "mixed") {
      EXPECT_TRUE(res.hands.empty()) << res.hands.size() << " hands of " << row.game << " stored";
    }
  }
}

}  // namespace
}  // namespace th::adapters
