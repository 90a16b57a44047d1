/*
 * Checks the table of site adapters and the decoding of raw hand-history bytes to UTF-8. The
 * labels and the adapters are two lists that must hold the same ids in the same order, index by
 * index. An adapter can be looked up or made by its id, and both ways must report the same site
 * name. An unknown id gives null from the lookup but a KeyError from the other two calls.
 */
#include "adapters/registry.h"

#include <gtest/gtest.h>

namespace th::adapters {
namespace {

TEST(Registry, ListsThirteenSitesInOrderWithLabels) {
  std::vector<std::string> ids;
  for (const auto& [id, label] : SITE_LABELS()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"gg", "pokerstars", "wpn", "coinpoker", "888",
                                           "betclic", "winamax", "unibet", "partypoker",
                                           "ipoker", "chico", "ignition", "pokerbros"}));
  // A wrong size has to end the test here, because the loop below indexes thirteen entries.
  ASSERT_EQ(SITE_ADAPTERS().size(), 13u);
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(SITE_ADAPTERS()[i].first, ids[i]);
    ASSERT_NE(SITE_ADAPTERS()[i].second, nullptr);
  }
  EXPECT_EQ(site_label("wpn"), "WPN (Winning Poker Network)");
  EXPECT_EQ(site_label("ipoker"), "iPoker (session XML)");
  EXPECT_EQ(site_label("chico"), "Chico (BetOnline, TigerGaming, SportsBetting)");
  EXPECT_EQ(site_label("ignition"), "Ignition / Bodog / Bovada");
  EXPECT_EQ(find_adapter("nope"), nullptr);
  EXPECT_THROW(site_label("nope"), KeyError);
  EXPECT_THROW(make_adapter("nope"), KeyError);
}

TEST(Registry, SiteNames) {
  struct Case {
    const char* id;
    const char* site;
  } cases[] = {{"gg", "GGPoker"},       {"pokerstars", "PokerStars"}, {"wpn", "WPN"},
               {"coinpoker", "CoinPoker"}, {"winamax", "Winamax"},    {"unibet", "Unibet"},
               {"chico", "Chico"},       {"ignition", "Ignition"},    {"pokerbros", "PokerBros"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(find_adapter(c.id)->site_name(), c.site);
    EXPECT_EQ(make_adapter(c.id)->site_name(), c.site);
  }
}

TEST(TextDecoding, Utf16Cp1252AndBom) {
  EXPECT_EQ(decode_hand_history_text("\xEF\xBB\xBFHand #1"), "Hand #1");
  // The length is passed because the text holds NUL bytes; without it the string would end after
  // the H. FF FE marks little-endian UTF-16, and the next line has the same text big-endian.
  EXPECT_EQ(decode_hand_history_text(std::string("\xFF\xFEH\0i\0", 6)), "Hi");
  EXPECT_EQ(decode_hand_history_text(std::string("\xFE\xFF\0H\0i", 6)), "Hi");
  // 0x80 and 0xE9 are not valid UTF-8 here, so the bytes are read as Windows-1252: 0x80 becomes
  // the euro sign and 0xE9 an e with acute accent. The next text is valid UTF-8 and must stay as
  // it is.
  EXPECT_EQ(decode_hand_history_text("200\x80 Jos\xE9"), "200\xE2\x82\xAC Jos\xC3\xA9");
  EXPECT_EQ(decode_hand_history_text("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace th::adapters
