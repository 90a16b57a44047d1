/*
 * Checks texture bucket rules by counting how many of the 1755 flop classes each one matches.
 * Rules are written as JSON text, turned into a TextureBucketRule and handed to the matching
 * functions; the presets go through the same functions. Further tests cover the refusal messages,
 * the ways a rule is written back to JSON, and the key derived from its content. The counts follow
 * from card combinatorics, so a wrong one points at the matching and not at sample data.
 */
#include "texture/buckets.h"

#include <set>

#include <gtest/gtest.h>

#include "common/error.h"

namespace th::texture {
namespace {

// Refuses a bad rule with a ValueError while converting, which the refusal test below depends on.
TextureBucketRule rule(const char* json) { return rule_from_json(Json::parse(json)); }

// An unpaired rank set has five suit classes, a paired one two and trips one: 286 * 5 + 156 * 2 +
// 13 = 1755. The monotone preset is therefore 286 and the rainbow one 286 + 156 + 13 = 455.
TEST(BucketRuleTest, PresetsMatchTheirClassCountsAndPartition) {
  const std::map<std::string, int> expected = {
      {"Triple Broadway", 50}, {"Double Broadway", 440}, {"Single Broadway", 692},
      {"Low", 573},            {"Paired high", 120},     {"Paired mid", 48},
      {"Paired low", 144},     {"Monotone", 286},        {"Two-tone", 1014},
      {"Rainbow", 455}};
  const auto& presets = bucket_presets();
  ASSERT_EQ(presets.size(), 10u);
  EXPECT_EQ(presets.front().name, "Triple Broadway");
  EXPECT_EQ(presets.back().name, "Rainbow");
  for (const BucketPreset& p : presets) {
    SCOPED_TRACE(p.name);
    EXPECT_EQ(matching_flop_count(p.rule), expected.at(p.name));
    EXPECT_NO_THROW(validate_rule(p.rule));
  }
  // The first four partition all classes, the paired three the 312 paired classes,
  // the last three all classes again.
  for (auto [from, to, total] : {std::tuple{0, 4, 1755}, {4, 7, 312}, {7, 10, 1755}}) {
    std::set<std::string> keys;
    std::size_t sum = 0;
    for (int i = from; i < to; ++i) {
      const auto m = matching_flop_keys(presets[i].rule);
      keys.insert(m.begin(), m.end());
      sum += m.size();
    }
    // Both numbers are needed. The set size shows that no class is left out, and the equal sum
    // shows that none is counted twice, for example 120 + 48 + 144 = 312.
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(total));
    EXPECT_EQ(sum, static_cast<std::size_t>(total));
  }
}

TEST(BucketRuleTest, MatchesByEveryCondition) {
  struct Case {
    const char* rule;
    int classes;
  };
  // Expected counts are spelled out as rank sets times suit classes. Ranks 2 to 5 give 4 unpaired
  // sets, 12 pairs with a side card and 4 trips, so 4 * 5 + 12 * 2 + 4 = 48. Ace-high is found by
  // subtracting the classes without an ace. An empty suitedness or broadway_count list matches
  // nothing, while empty rank lists set no condition.
  const Case cases[] = {
      {"{}", 1755},
      {R"({"paired_rank_min": "2"})", 325},  // paired patterns in both suit classes + trips
      {R"({"paired_rank_min": "2", "paired": true})", 312},
      {R"({"trips": true})", 13},
      {R"({"suitedness": []})", 0},
      {R"({"broadway_count": []})", 0},
      {R"({"contains_ranks": []})", 1755},
      {R"({"excludes_ranks": []})", 1755},
      {R"({"contains_ranks": ["A", "K"], "paired": false, "trips": false, "suitedness": ["r"]})", 11},
      {R"({"excludes_ranks": ["A", "K", "Q", "J", "T"]})", 56 * 5 + 56 * 2 + 8},  // ranks 2..9
      {R"({"high_card_max": "5"})", 4 * 5 + 12 * 2 + 4},  // ranks 2..5
      {R"({"high_card_min": "A", "high_card_max": "A"})", 1755 - (220 * 5 + 132 * 2 + 12)},
      {R"({"paired": true, "paired_rank_max": "7", "paired_rank_min": "8"})", 0},
      {R"({"unknown_key": 5})", 1755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(matching_flop_count(rule(c.rule)), c.classes);
  }
}

TEST(BucketRuleTest, RefusesBadRulesWithTheirMessages) {
  struct Case {
    const char* rule;
    const char* message;
  };
  const Case cases[] = {
      {R"({"contains_ranks": ["Z"]})", "invalid rank 'Z' in contains_ranks"},
      {R"({"excludes_ranks": ["a"]})", "invalid rank 'a' in excludes_ranks"},
      {R"({"high_card_min": "1"})", "invalid rank '1' in high_card_min"},
      {R"({"high_card_max": "AK"})", "invalid rank 'AK' in high_card_max"},
      {R"({"paired_rank_min": 9})", "invalid rank '9' in paired_rank_min"},
      {R"({"paired_rank_max": "X"})", "invalid rank 'X' in paired_rank_max"},
      {R"({"broadway_count": [4]})", "broadway_count entries must be 0..3"},
      {R"({"broadway_count": [-1]})", "broadway_count entries must be 0..3"},
      {R"({"broadway_count": ["1"]})", "broadway_count entries must be 0..3"},
      {R"({"broadway_count": 1})", "broadway_count must be a list of integers"},
      {R"({"suitedness": ["f4"]})", "invalid suitedness code 'f4'"},
      {R"({"suitedness": "m"})", "suitedness must be a list of codes"},
      {R"({"paired": "yes"})", "paired must be true, false or null"},
      {R"({"contains_ranks": "A"})", "contains_ranks must be a list of ranks"},
      {R"([])", "rule must be an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    try {
      // The result is dropped on purpose, since the conversion itself has to throw.
      rule(c.rule);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A rule filled in by code never passes the JSON checks, so validate_rule has to find the bad
  // rank on its own.
  TextureBucketRule built;
  built.contains_ranks = std::vector<std::string>{"Z"};
  EXPECT_THROW(validate_rule(built), ValueError);
}

TEST(BucketRuleTest, JsonFormsRoundTripAndHash) {
  const TextureBucketRule r =
      rule(R"({"broadway_count": [0, 1], "high_card_max": "T", "junk": true})");
  const Json stored = rule_to_json(r);
  ASSERT_EQ(stored.size(), 10u);
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  // The stored form lists all ten conditions in this fixed, non-alphabetical order, with null for
  // those not set.
  EXPECT_EQ(keys, (std::vector<std::string>{"paired", "trips", "suitedness", "contains_ranks",
                                            "excludes_ranks", "high_card_min", "high_card_max",
                                            "broadway_count", "paired_rank_min",
                                            "paired_rank_max"}));
  EXPECT_TRUE(stored["paired"].is_null());
  EXPECT_EQ(rule_from_json(stored), r);
  // The short form leaves unset conditions out instead of writing them as null.
  EXPECT_EQ(rule_to_json_set_only(r),
            Json::parse(R"({"high_card_max": "T", "broadway_count": [0, 1]})"));
  // The key depends on the conditions alone, so a rule that went through its stored form keeps it.
  EXPECT_EQ(rule_key(r), rule_key(rule_from_json(stored)));
  EXPECT_EQ(rule_key(r).size(), 16u);
  EXPECT_NE(rule_key(r), rule_key(TextureBucketRule{}));
  // Weight counts actual flops, not classes: 52 * 51 * 50 / 6 = 22100 for a rule without
  // conditions.
  EXPECT_EQ(matching_flop_weight(TextureBucketRule{}), 22100);
  EXPECT_EQ(rule_from_json_text(stored.dump()), r);
  // Text that is not JSON has to surface as ValueError as well, so callers need to handle only one
  // type.
  EXPECT_THROW(rule_from_json_text("{not json"), ValueError);
}

// The rule appears in its short form and the count is worked out from it: trips exist once per
// rank, so 13. A missing description is still written, as null.
TEST(BucketRuleTest, ListEntryCarriesTheSetConditionsAndCount) {
  TextureBucket b{7, "Mine", std::nullopt, std::nullopt, rule(R"({"trips": true})")};
  EXPECT_EQ(bucket_to_json(b), Json::parse(R"({"id": 7, "name": "Mine", "description": null,
                                                "rule": {"trips": true}, "flop_count": 13})"));
}

}  // namespace
}  // namespace th::texture
