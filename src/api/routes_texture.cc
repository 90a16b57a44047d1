// Saved flop-texture buckets: list, create (validated), seed the presets, delete.
#include "api/routes_texture.h"

#include <set>

#include "api/app_state.h"
#include "api/router.h"
#include "db/texture_buckets.h"
#include "texture/buckets.h"

namespace th::api {

namespace {

// The table keeps the rule as JSON text. Each row is turned into a TextureBucket with a parsed
// rule because bucket_to_json works on that type.
Reply list_buckets(Request& q) {
  Json buckets = Json::array();
  for (const auto& b : db::list_texture_buckets(*q.db_state->db)) {
    texture::TextureBucket bucket;
    bucket.id = b.id;
    bucket.name = b.name;
    bucket.description = b.description;
    bucket.owner = b.owner;
    bucket.rule = texture::rule_from_json_text(b.rule_json);
    buckets.push_back(texture::bucket_to_json(bucket));
  }
  return Json{{"buckets", buckets}};
}

Reply create_bucket(Request& q) {
  Inputs in(q);
  auto name = in.body_str("name", true);
  auto rule_json = in.body_object("rule", true);
  auto description = in.body_str("description");
  in.done();
  texture::TextureBucketRule rule;
  // The rule is parsed before anything is inserted, so a refused rule leaves no row behind.
  try {
    rule = texture::rule_from_json(*rule_json);
  } catch (const ValueError& e) {
    throw BadRequest(std::string(texture::kInvalidBucketRulePrefix) + e.what());
  }
  // The text stored is the parsed rule written out again, not the client's object. The owner stays
  // empty here, while seeded buckets carry "preset".
  int64_t id = db::insert_texture_bucket(*q.db_state->db, *name, description, std::nullopt,
                                         texture::rule_to_json(rule).dump());
  return Json{{"id", id}, {"name", *name}, {"flop_count", texture::matching_flop_count(rule)}};
}

// Can be repeated: presets whose name is already taken are skipped, whoever made that bucket. With
// presets A and B and a saved A, the reply lists B as created and A as skipped.
Reply seed_presets(Request& q) {
  db::Conn& conn = *q.db_state->db;
  std::set<std::string> taken;
  for (const auto& b : db::list_texture_buckets(conn)) taken.insert(b.name);
  Json created = Json::array();
  Json skipped = Json::array();
  for (const auto& preset : texture::bucket_presets()) {
    if (taken.count(preset.name)) {
      skipped.push_back(preset.name);
      continue;
    }
    int64_t id = db::insert_texture_bucket(conn, preset.name, preset.description, std::string("preset"),
                                           texture::rule_to_json(preset.rule).dump());
    // Keeps the set in step with the table, so a name occurring twice among the presets is
    // inserted once.
    taken.insert(preset.name);
    created.push_back(Json{{"id", id}, {"name", preset.name}, {"flop_count", texture::matching_flop_count(preset.rule)}});
  }
  return Json{{"created", created}, {"skipped", skipped}};
}

Reply delete_bucket(Request& q) {
  int64_t id = q.path_int("bucket_id");
  // A false result means no bucket was deleted; for id 7 the message is "Unknown bucket_id: 7".
  if (!db::delete_texture_bucket(*q.db_state->db, id)) throw NotFound("Unknown bucket_id: " + std::to_string(id));
  return Json{{"deleted", true}};
}

}  // namespace

void register_texture_bucket_routes(Router& r) {
  r.get("/texture-buckets", "list_texture_buckets", list_buckets);
  r.post("/texture-buckets", "create_texture_bucket", create_bucket);
  r.post("/texture-buckets/presets", "seed_texture_bucket_presets", seed_presets);
  r.del("/texture-buckets/{bucket_id:int}", "delete_texture_bucket", delete_bucket);
}

}  // namespace th::api
