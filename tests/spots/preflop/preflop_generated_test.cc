// The preflop walk on generated hand histories (parsed and stored as the
// import stores them), checked against counts taken independently: the
// user's decisions straight from the stored action rows, and the results
// module's VPIP and PFR, so that one account shows one VPIP everywhere.
#include <gtest/gtest.h>

#include "spots/nodes/nodes_db.h"
#include "spots/preflop/aggregate.h"
#include "spots/preflop/events.h"
#include "spots/results.h"

namespace th::spots {
namespace {

class PreflopGenerated : public testing::NodesDb {};

TEST_F(PreflopGenerated, WalkAgreesWithStoredRowsAndResults) {
  const int stored = generate(7, 3000);
  ASSERT_GT(stored, 2500);
  EventSet set = walk_hero_preflop(conn());
  ContextMask all = filter_hand_contexts(set, {});

  // Every user fold, call or raise preflop is one event.
  auto one = [&](const std::string& sql) {
    return conn().execute(sql).fetchone()->operator[](0).as_int();
  };
  const int64_t decisions = one(
      "SELECT COUNT(*) FROM hand_actions a JOIN hands h ON h.id = a.hand_id"
      " WHERE a.street = 'Preflop' AND a.player_id = h.hero_player_id"
      " AND a.action IN ('Fold', 'Call', 'Raise')");
  EXPECT_EQ(static_cast<int64_t>(set.events.size()), decisions);
  const int64_t dealt_in = one(
      "SELECT COUNT(*) FROM hands h WHERE EXISTS (SELECT 1 FROM hand_actions a"
      " WHERE a.hand_id = h.id AND a.street = 'Preflop' AND a.player_id = h.hero_player_id)");
  EXPECT_EQ(static_cast<int64_t>(set.contexts.size()), dealt_in);

  // The same VPIP and PFR as the results by stake.
  PreflopSummary s = preflop_summary(set, all);
  int64_t hands = 0, vpip = 0, pfr = 0, chances = 0, three_bets = 0;
  for (const auto& c : preflop_stake_counts_from_actions(conn(), {})) {
    hands += c.opportunities;
    vpip += c.vpip_hands;
    pfr += c.pfr_hands;
    chances += c.three_bet_chances;
    three_bets += c.three_bets;
  }
  EXPECT_EQ(s.vpip.opportunities, hands);
  EXPECT_EQ(s.vpip.count, vpip);
  EXPECT_EQ(s.pfr.count, pfr);
  // 3-bet chances there include opens behind a limp, which are not open raises here.
  EXPECT_LE(s.three_bet.opportunities, chances);
  EXPECT_LE(s.three_bet.count, three_bets);

  // The generator does not expose the user's style, so only sanity here.
  EXPECT_GT(s.pfr.count, 0);
  EXPECT_LE(s.pfr.count, s.vpip.count);
  EXPECT_GT(s.three_bet.opportunities, 100);
  // Filters partition the hands by table size.
  int64_t by_size = 0;
  for (int n = 2; n <= 10; ++n) {
    HandFilters f;
    f.num_players = n;
    by_size += preflop_summary(set, filter_hand_contexts(set, f)).vpip.opportunities;
  }
  EXPECT_EQ(by_size, s.vpip.opportunities);
}

}  // namespace
}  // namespace th::spots
