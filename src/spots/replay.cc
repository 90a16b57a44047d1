/*
 * Builds the replay JSON of a hand from its database row and its parsed document. hand_replay
 * loads both with one query, walks players, rounds and pots in document order, and takes each
 * action's money figures from a map computed once for the hand. compute_known_hands and
 * compute_street_equities work from the parsed hand alone and keep a failure local: an Error from
 * the evaluator costs one player, and one from the equity calculator costs one street, with a
 * logged warning. Their boards differ: categories use the cards of all postflop rounds, equities
 * those of the lowest-id round per street.
 */
#include "spots/replay.h"

#include <algorithm>
#include <set>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "common/numfmt.h"
#include "db/connection.h"
#include "ohh/ohh.h"
#include "spots/equity_seam.h"
#include "spots/hand_derivations.h"
#include "spots/positions.h"

namespace th::spots {

namespace {

// The position in this array is the street number that folds and the street loop compare, so the
// order must stay the order of play.
constexpr std::array<const char*, 4> kStreets = {"Preflop", "Flop", "Turn", "River"};

// Picks the lowest round id, wherever the round stands in hand.rounds: with Turn rounds 3 and 5 it
// returns round 3. Null when the hand has no such street. The pointer refers into `hand` and lives
// no longer than it.
const ohh::Round* first_round(const ohh::OHHHand& hand, const char* street) {
  const ohh::Round* first = nullptr;
  for (const auto& r : hand.rounds) {
    if (r.street == street && (!first || r.id < first->id)) first = &r;
  }
  return first;
}

// Keeps "no cards recorded" (null) apart from a recorded but empty list ([]).
Json cards_json(const std::optional<std::vector<std::string>>& cards) {
  if (!cards) return nullptr;
  return *cards;
}

}  // namespace

void to_json(Json& j, const StreetEquity& s) {
  Json equities = Json::object();
  // JSON object keys are strings, so player 7 is written under "7".
  for (const auto& [id, e] : s.equities) equities[std::to_string(id)] = e;
  j = Json{{"street", s.street}, {"board", s.board}, {"equities", std::move(equities)}};
}

void to_json(Json& j, const KnownHand& k) {
  j = Json{{"player_id", k.player_id},       {"cards", k.cards}, {"category", k.category},
           {"category_label", k.category_label}, {"net", k.net},   {"folded", k.folded}};
}

std::string category_label(const std::string& category) {
  static const std::map<std::string, std::string> labels = {
      {"high_card", "High Card"},   {"pair", "One Pair"},      {"two_pair", "Two Pair"},
      {"trips", "Three of a Kind"}, {"straight", "Straight"},  {"flush", "Flush"},
      {"full_house", "Full House"}, {"quads", "Four of a Kind"}, {"straight_flush", "Straight Flush"}};
  auto it = labels.find(category);
  return it == labels.end() ? category : it->second;
}

// Gathers the known cards and the fold streets first, then walks the streets in order while
// `board` grows, so that a street's equities see its own cards and those of the streets before it.
std::vector<StreetEquity> compute_street_equities(const ohh::OHHHand& hand,
                                                  const EquityFn* equity) {
  const EquityFn& fn = equity ? *equity : default_equity();
  // Ordered by player id; `players` and `hands` below are filled from it in step, and their shared
  // index is what ties an equity back to its player.
  std::map<int, std::vector<std::string>> known;
  for (const auto& p : hand.players) {
    if (auto cards = hole_cards(hand, p.id)) known[p.id] = *cards;
  }
  // The street index (0..3) on which each player folded.
  std::map<int, int> folded_on;
  for (const auto& oa : ordered_actions(hand)) {
    const ohh::Action& a = *oa.action;
    // A player's first fold counts; later ones are ignored, as are folds without a player id.
    if (a.action != "Fold" || !a.player_id || folded_on.count(*a.player_id)) continue;
    for (int s = 0; s < 4; ++s) {
      if (*oa.street == kStreets[s]) folded_on[*a.player_id] = s;
    }
  }

  std::vector<StreetEquity> out;
  std::vector<std::string> board;
  for (int s = 0; s < 4; ++s) {
    const ohh::Round* round = first_round(hand, kStreets[s]);
    if (!round) continue;
    // Preflop needs no board. A later street without cards is passed over before the board
    // changes.
    if (s > 0) {
      if (round->cards.empty()) continue;
      board.insert(board.end(), round->cards.begin(), round->cards.end());
    }
    std::vector<int> players;
    std::vector<std::vector<std::string>> hands;
    for (const auto& [id, cards] : known) {
      auto f = folded_on.find(id);
      // The comparison is strict: a player who folds on the Flop (1) still has an equity on the
      // Flop, since 1 < 1 is false, and drops out from the Turn (2) on.
      if (f != folded_on.end() && f->second < s) continue;
      players.push_back(id);
      hands.push_back(cards);
    }
    if (players.size() < 2) continue;
    std::vector<double> equities;
    try {
      equities = fn(hands, board, hand_seed(hand));
    } catch (const Error& e) {
      spdlog::warn("replayer: no {} equities for hand {}: {}", kStreets[s], hand.game_number,
                   e.what());
      // The board already holds this street's cards, so a refused street does not leave the next
      // one with a short board.
      continue;
    }
    // Results are matched to players by position, so a list of another length cannot be assigned
    // and the street is dropped.
    if (equities.size() != players.size()) continue;
    StreetEquity se{kStreets[s], board, {}};
    for (std::size_t i = 0; i < players.size(); ++i) se.equities[players[i]] = equities[i];
    out.push_back(std::move(se));
  }
  return out;
}

// Collects one board for the whole hand, then builds an entry per player id. Folded players are
// included and marked, and their cards are rated on the full board too.
std::vector<KnownHand> compute_known_hands(const ohh::OHHHand& hand, const CategoryFn* category) {
  std::vector<std::string> board;
  for (const auto& r : hand.rounds) {
    if (r.street == "Flop" || r.street == "Turn" || r.street == "River") {
      // Cards of repeated streets are all appended: a Flop followed by two Turn and two River
      // rounds of one card gives 3 + 2 + 2 = 7 cards.
      board.insert(board.end(), r.cards.begin(), r.cards.end());
    }
  }
  const std::set<int> folded = folded_players(hand);
  std::vector<int> ids;
  for (const auto& p : hand.players) ids.push_back(p.id);
  // Sorting first puts equal ids side by side, which std::unique needs to reduce a repeated player
  // to one entry.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<KnownHand> out;
  for (int id : ids) {
    auto cards = hole_cards(hand, id);
    if (!cards) continue;
    KnownHand k;
    k.player_id = id;
    k.cards = *cards;
    try {
      k.category = category ? (*category)(*cards, board) : evaluator_category(*cards, board);
    } catch (const Error& e) {
      spdlog::warn("replayer: no category for a hand of {}: {}", hand.game_number, e.what());
      // Without a category the player is left out entirely, net result included.
      continue;
    }
    k.category_label = category_label(k.category);
    auto result = compute_hero_hand_result(hand, id, nullptr);
    // A player with no computable result stays in the list with a net of 0.0.
    k.net = result ? round_half_even(result->net_result, 2) : 0.0;
    k.folded = folded.count(id) > 0;
    out.push_back(std::move(k));
  }
  return out;
}

// The hero figures come from the hands row, while stakes, players, rounds and pots come from the
// document. `equity` is passed on to compute_street_equities; categories use the default
// evaluator.
Json hand_replay(db::Conn& conn, int64_t hand_id, const EquityFn* equity) {
  auto row = conn.execute(
                     "SELECT h.hero_player_id, h.hero_net_result, h.hero_saw_showdown,"
                     " h.hero_ev_result, h.hero_position, h.pot_type, d.ohh_json FROM hands h"
                     " LEFT JOIN hand_documents d ON d.hand_id = h.id WHERE h.id = ?",
                     {hand_id})
                 .fetchone();
  if (!row) throw NotFound("Unknown hand_id: " + std::to_string(hand_id));
  // The LEFT JOIN returns a row with a null document when the hand exists but has none stored;
  // callers get the same NotFound as for an unknown id.
  if ((*row)[6].is_null()) throw NotFound("Unknown hand_id: " + std::to_string(hand_id));
  ohh::OHHDocument doc = ohh::read_document((*row)[6].as_text());
  const ohh::OHHHand& h = doc.ohh;

  Json out;
  out["hand_id"] = hand_id;
  out["hero_player_id"] = (*row)[0].opt_int();
  out["hero_net_result"] = (*row)[1].opt_double();
  // Null means that the showdown flag was not recorded, which differs from false.
  out["hero_saw_showdown"] = (*row)[2].is_null() ? Json(nullptr) : Json((*row)[2].as_bool());
  out["hero_ev_result"] = (*row)[3].opt_double();
  out["hero_position"] = (*row)[4].opt_text();
  out["pot_type"] = (*row)[5].opt_text();
  out["dealer_seat"] = h.dealer_seat;
  out["small_blind_amount"] = h.small_blind_amount;
  out["big_blind_amount"] = h.big_blind_amount;
  out["ante_amount"] = h.ante_amount;

  Json players = Json::array();
  for (const auto& p : h.players) {
    players.push_back(
        Json{{"id", p.id}, {"seat", p.seat}, {"name", p.name}, {"starting_stack", p.starting_stack}});
  }
  out["players"] = std::move(players);

  auto flow = compute_action_money_flow(h);
  Json rounds = Json::array();
  for (const auto& r : h.rounds) {
    Json list = Json::array();
    for (const auto* a : round_actions_in_order(r)) {
      // The key is round id plus action number, because the number alone need not be unique across
      // rounds. `at` throws if an action has no entry in the flow.
      const ActionMoneyFlow& f = flow.at({r.id, a->action_number});
      list.push_back(Json{{"player_id", a->player_id},
                          {"action", a->action},
                          {"amount", a->amount},
                          {"is_allin", a->is_allin},
                          {"cards", cards_json(a->cards)},
                          {"pot_before", f.pot_before},
                          {"contribution", f.contribution}});
    }
    rounds.push_back(Json{{"street", r.street}, {"cards", r.cards}, {"actions", std::move(list)}});
  }
  out["rounds"] = std::move(rounds);

  Json pots = Json::array();
  for (const auto& p : h.pots) {
    Json wins = Json::array();
    for (const auto& w : p.player_wins) {
      wins.push_back(Json{{"player_id", w.player_id}, {"win_amount", w.win_amount}});
    }
    pots.push_back(Json{{"amount", p.amount}, {"player_wins", std::move(wins)}});
  }
  out["pots"] = std::move(pots);
  out["known_hands"] = compute_known_hands(h);
  out["street_equities"] = compute_street_equities(h, equity);

  Json tags = Json::array();
  // The tag id breaks ties between equal names, so the order is stable from one call to the next.
  for (const auto& t : conn.execute("SELECT t.id, t.name, t.color FROM hand_tags ht"
                                    " JOIN tags t ON t.id = ht.tag_id WHERE ht.hand_id = ?"
                                    " ORDER BY t.name, t.id",
                                    {hand_id})) {
    tags.push_back(Json{{"id", t[0].as_int()}, {"name", t[1].text_or("")}, {"color", t[2].opt_text()}});
  }
  out["tags"] = std::move(tags);
  return out;
}

}  // namespace th::spots
