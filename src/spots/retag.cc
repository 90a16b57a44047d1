#include "spots/retag.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include <spdlog/spdlog.h>

#include "common/error.h"
#include "common/ordered_pipeline.h"
#include "common/phase_timer.h"
#include "db/raw_reader.h"
#include "db/row_view.h"
#include "db/scoped_pragma.h"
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

// Where `key` first occurs in `text` from `from` on (npos when it does not).
// memmem rather than string_view::find: the keys start with a quote, which a
// document has every few bytes, and find stops at each one.
size_t find_key(std::string_view text, std::string_view key, size_t from = 0) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, key.data(), key.size());
  return at == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(at) - text.data());
}

// The exporting account of a stored document, read straight from its text:
// the writer puts "hero_player_id" once, at the top level, and a quote inside
// a name is always escaped, so the key cannot be forged by a player's name.
std::optional<std::optional<int>> document_hero(std::string_view json) {
  static constexpr std::string_view key = "\"hero_player_id\":";
  size_t at = find_key(json, key);
  while (at != std::string::npos && at > 0 && json[at - 1] == '\\') at = find_key(json, key, at + 1);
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
  for (size_t at = find_key(text, key); at != std::string_view::npos; at = find_key(text, key, at + key.size())) ++n;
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
  if (find_key(ohh_json, "\"description\":\"") != std::string_view::npos) return std::nullopt;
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
  const db::Params range{Value(lo), Value(hi)};
  conn.for_each_row("SELECT id, site_name, game_number, dealer_seat, big_blind_amount FROM hands"
                    " WHERE id BETWEEN ? AND ?",
                    range, [&](const db::RowView& r) {
                      StoredRows& s = out[r.int64(0)];
                      s.site_name = r.text(1);
                      s.game_number = r.text(2);
                      s.dealer_seat = static_cast<int>(r.int64(3));
                      s.big_blind_amount = r.real(4);
                    });
  auto it = out.end();
  conn.for_each_row("SELECT hand_id, player_id, seat, name, is_hero FROM hand_players WHERE hand_id BETWEEN ? AND ?",
                    range, [&](const db::RowView& r) {
                      int64_t id = r.int64(0);
                      if (it == out.end() || it->first != id) it = out.find(id);
                      if (it == out.end()) return;
                      it->second.players.push_back({static_cast<int>(r.int64(1)), static_cast<int>(r.int64(2)),
                                                    std::string(r.text(3)), r.int64(4) != 0});
                    });
  if (with_actions) load_stored_actions(conn, lo, hi, out);
  return out;
}

void load_stored_actions(db::Conn& conn, int64_t lo, int64_t hi, std::map<int64_t, StoredRows>& out) {
  // Insertion order is the document's order of rounds and actions. The rows
  // come in the index's (round, action number) order, which is that order
  // whenever the document numbers its rounds and actions ascending; the rare
  // hand whose rows say otherwise is read again in insertion order.
  constexpr const char* kColumns =
      "SELECT hand_id, round_id, street, action_number, player_id, action, amount, is_allin, cards, rowid"
      " FROM hand_actions";
  auto take = [](const db::RowView& r, std::vector<StoredAction>& into) {
    StoredAction& a = into.emplace_back();
    a.round_id = static_cast<int>(r.int64(1));
    a.street = r.text(2);
    a.action_number = static_cast<int>(r.int64(3));
    if (!r.is_null(4)) a.player_id = static_cast<int>(r.int64(4));
    a.action = r.text(5);
    a.amount = r.real(6);
    a.is_allin = r.int64(7) != 0;
    if (!r.is_null(8)) a.cards = std::string(r.text(8));
  };
  std::vector<int64_t> out_of_order;
  auto it = out.end();
  int64_t last_rowid = 0;
  conn.for_each_row(std::string(kColumns) + " WHERE hand_id BETWEEN ? AND ? ORDER BY hand_id, round_id, action_number",
                    {Value(lo), Value(hi)}, [&](const db::RowView& r) {
                      int64_t id = r.int64(0), rowid = r.int64(9);
                      if (it == out.end() || it->first != id) {
                        it = out.find(id);
                      } else if (rowid < last_rowid && (out_of_order.empty() || out_of_order.back() != id)) {
                        out_of_order.push_back(id);
                      }
                      last_rowid = rowid;
                      if (it != out.end()) take(r, it->second.actions);
                    });
  for (int64_t id : out_of_order) {
    std::vector<StoredAction>& actions = out.at(id).actions;
    actions.clear();
    conn.for_each_row(std::string(kColumns) + " WHERE hand_id = ? ORDER BY rowid", {Value(id)},
                      [&](const db::RowView& r) { take(r, actions); });
  }
}

namespace {

constexpr const char* kUpdateSubjectSql =
    "UPDATE hands SET hero_player_id = ?, hero_position = ?, hero_net_result = ?, hero_saw_showdown = ?,"
    " hero_ev_result = ? WHERE id = ?";

// The bound values of kUpdateSubjectSql for one hand (null columns without a
// subject).
db::Params subject_params(int64_t hand_id, std::optional<int> subject, const SubjectColumns& cols) {
  Value net, showdown, ev;
  if (subject && cols.result) {
    net = Value(cols.result->net_result);
    showdown = Value(cols.result->saw_showdown);
    ev = Value(cols.result->ev_result);
  }
  return {subject ? Value(int64_t{*subject}) : Value(), subject && cols.position ? Value(*cols.position) : Value(),
          net, showdown, ev, Value(hand_id)};
}

// The document path: reads the whole document.
SubjectColumns columns_from_document(const ohh::OHHHand& hand, std::optional<int> subject) {
  return subject ? subject_columns(hand, *subject) : SubjectColumns{};
}

// One hand of a page as stored before the pass.
struct PageHand {
  int64_t id;
  std::optional<int64_t> hero_player_id;
  bool columns_missing;  // a subject without its position or result
  std::optional<std::string> document;
};

// Up to RETAG_BATCH hands with ids above `after`, ascending.
std::vector<PageHand> read_page(db::Conn& conn, int64_t after) {
  std::vector<PageHand> page;
  page.reserve(RETAG_BATCH);
  conn.for_each_row("SELECT id, hero_player_id, hero_player_id IS NOT NULL AND"
                    " (hero_position IS NULL OR hero_net_result IS NULL)"
                    " FROM hands WHERE id > ? ORDER BY id LIMIT ?",
                    {Value(after), Value(RETAG_BATCH)}, [&](const db::RowView& r) {
                      page.push_back({r.int64(0), r.opt_int64(1), r.int64(2) != 0, std::nullopt});
                    });
  return page;
}

// Everything the writer does for one page, decided from what was stored
// before the pass touched it.
struct PagePlan {
  int64_t hands = 0;
  // kUpdateSubjectSql values of the hands whose columns change.
  std::vector<db::Params> subjects;
  // (hand_id, new subject or null) of the same hands, whose facts' subject
  // flags follow.
  std::vector<db::Params> fact_subjects;
  // (is_hero, hand_id, player_id) of the seats whose flag changes.
  std::vector<db::Params> hero_flags;
};

// Lets the pass's reads run side by side and each of its commits run alone.
// Without it a commit that meets a read in progress, or a read that meets a
// commit, sleeps in SQLite's busy handler (a millisecond at least). A
// waiting commit goes before new reads. Internally synchronised.
class CommitGate {
 public:
  void begin_read() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return !committing_ && !commit_waiting_; });
    ++reading_;
  }
  void end_read() {
    std::lock_guard lock(mu_);
    if (--reading_ == 0) changed_.notify_all();
  }
  void begin_commit() {
    std::unique_lock lock(mu_);
    commit_waiting_ = true;
    changed_.wait(lock, [&] { return reading_ == 0; });
    commit_waiting_ = false;
    committing_ = true;
  }
  void end_commit() {
    std::lock_guard lock(mu_);
    committing_ = false;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int reading_ = 0;              // guarded by mu_
  bool committing_ = false;      // guarded by mu_
  bool commit_waiting_ = false;  // guarded by mu_
};

// A planner's connection. With a gate, each read passes it, and reads made
// together() pass it once, inside one read transaction (one shared lock and
// one check of the file against the page cache, instead of one a statement).
// Without a gate (planning on the writer's own connection) together() just
// runs them. Used by one thread.
class GatedConn : public db::Conn {
 public:
  GatedConn(db::Conn& inner, CommitGate* gate) : inner_(inner), gate_(gate) {}
  db::Cursor execute(std::string_view sql, const db::Params& params = {}) override {
    Read read(*this);
    return inner_.execute(sql, params);
  }
  db::Cursor executemany(std::string_view sql, const std::vector<db::Params>& rows) override {
    Read read(*this);
    return inner_.executemany(sql, rows);
  }
  void for_each_row(std::string_view sql, const db::Params& params, const db::RowFn& row) override {
    Read read(*this);
    inner_.for_each_row(sql, params, row);
  }
  void executescript(std::string_view script) override { inner_.executescript(script); }
  void commit() override { inner_.commit(); }
  void rollback() override { inner_.rollback(); }
  bool in_transaction() override { return inner_.in_transaction(); }
  db::ConnectionState& connection_state() override { return inner_.connection_state(); }
  const std::string& path() const override { return inner_.path(); }

  // Runs read(), which reads through this connection, as one read.
  template <typename F>
  void together(F&& read) {
    if (gate_ == nullptr || held_) {
      read();
      return;
    }
    Read hold(*this);
    held_ = true;
    try {
      inner_.execute("BEGIN");
      read();
      inner_.commit();
    } catch (...) {
      held_ = false;
      inner_.rollback();
      throw;
    }
    held_ = false;
  }

 private:
  // Passes the gate for one statement, unless together() holds it.
  struct Read {
    explicit Read(GatedConn& c) : gate(c.held_ ? nullptr : c.gate_) {
      if (gate) gate->begin_read();
    }
    ~Read() {
      if (gate) gate->end_read();
    }
    CommitGate* gate;
  };
  db::Conn& inner_;
  CommitGate* gate_;
  bool held_ = false;
};

// Hands per read statement while a page is read: a commit waits for the
// reads in progress, so no read may hold the file for long.
constexpr size_t kReadChunk = 25;

// Calls read(lo, hi) for the id ranges of consecutive chunks of `page`.
template <typename Read>
void for_chunks(const std::vector<PageHand>& page, Read&& read) {
  for (size_t a = 0; a < page.size(); a += kReadChunk) {
    read(page[a].id, page[std::min(a + kReadChunk, page.size()) - 1].id);
  }
}

// Reads the actions and documents of `wanted` (ascending ids of `page`): a
// few hands one by one, many with reads over the page's range.
void load_inputs(GatedConn& conn, std::vector<PageHand>& page, const std::vector<size_t>& wanted,
                 std::map<int64_t, StoredRows>& rows) {
  if (wanted.empty()) return;
  constexpr const char* kDocuments =
      "SELECT hand_id, ohh_json FROM hand_documents WHERE hand_id BETWEEN ? AND ? ORDER BY hand_id";
  auto take_documents = [&](int64_t lo, int64_t hi) {
    size_t k = 0;
    conn.for_each_row(kDocuments, {Value(lo), Value(hi)}, [&](const db::RowView& r) {
      int64_t id = r.int64(0);
      while (k < page.size() && page[k].id < id) ++k;
      if (k < page.size() && page[k].id == id && !r.is_null(1)) page[k].document = std::string(r.text(1));
    });
  };
  if (wanted.size() * 4 > page.size()) {
    for_chunks(page, [&](int64_t lo, int64_t hi) {
      conn.together([&] {
        load_stored_actions(conn, lo, hi, rows);
        take_documents(lo, hi);
      });
    });
    return;
  }
  for (size_t k : wanted) {
    int64_t id = page[k].id;
    conn.together([&] {
      load_stored_actions(conn, id, id, rows);
      take_documents(id, id);
    });
  }
}

// Decides one page: the subject of every hand, the columns of those whose
// subject changes and the is_hero flags that change. Reads only the rows of
// the page's hands; actions and documents only of hands that need them.
PagePlan plan_page(GatedConn& conn, std::vector<PageHand>& page, const std::set<db::Alias>& aliases) {
  PagePlan plan;
  plan.hands = static_cast<int64_t>(page.size());
  if (page.empty()) return plan;
  std::map<int64_t, StoredRows> rows;
  for_chunks(page, [&](int64_t lo, int64_t hi) {
    conn.together([&] { rows.merge(load_stored_rows(conn, lo, hi, false)); });
  });

  // The subject from the roster rows; two or more aliases seated need the
  // document's player order, an empty alias set its exporting account. A
  // subject that stays as stored needs nothing more; a new one needs the
  // hand's actions and document, unless no alias is seated at all.
  struct Decision {
    std::optional<int> subject;
    bool need_document = false;
  };
  std::vector<Decision> decisions(page.size());
  std::vector<size_t> wanted;
  auto unchanged = [](const PageHand& h, const std::optional<int>& subject) {
    return !h.columns_missing && subject.has_value() == h.hero_player_id.has_value() &&
           (!subject || *subject == *h.hero_player_id);
  };
  for (size_t k = 0; k < page.size(); ++k) {
    Decision& d = decisions[k];
    if (aliases.empty()) {
      d.need_document = true;
    } else {
      int matches = 0;
      for (const StoredPlayer& p : rows[page[k].id].players) {
        if (aliases.count(db::Alias{rows[page[k].id].site_name, p.name})) {
          if (!d.subject) d.subject = p.player_id;
          ++matches;
        }
      }
      d.need_document = matches > 1;
    }
    if (d.need_document || (d.subject && !unchanged(page[k], d.subject))) wanted.push_back(k);
  }
  load_inputs(conn, page, wanted, rows);

  for (size_t k = 0; k < page.size(); ++k) {
    PageHand& h = page[k];
    std::optional<int> subject = decisions[k].subject;
    const StoredRows& stored = rows[h.id];
    // A hand without a document keeps its stored columns whenever the new
    // subject would need deriving from it.
    bool keep = false;
    std::optional<ohh::OHHDocument> doc;
    if (aliases.empty()) {
      if (!h.document) {
        keep = true;
      } else if (auto hero = document_hero(*h.document)) {
        subject = *hero;
      } else {
        doc = ohh::read_document(*h.document);
        subject = doc->ohh.hero_player_id;
      }
    } else if (decisions[k].need_document) {
      if (!h.document) {
        keep = true;
      } else {
        doc = ohh::read_document(*h.document);
        subject = resolve_subject_player_id(doc->ohh, aliases);
      }
    }
    if (!keep && !unchanged(h, subject)) {
      std::optional<SubjectColumns> cols;
      if (!subject) {
        cols = SubjectColumns{};
      } else if (!h.document) {
        keep = true;
      } else {
        if (!doc) cols = subject_columns_from_rows(stored, *subject, *h.document);
        if (!cols) {
          if (!doc) doc = ohh::read_document(*h.document);
          cols = columns_from_document(doc->ohh, subject);
        }
      }
      if (cols) {
        plan.subjects.push_back(subject_params(h.id, subject, *cols));
        plan.fact_subjects.push_back({Value(h.id), subject ? Value(int64_t{*subject}) : Value()});
      }
    }
    if (!keep) {
      for (const StoredPlayer& p : stored.players) {
        bool flag = subject && p.player_id == *subject;
        if (flag != p.is_hero) {
          plan.hero_flags.push_back({Value(int64_t{flag}), Value(h.id), Value(int64_t{p.player_id})});
        }
      }
    }
  }
  return plan;
}

// Writes one page's plan. Does not commit. The facts' subject flags of each
// hand whose subject columns are written then follow its new subject (one
// primary-key range per hand and table); every other hand keeps its subject,
// and its facts already agree with it. Returns whether any row changed.
bool write_page(db::Conn& conn, const PagePlan& plan) {
  if (plan.subjects.empty() && plan.hero_flags.empty()) return false;
  if (!plan.subjects.empty()) conn.executemany(kUpdateSubjectSql, plan.subjects);
  if (!plan.hero_flags.empty()) {
    conn.executemany("UPDATE hand_players SET is_hero = ? WHERE hand_id = ? AND player_id = ?", plan.hero_flags);
  }
  // OR FAIL: no constraint can fail here (the flag is never null and no key
  // changes), and without the default ABORT SQLite keeps no statement journal
  // for these many-row updates (10-15% of their time). A failure of any other
  // kind still fails the page, which is then not committed.
  for (const char* table : {"hand_node_facts", "hand_preflop_facts"}) {
    if (plan.fact_subjects.empty()) break;
    conn.executemany(std::string("UPDATE OR FAIL ") + table +
                         " SET subject_is_hero = 1 - subject_is_hero"
                         " WHERE hand_id = ?1 AND subject_is_hero != (subject_player_id IS ?2)",
                     plan.fact_subjects);
  }
  return true;
}

// A page planner's read-only connection, whose reads pass the gate.
struct PlanReader {
  static constexpr double kBusyTimeoutS = 120.0;

  PlanReader(const std::string& path, CommitGate& gate) : raw(path, kBusyTimeoutS), conn(raw, &gate) {
    // No memory map: the writer commits every few milliseconds, and each
    // commit would make this connection drop its map and fault it in again.
    raw.execute("PRAGMA query_only = 1");
  }
  db::LockingConnection raw;
  GatedConn conn;
};

// Pages read and planned ahead of the writer on threads of their own, each
// with a read-only connection to the database file, handed out in id order.
// A page's inputs are the rows of its own hands, which only its own write
// changes, so reading them before earlier pages are committed reads what the
// writer would have read.
using PagePlanner = OrderedPipeline<std::unique_ptr<PlanReader>, std::vector<PageHand>, PagePlan>;

// Pages planned at most ahead of the writer.
constexpr std::size_t kPlansAhead = 8;

// Passes of fewer hands write no timing line.
constexpr int64_t RETAG_LOG_MIN_HANDS = 2000;

int default_reader_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores > 2 ? cores - 2 : 1u, 1u, 3u));
}

}  // namespace

void retag_hand(db::Conn& conn, int64_t hand_id, const std::string& ohh_json, const std::set<db::Alias>& aliases) {
  ohh::OHHDocument doc = ohh::read_document(ohh_json);
  std::optional<int> subject = resolve_subject_player_id(doc.ohh, aliases);
  conn.execute(kUpdateSubjectSql, subject_params(hand_id, subject, columns_from_document(doc.ohh, subject)));
  conn.execute(
      "UPDATE hand_players SET is_hero = CASE WHEN player_id IS ?1 THEN 1 ELSE 0 END"
      " WHERE hand_id = ?2 AND is_hero != CASE WHEN player_id IS ?1 THEN 1 ELSE 0 END",
      {subject ? Value(int64_t{*subject}) : Value(), Value(hand_id)});
}

int64_t count_hands_for_retag(db::Conn& conn) { return conn.execute("SELECT COUNT(*) FROM hands").scalar().as_int(); }


bool run_retag(db::Conn& conn, const std::set<db::Alias>& aliases, const RetagCallbacks& callbacks) {
  db::ScopedPragma cache(conn, "cache_size", -RETAG_CACHE_KIB);
  const auto started = std::chrono::steady_clock::now();
  int64_t processed = 0;
  // Time of each phase, for the log line of a large pass.
  PhaseCounter plan_ns{0}, wait_ns{0}, write_ns{0}, commit_ns{0};
  int readers = callbacks.reader_threads == 0 ? default_reader_threads() : callbacks.reader_threads;
  if (readers <= 0 || !db::has_own_file(conn.path())) readers = 0;
  auto log_pass = [&] {
    if (processed < RETAG_LOG_MIN_HANDS) return;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    spdlog::info(
        "re-tag: {} hands in {:.1f} s; planned in {:.1f} s on {} reader(s), {:.1f} s waiting for"
        " plans, writes {:.1f} s, commits {:.1f} s",
        processed, wall, phase_seconds(plan_ns), readers, phase_seconds(wait_ns),
        phase_seconds(write_ns), phase_seconds(commit_ns));
  };
  auto write = [&](const PagePlan& plan, CommitGate* gate) {
    // A page that changed nothing commits without writing to the file, so it
    // need not wait for the readers.
    {
      PhaseTimer timer(&write_ns);
      if (!write_page(conn, plan)) gate = nullptr;
    }
    PhaseTimer timer(&commit_ns);
    if (gate) gate->begin_commit();
    try {
      conn.commit();
    } catch (...) {
      if (gate) gate->end_commit();
      throw;
    }
    if (gate) gate->end_commit();
    processed += plan.hands;
    if (callbacks.on_progress) callbacks.on_progress(processed);
  };
  auto cancelled = [&] { return callbacks.cancelled && callbacks.cancelled(); };

  if (readers > 0) {
    CommitGate gate;
    int64_t after = 0;  // claims run one at a time
    PagePlanner planner(
        static_cast<unsigned>(readers), kPlansAhead,
        PagePlanner::Steps{
            .make_worker = [&] { return std::make_unique<PlanReader>(conn.path(), gate); },
            .claim = [&](std::unique_ptr<PlanReader>& reader) -> std::optional<std::vector<PageHand>> {
              PhaseTimer timer(&plan_ns);
              std::vector<PageHand> page = read_page(reader->conn, after);
              if (page.empty()) return std::nullopt;
              after = page.back().id;
              return page;
            },
            .make =
                [&](std::unique_ptr<PlanReader>& reader, std::vector<PageHand>& page) {
                  PhaseTimer timer(&plan_ns);
                  return plan_page(reader->conn, page, aliases);
                }});
    for (;;) {
      if (cancelled()) return false;
      std::optional<PagePlan> plan;
      {
        PhaseTimer timer(&wait_ns);
        plan = planner.next();
      }
      if (!plan) {
        log_pass();
        return true;
      }
      write(*plan, &gate);
    }
  }
  int64_t last = 0;
  GatedConn own(conn, nullptr);
  for (;;) {
    if (cancelled()) return false;
    std::optional<PagePlan> plan;
    {
      PhaseTimer timer(&plan_ns);
      std::vector<PageHand> page = read_page(conn, last);
      if (!page.empty()) {
        last = page.back().id;
        plan = plan_page(own, page, aliases);
      }
    }
    if (!plan) {
      log_pass();
      return true;
    }
    write(*plan, nullptr);
  }
}

}  // namespace th::spots
