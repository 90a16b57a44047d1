/*
 * Checks what connect() does to a database file: it builds the full schema in a new one and brings
 * an older one up to date. Setup goes through a plain LockingConnection, which runs no migrations,
 * and either writes an early table layout or takes a current file back by deleting a marker from
 * app_settings. Opening the file with connect() then runs the step under test, and several tests
 * open it once more to show that the step does not repeat. The last tests cover rules of the
 * schema itself: cascading deletes, ids that are not reused, and unique hands.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "common/json.h"
#include "db/connection.h"
#include "db_test_util.h"

namespace th::db {
namespace {

using testing::TempDir;

std::set<std::string> columns_of(Conn& c, const std::string& table) {
  std::set<std::string> out;
  for (const Row& r : c.execute("PRAGMA table_info(\"" + table + "\")")) {
    out.insert(r["name"].as_text());
  }
  return out;
}

// A key that is absent reads as an empty string, the same as a NULL value.
std::string setting(Conn& c, const char* key) {
  return c.execute("SELECT value FROM app_settings WHERE key = ?", {key}).scalar().text_or("");
}

// Inserts a minimal hand row and returns its id.
std::int64_t add_hand(Conn& c, const std::string& game_number, Value hero_player_id = {},
                      int built = 0) {
  // The site is fixed, so game_number alone keeps hands apart under the unique pair of site and
  // number. Passing 1 for built makes a hand that counts as already processed, which the tests of
  // the resetting steps start from.
  return c
      .execute(
          "INSERT INTO hands(site_name, network_name, game_number, game_type, table_name, "
          "table_size, start_date_utc, currency, bet_type, dealer_seat, hero_player_id, "
          "hero_net_result, hero_ev_result, node_facts_built) "
          "VALUES ('GGPoker', 'GG', ?, 'Holdem', 'T1', 6, '2024-01-01T00:00:00', 'USD', 'NL', 1, "
          "?, 1.5, 1.25, ?)",
          {game_number, hero_player_id, built})
      .lastrowid;
}

// Tables of a file from before any added column existed, with documents still
// in hands.ohh_json.
const char* kOldSchema = R"sql(
CREATE TABLE hands (
  id INTEGER PRIMARY KEY, site_name TEXT NOT NULL, network_name TEXT NOT NULL,
  game_number TEXT NOT NULL, game_type TEXT NOT NULL, table_name TEXT NOT NULL,
  table_size INTEGER NOT NULL, start_date_utc TEXT NOT NULL, currency TEXT NOT NULL,
  small_blind_amount REAL NOT NULL DEFAULT 0, big_blind_amount REAL NOT NULL DEFAULT 0,
  ante_amount REAL NOT NULL DEFAULT 0, bet_type TEXT NOT NULL, dealer_seat INTEGER NOT NULL,
  hero_player_id INTEGER, flop_key TEXT, turn_card TEXT, river_card TEXT, ohh_json TEXT,
  UNIQUE (site_name, game_number));
CREATE TABLE hand_players (hand_id INTEGER, player_id INTEGER, seat INTEGER, name TEXT,
  starting_stack REAL, is_hero INTEGER, UNIQUE (hand_id, player_id));
CREATE TABLE hand_actions (hand_id INTEGER, round_id INTEGER, street TEXT,
  action_number INTEGER, player_id INTEGER, action TEXT, amount REAL, is_allin INTEGER,
  cards TEXT);
CREATE TABLE postflop_drill_results (id INTEGER PRIMARY KEY, line_json TEXT);
CREATE TABLE train_decisions (id INTEGER PRIMARY KEY, session_uuid TEXT, hand_no INTEGER,
  node TEXT, drill_id INTEGER, decided_at TEXT);
CREATE TABLE train_drills (id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE train_routines (id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE sizing_configs (id INTEGER PRIMARY KEY, name TEXT, builtin INTEGER,
  config_json TEXT);
CREATE TABLE hand_decision_ev (hand_id INTEGER, decision_index INTEGER, ev_loss_bb REAL);
INSERT INTO hands(id, site_name, network_name, game_number, game_type, table_name, table_size,
  start_date_utc, currency, bet_type, dealer_seat, hero_player_id, ohh_json) VALUES
  (1, 'PokerStars', 'PokerStars', '100', 'Holdem', 'A', 6, '2020-01-01', 'USD', 'NL', 1, 2,
   '{"ohh":1}'),
  (2, 'PokerStars', 'PokerStars', '101', 'Holdem', 'A', 6, '2020-01-02', 'USD', 'NL', 1, 2,
   '{"ohh":2}'),
  (3, 'GGPoker', 'GG', '7', 'Holdem', 'B', 6, '2020-01-03', 'USD', 'NL', 1, NULL, NULL);
INSERT INTO hand_players VALUES (1, 2, 2, 'me_on_stars', 100, 1), (2, 2, 2, 'me_on_stars', 100, 1),
  (1, 3, 3, 'villain', 100, 0);
INSERT INTO train_drills(id, name) VALUES (1, 'd1'), (2, 'd2');
INSERT INTO train_routines(id, name) VALUES (1, 'r1');
INSERT INTO sizing_configs VALUES (1, 'All sizes', 1, '{}'), (2, 'Mine', 0, '{}');
)sql";

class OldFileTest : public ::testing::Test {
 protected:
  // The raw connection closes at the end of the constructor, so each test finds an old file that
  // nobody holds open and that connect() has not touched yet.
  OldFileTest() : path(dir.file("old.db")) {
    LockingConnection raw(path, 5);
    raw.executescript(kOldSchema);
  }
  TempDir dir;
  std::string path;
};

TEST_F(OldFileTest, GetsEveryAddedColumnAndIndexesOnThem) {
  auto conn = connect(path);
  // Walks the program's own list of added columns, so a column appended there is checked without a
  // change here.
  for (const AddedColumn& c : added_columns()) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    EXPECT_TRUE(columns_of(*conn, c.table).count(c.column));
  }
  // The index needs node_facts_built, which the old hands table lacks, so it can be created only
  // after the column has been added.
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM sqlite_master WHERE name = ?",
                          {"idx_hands_facts_unbuilt"})
                .scalar()
                .as_int(),
            1);
  // Declarations with defaults fill existing rows.
  EXPECT_EQ(conn->execute("SELECT origin FROM train_decisions").fetchall().size(), 0u);
  // Over rows that hold nothing but NULL, SUM gives NULL. A result of 0 shows that the three
  // existing hands received the default.
  EXPECT_EQ(conn->execute("SELECT SUM(node_facts_built) FROM hands").scalar().as_int(), 0);
}

TEST_F(OldFileTest, DocumentsMoveOutOfHandsOnce) {
  // Runs the move and closes the file, so that the block below can look at the result and edit it
  // through a connection that does not migrate.
  connect(path)->close();
  {
    LockingConnection c(path, 5);
    EXPECT_FALSE(columns_of(c, "hands").count("ohh_json"));
    auto docs = c.execute("SELECT hand_id, ohh_json FROM hand_documents ORDER BY hand_id")
                    .fetchall();
    // Hand 3 had a NULL document and gets no row, which leaves hands 1 and 2.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs[0]["ohh_json"].as_text(), R"({"ohh":1})");
    EXPECT_EQ(docs[1]["hand_id"].as_int(), 2);
    // Marks the moved copy. If the next connect() copied documents again, this text would be
    // overwritten or a row would be added.
    c.execute("UPDATE hand_documents SET ohh_json = 'changed' WHERE hand_id = 1");
    c.commit();
  }
  auto again = connect(path);
  EXPECT_EQ(again->execute("SELECT ohh_json FROM hand_documents WHERE hand_id = 1").scalar(),
            Value("changed"));
  EXPECT_EQ(again->execute("SELECT COUNT(*) FROM hand_documents").scalar().as_int(), 2);
}

TEST_F(OldFileTest, DefaultIdentityTakesTheHeroNamesAndResultsAreReset) {
  {
    // The old layout has no such column, so it is added by hand with 3.0 in all three hands. That
    // lets the test tell a value that was reset to NULL from one left alone.
    LockingConnection raw(path, 5);
    raw.executescript("ALTER TABLE hands ADD COLUMN hero_net_result REAL;"
                      "UPDATE hands SET hero_net_result = 3.0;");
  }
  auto conn = connect(path);
  // Hands 1 and 2 share the same hero, and the opponent's row in hand 1 must not produce an alias.
  auto aliases = conn->execute("SELECT identity_id, site_name, screen_name "
                               "FROM player_identity_aliases").fetchall();
  ASSERT_EQ(aliases.size(), 1u);  // two hands, one distinct hero name
  EXPECT_EQ(aliases[0]["screen_name"].as_text(), "me_on_stars");
  // The setting holds the identity's id as text, so the number from the alias row is converted
  // before the comparison.
  EXPECT_EQ(setting(*conn, kActiveIdentityKey), std::to_string(aliases[0][0].as_int()));
  // Hands with a hero are recomputed later; hands without keep their value.
  auto results = conn->execute("SELECT id, hero_net_result FROM hands ORDER BY id").fetchall();
  EXPECT_TRUE(results[0][1].is_null());
  EXPECT_TRUE(results[1][1].is_null());
  EXPECT_EQ(results[2][1], Value(3.0));
}

TEST_F(OldFileTest, SyncIdsAreFilled) {
  auto conn = connect(path);
  auto drills = conn->execute("SELECT uuid FROM train_drills ORDER BY id").fetchall();
  ASSERT_EQ(drills.size(), 2u);
  // A UUID in text form has 32 hex digits and 4 dashes, 36 characters in total.
  EXPECT_EQ(drills[0][0].as_text().size(), 36u);
  EXPECT_NE(drills[0][0], drills[1][0]);
  // Counting from 0, character 14 opens the third group and gives the UUID version; 4 means
  // randomly generated.
  EXPECT_EQ(drills[0][0].as_text()[14], '4');
  EXPECT_TRUE(conn->execute("SELECT uuid FROM train_routines").scalar().is_text());
  auto configs = conn->execute("SELECT name, uuid FROM sizing_configs ORDER BY id").fetchall();
  // The built-in configuration gets an id derived from its name, the same in any file. Comparing
  // with a fixed literal catches a change in the derivation itself, which the comparison with
  // builtin_uuid below would miss.
  EXPECT_EQ(configs[0]["uuid"].as_text(), "ec95563d-f030-5e6e-a694-13a0883a2ab1");
  EXPECT_EQ(configs[0]["uuid"].as_text(), builtin_uuid("All sizes"));
  // 'Mine' is not built in, so it gets a random id like the drills.
  EXPECT_EQ(configs[1]["uuid"].as_text()[14], '4');
}

TEST(KeyTables, OldTablesGetProtectedIdsAndCascadesWithTheirRows) {
  TempDir dir;
  std::string path = dir.file("keys.db");
  {
    // These tables have neither AUTOINCREMENT nor foreign keys, and they hold two orphans: the
    // hand row of tag 3 and the alias of identity 2. SQLite cannot add either feature to an
    // existing table with ALTER TABLE, so connect() has to build the tables anew and carry the
    // rows over.
    LockingConnection raw(path, 5);
    raw.executescript(
        "CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT, color TEXT);"
        "CREATE TABLE hand_tags (hand_id INTEGER, tag_id INTEGER, context_json TEXT,"
        "  tagged_at TEXT, UNIQUE (hand_id, tag_id));"
        "CREATE TABLE player_identities (id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE player_identity_aliases (identity_id INTEGER, site_name TEXT,"
        "  screen_name TEXT, PRIMARY KEY (site_name, screen_name));"
        "INSERT INTO tags VALUES (1, 'a', 'red'), (2, 'b', NULL);"
        // Tag 3 was deleted once; its hand rows stayed behind.
        "INSERT INTO hand_tags VALUES (10, 1, NULL, 'x'), (11, 2, NULL, 'y'), (12, 3, NULL, 'z');"
        "INSERT INTO player_identities VALUES (1, 'Me');"
        "INSERT INTO player_identity_aliases VALUES (1, 'GGPoker', 'me'), (2, 'GGPoker', 'gone');");
  }
  auto conn = connect(path);
  for (const char* t : {"tags", "player_identities"}) {
    SCOPED_TRACE(t);
    EXPECT_NE(conn->execute("SELECT sql FROM sqlite_master WHERE name = ?", {t})
                  .scalar()
                  .as_text()
                  .find("AUTOINCREMENT"),
              std::string::npos);
  }
  // Hand 12 pointed at the missing tag 3 and is dropped, as the new foreign key would not hold for
  // it.
  EXPECT_EQ(conn->execute("SELECT group_concat(hand_id) FROM hand_tags ORDER BY hand_id")
                .scalar()
                .as_text(),
            "10,11");
  EXPECT_EQ(conn->execute("SELECT color FROM tags WHERE id = 1").scalar(), Value("red"));
  // The alias 'gone' belonged to identity 2, which does not exist, so just 'me' is left.
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM player_identity_aliases").scalar().as_int(), 1);
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM sqlite_master WHERE name = ?",
                          {"idx_hand_tags_tag"})
                .scalar()
                .as_int(),
            1);
  // The cascade takes hand 11 along with tag 2, leaving the row of hand 10.
  conn->execute("DELETE FROM tags WHERE id = 2");
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM hand_tags").scalar().as_int(), 1);
  // Tag 1 is now the highest row, so a plain integer key would hand out 2 again. AUTOINCREMENT
  // remembers the 2 carried over from the old table and gives 3; after 3 is deleted as well, the
  // next id is 4.
  EXPECT_EQ(conn->execute("INSERT INTO tags(name) VALUES ('c')").lastrowid, 3);
  conn->execute("DELETE FROM tags WHERE id = 3");
  EXPECT_EQ(conn->execute("INSERT INTO tags(name) VALUES ('d')").lastrowid, 4);
  // Enforcement is a setting of the connection, not of the file. Were it off after the migration,
  // the cascade above would not have run.
  EXPECT_EQ(conn->execute("PRAGMA foreign_keys").scalar().as_int(), 1);
}

class MigrationsTest : public ::testing::Test {
 protected:
  // Creates a fully migrated file and closes it again, so a connect() in a test body is already
  // the second opening.
  MigrationsTest() : path(dir.file("t.db")) { connect(path)->close(); }
  // Opens the file without migrating it. Callers keep the result in an inner block, so its changes
  // are committed and the file is closed before connect() runs.
  std::unique_ptr<LockingConnection> raw() {
    return std::make_unique<LockingConnection>(path, 5);
  }
  TempDir dir;
  std::string path;
};

TEST_F(MigrationsTest, NewFileHasEveryTableActiveMeAndMarkers) {
  // The fixture has opened this file before. Finding a single identity below therefore also shows
  // that a second opening does not add another 'Me'.
  auto conn = connect(path);
  const char* tables[] = {
      "hands", "hand_documents", "hand_players", "hand_actions", "hand_pot_wins",
      "app_settings", "users", "player_identities", "player_identity_aliases", "tags",
      "hand_tags", "spots", "rulesets", "strategy_rules", "custom_stats", "leaks_scan_cache",
      "hand_node_facts", "hand_preflop_facts", "hand_decision_ev", "hand_score_status",
      "solver_reports", "solver_report_flops", "drill_results", "postflop_drill_results",
      "train_decisions", "train_drills", "train_puzzles", "train_routines",
      "train_routine_state", "sizing_configs", "texture_buckets", "player_groups",
      "player_group_members", "player_population_stats"};
  for (const char* t : tables) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(columns_of(*conn, t).empty());
  }
  for (const AddedColumn& c : added_columns()) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    EXPECT_TRUE(columns_of(*conn, c.table).count(c.column));
  }
  auto ids = conn->execute("SELECT id, name FROM player_identities").fetchall();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0]["name"].as_text(), "Me");
  // A new file has no hands and so no hero names to turn into aliases.
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM player_identity_aliases").scalar().as_int(), 0);
  EXPECT_EQ(setting(*conn, kActiveIdentityKey), std::to_string(ids[0]["id"].as_int()));
  // The markers are set from the start, so the one-time repairs they guard do not run later on
  // hands that were written in the current form.
  for (const char* marker : {kUncalledBetFixMarker, kRaiseTokenLabelsMarker, kPositionsMarker,
                             kPreflopFactsBackfillMarker}) {
    SCOPED_TRACE(marker);
    EXPECT_EQ(setting(*conn, marker), "1");
  }
  // An open transaction here would keep its lock against other connections and lose its changes on
  // close.
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(conn->execute("PRAGMA journal_mode").scalar().as_text(), "delete");
  EXPECT_EQ(conn->execute("PRAGMA foreign_keys").scalar().as_int(), 1);
  EXPECT_EQ(conn->execute("PRAGMA busy_timeout").scalar().as_int(), 5000);
}

TEST_F(MigrationsTest, BuiltHandsWithoutPreflopFactsComeBackUnbuiltOnce) {
  {
    auto c = raw();
    // Both hands claim to be built but have no row in hand_preflop_facts. With the marker removed
    // as well, the file looks like one from before those facts existed.
    add_hand(*c, "1", {}, 1);
    add_hand(*c, "2", {}, 1);
    c->execute("DELETE FROM app_settings WHERE key = ?", {kPreflopFactsBackfillMarker});
    c->commit();
  }
  auto conn = connect(path);
  EXPECT_EQ(conn->execute("SELECT SUM(node_facts_built) FROM hands").scalar().as_int(), 0);
  EXPECT_EQ(setting(*conn, kPreflopFactsBackfillMarker), "1");
  // A file whose hands yield no preflop fact is not reset again.
  conn->execute("UPDATE hands SET node_facts_built = 1");
  // Needed before the close, which would otherwise discard the update.
  conn->commit();
  conn->close();
  conn = connect(path);
  // Two hands at 1 each: the marker stopped a second reset although there are still no preflop
  // facts.
  EXPECT_EQ(conn->execute("SELECT SUM(node_facts_built) FROM hands").scalar().as_int(), 2);
}

TEST_F(MigrationsTest, PositionRenamingUnbuildsOncePerFile) {
  {
    auto c = raw();
    add_hand(*c, "1", {}, 1);
    // The hand does have a preflop fact and the backfill marker stays in place, so a reset can
    // come only from the missing positions marker. The leading 1 is the id of the first hand in
    // the file.
    c->execute("INSERT INTO hand_preflop_facts VALUES (1, 1, 0, 'BTN', 'raise', 0, NULL, 1, 0, 0)");
    c->execute("DELETE FROM app_settings WHERE key = ?", {kPositionsMarker});
    c->commit();
  }
  auto conn = connect(path);
  EXPECT_EQ(conn->execute("SELECT node_facts_built FROM hands").scalar().as_int(), 0);
  conn->execute("UPDATE hands SET node_facts_built = 1");
  conn->commit();
  conn->close();
  // The temporary connection lives until the end of the full expression, long enough for the query
  // to be read.
  EXPECT_EQ(connect(path)->execute("SELECT node_facts_built FROM hands").scalar().as_int(), 1);
}

TEST_F(MigrationsTest, RaiseLabelsMappedToBetTokensBecomeRaises) {
  {
    auto c = raw();
    // The map mixes labels that must change with labels that must not: raises stored as bets, one
    // of them in lower case with blanks around it, next to a bet, a check, a raise that is already
    // right and a null.
    c->execute(
        "INSERT INTO solver_reports(label, line_tokens_json, action_token_map_json, "
        "source_path) VALUES ('r', '[]', ?, '/x')",
        {R"({"RAISE 1234": "B50", " raise 20 ": "B30", "BET 50": "B50", "CHECK": "X",)"
         R"( "RAISE 99": "R99", "RAISE 5": null})"});
    // A map that is not valid JSON must neither stop the migration nor be altered.
    c->execute("INSERT INTO solver_reports(label, action_token_map_json) VALUES ('bad', 'nope')");
    c->execute("DELETE FROM app_settings WHERE key = ?", {kRaiseTokenLabelsMarker});
    c->commit();
  }
  std::atomic<int> cleared{0};
  // Installed after the fixture's own connect(), so the counter sees just the openings made in
  // this test.
  set_report_cache_clear_hook([&] { ++cleared; });
  auto conn = connect(path);
  Json map = Json::parse(
      conn->execute("SELECT action_token_map_json FROM solver_reports WHERE label = 'r'")
          .scalar()
          .as_text());
  // The letter changes and the number stays, so B50 becomes R50.
  EXPECT_EQ(map["RAISE 1234"], "R50");
  // Case and outer blanks are ignored when the label is judged, but the key itself is kept as it
  // was.
  EXPECT_EQ(map[" raise 20 "], "R30");
  EXPECT_EQ(map["BET 50"], "B50");
  EXPECT_EQ(map["CHECK"], "X");
  EXPECT_EQ(map["RAISE 99"], "R99");
  EXPECT_TRUE(map["RAISE 5"].is_null());
  EXPECT_EQ(conn->execute("SELECT action_token_map_json FROM solver_reports WHERE label = 'bad'")
                .scalar(),
            Value("nope"));
  // One call for the whole pass, not one for each report.
  EXPECT_EQ(cleared.load(), 1);
  conn->close();
  connect(path)->close();
  EXPECT_EQ(cleared.load(), 1);  // the marker stops a second pass
  // The hook refers to the local counter, so it must be removed before the function returns; a
  // later migration would otherwise write to a dead variable.
  set_report_cache_clear_hook(nullptr);
}

TEST_F(MigrationsTest, DeletesCascadeToDependentRows) {
  auto conn = connect(path);
  auto count = [&](const char* table) {
    return conn->execute(std::string("SELECT COUNT(*) FROM ") + table).scalar().as_int();
  };
  std::int64_t ident = conn->execute("INSERT INTO player_identities(name) VALUES ('x')").lastrowid;
  conn->execute("INSERT INTO player_identity_aliases VALUES (?, 'GGPoker', 'a')", {ident});
  std::int64_t tag = conn->execute("INSERT INTO tags(name) VALUES ('t')").lastrowid;
  // Hands 1 and 2 do not exist, yet the rows are accepted with foreign keys on: hand_tags enforces
  // its link to the tag and not one to the hand.
  conn->execute("INSERT INTO hand_tags(hand_id, tag_id) VALUES (1, ?), (2, ?)", {tag, tag});
  std::int64_t spot = conn->execute("INSERT INTO spots(name) VALUES ('s')").lastrowid;
  std::int64_t rs =
      conn->execute("INSERT INTO rulesets(spot_id, name) VALUES (?, 'rs')", {spot}).lastrowid;
  // Two steps away from its spot: deleting the spot must remove the ruleset, and that in turn this
  // rule.
  conn->execute("INSERT INTO strategy_rules(ruleset_id, rule_json, strategy_json) "
                "VALUES (?, '{}', '{}')", {rs});
  std::int64_t group = conn->execute("INSERT INTO player_groups(name) VALUES ('g')").lastrowid;
  conn->execute("INSERT INTO player_group_members VALUES (?, 'GGPoker', 'v')", {group});
  std::int64_t report =
      conn->execute("INSERT INTO solver_reports(label) VALUES ('rep')").lastrowid;
  conn->execute("INSERT INTO solver_report_flops(report_id, flop_key) VALUES (?, 'AsKd2c')",
                {report});
  conn->commit();

  // Just the parent rows are deleted by hand; whatever disappears from the dependent tables has to
  // come from the cascades.
  conn->execute("DELETE FROM player_identities WHERE id = ?", {ident});
  conn->execute("DELETE FROM tags WHERE id = ?", {tag});
  conn->execute("DELETE FROM spots WHERE id = ?", {spot});
  conn->execute("DELETE FROM player_groups WHERE id = ?", {group});
  conn->execute("DELETE FROM solver_reports WHERE id = ?", {report});
  conn->commit();
  for (const char* t : {"player_identity_aliases", "hand_tags", "rulesets", "strategy_rules",
                        "player_group_members", "solver_report_flops"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(count(t), 0);
  }
}

TEST_F(MigrationsTest, DeletedIdsAreNeverReused) {
  auto conn = connect(path);
  // The insert runs twice unchanged. Where it names the row with randomblob, the two runs give
  // different names of 16 hex digits.
  struct Case {
    const char* table;
    const char* insert;
  };
  const Case cases[] = {
      {"player_identities", "INSERT INTO player_identities(name) VALUES ('n')"},
      {"tags", "INSERT INTO tags(name) VALUES (lower(hex(randomblob(8))))"},
      {"spots", "INSERT INTO spots(name) VALUES ('n')"},
      {"custom_stats", "INSERT INTO custom_stats(name, definition_json) "
                       "VALUES (lower(hex(randomblob(8))), '{}')"},
      {"player_groups", "INSERT INTO player_groups(name) VALUES (lower(hex(randomblob(8))))"},
      {"train_drills", "INSERT INTO train_drills(name) VALUES ('n')"},
      {"train_routines", "INSERT INTO train_routines(name) VALUES ('n')"},
      {"train_puzzles", "INSERT INTO train_puzzles(puzzle_type) VALUES ('rank_value')"},
      {"sizing_configs", "INSERT INTO sizing_configs(name, config_json) "
                         "VALUES (lower(hex(randomblob(8))), '{}')"},
      {"texture_buckets", "INSERT INTO texture_buckets(name, rule_json) VALUES ('n', '{}')"},
      {"solver_reports", "INSERT INTO solver_reports(label) VALUES ('n')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::int64_t first = conn->execute(c.insert).lastrowid;
    conn->execute(std::string("DELETE FROM ") + c.table + " WHERE id = ?", {first});
    // With a plain integer key SQLite takes the highest existing id plus one, which after the
    // delete would be the same number again. A greater id shows that the table remembers the ids
    // it has handed out.
    EXPECT_GT(conn->execute(c.insert).lastrowid, first);
    conn->commit();
  }
  // Checked outside the table of cases because a hand needs many columns, which add_hand fills in.
  std::int64_t hand = add_hand(*conn, "9");
  conn->execute("DELETE FROM hands WHERE id = ?", {hand});
  EXPECT_GT(add_hand(*conn, "10"), hand);
}

TEST_F(MigrationsTest, HandsAreUniquePerSiteAndGameNumber) {
  auto conn = connect(path);
  add_hand(*conn, "42");
  try {
    add_hand(*conn, "42");
    FAIL() << "duplicate accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), "IntegrityError");
  }
  // SQLite describes its plan here without running the query. The detail text of a lookup through
  // an index contains USING, while a plain scan of the table does not, so the check fails if the
  // pair of site and number loses its index.
  auto plan = conn->execute("EXPLAIN QUERY PLAN SELECT id FROM hands "
                            "WHERE site_name = ? AND game_number = ?",
                            {"GGPoker", "42"})
                  .fetchall();
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan[0]["detail"].as_text().find("USING"), std::string::npos);
}

}  // namespace
}  // namespace th::db
