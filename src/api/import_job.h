// The import pipeline: hand documents -> database rows, and the import job
// that reads a source, parses its hands on a pool of threads and stores them
// in batches.
//
// Every hand is stored with the columns reports filter on (precomputed once
// here), its roster, actions and per-player pot wins, and its verbatim
// document. A hand already stored under the same (site_name, game_number) is
// a duplicate and writes nothing; two imports racing on the same hand both
// end well because the insert does nothing on that conflict and the second
// job then looks the stored id up.
//
// Thread-safety: the free functions work on the connection they are given
// (one thread at a time); run_import_job owns its own connection and is the
// only writer of its progress record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/jobs.h"
#include "db/connection.h"
#include "ohh/ohh.h"
#include "spots/hand_derivations.h"

namespace th::api {

// Stamp written into hands.parser_version for every stored hand; raise it
// when a parser fix changes what a re-read would store.
inline constexpr int64_t PARSER_VERSION = 1;
// Hand texts per parsing batch.
inline constexpr size_t IMPORT_BATCH_SIZE = 200;
// Parsed hands per insert batch and commit.
inline constexpr size_t IMPORT_COMMIT_BATCH_SIZE = 500;
// Parse failures kept in the job record.
inline constexpr size_t PARSE_ERROR_SAMPLES = 20;

// Everything stored for one hand that can be derived without the database.
struct PrecomputedHand {
  ohh::OHHHand hand;
  std::string json;  // compact document
  std::optional<std::string> flop_key;
  std::optional<std::string> flop_cards;  // "Ah Kd 7c"
  std::optional<std::string> turn_card;
  std::optional<std::string> river_card;
  std::string pot_type;
  std::optional<int> aggressor_player_id;
  std::optional<std::string> hero_position;
  std::optional<double> hero_net_result;
  std::optional<int> hero_saw_showdown;  // 0/1
  std::optional<double> hero_ev_result;
  double ante_amount = 0.0;
  int num_players = 0;
  int num_dealt = 0;
  spots::PotSizing pot_sizing;  // per (round id, action number)
  // The stored rows' values, ready to bind (filled here, on the parsing
  // threads, so the single writer only binds): the hands row, then each
  // roster, action and pot-win row's values after its leading hand_id, rows
  // one after another.
  db::Params hand_values;
  db::Params player_values;
  db::Params action_values;
  db::Params win_values;
};

struct ImportOutcome {
  int64_t hand_id = 0;
  bool was_new = false;   // false: already stored, hand_id is the stored hand's
  bool replaced = false;  // replace mode: the stored hand was rewritten
};

struct ImportSummary {
  int64_t imported = 0;
  int64_t duplicates = 0;
};

// The derived columns of one document. Throws what the derivations throw for
// a document they cannot read. The second form takes the hand over instead of
// copying it.
PrecomputedHand precompute_hand(const ohh::OHHDocument& doc);
PrecomputedHand precompute_hand(ohh::OHHDocument&& doc);

// Stores one hand (or finds it stored); commits when asked. Throws db::DbError.
ImportOutcome import_precomputed_hand(db::Conn& conn, const PrecomputedHand& pre,
                                      bool commit = true);

// Stores a batch: one look-up of every key of the batch, the hands rows not
// stored yet several per statement (a hand repeated within the batch is a
// duplicate of its first sight), then the documents, rosters, actions and pot
// wins of all new hands with multi-row statements. One outcome per hand, in
// input order. With `replace`, a hand already stored is rewritten instead
// (its row, document, roster, actions and pot wins; its decision facts are
// dropped to be built again). Never commits. The second form moves the row
// values out of `pres` instead of copying them.
std::vector<ImportOutcome> import_precomputed_hands_batch(db::Conn& conn,
                                                          const std::vector<PrecomputedHand>& pres,
                                                          bool replace = false);
std::vector<ImportOutcome> import_precomputed_hands_batch(db::Conn& conn,
                                                          std::vector<PrecomputedHand>&& pres,
                                                          bool replace = false);

// precompute_hand then import_precomputed_hand.
ImportOutcome import_hand(db::Conn& conn, const ohh::OHHDocument& doc, bool commit = true);

// Stores every document; commits once at the end.
ImportSummary import_documents(db::Conn& conn, const std::vector<ohh::OHHDocument>& docs);

// The import worker: reads `source` (a folder or archive), splits every file
// by site (or with the pinned `site`'s parser), parses and stores the hands,
// then archives the source into `archive_dir` (skipped when empty). All
// outcomes end up in `job`; never throws.
// With `replace`, hands already stored are rewritten from the new parse
// (counted under the record's extra key "replaced"). Without
// `build_node_facts` the "building_stats" phase is skipped and the new hands'
// decision facts are left for the next start-up or rebuild.
//
// The source is read by a counting pass (files, hand texts per site,
// unreadable files) on a thread of its own while the hands are parsed and
// stored, so the record's totals may still grow during the first seconds.
// Memory stays bounded whatever the source's size: the counting pass keeps
// texts for the parsing only up to a small budget (a larger source is read a
// second time, file by file behind the counting), and parsed batches wait in
// a bounded queue. The source is archived on a thread of its own once the
// counting pass has ended, while the hands are stored.
void run_import_job(ImportProgress& job, const std::string& db_path,
                    const std::filesystem::path& source, const std::filesystem::path& archive_dir,
                    const std::optional<std::string>& site, bool replace = false,
                    bool build_node_facts = true);

// The import job's settings beyond its source.
struct ImportOptions {
  std::optional<std::string> site;  // pins the parser of every file
  bool replace = false;
  bool build_node_facts = true;
  // Hand texts kept from the counting pass for the parsing pass, in bytes; a
  // larger source is read a second time instead. Parsing of a source kept
  // whole waits for the end of its counting.
  size_t kept_text_bytes = 16u << 20;
};
void run_import_job(ImportProgress& job, const std::string& db_path,
                    const std::filesystem::path& source, const std::filesystem::path& archive_dir,
                    const ImportOptions& options);

// The blocking import on `conn` (one commit): one site per file (the pinned
// one or detect_site's answer), node facts, archiving under a fresh random
// label. Returns the response body: files_processed, hands_parsed, imported,
// duplicates, parse_errors, archive_path, archive_error, node_facts_error,
// sites (by label), unreadable_files. Throws what reading the source throws.
Json import_source_blocking(db::Conn& conn, const std::filesystem::path& source,
                            const std::filesystem::path& archive_dir,
                            const std::optional<std::string>& site);

// The command-line import: `tarnhollow-backend import PATH [--db FILE]
// [--site ID] [--replace] [--no-node-facts] [--json]` (argv as main() received it; arguments
// up to and including "import" are skipped). Runs the same job as the
// import route on the database the service would open (or --db), showing a
// live progress line on standard error when it is a terminal, then prints a
// summary (the job record as JSON with --json) on standard output. Returns 0
// when the job ends "done", 1 when it ends in error, 2 for bad arguments.
int run_import_cli(int argc, char** argv);

// ---- Result backfill: hands with a hero whose net result is missing.

struct BackfillHand {
  int64_t id = 0;
  int hero_player_id = 0;
  std::string ohh_json;
};

int64_t count_hands_needing_result_backfill(db::Conn& conn);
// Up to `limit` such hands with id > `after_id`, by ascending id.
std::vector<BackfillHand> hands_needing_result_backfill(db::Conn& conn, int64_t limit,
                                                        int64_t after_id = 0);
// Computes and writes the result of the stored hero. Returns false (writing
// nothing) when that player is not on the hand's roster. Throws when the
// document cannot be read.
bool backfill_hero_result(db::Conn& conn, int64_t hand_id, int hero_player_id,
                          const std::string& ohh_json);
// The worker of a result backfill job: pages through the hands by id,
// 200 at a time, committing per page; a hand it cannot compute is logged and
// skipped, so the job always ends. Never throws.
void run_backfill_job(BackfillProgress& job, const std::string& db_path);

// ---- Pot-wins backfill: hands stored before the per-player pot-win table.

struct PotWinsHand {
  int64_t id = 0;
  std::string ohh_json;
};
int64_t count_hands_needing_pot_wins_backfill(db::Conn& conn);
std::vector<PotWinsHand> hands_needing_pot_wins_backfill(db::Conn& conn, int64_t limit);
// Inserts the hand's per-player win sums (pairs already present kept) and
// marks it done, also when it has no winners. Throws when the document cannot
// be read (the caller marks it done anyway).
void backfill_hand_pot_wins(db::Conn& conn, int64_t hand_id, const std::string& ohh_json);
// Runs the whole pass, committing per 200 hands; returns the hands done.
int64_t backfill_pot_wins(db::Conn& conn);

}  // namespace th::api
