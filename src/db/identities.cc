/*
 * Keeps player identities, their aliases and per-database settings as rows of SQLite tables,
 * reached through whatever Conn the caller passes; no state is held here. Reads copy rows into
 * structs or JSON, and identity reads fill the alias list with a second query. Each write relies
 * on the implicit transaction opened by its first statement and ends with commit(), so it also
 * commits whatever the caller had left open on that connection. The active identity is one
 * settings row holding the id as decimal text.
 */
#include "db/identities.h"

#include "common/error.h"

namespace th::db {

Json identity_json(const PlayerIdentity& identity, std::optional<int64_t> active_id) {
  Json aliases = Json::array();
  for (const auto& a : identity.aliases) aliases.push_back(Json{{"site_name", a.site_name}, {"screen_name", a.screen_name}});
  Json out;
  out["id"] = identity.id;
  out["name"] = identity.name;
  out["aliases"] = aliases;
  out["is_active"] = active_id && *active_id == identity.id;
  return out;
}

std::vector<Alias> identity_aliases(Conn& conn, int64_t identity_id) {
  std::vector<Alias> out;
  for (const Row& r : conn.execute(
           "SELECT site_name, screen_name FROM player_identity_aliases WHERE identity_id = ?"
           " ORDER BY site_name, screen_name",
           {Value(identity_id)})) {
    out.push_back({r[0].as_text(), r[1].as_text()});
  }
  return out;
}

std::vector<PlayerIdentity> list_identities(Conn& conn) {
  std::vector<PlayerIdentity> out;
  for (const Row& r : conn.execute("SELECT id, name FROM player_identities ORDER BY name, id")) {
    out.push_back({r[0].as_int(), r[1].text_or(""), {}});
  }
  // One more query per identity, so 10 identities cost 11 statements. Identities without aliases
  // keep an empty list.
  for (auto& identity : out) identity.aliases = identity_aliases(conn, identity.id);
  return out;
}

std::optional<PlayerIdentity> get_identity(Conn& conn, int64_t id) {
  auto row = conn.execute("SELECT id, name FROM player_identities WHERE id = ?", {Value(id)}).fetchone();
  if (!row) return std::nullopt;
  PlayerIdentity identity{(*row)[0].as_int(), (*row)[1].text_or(""), {}};
  identity.aliases = identity_aliases(conn, id);
  return identity;
}

int64_t create_identity(Conn& conn, const std::string& name) {
  int64_t id = conn.execute("INSERT INTO player_identities (name) VALUES (?)", {Value(name)}).lastrowid;
  conn.commit();
  return id;
}

void rename_identity(Conn& conn, int64_t id, const std::string& name) {
  conn.execute("UPDATE player_identities SET name = ? WHERE id = ?", {Value(name), Value(id)});
  conn.commit();
}

void delete_identity(Conn& conn, int64_t id) {
  // Aliases go first so that the delete passes foreign key checks even where the alias table lacks
  // ON DELETE CASCADE. Both deletes share one transaction, so neither is stored without the other.
  conn.execute("DELETE FROM player_identity_aliases WHERE identity_id = ?", {Value(id)});
  conn.execute("DELETE FROM player_identities WHERE id = ?", {Value(id)});
  conn.commit();
}

std::optional<int64_t> alias_owner(Conn& conn, const std::string& site_name, const std::string& screen_name) {
  auto row = conn.execute(
                     "SELECT identity_id FROM player_identity_aliases WHERE site_name = ? AND screen_name = ?",
                     {Value(site_name), Value(screen_name)})
                 .fetchone();
  if (!row) return std::nullopt;
  return (*row)[0].as_int();
}

std::optional<int64_t> add_alias(Conn& conn, int64_t identity_id, const std::string& site_name,
                                 const std::string& screen_name) {
  // Must be read before the delete below, which erases the record of who held the pair.
  std::optional<int64_t> previous = alias_owner(conn, site_name, screen_name);
  conn.execute("DELETE FROM player_identity_aliases WHERE site_name = ? AND screen_name = ?",
               {Value(site_name), Value(screen_name)});
  conn.execute("INSERT INTO player_identity_aliases (identity_id, site_name, screen_name) VALUES (?, ?, ?)",
               {Value(identity_id), Value(site_name), Value(screen_name)});
  conn.commit();
  // A pair moved from identity 3 to identity 7 returns 3. A pair that 7 already held, or that
  // nobody held, returns nullopt.
  if (previous && *previous != identity_id) return previous;
  return std::nullopt;
}

std::optional<int64_t> remove_alias(Conn& conn, const std::string& site_name, const std::string& screen_name) {
  std::optional<int64_t> owner = alias_owner(conn, site_name, screen_name);
  conn.execute("DELETE FROM player_identity_aliases WHERE site_name = ? AND screen_name = ?",
               {Value(site_name), Value(screen_name)});
  conn.commit();
  return owner;
}

std::optional<std::string> get_app_setting(Conn& conn, const std::string& key) {
  auto row = conn.execute("SELECT value FROM app_settings WHERE key = ?", {Value(key)}).fetchone();
  // A stored NULL reads the same as a missing key; an empty string is still a value.
  if (!row || (*row)[0].is_null()) return std::nullopt;
  return (*row)[0].as_text();
}

void set_app_setting(Conn& conn, const std::string& key, const std::optional<std::string>& value) {
  if (value) {
    // The upsert keeps one row per key: a second write replaces the value instead of failing on
    // the key.
    conn.execute("INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 {Value(key), Value(*value)});
  } else {
    conn.execute("DELETE FROM app_settings WHERE key = ?", {Value(key)});
  }
  conn.commit();
}

std::optional<int64_t> get_active_identity_id(Conn& conn) {
  auto v = get_app_setting(conn, "active_identity_id");
  if (!v) return std::nullopt;
  try {
    size_t used = 0;
    int64_t id = std::stoll(*v, &used);
    // stoll stops at the first character it can't use, so "12abc" parses as 12 with used = 2
    // against a size of 5 and is rejected. Text with no number, or one too large for the type,
    // throws and ends in the handler below.
    if (used != v->size()) return std::nullopt;
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void set_active_identity_id(Conn& conn, int64_t id) { set_app_setting(conn, "active_identity_id", std::to_string(id)); }

Json observed_player_names(Conn& conn, int64_t limit) {
  Json out = Json::array();
  // Seats are counted in the inner query before the joins, so the alias lookup runs once per
  // distinct name and not once per seat. The LEFT JOINs keep names that no identity holds.
  auto rows = conn.execute(
      "SELECT n.site_name, n.name, n.hand_count, a.identity_id, i.name AS identity_name"
      " FROM (SELECT h.site_name AS site_name, hp.name AS name, COUNT(*) AS hand_count"
      "       FROM hand_players hp JOIN hands h ON h.id = hp.hand_id"
      "       GROUP BY h.site_name, hp.name) n"
      " LEFT JOIN player_identity_aliases a ON a.site_name = n.site_name AND a.screen_name = n.name"
      " LEFT JOIN player_identities i ON i.id = a.identity_id"
      " ORDER BY n.hand_count DESC, n.site_name, n.name LIMIT ?",
      {Value(limit)});
  for (const Row& r : rows) {
    Json item;
    item["site_name"] = r[0].as_text();
    item["screen_name"] = r[1].as_text();
    item["hand_count"] = r[2].as_int();
    // Both columns must be present: an alias whose identity row is gone has an id but no name, and
    // is reported as held by nobody.
    bool held = !r[3].is_null() && !r[4].is_null();
    item["identity_id"] = held ? Json(r[3].as_int()) : Json(nullptr);
    item["identity_name"] = held ? Json(r[4].as_text()) : Json(nullptr);
    out.push_back(item);
  }
  return out;
}

}  // namespace th::db
