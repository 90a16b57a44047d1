// The synthetic hand-history generator writes text the parsers read, every
// hand conserving money, and the same seed gives the same bytes.
#include <filesystem>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>

#include "adapters/registry.h"
#include "conformance.h"
#include "hhgen/hhgen.h"

namespace th::adapters {
namespace {

// The process id in the name keeps two test runs at the same time out of each other's folder. What
// an earlier process with the same id left behind is removed, and the folder is not created here:
// the caller gets a path where nothing exists yet.
std::string temp_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             (name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  return dir.string();
}

TEST(Hhgen, GeneratedHandsParseAndConserveMoney) {
  for (const char* s : {"pokerstars", "gg"}) {
    SCOPED_TRACE(s);
    hhgen::Options opt;
    opt.site = s;
    opt.hands = 2000;
    opt.players = 60;
    opt.seed = 7;
    // 2000 hands at 700 a file make files of 700, 700 and 600 hands, hence the three paths
    // expected below.
    opt.hands_per_file = 700;
    std::string dir = temp_dir(std::string("hhgen_test_") + s);
    auto paths = hhgen::generate_to_dir(opt, dir);
    EXPECT_EQ(paths.size(), 3u);
    const SiteAdapter& parser = *find_adapter(s == std::string("gg") ? "gg" : "pokerstars");
    int hands = 0, showdowns = 0, allins = 0, multiway = 0, heroes = 0, sidepots = 0;
    for (const auto& p : paths) {
      ParseResult r = parser.parse_file(testing::read_file_bytes(p));
      for (const auto& e : r.errors) ADD_FAILURE() << p << ": " << e.message;
      for (const auto& d : r.hands) {
        const auto& h = d.ohh;
        ++hands;
        EXPECT_TRUE(testing::HandConforms(d));
        // Adds 1 for a hand with a known hero, so the total of 2000 below means that no hand lacks
        // one.
        heroes += h.hero_player_id.has_value();
        showdowns += h.rounds.back().street == "Showdown";
        sidepots += h.pots.size() > 1 || (!h.pots.empty() && h.pots[0].player_wins.size() > 1);
        int flop_players = 0;
        for (const auto& r2 : h.rounds) {
          for (const auto& a : r2.actions) allins += a.is_allin;
          if (r2.street == "Flop") {
            // A player may act more than once on the flop, so ids are gathered in a set: bet,
            // call, raise, call by two players counts as 2.
            std::set<int> ids;
            for (const auto& a : r2.actions) ids.insert(*a.player_id);
            flop_players = static_cast<int>(ids.size());
          }
        }
        multiway += flop_players >= 3;
      }
    }
    EXPECT_EQ(hands, 2000);
    EXPECT_EQ(heroes, 2000);
    // These are floors, not exact counts: they show that the hands reach varied situations,
    // without tying the test to one random sequence.
    EXPECT_GT(showdowns, 50);
    EXPECT_GT(allins, 20);
    EXPECT_GT(multiway, 20);
    std::filesystem::remove_all(dir);
  }
}

TEST(Hhgen, SameSeedSameBytes) {
  hhgen::Options opt;
  opt.hands = 300;
  opt.players = 20;
  opt.seed = 3;
  auto a = hhgen::generate(opt), b = hhgen::generate(opt);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a[0].text, b[0].text);
  opt.seed = 4;
  EXPECT_NE(hhgen::generate(opt)[0].text, a[0].text);
  // The registry has an adapter for 888, but the generator must refuse it as a site.
  opt.site = "888";
  EXPECT_THROW(hhgen::generate(opt), std::invalid_argument);
}

}  // namespace
}  // namespace th::adapters
