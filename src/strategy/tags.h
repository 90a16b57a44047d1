// Hand tags: free-form labels (a name and an optional colour) applied to
// hands one at a time or in bulk, each application optionally carrying the
// decision-node query that was on screen as a JSON context.
//
// Every function runs on the connection it is given and commits its writes
// before returning. Thread-safety: as the connection (db::Conn) is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "db/connection.h"

namespace th::strategy {

struct Tag {
  int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
};

struct TaggedHand {
  int64_t hand_id = 0;
  std::optional<Json> context;  // the stored context, parsed
};

Json to_json(const Tag& tag);
Json to_json(const TaggedHand& hand);

// Every tag, ordered by name.
std::vector<Tag> list_tags(db::Conn& conn);

// Deletes the tag and every hand-tag row that carries it. Returns false when
// no tag had the id (nothing changes then).
bool delete_tag(db::Conn& conn, int64_t tag_id);

// Applies the tag named `tag_name` (created with `color` when no tag has that
// exact name; an existing tag keeps its colour) to one hand. A hand that
// already carries the tag keeps its first row and context. Returns the tag.
Tag apply_tag(db::Conn& conn, int64_t hand_id, const std::string& tag_name,
              const std::optional<std::string>& color, const std::optional<Json>& context);

// apply_tag for many hands in one transaction, the same context on each.
Tag apply_tag_bulk(db::Conn& conn, const std::vector<int64_t>& hand_ids,
                   const std::string& tag_name, const std::optional<std::string>& color,
                   const std::optional<Json>& context);

// Takes the tag off the hand. Returns false when the hand did not carry it.
bool remove_tag(db::Conn& conn, int64_t hand_id, int64_t tag_id);

// The tags a hand carries, ordered by tag name.
std::vector<Tag> tags_for_hand(db::Conn& conn, int64_t hand_id);

// The hands carrying the tag, oldest tagging first.
std::vector<TaggedHand> hands_for_tag(db::Conn& conn, int64_t tag_id);

}  // namespace th::strategy
