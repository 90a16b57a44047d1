#include "api/import_job.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>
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

constexpr const char* kHandsInsert =
    "INSERT INTO hands (site_name, network_name, game_number, game_type, table_name,"
    " table_size, start_date_utc, currency, small_blind_amount, big_blind_amount, ante_amount,"
    " bet_type, dealer_seat, hero_player_id, flop_key, flop_cards, turn_card, river_card,"
    " pot_type, aggressor_player_id, hero_position, hero_net_result, hero_saw_showdown,"
    " hero_ev_result, pot_wins_backfilled, parser_version, num_players, num_dealt, is_tournament)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?)"
    " ON CONFLICT (site_name, game_number) DO NOTHING";

db::Params hand_row(const PrecomputedHand& p) {
  const ohh::OHHHand& h = p.hand;
  return {h.site_name,      h.network_name,      h.game_number,        h.game_type,
          h.table_name,     h.table_size,        h.start_date_utc,     h.currency,
          h.small_blind_amount, h.big_blind_amount, p.ante_amount,    h.bet_limit.bet_type,
          h.dealer_seat,    h.hero_player_id,    p.flop_key,           p.flop_cards,
          p.turn_card,      p.river_card,        p.pot_type,           p.aggressor_player_id,
          p.hero_position,  p.hero_net_result,   p.hero_saw_showdown,  p.hero_ev_result,
          PARSER_VERSION,   p.num_players,       p.num_dealt,          h.tournament.value_or(false)};
}

// Rewrites a stored hand's row from `p` and drops everything projected from
// its old document, so the caller can insert the new projections.
void rewrite_hand(db::Conn& conn, int64_t id, const PrecomputedHand& p) {
  db::Params row = hand_row(p);
  row.push_back(id);
  conn.execute(
      "UPDATE hands SET site_name = ?, network_name = ?, game_number = ?, game_type = ?,"
      " table_name = ?, table_size = ?, start_date_utc = ?, currency = ?,"
      " small_blind_amount = ?, big_blind_amount = ?, ante_amount = ?, bet_type = ?,"
      " dealer_seat = ?, hero_player_id = ?, flop_key = ?, flop_cards = ?, turn_card = ?,"
      " river_card = ?, pot_type = ?, aggressor_player_id = ?, hero_position = ?,"
      " hero_net_result = ?, hero_saw_showdown = ?, hero_ev_result = ?, parser_version = ?,"
      " num_players = ?, num_dealt = ?, is_tournament = ?, pot_wins_backfilled = 1, node_facts_built = 0"
      " WHERE id = ?",
      row);
  for (const char* table : {"hand_documents", "hand_players", "hand_actions", "hand_pot_wins",
                            "hand_node_facts", "hand_preflop_facts"}) {
    conn.execute(std::string("DELETE FROM ") + table + " WHERE hand_id = ?", {id});
  }
}

// Inserts the hands row; returns the outcome (a conflict looks the stored id
// up, and with `replace` rewrites that hand).
ImportOutcome insert_hand_row(db::Conn& conn, const PrecomputedHand& p, bool replace) {
  const ohh::OHHHand& h = p.hand;
  db::Cursor c = conn.execute(kHandsInsert, hand_row(p));
  if (c.rowcount > 0) return {c.lastrowid, true, false};
  auto found = conn.execute("SELECT id FROM hands WHERE site_name = ? AND game_number = ?",
                            {h.site_name, h.game_number})
                   .scalar();
  if (found.is_null()) {
    throw db::DbError("IntegrityError", "hand " + h.game_number + " was neither stored nor found");
  }
  if (!replace) return {found.as_int(), false, false};
  rewrite_hand(conn, found.as_int(), p);
  return {found.as_int(), false, true};
}

// Multi-row INSERTs of `rows` (each `cols` values) into `head` ("INSERT INTO t (a, b)"),
// as few statements as SQLite's bound-value limit allows. Full-size chunks share
// one statement text, so the prepared statement is reused.
void insert_rows(db::Conn& conn, const std::string& head, size_t cols, const db::Params& flat,
                 const std::string& tail = "") {
  if (flat.empty()) return;
  constexpr size_t kMaxValues = 32000;
  size_t max_rows = std::max<size_t>(1, kMaxValues / cols);
  size_t rows = flat.size() / cols;
  std::string one = "(";
  for (size_t i = 0; i < cols; ++i) one += i ? ", ?" : "?";
  one += ")";
  for (size_t start = 0; start < rows; start += max_rows) {
    size_t n = std::min(max_rows, rows - start);
    std::string sql = head + " VALUES ";
    sql.reserve(sql.size() + n * (one.size() + 2) + tail.size());
    for (size_t i = 0; i < n; ++i) {
      if (i) sql += ", ";
      sql += one;
    }
    sql += tail;
    db::Params params(flat.begin() + static_cast<ptrdiff_t>(start * cols),
                      flat.begin() + static_cast<ptrdiff_t>((start + n) * cols));
    conn.execute(sql, params);
  }
}

void insert_projections(db::Conn& conn, const std::vector<std::pair<int64_t, const PrecomputedHand*>>& fresh) {
  db::Params docs, players, actions, wins;
  for (const auto& [id, p] : fresh) {
    const ohh::OHHHand& h = p->hand;
    docs.insert(docs.end(), {id, p->json});
    for (const auto& pl : h.players) {
      players.insert(players.end(), {id, pl.id, pl.seat, pl.name, pl.starting_stack,
                                     h.hero_player_id && *h.hero_player_id == pl.id});
    }
    for (const auto& r : h.rounds) {
      for (const auto& a : r.actions) {
        auto it = p->pot_sizing.find({r.id, a.action_number});
        db::Value pot_before, frac;
        if (it != p->pot_sizing.end()) {
          pot_before = it->second.pot_before;
          frac = it->second.fraction;
        }
        actions.insert(actions.end(),
                       {id, r.id, r.street, a.action_number, a.player_id, a.action, a.amount,
                        a.is_allin, a.cards ? db::Value(join_cards(*a.cards)) : db::Value(),
                        pot_before, frac});
      }
    }
    std::map<int, double> won;
    for (const auto& pot : h.pots) {
      for (const auto& w : pot.player_wins) won[w.player_id] += w.win_amount;
    }
    for (const auto& [pid, amount] : won) wins.insert(wins.end(), {id, pid, amount});
  }
  insert_rows(conn, "INSERT INTO hand_documents (hand_id, ohh_json)", 2, docs);
  insert_rows(conn,
              "INSERT INTO hand_players (hand_id, player_id, seat, name, starting_stack, is_hero)",
              6, players);
  insert_rows(conn,
              "INSERT INTO hand_actions (hand_id, round_id, street, action_number, player_id,"
              " action, amount, is_allin, cards, pot_before, bet_pct_pot)",
              11, actions);
  insert_rows(conn, "INSERT INTO hand_pot_wins (hand_id, player_id, win_amount)", 3, wins,
              " ON CONFLICT DO NOTHING");
}

}  // namespace

PrecomputedHand precompute_hand(const ohh::OHHDocument& doc) {
  PrecomputedHand p;
  p.hand = doc.ohh;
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
  p.json = ohh::write_document(doc);
  return p;
}

std::vector<ImportOutcome> import_precomputed_hands_batch(db::Conn& conn,
                                                          const std::vector<PrecomputedHand>& pres,
                                                          bool replace) {
  std::vector<ImportOutcome> out;
  out.reserve(pres.size());
  std::vector<std::pair<int64_t, const PrecomputedHand*>> fresh;
  for (const auto& p : pres) {
    ImportOutcome o = insert_hand_row(conn, p, replace);
    if (o.was_new || o.replaced) fresh.emplace_back(o.hand_id, &p);
    out.push_back(o);
  }
  insert_projections(conn, fresh);
  return out;
}

ImportOutcome import_precomputed_hand(db::Conn& conn, const PrecomputedHand& pre, bool commit) {
  ImportOutcome o = insert_hand_row(conn, pre, false);
  if (o.was_new) insert_projections(conn, {{o.hand_id, &pre}});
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
    for (const auto& o : import_precomputed_hands_batch(conn, batch)) {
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

namespace {

struct HandText {
  std::string text;
  uint32_t file = 0;  // index into the job's file names
};

// A parsed hand, or why it was not one.
struct ParsedHand {
  std::optional<PrecomputedHand> pre;
  std::optional<std::string> error;  // a parse failure
  uint32_t file = 0;
  std::string hand_id;               // best effort, for messages
};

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

std::vector<ParsedHand> parse_batch(const std::string& site, const std::vector<HandText>& texts,
                                    size_t begin, size_t end) {
  std::unique_ptr<adapters::SiteAdapter> parser = adapters::make_adapter(site);
  std::vector<ParsedHand> out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    ParsedHand r;
    r.file = texts[i].file;
    try {
      ohh::OHHDocument doc = parser->parse_hand(texts[i].text);
      r.hand_id = doc.ohh.game_number;
      r.pre = precompute_hand(doc);
    } catch (const adapters::SkippedHand&) {
      // cancelled by the site: neither a hand nor an error
    } catch (const std::exception& e) {
      r.hand_id = guess_hand_id(texts[i].text);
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

class ImportRun {
 public:
  ImportRun(ImportProgress& job, const std::string& db_path, fs::path source, fs::path archive_dir,
            std::optional<std::string> site, bool replace)
      : replace_(replace),
        job_(job),
        db_path_(db_path),
        source_(std::move(source)),
        archive_dir_(std::move(archive_dir)),
        site_(std::move(site)) {}

  void run() {
    const std::string& id = job_.id();
    logger()->info("import job {} starting, source={}", id, source_.string());
    read_source();
    auto conn = db::connect(db_path_);
    try {
      parse_and_store(*conn);
      conn->commit();
      build_stats(*conn);
    } catch (...) {
      conn->close();
      throw;
    }
    conn->close();
    archive();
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
  }

 private:
  void read_source() {
    const std::string& id = job_.id();
    const adapters::SiteAdapter* pinned = site_ ? adapters::find_adapter(*site_) : nullptr;
    adapters::SourceReport report;
    int64_t unreadable = 0;
    adapters::iter_hand_history_texts(
        source_,
        [&](adapters::SourceFile&& f) {
          uint32_t file_index = static_cast<uint32_t>(files_.size());
          files_.push_back(f.name);
          job_.update([&] { ++job_.files_total; });
          std::vector<std::pair<std::string, std::vector<std::string>>> groups;
          if (pinned) {
            auto hands = pinned->split_hands(f.text);
            if (!hands.empty()) groups.emplace_back(*site_, std::move(hands));
          } else {
            groups = adapters::split_by_site(f.text);
          }
          if (groups.empty()) {
            ++unreadable;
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
          for (auto& [s, hands] : groups) {
            auto& dest = by_site_[s];
            for (auto& h : hands) dest.push_back({std::move(h), file_index});
          }
        },
        &report);
    for (const auto& p : report.problems) logger()->warn("import job {}: {}", id, p);
    int64_t hands_total = 0;
    std::vector<std::pair<std::string, int64_t>> sites;
    for (const auto& [s, hands] : by_site_) {  // ascending site id
      hands_total += static_cast<int64_t>(hands.size());
      sites.emplace_back(adapters::site_label(s), static_cast<int64_t>(hands.size()));
    }
    unreadable += report.files_skipped;
    job_.update([&] {
      job_.hands_total = hands_total;
      job_.sites = sites;
      job_.unreadable_files = unreadable;
      job_.source_problems = report.problems;
    });
    int64_t files_total = static_cast<int64_t>(files_.size());
    logger()->info("import job {}: {} files, {} hands to process, sites={}, unreadable={}", id,
                   files_total, hands_total, sites_text(sites), unreadable);
  }

  // Consumes one parsed batch: counts it and inserts whenever 500 good hands wait.
  void consume(db::Conn& conn, std::vector<ParsedHand>&& batch) {
    int64_t errors = 0;
    std::vector<Json> samples;
    for (auto& r : batch) {
      if (r.error) {
        ++errors;
        logger()->warn("import job {}: parse error in {} (hand {}): {}", job_.id(),
                          files_[r.file], r.hand_id.empty() ? "?" : r.hand_id, *r.error);
        Json s;
        s["file"] = files_[r.file];
        s["hand_id"] = r.hand_id.empty() ? Json(nullptr) : Json(r.hand_id);
        s["message"] = *r.error;
        samples.push_back(std::move(s));
      } else if (r.pre) {
        pending_.push_back(std::move(*r.pre));
      }
    }
    job_.update([&] {
      job_.hands_processed += static_cast<int64_t>(batch.size());
      job_.parse_errors += errors;
      for (auto& s : samples) {
        if (job_.parse_error_samples.size() >= PARSE_ERROR_SAMPLES) break;
        job_.parse_error_samples.push_back(std::move(s));
      }
    });
    if (pending_.size() >= IMPORT_COMMIT_BATCH_SIZE) flush(conn);
  }

  void flush(db::Conn& conn) {
    if (pending_.empty()) return;
    int64_t fresh = 0, dups = 0, replaced = 0;
    for (const auto& o : import_precomputed_hands_batch(conn, pending_, replace_)) {
      if (o.was_new) {
        ++fresh;
      } else if (o.replaced) {
        ++replaced;
      } else {
        ++dups;
      }
    }
    conn.commit();
    pending_.clear();
    job_.update([&] {
      job_.imported += fresh;
      job_.duplicates += dups;
      job_.replaced += replaced;
    });
  }

  void parse_and_store(db::Conn& conn) {
    size_t total = 0;
    for (const auto& [s, hands] : by_site_) total += hands.size();
    std::unique_ptr<ThreadPool> pool;
    size_t cpus = std::thread::hardware_concurrency();
    if (cpus == 0) cpus = 8;
    if (total > IMPORT_BATCH_SIZE) {
      try {
        pool = std::make_unique<ThreadPool>(cpus);
      } catch (const std::exception&) {
        logger()->warn(
            "import job {}: could not start a process pool, parsing sequentially instead",
            job_.id());
      }
    }
    if (!pool) {
      for (const auto& [s, hands] : by_site_) consume(conn, parse_batch(s, hands, 0, hands.size()));
    } else {
      const size_t max_in_flight = 2 * cpus;
      std::deque<std::future<std::vector<ParsedHand>>> in_flight;
      for (const auto& [s, hands] : by_site_) {
        for (size_t b = 0; b < hands.size(); b += IMPORT_BATCH_SIZE) {
          size_t e = std::min(hands.size(), b + IMPORT_BATCH_SIZE);
          if (in_flight.size() >= max_in_flight) {
            consume(conn, in_flight.front().get());
            in_flight.pop_front();
          }
          const std::string* site = &s;
          const std::vector<HandText>* texts = &hands;
          in_flight.push_back(pool->submit([site, texts, b, e] { return parse_batch(*site, *texts, b, e); }));
        }
      }
      while (!in_flight.empty()) {
        consume(conn, in_flight.front().get());
        in_flight.pop_front();
      }
    }
    flush(conn);
    by_site_.clear();
  }

  // Decision facts are built here once their builder exists; until then
  // nothing is pending and the phase passes straight through.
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

  void archive() {
    if (archive_dir_.empty()) return;
    job_.update([&] { job_.phase = "archiving"; });
    try {
      bool is_dir = fs::is_directory(source_);
      std::string path = adapters::archive_source(source_, archive_dir_, job_.id(),
                                                  is_dir ? &claimed_paths_ : nullptr);
      job_.update([&] { job_.archive_path = path; });
      logger()->info("import job {} archived source to {}", job_.id(), path);
    } catch (...) {
      logger()->error("import job {}: archiving source failed\n{}", job_.id(),
                      describe_current_exception());
      job_.update([&] { job_.archive_error = "Failed to archive original hand histories -- see server log."; });
    }
  }

  const bool replace_;
  ImportProgress& job_;
  const std::string db_path_;
  const fs::path source_;
  const fs::path archive_dir_;
  const std::optional<std::string> site_;
  std::vector<std::string> files_;  // names of files read, by index
  std::vector<std::string> claimed_paths_;
  std::map<std::string, std::vector<HandText>> by_site_;
  std::vector<PrecomputedHand> pending_;
};

}  // namespace

void run_import_job(ImportProgress& job, const std::string& db_path, const fs::path& source,
                    const fs::path& archive_dir, const std::optional<std::string>& site,
                    bool replace) {
  auto log = logger();
  std::optional<std::string> error;
  try {
    ImportRun(job, db_path, source, archive_dir, site, replace).run();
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
      "usage: tarnhollow-backend import PATH [--db FILE] [--site ID] [--replace] [--json]\n";
  std::optional<std::string> path, db, site;
  bool json = false, replace = false;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--db" || a == "--site") && i + 1 < argc) {
      (a == "--db" ? db : site) = std::string(argv[++i]);
    } else if (a == "--json") {
      json = true;
    } else if (a == "--replace") {
      replace = true;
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
  run_import_job(job, db_path, source, config.archive_dir, site, replace);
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
