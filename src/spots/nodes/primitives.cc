/*
 * Turns stored hand rows into the values that postflop analysis works on: action tokens, hole
 * cards, boards, hand classes, seat labels and the flop keys of a texture bucket. Card text goes
 * through one splitter, so hole cards and boards reach the classifier as lists of single cards.
 * Input that cannot be used mostly yields an empty optional or is skipped, while a bad texture
 * bucket throws. The last two functions hold state beyond a call: a flag kept on the connection
 * and a process-wide table of locks.
 */
#include "spots/nodes/primitives.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "common/error.h"
#include "common/json.h"
#include "db/connection.h"
#include "handeval/hand_class.h"
#include "spots/positions.h"
#include "spots/tokens.h"
#include "texture/buckets.h"

namespace th::spots {

// Matches action names exactly; any other action, such as a blind post or a deal, gives nullopt
// and so adds no token to a line.
std::optional<std::string> postflop_token(std::string_view action,
                                          std::optional<double> fraction) {
  if (action == "Check") return std::string("X");
  if (action == "Fold") return std::string("F");
  if (action == "Call") return std::string("C");
  if (action == "Bet" || action == "Raise") {
    bool is_raise = action == "Raise";
    if (!fraction) return is_raise ? raise_label(OVERBET_LABEL) : std::string(OVERBET_LABEL);
    return bucket_bet_size(*fraction, is_raise);
  }
  return std::nullopt;
}

bool is_line_token(std::string_view token) {
  return token_rank(token) < static_cast<int>(ACTION_TOKEN_ORDER.size());
}

// Only spaces separate, and empty pieces are dropped: in "Ah  Kd" the second space gives i = j =
// 3, so nothing is added and the result is still two cards. The cards themselves are not checked.
std::vector<std::string> split_cards(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The first usable row per hand and player wins within each source, so the order of calls matters.
// Text that does not split into exactly two cards stores nothing, leaving a later row free to fill
// the slot.
void HoleCardPicker::add(int64_t hand_id, std::optional<int64_t> player_id,
                         std::string_view action, const std::optional<std::string>& cards) {
  if (!player_id || !cards) return;
  bool dealt = action == "Dealt Cards";
  if (!dealt && action != "Shows Cards") return;
  auto& target = dealt ? dealt_ : shown_;
  HandPlayer key{hand_id, *player_id};
  if (target.count(key)) return;
  std::vector<std::string> split = split_cards(*cards);
  if (split.size() == 2) target.emplace(key, std::move(split));
}

// Dealt cards take precedence: try_emplace adds shown cards only where the player has no dealt
// entry. The result is moved out, so call this after the last add.
std::map<HandPlayer, std::vector<std::string>> HoleCardPicker::take() {
  for (auto& [key, cards] : shown_) dealt_.try_emplace(key, std::move(cards));
  shown_.clear();
  return std::move(dealt_);
}

// The condition is SQL over the alias h, with its values bound through params. Its parentheses
// keep an OR inside it from bypassing the action filters, and the ordering decides which row the
// picker sees first.
std::map<HandPlayer, std::vector<std::string>> read_hole_cards(db::Conn& conn,
                                                               std::string_view hands_condition,
                                                               const db::Params& params) {
  std::string sql =
      "SELECT a.hand_id, a.player_id, a.action, a.cards FROM hands h"
      " JOIN hand_actions a ON a.hand_id = h.id"
      " WHERE (" + std::string(hands_condition) + ")"
      " AND a.action IN ('Dealt Cards', 'Shows Cards') AND a.cards IS NOT NULL"
      " AND a.player_id IS NOT NULL"
      " ORDER BY a.hand_id, a.round_id, a.action_number";
  HoleCardPicker picker;
  for (const auto& row : conn.execute(sql, params)) {
    picker.add(row[0].as_int(), row[1].as_int(), row[2].as_text(), row[3].as_text());
  }
  return picker.take();
}

// A street other than Turn or River gives the flop alone. Absent cards are skipped, so the board
// can be shorter than the street implies.
std::vector<std::string> board_for_street(std::string_view flop_cards,
                                          const std::optional<std::string>& turn,
                                          const std::optional<std::string>& river,
                                          std::string_view street) {
  std::vector<std::string> board = split_cards(flop_cards);
  if (street == "Turn" || street == "River") {
    if (turn) board.push_back(*turn);
  }
  if (street == "River" && river) board.push_back(*river);
  return board;
}

std::optional<std::string> hand_class_on(const std::vector<std::string>& hole,
                                         const std::vector<std::string>& board) {
  // Checked before classifying: two hole cards and a board of three to five.
  if (hole.size() != 2 || board.size() < 3 || board.size() > 5) return std::nullopt;
  try {
    return std::string(handeval::hand_class_name(handeval::classify(hole, board)));
  } catch (const th::Error&) {
    return std::nullopt;
  }
}

// A player counts as dealt in only with at least one preflop row; a seat alone is not enough.
std::map<int64_t, std::string> positions_from_preflop_rows(
    const std::map<int64_t, int>& seat_by_player, int dealer_seat,
    const std::vector<PreflopRow>& preflop_rows) {
  std::map<int, int> seats;
  for (const auto& [player, seat] : seat_by_player) seats[static_cast<int>(player)] = seat;
  std::set<int> dealt_in;
  BlindPosters posters;
  for (const auto& row : preflop_rows) {
    if (!row.player_id) continue;
    int p = static_cast<int>(*row.player_id);
    dealt_in.insert(p);
    if (row.action == "Post SB") posters.small_blind.push_back(p);
    if (row.action == "Post BB") posters.big_blind.push_back(p);
  }
  std::optional<int> button;
  // Seat 0 stands for no known dealer, so the button stays unset.
  if (dealer_seat != 0) button = dealer_seat;
  std::map<int64_t, std::string> out;
  for (auto& [p, label] : dealt_in_seat_positions(seats, button, dealt_in, &posters)) {
    out.emplace(p, std::move(label));
  }
  return out;
}

std::vector<std::string> texture_bucket_flop_keys(db::Conn& conn, int64_t bucket_id) {
  db::Value rule_json =
      conn.execute("SELECT rule_json FROM texture_buckets WHERE id = ?", {bucket_id}).scalar();
  if (rule_json.is_null()) {
    throw NotFound("Unknown texture_bucket_id: " + std::to_string(bucket_id));
  }
  // Parsing runs with exceptions off, so malformed text comes back as a discarded value and is
  // reported as ValueError with the bucket id.
  Json parsed = Json::parse(rule_json.as_text(), nullptr, false);
  if (parsed.is_discarded()) {
    throw ValueError("texture bucket " + std::to_string(bucket_id) + " has an unreadable rule");
  }
  return texture::matching_flop_keys(texture::rule_from_json(parsed));
}

void map_database_file(db::Conn& conn) {
  static constexpr const char* kKey = "spots_nodes_mmap";
  if (conn.connection_state().get<bool>(kKey)) return;
  conn.execute("PRAGMA mmap_size = 1073741824");
  conn.connection_state().set(kKey, std::make_shared<bool>(true));
}

std::mutex& background_writer_mutex(const std::string& path) {
  static std::mutex map_mu;
  // Never freed, so returned references stay valid for the life of the process. map_mu covers only
  // the lookup; the caller locks the returned mutex itself.
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();  // guarded by map_mu
  // One lock per file, however its path is spelt.
  std::error_code ec;
  // This form also accepts a path whose file does not exist yet; on an error the path as given
  // becomes the key.
  std::string key = std::filesystem::weakly_canonical(path, ec).string();
  if (ec || key.empty()) key = path;
  std::lock_guard lock(map_mu);
  auto& slot = (*locks)[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace th::spots
