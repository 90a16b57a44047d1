// The hand replayer: one stored hand document with its money flow, the
// players' known hands and their equities street by street, and its tags.
//
// Thread-safety: pure functions apart from `hand_replay`, which reads the
// database through the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"
#include "spots/hero_result.h"

namespace th::db {
class Conn;
}
namespace th::ohh {
struct OHHHand;
}

namespace th::spots {

struct StreetEquity {
  std::string street;
  std::vector<std::string> board;  // cards out at that street
  std::map<int, double> equities;  // player id -> equity between 0 and 1
};
void to_json(Json& j, const StreetEquity& s);

struct KnownHand {
  int player_id = 0;
  std::vector<std::string> cards;
  std::string category;        // made-hand category on every board card of the hand
  std::string category_label;  // "One Pair", ...
  double net = 0.0;            // that player's net result, to cents
  bool folded = false;
};
void to_json(Json& j, const KnownHand& k);

// The display label of a made-hand category ("pair" -> "One Pair"); the
// category itself when unknown.
std::string category_label(const std::string& category);

// Made-hand category of hole cards on a board of any length.
using CategoryFn = std::function<std::string(const std::vector<std::string>& hole,
                                             const std::vector<std::string>& board)>;

// Equities per street (Preflop, Flop, Turn, River; the first run's board) of
// the players whose hole cards the hand records and who had not folded on an
// earlier street; a street with fewer than two such players, or without its
// board cards, is left out. `equity` defaults to default_equity(); a street
// the calculator refuses is left out.
std::vector<StreetEquity> compute_street_equities(const ohh::OHHHand& hand,
                                                  const EquityFn* equity = nullptr);

// Every player with known hole cards, in player-id order, with the category of
// their cards on all Flop, Turn and River cards of the hand, their net result
// and whether they folded. `category` defaults to the hand evaluator's.
std::vector<KnownHand> compute_known_hands(const ohh::OHHHand& hand,
                                           const CategoryFn* category = nullptr);

// The replay document of hand `hand_id` (see the routes of /hands/{hand_id});
// its tags are listed by name.
// Throws th::NotFound("Unknown hand_id: {hand_id}") when no hands row has the id
// and th::ValueError when its stored document cannot be read.
Json hand_replay(db::Conn& conn, int64_t hand_id, const EquityFn* equity = nullptr);

}  // namespace th::spots
