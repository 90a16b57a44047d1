#include "spots/retag.h"

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/error.h"
#include "ohh/ohh.h"
#include "spots/hero_result.h"
#include "spots/positions.h"

namespace th::spots {

using db::Value;

std::optional<int> resolve_subject_player_id(const ohh::OHHHand& hand, const std::set<db::Alias>& aliases) {
  if (aliases.empty()) return hand.hero_player_id;
  for (const auto& p : hand.players) {
    if (aliases.count(db::Alias{hand.site_name, p.name})) return p.id;
  }
  return std::nullopt;
}

SubjectColumns subject_columns(const ohh::OHHHand& hand, int subject, const EquityFn* equity) {
  SubjectColumns c;
  auto positions = positions_by_player_id(hand);
  auto it = positions.find(subject);
  if (it != positions.end()) c.position = it->second;
  c.result = compute_hero_hand_result(hand, subject, equity);
  return c;
}

namespace {

// Reads the "pots" list of a stored document from its text without reading
// the rest. nullopt when the text does not have the stored form.
std::optional<std::vector<ohh::Pot>> stored_pots(std::string_view json) {
  static constexpr std::string_view key = ",\"pots\":[";
  size_t at = json.rfind(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t begin = at + key.size() - 1, end = begin;
  int depth = 0;
  for (; end < json.size(); ++end) {
    if (json[end] == '[') ++depth;
    if (json[end] == ']' && --depth == 0) break;
  }
  if (end >= json.size()) return std::nullopt;
  nlohmann::json list = nlohmann::json::parse(json.substr(begin, end - begin + 1), nullptr, false);
  if (!list.is_array()) return std::nullopt;
  auto real = [](const nlohmann::json& o, const char* k) -> std::optional<double> {
    auto f = o.find(k);
    if (f == o.end() || f->is_null()) return std::nullopt;
    if (!f->is_number()) throw ValueError("not a number");
    return f->get<double>();
  };
  std::vector<ohh::Pot> pots;
  try {
    for (const auto& p : list) {
      ohh::Pot pot;
      pot.number = p.at("number").get<int>();
      pot.amount = real(p, "amount").value_or(0.0);
      pot.rake = real(p, "rake").value_or(0.0);
      pot.jackpot = real(p, "jackpot");
      for (const auto& w : p.at("player_wins")) {
        ohh::PlayerWin win;
        win.player_id = w.at("player_id").get<int>();
        win.win_amount = real(w, "win_amount").value_or(0.0);
        win.cashout_amount = real(w, "cashout_amount");
        win.cashout_fee = real(w, "cashout_fee");
        win.bonus_amount = real(w, "bonus_amount");
        win.contributed_rake = real(w, "contributed_rake");
        pot.player_wins.push_back(std::move(win));
      }
      pots.push_back(std::move(pot));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return pots;
}

std::vector<std::string> split_cards(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t sp = text.find(' ', start);
    if (sp == std::string::npos) sp = text.size();
    if (sp > start) out.push_back(text.substr(start, sp - start));
    start = sp + 1;
  }
  return out;
}

// The exporting account of a stored document, read straight from its text:
// the writer puts "hero_player_id" once, at the top level, and a quote inside
// a name is always escaped, so the key cannot be forged by a player's name.
std::optional<std::optional<int>> document_hero(std::string_view json) {
  static constexpr std::string_view key = "\"hero_player_id\":";
  size_t at = json.find(key);
  while (at != std::string::npos && at > 0 && json[at - 1] == '\\') at = json.find(key, at + 1);
  if (at == std::string::npos) return std::nullopt;
  size_t v = at + key.size();
  if (json.compare(v, 4, "null") == 0) return std::optional<int>();
  size_t end = v;
  while (end < json.size() && (std::isdigit(static_cast<unsigned char>(json[end])) || json[end] == '-')) ++end;
  if (end == v || end - v > 9) return std::nullopt;
  return std::optional<int>(std::stoi(std::string(json.substr(v, end - v))));
}

// How often `key` occurs in `text`.
size_t occurrences(std::string_view text, std::string_view key) {
  size_t n = 0;
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) ++n;
  return n;
}

// Thrown by the equity stand-in of the stored-rows path: the hand needs its
// board, which the rows do not keep.
struct NeedsBoard : Error {
  NeedsBoard() : Error("RuntimeError", "the hand's board is needed") {}
};

}  // namespace

std::optional<SubjectColumns> subject_columns_from_rows(const StoredRows& rows, int subject,
                                                        std::string_view ohh_json) {
  // Action descriptions (dead blinds) are not kept in the rows.
  if (ohh_json.find("\"description\":\"") != std::string_view::npos) return std::nullopt;
  // Rows that do not match the document (a hand stored without its
  // projections) are not trusted.
  if (occurrences(ohh_json, "\"starting_stack\":") != rows.players.size() ||
      occurrences(ohh_json, "\"action_number\":") != rows.actions.size()) {
    return std::nullopt;
  }
  auto pots = stored_pots(ohh_json);
  if (!pots) return std::nullopt;
  ohh::OHHHand hand;
  hand.site_name = rows.site_name;
  hand.game_number = rows.game_number;
  hand.dealer_seat = rows.dealer_seat;
  hand.big_blind_amount = rows.big_blind_amount;
  hand.pots = std::move(*pots);
  for (const StoredPlayer& p : rows.players) {
    ohh::Player pl;
    pl.id = p.player_id;
    pl.seat = p.seat;
    pl.name = p.name;
    hand.players.push_back(std::move(pl));
  }
  for (const StoredAction& a : rows.actions) {
    if (hand.rounds.empty() || hand.rounds.back().id != a.round_id || hand.rounds.back().street != a.street) {
      hand.rounds.push_back(ohh::Round{a.round_id, a.street, {}, {}});
    }
    ohh::Action act;
    act.action_number = a.action_number;
    act.player_id = a.player_id;
    act.action = a.action;
    act.amount = a.amount;
    act.is_allin = a.is_allin;
    if (a.cards) act.cards = split_cards(*a.cards);
    hand.rounds.back().actions.push_back(std::move(act));
  }
  static const EquityFn needs_board = [](const std::vector<std::vector<std::string>>&,
                                         const std::vector<std::string>&,
                                         std::uint64_t) -> std::vector<double> { throw NeedsBoard(); };
  // The stand-in refuses and flags the hand: its EV needs the document.
  bool needed = false;
  EquityFn probe = [&](const std::vector<std::vector<std::string>>& h, const std::vector<std::string>& b,
                       std::uint64_t s) {
    needed = true;
    return needs_board(h, b, s);
  };
  SubjectColumns c = subject_columns(hand, subject, &probe);
  if (needed) return std::nullopt;
  return c;
}

std::map<int64_t, StoredRows> load_stored_rows(db::Conn& conn, int64_t lo, int64_t hi, bool with_actions) {
  std::map<int64_t, StoredRows> out;
  for (const db::Row& r : conn.execute("SELECT id, site_name, game_number, dealer_seat, big_blind_amount FROM hands"
                                       " WHERE id BETWEEN ? AND ?",
                                       {Value(lo), Value(hi)})) {
    StoredRows& s = out[r[0].as_int()];
    s.site_name = r[1].as_text();
    s.game_number = r[2].as_text();
    s.dealer_seat = static_cast<int>(r[3].as_int());
    s.big_blind_amount = r[4].as_double();
  }
  for (const db::Row& r : conn.execute("SELECT hand_id, player_id, seat, name, is_hero FROM hand_players"
                                       " WHERE hand_id BETWEEN ? AND ?",
                                       {Value(lo), Value(hi)})) {
    auto it = out.find(r[0].as_int());
    if (it == out.end()) continue;
    it->second.players.push_back({static_cast<int>(r[1].as_int()), static_cast<int>(r[2].opt_int().value_or(0)),
                                  r[3].is_null() ? std::string() : r[3].as_text(), r[4].as_int() != 0});
  }
  if (with_actions) load_stored_actions(conn, lo, hi, out);
  return out;
}

void load_stored_actions(db::Conn& conn, int64_t lo, int64_t hi, std::map<int64_t, StoredRows>& out) {
  // Insertion order is the document's order of rounds and actions.
  for (const db::Row& r : conn.execute("SELECT hand_id, round_id, street, action_number, player_id, action, amount,"
                                       " is_allin, cards FROM hand_actions WHERE hand_id BETWEEN ? AND ?"
                                       " ORDER BY hand_id, rowid",
                                       {Value(lo), Value(hi)})) {
    auto it = out.find(r[0].as_int());
    if (it == out.end()) continue;
    StoredAction a;
    a.round_id = static_cast<int>(r[1].opt_int().value_or(0));
    a.street = r[2].is_null() ? std::string() : r[2].as_text();
    a.action_number = static_cast<int>(r[3].opt_int().value_or(0));
    if (auto pid = r[4].opt_int()) a.player_id = static_cast<int>(*pid);
    a.action = r[5].is_null() ? std::string() : r[5].as_text();
    a.amount = r[6].as_double();
    a.is_allin = r[7].as_int() != 0;
    if (!r[8].is_null()) a.cards = r[8].as_text();
    it->second.actions.push_back(std::move(a));
  }
}

namespace {

// Writes the subject columns of one hand (null columns without a subject).
void write_subject(db::Conn& conn, int64_t hand_id, std::optional<int> subject, const SubjectColumns& cols) {
  Value net, showdown, ev;
  if (subject && cols.result) {
    net = Value(cols.result->net_result);
    showdown = Value(cols.result->saw_showdown);
    ev = Value(cols.result->ev_result);
  }
  conn.execute(
      "UPDATE hands SET hero_player_id = ?, hero_position = ?, hero_net_result = ?, hero_saw_showdown = ?,"
      " hero_ev_result = ? WHERE id = ?",
      {subject ? Value(int64_t{*subject}) : Value(), subject && cols.position ? Value(*cols.position) : Value(),
       net, showdown, ev, Value(hand_id)});
}

// The document path: reads the whole document.
SubjectColumns columns_from_document(const ohh::OHHHand& hand, std::optional<int> subject) {
  return subject ? subject_columns(hand, *subject) : SubjectColumns{};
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

struct PageHand {
  int64_t id;
  std::optional<int64_t> hero_player_id;
  bool columns_missing;  // a subject without its position or result
  std::optional<std::string> document;
};

}  // namespace

void retag_hand(db::Conn& conn, int64_t hand_id, const std::string& ohh_json, const std::set<db::Alias>& aliases) {
  ohh::OHHDocument doc = ohh::read_document(ohh_json);
  std::optional<int> subject = resolve_subject_player_id(doc.ohh, aliases);
  write_subject(conn, hand_id, subject, columns_from_document(doc.ohh, subject));
  conn.execute(
      "UPDATE hand_players SET is_hero = CASE WHEN player_id IS ?1 THEN 1 ELSE 0 END"
      " WHERE hand_id = ?2 AND is_hero != CASE WHEN player_id IS ?1 THEN 1 ELSE 0 END",
      {subject ? Value(int64_t{*subject}) : Value(), Value(hand_id)});
}

int64_t count_hands_for_retag(db::Conn& conn) { return conn.execute("SELECT COUNT(*) FROM hands").scalar().as_int(); }

bool run_retag(db::Conn& conn, const std::set<db::Alias>& aliases, const RetagCallbacks& callbacks) {
  int64_t last = 0;
  int64_t processed = 0;
  for (;;) {
    if (callbacks.cancelled && callbacks.cancelled()) return false;
    std::vector<PageHand> page;
    for (const db::Row& r : conn.execute("SELECT id, hero_player_id, hero_player_id IS NOT NULL AND"
                                         " (hero_position IS NULL OR hero_net_result IS NULL)"
                                         " FROM hands WHERE id > ? ORDER BY id LIMIT ?",
                                         {Value(last), Value(RETAG_BATCH)})) {
      page.push_back({r[0].as_int(), r[1].opt_int(), r[2].as_int() != 0, std::nullopt});
    }
    if (page.empty()) return true;
    int64_t lo = page.front().id, hi = page.back().id;
    // Documents and actions are read only for pages where a subject may
    // change: with no aliases every document (for its exporting account),
    // otherwise once the roster shows a change.
    std::map<int64_t, StoredRows> rows = load_stored_rows(conn, lo, hi, false);
    bool page_loaded = false;
    auto load_page = [&] {
      if (page_loaded) return;
      page_loaded = true;
      load_stored_actions(conn, lo, hi, rows);
      size_t k = 0;
      for (const db::Row& r : conn.execute("SELECT hand_id, ohh_json FROM hand_documents WHERE hand_id BETWEEN ? AND ?"
                                           " ORDER BY hand_id",
                                           {Value(lo), Value(hi)})) {
        int64_t id = r[0].as_int();
        while (k < page.size() && page[k].id < id) ++k;
        if (k < page.size() && page[k].id == id && !r[1].is_null()) page[k].document = r[1].as_text();
      }
    };
    if (aliases.empty()) load_page();

    std::vector<db::Params> hero_flags;  // (is_hero, hand_id, player_id) of rows that change
    for (PageHand& h : page) {
      ++processed;
      const StoredRows& stored = rows[h.id];
      // The subject from the roster rows; two or more aliases seated need the
      // document's player order, an empty alias set its exporting account.
      std::optional<int> subject;
      bool need_document = false;
      if (aliases.empty()) {
        if (!h.document) continue;  // nothing to derive from
        auto hero = document_hero(*h.document);
        if (hero) subject = *hero;
        else need_document = true;
      } else {
        int matches = 0;
        for (const StoredPlayer& p : stored.players) {
          if (aliases.count(db::Alias{stored.site_name, p.name})) {
            if (!subject) subject = p.player_id;
            ++matches;
          }
        }
        need_document = matches > 1;
      }
      bool same = !need_document && !h.columns_missing && subject.has_value() == h.hero_player_id.has_value() &&
                  (!subject || *subject == *h.hero_player_id);
      if (!same) {
        load_page();
        if (!h.document) continue;  // nothing to derive from
      }
      std::optional<ohh::OHHDocument> doc;
      if (need_document) {
        doc = ohh::read_document(*h.document);
        subject = resolve_subject_player_id(doc->ohh, aliases);
      }
      same = !h.columns_missing && subject.has_value() == h.hero_player_id.has_value() &&
             (!subject || *subject == *h.hero_player_id);
      if (!same) {
        std::optional<SubjectColumns> cols;
        if (!subject) cols = SubjectColumns{};
        if (!cols && !doc) cols = subject_columns_from_rows(stored, *subject, *h.document);
        if (!cols) {
          if (!doc) doc = ohh::read_document(*h.document);
          cols = columns_from_document(doc->ohh, subject);
        }
        write_subject(conn, h.id, subject, *cols);
      }
      for (const StoredPlayer& p : stored.players) {
        bool flag = subject && p.player_id == *subject;
        if (flag != p.is_hero) hero_flags.push_back({Value(int64_t{flag}), Value(h.id), Value(int64_t{p.player_id})});
      }
    }
    if (!hero_flags.empty()) {
      conn.executemany("UPDATE hand_players SET is_hero = ? WHERE hand_id = ? AND player_id = ?", hero_flags);
    }
    refresh_subject_flags(conn, lo, hi);
    conn.commit();
    last = hi;
    if (callbacks.on_progress) callbacks.on_progress(processed);
  }
}

}  // namespace th::spots
