/*
 * Checks that hand documents survive the trip to JSON and back, and that the JSON text itself has
 * an exact form. The writer tests compare literal text, the reader tests parse what the writer
 * produced, and several of them edit the parsed JSON before reading it again. One sample document
 * feeds most of the tests, so a change to it also changes the literals and the expected error
 * paths. The last parts check the detection of repeated streets and the handling of bytes that are
 * not UTF-8.
 */
#include "ohh/ohh.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/error.h"

namespace th::ohh {
namespace {

// Fields left unset here are part of the expectations: the writer test wants 0.0 for the ante and
// the bet cap, null for the tournament fields and an empty list for the flags.
OHHDocument sample() {
  OHHDocument d;
  OHHHand& h = d.ohh;
  h.network_name = "PokerStars";
  h.site_name = "PokerStars";
  h.game_type = "Holdem";
  // The quotes inside the name make the writer escape them, as the expected text shows.
  h.table_name = "Alcor \"II\"";
  h.table_size = 6;
  h.game_number = "901295394";
  h.start_date_utc = "2022-02-23T00:00:05";
  h.currency = "USD";
  h.small_blind_amount = 0.5;
  // A whole number in a real field, which has to be written as 1.0 and not as 1.
  h.big_blind_amount = 1;
  h.bet_limit.bet_type = "NL";
  h.dealer_seat = 3;
  h.hero_player_id = 1;
  // Players, actions and pots are filled by position, so the order of the struct members matters:
  // id, seat, name, stack, bounty, display, sitting out. The first player leaves the last value
  // absent and the second sets it, which takes both states through the round trip.
  h.players = {{0, 1, "Zoë", 100.25, 0.0, std::nullopt, std::nullopt},
               {1, 3, "b", 1e-05, 0.0, std::nullopt, true}};
  Round pre{0, "Preflop", {}, {}};
  pre.actions.push_back({1, 0, "Post SB", 0.5, false, std::nullopt, std::nullopt});
  pre.actions.push_back({2, 1, "Dealt Cards", 0.0, false, std::vector<std::string>{"Ah", "Td"},
                         std::nullopt});
  pre.actions.push_back({3, 1, "Raise", 3.0, true, std::nullopt, "note\n"});
  h.rounds = {pre, Round{1, "Flop", {"2c", "3d", "4h"}, {}}};
  // The win has a cash-out amount but no fee, so a present and an absent optional stand side by
  // side in the text.
  h.pots = {{0, 6.0, 0.25, std::nullopt, {{1, 6.0, 1.5, std::nullopt, std::nullopt, std::nullopt}}}};
  return d;
}

TEST(OhhWriter, WritesFieldsInOrderWithNullsAndFractions) {
  std::string text = write_document(sample());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check: a result of 0 means the text begins with the literal, with its keys in this order.
  EXPECT_EQ(text.rfind("{\"ohh\":{\"spec_version\":\"1.4.9\",\"internal_version\":\"1.4.9\","
                       "\"network_name\":\"PokerStars\",\"site_name\":\"PokerStars\","
                       "\"game_type\":\"Holdem\",\"table_name\":\"Alcor \\\"II\\\"\","
                       "\"table_size\":6,\"game_number\":\"901295394\","
                       "\"start_date_utc\":\"2022-02-23T00:00:05\",\"currency\":\"USD\","
                       "\"small_blind_amount\":0.5,\"big_blind_amount\":1.0,\"ante_amount\":0.0,"
                       "\"bet_limit\":{\"bet_cap\":0.0,\"bet_type\":\"NL\"},\"dealer_seat\":3,"
                       "\"hero_player_id\":1,\"table_handle\":null,\"table_skin\":null,"
                       "\"flags\":[],\"tournament\":null,\"tournament_info\":null,"
                       "\"tournament_bounties\":[],\"players\":[{\"id\":0,\"seat\":1,"
                       "\"name\":\"Zoë\",\"starting_stack\":100.25,\"player_bounty\":0.0,"
                       "\"display\":null,\"is_sitting_out\":null},",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\"starting_stack\":1e-05"), std::string::npos);
  EXPECT_NE(text.find("{\"action_number\":1,\"player_id\":0,\"action\":\"Post SB\","
                      "\"amount\":0.5,\"is_allin\":false,\"cards\":null,\"description\":null}"),
            std::string::npos);
  EXPECT_NE(text.find("\"description\":\"note\\n\""), std::string::npos);
  // The closing brackets belong to the expectation: they end the win list, the pot list, the hand
  // and the document, so pots must be the last key.
  EXPECT_NE(text.find("\"pots\":[{\"number\":0,\"amount\":6.0,\"rake\":0.25,\"jackpot\":null,"
                      "\"player_wins\":[{\"player_id\":1,\"win_amount\":6.0,"
                      "\"cashout_amount\":1.5,\"cashout_fee\":null,\"bonus_amount\":null,"
                      "\"contributed_rake\":null}]}]}}"),
            std::string::npos);
}

TEST(OhhWriter, RealsInShortestRoundTripForm) {
  // The cases sit on both sides of the switches in notation: 0.0001 is plain but 1e-05 is not, and
  // 1e15 is written out while 1e16 gets an exponent. The difference 0.3 - 0.1 needs 17 digits to
  // come back as the same double.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1.0"},     {0.1, "0.1"},          {1e-05, "1e-05"},   {0.0001, "0.0001"},
               {1e16, "1e+16"},  {123456.0, "123456.0"}, {0.3 - 0.1, "0.19999999999999998"},
               {-2.5, "-2.5"},   {1e15, "1000000000000000.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(real_text(c.v), c.text);
    EXPECT_EQ(std::stod(real_text(c.v)), c.v);
  }
}

TEST(OhhReader, RoundTripKeepsEveryFieldIncludingAbsent) {
  OHHDocument d = sample();
  OHHDocument back = read_document(write_document(d));
  EXPECT_EQ(back, d);
  // A written null must come back as absent; reading it as false would lose the difference between
  // unknown and not sitting out.
  EXPECT_FALSE(back.ohh.players[0].is_sitting_out.has_value());
  EXPECT_EQ(write_document(back), write_document(d));
}

TEST(OhhReader, IgnoresUnknownKeysAtAnyLevelAndDropsThemOnWrite) {
  auto j = nlohmann::json::parse(write_document(sample()));
  // The extra keys go in at five depths with different value types, and the equality below shows
  // that none of them disturbs the known fields around it.
  j["extra"] = 1;
  j["ohh"]["extra"] = {1, 2};
  j["ohh"]["players"][0]["nick"] = "x";
  j["ohh"]["rounds"][0]["actions"][0]["zzz"] = nullptr;
  j["ohh"]["pots"][0]["player_wins"][0]["q"] = true;
  OHHDocument back = read_document(j.dump());
  EXPECT_EQ(back, sample());
  EXPECT_EQ(write_document(back), write_document(sample()));
}

TEST(OhhReader, AcceptsIntegersForRealsAndDefaultsMissingOptionalFields) {
  // The rounds list is present though empty because the key is required, while the missing pots
  // simply become an empty list.
  const char* text =
      R"({"ohh":{"network_name":"n","site_name":"s","game_type":"Omaha","table_name":"",
      "table_size":0,"game_number":"1","start_date_utc":"2020-01-01T00:00:00","currency":"EUR",
      "small_blind_amount":1,"bet_limit":{"bet_type":"PL"},"dealer_seat":0,
      "players":[{"id":0,"seat":1,"name":"a","starting_stack":5}],"rounds":[]}})";
  OHHDocument d = read_document(text);
  EXPECT_EQ(d.ohh.spec_version, "1.4.9");
  EXPECT_EQ(d.ohh.small_blind_amount, 1.0);
  EXPECT_EQ(d.ohh.players[0].starting_stack, 5.0);
  EXPECT_TRUE(d.ohh.pots.empty());
  EXPECT_FALSE(d.ohh.hero_player_id.has_value());
}

TEST(OhhReader, MissingRequiredOrWrongTypeFailsTheDocument) {
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> edit;
    const char* message;
  } cases[] = {
      {"no site", [](auto& j) { j["ohh"].erase("site_name"); },
       "invalid hand document: $.ohh.site_name: missing required field"},
      {"string table size", [](auto& j) { j["ohh"]["table_size"] = "6"; },
       "invalid hand document: $.ohh.table_size: expected an integer"},
      {"real player id", [](auto& j) { j["ohh"]["players"][0]["id"] = 1.5; },
       "invalid hand document: $.ohh.players[0].id: expected an integer"},
      {"no rounds", [](auto& j) { j["ohh"].erase("rounds"); },
       "invalid hand document: $.ohh.rounds: missing required field"},
      {"action amount text", [](auto& j) { j["ohh"]["rounds"][0]["actions"][1]["amount"] = "1"; },
       "invalid hand document: $.ohh.rounds[0].actions[1].amount: expected a number"},
      {"bet type missing", [](auto& j) { j["ohh"]["bet_limit"].erase("bet_type"); },
       "invalid hand document: $.ohh.bet_limit.bet_type: missing required field"},
      {"ohh not object", [](auto& j) { j["ohh"] = 3; },
       "invalid hand document: $.ohh: expected an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case edits its own fresh copy, so a key erased by one case is not missing in the next.
    auto j = nlohmann::json::parse(write_document(sample()));
    c.edit(j);
    // The exception is caught by hand because the test also compares its message, which names the
    // failing field by its path with indexes counted from zero.
    try {
      read_document(j.dump());
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  EXPECT_THROW(read_document("{not json"), ValueError);
}

TEST(OhhModel, HasMultipleRuns) {
  // Builds bare rounds from street names alone, since the detection is tested on nothing else. A
  // repeated Flop or River counts as a second run, a repeated Showdown does not.
  auto rounds = [](std::vector<std::string> streets) {
    std::vector<Round> out;
    for (size_t i = 0; i < streets.size(); ++i) out.push_back({int(i), streets[i], {}, {}});
    return out;
  };
  EXPECT_TRUE(has_multiple_runs(rounds({"Preflop", "Flop", "Turn", "River", "River"})));
  EXPECT_TRUE(has_multiple_runs(rounds({"Preflop", "Flop", "Flop"})));
  EXPECT_FALSE(has_multiple_runs(rounds({"Preflop", "Flop", "Turn", "River", "Showdown"})));
  EXPECT_FALSE(has_multiple_runs(rounds({"Preflop", "Showdown", "Showdown"})));
}

TEST(OhhWriter, InvalidUtf8IsReplacedSoOutputStaysJson) {
  OHHDocument d = sample();
  // The literal is split because a hex escape takes in every hex digit that follows, and b is one.
  // Byte FF cannot occur in UTF-8, and the three bytes expected below encode the replacement
  // character U+FFFD.
  d.ohh.players[0].name = "a\xff" "b";
  OHHDocument back = read_document(write_document(d));
  EXPECT_EQ(back.ohh.players[0].name, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace th::ohh
