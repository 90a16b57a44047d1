/*
 * Pins how a card dealt onto a board is described, named and relabelled. The checks go from the
 * facts of a card, through the class a config gives it, to reading configs from JSON and refusing
 * bad ones. The last case covers runout_keys, which swaps the suits of the turn and river for
 * letters that depend on the flop.
 */
#include "texture/runouts.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace th::texture {
namespace {

TEST(RunoutClassTest, DefaultConfigNamesCards) {
  struct Case {
    const char* card;
    std::vector<std::string> board;
    const char* expected;
  };
  const std::vector<std::string> ak7 = {"Ah", "Kd", "7h"};
  const std::vector<std::string> a42 = {"As", "4d", "2c"};
  // A card can meet several rules, and the first in config order names it. A straight counts as
  // completed when the card and at least two other ranks of the board fit in a window of five: 6h
  // with the 4 and 2 does, Kh with only the ace does not.
  const Case cases[] = {
      {"7c", ak7, "pairing"},
      {"2h", ak7, "flush-completing"},
      {"Td", ak7, "flushdraw-bringing"},  // would also complete a straight
      {"Qs", ak7, "straight-completing"},
      {"Js", ak7, "straight-completing"},
      {"5c", ak7, "undercard"},
      {"9s", ak7, "blank"},
      {"3h", a42, "straight-completing"},  // the ace plays low
      {"5h", a42, "straight-completing"},
      {"6h", a42, "straight-completing"},
      {"Kh", a42, "blank"},  // the ace is the top rank, so a king is middle
      {"Ks", {"Ac", "Ad", "Ah"}, "undercard"},
      {"3s", {"2c", "2d", "2h"}, "overcard"},
      {"ts", {"9c", "8d", "2h", "3c"}, "straight-completing"},  // river board, any case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    EXPECT_EQ(classify_runout(c.card, c.board), c.expected);
  }
}

TEST(RunoutClassTest, FactsOfACard) {
  const RunoutFacts f = runout_facts("td", {"Ah", "Kd", "7h"});
  // The card comes back in normal spelling although it went in as lower case.
  EXPECT_EQ(f.card, "Td");
  EXPECT_FALSE(f.pairs_board);
  EXPECT_FALSE(f.completes_flush);
  // The king is the one diamond on the board, so this card makes two: a draw, but no flush.
  EXPECT_TRUE(f.brings_flush_draw);
  EXPECT_TRUE(f.completes_straight);
  EXPECT_EQ(f.position, "middle");
  // An ace on a wheel board completes through the low window only.
  EXPECT_TRUE(runout_facts("Ad", {"2c", "3s", "9h"}).completes_straight);
  EXPECT_FALSE(runout_facts("Ad", {"2c", "8s", "9h"}).completes_straight);
  EXPECT_EQ(RUNOUT_FACTS_VERSION, 1);
}

TEST(RunoutClassTest, RefusesBadCards) {
  struct Case {
    const char* card;
    std::vector<std::string> board;
    const char* message;
  };
  // The board is checked as well as the card, and duplicates are found in any letter case.
  const Case cases[] = {
      {"Xs", {"Ah", "Kd", "7h"}, "bad card rank 'Xs'"},
      {"Ts", {"Ah", "1d", "7h"}, "bad card rank '1d'"},
      {"Tx", {"Ah", "Kd", "7h"}, "bad card suit 'Tx'"},
      {"ah", {"Ah", "Kd", "7h"}, "card 'Ah' is already on the board"},
      {"Ts", {}, "a board needs at least one card"},
      {"Ts", {"Ah", "Kd", "ah"}, "duplicate card 'Ah' on the board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      runout_facts(c.card, c.board);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RunoutClassTest, ClassifiesEveryCardLeftInDeckOrder) {
  const auto all = classify_all_runouts({"ah", "KD", "7h"});
  // 52 cards less the 3 on the board. No two is taken, so index 2 is 2h in the c, s, h, d suit
  // order.
  ASSERT_EQ(all.size(), 49u);
  EXPECT_EQ(all[0], (std::pair<std::string, std::string>{"2c", "undercard"}));
  EXPECT_EQ(all[2], (std::pair<std::string, std::string>{"2h", "flush-completing"}));
  EXPECT_EQ(all.back(), (std::pair<std::string, std::string>{"Ad", "pairing"}));
  for (const auto& [card, name] : all) EXPECT_EQ(classify_runout(card, {"Ah", "Kd", "7h"}), name);
}

TEST(RunoutConfigTest, DefaultConfigKeyAndNames) {
  const RunoutConfig& config = default_runout_config();
  // A fixed literal, so a change that alters the key of the default config fails here. The round
  // trip below shows that the key survives JSON.
  EXPECT_EQ(config.key(), "105831313e09aead");
  EXPECT_EQ(config.class_names(),
            (std::vector<std::string>{"pairing", "flush-completing", "flushdraw-bringing",
                                      "straight-completing", "overcard", "undercard", "blank"}));
  const RunoutConfig back = runout_config_from_json(runout_config_to_json(config));
  EXPECT_EQ(back.key(), config.key());
}

TEST(RunoutConfigTest, CustomConfigsClassifyAndValidate) {
  const RunoutConfig config = runout_config_from_json(Json::parse(R"({
      "name": "scary", "fallback": "other",
      "classes": [{"name": "broadway", "rule": {"ranks": ["A", "K", "Q", "J", "T"]}},
                  {"name": "low over", "rule": {"position": ["over"], "pairs_board": false}}]})"));
  // Qs also lies over the nine without pairing, so it meets both rules and the first one wins. 9s
  // is not a listed rank and meets only the second; 3s lies between 2 and 8, meets neither and
  // gets the fallback.
  EXPECT_EQ(classify_runout("Qs", {"9c", "5d", "2h"}, &config), "broadway");
  EXPECT_EQ(classify_runout("9s", {"8c", "5d", "2h"}, &config), "low over");
  EXPECT_EQ(classify_runout("3s", {"8c", "5d", "2h"}, &config), "other");
  EXPECT_NE(config.key(), default_runout_config().key());
  struct Case {
    const char* rule;
    const char* message;
  };
  // Values are checked while the rule is read, before any card is classified, and the number 1
  // does not pass for true.
  const Case cases[] = {
      {R"({"ranks": ["Z"]})", "invalid rank 'Z' in ranks"},
      {R"({"position": ["above"]})", "invalid position 'above' in position"},
      {R"({"pairs_board": 1})", "pairs_board must be true, false or null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    try {
      runout_rule_from_json(Json::parse(c.rule));
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RunoutKeysTest, LabelsSuitsRelativeToTheFlop) {
  using Keys = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // The suit held twice on this flop, hearts, is a, and diamonds are b. A suit the flop lacks
  // takes the next free letter when it appears: spades on the turn become c, and clubs on the
  // river after them become d.
  EXPECT_EQ(runout_keys({"Ah", "Kd", "7h"}, "Ts", "4h"), (Keys{"Tc", "4a"}));
  EXPECT_EQ(runout_keys({"9s", "9c", "4d"}, "2h", "Kh"), (Keys{"2d", "Kd"}));
  EXPECT_EQ(runout_keys({"9h", "9d", "4s"}, "2h", std::nullopt), (Keys{"2b", std::nullopt}));
  // Without a turn card both keys are empty, even when a river card is given.
  EXPECT_EQ(runout_keys({"Ah", "Kd", "7h"}, std::nullopt, "4h"), (Keys{}));
  EXPECT_EQ(runout_keys({"ah", "kd", "7h"}, "ts", "2c"), (Keys{"Tc", "2d"}));
  EXPECT_THROW(runout_keys({"Ah", "Kd", "7h"}, "Xs", std::nullopt), ValueError);
  EXPECT_THROW(runout_keys({"Ah", "Kd", "7h"}, "Ts", "ts"), ValueError);
  EXPECT_THROW(runout_keys({"Ah", "Kd", "7h"}, "kd", std::nullopt), ValueError);
}

}  // namespace
}  // namespace th::texture
