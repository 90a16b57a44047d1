// Typed line addresses: parsing every accepted spelling and its errors, and
// resolving against the lines of the data.
#include <gtest/gtest.h>

#include "spots/nodes/line_query.h"
#include "spots/tokens.h"

namespace th::spots {
namespace {

// One comparison of these spelled tokens covers the constraints' number, order and spelling.
std::vector<std::string> texts(const ParsedQuery& p) {
  std::vector<std::string> out;
  for (const auto& c : p.constraints) out.push_back(c.text());
  return out;
}

TEST(ParseQuery, SpellingsAndErrors) {
  using V = std::vector<std::string>;
  struct Case {
    std::string query;
    V constraints;
    std::optional<std::string> error;
  };
  // A hyphen is read two ways: in "x-b70-c" it separates tokens, while in "B20- X" it stays part
  // of the token "B20-". Letters without separators split one by one. Blank input is no error and
  // gives no constraints, and a refused query gives none either.
  for (const Case& c : std::vector<Case>{
           {"X B70 C", {"X", "B70", "C"}, {}},
           {"x-b70-c", {"X", "B70", "C"}, {}},
           {"X|B70|C", {"X", "B70", "C"}, {}},
           {"B20- X", {"B20-", "X"}, {}},
           {"b200+", {"B200+"}, {}},
           {"XBC", {"X", "B", "C"}, {}},
           {"bbb", {"B", "B", "B"}, {}},
           {"  ", {}, {}},
           {"triple barrel", {"B", "B", "B"}, {}},
           {"C50", {}, "C takes no size: 'C50'"},
           {"hello", {}, "not a line: 'hello'"},
           {"- / |", {}, "not a line: '- / |'"},
       }) {
    SCOPED_TRACE(c.query);
    ParsedQuery p = parse_query(c.query);
    EXPECT_EQ(texts(p), c.constraints);
    EXPECT_EQ(p.error, c.error);
  }
  // The name comes back in one fixed spelling whatever the case typed. "BBB" gives the same three
  // constraints but no name, so the two stay distinguishable.
  EXPECT_EQ(parse_query("Triple Barrel").matched_name, "Triple barrel");
  EXPECT_FALSE(parse_query("BBB").matched_name);
}

using Lines = std::vector<std::pair<std::vector<std::string>, int64_t>>;

TEST(Resolve, AmbiguityExactMatchesAndOrder) {
  Lines three_sizes = {{{"X", "B30"}, 5}, {{"X", "B70"}, 9}, {{"X", "B50"}, 9}};
  Resolution r = resolve("XB", three_sizes);
  EXPECT_FALSE(r.line);
  // Index of the first token the matching lines disagree on: all three begin with X and differ at
  // 1.
  EXPECT_EQ(r.ambiguous_at, 1);
  ASSERT_EQ(r.candidates.size(), 3u);
  EXPECT_EQ(r.candidates[0].line_key, "X|B50");  // equal samples: token rank
  EXPECT_EQ(r.candidates[1].line_key, "X|B70");
  EXPECT_EQ(r.candidates[2].line_key, "X|B30");

  Lines longer = {{{"X", "B70", "C"}, 4}, {{"X", "B70", "F"}, 2}, {{"B73%"}, 50}};
  r = resolve("X-B70", longer);
  EXPECT_FALSE(r.line);
  // Both X lines match through B70 and go on with C or F, so the choice opens at index 2, just
  // past the typed tokens.
  EXPECT_EQ(r.ambiguous_at, 2);
  EXPECT_EQ(r.candidates.size(), 2u);

  r = resolve("x b70 c", longer);
  ASSERT_TRUE(r.line);
  EXPECT_EQ(*r.line_key, "X|B70|C");
  EXPECT_FALSE(r.ambiguous_at);

  // The size must match as spelled: "B73" does not find the line "B73%", despite its 50 samples.
  EXPECT_EQ(resolve("B73", longer).error, "no line in this data matches");
  EXPECT_EQ(resolve("X B70 C X", longer).error, "no line in this data matches");
  EXPECT_EQ(resolve("XBC", three_sizes, 2).error, "no line in this data matches");
  // The third argument caps the candidates: three lines match, two come back.
  EXPECT_EQ(resolve("XB", three_sizes, 2).candidates.size(), 2u);
  Json j = resolve("C50", longer);
  EXPECT_EQ(j["error"], "C takes no size: 'C50'");
  EXPECT_EQ(j["constraints"], Json::array());
}

TEST(Resolve, NamesFollowOnePlayersBarrelsStreetByStreet) {
  // Interleaved lines of both players; the barreller is first or second to act.
  Lines data = {
      {{"B50", "C", "B70", "C", "B100"}, 7},             // out of position triple barrel
      {{"X", "B50", "C", "X", "B70", "C", "X", "B100"}, 3},  // in position triple barrel
      {{"X", "B50", "C", "X", "X", "X", "X"}, 11},         // bet, check back
      {{"X", "X", "B30", "F"}, 2},                         // delay bet on the turn
  };
  struct Case {
    std::string name;
    std::string typed;  // the matched line typed out
  };
  for (const Case& c : std::vector<Case>{{"Delay bet", "X X B30 F"},
                                         {"bet, check back", "x b50 c x x x x"}}) {
    SCOPED_TRACE(c.name);
    Resolution named = resolve(c.name, data), typed = resolve(c.typed, data);
    ASSERT_TRUE(named.line) << (named.error ? *named.error : "ambiguous");
    EXPECT_TRUE(named.matched_name);
    EXPECT_EQ(named.line, typed.line);
    EXPECT_EQ(named.line_key, typed.line_key);
  }
  // A name matches one player's barrels across the replies between them, so both lines with three
  // barrels fit. Their first tokens, B50 and X, already differ, hence index 0; 7 samples rank
  // ahead of 3.
  Resolution triple = resolve("Triple barrel", data);
  EXPECT_FALSE(triple.line);
  ASSERT_EQ(triple.candidates.size(), 2u);
  EXPECT_EQ(triple.candidates[0].line_key, "B50|C|B70|C|B100");
  EXPECT_EQ(triple.ambiguous_at, 0);
  EXPECT_EQ(resolve("Double delay", data).error, "no line in this data matches");
}

}  // namespace
}  // namespace th::spots
