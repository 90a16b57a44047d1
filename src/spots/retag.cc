#include "spots/retag.h"

#include <cctype>
#include <map>

#include "ohh/ohh.h"
#include "spots/hand_columns.h"

namespace th::spots {

using db::Value;

std::optional<int> resolve_subject_player_id(const ohh::OHHHand& hand, const std::set<db::Alias>& aliases) {
  if (aliases.empty()) return hand.hero_player_id;
  for (const auto& p : hand.players) {
    if (aliases.count(db::Alias{hand.site_name, p.name})) return p.id;
  }
  return std::nullopt;
}

namespace {

struct StoredHand {
  int64_t id;
  std::optional<int64_t> hero_player_id;
  bool columns_missing;  // a subject without its position or result
};

// Writes the subject columns of one hand for `subject`.
void write_subject(db::Conn& conn, int64_t hand_id, const ohh::OHHHand& hand, std::optional<int> subject) {
  if (!subject) {
    conn.execute(
        "UPDATE hands SET hero_player_id = NULL, hero_position = NULL, hero_net_result = NULL,"
        " hero_saw_showdown = NULL, hero_ev_result = NULL WHERE id = ?",
        {Value(hand_id)});
    conn.execute("UPDATE hand_players SET is_hero = 0 WHERE hand_id = ? AND is_hero != 0", {Value(hand_id)});
    return;
  }
  HandColumns cols = derive_hand_columns(hand, *subject);
  Value net, showdown, ev;
  if (cols.hero_result) {
    net = Value(cols.hero_result->net_result);
    showdown = Value(cols.hero_result->saw_showdown);
    ev = Value(cols.hero_result->ev_result);
  }
  conn.execute(
      "UPDATE hands SET hero_player_id = ?, hero_position = ?, hero_net_result = ?, hero_saw_showdown = ?,"
      " hero_ev_result = ? WHERE id = ?",
      {Value(int64_t{*subject}), cols.hero_position ? Value(*cols.hero_position) : Value(), net, showdown, ev,
       Value(hand_id)});
  conn.execute(
      "UPDATE hand_players SET is_hero = CASE WHEN player_id = ?1 THEN 1 ELSE 0 END"
      " WHERE hand_id = ?2 AND is_hero != CASE WHEN player_id = ?1 THEN 1 ELSE 0 END",
      {Value(int64_t{*subject}), Value(hand_id)});
}

// The exporting account of a stored document, read straight from its text:
// the writer puts "hero_player_id" once, at the top level, and a quote inside
// a name is always escaped, so the key cannot be forged by a player's name.
std::optional<std::optional<int>> document_hero(const std::string& json) {
  static const std::string key = "\"hero_player_id\":";
  size_t at = json.find(key);
  while (at != std::string::npos && at > 0 && json[at - 1] == '\\') at = json.find(key, at + 1);
  if (at == std::string::npos) return std::nullopt;
  size_t v = at + key.size();
  if (json.compare(v, 4, "null") == 0) return std::optional<int>();
  size_t end = v;
  while (end < json.size() && (std::isdigit(static_cast<unsigned char>(json[end])) || json[end] == '-')) ++end;
  if (end == v) return std::nullopt;
  return std::optional<int>(std::stoi(json.substr(v, end - v)));
}

// The facts' subject flag follows hands.hero_player_id for hands in [lo, hi].
void refresh_subject_flags(db::Conn& conn, int64_t lo, int64_t hi) {
  for (const char* table : {"hand_node_facts", "hand_preflop_facts"}) {
    std::string sql = std::string("UPDATE ") + table +
                      " SET subject_is_hero = 1 - subject_is_hero"
                      " WHERE hand_id BETWEEN ?1 AND ?2 AND subject_is_hero != COALESCE(("
                      "SELECT h.hero_player_id = " + table + ".subject_player_id FROM hands h WHERE h.id = " +
                      table + ".hand_id), 0)";
    conn.execute(sql, {Value(lo), Value(hi)});
  }
}

}  // namespace

void retag_hand(db::Conn& conn, int64_t hand_id, const std::string& ohh_json, const std::set<db::Alias>& aliases) {
  ohh::OHHDocument doc = ohh::read_document(ohh_json);
  write_subject(conn, hand_id, doc.ohh, resolve_subject_player_id(doc.ohh, aliases));
}

int64_t count_hands_for_retag(db::Conn& conn) { return conn.execute("SELECT COUNT(*) FROM hands").scalar().as_int(); }

bool run_retag(db::Conn& conn, const std::set<db::Alias>& aliases, const RetagCallbacks& callbacks) {
  int64_t last = 0;
  int64_t processed = 0;
  for (;;) {
    if (callbacks.cancelled && callbacks.cancelled()) return false;
    std::vector<StoredHand> page;
    for (const db::Row& r : conn.execute("SELECT id, hero_player_id, hero_player_id IS NOT NULL AND"
                                         " (hero_position IS NULL OR hero_net_result IS NULL)"
                                         " FROM hands WHERE id > ? ORDER BY id LIMIT ?",
                                         {Value(last), Value(RETAG_BATCH)})) {
      page.push_back({r[0].as_int(), r[1].opt_int(), r[2].as_int() != 0});
    }
    if (page.empty()) return true;
    int64_t lo = page.front().id, hi = page.back().id;

    // Seated names per hand, in player order, to find subjects without
    // reading documents; a document is read only where the subject changes
    // (or, with no aliases, to learn the exporting account).
    std::map<int64_t, std::vector<std::pair<int, std::string>>> seated;
    std::map<int64_t, std::string> site;
    if (!aliases.empty()) {
      for (const db::Row& r : conn.execute(
               "SELECT hp.hand_id, hp.player_id, hp.name, h.site_name FROM hand_players hp"
               " JOIN hands h ON h.id = hp.hand_id WHERE hp.hand_id BETWEEN ? AND ? ORDER BY hp.hand_id, hp.player_id",
               {Value(lo), Value(hi)})) {
        seated[r[0].as_int()].push_back({static_cast<int>(r[1].as_int()), r[2].as_text()});
        site[r[0].as_int()] = r[3].as_text();
      }
    }
    for (const StoredHand& h : page) {
      if (!aliases.empty()) {
        std::optional<int> subject;
        int matches = 0;
        for (const auto& [pid, name] : seated[h.id]) {
          if (aliases.count(db::Alias{site[h.id], name})) {
            if (!subject) subject = pid;
            ++matches;
          }
        }
        // One match (or none) settles the subject whatever the player order;
        // with two or more the document's order decides.
        if (!h.columns_missing && matches <= 1 && subject.has_value() == h.hero_player_id.has_value() &&
            (!subject || *subject == *h.hero_player_id)) {
          ++processed;
          continue;
        }
      }
      auto doc_row = conn.execute("SELECT ohh_json FROM hand_documents WHERE hand_id = ?", {Value(h.id)}).fetchone();
      if (!doc_row) {
        ++processed;
        continue;
      }
      const std::string& text = (*doc_row)[0].as_text();
      if (aliases.empty()) {
        auto hero = document_hero(text);
        if (!h.columns_missing && hero && hero->has_value() == h.hero_player_id.has_value() &&
            (!hero->has_value() || **hero == *h.hero_player_id)) {
          ++processed;
          continue;
        }
      }
      ohh::OHHDocument doc = ohh::read_document(text);
      std::optional<int> subject = resolve_subject_player_id(doc.ohh, aliases);
      bool same = !h.columns_missing && subject.has_value() == h.hero_player_id.has_value() &&
                  (!subject || *subject == *h.hero_player_id);
      if (!same) write_subject(conn, h.id, doc.ohh, subject);
      ++processed;
    }
    refresh_subject_flags(conn, lo, hi);
    conn.commit();
    last = hi;
    if (callbacks.on_progress) callbacks.on_progress(processed);
  }
}

}  // namespace th::spots
