// Derivations over every in-scope hand of the real corpus: positions are a
// proper labelling, every player's money balances against the pots, the
// hero's result follows the money in and out of the document, and the EV
// result equals the net result whenever nobody is all in.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "adapters/conformance.h"
#include "adapters/registry.h"
#include "spots/hand_derivations.h"
#include "spots/hero_result.h"
#include "spots/positions.h"

namespace th::spots {
namespace {

namespace at = th::adapters::testing;

std::string reading_site(const at::ScopeRow& r) {
  if (r.site == "pokerstars" && r.notes.find("the Ignition parser claims them") != std::string::npos)
    return "ignition";
  return r.site;
}

// A player's money into the pot, computed apart from the pot walk: per round
// the live total (posts, calls and bets add, a raise sets the total), dead
// posts kept aside, returns taken off.
double money_in(const ohh::OHHHand& h, int player) {
  double total = 0.0;
  for (const auto& r : h.rounds) {
    double live = 0.0;
    for (const auto& a : r.actions) {
      if (a.player_id != player) continue;
      if (at::is_dead_post(a)) {
        total += a.amount;
      } else if (a.action == "Post SB" || a.action == "Post BB" || a.action == "Call" ||
                 a.action == "Bet") {
        live += a.amount;
      } else if (a.action == "Post Extra Blind") {
        live += a.amount;
      } else if (a.action == "Raise") {
        live = std::max(live, a.amount);
      } else if (a.action == "Uncalled Bet Return") {
        total -= a.amount;
      }
    }
    total += live;
  }
  return total;
}

double money_out(const ohh::OHHHand& h, int player) {
  double out = 0.0;
  for (const auto& p : h.pots) {
    for (const auto& w : p.player_wins) {
      if (w.player_id == player) {
        out += w.win_amount + w.cashout_amount.value_or(0) - w.cashout_fee.value_or(0);
      }
    }
  }
  return out;
}

// All in by the document's flag, by putting the whole stack in (blind
// all-ins are often unflagged), or by reaching a capped table's cap (WPN's
// capped tables carry no bet_cap, only "(Cap)" in the table name).
bool anyone_all_in(const ohh::OHHHand& h) {
  if (h.table_name.find("(Cap)") != std::string::npos) return true;
  for (const auto& r : h.rounds)
    for (const auto& a : r.actions)
      if (a.is_allin) return true;
  auto contributions = player_contributions(h);
  for (const auto& p : h.players) {
    double paid = contributions.count(p.id) ? contributions[p.id] : 0.0;
    if (paid > 0 && paid >= p.starting_stack - 0.005) return true;
    if (h.bet_limit.bet_cap > 0 && paid >= h.bet_limit.bet_cap - 0.005) return true;
  }
  return false;
}

TEST(Corpus, DerivationsHoldOnEveryInScopeHand) {
  if (!std::filesystem::exists(at::corpus_dir() + "/scope.tsv"))
    GTEST_SKIP() << "corpus folder absent: " << at::corpus_dir();
  int hands = 0, positioned = 0, hero_hands = 0, no_all_in = 0;
  double hero_total = 0.0, hero_flow = 0.0;
  for (const auto& row : at::scope_rows()) {
    if (!row.in_scope) continue;
    const adapters::SiteAdapter* parser = adapters::find_adapter(reading_site(row));
    if (!parser) continue;
    SCOPED_TRACE(row.path);
    adapters::ParseResult parsed =
        parser->parse_file(at::read_file_bytes(at::corpus_dir() + "/" + row.path));
    for (const auto& doc : parsed.hands) {
      const ohh::OHHHand& h = doc.ohh;
      if (h.game_type != "Holdem") continue;
      SCOPED_TRACE("hand " + h.game_number);
      ++hands;

      auto positions = positions_by_player_id(h);
      std::set<int> dealt = dealt_in_players(h);
      if (!positions.empty()) {
        ++positioned;
        std::multiset<std::string> labels;
        for (const auto& [id, label] : positions) {
          EXPECT_TRUE(dealt.count(id)) << "label for a player not dealt in";
          labels.insert(label);
        }
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
        EXPECT_EQ(labels.count("BTN"), 1u);
        if (dealt.size() >= 2) EXPECT_EQ(labels.count("BB"), 1u);
      }

      // Each player's contribution is the money the document shows going in.
      for (const auto& p : h.players) {
        auto contributions = player_contributions(h);
        double paid = contributions.count(p.id) ? contributions[p.id] : 0.0;
        EXPECT_NEAR(paid, money_in(h, p.id), 0.0100001) << "player id " << p.id;
      }

      if (!h.hero_player_id) continue;
      auto r = compute_hero_hand_result(h);
      ASSERT_TRUE(r);
      ++hero_hands;
      hero_total += r->net_result;
      hero_flow += money_out(h, *h.hero_player_id) - money_in(h, *h.hero_player_id);
      if (!anyone_all_in(h)) {
        ++no_all_in;
        EXPECT_EQ(r->ev_result, r->net_result);
      }
      PreflopLine line = classify_preflop(h);
      if (line.pot_type == "walk" && positions[*h.hero_player_id] == "BB") {
        EXPECT_GT(r->net_result, 0.0) << "a walk to the hero's big blind wins the small blind";
      }
    }
  }
  EXPECT_NEAR(hero_total, hero_flow, 0.01);
  EXPECT_GE(hands, 5000);
  EXPECT_GE(positioned, hands * 95 / 100);
  EXPECT_GE(no_all_in, hero_hands / 2);
}

}  // namespace
}  // namespace th::spots
