// The preflop walk on generated hand histories (parsed and stored as the
// import stores them), checked against counts taken independently: the
// user's decisions straight from the stored action rows, and the results
// module's VPIP and PFR, so that one account shows one VPIP everywhere.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>

#include "spots/nodes/nodes_db.h"
#include "spots/positions.h"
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

  // The same VPIP and PFR as counted straight from the stored preflop rows
  // (independently of the walk; its 3-bet chances also count raises behind a
  // limp).
  PreflopSummary s = preflop_summary(set, all);
  const std::string hero_row =
      "FROM hand_actions a WHERE a.hand_id = h.id AND a.street = 'Preflop'"
      " AND a.player_id = h.hero_player_id";
  const std::string earlier_raises =
      "(SELECT COUNT(*) FROM hand_actions r WHERE r.hand_id = h.id AND r.street = 'Preflop'"
      " AND r.action = 'Raise' AND (r.round_id < d.round_id"
      " OR (r.round_id = d.round_id AND r.action_number < d.action_number)))";
  const std::string nl =
      " FROM hands h WHERE h.hero_net_result IS NOT NULL AND h.game_type = 'Holdem'"
      " AND h.bet_type = 'NL' AND h.is_tournament = 0 AND h.hero_player_id IS NOT NULL";
  const int64_t hands = one("SELECT SUM(EXISTS (SELECT 1 " + hero_row + "))" + nl);
  const int64_t vpip =
      one("SELECT SUM(EXISTS (SELECT 1 " + hero_row + " AND a.action IN ('Call', 'Raise')))" + nl);
  const int64_t pfr = one("SELECT SUM(EXISTS (SELECT 1 " + hero_row + " AND a.action = 'Raise'))" + nl);
  const int64_t chances = one(
      "SELECT SUM((SELECT COUNT(*) FROM hand_actions d WHERE d.hand_id = h.id"
      " AND d.street = 'Preflop' AND d.player_id = h.hero_player_id"
      " AND d.action IN ('Fold', 'Call', 'Raise', 'Check') AND " + earlier_raises + " = 1))" + nl);
  const int64_t three_bets = one(
      "SELECT SUM((SELECT COUNT(*) FROM hand_actions d WHERE d.hand_id = h.id"
      " AND d.street = 'Preflop' AND d.player_id = h.hero_player_id AND d.action = 'Raise'"
      " AND " + earlier_raises + " = 1))" + nl);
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

// Every field of an event, as text (NaN sizes print as "-").
std::string describe(const EventSet& set, const HeroPreflopDecision& e) {
  DecisionView v = view_of(set, e);
  std::string out = std::to_string(v.hand_id) + " " + v.hero_position + " " + v.hero_action +
                    " " + std::to_string(v.raise_count_before) + " " +
                    v.facing_position.value_or("-") + " " +
                    (v.facing_size_bb ? std::to_string(*v.facing_size_bb) : "-") + " " +
                    std::to_string(v.unopened) + std::to_string(v.is_vs_own_raise) +
                    std::to_string(v.facing_open_raise) + " " + v.hero_cards.value_or("-") + " " +
                    v.start_date_utc + " " + std::to_string(v.big_blind_amount.value_or(-1)) +
                    " " + std::to_string(v.num_players) + "/" + std::to_string(v.num_dealt) +
                    " " + std::to_string(v.has_ante) + " " + std::to_string(v.callers_in_pot);
  for (const auto& c : v.caller_positions) out += " " + c;
  return out;
}

std::vector<std::string> describe_all(const EventSet& set) {
  std::vector<std::string> out;
  for (const auto& e : set.events) out.push_back(describe(set, e));
  for (const auto& c : set.contexts) {
    out.push_back("hand " + std::to_string(c.hand_id) + " " + position_text(c.hero_position));
  }
  return out;
}

// The parallel walk over small id ranges, the single-range walk and the walk
// on the caller's own connection (taken while it holds a transaction) give
// the same events, and every user position is what the dealt-in rule says
// when asked directly with the hand's own rows.
TEST_F(PreflopGenerated, EveryReaderAndSplitGivesTheRuleOwnAnswers) {
  ASSERT_GT(generate(11, 1500), 1200);
  WalkOptions split;
  split.threads = 3;
  split.range_hands = 37;  // many range borders, handed out across threads
  const EventSet parallel = walk_hero_preflop(conn(), split);
  const EventSet single = walk_hero_preflop(conn());
  conn().execute("INSERT INTO app_settings (key, value) VALUES ('preflop_test', '1')");
  ASSERT_TRUE(conn().in_transaction());
  const EventSet own = walk_hero_preflop(conn(), split);
  conn().rollback();
  ASSERT_GT(single.events.size(), 1000u);
  EXPECT_EQ(describe_all(parallel), describe_all(single));
  EXPECT_EQ(describe_all(own), describe_all(single));

  // The rule on each hand's rows, without the walk's memo.
  std::map<int64_t, std::map<int, int>> seats;
  for (const db::Row& r : conn().execute("SELECT hand_id, player_id, seat FROM hand_players")) {
    if (!r[2].is_null()) seats[r[0].as_int()][static_cast<int>(r[1].as_int())] = r[2].as_int();
  }
  std::map<int64_t, std::set<int>> dealt;
  std::map<int64_t, BlindPosters> posters;
  for (const db::Row& r : conn().execute(
           "SELECT hand_id, player_id, action FROM hand_actions WHERE street = 'Preflop'"
           " AND player_id IS NOT NULL ORDER BY hand_id, round_id, action_number")) {
    const int64_t hand = r[0].as_int();
    const int player = static_cast<int>(r[1].as_int());
    dealt[hand].insert(player);
    if (r[2].as_text() == "Post SB") posters[hand].small_blind.push_back(player);
    if (r[2].as_text() == "Post BB") posters[hand].big_blind.push_back(player);
  }
  int checked = 0;
  for (const db::Row& r : conn().execute(
           "SELECT id, hero_player_id, dealer_seat FROM hands WHERE hero_player_id IS NOT NULL")) {
    const int64_t id = r[0].as_int();
    std::optional<int> button;
    if (r[2].as_int() != 0) button = static_cast<int>(r[2].as_int());
    auto labels = dealt_in_seat_positions(seats[id], button, dealt[id], &posters[id]);
    auto it = labels.find(static_cast<int>(r[1].as_int()));
    auto ctx = std::find_if(single.contexts.begin(), single.contexts.end(),
                            [&](const HeroHandContext& c) { return c.hand_id == id; });
    if (it == labels.end()) {
      EXPECT_EQ(ctx, single.contexts.end()) << "hand " << id;
      continue;
    }
    ASSERT_NE(ctx, single.contexts.end()) << "hand " << id;
    EXPECT_EQ(position_text(ctx->hero_position), it->second) << "hand " << id;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(single.contexts.size()));

  // The fingerprint summed over ranges on several connections is the same.
  EXPECT_EQ(hero_hands_fingerprint(conn(), 0, 4), hero_hands_fingerprint(conn(), 0, 1));
  const int64_t mid = single.contexts[single.contexts.size() / 2].hand_id;
  EXPECT_EQ(hero_hands_fingerprint(conn(), mid, 3), hero_hands_fingerprint(conn(), mid, 1));
  EXPECT_EQ(hero_hands_fingerprint(conn(), 0, 4).count,
            conn().execute("SELECT COUNT(*) FROM hands WHERE hero_player_id IS NOT NULL")
                .fetchone()
                ->operator[](0)
                .as_int());
}

}  // namespace
}  // namespace th::spots
