// Baseline files, the frequency and composition comparisons, and the grading
// of single decisions, on event sets built by hand.
#include "spots/preflop/baselines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "common/numfmt.h"
#include "db/db_test_util.h"
#include "spots/starting_hands.h"

namespace th::spots {
namespace {

using db::testing::TempDir;

// The temporary stream closes at the end of the statement, so the file is complete before a test
// loads it.
void write(const std::string& path, const Json& j) { std::ofstream(path) << j.dump(); }

// A complete sim description. A sim with table_size alone is refused with a KeyError in the
// loading test.
Json sim6() {
  return Json{{"table_size", 6}, {"stack_bb", 100}, {"rake_pct", 5}, {"rake_cap_bb", 3}};
}

// A null vs or size means the row names no opponent or no size. "missing" lists actions the tree
// does not offer, which differs from an action offered at frequency zero.
Json grid_row(const std::string& metric, const std::string& hero, Json vs, Json size, Json actions,
              Json missing = Json::array(), Json callers = Json::array()) {
  return Json{{"sim", "s"},        {"metric", metric},   {"hero", hero},
              {"vs", vs},          {"size_bb", size},    {"actions", actions},
              {"missing", missing}, {"reach", 0.5},      {"sizes_bb", Json::array()},
              {"callers", callers}};
}

// One decision with its own context.
struct SetBuilder {
  // This holds up to 64 events per builder; the largest test here adds 25.
  SetBuilder() { set.events.reserve(64); }  // references to added events stay valid
  EventSet set;
  HeroPreflopDecision& add(const std::string& hero, PreflopAction a, int rc,
                           const std::string& facing = "", double size = NAN,
                           const std::string& cards = "AhKd", uint8_t flags = 0,
                           std::vector<PositionCode> callers = {}) {
    // Each event gets a context of its own, so a test can change one hand's table size without
    // touching the others.
    HeroHandContext c;
    c.hand_id = static_cast<int64_t>(set.contexts.size()) + 1;
    c.hero_position = position_code(hero);
    // Roster and dealt-in count both start at six, the table size of the sim, so a decision
    // matches by default.
    c.num_players = 6;
    c.num_dealt = 6;
    c.big_blind_amount = 1.0;
    c.card1 = pack_card(cards.substr(0, 2));
    // The length is checked first because substr(2, 2) on an empty string throws.
    c.card2 = cards.size() >= 4 ? pack_card(cards.substr(2, 2)) : NO_CARD;
    set.contexts.push_back(c);
    HeroPreflopDecision e;
    e.context = static_cast<uint32_t>(set.contexts.size() - 1);
    e.hero_action = a;
    e.raise_count_before = static_cast<uint8_t>(rc);
    e.hero_position = c.hero_position;
    // No opener and a NAN size describe an unopened pot, as in the rfi event.
    e.facing_position = facing.empty() ? NO_POSITION : position_code(facing);
    e.facing_size_bb = size;
    e.flags = flags;
    e.callers_in_pot = static_cast<uint8_t>(callers.size());
    e.callers = set.intern_callers(callers);
    set.events.push_back(e);
    return set.events.back();
  }
};

class BaselinesTest : public ::testing::Test {
 protected:
  std::string dir() { return tmp_.file(""); }
  void write_files() {
    // The file holds a single sim, so load_baselines can be called without naming one. The rows
    // cover an exact size, an action that is not offered, a row without a size and a row with a
    // caller.
    write(tmp_.file("baselines.v1.json"),
          Json{{"schema_version", 1},
               {"sims", {{"s", sim6()}}},
               {"rows",
                Json::array({grid_row("rfi", "BTN", nullptr, nullptr, {{"R", 0.5}, {"F", 0.5}}),
                             grid_row("vs_open", "BB", "BTN", 2.0, {{"R", 0.1}, {"C", 0.5}, {"F", 0.4}}),
                             grid_row("vs_open", "CO", "UTG", 2.5, {{"R", 0.1}, {"F", 0.9}},
                                      Json::array({"C"})),
                             grid_row("vs_3bet", "BTN", "BB", 6.5, {{"R", 0.2}, {"C", 0.3}, {"F", 0.5}}),
                             grid_row("squeeze_spot", "BTN", "UTG", nullptr, {{"R", 0.1}, {"F", 0.9}},
                                      Json::array(), Json::array({"HJ"}))})}});
    // Per hand, w is a weight, n the number of combos, and R, C and F the action frequencies; the
    // solver's mass for an action is w * n * frequency. T9s has weight 0 and so adds no mass. The
    // rfi spot has no entry, which the grading test uses.
    write(tmp_.file("ranges.v1.json"),
          Json{{"schema_version", 1},
               {"sims",
                {{"s",
                  {{"vs_open:BB",
                    {{"AKo", {{"w", 1.0}, {"n", 12}, {"R", 0.8}, {"C", 0.2}, {"F", 0.0}}},
                     {"72o", {{"w", 1.0}, {"n", 12}, {"R", 0.0}, {"C", 0.02}, {"F", 0.98}}},
                     {"T9s", {{"w", 0.0}, {"n", 4}, {"R", 0.0}, {"C", 1.0}, {"F", 0.0}}}}},
                   {"vs_open:CO", {{"AKo", {{"w", 1.0}, {"n", 12}, {"R", 1.0}, {"C", 0.0}}}}}}}}}});
  }
  TempDir tmp_;
};

TEST_F(BaselinesTest, LoadingRefusesBadFilesWithTheirMessages) {
  EXPECT_EQ(load_baselines(dir()), nullptr);  // absent: no baseline
  const std::string path = tmp_.file("baselines.v1.json");
  write(path, Json{{"schema_version", 2}, {"sims", Json::object()}, {"rows", Json::array()}});
  // FAIL() is reached if loading does not throw, so both a missing exception and a wrong message
  // break the test.
  try {
    load_baselines(dir());
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": schema_version 2, expected 1");
  }
  // The sims are written as b, a, but the message lists them sorted.
  write(path, Json{{"schema_version", 1}, {"sims", {{"b", sim6()}, {"a", sim6()}}}, {"rows", {}}});
  try {
    load_baselines(dir());
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), path + " holds 2 sims; say which: ['a', 'b']");
  }
  try {
    load_baselines(dir(), std::string("c"));
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": no sim c; have ['a', 'b']");
  }
  write(path, Json{{"schema_version", 1}, {"sims", {{"a", {{"table_size", 6}}}}}, {"rows", {}}});
  EXPECT_THROW(load_baselines(dir()), KeyError);
  write(tmp_.file("ranges.v1.json"), Json{{"schema_version", 1}, {"sims", {{"x", {}}}}});
  try {
    load_ranges(tmp_.file("ranges.v1.json"), "a");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()), tmp_.file("ranges.v1.json") + ": no ranges for sim a; have ['x']");
  }
}

TEST_F(BaselinesTest, FrequencyFlagNeedsSampleAndNamesTheFirstOfEqualGaps) {
  write_files();
  auto b = load_baselines(dir());
  ASSERT_TRUE(b);
  const BaselineRow* row = b->find("vs_3bet", "BTN", std::string("BB")).front();
  OpportunityCounts c;
  c.opportunities = 20;
  c.raise_count = 3;  // 15%: -5 against 20%
  c.call_count = 7;   // 35%: +5 against 30%
  c.fold_count = 10;  // 50%
  // Raise and call are equally far off, 5 points each, and raise comes first in the order R, C, F.
  // The delta is hero minus baseline, 15 - 20 = -5, hence "less".
  Json flag = compare(row, &c);
  EXPECT_EQ(flag["action"], "R");
  EXPECT_EQ(flag["delta_pp"], -5.0);
  EXPECT_EQ(flag["direction"], "less");
  c.opportunities = 19;
  EXPECT_EQ(compare(row, &c), nullptr);  // below MIN_MATCHED_N
  EXPECT_EQ(compare(nullptr, &c), nullptr);
  // A missing action never flags: all-call against a tree without calls.
  const BaselineRow* co = b->find("vs_open", "CO", std::string("UTG")).front();
  // The counts are opportunities, raises, calls and folds. Raising 4 of 40 is exactly the
  // baseline's 10%, and the 90% calls have no baseline value, so the fold gap of 90 points is
  // left.
  OpportunityCounts calls{40, 4, 36, 0};
  Json f2 = compare(co, &calls);
  EXPECT_EQ(f2["action"], "F");  // fold 0% against 90%
}

TEST_F(BaselinesTest, SamplingNoiseAndComposition) {
  // Without any sample the noise is 1.0, which also avoids dividing by zero.
  EXPECT_EQ(sampling_noise({0.5, 0.5}, 0), 1.0);
  // q = 0.5 twice, n = 100: each term sqrt(2 * 0.25 / (pi * 100)).
  EXPECT_NEAR(sampling_noise({0.5, 0.5, 0.0}, 100), std::sqrt(0.5 / (M_PI * 100)), 1e-12);
  // A tiny q is capped at 2q.
  EXPECT_NEAR(sampling_noise({1e-6}, 1), 1e-6, 1e-12);

  write_files();
  auto b = load_baselines(dir());
  const BaselineRow& row = *b->find("vs_open", "BB", std::string("BTN")).front();
  // One slot per starting hand, in the order of all_starting_hands().
  HeroHandCounts hero(169);
  const auto& labels = all_starting_hands();
  // The label has to be in the list: there is no bounds check, and an unknown one would index past
  // the end.
  auto at = [&](const std::string& l) -> HandActionCounts& {
    return hero[std::find(labels.begin(), labels.end(), l) - labels.begin()];
  };
  at("72o") = {40, 0, 40, 0};  // the user calls 72o every time
  at("AKo") = {5, 5, 0, 0};
  Json comp = composition(row, *b->ranges_for("vs_open:BB"), hero);
  ASSERT_TRUE(comp.is_object());
  const Json& call = comp["C"];
  EXPECT_EQ(call["hero_n"], 40);
  // Solver call mass: AKo 12*0.2 = 2.4, 72o 12*0.02 = 0.24, T9s weight 0.
  EXPECT_EQ(call["tv"], round_half_even(1.0 - 0.24 / 2.64, 3));
  EXPECT_EQ(call["flag"], true);
  EXPECT_EQ(call["off"], 2);  // 72o (100% against 2%) and AKo (0% against 20%)
  EXPECT_EQ(call["top"][0]["hand"], "72o");
  EXPECT_EQ(call["top"][0]["solver_freq"], 2.0);
  EXPECT_EQ(call["top"][0]["hero_freq"], 100.0);
  EXPECT_EQ(comp["R"]["hero_n"], 5);
  EXPECT_EQ(comp["R"]["flag"], false);  // under MIN_ACTION_N
  EXPECT_EQ(comp["R"]["off"], 1);       // AKo 100% against 80%
  EXPECT_EQ(comp["F"]["hero_n"], 0);   // the solver folds 72o; the user never folds
  // The solver's folds are all 72o and the user has none, so half of |0 - 1| gives 0.5. With no
  // folds to sample, the noise is 1.0, and no flag is raised.
  EXPECT_EQ(comp["F"]["tv"], 0.5);  // an empty side counts as no mass
  EXPECT_EQ(comp["F"]["noise"], 1.0);
  EXPECT_EQ(comp["F"]["flag"], false);
}

TEST_F(BaselinesTest, RowMatchingAndGrading) {
  write_files();
  auto b = load_baselines(dir());
  SetBuilder s;
  using A = PreflopAction;
  // The references stay usable across later add() calls because the twelve events fit in the
  // reserved space.
  const auto& e_rfi = s.add("BTN", A::kRaise, 0, "", NAN, "AhKd", EV_UNOPENED);
  const auto& e_225 = s.add("BB", A::kCall, 1, "BTN", 2.25, "AhKd", EV_FACING_OPEN_RAISE);
  const auto& e_3 = s.add("BB", A::kCall, 1, "BTN", 3.0, "AhKd", EV_FACING_OPEN_RAISE);
  const auto& e_72 = s.add("BB", A::kCall, 1, "BTN", 2.0, "7c2d", EV_FACING_OPEN_RAISE);
  const auto& e_72f = s.add("BB", A::kFold, 1, "BTN", 2.0, "7c2d", EV_FACING_OPEN_RAISE);
  const auto& e_t9 = s.add("BB", A::kCall, 1, "BTN", 2.0, "Ts9s", EV_FACING_OPEN_RAISE);
  const auto& e_nocards = s.add("BB", A::kCall, 1, "BTN", 2.0, "", EV_FACING_OPEN_RAISE);
  const auto& e_21 = s.add("BTN", A::kCall, 2, "BB", 21.0, "AhKd", EV_VS_OWN_RAISE);
  const auto& e_7 = s.add("BTN", A::kFold, 2, "BB", 7.0, "AhKd", EV_VS_OWN_RAISE);
  const auto& e_co = s.add("CO", A::kCall, 1, "UTG", 2.5, "AhKd", EV_FACING_OPEN_RAISE);
  const auto& e_sq = s.add("BTN", A::kRaise, 1, "UTG", 17.0, "AhKd", EV_FACING_OPEN_RAISE,
                           {position_code("HJ")});
  // The raise count, opener and size look like a raise being faced, but no flag is set, so no row
  // may match.
  const auto& e_limp = s.add("BTN", A::kCall, 1, "UTG", 3.0, "AhKd", 0);

  EXPECT_EQ(row_for(*b, s.set, e_rfi)->spot_id, "rfi:BTN");
  EXPECT_EQ(row_for(*b, s.set, e_225)->spot_id, "vs_open:BB");  // 2.25 and 2.0 share "2bb"
  EXPECT_EQ(row_for(*b, s.set, e_3), nullptr);                   // "3bb" is another bucket
  // The ratios are 7 / 6.5, about 1.08, and 21 / 6.5, about 3.23.
  EXPECT_EQ(row_for(*b, s.set, e_7)->spot_id, "vs_3bet:BTN");    // 7 / 6.5 within 25%
  EXPECT_EQ(row_for(*b, s.set, e_21), nullptr);                  // 21 / 6.5 is not
  // The row has no size, so the 17 bb faced does not matter, but the caller in HJ has to match.
  EXPECT_EQ(row_for(*b, s.set, e_sq)->spot_id, "squeeze_spot:BTN");  // callers, no size match
  EXPECT_EQ(row_for(*b, s.set, e_limp), nullptr);

  auto g = grade_event(*b, s.set, e_225);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->tier, "correct");  // call 0.2 of AKo, raise is modal
  EXPECT_NEAR(*g->taken_freq, 0.2, 1e-12);
  EXPECT_EQ(g->hand_label, "AKo");
  Json j = to_json(*g);
  EXPECT_EQ(j["unpriced_reason"], "no_preflop_ev");
  EXPECT_EQ(j["real_action"], "Call");
  EXPECT_EQ(j["node_id"], "vs_open:BB");
  // The zero goes together with the reason above: the decision has no price, so it is not a
  // measured loss of nothing.
  EXPECT_EQ(j["ev_loss_bb"], 0.0);
  EXPECT_EQ(grade_event(*b, s.set, e_72)->tier, "inaccuracy");  // 0.02: above 0.001, below 0.035
  // Folding is 72o's most frequent action at 0.98, so the same hand that is an inaccuracy as a
  // call is "best" as a fold.
  EXPECT_EQ(grade_event(*b, s.set, e_72f)->tier, "best");
  auto t9 = grade_event(*b, s.set, e_t9);  // weight 0: covered, no verdict
  ASSERT_TRUE(t9);
  EXPECT_FALSE(t9->tier.has_value());
  EXPECT_FALSE(t9->taken_freq.has_value());
  // The ranges do hold a C of 0.0 for AKo, but the row lists C as missing, so the call gets no
  // tier rather than being judged as a zero-frequency action.
  auto co = grade_event(*b, s.set, e_co);  // the tree offers no call
  ASSERT_TRUE(co);
  EXPECT_FALSE(co->tier.has_value());
  auto rfi = grade_event(*b, s.set, e_rfi);  // no ranges for the spot
  ASSERT_TRUE(rfi);
  EXPECT_FALSE(rfi->tier.has_value());

  // The four events split into one graded, two without a row (the 3 bb open and the 21 bb reraise)
  // and one without cards.
  HandGrades hg = grade_hand_events(*b, s.set, {&e_225, &e_3, &e_nocards, &e_21});
  EXPECT_EQ(hg.rows.size(), 1u);
  EXPECT_EQ(hg.uncovered_spot, 2);
  EXPECT_EQ(hg.no_hole_cards, 1);
}

TEST_F(BaselinesTest, BlockMatchesTheDealtInTableSizeAndKeysCells) {
  write_files();
  auto b = load_baselines(dir());
  SetBuilder s;
  for (int i = 0; i < 25; ++i) {
    // Even indexes hold AKo and odd ones 72o. Dropping context 1 later removes a 72o call, which
    // leaves 13 and 11, or 24 in all.
    s.add("BB", PreflopAction::kCall, 1, "BTN", 2.0, i % 2 ? "7c2d" : "AhKd", EV_FACING_OPEN_RAISE);
  }
  // Nine-handed by roster but six dealt in: still matched.
  s.set.contexts[0].num_players = 9;
  // Five dealt in: not matched.
  s.set.contexts[1].num_dealt = 5;
  ContextMask all = filter_hand_contexts(s.set, {});
  Json block = baseline_block(*b, s.set, all);
  EXPECT_EQ(block["basis"]["matched_hands"], 24);
  // The cell key is the opener and the size bucket, so opens that share a bucket share a cell.
  const Json& cell = block["bb_defend"]["BTN|2bb"];
  EXPECT_EQ(cell["hero"]["opportunities"], 24);
  EXPECT_EQ(cell["flag"]["action"], "C");
  // The user calls 100% against 50%, a larger gap than fold (0 against 40) or raise (0 against
  // 10).
  EXPECT_EQ(cell["flag"]["delta_pp"], 50.0);
  EXPECT_TRUE(cell["composition"].is_object());
  EXPECT_TRUE(block["vs_open"].contains("CO|UTG"));
  // A baseline row without any matching user hands still gets a cell, with null for the user's
  // side and for the flag.
  EXPECT_EQ(block["vs_open"]["CO|UTG"]["hero"], nullptr);
  EXPECT_EQ(block["vs_open"]["CO|UTG"]["flag"], nullptr);
  // Call is missing from this tree, so its percentage is null and not 0.
  EXPECT_EQ(block["vs_open"]["CO|UTG"]["baseline"]["call_pct"], nullptr);
  EXPECT_TRUE(block["squeeze_spot"].contains("BTN|UTG|HJ"));
  EXPECT_FALSE(block["vs_open"].contains("BB|BTN"));  // the BB rows make the defence cells
}

}  // namespace
}  // namespace th::spots
