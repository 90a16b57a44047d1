// Every in-scope corpus file of the nine PokerStars-style sites parses every
// hand, and every hand keeps the two invariants.
#include <filesystem>

#include <gtest/gtest.h>

#include "adapters/registry.h"
#include "conformance.h"

namespace th::adapters {
namespace {

using testing::check_corpus_file;
using testing::scope_rows;

// The parser that reads a file: files filed under "pokerstars" but converted
// from Ignition are read by the Ignition parser.
std::string reading_site(const testing::ScopeRow& r) {
  if (r.site == "pokerstars" && r.notes.find("the Ignition parser claims them") != std::string::npos)
    return "ignition";
  return r.site;
}

bool family_site(const std::string& s) {
  for (const char* f : {"gg", "pokerstars", "wpn", "coinpoker", "chico", "ignition", "pokerbros",
                        "winamax", "unibet"})
    if (s == f) return true;
  return false;
}

TEST(FamilyCorpus, EveryInScopeHandParsesAndConforms) {
  if (!std::filesystem::exists(testing::corpus_dir() + "/scope.tsv"))
    GTEST_SKIP() << "corpus folder absent: " << testing::corpus_dir();
  int files = 0, hands = 0;
  for (const auto& r : scope_rows()) {
    if (!r.in_scope || !family_site(r.site)) continue;
    std::string site = reading_site(r);
    SCOPED_TRACE(r.path);
    auto check = check_corpus_file(*find_adapter(site), r.path);
    ++files;
    hands += check.hands;
    for (const auto& f : check.failures) ADD_FAILURE() << f;
    // Hands the file counts at line starts: all parsed, except the ones the
    // notes call cut off (refused as truncated) or cancelled (skipped).
    int cut = 0;
    if (r.path.find("concatenated.partial") != std::string::npos) cut = 2;
    if (r.path.find("2.partial") != std::string::npos) cut = 2;
    EXPECT_EQ(check.truncated, cut) << r.path;
    // Hands glued to the end of a line are not counted by the table but are
    // recovered.
    int glued = r.path.find("concatenated.partial") != std::string::npos ? 2 : 0;
    EXPECT_EQ(check.hands + check.truncated + static_cast<int>(check.skipped.size()),
              r.hands + glued)
        << r.path;
  }
  EXPECT_GE(files, 80);
  EXPECT_GE(hands, 5600);
}

}  // namespace
}  // namespace th::adapters
