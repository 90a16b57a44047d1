/*
 * Checks the two inputs of flop matching and then the match itself. Flop text is parsed into three
 * cards, a JSON rule is normalised to a fixed set of keys, and texture_rule_matches takes both
 * results and answers yes or no. Bad input on either side has to raise a ValueError, and its
 * message is compared in full, so changing the wording breaks these tests. Everything runs in
 * memory on tables of literal cases.
 */
#include "strategy/flop_rules.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace th::strategy {
namespace {

// Returns the refusal message, or "" when the text was accepted, so a flop that wrongly parses
// shows up as a mismatch in the table. Other exception types pass through and fail the test.
std::string parse_error(const std::string& text) {
  try {
    parse_flop(text);
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

// Cards keep the order they were typed in. Only the rank is upper-cased; the cases below show that
// an upper-case suit is refused.
TEST(ParseFlop, TrimsAndUpperCasesRanks) {
  EXPECT_EQ(parse_flop(" ah , Kh,7h "), (Flop{"Ah", "Kh", "7h"}));
  EXPECT_EQ(parse_flop("tc,9d,2s"), (Flop{"Tc", "9d", "2s"}));
}

// The text must split into exactly three parts, so "Ah,,7h" passes the shape check and fails on
// its empty card. Ten is written T, since "10h" is too long for a card. Duplicates are compared
// after trimming and upper-casing, so "ah" and " Ah" clash.
TEST(ParseFlop, RefusesBadFlops) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Ah,Kh", kFlopShapeMessage},
      {"Ah,Kh,7h,2c", kFlopShapeMessage},
      {"AhKh7h", kFlopShapeMessage},
      {"", kFlopShapeMessage},
      {"Ah,,7h", "bad card '' in flop: a card is a rank and a suit, e.g. Ah"},
      {"Ah,10h,7h", "bad card '10h' in flop: a card is a rank and a suit, e.g. Ah"},
      {"Ah,Xh,7h", "bad card 'Xh' in flop: rank must be one of 23456789TJQKA"},
      {"Ah,1h,7h", "bad card '1h' in flop: rank must be one of 23456789TJQKA"},
      {"Ah,Kx,7h", "bad card 'Kx' in flop: suit must be one of c, s, h, d"},
      {"Ah,KH,7h", "bad card 'KH' in flop: suit must be one of c, s, h, d"},
      {"Ah,Kh,Ah", "duplicate card 'Ah' in flop"},
      {"ah, Ah,7h", "duplicate card 'Ah' in flop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_error(c.text), c.error);
  }
}

TEST(TextureRule, NormalisedToTenKeysDroppingOthers) {
  Json rule = normalize_texture_rule(Json{{"suitedness", {"m"}}, {"colour", "blue"}});
  // The size is checked before any lookup, because operator[] on a non-const Json inserts a
  // missing key as null and would make the null check below pass.
  ASSERT_EQ(rule.size(), 10u);
  EXPECT_EQ(rule["suitedness"], Json::array({"m"}));
  EXPECT_TRUE(rule["paired"].is_null());
  EXPECT_FALSE(rule.contains("colour"));
}

// Values are not coerced: a lower-case rank is refused here although parse_flop accepts one, the
// number 9 is not the rank "9", and the text "1" is not a count.
TEST(TextureRule, RefusesMalformedConditions) {
  struct Case {
    Json rule;
    const char* error;
  } cases[] = {
      {Json{{"contains_ranks", {"A", "Z"}}}, "invalid rank 'Z' in contains_ranks"},
      {Json{{"excludes_ranks", {"a"}}}, "invalid rank 'a' in excludes_ranks"},
      {Json{{"high_card_min", "1"}}, "invalid rank '1' in high_card_min"},
      {Json{{"paired_rank_max", 9}}, "invalid rank '9' in paired_rank_max"},
      {Json{{"broadway_count", {0, 4}}}, "broadway_count entries must be 0..3"},
      {Json{{"broadway_count", {"1"}}}, "broadway_count entries must be 0..3"},
      {Json{{"suitedness", {"m", "x"}}},
       "invalid suitedness code 'x'"},
      {Json{{"suitedness", "m"}}, "suitedness must be a list of codes"},
      {Json{{"paired", "yes"}}, "paired must be true, false or null"},
      {Json::array(), "rule must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    try {
      normalize_texture_rule(c.rule);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// An empty suitedness list matches nothing, whereas an empty excludes_ranks list sets no
// condition. For unpaired flops f3, f2 and f1 tell which two cards share a suit: the top two, the
// highest and lowest, or the lower two. Three of a kind is not "paired", yet it satisfies
// paired_rank_min. A pair of kings counts once towards broadway_count, so Kc,Kd,2h has 1.
TEST(TextureRule, MatchesFlopFacts) {
  struct Case {
    Json rule;
    const char* flop;
    bool matches;
  } cases[] = {
      {Json::object(), "2c,2s,2h", true},
      {Json{{"suitedness", {"m"}}}, "Ah,Kh,7h", true},
      {Json{{"suitedness", Json::array()}}, "Ah,Kh,7h", false},
      {Json{{"suitedness", {"f3"}}}, "9s,8s,6d", true},
      {Json{{"suitedness", {"f2"}}}, "9s,8d,6s", true},
      {Json{{"suitedness", {"f1"}}}, "6s,8s,9d", true},
      {Json{{"suitedness", {"fd"}}}, "9s,4s,4d", true},
      {Json{{"suitedness", {"r"}}}, "9c,4s,4d", true},
      {Json{{"suitedness", {"r"}}}, "Ac,Ad,Ah", true},
      {Json{{"paired", true}}, "Ac,Ad,Ah", false},
      {Json{{"trips", true}}, "Ac,Ad,Ah", true},
      {Json{{"paired_rank_min", "2"}}, "Ac,Ad,Ah", true},
      {Json{{"paired_rank_min", "2"}}, "Ac,Kd,Qh", false},
      {Json{{"paired", true}, {"paired_rank_min", "8"}, {"paired_rank_max", "9"}}, "9c,9d,2h", true},
      {Json{{"paired_rank_max", "7"}}, "9c,9d,2h", false},
      {Json{{"broadway_count", {1}}}, "Kc,Kd,2h", true},
      {Json{{"broadway_count", {1}}, {"high_card_min", "J"}}, "Tc,5d,2h", false},
      {Json{{"high_card_max", "T"}, {"broadway_count", {0, 1}}}, "Tc,5d,2h", true},
      {Json{{"high_card_min", "A"}}, "Ah,Kh,7h", true},
      {Json{{"high_card_min", "A"}}, "Kh,Qh,7h", false},
      {Json{{"contains_ranks", {"A", "7"}}}, "7h,Kh,Ah", true},
      {Json{{"contains_ranks", {"A", "2"}}}, "7h,Kh,Ah", false},
      {Json{{"excludes_ranks", {"K"}}}, "7h,Kh,Ah", false},
      {Json{{"excludes_ranks", Json::array()}}, "7h,Kh,Ah", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.dump() + " on " + c.flop);
    // Rules are normalised first, so the matcher is tested on the full ten-key form and not on the
    // short literals above.
    EXPECT_EQ(texture_rule_matches(normalize_texture_rule(c.rule), parse_flop(c.flop)), c.matches);
  }
}

}  // namespace
}  // namespace th::strategy
