/*
 * Keeps labels in a tags table and their use on hands in hand_tags. Each writing call runs its
 * statements inside one committed block, and the private helpers leave the commit to that block.
 * Applying a tag first settles the tag row, because its id is needed for the hand rows. A context
 * is dumped to JSON text on the way in and parsed again when the hands of a tag are listed.
 */
#include "strategy/tags.h"

#include "common/error.h"
#include "strategy/committed.h"

namespace th::strategy {

namespace {

// The query must select id, name and color under exactly these names.
Tag tag_from_row(const db::Row& row) {
  return Tag{row["id"].as_int(), row["name"].as_text(), row["color"].opt_text()};
}

// The tag with this exact name, created with `color` when missing.
// Leaves the write uncommitted.
Tag find_or_create_tag(db::Conn& conn, const std::string& name,
                       const std::optional<std::string>& color) {
  if (auto row = conn.execute("SELECT id, name, color FROM tags WHERE name = ?", {name}).fetchone()) {
    return tag_from_row(*row);
  }
  auto cur = conn.execute("INSERT INTO tags (name, color) VALUES (?, ?)", {name, color});
  // The new tag is built from the arguments and this insert's lastrowid, so no second query is
  // needed.
  return Tag{cur.lastrowid, name, color};
}

// The context is serialised once and the same text goes on each row. An empty hand list writes no
// rows, yet apply_tag_bulk has already found or created the tag by then. OR IGNORE skips rows that
// hit a uniqueness conflict instead of failing the batch.
void insert_hand_tags(db::Conn& conn, const std::vector<int64_t>& hand_ids, int64_t tag_id,
                      const std::optional<Json>& context) {
  std::optional<std::string> context_json;
  if (context) context_json = context->dump();
  std::vector<db::Params> rows;
  rows.reserve(hand_ids.size());
  for (int64_t hand_id : hand_ids) rows.push_back({hand_id, tag_id, context_json});
  if (rows.empty()) return;
  conn.executemany(
      "INSERT OR IGNORE INTO hand_tags (hand_id, tag_id, context_json) VALUES (?, ?, ?)", rows);
}

}  // namespace

Json to_json(const Tag& tag) {
  return Json{{"id", tag.id}, {"name", tag.name}, {"color", tag.color}};
}

Json to_json(const TaggedHand& hand) {
  return Json{{"hand_id", hand.hand_id}, {"context", hand.context}};
}

std::vector<Tag> list_tags(db::Conn& conn) {
  std::vector<Tag> out;
  for (const auto& row : conn.execute("SELECT id, name, color FROM tags ORDER BY name, id")) {
    out.push_back(tag_from_row(row));
  }
  return out;
}

bool delete_tag(db::Conn& conn, int64_t tag_id) {
  return committed(conn, [&] {
    // The hand rows go first, so none is left pointing at a deleted tag. The result depends on the
    // second delete alone.
    conn.execute("DELETE FROM hand_tags WHERE tag_id = ?", {tag_id});
    return conn.execute("DELETE FROM tags WHERE id = ?", {tag_id}).rowcount > 0;
  });
}

Tag apply_tag(db::Conn& conn, int64_t hand_id, const std::string& tag_name,
              const std::optional<std::string>& color, const std::optional<Json>& context) {
  return apply_tag_bulk(conn, {hand_id}, tag_name, color, context);
}

Tag apply_tag_bulk(db::Conn& conn, const std::vector<int64_t>& hand_ids,
                   const std::string& tag_name, const std::optional<std::string>& color,
                   const std::optional<Json>& context) {
  return committed(conn, [&] {
    Tag tag = find_or_create_tag(conn, tag_name, color);
    insert_hand_tags(conn, hand_ids, tag.id, context);
    return tag;
  });
}

bool remove_tag(db::Conn& conn, int64_t hand_id, int64_t tag_id) {
  return committed(conn, [&] {
    // Only the link is removed; the tag stays in tags even when no hand carries it any more.
    return conn.execute("DELETE FROM hand_tags WHERE hand_id = ? AND tag_id = ?", {hand_id, tag_id})
               .rowcount > 0;
  });
}

std::vector<Tag> tags_for_hand(db::Conn& conn, int64_t hand_id) {
  std::vector<Tag> out;
  auto rows = conn.execute(
      "SELECT t.id, t.name, t.color FROM hand_tags h JOIN tags t ON t.id = h.tag_id "
      "WHERE h.hand_id = ? ORDER BY t.name, t.id",
      {hand_id});
  for (const auto& row : rows) out.push_back(tag_from_row(row));
  return out;
}

std::vector<TaggedHand> hands_for_tag(db::Conn& conn, int64_t tag_id) {
  std::vector<TaggedHand> out;
  // rowid settles ties between equal tagged_at values, which keeps the order repeatable.
  auto rows = conn.execute(
      "SELECT hand_id, context_json FROM hand_tags WHERE tag_id = ? ORDER BY tagged_at, rowid",
      {tag_id});
  for (const auto& row : rows) {
    TaggedHand hand{row["hand_id"].as_int(), std::nullopt};
    if (auto text = row["context_json"].opt_text()) {
      // With exceptions turned off, bad text yields a discarded value, which becomes a ValueError
      // naming the hand. One unreadable context therefore fails the whole listing. A NULL column
      // never gets here and leaves the context unset.
      Json parsed = Json::parse(*text, nullptr, false);
      if (parsed.is_discarded()) {
        throw ValueError("stored tag context of hand " + std::to_string(hand.hand_id) +
                         " is not JSON");
      }
      hand.context = std::move(parsed);
    }
    out.push_back(std::move(hand));
  }
  return out;
}

}  // namespace th::strategy
