#include "spots/nodes/live_walk.h"

#include <algorithm>
#include <functional>
#include <atomic>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/json.h"
#include "db/connection.h"
#include "db/raw_reader.h"
#include "spots/nodes/primitives.h"
#include "spots/nodes/workers.h"

namespace th::spots {

namespace {

struct Condition {
  std::string sql;
  db::Params params;
};

// The hands the walk reads: a flop and a user player, plus the equality
// filters and the filter row.
Condition walk_condition(const SpotFilters& spot, const HandFilters& hand_filters) {
  Condition c{"h.flop_cards IS NOT NULL AND h.hero_player_id IS NOT NULL", {}};
  if (spot.pot_type) {
    c.sql += " AND h.pot_type = ?";
    c.params.push_back(*spot.pot_type);
  }
  if (spot.hero_position) {
    c.sql += " AND h.hero_position = ?";
    c.params.push_back(*spot.hero_position);
  }
  SqlFilter f = hand_filter_sql(hand_filters, "h");
  c.sql += f.and_clauses();
  c.params.insert(c.params.end(), f.params.begin(), f.params.end());
  return c;
}

struct StreetRow {
  std::string street;
  std::optional<int64_t> player;
  std::string action;
  std::optional<double> fraction;
};

std::optional<int64_t> opt_int(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional<int64_t>(v.as_int());
}
std::optional<std::string> opt_text(const db::Value& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.as_text());
}

}  // namespace

std::vector<std::string> board_through_street(const WalkedHand& hand, const std::string& street) {
  return board_for_street(hand.flop_cards, hand.turn_card, hand.river_card, street);
}

double DecisionOutcome::hand_class_percentage(const std::string& cls) const {
  if (sample_size == 0) return 0.0;
  auto it = hand_class_counts.find(cls);
  return it == hand_class_counts.end() ? 0.0 : 100.0 * it->second / sample_size;
}

const DecisionOutcome* DecisionNodeResult::outcome(const std::string& token) const {
  for (const auto& o : outcomes) {
    if (o.action_token == token) return &o;
  }
  return nullptr;
}

double DecisionNodeResult::outcome_frequency(const std::string& token) const {
  const DecisionOutcome* o = outcome(token);
  if (!o || node_sample_size == 0) return 0.0;
  return 100.0 * o->sample_size / node_sample_size;
}

Json decision_node_json(const DecisionNodeResult& node, bool with_hand_ids) {
  Json outcomes = Json::object();
  for (const auto& o : node.outcomes) {
    Json counts = Json::object(), pcts = Json::object();
    for (const auto& [cls, n] : o.hand_class_counts) {
      counts[cls] = n;
      pcts[cls] = o.hand_class_percentage(cls);
    }
    Json item = {{"sample_size", o.sample_size},
                 {"frequency", node.outcome_frequency(o.action_token)},
                 {"hand_class_counts", std::move(counts)},
                 {"hand_class_percentages", std::move(pcts)}};
    if (with_hand_ids) item["hand_ids"] = o.hand_ids;
    outcomes[o.action_token] = std::move(item);
  }
  return Json{{"node_sample_size", node.node_sample_size},
              {"node_street", node.node_street},
              {"outcomes", std::move(outcomes)}};
}

void to_json(Json& j, const LineFrequency& l) {
  j = Json{{"line", l.line}, {"count", l.count}, {"percentage", l.percentage},
           {"hand_ids", l.hand_ids}};
}

double RangeComposition::percentage(const std::string& cls) const {
  if (sample_size == 0) return 0.0;
  auto it = counts.find(cls);
  return it == counts.end() ? 0.0 : 100.0 * it->second / sample_size;
}

void to_json(Json& j, const RangeComposition& r) {
  Json counts = Json::object(), pcts = Json::object();
  for (const auto& [cls, n] : r.counts) {
    counts[cls] = n;
    pcts[cls] = r.percentage(cls);
  }
  j = Json{{"sample_size", r.sample_size}, {"counts", std::move(counts)},
           {"percentages", std::move(pcts)}};
}

namespace {

// The walk's reads: each statement's rows handed to a callback as plain
// values, from the caller's connection or from a raw reader of the walk's own
// (no per-value objects).
class WalkSource {
 public:
  struct Row {
    virtual ~Row() = default;
    virtual bool null(int col) const = 0;
    virtual int64_t integer(int col) const = 0;
    virtual double real(int col) const = 0;
    virtual std::string_view text(int col) const = 0;
    std::optional<int64_t> opt_integer(int col) const {
      return null(col) ? std::nullopt : std::optional<int64_t>(integer(col));
    }
    std::optional<std::string> opt_text(int col) const {
      return null(col) ? std::nullopt : std::optional<std::string>(text(col));
    }
  };
  virtual ~WalkSource() = default;
  virtual void each(const std::string& sql, const db::Params& params,
                    const std::function<void(const Row&)>& row) = 0;
};

class ConnSource : public WalkSource {
 public:
  explicit ConnSource(db::Conn& conn) : conn_(conn) {}
  void each(const std::string& sql, const db::Params& params,
            const std::function<void(const Row&)>& row) override {
    struct View : Row {
      const db::Row* r = nullptr;
      bool null(int c) const override { return (*r)[c].is_null(); }
      int64_t integer(int c) const override { return (*r)[c].as_int(); }
      double real(int c) const override { return (*r)[c].as_double(); }
      std::string_view text(int c) const override { return (*r)[c].as_text(); }
    } view;
    for (const auto& r : conn_.execute(sql, params)) {
      view.r = &r;
      row(view);
    }
  }

 private:
  db::Conn& conn_;
};

class RawSource : public WalkSource {
 public:
  explicit RawSource(db::RawReader& reader) : reader_(reader) {}
  void each(const std::string& sql, const db::Params& params,
            const std::function<void(const Row&)>& row) override {
    struct View : Row {
      sqlite3_stmt* s = nullptr;
      bool null(int c) const override { return sqlite3_column_type(s, c) == SQLITE_NULL; }
      int64_t integer(int c) const override { return sqlite3_column_int64(s, c); }
      double real(int c) const override { return sqlite3_column_double(s, c); }
      std::string_view text(int c) const override { return db::RawReader::text(s, c); }
    } view;
    view.s = reader_.prepare_cached(sql);
    reader_.bind(view.s, params);
    reader_.for_rows(view.s, [&](sqlite3_stmt*) { row(view); });
  }

 private:
  db::RawReader& reader_;
};

// Action rows of a typical hand, reserved up front.
constexpr std::size_t kActionsPerHand = 24;

struct HandRec {
  int64_t id = 0;
  std::string flop_cards;
  std::optional<std::string> flop_key, turn, river;
  int64_t hero = 0;
  int dealer_seat = 0;
  std::optional<int64_t> aggressor;
};

// Walks the hands with ids in (lo, hi] (every hand when `range` is unset),
// appending to `out` in hands.id order.
void walk_range(WalkSource& src, const SpotFilters& spot, const HandFilters& hand_filters,
                const std::optional<std::vector<std::string>>& flop_keys,
                const std::unordered_set<std::string>& key_set,
                std::optional<std::pair<int64_t, int64_t>> range, std::vector<WalkedHand>& out) {
  // Hands where the user folded preflop can never be walked (the user did not
  // see the flop): they are left out before any action row is read.
  Condition cond = walk_condition(spot, hand_filters);
  if (range) {
    cond.sql += " AND h.id > ? AND h.id <= ?";
    cond.params.push_back(range->first);
    cond.params.push_back(range->second);
  }
  // The flop-key set applies before any further read.
  std::vector<HandRec> kept;
  Json id_list = Json::array();
  src.each(
      "SELECT h.id, h.flop_cards, h.flop_key, h.turn_card, h.river_card, h.hero_player_id,"
      " h.dealer_seat, h.aggressor_player_id FROM hands h" +
          // A stretch is read along the id range, not through a filter's index.
          std::string(range ? " NOT INDEXED" : "") + " WHERE " + cond.sql +
          " AND NOT EXISTS (SELECT 1 FROM hand_actions x WHERE x.hand_id = h.id"
          " AND x.street = 'Preflop' AND x.player_id = h.hero_player_id AND x.action = 'Fold')"
          " ORDER BY h.id",
      cond.params, [&](const WalkSource::Row& h) {
        if (flop_keys && (h.null(2) || !key_set.count(std::string(h.text(2))))) return;
        kept.push_back(HandRec{h.integer(0), std::string(h.text(1)), h.opt_text(2), h.opt_text(3),
                               h.opt_text(4), h.integer(5), static_cast<int>(h.integer(6)),
                               h.opt_integer(7)});
        id_list.push_back(h.integer(0));
      });
  if (kept.empty()) return;
  const db::Params listed = {id_list.dump()};

  // Every action row of the kept hands in one read, put in acting order per
  // hand here (round id, then action number; a missing value first).
  struct RawAction {
    std::optional<int64_t> round, number;
    StreetRow row;
    std::optional<std::string> cards;
  };
  std::unordered_map<int64_t, std::vector<RawAction>> actions;
  actions.reserve(kept.size());
  src.each(
      "SELECT a.hand_id, a.round_id, a.action_number, a.street, a.player_id, a.action,"
      " a.bet_pct_pot, a.cards FROM json_each(?) j JOIN hand_actions a"
      " ON a.hand_id = j.value",
      listed, [&](const WalkSource::Row& r) {
        std::vector<RawAction>& rows = actions[r.integer(0)];
        if (rows.empty()) rows.reserve(kActionsPerHand);
        rows.push_back(
            {r.opt_integer(1), r.opt_integer(2),
             {std::string(r.text(3)), r.opt_integer(4), std::string(r.text(5)),
              r.null(6) ? std::nullopt : std::optional<double>(r.real(6))},
             r.opt_text(7)});
      });
  std::unordered_map<int64_t, std::vector<StreetRow>> postflop;
  std::unordered_map<int64_t, std::vector<PreflopRow>> preflop;
  HoleCardPicker picker;
  for (auto& [id, rows] : actions) {
    std::stable_sort(rows.begin(), rows.end(), [](const RawAction& a, const RawAction& b) {
      if (a.round != b.round) return a.round < b.round;
      return a.number < b.number;
    });
    for (auto& a : rows) {
      picker.add(id, a.row.player, a.row.action, a.cards);
      if (a.row.street == "Preflop") {
        preflop[id].push_back({a.row.player, a.row.action});
      } else if (a.row.street == "Flop" || a.row.street == "Turn" || a.row.street == "River") {
        postflop[id].push_back(std::move(a.row));
      }
    }
  }
  std::map<HandPlayer, std::vector<std::string>> cards = picker.take();
  std::unordered_map<int64_t, std::map<int64_t, int>> seats;
  src.each(
      "SELECT p.hand_id, p.player_id, p.seat FROM json_each(?) j JOIN hand_players p"
      " ON p.hand_id = j.value WHERE p.seat IS NOT NULL",
      listed, [&](const WalkSource::Row& r) {
        seats[r.integer(0)][r.integer(1)] = static_cast<int>(r.integer(2));
      });

  static const std::vector<PreflopRow> kNoRows;
  static const std::map<int64_t, int> kNoSeats;
  for (const HandRec& h : kept) {
    const int64_t id = h.id;
    const int64_t hero = h.hero;

    auto pf = postflop.find(id);
    if (pf == postflop.end()) continue;
    WalkedHand w;
    for (std::string_view street : POSTFLOP_STREETS) {
      bool any_row = false;
      for (const auto& row : pf->second) {
        if (row.street != street) continue;
        any_row = true;
        if (auto t = postflop_token(row.action, row.fraction)) {
          w.tokens.push_back({row.player ? std::optional<int>(static_cast<int>(*row.player))
                                         : std::nullopt,
                              *t});
          w.token_streets.emplace_back(street);
        }
      }
      if (!any_row) break;
    }
    if (w.tokens.empty()) continue;

    // Who saw the flop: dealt in (any preflop row) and did not fold preflop.
    auto pre_it = preflop.find(id);
    const std::vector<PreflopRow>& pre = pre_it == preflop.end() ? kNoRows : pre_it->second;
    std::set<int64_t> saw_flop, folded;
    for (const auto& row : pre) {
      if (!row.player_id) continue;
      saw_flop.insert(*row.player_id);
      if (row.action == "Fold") folded.insert(*row.player_id);
    }
    for (int64_t p : folded) saw_flop.erase(p);
    std::set<int64_t> acting;
    for (const auto& t : w.tokens) {
      if (t.player_id) acting.insert(*t.player_id);
    }
    if (saw_flop.size() != 2 || acting != saw_flop || !acting.count(hero)) continue;

    w.hero_ip = !(w.tokens.front().player_id && *w.tokens.front().player_id == hero);
    if (spot.hero_ip && *spot.hero_ip != w.hero_ip) continue;

    int64_t villain = *acting.begin() == hero ? *acting.rbegin() : *acting.begin();
    auto seat_it = seats.find(id);
    auto positions = positions_from_preflop_rows(
        seat_it == seats.end() ? kNoSeats : seat_it->second, h.dealer_seat, pre);
    if (auto p = positions.find(villain); p != positions.end()) w.villain_position = p->second;
    if (spot.opponent_position && w.villain_position != spot.opponent_position) continue;

    w.hero_is_pfr = h.aggressor && *h.aggressor == hero;
    if (spot.hero_is_pfr && *spot.hero_is_pfr != w.hero_is_pfr) continue;

    w.hand_id = id;
    w.flop_cards = h.flop_cards;
    w.flop_key = h.flop_key;
    w.turn_card = h.turn;
    w.river_card = h.river;
    w.hero_player_id = hero;
    if (auto c = cards.find({id, hero}); c != cards.end()) {
      w.hero_cards = c->second[0] + " " + c->second[1];
    }
    out.push_back(std::move(w));
  }
}

std::atomic<int64_t> parallel_min_hands{LIVE_WALK_PARALLEL_MIN_HANDS};

// Reader connections kept between walks of one database file, so their page
// caches (and the memory behind them) stay in place: a walk on fresh
// connections spends much of its time growing them again. Connections of
// another file are closed when a walk of a new file starts.
class ReaderPool {
 public:
  std::unique_ptr<db::RawReader> take(const std::string& path) {
    {
      std::lock_guard lock(mu_);
      if (path != path_) {
        idle_.clear();
        path_ = path;
      }
      if (!idle_.empty()) {
        auto c = std::move(idle_.back());
        idle_.pop_back();
        return c;
      }
    }
    return std::make_unique<db::RawReader>(path, "live walk", 8192);
  }
  void give_back(const std::string& path, std::unique_ptr<db::RawReader> c) {
    std::lock_guard lock(mu_);
    if (path == path_ && idle_.size() < LIVE_WALK_MAX_THREADS) idle_.push_back(std::move(c));
  }

 private:
  std::mutex mu_;
  std::string path_;                                          // guarded by mu_
  std::vector<std::unique_ptr<db::RawReader>> idle_;  // guarded by mu_
};

ReaderPool& reader_pool() {
  static auto* pool = new ReaderPool();
  return *pool;
}

}  // namespace

int64_t set_live_walk_parallel_min_hands(int64_t hands) { return parallel_min_hands.exchange(hands); }

std::vector<WalkedHand> walk_postflop_hands(db::Conn& conn, const SpotFilters& spot,
                                            const HandFilters& hand_filters,
                                            const std::optional<std::vector<std::string>>& flop_keys) {
  std::vector<WalkedHand> out;
  if (flop_keys && flop_keys->empty()) return out;
  std::unordered_set<std::string> key_set;
  if (flop_keys) key_set.insert(flop_keys->begin(), flop_keys->end());

  // A large database is walked in stretches of hand ids on connections of
  // our own, one thread each, and the stretches joined in id order. The
  // caller's connection serves when the database is small, not a file, or has
  // an open transaction whose rows other connections would not see.
  auto bounds = conn.execute("SELECT COALESCE(MIN(id), 0), COALESCE(MAX(id), 0) FROM hands").fetchone();
  const int64_t lo = (*bounds)[0].as_int() - 1, hi = (*bounds)[1].as_int();
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                 LIVE_WALK_MAX_THREADS);
  if (hi - lo < parallel_min_hands.load() || threads < 2 || !db::has_own_file(conn.path()) ||
      conn.in_transaction()) {
    map_database_file(conn);
    ConnSource src(conn);
    walk_range(src, spot, hand_filters, flop_keys, key_set, std::nullopt, out);
    return out;
  }
  const int64_t n_ranges = threads * 2;
  std::vector<std::vector<WalkedHand>> parts(static_cast<std::size_t>(n_ranges));
  std::atomic<int64_t> next{0};
  run_workers(threads, [&](const std::atomic<bool>& stop) {
    std::unique_ptr<db::RawReader> own = reader_pool().take(conn.path());
    RawSource src(*own);
    for (int64_t k = next++; k < n_ranges && !stop; k = next++) {
      std::pair<int64_t, int64_t> range{lo + (hi - lo) * k / n_ranges,
                                        lo + (hi - lo) * (k + 1) / n_ranges};
      own->in_read_transaction(
          [&] { walk_range(src, spot, hand_filters, flop_keys, key_set, range, parts[k]); });
    }
    reader_pool().give_back(conn.path(), std::move(own));
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  out.reserve(total);
  for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
  return out;
}

DecisionNodeResult aggregate_decision_node_outcomes(const std::vector<WalkedHand>& hands,
                                                    const std::vector<std::string>& line_prefix) {
  DecisionNodeResult node;
  std::vector<std::pair<std::string, int64_t>> street_votes;  // first-seen order
  const std::size_t k = line_prefix.size();
  for (const auto& w : hands) {
    if (w.tokens.size() <= k) continue;
    bool same = true;
    for (std::size_t i = 0; i < k && same; ++i) same = w.tokens[i].token == line_prefix[i];
    if (!same) continue;
    const ActionToken& t = w.tokens[k];
    const std::string& street = w.token_streets[k];
    auto vote = std::find_if(street_votes.begin(), street_votes.end(),
                             [&](const auto& v) { return v.first == street; });
    if (vote == street_votes.end()) {
      street_votes.emplace_back(street, 1);
    } else {
      ++vote->second;
    }
    ++node.node_sample_size;
    auto o = std::find_if(node.outcomes.begin(), node.outcomes.end(),
                          [&](const DecisionOutcome& x) { return x.action_token == t.token; });
    if (o == node.outcomes.end()) {
      node.outcomes.push_back(DecisionOutcome{t.token, 0, {}, {}});
      o = node.outcomes.end() - 1;
    }
    ++o->sample_size;
    o->hand_ids.push_back(w.hand_id);
    if (t.player_id && *t.player_id == w.hero_player_id && w.hero_cards) {
      if (auto cls = hand_class_on(split_cards(*w.hero_cards), board_through_street(w, street))) {
        ++o->hand_class_counts[*cls];
      }
    }
  }
  int64_t best = 0;
  for (const auto& [street, n] : street_votes) {
    if (n > best) {
      best = n;
      node.node_street = street;
    }
  }
  return node;
}

DecisionNodeResult decision_node_composition(
    db::Conn& conn, const SpotFilters& spot, const std::vector<std::string>& line,
    const HandFilters& hand_filters, const std::optional<std::vector<std::string>>& flop_keys) {
  return aggregate_decision_node_outcomes(walk_postflop_hands(conn, spot, hand_filters, flop_keys),
                                          line);
}

std::vector<LineFrequency> rank_lines(const std::vector<std::pair<int64_t, std::string>>& lines) {
  std::vector<LineFrequency> groups;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& [id, text] : lines) {
    auto [it, fresh] = index.try_emplace(text, groups.size());
    if (fresh) groups.push_back(LineFrequency{text, 0, 0.0, {}});
    LineFrequency& g = groups[it->second];
    ++g.count;
    g.hand_ids.push_back(id);
  }
  for (auto& g : groups) {
    g.percentage = lines.empty() ? 0.0 : 100.0 * g.count / static_cast<double>(lines.size());
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const LineFrequency& a, const LineFrequency& b) { return a.count > b.count; });
  return groups;
}

std::vector<LineFrequency> line_frequency_overview(
    db::Conn& conn, const SpotFilters& spot, const HandFilters& hand_filters,
    const std::optional<std::vector<std::string>>& flop_keys) {
  std::vector<std::pair<int64_t, std::string>> lines;
  for (const auto& w : walk_postflop_hands(conn, spot, hand_filters, flop_keys)) {
    std::vector<std::vector<std::string>> streets;
    for (std::size_t i = 0; i < w.tokens.size(); ++i) {
      if (i == 0 || w.token_streets[i] != w.token_streets[i - 1]) streets.emplace_back();
      streets.back().push_back(w.tokens[i].token);
    }
    lines.emplace_back(w.hand_id, street_summary(streets));
  }
  return rank_lines(lines);
}

RangeComposition hero_range_composition(db::Conn& conn, const std::optional<std::string>& pot_type,
                                        const std::optional<std::string>& hero_position,
                                        const std::optional<std::vector<std::string>>& flop_keys) {
  RangeComposition out;
  if (flop_keys && flop_keys->empty()) return out;
  std::unordered_set<std::string> key_set;
  if (flop_keys) key_set.insert(flop_keys->begin(), flop_keys->end());
  std::string cond =
      "h.flop_cards IS NOT NULL AND h.hero_player_id IS NOT NULL"
      " AND NOT EXISTS (SELECT 1 FROM hand_actions f WHERE f.hand_id = h.id"
      " AND f.street = 'Preflop' AND f.player_id = h.hero_player_id AND f.action = 'Fold')";
  db::Params params;
  if (pot_type) {
    cond += " AND h.pot_type = ?";
    params.push_back(*pot_type);
  }
  if (hero_position) {
    cond += " AND h.hero_position = ?";
    params.push_back(*hero_position);
  }
  auto cards = read_hole_cards(conn, cond, params);
  for (const auto& h : conn.execute("SELECT h.id, h.flop_cards, h.flop_key, h.hero_player_id"
                                    " FROM hands h WHERE " + cond + " ORDER BY h.id",
                                    params)) {
    if (flop_keys && (h[2].is_null() || !key_set.count(h[2].as_text()))) continue;
    auto c = cards.find({h[0].as_int(), h[3].as_int()});
    if (c == cards.end()) continue;
    auto cls = hand_class_on(c->second, split_cards(h[1].as_text()));
    if (!cls) continue;
    ++out.sample_size;
    ++out.counts[*cls];
  }
  return out;
}

}  // namespace th::spots
