/*
 * Lists, inserts and deletes rows of the texture_buckets table, passing the rule JSON through
 * unparsed; both writes commit before they return.
 */
#include "db/texture_buckets.h"

namespace th::db {

std::vector<StoredBucket> list_texture_buckets(Conn& conn) {
  std::vector<StoredBucket> out;
  for (const Row& r :
       conn.execute("SELECT id, name, description, owner, rule_json FROM texture_buckets ORDER BY name, id")) {
    // A NULL name reads as empty and a NULL rule as "{}", while a NULL description or owner stays
    // nullopt.
    out.push_back({r[0].as_int(), r[1].text_or(""), r[2].opt_text(), r[3].opt_text(), r[4].text_or("{}")});
  }
  return out;
}

int64_t insert_texture_bucket(Conn& conn, const std::string& name, const std::optional<std::string>& description,
                              const std::optional<std::string>& owner, const std::string& rule_json) {
  int64_t id = conn.execute("INSERT INTO texture_buckets (name, description, owner, rule_json) VALUES (?, ?, ?, ?)",
                            {Value(name), Value(description), Value(owner), Value(rule_json)})
                   .lastrowid;
  conn.commit();
  return id;
}

bool delete_texture_bucket(Conn& conn, int64_t id) {
  int64_t n = conn.execute("DELETE FROM texture_buckets WHERE id = ?", {Value(id)}).rowcount;
  conn.commit();
  // An unknown id deletes zero rows, which gives false; the commit has run either way.
  return n > 0;
}

}  // namespace th::db
