#include "handeval/hand_class.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/error.h"

namespace th::handeval {
namespace {

std::vector<std::string> split(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string card; in >> card;) out.push_back(card);
  return out;
}

std::string class_of(const std::string& hole, const std::string& board) {
  return std::string(hand_class_name(classify(split(hole), split(board))));
}

TEST(ClassifyTest, SortsHandsIntoTheTwelveClasses) {
  struct Case {
    const char* hole;
    const char* board;
    const char* expected;
  };
  const Case cases[] = {
      // draws and unmade hands
      {"Jh Th", "9h 8h 2c", "Draw"},        // 15 outs
      {"9h 7h", "Jc 8d 5s", "Draw"},        // double gutshot: 8 outs
      {"9h 7c", "Jc 8d 2s", "Gutshot"},     // one gutshot (T): 4 outs
      {"Ah Kd", "9c 7s 2d", "Overcards"},
      {"4h 3d", "Kc 9s 8d", "Air"},
      {"Ah 5h", "Kh 9h 2c", "Draw"},        // nut flush draw, 9 outs
      // pairs
      {"6c 6d", "Kh 8s 2c", "Low Pair"},    // pocket pair between board ranks
      {"Ac Kd", "Ah 7s 2c", "TPGK"},
      {"Ac 9d", "Ah 7s 2c", "TPWK"},
      {"Ac Td", "Ah 7s 2c", "TPGK"},        // ten is a good kicker
      {"8c 7d", "Kh 8s 2c", "Middle Pair"},
      {"2h 5d", "Kh 8s 2c", "Low Pair"},
      {"Qc Qd", "Jh 8s 2c", "Overpair"},
      {"Qh Qd", "Jh Th 2h", "Draw+Pair"},   // overpair with a flush draw yields
      {"Ah 9h", "9c 7h 2h", "Draw+Pair"},   // top pair with a flush draw
      {"Kh 3c", "Kc 9d 5s Kd", "Set"},      // trips with one hole card
      {"5c 5d", "5h 9s Jc", "Set"},
      {"Jc 9d", "Jh 9s 2c", "2pair+"},
      {"Tc 7d", "9h 8s 6c", "2pair+"},      // straight
      // pair held on a paired board
      {"2c 5c", "5d 8c Js Jd 6h", "Low Pair"},
      {"Qc Qd", "Kh Kd 4c 4s 2h", "Low Pair"},  // queens above the lower board pair
      {"3c 3d", "Kh Kd 4c 4s 2h", "Air"},       // plays the board
      {"Ac 7d", "7h 7s 2c", "Set"},             // trips with a hole card
      {"Ac Qd", "Ah 8s 8c", "TPGK"},            // pair of aces on an eights board
      {"9c 9d", "8h 8s 2c", "Overpair"},
      // plays the board
      {"Th 2d", "5c 6d 7h 8s 9c", "Overcards"},   // higher straight on a board straight
      {"Ac Kd", "7h 7s 7c", "Overcards"},         // board trips
      {"2c 3d", "Ah Kh Qh Jh 9h", "Air"},         // board flush
      {"Ah 2d", "Kh Qh Jh 9h 4h", "Overcards"},   // higher flush still plays the board
      {"Ac Kd", "Qh Qs 4c 4d 2h", "Overcards"},   // kickers only on two board pairs
      // rivers never draw
      {"Jh Th", "9h 8h 2c 3d 4s", "Overcards"},
      {"Ah Qh", "Kh 7h 2h 3c", "2pair+"},         // made flush on the turn
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hole) + " on " + c.board);
    EXPECT_EQ(class_of(c.hole, c.board), c.expected);
  }
}

TEST(ClassifyTest, ClassIndexesAreFixed) {
  EXPECT_EQ(HAND_CLASS_VERSION, 3);
  const char* order[] = {"Air",  "Overcards", "Gutshot",   "Draw",     "Low Pair", "Middle Pair",
                         "TPWK", "Draw+Pair", "TPGK",      "Overpair", "Set",      "2pair+"};
  for (int i = 0; i < kNumHandClasses; ++i) {
    EXPECT_EQ(HAND_CLASS_NAMES[i], order[i]);
    EXPECT_EQ(hand_class_from_name(order[i]), static_cast<HandClass>(i));
  }
  EXPECT_FALSE(hand_class_from_name("air"));
}

TEST(EvaluateTest, NamesTheCategoryAndPairDetails) {
  struct Case {
    const char* hole;
    const char* board;
    const char* category;
    std::optional<char> pair_rank, kicker;
    bool pocket, uses_hole;
  };
  const Case cases[] = {
      {"Ah Kd", "", "high_card", {}, {}, false, false},
      {"Ah Ad", "", "pair", 'A', {}, true, true},
      {"Ah Kd", "Kc 7s 2d", "pair", 'K', 'A', false, true},
      {"Ah Qd", "7c 7s 2d", "pair", '7', 'A', false, false},
      {"Ah Kd", "Kc 7s 7d 2h 2c", "two_pair", {}, {}, false, false},  // three pairs
      {"7h 7d", "7c Ks 2d", "trips", {}, {}, false, false},
      {"5h 4d", "Ac 2s 3d", "straight", {}, {}, false, false},  // wheel
      {"Ah 4h", "Kh 9h 2h", "flush", {}, {}, false, false},
      {"7h 7d", "7c Ks Kd", "full_house", {}, {}, false, false},
      {"7h 7d", "7c 7s Kd", "quads", {}, {}, false, false},
      {"5h 4h", "Ah 2h 3h", "straight_flush", {}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hole) + " on " + c.board);
    const HandRank hr = evaluate(split(c.hole), split(c.board));
    EXPECT_EQ(hr.category_name(), c.category);
    EXPECT_EQ(hr.pair_rank, c.pair_rank);
    EXPECT_EQ(hr.kicker_rank, c.kicker);
    EXPECT_EQ(hr.is_pocket_pair, c.pocket);
    EXPECT_EQ(hr.pair_uses_hole_card, c.uses_hole);
  }
}

TEST(AnalyzeDrawsTest, CountsOutsOnce) {
  struct Case {
    const char* hole;
    const char* board;
    int flush, straight, total, overcards;
  };
  const Case cases[] = {
      {"Jh Th", "9h 8h 2c", 9, 8, 15, 2},
      {"9h 7h", "Jc 8d 5s", 0, 8, 8, 0},   // double gutshot
      {"Ah Kd", "Qh Jh 2h", 9, 4, 12, 2},  // flush draw plus gutshot, Th counted once
      {"Ac 5d", "4h 3s 9c", 0, 4, 4, 1},   // wheel gutshot (2)
      {"6c 5d", "4h 3s 2c", 0, 0, 0, 2},   // made straight: no straight outs
      {"Ac Kc", "Qh Jh 2h", 0, 4, 4, 2},   // board flush draw without a hole heart
      {"Jh Th", "9h 8h 2c 3d 4s", 0, 0, 0, 2},  // river: nothing to come
      {"Ah Kd", "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hole) + " on " + c.board);
    const DrawInfo d = analyze_draws(split(c.hole), split(c.board));
    EXPECT_EQ(d.flush_outs, c.flush);
    EXPECT_EQ(d.straight_outs, c.straight);
    EXPECT_EQ(d.total_outs, c.total);
    EXPECT_EQ(d.overcards, c.overcards);
  }
}

TEST(ClassifyTest, RefusesBadInputWithAMessage) {
  struct Case {
    const char* hole;
    const char* board;
    const char* message;
  };
  const Case cases[] = {
      {"Ah Kd", "Ah 7s 2c", "hole card 'Ah' is already on the board"},
      {"Ah Ah", "Kc 7s 2c", "duplicate hole card 'Ah'"},
      {"Ah Kd", "Kc Kc 2c", "duplicate card 'Kc' on the board"},
      {"Ah Kd", "Kc 7s", "board must have 3 to 5 cards, got 2"},
      {"Ah Kd", "Kc 7s 2c 3d 4h 5h", "board must have 3 to 5 cards, got 6"},
      {"Ah", "Kc 7s 2c", "need exactly 2 hole cards, got 1"},
      {"Zh Kd", "Kc 7s 2c", "unknown rank in card 'Zh'"},
      {"Ax Kd", "Kc 7s 2c", "unknown suit in card 'Ax'"},
      {"Ahh Kd", "Kc 7s 2c", "bad card 'Ahh': a card is a rank and a suit, like 'Ah'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.hole) + " on " + c.board);
    try {
      classify(split(c.hole), split(c.board));
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ClassifyTest, AcceptsEitherLetterCase) {
  EXPECT_EQ(class_of("ah kD", "AS 7s 2c"), "TPGK");
}

}  // namespace
}  // namespace th::handeval
