/*
 * Turns a group request into a list of accounts with their percentages, and stores the named
 * groups such a request can refer to. resolve_group builds the exclusions first, then either
 * expands a saved group through aliases and attaches statistics, or scans the statistics table
 * against the thresholds. Both paths put their accounts through an ExclusionCheck that lives for
 * that one resolution. The functions that edit groups commit on the caller's connection, so
 * uncommitted work the caller already has there is committed along with theirs.
 */
#include "spots/population/groups.h"

#include <map>
#include <set>
#include <utility>

#include "common/error.h"
#include "common/text.h"
#include "db/identities.h"
#include "db/temp_table.h"

namespace th::spots {

namespace {

// Keys per stats query: 450 site/name pairs stay within the bound-value limit.
// Per-connection table of the accounts whose statistics a request reads.
constexpr const char* kMemberKeysTable = "population_member_keys";

// A zero denominator gives 0.0 rather than a division by zero; 45 of 180 gives 25.0.
double pct(int64_t part, int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// Reads columns by name, so a query feeding this must select them under these names. WWSF is
// divided by its opportunities, not by hands: 12 wins in 30 opportunities is 40.0 even for a
// player with 200 hands.
GroupMember member_from_row(const db::Row& r) {
  GroupMember m;
  m.site_name = r["site_name"].as_text();
  m.screen_name = r["screen_name"].as_text();
  m.hand_count = r["hand_count"].int_or(0);
  m.vpip_pct = pct(r["vpip_count"].int_or(0), m.hand_count);
  m.pfr_pct = pct(r["pfr_count"].int_or(0), m.hand_count);
  m.wwsf_pct = pct(r["wwsf_count"].int_or(0), r["wwsf_opportunities"].int_or(0));
  return m;
}

// Answers "is this key excluded?" for one resolution, looking the hero
// accounts up lazily: first the distinct names ever seated as hero (one index
// seek each), then, only for keys carrying such a name, whether that name was
// hero on the key's site.
class ExclusionCheck {
 public:
  // Keeps a reference to the connection, which must outlive the check, but copies the keys into a
  // set for lookup.
  ExclusionCheck(db::Conn& conn, const Exclusions& ex)
      : conn_(conn), keys_(ex.keys.begin(), ex.keys.end()), hero_(ex.hero_accounts) {}

  // Runs the tests from cheapest to dearest: the fixed keys, the hero names held in memory, the
  // remembered answers, and only then a query.
  bool excluded(const PlayerKey& key) {
    if (keys_.count(key)) return true;
    if (!hero_) return false;
    if (!hero_names_) load_hero_names();
    // The name set ignores the site, so only a miss settles the question. A hit may come from the
    // same name on another site, which the join below decides.
    if (!hero_names_->count(key.screen_name)) return false;
    auto it = memo_.find(key);
    if (it != memo_.end()) return it->second;
    bool hit = !conn_
                    .execute(
                        "SELECT 1 FROM hand_players hp JOIN hands h ON h.id = hp.hand_id"
                        " WHERE hp.is_hero = 1 AND hp.name = ? AND h.site_name = ? LIMIT 1",
                        {key.screen_name, key.site_name})
                    .fetchall()
                    .empty();
    // Both outcomes are remembered, so a name that was hero only on another site is not queried
    // again for this key.
    memo_.emplace(key, hit);
    return hit;
  }

 private:
  // Steps through the distinct names by asking for the smallest one greater than the last. With
  // rows Ann, Ann, Bob the queries return Ann, Bob and then nothing. The strict comparison skips
  // the repeats and makes the loop end.
  void load_hero_names() {
    hero_names_.emplace();
    auto row = conn_
                   .execute(
                       "SELECT name FROM hand_players WHERE is_hero = 1 AND name IS NOT NULL"
                       " ORDER BY name LIMIT 1")
                   .fetchone();
    while (row) {
      std::string name = (*row)[0].as_text();
      hero_names_->insert(name);
      row = conn_
                .execute(
                    "SELECT name FROM hand_players WHERE is_hero = 1 AND name > ?"
                    " ORDER BY name LIMIT 1",
                    {name})
                .fetchone();
    }
  }

  db::Conn& conn_;
  std::set<PlayerKey> keys_;
  bool hero_;
  // Unset means not loaded yet; an empty set means loaded with no hero found, so the scan is not
  // repeated.
  std::optional<std::set<std::string>> hero_names_;
  std::map<PlayerKey, bool> memo_;
};

// Trims both parts; drops members with an empty part and repeats.
std::vector<PlayerKey> clean_members(const std::vector<PlayerKey>& players) {
  std::vector<PlayerKey> out;
  std::set<PlayerKey> seen;
  for (const auto& p : players) {
    // Trimming comes before the duplicate test, so " Bob" and "Bob" on one site count as one
    // member.
    PlayerKey k{trim_unicode(p.site_name), trim_unicode(p.screen_name)};
    if (k.site_name.empty() || k.screen_name.empty()) continue;
    if (seen.insert(k).second) out.push_back(std::move(k));
  }
  return out;
}

// An unknown group and a group without members both give an empty list, so a caller that must tell
// them apart checks the group itself.
std::vector<PlayerKey> stored_members(db::Conn& conn, int64_t id) {
  std::vector<PlayerKey> out;
  for (const auto& r : conn.execute(
           "SELECT site_name, screen_name FROM player_group_members WHERE group_id = ?"
           " ORDER BY screen_name, site_name",
           {id})) {
    out.push_back({r[0].as_text(), r[1].as_text()});
  }
  return out;
}

bool group_exists(db::Conn& conn, int64_t id) {
  return conn.execute("SELECT 1 FROM player_groups WHERE id = ?", {id}).fetchone().has_value();
}

// Throws Conflict when a group other than `self` is named `name`.
void require_free_name(db::Conn& conn, const std::string& name, std::optional<int64_t> self) {
  auto row = conn.execute("SELECT id FROM player_groups WHERE name = ?", {name}).fetchone();
  // A rename passes its own id as self and may keep its current name; creation passes none, so a
  // match of any id is a conflict.
  if (row && (!self || (*row)[0].as_int() != *self)) {
    throw Conflict("A group named '" + name + "' already exists");
  }
}

// Leaves the commit to the caller. A conflicting row adds 0 to the sum, so three members of which
// one is already stored give 2.
int64_t insert_members(db::Conn& conn, int64_t id, const std::vector<PlayerKey>& members) {
  int64_t added = 0;
  for (const auto& m : members) {
    added += conn.execute(
                     "INSERT INTO player_group_members (group_id, site_name, screen_name)"
                     " VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                     {id, m.site_name, m.screen_name})
                 .rowcount;
  }
  return added;
}

}  // namespace

Json member_json(const GroupMember& m) {
  Json out;
  out["site_name"] = m.site_name;
  out["screen_name"] = m.screen_name;
  out["hand_count"] = m.hand_count;
  out["vpip_pct"] = m.vpip_pct;
  out["pfr_pct"] = m.pfr_pct;
  out["wwsf_pct"] = m.wwsf_pct;
  return out;
}

Json group_json(const PlayerGroup& g) {
  Json members = Json::array();
  for (const auto& m : g.members) {
    members.push_back(Json{{"site_name", m.site_name}, {"screen_name", m.screen_name}});
  }
  Json out;
  out["id"] = g.id;
  out["name"] = g.name;
  // An absent description is written as an explicit null, so the key is present either way.
  out["description"] = g.description ? Json(*g.description) : Json(nullptr);
  out["members"] = std::move(members);
  out["member_count"] = g.members.size();
  return out;
}

Exclusions group_exclusions(db::Conn& conn, bool exclude_active_identity) {
  Exclusions ex;
  if (!exclude_active_identity) return ex;
  std::optional<int64_t> active = db::get_active_identity_id(conn);
  // With no active identity, or an id that finds no identity, nothing is excluded, and the hero
  // rule stays off as well.
  if (!active || !db::get_identity(conn, *active)) return ex;
  for (const auto& a : db::identity_aliases(conn, *active)) ex.keys.push_back({a.site_name, a.screen_name});
  ex.hero_accounts = ex.keys.empty();
  return ex;
}

std::vector<GroupMember> group_filter(db::Conn& conn, const GroupParams& p, const Exclusions& exclude) {
  ExclusionCheck check(conn, exclude);
  std::vector<GroupMember> out;
  // An unset bound rejects nothing. Since a player without WWSF opportunities has 0.0 percent, a
  // wwsf_min of 40 drops that player.
  auto outside = [](double v, const std::optional<double>& lo, const std::optional<double>& hi) {
    return (lo && v < *lo) || (hi && v > *hi);
  };
  for (const auto& r : conn.execute(
           "SELECT site_name, screen_name, hand_count, vpip_count, pfr_count,"
           " wwsf_opportunities, wwsf_count FROM player_population_stats"
           " WHERE hand_count >= ? ORDER BY rowid",
           {p.min_hands})) {
    GroupMember m = member_from_row(r);
    if (outside(m.vpip_pct, p.vpip_min, p.vpip_max) || outside(m.pfr_pct, p.pfr_min, p.pfr_max) ||
        outside(m.wwsf_pct, p.wwsf_min, p.wwsf_max)) {
      continue;
    }
    // Comes after the thresholds because it may query the database, so rows already rejected cost
    // no lookup.
    if (check.excluded({m.site_name, m.screen_name})) continue;
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<GroupMember> members_for_players(db::Conn& conn, const std::vector<PlayerKey>& players,
                                             const Exclusions& exclude) {
  ExclusionCheck check(conn, exclude);
  std::vector<PlayerKey> kept;
  for (const auto& p : players) {
    if (!check.excluded(p)) kept.push_back(p);
  }
  // The accounts reach SQL through a temporary table joined to the stats,
  // never as a long list of bound values.
  std::map<PlayerKey, GroupMember> found;
  if (!kept.empty()) {
    db::ScopedTempTable table(conn, kMemberKeysTable,
                              "site_name TEXT, screen_name TEXT, PRIMARY KEY (site_name, screen_name)");
    std::vector<db::Params> rows;
    rows.reserve(kept.size());
    for (const auto& p : kept) rows.push_back({p.site_name, p.screen_name});
    // A player listed twice in kept becomes one key here, yet still appears twice in the result,
    // which is built from kept.
    conn.executemany(std::string("INSERT OR IGNORE INTO temp.") + kMemberKeysTable +
                         " (site_name, screen_name) VALUES (?, ?)",
                     rows);
    // SQLite keeps the left table of a CROSS JOIN as the outer loop, so the query walks the
    // requested keys and looks up statistics for them instead of starting from the whole
    // statistics table.
    for (const auto& r : conn.execute(
             std::string("SELECT s.site_name, s.screen_name, s.hand_count, s.vpip_count, s.pfr_count,"
                         " s.wwsf_opportunities, s.wwsf_count FROM temp.") +
             kMemberKeysTable +
             " k CROSS JOIN player_population_stats s"
             " ON s.site_name = k.site_name AND s.screen_name = k.screen_name")) {
      GroupMember m = member_from_row(r);
      // The key is copied out before m is moved into the map.
      PlayerKey key{m.site_name, m.screen_name};
      found.emplace(std::move(key), std::move(m));
    }
  }
  std::vector<GroupMember> out;
  out.reserve(kept.size());
  // The join promises no order, so the result follows kept. Rows are copied rather than moved out
  // of found, because a repeated player needs the same row again.
  for (const auto& p : kept) {
    auto it = found.find(p);
    if (it != found.end()) {
      out.push_back(it->second);
    } else {
      out.push_back(GroupMember{p.site_name, p.screen_name});
    }
  }
  return out;
}

std::vector<PlayerKey> expand_through_aliases(db::Conn& conn, const std::vector<PlayerKey>& players) {
  std::vector<PlayerKey> out;
  std::set<PlayerKey> seen;
  std::map<int64_t, std::vector<db::Alias>> aliases_of;
  for (const auto& p : players) {
    // Listed players and added aliases share one seen set. If A, B and C belong to one identity,
    // the input A, B gives A, B, C: B arrives as an alias of A and is skipped on its own turn.
    if (!seen.insert(p).second) continue;
    out.push_back(p);
    std::optional<int64_t> owner = db::alias_owner(conn, p.site_name, p.screen_name);
    if (!owner) continue;
    auto it = aliases_of.find(*owner);
    if (it == aliases_of.end()) it = aliases_of.emplace(*owner, db::identity_aliases(conn, *owner)).first;
    for (const auto& a : it->second) {
      PlayerKey k{a.site_name, a.screen_name};
      if (seen.insert(k).second) out.push_back(std::move(k));
    }
  }
  return out;
}

std::vector<PlayerKey> resolve_group_players(db::Conn& conn, int64_t group_id) {
  if (!group_exists(conn, group_id)) return {};
  return expand_through_aliases(conn, stored_members(conn, group_id));
}

std::vector<GroupMember> resolve_group(db::Conn& conn, const GroupParams& params) {
  Exclusions ex = group_exclusions(conn, params.exclude_active_identity);
  if (params.group_id) {
    // resolve_group_players returns an empty list for an unknown id, which would look like a group
    // without members, so the id is checked here first.
    if (!group_exists(conn, *params.group_id)) {
      throw NotFound("Unknown group_id: " + std::to_string(*params.group_id));
    }
    // Exclusions apply after the expansion, so an excluded account that came in only as an alias
    // is dropped too.
    return members_for_players(conn, resolve_group_players(conn, *params.group_id), ex);
  }
  return group_filter(conn, params, ex);
}

PlayerGroup create_group(db::Conn& conn, const std::string& name,
                         const std::optional<std::string>& description,
                         const std::vector<PlayerKey>& members) {
  std::string trimmed = trim_unicode(name);
  // Tested after trimming, so a name of nothing but spaces is refused as well.
  if (trimmed.empty()) throw BadRequest(kGroupNeedsName);
  require_free_name(conn, trimmed, std::nullopt);
  PlayerGroup g;
  g.name = trimmed;
  g.description = description;
  g.members = clean_members(members);
  // The group row and its members form one transaction: if a member insert fails, the rollback
  // removes the group row too.
  try {
    // The new id is taken before the members are inserted, since they need it as their group_id
    // and their own inserts can change the last row id.
    g.id = conn.execute("INSERT INTO player_groups (name, description) VALUES (?, ?)",
                        {g.name, g.description})
               .lastrowid;
    insert_members(conn, g.id, g.members);
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return g;
}

std::vector<PlayerGroup> list_groups(db::Conn& conn) {
  std::vector<PlayerGroup> out;
  for (const auto& r : conn.execute("SELECT id, name, description FROM player_groups ORDER BY name")) {
    out.push_back({r[0].as_int(), r[1].as_text(), r[2].opt_text(), {}});
  }
  std::map<int64_t, PlayerGroup*> by_id;
  // These pointers stay valid only because out no longer grows; adding a group after this point
  // could move the elements.
  for (auto& g : out) by_id[g.id] = &g;
  // One query serves the whole list. Its order carries over to each group, as members are appended
  // in the order they arrive.
  for (const auto& r : conn.execute(
           "SELECT group_id, site_name, screen_name FROM player_group_members"
           " ORDER BY screen_name, site_name")) {
    auto it = by_id.find(r[0].as_int());
    if (it != by_id.end()) it->second->members.push_back({r[1].as_text(), r[2].as_text()});
  }
  return out;
}

std::optional<PlayerGroup> get_group(db::Conn& conn, int64_t id) {
  auto row = conn.execute("SELECT id, name, description FROM player_groups WHERE id = ?", {id}).fetchone();
  if (!row) return std::nullopt;
  return PlayerGroup{(*row)[0].as_int(), (*row)[1].as_text(), (*row)[2].opt_text(),
                     stored_members(conn, id)};
}

bool rename_group(db::Conn& conn, int64_t id, const std::string& name,
                  const std::optional<std::string>& description) {
  // Checked before the name, so an unknown id returns false even when the wanted name is in use.
  if (!group_exists(conn, id)) return false;
  std::string trimmed = trim_unicode(name);
  require_free_name(conn, trimmed, id);
  conn.execute("UPDATE player_groups SET name = ?, description = ? WHERE id = ?",
               {trimmed, description, id});
  conn.commit();
  return true;
}

bool delete_group(db::Conn& conn, int64_t id) {
  if (!group_exists(conn, id)) return false;
  // Member rows go first, so at no step do they carry the id of a group that is already gone.
  conn.execute("DELETE FROM player_group_members WHERE group_id = ?", {id});
  conn.execute("DELETE FROM player_groups WHERE id = ?", {id});
  conn.commit();
  return true;
}

int64_t add_members(db::Conn& conn, int64_t id, const std::vector<PlayerKey>& players) {
  int64_t added = 0;
  try {
    // All or nothing: a failure part-way also undoes the members inserted before it.
    added = insert_members(conn, id, clean_members(players));
    conn.commit();
  } catch (...) {
    conn.rollback();
    throw;
  }
  return added;
}

void remove_member(db::Conn& conn, int64_t id, const std::string& site_name,
                   const std::string& screen_name) {
  // Matches the names exactly as given, without the trimming add_members does, so pass them as
  // they are stored.
  conn.execute(
      "DELETE FROM player_group_members WHERE group_id = ? AND site_name = ? AND screen_name = ?",
      {id, site_name, screen_name});
  conn.commit();
}

std::vector<std::string> groups_for_player(db::Conn& conn, const std::string& site_name,
                                           const std::string& screen_name) {
  std::vector<std::string> out;
  // Looks only at stored members. A group that reaches this account just through alias expansion
  // is not listed.
  for (const auto& r : conn.execute(
           "SELECT g.name FROM player_groups g JOIN player_group_members m ON m.group_id = g.id"
           " WHERE m.site_name = ? AND m.screen_name = ? ORDER BY g.name",
           {site_name, screen_name})) {
    out.push_back(r[0].as_text());
  }
  return out;
}

}  // namespace th::spots
