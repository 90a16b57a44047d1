/*
 * Drives one scripted three-player hand through the street equities, the known hands and the full
 * replay document, and checks hand categories against a table of cards. The first two take the
 * built hand directly, while the replay test stores it in a temporary database, adds tags and
 * reads it back by id. Equities come from a stub that splits evenly, so expected values depend on
 * who is counted on a street and not on real odds.
 */
#include "spots/replay.h"

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/db_test_util.h"
#include "spots/equity_seam.h"
#include "spots/hand_builder.h"
#include "spots/store_hands.h"

namespace th::spots {
namespace {

using db::testing::TempDir;
using testing::HandBuilder;

// Equal shares for every player, recording each call's board size.
struct SplitEquity {
  // Mutable because fn() is const: its lambda holds a const this and still has to append here.
  mutable std::vector<std::size_t> boards;
  EquityFn fn() const {
    // Captures this, so the SplitEquity has to outlive the function it returns.
    return [this](const std::vector<std::vector<std::string>>& hands,
                  const std::vector<std::string>& board, std::uint64_t) {
      boards.push_back(board.size());
      return std::vector<double>(hands.size(), 1.0 / static_cast<double>(hands.size()));
    };
  }
};

// Three-way: player 3 folds on the flop, players 1 and 2 show down.
ohh::OHHHand three_way() {
  HandBuilder b;
  b.seat(1, 1).seat(2, 2).seat(3, 3).button(1).hero(1).round("Preflop");
  b.cards(1, "Dealt Cards", {"Ah", "Kh"}).cards(3, "Dealt Cards", {"7s", "2d"});
  // Each player ends the street with 3.0 in: player 2 as 0.5 + 2.5, player 3 as 1.0 + 2.0. The
  // flop therefore starts with 9.0 in the pot.
  b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0).act(1, "Raise", 3.0).act(2, "Call", 2.5);
  b.act(3, "Call", 2.0).round("Flop", {"Ac", "9d", "9s"}).act(2, "Check").act(3, "Bet", 4.5);
  b.act(1, "Raise", 12.0).act(2, "Call", 12.0).act(3, "Fold");
  b.round("Turn", {"2c"}).act(2, "Check").act(1, "Check");
  b.round("River", {"Kd"}).act(2, "Check").act(1, "Check");
  b.round("Showdown").cards(2, "Shows Cards", {"9h", "8h"}).cards(1, "Shows Cards", {"Ah", "Kh"});
  // The players put in 9.0 + 4.5 + 12.0 + 12.0 = 37.5, which is the 36.5 paid out plus the 1.0 in
  // the second argument.
  b.pot(36.5, 1.0, {{2, 36.5}});
  return b.build();
}

TEST(StreetEquities, KnownPlayersStillInOnEachStreet) {
  SplitEquity eq;
  EquityFn fn = eq.fn();
  auto streets = compute_street_equities(three_way(), &fn);
  ASSERT_EQ(streets.size(), 4u);
  EXPECT_EQ(streets[0].street, "Preflop");
  EXPECT_EQ(streets[0].equities.size(), 3u);  // player 2's shown cards count from the start
  EXPECT_EQ(streets[1].street, "Flop");
  EXPECT_EQ(streets[1].equities.size(), 3u);  // folding on the flop still counts on it
  EXPECT_EQ(streets[2].street, "Turn");
  EXPECT_EQ(streets[2].board, (std::vector<std::string>{"Ac", "9d", "9s", "2c"}));
  EXPECT_EQ(streets[2].equities.size(), 2u);
  // One equity call per street, none for the Showdown round.
  EXPECT_EQ(eq.boards, (std::vector<std::size_t>{0, 3, 4, 5}));
  Json j = streets[3];
  EXPECT_DOUBLE_EQ(j["equities"]["2"].get<double>(), 0.5);
}

TEST(KnownHands, CategoriesNetsAndFolds) {
  auto known = compute_known_hands(three_way());
  ASSERT_EQ(known.size(), 3u);
  EXPECT_EQ(known[0].player_id, 1);
  // Player 1 holds three pairs with the board, and aces and kings outrank the nines.
  EXPECT_EQ(known[0].category, "two_pair");
  EXPECT_EQ(known[0].category_label, "Two Pair");
  EXPECT_DOUBLE_EQ(known[0].net, -15.0);
  EXPECT_EQ(known[1].category, "trips");
  EXPECT_EQ(known[1].category_label, "Three of a Kind");
  // Player 2 wins 36.5 after paying 3.0 preflop and 12.0 on the flop.
  EXPECT_DOUBLE_EQ(known[1].net, 36.5 - 15.0);
  EXPECT_TRUE(known[2].folded);
  // The pairing 2c only falls on the turn, so a folded hand is still rated on the full board.
  EXPECT_EQ(known[2].category, "two_pair");  // 2s with the board's nines
  EXPECT_DOUBLE_EQ(known[2].net, -7.5);
}

TEST(Categories, EveryMadeHand) {
  // Boards run from no cards to five. The ace plays low in A-2-3-4-5 and high in T-J-Q-K-A, and
  // the last case also holds a pair of kings, so the best five cards must decide.
  struct Case {
    std::vector<std::string> hole, board;
    const char* category;
  } cases[] = {
      {{"Ah", "Kd"}, {}, "high_card"},
      {{"Ah", "Ad"}, {}, "pair"},
      {{"Ah", "Kd"}, {"Ac", "Kc", "2s"}, "two_pair"},
      {{"Ah", "Ad"}, {"Ac", "7c", "2s"}, "trips"},
      {{"Ah", "2d"}, {"3c", "4c", "5s"}, "straight"},
      {{"Th", "Jd"}, {"Qc", "Kc", "As", "2d"}, "straight"},
      {{"Ah", "7h"}, {"2h", "9h", "Kh"}, "flush"},
      {{"Ah", "Ad"}, {"Ac", "7c", "7s"}, "full_house"},
      {{"7h", "7d"}, {"7c", "7s", "2s"}, "quads"},
      {{"5h", "4h"}, {"3h", "2h", "Ah", "Kd", "Kc"}, "straight_flush"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(evaluator_category(c.hole, c.board), c.category);
  }
  // The same card twice is an error, not a pair.
  EXPECT_THROW(evaluator_category({"Ah", "Ah"}, {}), ValueError);
  EXPECT_EQ(category_label("straight_flush"), "Straight Flush");
}

TEST(HandReplay, DocumentMoneyFlowAndTags) {
  TempDir dir;
  auto conn = db::connect(dir.file("hands.db"));
  SplitEquity eq;
  EquityFn fn = eq.fn();
  int64_t id = testing::store_hand(*conn, three_way(), &fn);
  // Applied "review" first, then "bluff" and "Zed": listed by name, not by when applied.
  conn->execute("INSERT INTO tags (name, color) VALUES ('review', '#f00'), ('bluff', NULL),"
                " ('Zed', '#0f0')");
  // Relies on a fresh tags table numbering its rows in insert order: review 1, bluff 2, Zed 3.
  for (int tag : {1, 2, 3}) {
    conn->execute("INSERT INTO hand_tags (hand_id, tag_id) VALUES (?, ?)", {id, tag});
  }

  Json r = hand_replay(*conn, id, &fn);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so a reordered document fails as well as a missing key.
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "hand_id", "hero_player_id", "hero_net_result", "hero_saw_showdown",
                      "hero_ev_result", "hero_position", "pot_type", "dealer_seat",
                      "small_blind_amount", "big_blind_amount", "ante_amount", "players", "rounds",
                      "pots", "known_hands", "street_equities", "tags"}));
  EXPECT_EQ(r["hero_saw_showdown"], true);
  EXPECT_EQ(r["hero_position"], "BTN");
  EXPECT_EQ(r["pot_type"], "SRP");
  EXPECT_DOUBLE_EQ(r["hero_net_result"].get<double>(), -15.0);
  // Index 2 is the raise after the check and the bet, so 9.0 + 4.5 = 13.5 is in the pot before it.
  const Json& raise = r["rounds"][1]["actions"][2];
  EXPECT_EQ(raise["action"], "Raise");
  EXPECT_DOUBLE_EQ(raise["pot_before"].get<double>(), 13.5);
  EXPECT_DOUBLE_EQ(raise["contribution"].get<double>(), 12.0);
  EXPECT_TRUE(raise["cards"].is_null());
  // Dealt cards are entries in the action list too, ahead of the blinds here.
  EXPECT_EQ(r["rounds"][0]["actions"][0]["cards"], (Json{"Ah", "Kh"}));
  EXPECT_EQ(r["pots"][0]["player_wins"][0]["win_amount"], 36.5);
  EXPECT_EQ(r["players"][0].size(), 4u);
  EXPECT_EQ(r["known_hands"].size(), 3u);
  EXPECT_EQ(r["street_equities"].size(), 4u);
  // Names compare by character code, which puts the capital Z before the lowercase b.
  EXPECT_EQ(r["tags"], (Json::parse(R"([{"id": 3, "name": "Zed", "color": "#0f0"},
                                         {"id": 2, "name": "bluff", "color": null},
                                         {"id": 1, "name": "review", "color": "#f00"}])")));

  try {
    hand_replay(*conn, 999);
    FAIL() << "expected 404";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.detail(), "Unknown hand_id: 999");
  }
}

}  // namespace
}  // namespace th::spots
