// The import routes against a real service: validation, the job record, real
// exports from several sites in folders and archives, duplicates and races.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <thread>

#include "adapters/registry.h"
#include "adapters/sources/stored_rar.h"
#include "api/import_job.h"
#include "api/test_service.h"
#include "common/fileutil.h"
#include "spots/nodes/primitives.h"

namespace th::api {
namespace {
namespace fs = std::filesystem;

// Set at build time. The folder may be absent, so tests that need it check first and skip.
const fs::path kCorpus = TH_CORPUS_DIR;

// The stream is a temporary, so the file is flushed and closed by the time this returns.
void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Packs the hand-history files under `dir` into an archive of `format` ("zip", "7zip").
void pack(const fs::path& dir, const fs::path& out, const std::string& format) {
  archive* w = archive_write_new();
  archive_write_set_format_by_name(w, format.c_str());
  // ASSERT can be used here because the function returns void. It leaves only this helper, so the
  // calling test carries on after a failure.
  ASSERT_EQ(archive_write_open_filename(w, out.c_str()), ARCHIVE_OK);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string bytes = read_file(e.path().string());
    // Entries sit below an extra "exports/" folder, so importing the archive also tests files that
    // are not at its root.
    std::string name = "exports/" + e.path().lexically_relative(dir).generic_string();
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, name.c_str());
    archive_entry_set_filetype(ae, AE_IFREG);
    archive_entry_set_perm(ae, 0644);
    // The size has to be known before the header is written, since libarchive limits the entry's
    // data to it.
    archive_entry_set_size(ae, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(w, ae);
    archive_write_data(w, bytes.data(), bytes.size());
    archive_entry_free(ae);
  }
  // Closing writes the archive's closing structures, so the file is not a complete zip or 7z
  // before this.
  archive_write_close(w);
  archive_write_free(w);
}

// Gives each test a running service and helpers that start an import, wait for it and look at the
// result. exec and count open dir_/data/user.db through connections of their own, so they see what
// the service has committed, not its in-memory state.
class ImportTest : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    start();
  }

  std::string start_import(const fs::path& source, std::optional<std::string> site = {}) {
    Json body{{"path", source.string()}};
    if (site) body["site"] = *site;
    auto r = post("/import/gg/start", body);
    // Not fatal, because ASSERT can't be used in a function that returns a value. On a refusal
    // without an import_id the result is an empty string.
    EXPECT_EQ(r.status, 200) << r.text;
    return r.body.value("import_id", "");
  }

  // Polls until the job leaves "running"; returns the final record. Every
  // running record seen goes to `seen` when given.
  Json wait(const std::string& id, std::vector<Json>* seen = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      auto r = get("/import/gg/status/" + id);
      EXPECT_EQ(r.status, 200);
      // A reply without a status, such as one for an unknown id, also ends the wait here, so a
      // failed start doesn't use up the 120 seconds.
      if (r.body.value("status", "") != "running") return r.body;
      if (seen) seen->push_back(r.body);
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "import did not finish: " << r.text;
        return r.body;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  Json import(const fs::path& source, std::optional<std::string> site = {}) {
    return wait(start_import(source, std::move(site)));
  }

  // Changes the database behind the service's back. The busy timeout waits up to five seconds for
  // a lock the service may hold, instead of failing at once.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "data" / "user.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  Json wait_backfill(const std::string& id) {
    // 6,000 rounds of 20 ms allow at least two minutes before the job counts as stuck.
    for (int i = 0; i < 6000; ++i) {
      auto r = get("/backfill/results/status/" + id);
      if (r.body.value("status", "") != "running") return r.body;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "backfill did not finish";
    return nullptr;
  }

  int64_t count(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir_ / "data" / "user.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    // Stays -1 when no row comes back, and also when the statement can't be prepared, because
    // stepping a null statement is an error. A broken query therefore can't pass for a count of
    // zero.
    int64_t n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  // The text of one corpus file, or "" (test skipped by the caller) when absent.
  static std::string corpus(const std::string& rel) {
    std::error_code ec;
    if (!fs::exists(kCorpus / rel, ec)) return "";
    return read_file((kCorpus / rel).string());
  }
};

TEST_F(ImportTest, SitesInRegistryOrder) {
  auto r = get("/import/sites");
  ASSERT_EQ(r.status, 200);
  const auto& labels = adapters::SITE_LABELS();
  ASSERT_EQ(r.body["sites"].size(), labels.size());
  // Compared by index, since the route must keep the registry's order and not just its contents.
  for (size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(r.body["sites"][i]["id"], labels[i].first);
    EXPECT_EQ(r.body["sites"][i]["label"], labels[i].second);
  }
}

TEST_F(ImportTest, ValidationAndUnknownIds) {
  // An existing file of the wrong kind, to tell that refusal apart from the one for a missing
  // path.
  write(dir_ / "hands.txt", "x");
  struct Case {
    Json body;
    std::string detail;
  } cases[] = {
      {{{"path", (dir_ / "missing").string()}}, "Path does not exist: " + (dir_ / "missing").string()},
      {{{"path", (dir_ / "hands.txt").string()}},
       "Not a folder or a .zip / .rar / .7z archive: " + (dir_ / "hands.txt").string()},
      {{{"path", dir_.string()}, {"site", "stars"}},
       "Unknown site 'stars'. Valid sites: 888, betclic, chico, coinpoker, gg, ignition, ipoker, "
       "partypoker, pokerbros, pokerstars, unibet, winamax, wpn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto r = post("/import/gg/start", c.body);
    // These mistakes are refused by the start request itself and never reach a job record.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], c.detail);
  }
  auto r = get("/import/gg/status/not-an-id");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body["detail"], "Unknown import_id: not-an-id");
}

TEST_F(ImportTest, WholeCorpusImportsThenReimportsAsDuplicates) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus folder absent";
  std::vector<Json> seen;
  // Uses start_import and wait separately so that the running records can be collected. On a fast
  // run `seen` may be empty, and the loop below then checks nothing.
  Json first = wait(start_import(kCorpus), &seen);
  ASSERT_EQ(first["status"], "done") << first.dump();
  // Progress is only ever shown against the final totals.
  for (const Json& r : seen) {
    if (r["hands_total"] == 0) {
      // Still counting: nothing shown yet.
      EXPECT_EQ(r["files_total"], 0) << r.dump();
      EXPECT_EQ(r["hands_processed"], 0) << r.dump();
      EXPECT_EQ(r["imported"], 0) << r.dump();
      continue;
    }
    EXPECT_EQ(r["hands_total"], first["hands_total"]) << r.dump();
    EXPECT_EQ(r["files_total"], first["files_total"]) << r.dump();
    EXPECT_LE(r["hands_processed"].get<int64_t>(), r["hands_total"].get<int64_t>()) << r.dump();
  }
  EXPECT_EQ(first["phase"], "done");
  EXPECT_TRUE(first["error"].is_null());
  EXPECT_GT(first["files_total"].get<int64_t>(), 250);
  EXPECT_EQ(first["hands_processed"], first["hands_total"]);
  // Row counts below are measured against this number. It leaves out duplicates, so it can be
  // lower than hands_total.
  int64_t stored = first["imported"].get<int64_t>();
  EXPECT_GT(stored, 5000);
  // One hands row and one document per imported hand.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands"), stored);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hand_documents"), stored);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands WHERE parser_version IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands h WHERE NOT EXISTS"
                  " (SELECT 1 FROM hand_players p WHERE p.hand_id = h.id)"), 0);
  // A loose lower bound: more than five actions per hand on average, which would fail if actions
  // were dropped for many hands.
  EXPECT_GT(count("SELECT COUNT(*) FROM hand_actions"), stored * 5);
  EXPECT_GT(count("SELECT COUNT(*) FROM hand_pot_wins"), 0);
  for (const char* label : {"PokerStars", "GGPoker", "Winamax", "888poker"}) {
    bool found = false;
    // The labels are looked for inside the keys, so a site's key may carry more text than the
    // label.
    for (auto it = first["sites"].begin(); it != first["sites"].end(); ++it) {
      if (it.key().find(label) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << label << " in " << first["sites"].dump();
  }
  // The per-site numbers count hands found, not hands stored, so they add up to hands_total with
  // duplicates and parse errors included.
  int64_t by_site = 0;
  for (const auto& n : first["sites"]) by_site += n.get<int64_t>();
  EXPECT_EQ(by_site, first["hands_total"]);
  // The samples are capped at 20 however many hands fail.
  EXPECT_LE(first["parse_error_samples"].size(), 20u);
  std::string archived = first["archive_path"];
  EXPECT_TRUE(fs::is_regular_file(archived));
  EXPECT_EQ(fs::path(archived).extension(), ".zip");
  // Polling a finished job answers the same record.
  EXPECT_EQ(get("/import/gg/status/" + first["import_id"].get<std::string>()).body, first);

  Json again = import(kCorpus);
  ASSERT_EQ(again["status"], "done");
  EXPECT_EQ(again["imported"], 0);
  // Hands stored the first time now count as duplicates, on top of the repeats the corpus already
  // held. With 5,200 stored and 30 repeats, the second run would report 5,230.
  EXPECT_EQ(again["duplicates"].get<int64_t>(), stored + first["duplicates"].get<int64_t>());
  EXPECT_EQ(again["archive_path"], archived) << "identical content is archived once";
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands"), stored);
}

TEST_F(ImportTest, ZipAndSevenZipOfExportsImportLikeTheFolder) {
  std::string stars = corpus("pokerstars/fpdb__NLHE-6max-USD-0.05-0.10-202411.Hero-cashout.txt");
  std::string gg = corpus("gg/layorx__one hand.txt");
  if (stars.empty() || gg.empty()) GTEST_SKIP() << "corpus folder absent";
  // Nested folders and an upper-case extension check that the search goes deep and ignores case.
  write(dir_ / "src/HandHistory/a/stars.txt", stars);
  write(dir_ / "src/HandHistory/b/gg.TXT", gg);
  write(dir_ / "src/readme.txt", "My exports.\n");
  pack(dir_ / "src", dir_ / "exports.zip", "zip");
  pack(dir_ / "src", dir_ / "exports.7z", "7zip");

  Json z = import(dir_ / "exports.zip");
  ASSERT_EQ(z["status"], "done") << z.dump();
  EXPECT_EQ(z["files_total"], 3);
  // readme.txt is counted among the three files but holds no hand, so it is the unreadable one.
  EXPECT_EQ(z["unreadable_files"], 1);
  EXPECT_EQ(z["sites"].size(), 2u);
  EXPECT_GE(z["imported"].get<int64_t>(), 2);
  EXPECT_EQ(fs::path(z["archive_path"].get<std::string>()).extension(), ".zip");
  // An archive source is kept byte for byte, not repacked.
  EXPECT_EQ(read_file(z["archive_path"]), read_file((dir_ / "exports.zip").string()));

  Json s = import(dir_ / "exports.7z");
  ASSERT_EQ(s["status"], "done") << s.dump();
  // The 7z holds the same hands as the zip, so nothing new is stored and the zip's imports all
  // return as duplicates.
  EXPECT_EQ(s["imported"], 0);
  EXPECT_EQ(s["duplicates"], z["imported"]);
  EXPECT_EQ(s["sites"], z["sites"]);
  EXPECT_EQ(fs::path(s["archive_path"].get<std::string>()).extension(), ".7z");

  write(dir_ / "broken.7z", "7z but not really");
  Json b = import(dir_ / "broken.7z");
  EXPECT_EQ(b["status"], "error");
  // rfind with position 0 is a prefix test, so the rest of the message is free to vary.
  EXPECT_EQ(b["error"].get<std::string>().rfind("Nothing readable came out of broken.7z", 0), 0u)
      << b.dump();
}

// No Debian tool writes RAR; the archive is a stored one built by the test.
TEST_F(ImportTest, RarOfExportsImportsWithItsSitesAndIsCopiedAsIs) {
  std::string stars = corpus("pokerstars/fpdb__NLHE-6max-USD-0.05-0.10-202411.Hero-cashout.txt");
  std::string gg = corpus("gg/layorx__one hand.txt");
  if (stars.empty() || gg.empty()) GTEST_SKIP() << "corpus folder absent";
  // Entry names use backslashes, so both hand files are found only if these work as path
  // separators. The picture is passed over: four entries give a files_total of three.
  write(dir_ / "exports.rar", th::testing::make_stored_rar({{"HandHistory\\gg\\one.txt", gg},
                                                             {"HandHistory\\stars.TXT", stars},
                                                             {"readme.txt", "My exports.\n"},
                                                             {"table.png", "\x89PNG"}}));
  Json r = import(dir_ / "exports.rar");
  ASSERT_EQ(r["status"], "done") << r.dump();
  EXPECT_EQ(r["files_total"], 3);
  EXPECT_EQ(r["unreadable_files"], 1);
  ASSERT_EQ(r["sites"].size(), 2u) << r["sites"].dump();
  int64_t gg_hands = r["sites"].value("GGPoker", 0);
  int64_t stars_hands = r["sites"].value("PokerStars", 0);
  EXPECT_EQ(gg_hands, 1);
  EXPECT_GE(stars_hands, 1);
  EXPECT_EQ(r["hands_total"], gg_hands + stars_hands);
  // Each hand found must end in exactly one of the three counts, so none disappears silently.
  EXPECT_EQ(r["imported"].get<int64_t>() + r["duplicates"].get<int64_t>() +
                r["parse_errors"].get<int64_t>(),
            r["hands_total"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands"), r["imported"].get<int64_t>());
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands WHERE site_name = 'GGPoker'"), 1);
  std::string archived = r["archive_path"];
  EXPECT_EQ(fs::path(archived).extension(), ".rar");
  EXPECT_EQ(read_file(archived), read_file((dir_ / "exports.rar").string()));
}

TEST_F(ImportTest, RepeatedHandAndPinnedSite) {
  std::string gg = corpus("gg/layorx__one hand.txt");
  if (gg.empty()) GTEST_SKIP() << "corpus folder absent";
  // The same hand twice in one file checks duplicates within a single import, before anything is
  // stored.
  write(dir_ / "twice/hh.txt", gg + "\n\n\n" + gg);
  Json r = import(dir_ / "twice");
  ASSERT_EQ(r["status"], "done") << r.dump();
  EXPECT_EQ(r["hands_total"], 2);
  EXPECT_EQ(r["imported"], 1);
  EXPECT_EQ(r["duplicates"], 1);

  // Naming the right site gives the same reading as detection, so both copies are now duplicates
  // of the stored hand.
  Json pinned = import(dir_ / "twice", "gg");
  ASSERT_EQ(pinned["status"], "done");
  EXPECT_EQ(pinned["imported"], 0);
  EXPECT_EQ(pinned["duplicates"], 2);
  // A pinned parser is trusted: what it cannot read is a visible parse error.
  Json wrong = import(dir_ / "twice", "888");
  ASSERT_EQ(wrong["status"], "done");
  EXPECT_EQ(wrong["imported"], 0);
  EXPECT_GE(wrong["parse_errors"].get<int64_t>(), 1);
  ASSERT_FALSE(wrong["parse_error_samples"].empty());
  // The sample names the file relative to the imported folder, not by its full path.
  EXPECT_EQ(wrong["parse_error_samples"][0]["file"], "hh.txt");
}

TEST_F(ImportTest, TwoImportsAtOnceStoreEveryHandOnce) {
  if (!fs::is_directory(kCorpus / "pokerstars")) GTEST_SKIP() << "corpus folder absent";
  std::string a = start_import(kCorpus / "pokerstars");
  // Started before the first is waited for, so the two jobs can overlap on the same hands.
  std::string b = start_import(kCorpus / "pokerstars");
  Json ra = wait(a), rb = wait(b);
  ASSERT_EQ(ra["status"], "done") << ra.dump();
  ASSERT_EQ(rb["status"], "done") << rb.dump();
  int64_t stored = count("SELECT COUNT(*) FROM hands");
  // Which job stores a given hand is a matter of timing, so only the sum is fixed. A hand stored
  // by both would push the sum above the row count or leave two rows.
  EXPECT_EQ(ra["imported"].get<int64_t>() + rb["imported"].get<int64_t>(), stored);
  // Both read the same source, so imported plus duplicates must match even though the split
  // differs.
  EXPECT_EQ(ra["imported"].get<int64_t>() + ra["duplicates"].get<int64_t>(),
            rb["imported"].get<int64_t>() + rb["duplicates"].get<int64_t>());
}

TEST_F(ImportTest, ReplaceModeRewritesStoredHandsInPlace) {
  std::string stars = corpus("pokerstars/fpdb__NLHE-6max-USD-0.05-0.10-202411.Hero-cashout.txt");
  if (stars.empty()) GTEST_SKIP() << "corpus folder absent";
  write(dir_ / "hh/a.txt", stars);
  Json first = import(dir_ / "hh");
  ASSERT_EQ(first["status"], "done");
  int64_t hands = count("SELECT COUNT(*) FROM hands");
  int64_t actions = count("SELECT COUNT(*) FROM hand_actions");
  ASSERT_GT(hands, 0);
  // Plants values that a fresh parse would not write, so any row that replace mode misses can be
  // found at the end.
  exec("UPDATE hands SET pot_type = 'stale', parser_version = 0");
  // Posted directly because start_import has no way to send the replace flag.
  auto r = post("/import/gg/start", Json{{"path", (dir_ / "hh").string()}, {"replace", true}});
  ASSERT_EQ(r.status, 200);
  Json again = wait(r.body["import_id"]);
  ASSERT_EQ(again["status"], "done") << again.dump();
  EXPECT_EQ(again["imported"], 0);
  EXPECT_EQ(again["duplicates"], 0);
  EXPECT_EQ(again["replaced"], hands);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands"), hands);
  // An unchanged count shows the old action rows were removed before the new ones went in, not
  // added to.
  EXPECT_EQ(count("SELECT COUNT(*) FROM hand_actions"), actions);
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands WHERE pot_type = 'stale' OR parser_version = 0"), 0);
}

TEST_F(ImportTest, BlockingImportAndResultBackfill) {
  if (!fs::is_directory(kCorpus / "gg")) GTEST_SKIP() << "corpus folder absent";
  // This route answers when the import is over, with the counts in the reply, so there is no job
  // to poll.
  auto r = post("/import/gg", Json{{"path", (kCorpus / "gg").string()}});
  ASSERT_EQ(r.status, 200) << r.text;
  int64_t stored = r.body["imported"];
  EXPECT_GT(stored, 0);
  EXPECT_EQ(r.body["hands_parsed"].get<int64_t>(), stored + r.body["duplicates"].get<int64_t>());
  EXPECT_TRUE(r.body["sites"].contains("GGPoker")) << r.body["sites"].dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM hands"), stored);

  int64_t with_hero = count("SELECT COUNT(*) FROM hands WHERE hero_player_id IS NOT NULL");
  ASSERT_GT(with_hero, 0);
  // Clearing the hero results turns stored hands into backfill work. Hands without a hero stay out
  // of the pending count, hence the comparison with with_hero.
  exec("UPDATE hands SET hero_net_result = NULL, hero_saw_showdown = NULL, hero_ev_result = NULL");
  EXPECT_EQ(get("/backfill/results/pending").body["pending"], with_hero);
  // Declared outside the block so that the job id outlives the lock.
  std::optional<testing::HttpResult> start;
  {
    // While another background writer (a re-tag, a facts build) holds the
    // database, the backfill writes nothing.
    std::lock_guard busy(
        spots::background_writer_mutex((dir_ / "data" / "." / "user.db").string()));
    start = post("/backfill/results/start", Json::object());
    ASSERT_EQ(start->status, 200);
    // Gives the job time to start and run into the held mutex. The "." in the path above is
    // deliberate: both spellings of the database path must lead to the same mutex, or the backfill
    // would write during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(get("/backfill/results/status/" + start->body["job_id"].get<std::string>())
                  .body["processed"], 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM hands WHERE hero_net_result IS NOT NULL"), 0);
  }
  // The lock is released by now. Waiting inside the block would never see the job finish.
  Json done = wait_backfill(start->body["job_id"]);
  EXPECT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(done["total_to_backfill"], with_hero);
  EXPECT_EQ(done["processed"], with_hero);
  EXPECT_EQ(get("/backfill/results/pending").body["pending"], 0);
  // With nothing pending a start is still accepted: it gets a new job id and ends with a total of
  // 0.
  Json second = wait_backfill(post("/backfill/results/start", Json::object()).body["job_id"]);
  EXPECT_NE(second["job_id"], done["job_id"]);
  EXPECT_EQ(second["total_to_backfill"], 0);
  EXPECT_EQ(get("/backfill/results/status/nope").body["detail"], "Unknown job_id: nope");
}

// Reads one number through a short-lived read-only connection. It gives -1 when the file can't be
// opened or the query fails, so a caller can poll while another process is writing.
int64_t scalar(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite hands out a connection object even when opening fails, and it has to be closed too.
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    n = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// A source too large to keep between the counting and the parsing pass is
// read twice; what gets stored is the same, mixed-site files included.
TEST(ImportJob, SourceReadTwiceStoresWhatOneReadingStores) {
  fs::path gg_file = kCorpus / "gg/layorx__one hand.txt";
  if (!fs::is_directory(kCorpus / "pokerstars") || !fs::exists(gg_file)) {
    GTEST_SKIP() << "corpus folder absent";
  }
  fs::path dir = testing::make_temp_dir();
  fs::copy(kCorpus / "pokerstars", dir / "src", fs::copy_options::recursive);
  std::string stars = read_file((kCorpus / "pokerstars/fpdb__2025-NL-6max-USD-0.05-0.10.cashout.txt").string());
  // Joins hands of two sites in one file, so the second reading must split and attribute them just
  // as the first did.
  write(dir / "src/mixed.txt", read_file(gg_file.string()) + "\n\n" + stars);
  // Describes each stored hand by site, game number and document length, so two databases can be
  // compared as sets. The length stands in for the document's content.
  auto stored = [&](const fs::path& db) {
    std::set<std::string> keys;
    sqlite3* h = nullptr;
    sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT site_name || ':' || game_number || ':' || length(d.ohh_json)"
                          " FROM hands JOIN hand_documents d ON d.hand_id = hands.id", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) keys.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(h);
    return keys;
  };
  Json records[2];
  // 128 MiB keeps the text between the passes, while 0 forces the second read.
  for (size_t kept : {size_t{128} << 20, size_t{0}}) {
    ImportOptions options;
    options.kept_text_bytes = kept;
    options.build_node_facts = false;
    // The id also names the database file, giving kept.db and read-twice.db, which are opened
    // again below.
    ImportProgress job(kept ? "kept" : "read-twice");
    run_import_job(job, (dir / (job.id() + ".db")).string(), dir / "src", {}, options);
    records[kept ? 0 : 1] = job.to_json();
  }
  for (const Json& r : records) {
    ASSERT_EQ(r["status"], "done") << r.dump();
    EXPECT_EQ(r["hands_processed"], r["hands_total"]);
    EXPECT_GT(r["imported"].get<int64_t>(), 200) << "enough hands for the thread pool";
  }
  EXPECT_EQ(records[1]["sites"], records[0]["sites"]);
  EXPECT_TRUE(records[1]["sites"].contains("GGPoker")) << records[1]["sites"].dump();
  for (const char* key : {"files_total", "hands_total", "imported", "duplicates", "parse_errors"}) {
    EXPECT_EQ(records[1][key], records[0][key]) << key;
  }
  auto once = stored(dir / "kept.db");
  // Equal sizes mean no two hands share a key, so the set comparison below can't hide a lost hand.
  EXPECT_EQ(static_cast<int64_t>(once.size()), records[0]["imported"].get<int64_t>());
  EXPECT_EQ(stored(dir / "read-twice.db"), once);
  fs::remove_all(dir);
}

// A process killed in the middle of an import leaves whole batches only, and
// importing the same source again stores the rest.
TEST(ImportFaults, KilledMidImportKeepsWholeBatchesAndResumes) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus folder absent";
  fs::path dir = testing::make_temp_dir();
  fs::path db = dir / "user.db";
  // Creates the database before the fork so that the parent can query it from the start. It is
  // closed again because a SQLite connection must not be carried into a child process.
  db::connect(db.string())->close();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child does nothing but the import and leaves through _exit, so it never returns into the
  // test runner or runs the parent's exit handlers.
  if (child == 0) {
    ImportProgress job("killed");
    run_import_job(job, db.string(), kCorpus, {}, std::nullopt);
    ::_exit(0);
  }
  // Kill it as soon as the first batch is visible.
  for (int i = 0; i < 20000; ++i) {
    // A result of -1 while the database can't be read counts as "not yet". The loop gives up after
    // 20,000 tries about a millisecond apart.
    if (scalar(db, "SELECT COUNT(*) FROM hands") > 0) break;
    ::usleep(1000);
  }
  ::kill(child, SIGKILL);
  // Waiting for the child makes sure it is gone, and its file locks with it, before the rows are
  // counted.
  int status = 0;
  ::waitpid(child, &status, 0);

  int64_t partial = scalar(db, "SELECT COUNT(*) FROM hands");
  EXPECT_GT(partial, 0);
  // A hand without its document or players would mean that a batch was not committed as one
  // transaction.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM hand_documents"), partial);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM hands h WHERE NOT EXISTS"
                       " (SELECT 1 FROM hand_players p WHERE p.hand_id = h.id)"),
            0);

  ImportProgress again("again");
  run_import_job(again, db.string(), kCorpus, {}, std::nullopt);
  Json rec = again.to_json();
  ASSERT_EQ(rec["status"], "done") << rec.dump();
  int64_t total = scalar(db, "SELECT COUNT(*) FROM hands");
  // If everything was already stored, the kill interrupted nothing and the checks around it would
  // prove little.
  EXPECT_LT(partial, total) << "the kill came after the import had finished";
  EXPECT_EQ(rec["imported"].get<int64_t>(), total - partial);
  // "At least", because the corpus has repeats of its own that add to the hands stored before the
  // kill.
  EXPECT_GE(rec["duplicates"].get<int64_t>(), partial);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM hand_documents"), total);
  fs::remove_all(dir);
}

// The writer sorts a batch into new hands, hands already stored and repeats
// within the batch, gives each input its hand's id, and stores every new
// hand's document, roster and actions in full.
TEST(ImportBatch, NewStoredAndRepeatedHandsGetTheirIdsAndRows) {
  std::vector<ohh::OHHDocument> docs;
  // Keeps one document per game number, so each entry of docs is a different hand and the counts
  // below can be exact.
  std::set<std::string> seen;
  const adapters::SiteAdapter* stars = adapters::find_adapter("pokerstars");
  std::error_code ec;
  if (fs::is_directory(kCorpus / "pokerstars", ec)) {
    for (const auto& e : fs::directory_iterator(kCorpus / "pokerstars")) {
      if (e.path().extension() != ".txt") continue;
      for (const auto& chunk : stars->split_hands(read_file(e.path().string()))) {
        // Chunks the parser refuses are left out, since this test is about writing hands, not
        // reading them.
        try {
          ohh::OHHDocument d = stars->parse_hand(chunk);
          if (seen.insert(d.ohh.game_number).second) docs.push_back(std::move(d));
        } catch (const std::exception&) {
        }
      }
    }
  }
  // More than one look-up statement and more than one multi-row hands insert.
  if (docs.size() < 150) GTEST_SKIP() << "corpus folder absent";
  fs::path dir = testing::make_temp_dir();
  auto conn = db::connect((dir / "batch.db").string());
  // Hides the file-level scalar: this one queries through the connection that did the writing.
  auto scalar = [&](const std::string& sql) { return conn->execute(sql).scalar().as_int(); };

  // 101 inputs, where the last repeats the first: 100 new hands and one repeat inside the batch.
  std::vector<PrecomputedHand> first;
  for (size_t i = 0; i < 100; ++i) first.push_back(precompute_hand(docs[i]));
  first.push_back(precompute_hand(docs[0]));
  std::vector<ImportOutcome> a = import_precomputed_hands_batch(*conn, std::move(first));
  conn->commit();
  ASSERT_EQ(a.size(), 101u);
  for (size_t i = 0; i < 100; ++i) {
    EXPECT_TRUE(a[i].was_new) << i;
    // Ids rise in input order, so outcome i belongs to input i.
    if (i) EXPECT_GT(a[i].hand_id, a[i - 1].hand_id);
  }
  EXPECT_FALSE(a[100].was_new);
  // The repeat isn't new, yet it still gets the id of the row its first copy created.
  EXPECT_EQ(a[100].hand_id, a[0].hand_id);

  // Sends the whole set, so stored and new hands meet in one batch. The first 100 must return
  // their earlier ids and the rest must be new.
  std::vector<PrecomputedHand> all;
  for (const auto& d : docs) all.push_back(precompute_hand(d));
  std::vector<ImportOutcome> b = import_precomputed_hands_batch(*conn, all);
  conn->commit();
  ASSERT_EQ(b.size(), docs.size());
  // Expected row totals, added up from the documents themselves and compared with the tables after
  // the loop.
  int64_t players = 0, actions = 0, heroes = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(docs[i].ohh.game_number);
    EXPECT_EQ(b[i].was_new, i >= 100);
    if (i < 100) EXPECT_EQ(b[i].hand_id, a[i].hand_id);
    EXPECT_EQ(conn->execute("SELECT game_number FROM hands WHERE id = ?", {b[i].hand_id})
                  .scalar()
                  .as_text(),
              docs[i].ohh.game_number);
    players += static_cast<int64_t>(docs[i].ohh.players.size());
    for (const auto& r : docs[i].ohh.rounds) actions += static_cast<int64_t>(r.actions.size());
    heroes += docs[i].ohh.hero_player_id ? 1 : 0;
  }
  const int64_t n = static_cast<int64_t>(docs.size());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hands"), n);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hand_documents"), n);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hand_players"), players);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hand_actions"), actions);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hand_players WHERE is_hero = 1"), heroes);

  // Replace mode: a hand repeated within the batch is rewritten once.
  std::vector<PrecomputedHand> twice;
  twice.push_back(precompute_hand(docs[5]));
  twice.push_back(precompute_hand(docs[5]));
  // The last argument turns on replace mode. docs[5] is already stored, so its first copy rewrites
  // the row, while the second is neither new nor replaced and just reports the same id.
  std::vector<ImportOutcome> c = import_precomputed_hands_batch(*conn, std::move(twice), true);
  conn->commit();
  EXPECT_TRUE(c[0].replaced);
  EXPECT_FALSE(c[1].replaced || c[1].was_new);
  EXPECT_EQ(c[1].hand_id, c[0].hand_id);
  // Totals as before show that the rewrite swapped the child rows and left no extra set.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hand_players"), players);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM hand_actions"), actions);
  // Closed before the folder that holds the database file is removed.
  conn->close();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace th::api
