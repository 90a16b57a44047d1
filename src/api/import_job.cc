#include "api/import_job.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <variant>

#include "adapters/registry.h"
#include "adapters/sources/detect.h"
#include "adapters/sources/sources.h"
#include "api/config.h"
#include "api/logging.h"
#include "api/service.h"
#include "api/settings.h"
#include "common/error.h"
#include "common/threadpool.h"
#include "common/usage.h"
#include "spots/hand_columns.h"
#include "common/fileutil.h"
#include "common/uuid.h"
#include "spots/hero_result.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/primitives.h"
#include "texture/flop.h"

namespace th::api {

namespace {
constexpr const char* kNodeFactsError =
    "Could not precompute decision-node stats -- see server log.";
}  // namespace
namespace fs = std::filesystem;

namespace {

auto logger() { return get_logger("tarnhollow.import"); }

std::string join_cards(const std::vector<std::string>& cards) {
  std::string out;
  for (const auto& c : cards) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

const ohh::Round* first_round(const ohh::OHHHand& h, const char* street) {
  for (const auto& r : h.rounds) {
    if (r.street == street) return &r;
  }
  return nullptr;
}

// Columns of the stored rows. Every projection row leads with hand_id; the
// values a PrecomputedHand carries for it are the ones after hand_id.
constexpr const char* kHandsColumns =
    "site_name, network_name, game_number, game_type, table_name, table_size, start_date_utc,"
    " currency, small_blind_amount, big_blind_amount, ante_amount, bet_type, dealer_seat,"
    " hero_player_id, flop_key, flop_cards, turn_card, river_card, pot_type, aggressor_player_id,"
    " hero_position, hero_net_result, hero_saw_showdown, hero_ev_result, parser_version,"
    " num_players, num_dealt, is_tournament, pot_wins_backfilled";
constexpr size_t kHandCols = 29;
constexpr size_t kPlayerCols = 5;   // player_id, seat, name, starting_stack, is_hero
constexpr size_t kActionCols = 10;  // round_id .. bet_pct_pot
constexpr size_t kWinCols = 2;      // player_id, win_amount
constexpr size_t kPlayerNameAt = 2;

// Fills the row values of `p` from its hand. Runs on the parsing threads.
void fill_rows(PrecomputedHand& p) {
  const ohh::OHHHand& h = p.hand;
  p.hand_values = {h.site_name,
                   h.network_name,
                   h.game_number,
                   h.game_type,
                   h.table_name,
                   h.table_size,
                   h.start_date_utc,
                   h.currency,
                   h.small_blind_amount,
                   h.big_blind_amount,
                   p.ante_amount,
                   h.bet_limit.bet_type,
                   h.dealer_seat,
                   h.hero_player_id,
                   p.flop_key,
                   p.flop_cards,
                   p.turn_card,
                   p.river_card,
                   p.pot_type,
                   p.aggressor_player_id,
                   p.hero_position,
                   p.hero_net_result,
                   p.hero_saw_showdown,
                   p.hero_ev_result,
                   PARSER_VERSION,
                   p.num_players,
                   p.num_dealt,
                   h.tournament.value_or(false),
                   1};
  p.player_values.clear();
  p.player_values.reserve(h.players.size() * kPlayerCols);
  for (const auto& pl : h.players) {
    p.player_values.insert(p.player_values.end(),
                           {pl.id, pl.seat, pl.name, pl.starting_stack,
                            h.hero_player_id && *h.hero_player_id == pl.id});
  }
  size_t actions = 0;
  for (const auto& r : h.rounds) actions += r.actions.size();
  p.action_values.clear();
  p.action_values.reserve(actions * kActionCols);
  for (const auto& r : h.rounds) {
    for (const auto& a : r.actions) {
      db::Value pot_before, frac;
      if (auto it = p.pot_sizing.find({r.id, a.action_number}); it != p.pot_sizing.end()) {
        pot_before = it->second.pot_before;
        frac = it->second.fraction;
      }
      p.action_values.insert(
          p.action_values.end(),
          {r.id, r.street, a.action_number, a.player_id, a.action, a.amount, a.is_allin,
           a.cards ? db::Value(join_cards(*a.cards)) : db::Value(), std::move(pot_before),
           std::move(frac)});
    }
  }
  std::map<int, double> won;
  for (const auto& pot : h.pots) {
    for (const auto& w : pot.player_wins) won[w.player_id] += w.win_amount;
  }
  p.win_values.clear();
  for (const auto& [pid, amount] : won) p.win_values.insert(p.win_values.end(), {pid, amount});
}

// Rewrites a stored hand's row from `p` and drops everything projected from
// its old document, so the caller can insert the new projections.
void rewrite_hand(db::Conn& conn, int64_t id, const PrecomputedHand& p) {
  db::Params row = p.hand_values;
  row.push_back(id);
  conn.execute(
      "UPDATE hands SET site_name = ?, network_name = ?, game_number = ?, game_type = ?,"
      " table_name = ?, table_size = ?, start_date_utc = ?, currency = ?,"
      " small_blind_amount = ?, big_blind_amount = ?, ante_amount = ?, bet_type = ?,"
      " dealer_seat = ?, hero_player_id = ?, flop_key = ?, flop_cards = ?, turn_card = ?,"
      " river_card = ?, pot_type = ?, aggressor_player_id = ?, hero_position = ?,"
      " hero_net_result = ?, hero_saw_showdown = ?, hero_ev_result = ?, parser_version = ?,"
      " num_players = ?, num_dealt = ?, is_tournament = ?, pot_wins_backfilled = ?,"
      " node_facts_built = 0 WHERE id = ?",
      row);
  for (const char* table : {"hand_documents", "hand_players", "hand_actions", "hand_pot_wins",
                            "hand_node_facts", "hand_preflop_facts"}) {
    conn.execute(std::string("DELETE FROM ") + table + " WHERE hand_id = ?", {id});
  }
}

// "(?, ?, ...)" with `cols` placeholders, `rows` times, joined by ", ".
std::string placeholders(size_t cols, size_t rows) {
  std::string one = "(";
  for (size_t i = 0; i < cols; ++i) one += i ? ", ?" : "?";
  one += ")";
  std::string out;
  for (size_t i = 0; i < rows; ++i) out += (i ? ", " : "") + one;
  return out;
}

// Rows of one table sent as multi-row INSERTs. Full chunks of `chunk_rows`
// rows go as they fill; the rows left at the end go in ever smaller chunks
// (a quarter, an eighth, ... of a chunk, then single rows). Every statement
// shape is prepared once per connection. Fewer, larger statements matter
// beyond their own overhead: each statement keeps a copy of every page it
// changes that the batch had already changed, to undo itself on failure.
// Values are moved in, never copied.
class RowWriter {
 public:
  // `head` is "INSERT INTO t (a, b)", `tail` what follows the VALUES list.
  RowWriter(db::Conn& conn, std::string head, size_t cols, size_t chunk_rows,
            std::string tail = "")
      : conn_(conn),
        cols_(cols),
        chunk_rows_(chunk_rows),
        head_(std::move(head)),
        tail_(std::move(tail)) {
    values_.reserve(cols * chunk_rows);
  }

  // Adds one row: `hand_id`, then the cols - 1 values from `first` on, which
  // are moved out.
  void row(int64_t hand_id, db::Value* first) {
    values_.emplace_back(hand_id);
    std::move(first, first + (cols_ - 1), std::back_inserter(values_));
    if (values_.size() == cols_ * chunk_rows_) {
      conn_.execute(sql(chunk_rows_), values_);
      values_.clear();
    }
  }

  // Writes the rows still waiting.
  void finish() {
    size_t at = 0;
    db::Params part;
    for (size_t rows = chunk_rows_ / 4; at < values_.size(); rows = std::max<size_t>(1, rows / 4)) {
      while (values_.size() - at >= rows * cols_) {
        auto from = values_.begin() + static_cast<ptrdiff_t>(at);
        part.assign(std::make_move_iterator(from),
                    std::make_move_iterator(from + static_cast<ptrdiff_t>(rows * cols_)));
        conn_.execute(sql(rows), part);
        at += rows * cols_;
      }
    }
    values_.clear();
  }

 private:
  const std::string& sql(size_t rows) {
    std::string& s = sql_[rows];
    if (s.empty()) s = head_ + " VALUES " + placeholders(cols_, rows) + tail_;
    return s;
  }

  db::Conn& conn_;
  const size_t cols_;
  const size_t chunk_rows_;
  const std::string head_, tail_;
  std::map<size_t, std::string> sql_;  // by rows per statement
  db::Params values_;
};

// Inserts the documents, rosters, actions and pot wins of the new (or
// rewritten) hands, moving their row values out. Rows go in the order of the
// index they land in where that is not the order of the hands: roster rows by
// screen name, so the name index takes each batch as one ordered sweep.
void insert_projections(db::Conn& conn,
                        const std::vector<std::pair<int64_t, PrecomputedHand*>>& fresh) {
  RowWriter docs(conn, "INSERT INTO hand_documents (hand_id, ohh_json)", 2, 64);
  RowWriter players(conn,
                    "INSERT INTO hand_players (hand_id, player_id, seat, name, starting_stack,"
                    " is_hero)",
                    kPlayerCols + 1, 512);
  RowWriter actions(conn,
                    "INSERT INTO hand_actions (hand_id, round_id, street, action_number,"
                    " player_id, action, amount, is_allin, cards, pot_before, bet_pct_pot)",
                    kActionCols + 1, 256);
  RowWriter wins(conn, "INSERT INTO hand_pot_wins (hand_id, player_id, win_amount)", kWinCols + 1,
                 256, " ON CONFLICT DO NOTHING");
  struct Seat {
    const std::string* name;
    int64_t hand_id;
    db::Value* values;
  };
  std::vector<Seat> seats;
  for (const auto& [id, p] : fresh) {
    db::Value doc(std::move(p->json));
    p->json.clear();
    docs.row(id, &doc);
    for (size_t at = 0; at + kPlayerCols <= p->player_values.size(); at += kPlayerCols) {
      db::Value* v = &p->player_values[at];
      const db::Value& name = v[kPlayerNameAt];
      static const std::string kNoName;
      seats.push_back({name.is_text() ? &name.as_text() : &kNoName, id, v});
    }
    for (size_t at = 0; at + kActionCols <= p->action_values.size(); at += kActionCols) {
      actions.row(id, &p->action_values[at]);
    }
    for (size_t at = 0; at + kWinCols <= p->win_values.size(); at += kWinCols) {
      wins.row(id, &p->win_values[at]);
    }
  }
  std::stable_sort(seats.begin(), seats.end(),
                   [](const Seat& a, const Seat& b) { return *a.name < *b.name; });
  for (const Seat& s : seats) players.row(s.hand_id, s.values);
  docs.finish();
  players.finish();
  actions.finish();
  wins.finish();
}

using HandKey = std::pair<std::string, std::string>;  // (site_name, game_number)

// The key of a hand from its row values (the hand itself may be gone).
HandKey key_of(const PrecomputedHand& p) {
  return {p.hand_values.at(0).as_text(), p.hand_values.at(2).as_text()};
}

// Game numbers looked up per statement; a shorter list repeats its last one,
// so one prepared statement serves every look-up.
constexpr size_t kLookupChunk = 100;

// The stored ids of the given keys (absent when not stored).
std::map<HandKey, int64_t> stored_ids(db::Conn& conn, const std::vector<HandKey>& keys) {
  std::map<std::string, std::vector<const std::string*>> by_site;
  for (const auto& [site, game] : keys) by_site[site].push_back(&game);
  static const std::string sql = [] {
    std::string list;
    for (size_t i = 0; i < kLookupChunk; ++i) list += i ? ", ?" : "?";
    return "SELECT game_number, id FROM hands WHERE site_name = ? AND game_number IN (" + list +
           ")";
  }();
  std::map<HandKey, int64_t> out;
  db::Params params;
  for (const auto& [site, games] : by_site) {
    for (size_t at = 0; at < games.size(); at += kLookupChunk) {
      params.clear();
      params.emplace_back(site);
      for (size_t i = 0; i < kLookupChunk; ++i) {
        params.emplace_back(*games[std::min(at + i, games.size() - 1)]);
      }
      for (const auto& row : conn.execute(sql, params)) {
        out[{site, row[0].as_text()}] = row[1].as_int();
      }
    }
  }
  return out;
}

// Hands rows per multi-row INSERT.
constexpr size_t kHandsChunk = 20;

// Inserts the hands rows of `pres[i]` for every i in `todo`, several per
// statement; a row whose key turns out stored (a concurrent import) is left
// out. Returns the new ids by key.
std::map<HandKey, int64_t> insert_hand_rows(db::Conn& conn, std::vector<PrecomputedHand>& pres,
                                            const std::vector<size_t>& todo) {
  auto sql = [](size_t rows) {
    return std::string("INSERT INTO hands (") + kHandsColumns + ") VALUES " +
           placeholders(kHandCols, rows) +
           " ON CONFLICT (site_name, game_number) DO NOTHING RETURNING site_name, game_number, id";
  };
  static const std::string chunk_sql = sql(kHandsChunk), one_sql = sql(1);
  std::map<HandKey, int64_t> out;
  db::Params params;
  params.reserve(kHandCols * kHandsChunk);
  auto run = [&](const std::string& s) {
    for (const auto& row : conn.execute(s, params)) {
      out[{row[0].as_text(), row[1].as_text()}] = row[2].as_int();
    }
    params.clear();
  };
  size_t at = 0;
  for (; at + kHandsChunk <= todo.size(); at += kHandsChunk) {
    for (size_t i = at; i < at + kHandsChunk; ++i) {
      const db::Params& v = pres[todo[i]].hand_values;
      params.insert(params.end(), v.begin(), v.end());
    }
    run(chunk_sql);
  }
  for (; at < todo.size(); ++at) {
    const db::Params& v = pres[todo[at]].hand_values;
    params.insert(params.end(), v.begin(), v.end());
    run(one_sql);
  }
  return out;
}

}  // namespace

PrecomputedHand precompute_hand(const ohh::OHHDocument& doc) {
  return precompute_hand(ohh::OHHDocument(doc));
}

PrecomputedHand precompute_hand(ohh::OHHDocument&& doc) {
  PrecomputedHand p;
  p.json = ohh::write_document(doc);
  p.hand = std::move(doc.ohh);
  const ohh::OHHHand& h = p.hand;
  if (const ohh::Round* flop = first_round(h, "Flop"); flop && flop->cards.size() == 3) {
    p.flop_key = texture::flop_key(flop->cards);
    p.flop_cards = join_cards(flop->cards);
  }
  if (const ohh::Round* turn = first_round(h, "Turn"); turn && !turn->cards.empty()) {
    p.turn_card = turn->cards.front();
  }
  if (const ohh::Round* river = first_round(h, "River"); river && !river->cards.empty()) {
    p.river_card = river->cards.front();
  }
  spots::HandColumns c = spots::derive_hand_columns(h);
  p.pot_type = c.pot_type;
  p.aggressor_player_id = c.aggressor_player_id;
  if (h.hero_player_id) {
    p.hero_position = c.hero_position;
    if (c.hero_result) {
      p.hero_net_result = c.hero_result->net_result;
      p.hero_saw_showdown = c.hero_result->saw_showdown ? 1 : 0;
      p.hero_ev_result = c.hero_result->ev_result;
    }
  }
  p.ante_amount = c.ante_amount;
  p.num_players = c.num_players;
  p.num_dealt = c.num_dealt;
  p.pot_sizing = std::move(c.pot_sizing);
  fill_rows(p);
  return p;
}

std::vector<ImportOutcome> import_precomputed_hands_batch(db::Conn& conn,
                                                          std::vector<PrecomputedHand>&& pres,
                                                          bool replace) {
  std::vector<HandKey> keys;
  keys.reserve(pres.size());
  for (const auto& p : pres) keys.push_back(key_of(p));
  std::map<HandKey, int64_t> stored = stored_ids(conn, keys);
  // First sight of each key not stored: the hands to insert. A key repeated
  // within the batch is a duplicate of its first sight.
  std::vector<size_t> todo;
  std::map<HandKey, size_t> first_sight;
  for (size_t i = 0; i < pres.size(); ++i) {
    if (!stored.count(keys[i]) && first_sight.emplace(keys[i], i).second) todo.push_back(i);
  }
  std::map<HandKey, int64_t> inserted = insert_hand_rows(conn, pres, todo);
  std::vector<ImportOutcome> out(pres.size());
  std::vector<std::pair<int64_t, PrecomputedHand*>> fresh;
  std::set<int64_t> rewritten;  // replace mode: a repeat within the batch is a duplicate
  for (size_t i = 0; i < pres.size(); ++i) {
    auto first = first_sight.find(keys[i]);
    if (first != first_sight.end()) {
      if (auto it = inserted.find(keys[i]); it != inserted.end()) {
        out[i] = {it->second, first->second == i, false};
        if (first->second == i) fresh.emplace_back(it->second, &pres[i]);
        continue;
      }
      // Stored meanwhile by another import: look it up below.
      db::Value id = conn.execute("SELECT id FROM hands WHERE site_name = ? AND game_number = ?",
                                  {keys[i].first, keys[i].second})
                         .scalar();
      if (id.is_null()) {
        throw db::DbError("IntegrityError",
                          "hand " + keys[i].second + " was neither stored nor found");
      }
      stored[keys[i]] = id.as_int();
      first_sight.erase(first);
    }
    int64_t id = stored.at(keys[i]);
    if (replace && rewritten.insert(id).second) {
      rewrite_hand(conn, id, pres[i]);
      fresh.emplace_back(id, &pres[i]);
      out[i] = {id, false, true};
    } else {
      out[i] = {id, false, false};
    }
  }
  insert_projections(conn, fresh);
  return out;
}

std::vector<ImportOutcome> import_precomputed_hands_batch(db::Conn& conn,
                                                          const std::vector<PrecomputedHand>& pres,
                                                          bool replace) {
  return import_precomputed_hands_batch(conn, std::vector<PrecomputedHand>(pres), replace);
}

ImportOutcome import_precomputed_hand(db::Conn& conn, const PrecomputedHand& pre, bool commit) {
  ImportOutcome o = import_precomputed_hands_batch(conn, std::vector<PrecomputedHand>{pre}).front();
  if (commit) conn.commit();
  return o;
}

ImportOutcome import_hand(db::Conn& conn, const ohh::OHHDocument& doc, bool commit) {
  return import_precomputed_hand(conn, precompute_hand(doc), commit);
}

ImportSummary import_documents(db::Conn& conn, const std::vector<ohh::OHHDocument>& docs) {
  ImportSummary s;
  std::vector<PrecomputedHand> batch;
  auto flush = [&] {
    for (const auto& o : import_precomputed_hands_batch(conn, std::move(batch))) {
      (o.was_new ? s.imported : s.duplicates)++;
    }
    batch.clear();
  };
  for (const auto& d : docs) {
    batch.push_back(precompute_hand(d));
    if (batch.size() >= IMPORT_COMMIT_BATCH_SIZE) flush();
  }
  flush();
  conn.commit();
  return s;
}

// ---------------------------------------------------------------------------
// The import job
//
// The job reads its source twice at most: a first pass splits every file into
// hand texts to count them (the record's totals, sites and unreadable files
// are known before parsing starts) and keeps the texts while they stay small;
// the parsing pass then takes the kept texts, or reads the source again when
// it was too large to keep. Hand texts travel in batches of one site from a
// feeding thread through a pool of parser threads to the job thread, the only
// writer, over a bounded queue, so memory does not grow with the source.

namespace {

// Page cache of the job's connection, KiB: the lookup indexes of a large
// database stay in memory while new keys land all over them.
constexpr int64_t kImportCacheKiB = 256 * 1024;

// Settings of the job's own connection: a page cache that holds the lookup
// indexes, and statement journals in memory. A multi-row INSERT inside the
// batch's transaction keeps a statement journal (the rows it would undo on a
// constraint failure); on disk that is one write per page it touches, about
// a third of the writer's time. Durability is untouched: the rollback journal
// and the synchronous level stay as every connection has them.
void tune_for_import(db::Conn& conn) {
  conn.execute("PRAGMA cache_size = -" + std::to_string(kImportCacheKiB));
  conn.execute("PRAGMA temp_store = MEMORY");
}

using FileName = std::shared_ptr<const std::string>;

struct HandText {
  std::string text;
  FileName file;  // for messages
};

// A parsed hand, or why it was not one.
struct ParsedHand {
  std::optional<PrecomputedHand> pre;
  std::optional<std::string> error;  // a parse failure
  FileName file;
  std::string hand_id;  // best effort, for messages
};

using SiteGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The hand number of a hand text when its first line shows one ("#123...").
std::string guess_hand_id(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  size_t hash = line.find('#');
  if (hash == std::string_view::npos) return "";
  size_t i = hash + 1;
  size_t j = i;
  while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '-')) ++j;
  return std::string(line.substr(i, j - i));
}

std::vector<ParsedHand> parse_batch(const std::string& site, const std::vector<HandText>& texts) {
  std::unique_ptr<adapters::SiteAdapter> parser = adapters::make_adapter(site);
  std::vector<ParsedHand> out;
  out.reserve(texts.size());
  for (const HandText& t : texts) {
    ParsedHand r;
    r.file = t.file;
    try {
      ohh::OHHDocument doc = parser->parse_hand(t.text);
      r.hand_id = doc.ohh.game_number;
      r.pre = precompute_hand(std::move(doc));
      // The writer needs only the row values: the hand is freed here, on a
      // parsing thread, rather than by the single writer.
      r.pre->hand = {};
      r.pre->pot_sizing.clear();
    } catch (const adapters::SkippedHand&) {
      // cancelled by the site: neither a hand nor an error
    } catch (const std::exception& e) {
      r.hand_id = guess_hand_id(t.text);
      r.error = e.what();
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::string sites_text(const std::vector<std::pair<std::string, int64_t>>& sites) {
  std::string out = "{";
  for (size_t i = 0; i < sites.size(); ++i) {
    if (i) out += ", ";
    out += "'" + sites[i].first + "': " + std::to_string(sites[i].second);
  }
  return out + "}";
}

// Parsed batches in submission order between the feeding thread and the
// writer: at most `capacity` waiting (parsing or parsed). Thread-safe.
class BatchQueue {
 public:
  using Batch = std::future<std::vector<ParsedHand>>;
  explicit BatchQueue(size_t capacity) : capacity_(capacity) {}

  // Waits for room; false (dropping `b`) once the queue was cancelled.
  bool push(Batch b) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return q_.size() < capacity_ || cancelled_; });
    if (cancelled_) return false;
    q_.push_back(std::move(b));
    cv_.notify_all();
    return true;
  }
  // The oldest batch; nullopt once the queue is closed and empty.
  std::optional<Batch> pop() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    Batch b = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return b;
  }
  // No more pushes will come.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // The writer gave up: pending and later pushes fail.
  void cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch> q_;    // guarded by mu_
  bool closed_ = false;     // guarded by mu_
  bool cancelled_ = false;  // guarded by mu_
};

// Thrown inside the feeding thread to stop reading once the writer gave up.
struct FeedCancelled {};

class ImportRun {
 public:
  ImportRun(ImportProgress& job, const std::string& db_path, fs::path source, fs::path archive_dir,
            const ImportOptions& options)
      : replace_(options.replace),
        build_node_facts_(options.build_node_facts),
        kept_text_bytes_(options.kept_text_bytes),
        job_(job),
        db_path_(db_path),
        source_(std::move(source)),
        archive_dir_(std::move(archive_dir)),
        site_(options.site),
        pinned_(site_ ? adapters::find_adapter(*site_) : nullptr) {}

  ~ImportRun() {
    stop_counting();
    if (archiving_.valid()) archiving_.wait();
  }

  void run() {
    const std::string& id = job_.id();
    logger()->info("import job {} starting, source={}", id, source_.string());
    auto started = JobClock::now();
    // The counting pass runs ahead on a thread of its own while the hands are
    // parsed and stored; when it ends it starts the copy of the source, which
    // needs only the list of claimed files.
    counter_ = std::thread([this] {
      try {
        count_hands();
        if (!archive_dir_.empty()) {
          archiving_ = std::async(std::launch::async, [this] {
            bool is_dir = fs::is_directory(source_);
            return adapters::archive_source(source_, archive_dir_, job_.id(),
                                            is_dir ? &claimed_paths_ : nullptr);
          });
        }
      } catch (const FeedCancelled&) {
      } catch (...) {
        std::lock_guard lock(count_mu_);
        count_error_ = std::current_exception();
      }
      std::lock_guard lock(count_mu_);
      if (!totals_published_) {
        job_.update([&] { apply_progress(unpublished_); });
        totals_published_ = true;
      }
      counted_ = true;
      count_cv_.notify_all();
    });
    try {
      auto opening = JobClock::now();
      auto conn = db::connect(db_path_);
      open_time_ = JobClock::now() - opening;
      try {
        tune_for_import(*conn);
        parse_and_store(*conn);
        conn->commit();
        logger()->info("import job {}: hands stored in {:.1f} s", id, seconds_since(started));
        if (build_node_facts_) build_stats(*conn);
      } catch (...) {
        conn->close();
        throw;
      }
      conn->close();
    } catch (...) {
      stop_counting();
      abandon_archive();
      throw;
    }
    finish_archive();
    ImportProgress& j = job_;
    int64_t imported, dups, errors;
    j.update([&] {
      j.phase = "done";
      imported = j.imported;
      dups = j.duplicates;
      errors = j.parse_errors;
    });
    logger()->info("import job {} done: imported={} duplicates={} parse_errors={}", id, imported,
                   dups, errors);
    track("import_completed", Json{{"hands", imported},
                                   {"duplicates", dups},
                                   {"parse_errors", errors},
                                   {"seconds", std::round(seconds_since(started) * 10) / 10}});
    track("first_import_completed", Json::object(), /*once=*/true);
  }

 private:
  static double seconds_since(JobClock::time_point t) {
    return std::chrono::duration<double>(JobClock::now() - t).count();
  }

  SiteGroups split(std::string_view text) const {
    if (!pinned_) return adapters::split_by_site(text);
    SiteGroups groups;
    auto hands = pinned_->split_hands(text);
    if (!hands.empty()) groups.emplace_back(*site_, std::move(hands));
    return groups;
  }

  // The hand texts of a claimed file read again: the sites the counting pass
  // found in it, without detecting them anew for an ordinary export.
  SiteGroups split_again(std::string_view text, const std::vector<std::string>& sites) const {
    if (pinned_ || sites.size() != 1) {
      SiteGroups groups = split(text);
      std::erase_if(groups, [&](const auto& g) {
        return std::find(sites.begin(), sites.end(), g.first) == sites.end();
      });
      return groups;
    }
    SiteGroups groups;
    groups.emplace_back(sites[0], adapters::find_adapter(sites[0])->split_hands(text));
    return groups;
  }

  // The counting pass: files, hand texts per site, unreadable files.
  void count_hands() {
    const std::string& id = job_.id();
    adapters::SourceReport report;
    int64_t unreadable = 0;
    std::map<std::string, int64_t> per_site;
    // Files are split on a pool of threads, a few ahead of the one counted.
    struct Split {
      std::string name, path;
      SiteGroups groups;
    };
    size_t cpus = std::max(1u, std::thread::hardware_concurrency());
    ThreadPool pool(cpus);
    std::deque<std::future<Split>> ahead;
    int64_t files_total = 0;
    auto count = [&](Split&& f) {
      SiteGroups& groups = f.groups;
      std::unique_lock lock(count_mu_);
      std::vector<std::string>& sites = file_sites_[f.path];  // empty: nothing claims it
      count_cv_.notify_all();
      if (groups.empty()) {
        ++unreadable;
        lock.unlock();
        logger()->info("import job {}: no adapter claims {}, skipping", id, f.name);
        return;
      }
      claimed_paths_.push_back(f.path);
      if (groups.size() > 1) {
        std::string pairs;
        for (const auto& [s, hands] : groups) {
          if (!pairs.empty()) pairs += ", ";
          pairs += s + "=" + std::to_string(hands.size());
        }
        logger()->info("import job {}: {} holds {} sites: {}", id, f.name, groups.size(), pairs);
      }
      size_t bytes = 0;
      int64_t hands_in_file = 0;
      for (const auto& [s, hands] : groups) {
        per_site[s] += static_cast<int64_t>(hands.size());
        hands_in_file += static_cast<int64_t>(hands.size());
        sites.push_back(s);
        for (const auto& h : hands) bytes += h.size();
      }
      counted_hands_ += hands_in_file;
      if (!keep_texts_) return;
      kept_bytes_ += bytes;
      if (kept_bytes_ > kept_text_bytes_) {
        keep_texts_ = false;
        std::vector<KeptFile>().swap(kept_);
        return;
      }
      kept_.push_back({std::make_shared<const std::string>(f.name), std::move(groups)});
    };
    adapters::iter_hand_history_texts(
        source_,
        [&](adapters::SourceFile&& f) {
          if (cancelled_) throw FeedCancelled{};
          ++files_total;
          auto file = std::make_shared<adapters::SourceFile>(std::move(f));
          ahead.push_back(pool.submit([this, file] {
            return Split{std::move(file->name), std::move(file->path), split(file->text)};
          }));
          if (ahead.size() > 2 * cpus) {
            count(ahead.front().get());
            ahead.pop_front();
          }
        },
        &report);
    for (; !ahead.empty(); ahead.pop_front()) count(ahead.front().get());
    for (const auto& p : report.problems) logger()->warn("import job {}: {}", id, p);
    int64_t hands_total = 0;
    std::vector<std::pair<std::string, int64_t>> sites;
    for (const auto& [s, n] : per_site) {  // ascending site id
      hands_total += n;
      sites.emplace_back(adapters::site_label(s), n);
    }
    unreadable += report.files_skipped;
    {
      // The totals go on the record at once, and with them the progress the
      // writer made meanwhile: the record never shows progress against a
      // total still being counted.
      std::lock_guard lock(count_mu_);
      hands_total_ = hands_total;
      job_.update([&] {
        job_.files_total = files_total;
        job_.hands_total = hands_total;
        job_.sites = sites;
        job_.unreadable_files = unreadable;
        job_.source_problems = report.problems;
        apply_progress(unpublished_);
      });
      totals_published_ = true;
    }
    logger()->info("import job {}: {} files, {} hands to process, sites={}, unreadable={}", id,
                   files_total, hands_total, sites_text(sites), unreadable);
  }

  // Hands every claimed file's texts to `emit` in batches of at most
  // IMPORT_BATCH_SIZE texts of one site: the texts kept by the counting pass
  // when it ended within its budget, else the source read again alongside it,
  // each file once the counting pass has told its sites. Throws FeedCancelled
  // when the counting pass failed or the import stops.
  void feed(const std::function<void(const std::string&, std::vector<HandText>&&)>& emit) {
    std::map<std::string, std::vector<HandText>> open;  // by site id
    auto add = [&](const FileName& name, const std::string& site, std::vector<std::string>&& hands) {
      std::vector<HandText>& batch = open[site];
      for (auto& h : hands) {
        batch.push_back({std::move(h), name});
        if (batch.size() == IMPORT_BATCH_SIZE) {
          emit(site, std::move(batch));
          batch = {};
        }
      }
    };
    bool from_kept;
    {
      std::unique_lock lock(count_mu_);
      count_cv_.wait(lock, [&] { return counted_ || !keep_texts_ || cancelled_; });
      if (cancelled_ || count_error_) throw FeedCancelled{};
      from_kept = keep_texts_;
    }
    if (from_kept) {
      for (KeptFile& f : kept_) {
        for (auto& [s, hands] : f.groups) add(f.name, s, std::move(hands));
        f.groups.clear();
      }
    } else {
      adapters::SourceReport again;  // already reported by the counting pass
      adapters::iter_hand_history_texts(
          source_,
          [&](adapters::SourceFile&& f) {
            std::vector<std::string> sites;
            {
              std::unique_lock lock(count_mu_);
              count_cv_.wait(lock,
                             [&] { return counted_ || file_sites_.count(f.path) || cancelled_; });
              if (cancelled_ || count_error_) throw FeedCancelled{};
              auto it = file_sites_.find(f.path);
              if (it == file_sites_.end() || it->second.empty()) return;
              sites = it->second;
            }
            auto name = std::make_shared<const std::string>(f.name);
            for (auto& [s, hands] : split_again(f.text, sites)) add(name, s, std::move(hands));
          },
          &again);
    }
    for (auto& [s, batch] : open) {
      if (!batch.empty()) emit(s, std::move(batch));
    }
  }

  // Consumes one parsed batch: counts it and inserts whenever 500 good hands wait.
  void consume(db::Conn& conn, std::vector<ParsedHand>&& batch) {
    int64_t errors = 0;
    std::vector<Json> samples;
    for (auto& r : batch) {
      if (r.error) {
        ++errors;
        logger()->warn("import job {}: parse error in {} (hand {}): {}", job_.id(), *r.file,
                       r.hand_id.empty() ? "?" : r.hand_id, *r.error);
        Json s;
        s["file"] = *r.file;
        s["hand_id"] = r.hand_id.empty() ? Json(nullptr) : Json(r.hand_id);
        s["message"] = *r.error;
        samples.push_back(std::move(s));
      } else if (r.pre) {
        pending_.push_back(std::move(*r.pre));
      }
    }
    processed_ += static_cast<int64_t>(batch.size());
    Progress p;
    p.processed = static_cast<int64_t>(batch.size());
    p.parse_errors = errors;
    p.samples = std::move(samples);
    add_progress(std::move(p));
    if (pending_.size() >= IMPORT_COMMIT_BATCH_SIZE) flush(conn);
  }

  void flush(db::Conn& conn) {
    if (pending_.empty()) return;
    int64_t fresh = 0, dups = 0, replaced = 0;
    auto t0 = JobClock::now();
    // One transaction for the whole batch, its look-ups included: outside a
    // transaction every look-up would take and drop the file lock and check
    // the file anew. Taken as the writer from the start, so the lock never
    // has to be upgraded while another writer waits for readers to leave.
    if (!conn.in_transaction()) conn.execute("BEGIN IMMEDIATE");
    std::vector<ImportOutcome> outcomes =
        import_precomputed_hands_batch(conn, std::move(pending_), replace_);
    auto t1 = JobClock::now();
    conn.commit();
    insert_time_ += t1 - t0;
    commit_time_ += JobClock::now() - t1;
    for (const auto& o : outcomes) {
      if (o.was_new) {
        ++fresh;
      } else if (o.replaced) {
        ++replaced;
      } else {
        ++dups;
      }
    }
    // Freeing a batch's values (~200 per hand) is left to a thread of its own,
    // a few batches behind at most: when the writer runs ahead (a re-import,
    // where every hand is a duplicate) it waits rather than pile up batches.
    auto done = std::make_shared<std::vector<PrecomputedHand>>(std::move(pending_));
    pending_ = {};
    disposing_.push_back(disposer_.submit([done] { done->clear(); }));
    while (disposing_.size() > kBatchesFreedBehind) {
      disposing_.front().get();
      disposing_.pop_front();
    }
    Progress p;
    p.imported = fresh;
    p.duplicates = dups;
    p.replaced = replaced;
    add_progress(std::move(p));
  }

  // Counts the writer adds to the record.
  struct Progress {
    int64_t processed = 0, parse_errors = 0, imported = 0, duplicates = 0, replaced = 0;
    std::vector<Json> samples;
  };

  // Adds `p` to the record once the counting pass has put the totals there;
  // until then keeps it for that moment.
  void add_progress(Progress p) {
    std::lock_guard lock(count_mu_);
    if (totals_published_) {
      job_.update([&] { apply_progress(p); });
      return;
    }
    unpublished_.processed += p.processed;
    unpublished_.parse_errors += p.parse_errors;
    unpublished_.imported += p.imported;
    unpublished_.duplicates += p.duplicates;
    unpublished_.replaced += p.replaced;
    for (auto& s : p.samples) unpublished_.samples.push_back(std::move(s));
  }

  // Adds `p` to the record and empties it; call inside job_.update with
  // count_mu_ held.
  void apply_progress(Progress& p) {
    job_.hands_processed += p.processed;
    job_.parse_errors += p.parse_errors;
    job_.imported += p.imported;
    job_.duplicates += p.duplicates;
    job_.replaced += p.replaced;
    for (auto& s : p.samples) {
      if (job_.parse_error_samples.size() >= PARSE_ERROR_SAMPLES) break;
      job_.parse_error_samples.push_back(std::move(s));
    }
    p = Progress{};
  }

  static double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

  void parse_and_store(db::Conn& conn) {
    writer_cpu_start_ = thread_cpu_seconds();
    std::unique_ptr<ThreadPool> pool;
    size_t cpus = std::thread::hardware_concurrency();
    if (cpus == 0) cpus = 8;
    bool many;
    {
      std::unique_lock lock(count_mu_);
      count_cv_.wait(lock, [&] {
        return counted_ || (!keep_texts_ && counted_hands_ > int64_t{IMPORT_BATCH_SIZE});
      });
      many = counted_hands_ > int64_t{IMPORT_BATCH_SIZE};
    }
    if (many) {
      try {
        pool = std::make_unique<ThreadPool>(cpus);
      } catch (const std::exception&) {
        logger()->warn(
            "import job {}: could not start a process pool, parsing sequentially instead",
            job_.id());
      }
    }
    if (!pool) {
      try {
        feed([&](const std::string& site, std::vector<HandText>&& texts) {
          consume(conn, parse_batch(site, texts));
        });
      } catch (const FeedCancelled&) {
        finish_counting();  // throws the counting pass's failure
        throw Error("RuntimeError", "import stopped");
      }
    } else {
      BatchQueue queue(2 * cpus);
      std::exception_ptr feed_error;
      std::thread feeder([&] {
        try {
          feed([&](const std::string& site, std::vector<HandText>&& texts) {
            auto batch = std::make_shared<std::vector<HandText>>(std::move(texts));
            if (!queue.push(pool->submit([site, batch] { return parse_batch(site, *batch); }))) {
              throw FeedCancelled{};
            }
          });
        } catch (const FeedCancelled&) {
        } catch (...) {
          feed_error = std::current_exception();
        }
        queue.close();
      });
      try {
        for (;;) {
          auto t0 = JobClock::now();
          auto batch = queue.pop();
          std::vector<ParsedHand> parsed;
          if (batch) parsed = batch->get();
          wait_time_ += JobClock::now() - t0;
          if (!batch) break;
          consume(conn, std::move(parsed));
        }
      } catch (...) {
        cancel_feeding();
        queue.cancel();
        feeder.join();
        throw;
      }
      feeder.join();
      if (feed_error) std::rethrow_exception(feed_error);
    }
    flush(conn);
    finish_counting();
    std::vector<KeptFile>().swap(kept_);
    using Secs = std::chrono::duration<double>;
    logger()->info("import job {}: database opened in {:.1f} s; writer waited {:.1f} s for parsed"
                   " hands, inserted for {:.1f} s, committed for {:.1f} s, used {:.1f} s of"
                   " processor time",
                   job_.id(), Secs(open_time_).count(), Secs(wait_time_).count(),
                   Secs(insert_time_).count(), Secs(commit_time_).count(),
                   thread_cpu_seconds() - writer_cpu_start_);
    if (processed_ != hands_total_ && !cancelled_) {
      // The files changed between the two readings.
      logger()->warn("import job {}: {} hand texts counted, {} read when parsing", job_.id(),
                     hands_total_, processed_);
      job_.update([&] { job_.hands_total = processed_; });
    }
  }

  void build_stats(db::Conn& conn) {
    job_.update([&] {
      job_.phase = "building_stats";
      job_.stats_total = 0;
      job_.stats_processed = 0;
    });
    try {
      int64_t pending = spots::count_hands_needing_node_facts(conn);
      job_.update([&] { job_.stats_total = pending; });
      if (pending == 0) return;
      std::lock_guard writer(spots::background_writer_mutex(db_path_));
      int64_t facts = spots::build_node_facts_now(conn, std::nullopt, [&](int64_t hands, int64_t) {
        job_.update([&] { job_.stats_processed = hands; });
      });
      job_.update([&] { job_.stats_processed = job_.stats_total; });
      logger()->info("import job {}: built {} node facts", job_.id(), facts);
    } catch (...) {
      logger()->error("import job {}: node facts build failed\n{}", job_.id(),
                      describe_current_exception());
      job_.update([&] { job_.node_facts_error = kNodeFactsError; });
    }
  }

  void finish_archive() {
    if (!archiving_.valid()) return;
    job_.update([&] { job_.phase = "archiving"; });
    try {
      std::string path = archiving_.get();
      job_.update([&] { job_.archive_path = path; });
      logger()->info("import job {} archived source to {}", job_.id(), path);
    } catch (...) {
      logger()->error("import job {}: archiving source failed\n{}", job_.id(),
                      describe_current_exception());
      job_.update([&] { job_.archive_error = "Failed to archive original hand histories -- see server log."; });
    }
  }

  // The import failed: the copy (made or not) is not the job's result.
  void abandon_archive() {
    if (!archiving_.valid()) return;
    try {
      std::string path = archiving_.get();
      logger()->info("import job {}: source was archived to {} before the failure", job_.id(), path);
    } catch (...) {
    }
  }

  // Makes the counting pass and the feeding stop at their next file.
  void cancel_feeding() {
    cancelled_ = true;
    std::lock_guard lock(count_mu_);
    count_cv_.notify_all();
  }

  // Stops the counting pass (when still running) and waits for its thread.
  void stop_counting() {
    cancel_feeding();
    if (counter_.joinable()) counter_.join();
  }

  // Waits for the counting pass to end; throws its failure.
  void finish_counting() {
    if (counter_.joinable()) counter_.join();
    if (count_error_) std::rethrow_exception(count_error_);
  }

  struct KeptFile {
    FileName name;
    SiteGroups groups;
  };

  const bool replace_;
  const bool build_node_facts_;
  const size_t kept_text_bytes_;
  ImportProgress& job_;
  const std::string db_path_;
  const fs::path source_;
  const fs::path archive_dir_;
  const std::optional<std::string> site_;
  const adapters::SiteAdapter* const pinned_;
  // The counting pass's thread and what it tells the feeding as it goes.
  std::thread counter_;
  std::atomic<bool> cancelled_{false};
  std::mutex count_mu_;
  std::condition_variable count_cv_;
  bool counted_ = false;              // guarded by count_mu_
  std::exception_ptr count_error_;    // guarded by count_mu_; set before counted_
  int64_t counted_hands_ = 0;         // guarded by count_mu_
  // Sites found in each file read, by its path in the source (empty: no site
  // claims it). Guarded by count_mu_.
  std::unordered_map<std::string, std::vector<std::string>> file_sites_;
  bool keep_texts_ = true;            // guarded by count_mu_
  size_t kept_bytes_ = 0;             // guarded by count_mu_
  std::vector<KeptFile> kept_;        // guarded by count_mu_ until counted_
  int64_t hands_total_ = 0;           // guarded by count_mu_
  bool totals_published_ = false;     // guarded by count_mu_
  Progress unpublished_;              // guarded by count_mu_ until totals_published_
  // Written by the counting pass alone; read once it has ended.
  std::vector<std::string> claimed_paths_;
  int64_t processed_ = 0;
  std::vector<PrecomputedHand> pending_;
  ThreadPool disposer_{1};  // frees stored batches off the writer's thread
  static constexpr size_t kBatchesFreedBehind = 4;
  std::deque<std::future<void>> disposing_;  // batches handed to disposer_, oldest first
  std::future<std::string> archiving_;
  // Where the writer's time went, for the log.
  JobClock::duration open_time_{}, wait_time_{}, insert_time_{}, commit_time_{};
  double writer_cpu_start_ = 0;
};

}  // namespace

void run_import_job(ImportProgress& job, const std::string& db_path, const fs::path& source,
                    const fs::path& archive_dir, const std::optional<std::string>& site,
                    bool replace, bool build_node_facts) {
  ImportOptions options;
  options.site = site;
  options.replace = replace;
  options.build_node_facts = build_node_facts;
  run_import_job(job, db_path, source, archive_dir, options);
}

void run_import_job(ImportProgress& job, const std::string& db_path, const fs::path& source,
                    const fs::path& archive_dir, const ImportOptions& options) {
  auto log = logger();
  std::optional<std::string> error;
  try {
    ImportRun(job, db_path, source, archive_dir, options).run();
  } catch (const std::exception& e) {
    error = e.what();
    log->error("import job {} failed\n{}", job.id(), describe_current_exception());
  } catch (...) {
    error = "unknown error";
    log->error("import job {} failed", job.id());
  }
  job.finish(std::move(error));
}

// ---------------------------------------------------------------------------
// The blocking import

Json import_source_blocking(db::Conn& conn, const fs::path& source, const fs::path& archive_dir,
                            const std::optional<std::string>& site) {
  auto log = logger();
  int64_t files = 0, unreadable = 0, parse_errors = 0;
  std::map<std::string, int64_t> by_site;
  std::vector<ohh::OHHDocument> docs;
  std::vector<std::string> claimed;
  adapters::SourceReport report;
  adapters::iter_hand_history_texts(
      source,
      [&](adapters::SourceFile&& f) {
        ++files;
        std::optional<std::string> s = site ? site : adapters::detect_site(f.text);
        if (!s) {
          ++unreadable;
          return;
        }
        claimed.push_back(f.path);
        const adapters::SiteAdapter* parser = adapters::find_adapter(*s);
        for (const auto& chunk : parser->split_hands(f.text)) {
          ++by_site[*s];
          try {
            docs.push_back(parser->parse_hand(chunk));
          } catch (const adapters::SkippedHand&) {
          } catch (const std::exception& e) {
            ++parse_errors;
            log->warn("/import/gg: parse error in {} (hand {}): {}", f.name,
                      guess_hand_id(chunk).empty() ? "?" : guess_hand_id(chunk), e.what());
          }
        }
      },
      &report);
  unreadable += report.files_skipped;
  ImportSummary summary = import_documents(conn, docs);
  Json node_facts_error = nullptr;
  try {
    std::lock_guard writer(spots::background_writer_mutex(conn.path()));
    spots::build_node_facts_now(conn);
  } catch (...) {
    log->error("node facts build failed for /import/gg (source={})\n{}", source.string(),
               describe_current_exception());
    node_facts_error = kNodeFactsError;
  }
  Json archive_path = nullptr, archive_error = nullptr;
  if (!archive_dir.empty()) {
    try {
      bool is_dir = fs::is_directory(source);
      archive_path = adapters::archive_source(source, archive_dir, uuid4(),
                                              is_dir ? &claimed : nullptr);
    } catch (...) {
      log->error("archiving source failed for /import/gg (source={})\n{}", source.string(),
                 describe_current_exception());
      archive_error = "Failed to archive original hand histories -- see server log.";
    }
  }
  Json sites = Json::object();
  for (const auto& [s, n] : by_site) sites[adapters::site_label(s)] = n;
  Json out;
  out["files_processed"] = files;
  out["hands_parsed"] = static_cast<int64_t>(docs.size());
  out["imported"] = summary.imported;
  out["duplicates"] = summary.duplicates;
  out["parse_errors"] = parse_errors;
  out["archive_path"] = archive_path;
  out["archive_error"] = archive_error;
  out["node_facts_error"] = node_facts_error;
  out["sites"] = sites;
  out["unreadable_files"] = unreadable;
  return out;
}

// ---------------------------------------------------------------------------
// Command line

int run_import_cli(int argc, char** argv) {
  int i = 1;
  for (int k = 1; k < argc; ++k) {
    if (std::string(argv[k]) == "import") {
      i = k + 1;
      break;
    }
  }
  const char* usage =
      "usage: tarnhollow-backend import PATH [--db FILE] [--site ID] [--replace]"
      " [--no-node-facts] [--json]\n";
  std::optional<std::string> path, db, site;
  bool json = false, replace = false, node_facts = true;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--db" || a == "--site") && i + 1 < argc) {
      (a == "--db" ? db : site) = std::string(argv[++i]);
    } else if (a == "--json") {
      json = true;
    } else if (a == "--replace") {
      replace = true;
    } else if (a == "--no-node-facts") {
      node_facts = false;
    } else if (a == "-h" || a == "--help") {
      std::cout << usage;
      return 0;
    } else if (!a.empty() && a[0] != '-' && !path) {
      path = a;
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  if (!path) {
    std::cerr << usage;
    return 2;
  }
  fs::path source = expand_user(*path);
  std::error_code ec;
  if (!fs::exists(source, ec)) {
    std::cerr << "Path does not exist: " << source.string() << "\n";
    return 2;
  }
  if (!adapters::is_importable_source(source)) {
    std::cerr << "Not a folder or a .zip / .rar / .7z archive: " << source.string() << "\n";
    return 2;
  }
  if (site && !adapters::find_adapter(*site)) {
    std::vector<std::string> ids = adapters::site_ids();
    std::sort(ids.begin(), ids.end());
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "" : ", ") + id;
    std::cerr << "Unknown site '" << *site << "'. Valid sites: " << list << "\n";
    return 2;
  }
  Config config = load_config(fs::path(argv[0]));
  std::string db_path = db ? fs::absolute(expand_user(*db)).string()
                           : resolve_db_path(config, Settings(config.config_path));

  // The job's log lines go to the service's log file; standard error keeps
  // the progress line and the summary.
  try {
    fs::create_directories(log_dir());
    logger()->sinks() = {make_rotating_file_sink(log_dir() / "backend.log")};
  } catch (const std::exception& e) {
    std::cerr << "could not open the log file: " << e.what() << "\n";
  }
  ImportProgress job(uuid4());
  std::atomic<bool> finished{false};
  std::thread bar;
  if (::isatty(STDERR_FILENO)) {
    bar = std::thread([&] {
      while (!finished) {
        Json j = job.to_json();
        std::fprintf(stderr, "\r\033[K%lld files | %lld/%lld hands | %s hands/s | %s",
                     static_cast<long long>(j["files_total"].get<int64_t>()),
                     static_cast<long long>(j["hands_processed"].get<int64_t>()),
                     static_cast<long long>(j["hands_total"].get<int64_t>()),
                     j["hands_per_second"].dump().c_str(), j["phase"].get<std::string>().c_str());
        std::fflush(stderr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      std::fprintf(stderr, "\r\033[K");
    });
  }
  run_import_job(job, db_path, source, config.archive_dir, site, replace, node_facts);
  finished = true;
  if (bar.joinable()) bar.join();
  Json rec = job.to_json();
  if (json) {
    std::cout << rec.dump(2) << "\n";
  } else {
    std::cout << "database: " << db_path << "\n"
              << "status: " << rec["status"].get<std::string>() << "\n"
              << "files: " << rec["files_total"] << " (unreadable " << rec["unreadable_files"]
              << ")\n"
              << "hands: " << rec["hands_total"] << ", imported " << rec["imported"]
              << ", duplicates " << rec["duplicates"] << ", replaced " << rec["replaced"]
              << ", parse errors " << rec["parse_errors"] << "\n"
              << "sites: " << rec["sites"].dump() << "\n"
              << "hands/s: " << rec["hands_per_second"] << "\n";
    if (!rec["archive_path"].is_null()) std::cout << "archived to: " << rec["archive_path"].get<std::string>() << "\n";
    for (const char* k : {"error", "archive_error", "node_facts_error"}) {
      if (!rec[k].is_null()) std::cout << k << ": " << rec[k].get<std::string>() << "\n";
    }
  }
  return rec["status"] == "done" ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Result backfill

namespace {
constexpr int64_t kBackfillPage = 200;
}

int64_t count_hands_needing_result_backfill(db::Conn& conn) {
  return conn
      .execute("SELECT COUNT(*) FROM hands WHERE hero_player_id IS NOT NULL"
               " AND hero_net_result IS NULL")
      .scalar()
      .as_int();
}

std::vector<BackfillHand> hands_needing_result_backfill(db::Conn& conn, int64_t limit,
                                                        int64_t after_id) {
  std::vector<BackfillHand> out;
  for (const auto& row : conn.execute(
           "SELECT h.id, h.hero_player_id, d.ohh_json FROM hands h"
           " JOIN hand_documents d ON d.hand_id = h.id"
           " WHERE h.hero_player_id IS NOT NULL AND h.hero_net_result IS NULL AND h.id > ?"
           " ORDER BY h.id LIMIT ?",
           {after_id, limit})) {
    out.push_back({row[0].as_int(), static_cast<int>(row[1].as_int()),
                   row[2].is_null() ? std::string() : row[2].as_text()});
  }
  return out;
}

bool backfill_hero_result(db::Conn& conn, int64_t hand_id, int hero_player_id,
                          const std::string& ohh_json) {
  ohh::OHHDocument doc = ohh::read_document(ohh_json);
  auto r = spots::compute_hero_hand_result(doc.ohh, hero_player_id);
  if (!r) return false;
  conn.execute(
      "UPDATE hands SET hero_net_result = ?, hero_saw_showdown = ?, hero_ev_result = ?"
      " WHERE id = ?",
      {r->net_result, r->saw_showdown ? 1 : 0, r->ev_result, hand_id});
  return true;
}

void run_backfill_job(BackfillProgress& job, const std::string& db_path) {
  run_job(job, "backfill", "backfill job {} failed", [&] {
    auto log = logger();
    auto conn = db::connect(db_path);
    try {
      int64_t total = count_hands_needing_result_backfill(*conn);
      job.update([&] { job.total_to_backfill = total; });
      log->info("backfill job {}: {} hands need backfilling", job.id(), total);
      int64_t last = 0, processed = 0;
      for (;;) {
        // A page is read, computed and written under the database's
        // background-writer lock: a re-tag changing a hand's subject in
        // between would otherwise get results computed for the old one.
        std::lock_guard writer(spots::background_writer_mutex(db_path));
        auto page = hands_needing_result_backfill(*conn, kBackfillPage, last);
        if (page.empty()) break;
        for (const auto& h : page) {
          last = h.id;
          try {
            if (!backfill_hero_result(*conn, h.id, h.hero_player_id, h.ohh_json)) {
              log->warn("backfill job {}: hand {} has no player {}, skipped", job.id(), h.id,
                        h.hero_player_id);
            }
          } catch (const db::DbError&) {
            throw;
          } catch (const std::exception& e) {
            log->warn("backfill job {}: hand {} skipped: {}", job.id(), h.id, e.what());
          }
          ++processed;
          job.update([&] { job.processed = processed; });
        }
        conn->commit();
      }
      conn->close();
      log->info("backfill job {} done: processed={}", job.id(), processed);
    } catch (...) {
      conn->close();
      throw;
    }
  });
}

// ---------------------------------------------------------------------------
// Pot-wins backfill

int64_t count_hands_needing_pot_wins_backfill(db::Conn& conn) {
  return conn.execute("SELECT COUNT(*) FROM hands WHERE pot_wins_backfilled = 0").scalar().as_int();
}

std::vector<PotWinsHand> hands_needing_pot_wins_backfill(db::Conn& conn, int64_t limit) {
  std::vector<PotWinsHand> out;
  for (const auto& row : conn.execute(
           "SELECT h.id, d.ohh_json FROM hands h LEFT JOIN hand_documents d ON d.hand_id = h.id"
           " WHERE h.pot_wins_backfilled = 0 ORDER BY h.id LIMIT ?",
           {limit})) {
    out.push_back({row[0].as_int(), row[1].is_null() ? std::string() : row[1].as_text()});
  }
  return out;
}

void backfill_hand_pot_wins(db::Conn& conn, int64_t hand_id, const std::string& ohh_json) {
  ohh::OHHDocument doc = ohh::read_document(ohh_json);
  std::map<int, double> won;
  for (const auto& pot : doc.ohh.pots) {
    for (const auto& w : pot.player_wins) won[w.player_id] += w.win_amount;
  }
  for (const auto& [pid, amount] : won) {
    conn.execute(
        "INSERT INTO hand_pot_wins (hand_id, player_id, win_amount) VALUES (?, ?, ?)"
        " ON CONFLICT DO NOTHING",
        {hand_id, pid, amount});
  }
  conn.execute("UPDATE hands SET pot_wins_backfilled = 1 WHERE id = ?", {hand_id});
}

int64_t backfill_pot_wins(db::Conn& conn) {
  int64_t done = 0;
  for (;;) {
    auto page = hands_needing_pot_wins_backfill(conn, kBackfillPage);
    if (page.empty()) break;
    for (const auto& h : page) {
      try {
        backfill_hand_pot_wins(conn, h.id, h.ohh_json);
      } catch (const db::DbError&) {
        throw;
      } catch (const std::exception& e) {
        logger()->warn("pot-wins backfill: hand {} skipped: {}", h.id, e.what());
        conn.execute("UPDATE hands SET pot_wins_backfilled = 1 WHERE id = ?", {h.id});
      }
      ++done;
    }
    conn.commit();
  }
  return done;
}

}  // namespace th::api
