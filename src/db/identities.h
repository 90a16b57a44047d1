// Player identities: named sets of (site name, screen name) aliases, one of
// them active per database. A screen name on a site belongs to at most one
// identity. Every write commits at once.
//
// Thread-safe as the connection passed in is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/connection.h"

namespace th::db {

struct Alias {
  std::string site_name;
  std::string screen_name;
  bool operator==(const Alias&) const = default;
  bool operator<(const Alias& o) const {
    return site_name != o.site_name ? site_name < o.site_name : screen_name < o.screen_name;
  }
};

struct PlayerIdentity {
  int64_t id = 0;
  std::string name;
  std::vector<Alias> aliases;  // by site name, then screen name
};

// JSON form: id, name, aliases (site_name, screen_name), is_active.
Json identity_json(const PlayerIdentity& identity, std::optional<int64_t> active_id);

std::vector<PlayerIdentity> list_identities(Conn& conn);  // by name, then id
std::optional<PlayerIdentity> get_identity(Conn& conn, int64_t id);
int64_t create_identity(Conn& conn, const std::string& name);
void rename_identity(Conn& conn, int64_t id, const std::string& name);
// Deletes the identity and its aliases.
void delete_identity(Conn& conn, int64_t id);
// Gives (site, screen) to `identity_id`, taking it from whichever identity held
// it. Returns the id of the identity that lost it, if another one did.
std::optional<int64_t> add_alias(Conn& conn, int64_t identity_id, const std::string& site_name,
                                 const std::string& screen_name);
// Removes (site, screen) from whichever identity holds it; returns that
// identity's id, or nullopt when no identity held it.
std::optional<int64_t> remove_alias(Conn& conn, const std::string& site_name, const std::string& screen_name);
// The identity holding (site, screen), if any.
std::optional<int64_t> alias_owner(Conn& conn, const std::string& site_name, const std::string& screen_name);
std::vector<Alias> identity_aliases(Conn& conn, int64_t identity_id);

std::optional<int64_t> get_active_identity_id(Conn& conn);
void set_active_identity_id(Conn& conn, int64_t id);

// Every distinct (site, seated name) with its seat count, the identity holding
// it and that identity's name; most seats first, at most `limit` rows.
Json observed_player_names(Conn& conn, int64_t limit = 500);

// Per-database markers of an unfinished identity re-tag.
inline constexpr const char* kRetagIncompleteKey = "identity_retag_incomplete";
void set_app_setting(Conn& conn, const std::string& key, const std::optional<std::string>& value);
std::optional<std::string> get_app_setting(Conn& conn, const std::string& key);

}  // namespace th::db
