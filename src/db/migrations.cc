// Opening the user database and the start-up migrations that run on every open.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "common/json.h"
#include "db/connection.h"
#include "common/uuid.h"

namespace th::db {
namespace {

// The hook can be registered from one thread while another is opening a database, so both sides
// take this mutex.
std::mutex g_hook_mu;
std::function<void()> g_report_cache_clear_hook;  // guarded by g_hook_mu

// Table and column names below come from code constants only.
std::set<std::string> table_names(Conn& conn) {
  std::set<std::string> out;
  for (const Row& r : conn.execute("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    out.insert(r[0].as_text());
  }
  return out;
}

std::set<std::string> column_names(Conn& conn, const std::string& table) {
  std::set<std::string> out;
  for (const Row& r : conn.execute("PRAGMA table_info(\"" + table + "\")")) {
    out.insert(r["name"].as_text());
  }
  return out;
}

// Only the exact text '1' counts as set; with a missing key or another value the guarded step runs
// again.
bool marker_set(Conn& conn, const char* key) {
  return !conn.execute("SELECT 1 FROM app_settings WHERE key = ? AND value = '1'", {key})
              .empty();
}

// Does not commit. Callers write their changes first, then the marker, then commit, so the marker
// is stored only together with the work it stands for.
void set_setting(Conn& conn, const char* key, const std::string& value) {
  conn.execute(
      "INSERT INTO app_settings(key, value) VALUES (?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      {key, value});
}

bool any_hand_built(Conn& conn) {
  return !conn.execute("SELECT 1 FROM hands WHERE node_facts_built = 1 LIMIT 1").empty();
}

// Every row of train_drills / train_routines without a uuid gets a random one;
// sizing configs get the name-derived id when built in.
void ensure_sync_uuids(Conn& conn) {
  for (const char* table : {"train_drills", "train_routines"}) {
    std::string t(table);
    // The rows are read in full before the updates start, so changing uuid can't disturb the scan.
    // Rows that already have an id are not selected, which makes a second run a no-op.
    auto rows = conn.execute("SELECT id FROM " + t + " WHERE uuid IS NULL").fetchall();
    for (const Row& r : rows) {
      conn.execute("UPDATE " + t + " SET uuid = ? WHERE id = ?",
                   {th::uuid4(), r[0].as_int()});
    }
  }
  auto configs =
      conn.execute("SELECT id, name, builtin FROM sizing_configs WHERE uuid IS NULL").fetchall();
  for (const Row& r : configs) {
    // A name-derived id is the same in every database, so a built-in config can be matched across
    // files. User-made configs, and built-ins whose name is not text, get a random id.
    std::string id = r["builtin"].as_bool() && r["name"].is_text()
                         ? builtin_uuid(r["name"].as_text())
                         : th::uuid4();
    conn.execute("UPDATE sizing_configs SET uuid = ? WHERE id = ?", {id, r["id"].as_int()});
  }
  conn.commit();
}

// Files from before documents had their own table keep them in hands.ohh_json.
void migrate_ohh_json_out_of_hands(Conn& conn) {
  // The old column is its own marker: once it has been dropped, later opens return here.
  if (!column_names(conn, "hands").count("ohh_json")) return;
  // OR IGNORE keeps a document that the new table already has for a hand. This INSERT also opens
  // the transaction that the ALTER TABLE below runs in, so the column can't be dropped without the
  // copy being stored.
  conn.execute(
      "INSERT OR IGNORE INTO hand_documents(hand_id, ohh_json) "
      "SELECT id, ohh_json FROM hands WHERE ohh_json IS NOT NULL");
  conn.execute("ALTER TABLE hands DROP COLUMN ohh_json");
  conn.commit();
}

void bootstrap_default_identity(Conn& conn) {
  // An empty table is the condition here, not a marker, so deleting every identity brings 'Me'
  // back on the next open.
  if (conn.execute("SELECT COUNT(*) FROM player_identities").scalar().as_int() > 0) return;
  std::int64_t id = conn.execute("INSERT INTO player_identities(name) VALUES ('Me')").lastrowid;
  // Collects the names the hero was seated under. A hero with 300 hands under one name on one site
  // yields a single alias, through DISTINCT. The new identity's id is bound as a constant column
  // of the SELECT.
  conn.execute(
      "INSERT OR IGNORE INTO player_identity_aliases(identity_id, site_name, screen_name) "
      "SELECT DISTINCT ?, h.site_name, hp.name FROM hands h "
      "JOIN hand_players hp ON hp.hand_id = h.id AND hp.player_id = h.hero_player_id "
      "WHERE h.hero_player_id IS NOT NULL AND hp.name IS NOT NULL",
      {id});
  set_setting(conn, kActiveIdentityKey, std::to_string(id));
  conn.commit();
}

// Clears both stored hero results once per file. Hands without a hero are not touched.
void reset_results_for_uncalled_bet_fix(Conn& conn) {
  if (marker_set(conn, kUncalledBetFixMarker)) return;
  conn.execute(
      "UPDATE hands SET hero_net_result = NULL, hero_ev_result = NULL "
      "WHERE hero_player_id IS NOT NULL");
  set_setting(conn, kUncalledBetFixMarker, "1");
  conn.commit();
}

// Characters are cast to unsigned char because isspace and toupper are undefined for negative
// values, which bytes of non-ASCII text can be. An all-blank string gives "".
std::string trim_upper(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string out = s.substr(b, e - b);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Raise labels that older report imports tokenised as bets ("B50") become "R50".
void fix_raise_action_token_labels(Conn& conn) {
  if (marker_set(conn, kRaiseTokenLabelsMarker)) return;
  bool changed_any = false;
  auto reports = conn.execute("SELECT id, action_token_map_json FROM solver_reports").fetchall();
  for (const Row& r : reports) {
    if (!r[1].is_text()) continue;
    // The last argument turns parse exceptions off: bad text comes back as a discarded value, so
    // one broken report is logged and skipped instead of making the whole open fail.
    Json map = Json::parse(r[1].as_text(), nullptr, false);
    if (map.is_discarded() || !map.is_object()) {
      spdlog::warn("solver report {}: action token map is not a JSON object; left as is",
                      r[0].as_int());
      continue;
    }
    bool changed = false;
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (!it.value().is_string()) continue;
      std::string token = it.value().get<std::string>();
      // Keys are labels and values are tokens. rfind with position 0 is a starts-with test, so
      // "Raise 50%" with "B50" becomes "R50", while "Bet 50%" with "B50" stays. Tokens that
      // already start with R are left alone.
      if (trim_upper(it.key()).rfind("RAISE", 0) == 0 && !token.empty() && token[0] == 'B') {
        token[0] = 'R';
        it.value() = token;
        changed = true;
      }
    }
    if (changed) {
      // Written compactly, with non-ASCII characters escaped.
      conn.execute("UPDATE solver_reports SET action_token_map_json = ? WHERE id = ?",
                   {map.dump(-1, ' ', true), r[0].as_int()});
      changed_any = true;
    }
  }
  // Set even when no map changed, so the reports are not scanned again on the next open.
  set_setting(conn, kRaiseTokenLabelsMarker, "1");
  conn.commit();
  if (changed_any) {
    // The hook runs after the commit, so a cache refilled from the database sees the corrected
    // maps. It is copied under the lock and called outside it; otherwise a hook that registers
    // another hook would deadlock on the mutex.
    std::function<void()> hook;
    {
      std::lock_guard lock(g_hook_mu);
      hook = g_report_cache_clear_hook;
    }
    if (hook) hook();
  }
}

// Hands built before the preflop facts existed have node facts but no preflop
// facts: mark them unbuilt so the normal builder fills both. Runs once per file.
void backfill_preflop_facts(Conn& conn) {
  if (marker_set(conn, kPreflopFactsBackfillMarker)) return;
  bool empty = conn.execute("SELECT 1 FROM hand_preflop_facts LIMIT 1").empty();
  // Both conditions matter: an empty facts table alone is also what a new file looks like, and
  // there nothing needs a reset. If any preflop fact exists, the built flags are left as they are.
  if (empty && any_hand_built(conn)) {
    conn.execute("UPDATE hands SET node_facts_built = 0 WHERE node_facts_built <> 0");
  }
  set_setting(conn, kPreflopFactsBackfillMarker, "1");
  conn.commit();
}

// Marks every built hand unbuilt, once per file, whatever facts are stored. When the preflop step
// has just reset the flags, no built hand is left and only the marker is written.
void rebuild_facts_for_position_renaming(Conn& conn) {
  if (marker_set(conn, kPositionsMarker)) return;
  if (any_hand_built(conn)) {
    conn.execute("UPDATE hands SET node_facts_built = 0 WHERE node_facts_built <> 0");
  }
  set_setting(conn, kPositionsMarker, "1");
  conn.commit();
}

// Tables whose ids are referred to by value, and tables whose rows depend on
// such a parent, parents first.
const char* const kKeyTables[] = {
    "player_identities", "player_identity_aliases", "tags", "hand_tags", "spots", "rulesets",
    "strategy_rules", "custom_stats", "texture_buckets", "solver_reports", "solver_report_flops",
    "train_drills", "train_puzzles", "train_routines", "sizing_configs", "player_groups",
    "player_group_members"};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The CREATE TABLE statement of `table` in the schema script (without the
// trailing semicolon), or "" when the script has none.
std::string schema_table_ddl(const std::string& table) {
  std::string_view script = schema_sql();
  // The trailing " (" makes the name match whole, so one table can't pick up another whose name
  // merely begins the same way. The schema script must keep exactly this spelling and spacing, or
  // the table is silently left out of the upgrade.
  std::string head = "CREATE TABLE IF NOT EXISTS " + table + " (";
  std::size_t start = script.find(head);
  if (start == std::string_view::npos) return "";
  // The definition is cut at the first semicolon, so none may appear inside a key table's
  // definition, not even in a comment.
  std::size_t end = script.find(';', start);
  if (end == std::string_view::npos) return "";
  return std::string(script.substr(start, end - start));
}

// Files made before ids were protected from reuse have key tables without
// AUTOINCREMENT and dependent tables without ON DELETE CASCADE. Rebuild those
// tables with the current definitions (rows and ids kept), and drop dependent
// rows whose parent is already gone (they would otherwise attach to the next
// parent created with the same id). A failure leaves the file as it was.
void upgrade_key_tables(LockingConnection& conn) {
  std::vector<std::pair<std::string, std::string>> rebuild;  // table, new DDL
  for (const char* table : kKeyTables) {
    Value old_sql =
        conn.execute("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table})
            .scalar();
    std::string ddl = schema_table_ddl(table);
    // Skips tables this file doesn't have and tables the script doesn't define.
    if (!old_sql.is_text() || ddl.empty()) continue;
    std::string old_up = upper(old_sql.as_text());
    std::string new_up = upper(ddl);
    bool needs = false;
    // Compares the stored CREATE text with the script's. A table is rebuilt when the new text has
    // a feature that the old text lacks entirely; after the rebuild SQLite stores the new text, so
    // the next open finds nothing to do.
    for (const char* feature : {"AUTOINCREMENT", "ON DELETE CASCADE"}) {
      if (new_up.find(feature) != std::string::npos && old_up.find(feature) == std::string::npos)
        needs = true;
    }
    if (needs) rebuild.emplace_back(table, ddl);
  }
  if (rebuild.empty()) return;

  // SQLite ignores a change of foreign_keys inside a transaction, so any open one must end first.
  conn.commit();
  // With enforcement on, DROP TABLE first deletes the table's rows, which would cascade into
  // dependent tables or fail on them.
  conn.execute("PRAGMA foreign_keys = OFF");
  try {
    // An explicit BEGIN is needed because CREATE, DROP and ALTER don't open a transaction by
    // themselves; without it, the first CREATE would be stored at once and could not be rolled
    // back.
    conn.execute("BEGIN");
    for (const auto& [table, ddl] : rebuild) {
      std::string temp = "th_upgrade_" + table;
      std::string create = ddl;
      // Only the head up to the table name is replaced: "CREATE TABLE IF NOT EXISTS tags ("
      // becomes CREATE TABLE "th_upgrade_tags" ( and the column list stays as written.
      create.replace(0, ("CREATE TABLE IF NOT EXISTS " + table).size(),
                     "CREATE TABLE \"" + temp + "\"");
      conn.execute(create);
      std::set<std::string> old_cols = column_names(conn, table);
      std::string cols;
      for (const Row& r : conn.execute("PRAGMA table_info(\"" + temp + "\")")) {
        const std::string& name = r["name"].as_text();
        // Columns are copied by name because their order can differ: ALTER TABLE puts added ones
        // at the end. A column missing from the old table takes its default, and one missing from
        // the new definition is not carried over.
        if (!old_cols.count(name)) continue;
        if (!cols.empty()) cols += ", ";
        cols += "\"" + name + "\"";
      }
      conn.execute("INSERT INTO \"" + temp + "\" (" + cols + ") SELECT " + cols + " FROM \"" +
                   table + "\"");
      // Dropping the old table frees its name for the rename. Other tables refer to it by name, so
      // their foreign keys then point at the new table.
      conn.execute("DROP TABLE \"" + table + "\"");
      conn.execute("ALTER TABLE \"" + temp + "\" RENAME TO \"" + table + "\"");
    }
    // Runs after all rebuilds, so each parent is in its final form. Enforcement is off and these
    // deletes don't cascade; the parents-first order of kKeyTables lets a later pass remove
    // rebuilt dependents of rows deleted earlier.
    for (const auto& [table, ddl] : rebuild) {
      for (const Row& fk : conn.execute("PRAGMA foreign_key_list(\"" + table + "\")")) {
        if (upper(fk["on_delete"].as_text()) != "CASCADE") continue;
        const std::string& from = fk["from"].as_text();
        // SQLite reports a null target when the foreign key names only the parent table and means
        // its primary key. For an INTEGER PRIMARY KEY that is the rowid.
        std::string to = fk["to"].is_text() ? fk["to"].as_text() : "rowid";
        // A null reference means no parent, and such rows must stay. The explicit test is needed
        // because NULL NOT IN an empty set is true in SQLite, so an empty parent table would
        // otherwise delete them.
        conn.execute("DELETE FROM \"" + table + "\" WHERE \"" + from + "\" IS NOT NULL AND \"" +
                     from + "\" NOT IN (SELECT \"" + to + "\" FROM \"" + fk["table"].as_text() +
                     "\")");
      }
    }
    conn.commit();
    spdlog::info("rebuilt {} tables so deleted ids are never reused", rebuild.size());
  } catch (const DbError& e) {
    // Undoes every table of the batch, not just the one that failed. The error is not passed on,
    // so the database still opens with its old tables.
    conn.rollback();
    spdlog::warn("could not rebuild tables to protect ids ({}: {}); keeping them as they are",
                 e.kind(), e.what());
  }
  // Reached after both commit and rollback, when no transaction is open and the setting can take
  // effect again.
  conn.execute("PRAGMA foreign_keys = ON");
  // Indexes of the rebuilt tables went with the old tables.
  conn.executescript("BEGIN;\n" + std::string(schema_sql()) + "\nCOMMIT;");
}

}  // namespace

const std::vector<AddedColumn>& added_columns() {
  // A NOT NULL entry must also have a non-null default, since SQLite refuses to add such a column
  // without one. Entries are applied in list order.
  static const std::vector<AddedColumn> kColumns = {
      {"hand_actions", "pot_before", "REAL"},
      {"hand_actions", "bet_pct_pot", "REAL"},
      {"hands", "flop_cards", "TEXT"},
      {"hands", "pot_type", "TEXT"},
      {"hands", "aggressor_player_id", "INTEGER"},
      {"hands", "hero_position", "TEXT"},
      {"hands", "hero_net_result", "REAL"},
      {"hands", "hero_saw_showdown", "INTEGER"},
      {"hands", "hero_ev_result", "REAL"},
      {"hands", "pot_wins_backfilled", "INTEGER NOT NULL DEFAULT 0"},
      {"hands", "node_facts_built", "INTEGER NOT NULL DEFAULT 0"},
      {"postflop_drill_results", "grading_tier", "TEXT"},
      {"postflop_drill_results", "action_tier", "TEXT"},
      {"postflop_drill_results", "ev_loss_bb", "REAL"},
      {"postflop_drill_results", "baseline_label", "TEXT"},
      {"train_decisions", "exp_fold", "REAL"},
      {"train_decisions", "exp_passive", "REAL"},
      {"train_decisions", "exp_aggr", "REAL"},
      {"train_decisions", "hero_class", "TEXT"},
      {"train_decisions", "is_weak", "INTEGER"},
      {"train_decisions", "facing", "INTEGER"},
      {"train_decisions", "difficulty", "TEXT"},
      {"train_decisions", "sizing_config_id", "INTEGER"},
      {"train_decisions", "origin", "TEXT NOT NULL DEFAULT 'desktop'"},
      {"train_routines", "uuid", "TEXT"},
      {"sizing_configs", "uuid", "TEXT"},
      {"train_drills", "sizing_config_id", "INTEGER"},
      {"train_drills", "tags", "TEXT"},
      {"train_drills", "hand_filter", "TEXT"},
      {"train_drills", "focus_line", "TEXT"},
      {"train_drills", "focus_class", "TEXT"},
      {"train_drills", "uuid", "TEXT"},
      {"hand_decision_ev", "off_tree", "INTEGER NOT NULL DEFAULT 0"},
      {"hand_decision_ev", "mistake_kind", "TEXT"},
      {"hand_decision_ev", "save_path", "TEXT"},
      {"hand_decision_ev", "source", "TEXT"},
      {"hand_decision_ev", "tier", "TEXT"},
      {"hand_decision_ev", "taken_freq", "REAL"},
      {"hand_decision_ev", "unpriced_reason", "TEXT"},
      // Later additions: import stamps, stored player counts, the tournament mark.
      {"hands", "parser_version", "INTEGER"},
      {"hands", "num_players", "INTEGER"},
      {"hands", "num_dealt", "INTEGER"},
      {"hands", "is_tournament", "INTEGER NOT NULL DEFAULT 0"},
  };
  return kColumns;
}

void ensure_columns(Conn& conn) {
  std::set<std::string> tables = table_names(conn);
  std::string current;
  std::set<std::string> have;
  for (const AddedColumn& c : added_columns()) {
    // A missing table is left to the schema script, which runs next. On a new file this skips
    // every entry.
    if (!tables.count(c.table)) continue;
    // Columns are read again only when the table changes from one entry to the next. The list
    // returns to hands at its end, and that second read also sees the columns added earlier in
    // this transaction.
    if (current != c.table) {
      current = c.table;
      have = column_names(conn, current);
    }
    if (have.count(c.column)) continue;
    // All additions in one transaction (one disk flush).
    if (!conn.in_transaction()) conn.execute("BEGIN");
    conn.execute(std::string("ALTER TABLE \"") + c.table + "\" ADD COLUMN \"" + c.column + "\" " +
                 c.declaration);
    have.insert(c.column);
  }
  conn.commit();
}

// The order matters. CREATE TABLE IF NOT EXISTS never alters an existing table, so missing columns
// are added first, and the later steps use them: uuid for the sync ids, hero_net_result for the
// reset, node_facts_built for the rebuilds. Each step commits its own work, so after a failure the
// next open resumes with the steps not yet done.
void run_migrations(LockingConnection& conn) {
  ensure_columns(conn);
  // One transaction for the whole script: a new file gets its tables with one
  // disk flush instead of one per statement.
  conn.executescript("BEGIN;\n" + std::string(schema_sql()) + "\nCOMMIT;");
  ensure_sync_uuids(conn);
  migrate_ohh_json_out_of_hands(conn);
  bootstrap_default_identity(conn);
  reset_results_for_uncalled_bet_fix(conn);
  fix_raise_action_token_labels(conn);
  backfill_preflop_facts(conn);
  rebuild_facts_for_position_renaming(conn);
  upgrade_key_tables(conn);
}

// If a migration throws, the unique_ptr destroys the connection, which closes it and discards the
// unfinished step. Steps already committed stay in the file.
std::unique_ptr<LockingConnection> connect(const std::string& path, double busy_timeout_s) {
  auto conn = std::make_unique<LockingConnection>(path, busy_timeout_s);
  run_migrations(*conn);
  return conn;
}

void set_report_cache_clear_hook(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mu);
  g_report_cache_clear_hook = std::move(hook);
}

// The th:: qualifier is required: an unqualified call would find this function itself and recurse
// without end.
std::string builtin_uuid(std::string_view name) { return th::builtin_uuid(name); }

}  // namespace th::db
