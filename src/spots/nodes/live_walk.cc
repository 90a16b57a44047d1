#include "spots/nodes/live_walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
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

// The flop-key set of a walk: the set itself, which decides, and the same
// keys as one JSON array bound to the hands query, so that hands outside the
// set are never read (one bound value however many keys a bucket matches).
struct FlopKeySet {
  std::unordered_set<std::string> keys;
  std::string json;
};

// What a walk keeps beyond the filters. A node's walk keeps only the hands
// that reach the node and reads seats only when the opponent's position is
// asked for; the hands a walk returns carry every field.
struct WalkScope {
  const std::vector<std::string>* line_prefix = nullptr;  // keep hands reaching it
  bool villain_position = true;
};

// The walk's one read of a stretch (ids in (lo, hi]) or of the whole file:
// every action row of the hands that pass the SQL filters, hand by hand in
// hands.id order, each hand's rows in acting order (round id, then action
// number, a missing value first, rows of equal numbers in rowid order), the
// hand's own columns repeated on each row.
std::string walk_sql(const Condition& cond, bool stretch) {
  // Hands where the user folded preflop can never be walked (the user did not
  // see the flop): they are left out before any action row is read.
  return "SELECT h.id, h.flop_cards, h.flop_key, h.turn_card, h.river_card, h.hero_player_id,"
         " h.dealer_seat, h.aggressor_player_id, a.street, a.player_id, a.action, a.bet_pct_pot,"
         " a.cards FROM hands h" +
         // A stretch is read along the id range, not through a filter's index.
         std::string(stretch ? " NOT INDEXED" : "") +
         " JOIN hand_actions a ON a.hand_id = h.id WHERE " + cond.sql +
         " AND NOT EXISTS (SELECT 1 FROM hand_actions x WHERE x.hand_id = h.id"
         " AND x.street = 'Preflop' AND x.player_id = h.hero_player_id AND x.action = 'Fold')" +
         std::string(stretch ? " AND h.id > ? AND h.id <= ?" : "") +
         " ORDER BY h.id, a.round_id, a.action_number, a.rowid";
}

const std::string kSeatsSql =
    "SELECT p.player_id, p.seat FROM hand_players p WHERE p.hand_id = ? AND p.seat IS NOT NULL";

// A postflop row as the token walk reads it: the acting player and the
// row's token (none for rows that are not decisions).
struct PostflopRow {
  std::optional<int64_t> player;
  std::optional<std::string> token;
};

// The hand being read: its own columns and its rows so far. Buffers are
// reused from hand to hand.
struct HandInProgress {
  int64_t id = 0;
  bool skipped = false;  // its flop key is outside the set
  std::string flop_cards;
  std::optional<std::string> flop_key, turn, river;
  int64_t hero = 0;
  int dealer_seat = 0;
  std::optional<int64_t> aggressor;
  std::vector<PreflopRow> pre;
  std::array<std::vector<PostflopRow>, POSTFLOP_STREETS.size()> streets;
  std::array<bool, POSTFLOP_STREETS.size()> street_seen{};
  // The user's "Dealt Cards" and "Shows Cards" rows with cards: (action, cards).
  std::vector<std::pair<std::string, std::string>> hero_card_rows;
  // The hand's tokens street by street, and the street index of each.
  std::vector<ActionToken> tokens;
  std::vector<std::size_t> token_street;

  void start(const WalkSource::Row& r) {
    id = r.integer(0);
    skipped = false;
    flop_cards.assign(r.text(1));
    flop_key = r.opt_text(2);
    turn = r.opt_text(3);
    river = r.opt_text(4);
    hero = r.integer(5);
    dealer_seat = static_cast<int>(r.integer(6));
    aggressor = r.opt_integer(7);
    pre.clear();
    for (auto& rows : streets) rows.clear();
    street_seen.fill(false);
    hero_card_rows.clear();
  }
};

// Walks the hands with ids in (lo, hi] (every hand when `range` is unset),
// appending to `out` in hands.id order. Each hand is folded as soon as its
// last row is read.
void walk_range(WalkSource& src, const SpotFilters& spot, const HandFilters& hand_filters,
                const FlopKeySet* flop_keys, std::optional<std::pair<int64_t, int64_t>> range,
                const WalkScope& scope, std::vector<WalkedHand>& out) {
  Condition cond = walk_condition(spot, hand_filters);
  if (flop_keys) {
    cond.sql += " AND h.flop_key IN (SELECT value FROM json_each(?))";
    cond.params.push_back(flop_keys->json);
  }
  if (range) {
    cond.params.push_back(range->first);
    cond.params.push_back(range->second);
  }
  const std::size_t first_out = out.size();
  HoleCardPicker picker;
  HandInProgress hand;
  bool any = false;
  db::Params one_hand = {int64_t{0}};
  std::map<int64_t, int> seats;
  std::vector<int64_t> saw_flop, folded;

  auto finish = [&] {
    if (hand.skipped) return;
    // A hand is put together as a WalkedHand only once every filter kept it.
    std::vector<ActionToken>& tokens = hand.tokens;
    tokens.clear();
    hand.token_street.clear();
    for (std::size_t s = 0; s < POSTFLOP_STREETS.size() && hand.street_seen[s]; ++s) {
      for (auto& row : hand.streets[s]) {
        if (!row.token) continue;
        tokens.push_back({row.player ? std::optional<int>(static_cast<int>(*row.player))
                                     : std::nullopt,
                          std::move(*row.token)});
        hand.token_street.push_back(s);
      }
    }
    if (tokens.empty()) return;
    const int64_t hero = hand.hero;

    // Who saw the flop: dealt in (any preflop row) and did not fold preflop.
    // The walk keeps exactly two, both acting postflop, the user one of them.
    saw_flop.clear();
    folded.clear();
    for (const auto& row : hand.pre) {
      if (!row.player_id) continue;
      saw_flop.push_back(*row.player_id);
      if (row.action == "Fold") folded.push_back(*row.player_id);
    }
    std::sort(saw_flop.begin(), saw_flop.end());
    saw_flop.erase(std::unique(saw_flop.begin(), saw_flop.end()), saw_flop.end());
    std::sort(folded.begin(), folded.end());
    saw_flop.erase(std::remove_if(saw_flop.begin(), saw_flop.end(),
                                  [&](int64_t p) {
                                    return std::binary_search(folded.begin(), folded.end(), p);
                                  }),
                   saw_flop.end());
    if (saw_flop.size() != 2) return;
    bool every_actor_saw_flop = true, hero_acted = false, villain_acted = false;
    for (const auto& t : tokens) {
      if (!t.player_id) continue;
      if (*t.player_id != saw_flop[0] && *t.player_id != saw_flop[1]) every_actor_saw_flop = false;
      if (*t.player_id == hero) {
        hero_acted = true;
      } else {
        villain_acted = true;
      }
    }
    if (!every_actor_saw_flop || !hero_acted || !villain_acted) return;

    const bool hero_ip = !(tokens.front().player_id && *tokens.front().player_id == hero);
    if (spot.hero_ip && *spot.hero_ip != hero_ip) return;

    const bool hero_is_pfr = hand.aggressor && *hand.aggressor == hero;
    if (spot.hero_is_pfr && *spot.hero_is_pfr != hero_is_pfr) return;

    if (const auto* prefix = scope.line_prefix) {
      if (tokens.size() <= prefix->size()) return;
      for (std::size_t i = 0; i < prefix->size(); ++i) {
        if (tokens[i].token != (*prefix)[i]) return;
      }
    }

    WalkedHand w;
    if (scope.villain_position || spot.opponent_position) {
      const int64_t villain = saw_flop[0] == hero ? saw_flop[1] : saw_flop[0];
      seats.clear();
      one_hand[0] = hand.id;
      src.each(kSeatsSql, one_hand, [&](const WalkSource::Row& p) {
        seats[p.integer(0)] = static_cast<int>(p.integer(1));
      });
      auto positions = positions_from_preflop_rows(seats, hand.dealer_seat, hand.pre);
      if (auto p = positions.find(villain); p != positions.end()) w.villain_position = p->second;
      if (spot.opponent_position && w.villain_position != spot.opponent_position) return;
    }

    w.hand_id = hand.id;
    w.hero_ip = hero_ip;
    w.hero_is_pfr = hero_is_pfr;
    w.tokens = std::move(tokens);
    w.token_streets.reserve(hand.token_street.size());
    for (std::size_t s : hand.token_street) w.token_streets.emplace_back(POSTFLOP_STREETS[s]);
    for (const auto& [action, cards] : hand.hero_card_rows) picker.add(hand.id, hero, action, cards);
    w.flop_cards = hand.flop_cards;
    w.flop_key = hand.flop_key;
    w.turn_card = hand.turn;
    w.river_card = hand.river;
    w.hero_player_id = hero;
    out.push_back(std::move(w));
  };

  src.each(walk_sql(cond, range.has_value()), cond.params, [&](const WalkSource::Row& r) {
    if (!any || r.integer(0) != hand.id) {
      if (any) finish();
      any = true;
      hand.start(r);
      // The flop-key set decides here; the query's term on it only spares
      // reading hands outside it.
      hand.skipped = flop_keys && (!hand.flop_key || !flop_keys->keys.count(*hand.flop_key));
    }
    if (hand.skipped) return;
    const std::string_view street = r.text(8);
    const std::optional<int64_t> player = r.opt_integer(9);
    const std::string_view action = r.text(10);
    // The user's cards by the shared hole-card rule, fed at the end for
    // kept hands only (the rule picks per player, so others' rows never
    // change the user's cards).
    if ((action == "Dealt Cards" || action == "Shows Cards") && !r.null(12) && player &&
        *player == hand.hero) {
      hand.hero_card_rows.emplace_back(action, r.text(12));
    }
    if (street == "Preflop") {
      hand.pre.push_back({player, std::string(action)});
      return;
    }
    for (std::size_t s = 0; s < POSTFLOP_STREETS.size(); ++s) {
      if (street != POSTFLOP_STREETS[s]) continue;
      hand.street_seen[s] = true;
      hand.streets[s].push_back(
          {player,
           postflop_token(action, r.null(11) ? std::nullopt : std::optional<double>(r.real(11)))});
      return;
    }
  });
  if (any) finish();

  std::map<HandPlayer, std::vector<std::string>> cards = picker.take();
  for (std::size_t i = first_out; i < out.size(); ++i) {
    WalkedHand& w = out[i];
    if (auto c = cards.find({w.hand_id, w.hero_player_id}); c != cards.end()) {
      w.hero_cards = c->second[0] + " " + c->second[1];
    }
  }
}

// Stretches of hand ids per walking thread: small enough that a thread slowed
// by other work leaves stretches for the others to take.
constexpr int64_t kStretchesPerThread = 4;

std::atomic<int64_t> parallel_min_hands{LIVE_WALK_PARALLEL_MIN_HANDS};

// Reader connections kept between walks of one database file, one per
// walking thread's slot. Each maps the file into memory and keeps reading the
// same stretches of it walk after walk, so the pages it reads stay mapped: a
// walk then reads rows straight from the map, with no system call or copy per
// page (a fresh reader pays for mapping its stretches once). Connections of
// another file are closed when a walk of a new file starts. A walk that finds
// its slot's reader in use (two walks at once) opens one for itself and
// closes it afterwards.
class ReaderPool {
 public:
  std::unique_ptr<db::RawReader> take(const std::string& path, int slot) {
    {
      std::lock_guard lock(mu_);
      if (path != path_) {
        for (auto& r : slots_) r.reset();
        path_ = path;
      }
      if (slots_[slot]) return std::move(slots_[slot]);
    }
    auto reader = std::make_unique<db::RawReader>(path, "live walk", 8192);
    sqlite3_stmt* map = reader->prepare("PRAGMA mmap_size = " + std::to_string(kMapBytes));
    reader->for_rows(map, [](sqlite3_stmt*) {});
    return reader;
  }
  void give_back(const std::string& path, int slot, std::unique_ptr<db::RawReader> c) {
    std::lock_guard lock(mu_);
    if (path == path_ && !slots_[slot]) slots_[slot] = std::move(c);
  }
  void release() {
    std::array<std::unique_ptr<db::RawReader>, LIVE_WALK_MAX_THREADS> closing;
    {
      std::lock_guard lock(mu_);
      closing.swap(slots_);
      path_.clear();
    }
  }

 private:
  // Address space a reader maps (SQLite caps it at its own limit, 2 GiB in
  // a default build; pages past the map are read as usual).
  static constexpr int64_t kMapBytes = int64_t{1} << 32;

  std::mutex mu_;
  std::string path_;                                                         // guarded by mu_
  std::array<std::unique_ptr<db::RawReader>, LIVE_WALK_MAX_THREADS> slots_;  // guarded by mu_
};

ReaderPool& reader_pool() {
  static auto* pool = new ReaderPool();
  return *pool;
}

// The walk behind walk_postflop_hands and the node walk, keeping what
// `scope` asks for.
std::vector<WalkedHand> walk_hands(db::Conn& conn, const SpotFilters& spot,
                                   const HandFilters& hand_filters,
                                   const std::optional<std::vector<std::string>>& flop_keys,
                                   const WalkScope& scope) {
  std::vector<WalkedHand> out;
  if (flop_keys && flop_keys->empty()) return out;
  std::optional<FlopKeySet> key_set;
  if (flop_keys) {
    key_set.emplace();
    key_set->keys.insert(flop_keys->begin(), flop_keys->end());
    key_set->json = Json(*flop_keys).dump();
  }
  const FlopKeySet* keys = key_set ? &*key_set : nullptr;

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
    walk_range(src, spot, hand_filters, keys, std::nullopt, scope, out);
    return out;
  }
  // Each thread owns a block of neighbouring stretches and keeps its reader
  // from walk to walk, so the file's pages it reads stay mapped in that
  // reader; a thread done with its block takes the others' leftovers from
  // their far ends.
  const int64_t n_ranges = threads * kStretchesPerThread;
  std::vector<std::vector<WalkedHand>> parts(static_cast<std::size_t>(n_ranges));
  std::vector<std::atomic<bool>> claimed(static_cast<std::size_t>(n_ranges));
  std::atomic<int> next_slot{0};
  run_workers(threads, [&](const std::atomic<bool>& stop) {
    const int slot = next_slot++;
    std::unique_ptr<db::RawReader> own = reader_pool().take(conn.path(), slot);
    RawSource src(*own);
    auto walk_stretch = [&](int64_t k) {
      if (stop || claimed[k].exchange(true)) return;
      std::pair<int64_t, int64_t> range{lo + (hi - lo) * k / n_ranges,
                                        lo + (hi - lo) * (k + 1) / n_ranges};
      own->in_read_transaction(
          [&] { walk_range(src, spot, hand_filters, keys, range, scope, parts[k]); });
    };
    for (int64_t i = 0; i < kStretchesPerThread; ++i) walk_stretch(slot * kStretchesPerThread + i);
    for (int d = 1; d < threads; ++d) {
      const int64_t block = (slot + d) % threads * kStretchesPerThread;
      for (int64_t i = kStretchesPerThread - 1; i >= 0; --i) walk_stretch(block + i);
    }
    reader_pool().give_back(conn.path(), slot, std::move(own));
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  out.reserve(total);
  for (auto& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
  return out;
}

}  // namespace

int64_t set_live_walk_parallel_min_hands(int64_t hands) { return parallel_min_hands.exchange(hands); }

void release_live_walk_readers() { reader_pool().release(); }

std::vector<WalkedHand> walk_postflop_hands(db::Conn& conn, const SpotFilters& spot,
                                            const HandFilters& hand_filters,
                                            const std::optional<std::vector<std::string>>& flop_keys) {
  return walk_hands(conn, spot, hand_filters, flop_keys, WalkScope{});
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
  // Only the hands that reach the node are kept; the opponent's position is
  // read only to filter on it.
  const WalkScope scope{&line, false};
  return aggregate_decision_node_outcomes(walk_hands(conn, spot, hand_filters, flop_keys, scope),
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
  // A line needs no opponent's position unless it filters on one.
  const WalkScope scope{nullptr, false};
  for (const auto& w : walk_hands(conn, spot, hand_filters, flop_keys, scope)) {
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
