/*
 * Checks how seats at a table turn into labels such as BTN, SB and CO. Labels are reached by three
 * routes: from a built hand with its blind posts, from seat numbers and a button alone, and from
 * the seats of the players dealt in. The hands are built in a fixed order: seats, button, preflop
 * round, posts, then folds, which give players without a post an action. Where posts and the
 * button disagree, the expected labels follow the posts. The last test covers the sort orders of
 * the labels.
 */
#include "spots/positions.h"

#include <gtest/gtest.h>

#include "spots/hand_builder.h"

namespace th::spots {
namespace {

using testing::HandBuilder;

// A hand at `seats` (player i sits in seats[i], id i + 1) with the button at
// seats[0], blinds posted by the next two players (heads-up: the button posts
// the small blind), everyone else folding. Returns labels in seat order from
// the button clockwise.
std::vector<std::string> labels_clockwise_from_button(const std::vector<int>& seats) {
  HandBuilder b;
  for (std::size_t i = 0; i < seats.size(); ++i) b.seat(static_cast<int>(i) + 1, seats[i]);
  b.button(seats[0]).round("Preflop");
  const int n = static_cast<int>(seats.size());
  // Players are numbered clockwise from the button, so the blinds are players 2 and 3; heads-up,
  // player 1 is both button and small blind.
  int sb = n == 2 ? 1 : 2;
  int bb = n == 2 ? 2 : 3;
  b.act(sb, "Post SB", 0.5).act(bb, "Post BB", 1.0);
  for (int id = 1; id <= n; ++id) {
    // The folds give each remaining player an action, so nobody looks like a sit-out.
    if (id != bb) b.act(id, "Fold");
  }
  auto positions = positions_by_player_id(b.build());
  std::vector<std::string> out;
  // A player without a label shows as "-", so the gap appears in the comparison.
  for (int id = 1; id <= n; ++id) out.push_back(positions.count(id) ? positions[id] : "-");
  return out;
}

TEST(Positions, EveryTableSizeWithGapsBetweenSeats) {
  // The blinds follow the button and CO is the last seat before it; each further player adds an
  // earlier label after BB. With the button at 2 and seats 3, 4, 6, 1, seat 6 is HJ and seat 1,
  // past the wrap, is CO.
  struct Case {
    std::vector<int> seats;  // button first, then clockwise
    std::vector<std::string> labels;
  } cases[] = {
      {{4, 9}, {"BTN", "BB"}},
      {{9, 2, 5}, {"BTN", "SB", "BB"}},
      {{1, 3, 6, 8}, {"BTN", "SB", "BB", "CO"}},
      {{2, 3, 4, 6, 1}, {"BTN", "SB", "BB", "HJ", "CO"}},
      {{1, 2, 4, 5, 7, 9}, {"BTN", "SB", "BB", "UTG", "HJ", "CO"}},
      {{3, 4, 5, 6, 7, 8, 1}, {"BTN", "SB", "BB", "EP2", "UTG", "HJ", "CO"}},
      {{1, 2, 3, 4, 5, 6, 7, 9}, {"BTN", "SB", "BB", "EP1", "EP2", "UTG", "HJ", "CO"}},
      {{5, 6, 7, 8, 9, 1, 2, 3, 4}, {"BTN", "SB", "BB", "EP", "EP1", "EP2", "UTG", "HJ", "CO"}},
      {{10, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       {"BTN", "SB", "BB", "EP-1", "EP", "EP1", "EP2", "UTG", "HJ", "CO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.seats));
    EXPECT_EQ(labels_clockwise_from_button(c.seats), c.labels);
  }
}

TEST(Positions, SeatToPositionFromSeatsAlone) {
  EXPECT_TRUE(seat_to_position({}, 1).empty());
  EXPECT_TRUE(seat_to_position({1, 2, 3}, std::nullopt).empty());
  EXPECT_TRUE(seat_to_position({1, 2, 3}, 4).empty());  // dead button
  EXPECT_EQ(seat_to_position({3}, 3), (std::map<int, std::string>{{3, "BTN"}}));
  // With two players the other seat is BB, and no seat is labelled SB.
  EXPECT_EQ(seat_to_position({7, 3}, 7), (std::map<int, std::string>{{7, "BTN"}, {3, "BB"}}));
  auto ten = seat_to_position({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 8);
  EXPECT_EQ(ten[1], "EP-1");  // seven places before the button
  EXPECT_EQ(ten[9], "SB");
  EXPECT_EQ(ten[10], "BB");
  // Counting back from the button, 1 is CO, 2 HJ, 3 UTG, 4 EP2, 5 EP1, 6 EP and 7 EP-1, so the
  // numbering runs on to EP-3 at 9.
  EXPECT_EQ(position_label(9), "EP-3");
}

// The whole map is compared, so a label given to a player who should have none fails the case as
// well.
struct PostedCase {
  const char* name;
  std::vector<int> seats;         // player i + 1 sits in seats[i]
  std::vector<int> sitting_out;   // player ids with no action
  int button;
  std::vector<std::pair<int, const char*>> posts;  // (player, "Post SB"/"Post BB")
  std::map<int, std::string> expected;             // player -> label
};

TEST(Positions, BlindsAnchoredOnThePosts) {
  // The remaining labels count back from the button in force. With the header button on the big
  // blind at seat 5 and the small blind at seat 4, seat 3 becomes BTN, then 2 is CO, 1 is HJ and
  // 6, past the wrap, is UTG.
  PostedCase cases[] = {
      {"sit-out between button and blinds keeps the blinds",
       {1, 2, 3, 4, 5, 6}, {2}, 1, {{3, "Post SB"}, {4, "Post BB"}},
       {{1, "BTN"}, {3, "SB"}, {4, "BB"}, {5, "HJ"}, {6, "CO"}}},
      {"button sitting out: the seat before the small blind is the button",
       {1, 2, 3, 4, 5, 6}, {1}, 1, {{2, "Post SB"}, {3, "Post BB"}},
       {{2, "SB"}, {3, "BB"}, {4, "HJ"}, {5, "CO"}, {6, "BTN"}}},
      {"no small blind posted: no SB label",
       {1, 3, 4, 5, 6}, {}, 1, {{2, "Post BB"}},
       {{1, "BTN"}, {2, "BB"}, {3, "UTG"}, {4, "HJ"}, {5, "CO"}}},
      {"button on an empty seat",
       {1, 3, 4, 5}, {}, 2, {{2, "Post SB"}, {3, "Post BB"}},
       {{1, "BTN"}, {2, "SB"}, {3, "BB"}, {4, "CO"}}},
      {"a late entrant's big blind is not the big blind",
       {1, 2, 3, 4, 5, 6}, {}, 1, {{2, "Post SB"}, {3, "Post BB"}, {5, "Post BB"}},
       {{1, "BTN"}, {2, "SB"}, {3, "BB"}, {4, "UTG"}, {5, "HJ"}, {6, "CO"}}},
      {"heads-up: the button posts the small blind",
       {4, 6}, {}, 4, {{1, "Post SB"}, {2, "Post BB"}}, {{1, "BTN"}, {2, "BB"}}},
      {"heads-up with a third player sitting out",
       {1, 2, 3}, {2}, 3, {{3, "Post SB"}, {1, "Post BB"}}, {{3, "BTN"}, {1, "BB"}}},
      {"header button on the big blind poster: placed from the blinds",
       {1, 2, 3, 4, 5, 6}, {}, 5, {{4, "Post SB"}, {5, "Post BB"}},
       {{1, "HJ"}, {2, "CO"}, {3, "BTN"}, {4, "SB"}, {5, "BB"}, {6, "UTG"}}},
      {"unknown button (0) from the posts",
       {1, 2, 3, 4}, {}, 0, {{2, "Post SB"}, {3, "Post BB"}},
       {{1, "BTN"}, {2, "SB"}, {3, "BB"}, {4, "CO"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HandBuilder b;
    for (std::size_t i = 0; i < c.seats.size(); ++i) {
      int id = static_cast<int>(i) + 1;
      bool out = std::find(c.sitting_out.begin(), c.sitting_out.end(), id) != c.sitting_out.end();
      b.seat(id, c.seats[i], 100.0, out);
    }
    b.button(c.button).round("Preflop");
    // The post is turned into a std::string because comparing two const char pointers would
    // compare addresses, not text.
    for (auto [id, post] : c.posts) b.act(id, post, std::string(post) == "Post SB" ? 0.5 : 1.0);
    for (std::size_t i = 0; i < c.seats.size(); ++i) {
      int id = static_cast<int>(i) + 1;
      bool out = std::find(c.sitting_out.begin(), c.sitting_out.end(), id) != c.sitting_out.end();
      // A player sitting out is both flagged at the seat and left without an action.
      if (!out) b.act(id, "Fold");
    }
    EXPECT_EQ(positions_by_player_id(b.build()), c.expected);
  }
}

TEST(Positions, StoredRowsWithoutPostsUseTheSeats) {
  std::map<int, int> seats = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  // Player 2 sits out: labels count over 1, 3, 4.
  auto labels = dealt_in_seat_positions(seats, 1, {1, 3, 4});
  EXPECT_EQ(labels, (std::map<int, std::string>{{1, "BTN"}, {3, "SB"}, {4, "BB"}}));
  // A button that is not dealt in gives no positions without posts.
  EXPECT_TRUE(dealt_in_seat_positions(seats, 2, {1, 3, 4}).empty());
}

TEST(Positions, Orders) {
  // SB acts first after the flop and so has the lowest index. An unknown label sorts behind the
  // button instead of failing.
  EXPECT_EQ(postflop_index("SB"), 0);
  EXPECT_EQ(postflop_index("BTN"), 10);
  EXPECT_EQ(postflop_index("??"), 11);
  EXPECT_LT(preflop_index("UTG"), preflop_index("CO"));
}

}  // namespace
}  // namespace th::spots
