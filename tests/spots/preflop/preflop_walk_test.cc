// The preflop walk, filters and aggregates on a hand-made six-max fixture
// where every number is counted by hand, and the stored cache's validity.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "db/connection.h"
#include "db/db_test_util.h"
#include "spots/hand_builder.h"
#include "spots/positions.h"
#include "spots/preflop/aggregate.h"
#include "spots/preflop/cache.h"
#include "spots/preflop/events.h"
#include "spots/starting_hands.h"
#include "spots/store_hands.h"
#include "common/fileutil.h"

namespace th::spots {
namespace {

using db::testing::TempDir;
using testing::HandBuilder;
using testing::store_hand;

// Players 1..6 in seats 1..6, button seat 1: BTN p1, SB p2, BB p3, UTG p4,
// HJ p5, CO p6. Preflop order UTG, HJ, CO, BTN, SB, BB.
HandBuilder six_max(int number, int hero) {
  HandBuilder b(0.5, 1.0);
  b.number(std::to_string(number))
      .at("2024-01-" + std::string(number < 10 ? "0" : "") + std::to_string(number) + "T10:00:00")
      .button(1)
      .hero(hero);
  for (int p = 1; p <= 6; ++p) b.seat(p, p);
  return b;
}

void blinds(HandBuilder& b) { b.act(2, "Post SB", 0.5).act(3, "Post BB", 1.0); }

std::vector<ohh::OHHHand> fixture() {
  std::vector<ohh::OHHHand> hands;
  {  // 1: BB checks a limped pot: no event, still a hand.
    auto b = six_max(1, 3);
    b.round("Preflop").cards(3, "Dealt Cards", {"7c", "2d"});
    blinds(b);
    b.act(4, "Fold").act(5, "Fold").act(6, "Fold").act(1, "Fold").act(2, "Call", 0.5).act(3, "Check");
    hands.push_back(b.build());
  }
  {  // 2: CO opens, BB 3-bets, CO folds.
    auto b = six_max(2, 6);
    b.round("Preflop").cards(6, "Dealt Cards", {"As", "Qs"});
    blinds(b);
    b.act(4, "Fold").act(5, "Fold").act(6, "Raise", 2.5).act(1, "Fold").act(2, "Fold");
    b.act(3, "Raise", 9).act(6, "Fold");
    hands.push_back(b.build());
  }
  {  // 3: UTG opens, HJ calls, BTN squeezes.
    auto b = six_max(3, 1);
    b.round("Preflop").cards(1, "Dealt Cards", {"Kh", "Kd"});
    blinds(b);
    b.act(4, "Raise", 3).act(5, "Call", 3).act(6, "Fold").act(1, "Raise", 12).act(2, "Fold");
    b.act(3, "Fold").act(4, "Fold").act(5, "Fold");
    hands.push_back(b.build());
  }
  {  // 4: UTG limps, HJ raises, BB calls: not facing an open raise.
    auto b = six_max(4, 3);
    b.round("Preflop").cards(3, "Dealt Cards", {"9h", "8h"});
    blinds(b);
    b.act(4, "Call", 1).act(5, "Raise", 4).act(6, "Fold").act(1, "Fold").act(2, "Fold");
    b.act(3, "Call", 3).act(4, "Call", 3);
    hands.push_back(b.build());
  }
  {  // 5: folded to SB, who opens; BB calls.
    auto b = six_max(5, 2);
    b.round("Preflop").cards(2, "Dealt Cards", {"Ts", "9c"});
    blinds(b);
    b.act(4, "Fold").act(5, "Fold").act(6, "Fold").act(1, "Fold").act(2, "Raise", 3);
    b.act(3, "Call", 2);
    hands.push_back(b.build());
  }
  {  // 6: UTG opens 2.25, HJ 3-bets 7, UTG 4-bets 20, HJ calls.
    auto b = six_max(6, 5);
    b.round("Preflop").cards(5, "Dealt Cards", {"Ac", "Ad"});
    blinds(b);
    b.act(4, "Raise", 2.25).act(5, "Raise", 7).act(6, "Fold").act(1, "Fold").act(2, "Fold");
    b.act(3, "Fold").act(4, "Raise", 20).act(5, "Call", 13);
    hands.push_back(b.build());
  }
  {  // 7: CO opens 2.25, BB defends; a sitting-out seventh player on the roster.
    auto b = six_max(7, 3);
    b.seat(7, 7, 100.0, true);
    b.round("Preflop").cards(3, "Dealt Cards", {"5d", "4d"});
    blinds(b);
    b.act(4, "Fold").act(5, "Fold").act(6, "Raise", 2.25).act(1, "Fold").act(2, "Fold");
    b.act(3, "Call", 1.25);
    hands.push_back(b.build());
  }
  {  // 8: HJ without known cards folds to an UTG open.
    auto b = six_max(8, 5);
    b.round("Preflop");
    blinds(b);
    b.act(4, "Raise", 3).act(5, "Fold").act(6, "Fold").act(1, "Fold").act(2, "Fold").act(3, "Fold");
    hands.push_back(b.build());
  }
  {  // 9: an Omaha hand stays out of the walk.
    auto b = six_max(9, 4);
    b.hand().game_type = "Omaha";
    b.round("Preflop").cards(4, "Dealt Cards", {"Ac", "Ad"});
    blinds(b);
    b.act(4, "Raise", 3).act(5, "Fold").act(6, "Fold").act(1, "Fold").act(2, "Fold").act(3, "Fold");
    hands.push_back(b.build());
  }
  {  // 10: CO posted a big blind out of position, then calls an UTG open.
    auto b = six_max(10, 6);
    b.round("Preflop").cards(6, "Dealt Cards", {"Qc", "Jc"});
    blinds(b);
    b.act(6, "Post BB", 1.0);
    b.act(4, "Raise", 3).act(5, "Fold").act(6, "Call", 2).act(1, "Fold").act(2, "Fold");
    b.act(3, "Fold");
    hands.push_back(b.build());
  }
  return hands;
}

class PreflopFixture : public ::testing::Test {
 protected:
  PreflopFixture() : path_(dir_.file("hands.db")), conn_(db::connect(path_)) {
    for (const auto& h : fixture()) store_hand(*conn_, h);
    conn_->commit();
  }
  TempDir dir_;
  std::string path_;
  std::unique_ptr<db::LockingConnection> conn_;
};

std::string pos(PositionCode c) { return position_text(c); }

TEST_F(PreflopFixture, WalkGivesOneEventPerDecisionWithHandCountedState) {
  EventSet set = walk_hero_preflop(*conn_);
  ASSERT_EQ(set.contexts.size(), 9u);  // the Omaha hand is left out
  ASSERT_EQ(set.events.size(), 10u);
  std::vector<std::string> got;
  for (const auto& e : set.events) {
    DecisionView v = view_of(set, e);
    got.push_back(std::to_string(v.hand_id) + " " + v.hero_position + " " + v.hero_action + " " +
                  std::to_string(v.raise_count_before) + " " + v.facing_position.value_or("-") +
                  " " + (v.unopened ? "U" : "") + (v.is_vs_own_raise ? "V" : "") +
                  (v.facing_open_raise ? "O" : "") + " " + std::to_string(v.callers_in_pot));
  }
  std::vector<std::string> want = {
      "2 CO raise 0 - U 0",   "2 CO fold 2 BB V 0",   "3 BTN raise 1 UTG O 1",
      "4 BB call 1 HJ  0",    "5 SB raise 0 - U 0",   "6 HJ raise 1 UTG O 0",
      "6 HJ call 3 UTG V 0",  "7 BB call 1 CO O 0",   "8 HJ fold 1 UTG O 0",
      "10 CO call 1 UTG  0",
  };
  EXPECT_EQ(got, want);
  // Hand-level fields.
  const auto& e3 = set.events[2];
  EXPECT_EQ(set.caller_lists[e3.callers], std::vector<PositionCode>{position_code("HJ")});
  EXPECT_DOUBLE_EQ(e3.facing_size_bb, 3.0);
  EXPECT_EQ(view_of(set, e3).hero_cards, "Kh Kd");
  EXPECT_FALSE(view_of(set, set.events[8]).hero_cards.has_value());
  const auto& c7 = set.context_of(set.events[7]);
  EXPECT_EQ(c7.num_players, 7);  // roster
  EXPECT_EQ(c7.num_dealt, 6);    // dealt in
  EXPECT_EQ(set.start_date(c7), "2024-01-07T10:00:00");
  EXPECT_TRUE(std::isnan(set.events[0].facing_size_bb));
  EXPECT_EQ(pos(set.contexts[0].hero_position), "BB");  // hand 1: no event, a context
}

TEST_F(PreflopFixture, SummaryAndMatricesMatchHandCounts) {
  EventSet set = walk_hero_preflop(*conn_);
  ContextMask all = filter_hand_contexts(set, {});
  PreflopSummary s = preflop_summary(set, all);
  EXPECT_EQ(s.vpip.opportunities, 9);
  EXPECT_EQ(s.vpip.count, 7);
  EXPECT_EQ(s.pfr.count, 4);
  EXPECT_EQ(s.three_bet.opportunities, 4);
  EXPECT_EQ(s.three_bet.count, 2);
  EXPECT_EQ(s.fold_to_three_bet.opportunities, 1);
  EXPECT_EQ(s.fold_to_three_bet.count, 1);
  EXPECT_EQ(s.four_bet.count, 0);
  EXPECT_EQ(s.fold_to_four_bet.opportunities, 1);
  EXPECT_EQ(s.fold_to_four_bet.count, 0);
  EXPECT_NEAR(s.vpip.pct(), 700.0 / 9, 1e-9);

  Json o = overview_json(set, all);
  EXPECT_EQ(o["rfi"].size(), 2u);  // CO, SB
  EXPECT_EQ(o["rfi"][0]["position"], "CO");
  EXPECT_EQ(o["rfi"][0]["raise_count"], 1);
  EXPECT_EQ(o["vs_open"].size(), 3u);
  EXPECT_EQ(o["vs_3bet"].size(), 1u);
  EXPECT_EQ(o["vs_open"][0]["hero_position"], "HJ");  // acting order
  EXPECT_EQ(o["vs_open"][0]["opportunities"], 2);
  ASSERT_EQ(o["bb_defend"].size(), 1u);
  EXPECT_EQ(o["bb_defend"][0]["facing_position"], "CO");
  EXPECT_EQ(o["bb_defend"][0]["size_bucket"], "2bb");  // 2.25 rounds to the even step
  EXPECT_EQ(o["bb_defend"][0]["call_pct"], 100.0);
  ASSERT_EQ(o["squeeze_spot"].size(), 1u);
  EXPECT_EQ(o["squeeze_spot"][0]["callers"], Json::array({"HJ"}));
  EXPECT_EQ(o["squeeze_spot"][0]["raise_count"], 1);
  EXPECT_EQ(o["vs_squeeze"].size(), 0u);
  EXPECT_EQ(o["summary"]["pfr"]["count"], 4);
}

TEST_F(PreflopFixture, FilterRowAppliesInMemory) {
  EventSet set = walk_hero_preflop(*conn_);
  struct Case {
    HandFilters f;
    int64_t hands;
  };
  HandFilters empty_end;
  empty_end.end_date = "";
  HandFilters from5;
  from5.start_date = "2024-01-05";
  HandFilters upto_day;
  upto_day.end_date = "2024-01-07";  // a bare end day covers that whole day
  HandFilters bb;
  bb.hero_position = "BB";
  HandFilters seven;
  seven.num_players = 7;
  HandFilters ante;
  ante.has_ante = true;
  HandFilters stake;
  stake.big_blind_amount = 1.0;
  HandFilters bogus;
  bogus.hero_position = "XX";
  for (const Case& c : std::vector<Case>{{empty_end, 9}, {from5, 5}, {upto_day, 7}, {bb, 3},
                                         {seven, 1}, {ante, 0}, {stake, 9}, {bogus, 0}}) {
    ContextMask m = filter_hand_contexts(set, c.f);
    EXPECT_EQ(preflop_summary(set, m).vpip.opportunities, c.hands);
  }
  ContextMask m = filter_hand_contexts(set, bb);
  EXPECT_EQ(filter_events(set, m).size(), 2u);  // hands 4 and 7
}

TEST_F(PreflopFixture, RangeGridCountsLabels) {
  EventSet set = walk_hero_preflop(*conn_);
  ContextMask all = filter_hand_contexts(set, {});
  const auto& labels = all_starting_hands();
  auto at = [&](const std::vector<GridCell>& g, const std::string& l) {
    return g[std::find(labels.begin(), labels.end(), l) - labels.begin()];
  };
  GridSpotFilters rfi;
  rfi.raise_count_before = 0;
  rfi.unopened = true;
  auto g = range_grid(set, all, "raise", rfi, std::nullopt);
  EXPECT_EQ(at(g, "AQs").count, 1);
  EXPECT_EQ(at(g, "T9o").opportunities, 1);
  EXPECT_EQ(at(g, "AA").opportunities, 0);
  int64_t total = 0;
  for (const auto& c : g) total += c.opportunities;
  EXPECT_EQ(total, 2);
  // Hand level: every hand with an event and cards once (hand 8 has no cards).
  auto v = range_grid(set, all, "raise", {}, std::string("vpip"));
  total = 0;
  for (const auto& c : v) total += c.opportunities;
  EXPECT_EQ(total, 7);
  EXPECT_EQ(at(v, "AA").count, 1);
  auto p = range_grid(set, all, "raise", {}, std::string("pfr"));
  EXPECT_EQ(at(p, "54s").opportunities, 1);
  EXPECT_EQ(at(p, "54s").count, 0);
  // Size bucket filter: no size, no match.
  GridSpotFilters sized;
  sized.size_bucket = "2bb";
  auto d = range_grid(set, all, "defend", sized, std::nullopt);
  EXPECT_EQ(at(d, "54s").count, 1);
  EXPECT_EQ(at(d, "AQs").opportunities, 0);
  EXPECT_EQ(range_grid_json(d).size(), 169u);
}

// Tables alike in seats but not in blinds or button: each hand's user
// position is the dealt-in rule's own answer, however often the walk has seen
// the same seats before.
TEST(PreflopPositions, SameSeatsWithOtherBlindsOrButtonKeepTheirOwnLabels) {
  TempDir dir;
  auto conn = db::connect(dir.file("hands.db"));
  struct Case {
    const char* what;
    int button;
    bool sb, bb;
  };
  const Case cases[] = {{"blinds", 1, true, true},     {"no small blind", 1, false, true},
                        {"no posts, button 1", 1, false, false},
                        {"no posts, button 4", 4, false, false},
                        {"blinds again", 1, true, true}, {"dead button", 7, true, true}};
  int number = 0;
  for (const Case& c : cases) {
    for (int hero = 1; hero <= 6; ++hero) {
      auto b = six_max(++number, hero);
      b.button(c.button);
      b.round("Preflop");
      if (c.sb) b.act(2, "Post SB", 0.5);
      if (c.bb) b.act(3, "Post BB", 1.0);
      for (int p : {4, 5, 6, 1, 2, 3}) b.act(p, "Fold");
      store_hand(*conn, b.build());
    }
  }
  conn->commit();
  EventSet set = walk_hero_preflop(*conn);
  ASSERT_EQ(set.contexts.size(), 36u);
  std::map<int, int> seats;
  std::set<int> dealt;
  for (int p = 1; p <= 6; ++p) {
    seats[p] = p;
    dealt.insert(p);
  }
  std::set<std::string> seen;
  for (size_t i = 0; i < set.contexts.size(); ++i) {
    const Case& c = cases[i / 6];
    SCOPED_TRACE(c.what);
    BlindPosters posters;
    if (c.sb) posters.small_blind = {2};
    if (c.bb) posters.big_blind = {3};
    const int hero = static_cast<int>(i % 6) + 1;
    auto labels = dealt_in_seat_positions(seats, c.button, dealt, &posters);
    EXPECT_EQ(position_text(set.contexts[i].hero_position), labels.at(hero)) << "player " << hero;
    seen.insert(std::string(c.what).substr(0, 8) + labels.at(hero));
  }
  EXPECT_GT(seen.size(), 12u);  // the cases do label the seats differently
}

TEST(PreflopCodes, BucketsMatchTheSharedBucketFunction) {
  for (double s = 0.0; s < 9.0; s += 0.05) {
    EXPECT_EQ(size_bucket_label(size_bucket_code(s)), bucket_preflop_size(s)) << s;
  }
  for (const char* l : {"EP-2", "EP", "UTG", "BTN", "SB", "BB", "EP-3", "EP-7"}) {
    EXPECT_EQ(position_text(position_code(l)), l);
  }
  EXPECT_EQ(position_code("EP-1x"), NO_POSITION);
  EXPECT_EQ(starting_hand_index(pack_card("Ah"), pack_card("Ad")), 0);  // "AA"
  EXPECT_EQ(starting_hand_index(pack_card("Ah"), pack_card("Ah")), -1);
  EXPECT_EQ(all_starting_hands()[starting_hand_index(pack_card("2c"), pack_card("3c"))], "32s");
}

// ---------------------------------------------------------------- cache

class PreflopCacheTest : public PreflopFixture {
 protected:
  PreflopCacheOptions opts() {
    PreflopCacheOptions o;
    o.cache_dir = dir_.file("cache");
    return o;
  }
  std::string cache_file() { return opts().cache_dir + "/" + preflop_cache_file_name(path_); }
};

TEST_F(PreflopCacheTest, StoresLoadsAndRejectsStaleFiles) {
  PreflopCache cold;
  auto walked = cold.get(*conn_, opts());
  EXPECT_EQ(cold.status().source, "walk");
  ASSERT_TRUE(std::filesystem::exists(cache_file()));
  EXPECT_EQ(preflop_cache_file_name(path_).substr(0, 8), "preflop-");
  // A new process: the stored file serves it.
  PreflopCache warm;
  auto loaded = warm.get(*conn_, opts());
  EXPECT_EQ(warm.status().source, "disk");
  EXPECT_EQ(loaded->events.size(), walked->events.size());
  EXPECT_EQ(loaded->dates, walked->dates);
  EXPECT_EQ(view_of(*loaded, loaded->events[2]).caller_positions, std::vector<std::string>{"HJ"});
  EXPECT_EQ(warm.status().hand_count, 10);  // every hand with a user, Omaha included
  // Another application version ignores it.
  PreflopCache other;
  auto o = opts();
  o.app_version = "9.9.9";
  other.get(*conn_, o);
  EXPECT_EQ(other.status().source, "walk");
  // A re-tag bumps the generation: stale in memory and on disk.
  bump_derived_generation(*conn_);
  conn_->commit();
  PreflopCache after_retag;
  after_retag.get(*conn_, o);
  EXPECT_EQ(after_retag.status().source, "walk");
  other.get(*conn_, o);  // its memory is stale; the file just saved serves it
  EXPECT_EQ(other.status().source, "disk");
  // A truncated file is not used.
  std::string bytes = th::read_file(cache_file());
  { std::ofstream(cache_file(), std::ios::binary) << bytes.substr(0, bytes.size() / 2); }
  PreflopCache truncated;
  auto t = truncated.get(*conn_, o);
  EXPECT_EQ(truncated.status().source, "walk");
  EXPECT_EQ(t->events.size(), walked->events.size());
  EXPECT_FALSE(std::filesystem::exists(cache_file() + ".tmp"));
}

TEST_F(PreflopCacheTest, NewHandsAreAppendedAndRetagsRebuild) {
  PreflopCache cache;
  auto first = cache.get(*conn_, opts());
  EXPECT_EQ(cache.get(*conn_, opts()), first);  // unchanged: the same set
  auto extra = six_max(11, 6);
  extra.round("Preflop").cards(6, "Dealt Cards", {"8s", "8d"});
  blinds(extra);
  extra.act(4, "Fold").act(5, "Fold").act(6, "Raise", 2.5).act(1, "Fold").act(2, "Fold");
  extra.act(3, "Fold");
  store_hand(*conn_, extra.build());
  conn_->commit();
  auto grown = cache.get(*conn_, opts());
  ASSERT_EQ(grown->events.size(), first->events.size() + 1);
  EXPECT_EQ(grown->contexts.back().hand_id, 11);
  EXPECT_EQ(cache.status().hand_count, 11);
  // A fresh process loads the file saved after the append.
  PreflopCache fresh;
  auto again = fresh.get(*conn_, opts());
  EXPECT_EQ(fresh.status().source, "disk");
  EXPECT_EQ(again->events.size(), grown->events.size());
  // Another user on the same hands (same count and ids): rebuilt.
  conn_->execute("UPDATE hands SET hero_player_id = 2 WHERE id = 2");
  conn_->commit();
  auto retagged = fresh.get(*conn_, opts());
  EXPECT_EQ(fresh.status().source, "walk");
  EXPECT_NE(retagged->events.size(), grown->events.size());
}

}  // namespace
}  // namespace th::spots
