// Player groups: threshold filtering, explicit members, alias expansion,
// exclusions, resolution of a group request and saved-group editing.
#include "spots/population/groups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/identities.h"
#include "spots/population/stats.h"
#include "../hand_builder.h"
#include "../nodes/nodes_db.h"

namespace th::spots {
namespace {

using testing::NodesDb;

// Joins the members as site/name in the order given, so one string comparison checks who is
// present and in what order. It relies on test names without spaces.
std::string names(const std::vector<GroupMember>& members) {
  std::string out;
  for (const auto& m : members) out += (out.empty() ? "" : " ") + m.site_name + "/" + m.screen_name;
  return out;
}
std::string names(const std::vector<PlayerKey>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : " ") + k.site_name + "/" + k.screen_name;
  return out;
}

class PopulationGroups : public NodesDb {
 protected:
  // Stats rows in this order: (site, name, hands, vpip, pfr, wwsf opps, wwsf wins).
  void stats(const std::vector<PopulationPlayerStats>& rows) {
    // Emptying the table first makes the rows passed in the whole pool, so a test can call this
    // again with other rows.
    conn().execute("DELETE FROM player_population_stats");
    for (const auto& s : rows) {
      conn().execute(
          "INSERT INTO player_population_stats (site_name, screen_name, hand_count, vpip_count,"
          " pfr_count, wwsf_opportunities, wwsf_count) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {s.site_name, s.screen_name, s.hand_count, s.vpip_count, s.pfr_count,
           s.wwsf_opportunities, s.wwsf_count});
    }
    conn().commit();
  }
  // Makes a new identity holding `aliases`; activates it when asked.
  int64_t identity(const std::vector<PlayerKey>& aliases, bool activate) {
    int64_t id = db::create_identity(conn(), "someone");
    for (const auto& a : aliases) db::add_alias(conn(), id, a.site_name, a.screen_name);
    // Without activation the identity only links accounts for alias expansion; the active
    // identity, whose accounts get excluded, stays the one it was.
    if (activate) db::set_active_identity_id(conn(), id);
    return id;
  }
};

// Table order is deliberately not key order.
const std::vector<PopulationPlayerStats> kRows = {
    {"S", "zed", 100, 20, 10, 50, 25},   // vpip 20, pfr 10, wwsf 50
    {"S", "amy", 100, 35, 30, 40, 10},   // vpip 35, pfr 30, wwsf 25
    {"S", "bob", 49, 49, 0, 10, 10},     // below 50 hands; vpip 100
    {"T", "cat", 200, 120, 20, 0, 0},    // vpip 60, pfr 10, no wwsf sample
};

TEST_F(PopulationGroups, ThresholdBoundsAreInclusive) {
  stats(kRows);
  struct Case {
    const char* label;
    GroupParams params;
    const char* want;
  };
  // Starts each case from the default parameters with exclusion off and changes just the bounds
  // under test, so the default minimum of 50 hands still applies unless a case sets it.
  auto p = [](auto set) {
    GroupParams g;
    g.exclude_active_identity = false;
    set(g);
    return g;
  };
  // Expected names stand in table order, not sorted. Percentages come from the counts: amy's wwsf
  // is 10 of 40, or 25, and zed's is 25 of 50, or 50, so the window 25 to 49.9 keeps amy and drops
  // zed. Without opportunities cat's wwsf counts as 0, which passes a maximum of 0 and fails a
  // minimum of 1.
  const Case cases[] = {
      {"no bounds, default 50 hands", p([](GroupParams&) {}), "S/zed S/amy T/cat"},
      {"min_hands is inclusive", p([](GroupParams& g) { g.min_hands = 49; }),
       "S/zed S/amy S/bob T/cat"},
      {"vpip_min equal to a value keeps it", p([](GroupParams& g) { g.vpip_min = 35; }),
       "S/amy T/cat"},
      {"vpip_max equal to a value keeps it", p([](GroupParams& g) { g.vpip_max = 20; }), "S/zed"},
      {"pfr window", p([](GroupParams& g) { g.pfr_min = 10, g.pfr_max = 10; }), "S/zed T/cat"},
      {"wwsf 0 without a sample", p([](GroupParams& g) { g.wwsf_max = 0; }), "T/cat"},
      {"wwsf window", p([](GroupParams& g) { g.wwsf_min = 25, g.wwsf_max = 49.9; }), "S/amy"},
      {"every bound must hold",
       p([](GroupParams& g) { g.vpip_min = 20, g.pfr_max = 10, g.wwsf_min = 1; }), "S/zed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(group_filter(conn(), c.params, {})), c.want) << c.label;
  }
  GroupParams none = p([](GroupParams&) {});
  auto members = group_filter(conn(), none, {});
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1].hand_count, 100);
  EXPECT_DOUBLE_EQ(members[1].vpip_pct, 35);
  EXPECT_DOUBLE_EQ(members[1].pfr_pct, 30);
  EXPECT_DOUBLE_EQ(members[1].wwsf_pct, 25);
  EXPECT_EQ(names(group_filter(conn(), none, {{{"S", "amy"}}, false})), "S/zed T/cat");
}

TEST_F(PopulationGroups, ExplicitMembersKeepOrderAndShowZerosWithoutStats) {
  stats(kRows);
  std::vector<PlayerKey> asked = {{"T", "cat"}, {"S", "nobody"}, {"S", "zed"}, {"S", "amy"}};
  // A missing stats row does not remove an explicit member, but an exclusion does: amy was asked
  // for and has a row, yet is left out.
  auto members = members_for_players(conn(), asked, {{{"S", "amy"}}, false});
  EXPECT_EQ(names(members), "T/cat S/nobody S/zed");
  EXPECT_EQ(members[0].hand_count, 200);
  EXPECT_DOUBLE_EQ(members[0].vpip_pct, 60);
  EXPECT_EQ(members[1].hand_count, 0);
  EXPECT_EQ(members[1].vpip_pct + members[1].pfr_pct + members[1].wwsf_pct, 0.0);

  // More keys than one query takes: every one comes back, in order.
  std::vector<PopulationPlayerStats> many;
  std::vector<PlayerKey> keys;
  for (int i = 0; i < 1000; ++i) {
    // Names run from n999 down to n0, so a result sorted by name would fail. Every third key gets
    // a row, and its hand count i + 1 is unique, so a row attached to the wrong key fails too: the
    // key at index 3 must have 4 hands, those at 1 and 2 none.
    std::string name = "n" + std::to_string(999 - i);
    keys.push_back({"S", name});
    if (i % 3 == 0) many.push_back({"S", name, i + 1, 0, 0, 0, 0});
  }
  stats(many);
  members = members_for_players(conn(), keys, {});
  ASSERT_EQ(members.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(members[i].screen_name, keys[i].screen_name);
    ASSERT_EQ(members[i].hand_count, i % 3 == 0 ? i + 1 : 0) << i;
  }
}

TEST_F(PopulationGroups, AliasExpansionFollowsTheUsersOrder) {
  identity({{"T", "c"}, {"S", "b"}, {"S", "a"}}, false);
  std::vector<PlayerKey> in = {{"S", "x"}, {"T", "c"}, {"S", "y"}, {"S", "a"}, {"S", "x"}};
  // x comes first as asked. c brings in its identity's other accounts right behind it, a before b
  // although b was added first. The later a and the second x are already present and are skipped.
  EXPECT_EQ(names(expand_through_aliases(conn(), in)), "S/x T/c S/a S/b S/y");
  EXPECT_EQ(names(expand_through_aliases(conn(), {})), "");
}

TEST_F(PopulationGroups, SavedAndThresholdGroupsResolveDifferently) {
  // One player with two accounts; only one clears the thresholds.
  identity({{"S", "amy"}, {"S", "bob"}}, false);
  stats(kRows);
  // Only amy is stored in the group; bob joins when the group is resolved, through the shared
  // identity.
  PlayerGroup g = create_group(conn(), "regs", std::nullopt, {{"S", "amy"}});
  GroupParams saved;
  saved.group_id = g.id;
  EXPECT_EQ(names(resolve_group_players(conn(), g.id)), "S/amy S/bob");
  auto members = resolve_group(conn(), saved);
  EXPECT_EQ(names(members), "S/amy S/bob");
  // bob's 49 hands are below the default minimum, so this shows that thresholds do not touch a
  // saved group.
  EXPECT_EQ(members[1].hand_count, 49);
  GroupParams thresholds;
  thresholds.vpip_min = 30;
  // Threshold groups judge each account on its own: amy with vpip 35 does not bring in bob, who
  // has vpip 100 but too few hands.
  EXPECT_EQ(names(resolve_group(conn(), thresholds)), "S/amy T/cat");

  // A saved group wins over thresholds; an unknown one is refused.
  saved.vpip_min = 99;
  EXPECT_EQ(resolve_group(conn(), saved).size(), 2u);
  saved.group_id = g.id + 100;
  try {
    resolve_group(conn(), saved);
    FAIL() << "unknown group resolved";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.detail(), "Unknown group_id: " + std::to_string(g.id + 100));
  }
  // This lookup gives an empty list for the same unknown id that resolve_group refuses with 404,
  // so its result alone does not tell a caller that the group is unknown.
  EXPECT_TRUE(resolve_group_players(conn(), g.id + 100).empty());
}

TEST_F(PopulationGroups, ActiveIdentityIsExcludedFromBothKinds) {
  stats(kRows);
  identity({{"S", "zed"}, {"S", "bob"}}, true);
  PlayerGroup g = create_group(conn(), "g", std::nullopt, {{"S", "bob"}, {"T", "cat"}});
  GroupParams saved;
  saved.group_id = g.id;
  EXPECT_EQ(names(resolve_group(conn(), saved)), "T/cat");  // bob's alias zed too
  GroupParams all;
  // With no minimum, bob's 49 hands cannot be what removes him, so his absence comes from the
  // exclusion.
  all.min_hands = 0;
  EXPECT_EQ(names(resolve_group(conn(), all)), "S/amy T/cat");
  all.exclude_active_identity = false;
  EXPECT_EQ(names(resolve_group(conn(), all)), "S/zed S/amy S/bob T/cat");
  saved.exclude_active_identity = false;
  // The order follows the expansion: bob is a stored member, zed comes right behind him as his
  // alias, then cat.
  EXPECT_EQ(names(resolve_group(conn(), saved)), "S/bob S/zed T/cat");
}

TEST_F(PopulationGroups, IdentityWithoutAliasesExcludesEveryHeroAccount) {
  // A fresh database's active identity has no aliases: it stands for each
  // document's own hero, so accounts seated as hero are left out.
  auto active = db::get_active_identity_id(conn());
  ASSERT_TRUE(active.has_value());
  ASSERT_TRUE(db::identity_aliases(conn(), *active).empty());
  testing::HandBuilder b;
  b.number("1").button(1).hero(2).seat(1, 1).seat(2, 2).round("Preflop");
  b.act(1, "Post SB", 0.5).act(2, "Post BB", 1).act(1, "Fold");
  ohh::OHHHand h = b.build();
  // The builder's site and player names are replaced before storing so that they match the stats
  // rows. The hero is player 2, which makes S/zed a hero account.
  h.site_name = "S";
  h.players[0].name = "amy";
  h.players[1].name = "zed";
  store(h);
  conn().commit();
  stats(std::vector<PopulationPlayerStats>{kRows[0], kRows[1], kRows[3], {"T", "zed", 80, 8, 8, 0, 0}});
  GroupParams all;
  EXPECT_EQ(names(resolve_group(conn(), all)), "S/amy T/cat T/zed");  // S/zed was hero; T/zed never
  EXPECT_EQ(group_exclusions(conn(), true).hero_accounts, true);
  // The same exclusion reaches members asked for by key, not just threshold groups.
  EXPECT_EQ(names(members_for_players(conn(), {{"S", "zed"}, {"S", "amy"}}, group_exclusions(conn(), true))),
            "S/amy");
  all.exclude_active_identity = false;
  EXPECT_EQ(names(resolve_group(conn(), all)), "S/zed S/amy T/cat T/zed");
}

TEST_F(PopulationGroups, SavedGroupEditing) {
  // Sites and names are trimmed, entries with a blank part are dropped and repeats collapse, so
  // five entries leave two members.
  PlayerGroup g = create_group(conn(), "  short stackers ", "desc",
                               {{"S", "zed"}, {" S ", " amy "}, {"", "x"}, {"S", "  "}, {"S", "zed"}});
  EXPECT_EQ(g.name, "short stackers");
  EXPECT_EQ(names(g.members), "S/zed S/amy");  // request order, cleaned
  EXPECT_EQ(group_json(g)["member_count"], 2);
  auto read = get_group(conn(), g.id);
  ASSERT_TRUE(read);
  EXPECT_EQ(names(read->members), "S/amy S/zed");  // by screen name
  EXPECT_EQ(read->description, "desc");

  // Expects an ApiError with this status and exact text. Acceptance is recorded without ending the
  // test, so the later checks still run.
  auto refused = [&](auto f, int status, const std::string& detail) {
    try {
      f();
      ADD_FAILURE() << "accepted: " << detail;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_EQ(e.detail(), detail);
    }
  };
  refused([&] { create_group(conn(), " short stackers", std::nullopt, {}); }, 409,
          "A group named 'short stackers' already exists");
  refused([&] { create_group(conn(), "   ", std::nullopt, {}); }, 400, "A group needs a name");

  PlayerGroup other = create_group(conn(), "another", std::nullopt, {});
  refused([&] { rename_group(conn(), other.id, "short stackers", std::nullopt); }, 409,
          "A group named 'short stackers' already exists");
  EXPECT_TRUE(rename_group(conn(), g.id, " short stackers ", std::nullopt));  // its own name
  EXPECT_EQ(get_group(conn(), g.id)->description, std::nullopt);
  EXPECT_TRUE(rename_group(conn(), other.id, "", "d2"));  // an empty name is accepted
  EXPECT_FALSE(rename_group(conn(), g.id + 100, "x", std::nullopt));

  std::vector<PlayerGroup> all = list_groups(conn());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "");
  EXPECT_EQ(all[1].name, "short stackers");
  EXPECT_EQ(names(all[1].members), "S/amy S/zed");

  EXPECT_EQ(add_members(conn(), g.id, {{"S", "zed"}}), 0);
  // The return value counts new members: zed is already in, cat is given twice but counts once,
  // and the blank name is dropped.
  EXPECT_EQ(add_members(conn(), g.id, {{"S", "zed"}, {"T", "cat"}, {"T", "cat"}, {"T", ""}}), 1);
  EXPECT_EQ(add_members(conn(), other.id, {{"T", "cat"}}), 1);
  EXPECT_EQ(groups_for_player(conn(), "T", "cat"), (std::vector<std::string>{"", "short stackers"}));
  EXPECT_TRUE(groups_for_player(conn(), "S", "cat").empty());

  remove_member(conn(), g.id, "T", "cat");
  remove_member(conn(), g.id, "T", "never");
  EXPECT_EQ(names(get_group(conn(), g.id)->members), "S/amy S/zed");
  EXPECT_EQ(groups_for_player(conn(), "T", "cat"), (std::vector<std::string>{""}));

  EXPECT_TRUE(delete_group(conn(), g.id));
  EXPECT_FALSE(delete_group(conn(), g.id));
  EXPECT_FALSE(get_group(conn(), g.id));
  // Counts the member rows directly, because get_group finding no group would not reveal rows left
  // behind.
  EXPECT_EQ(conn().execute("SELECT COUNT(*) FROM player_group_members WHERE group_id = ?", {g.id})
                .scalar()
                .as_int(),
            0);
  // None of the edits above, refused ones included, may leave a transaction open on the
  // connection.
  EXPECT_FALSE(conn().in_transaction());
}

}  // namespace
}  // namespace th::spots
