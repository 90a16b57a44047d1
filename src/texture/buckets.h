// Texture buckets: user-named rules that pick out sets of flop classes.
//
// A rule is a conjunction of optional conditions on a flop's classification;
// an unset condition ignores its dimension. Which classes a bucket holds is
// always computed from its rule (never stored). This module holds the rule
// logic the bucket routes and the `texture_buckets` table rely on: reading and
// validating the JSON form, writing it back, matching, counting, content
// hashes and the preset list. Storage and HTTP live with their layers.
//
// Thread-safe: pure functions over immutable data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "texture/flop.h"

namespace th::texture {

struct TextureBucketRule {
  std::optional<bool> paired;
  std::optional<bool> trips;
  std::optional<std::vector<std::string>> suitedness;      // codes "m", "r", "fd", "f1".."f3"
  std::optional<std::vector<std::string>> contains_ranks;  // rank characters
  std::optional<std::vector<std::string>> excludes_ranks;
  std::optional<std::string> high_card_min;  // rank character
  std::optional<std::string> high_card_max;
  std::optional<std::vector<int>> broadway_count;  // entries 0..3
  std::optional<std::string> paired_rank_min;
  std::optional<std::string> paired_rank_max;

  bool operator==(const TextureBucketRule&) const = default;
};

struct TextureBucket {
  std::optional<std::int64_t> id;  // absent until stored
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> owner;  // "preset" for seeded buckets
  TextureBucketRule rule;
};

struct BucketPreset {
  std::string name;
  std::string description;
  TextureBucketRule rule;
};

// Reads a rule from its JSON form (an object; keys other than the ten rule keys
// are ignored; null means unset). Throws th::ValueError with the failure's text:
// "invalid rank '{rank}' in {field}" for a bad rank in contains_ranks,
// excludes_ranks, high_card_min, high_card_max, paired_rank_min or
// paired_rank_max; "broadway_count entries must be 0..3"; "invalid suitedness
// code '{code}'"; "{field} must be ..." for a value of the wrong type; "rule
// must be an object". Used for request bodies and for stored rule_json alike.
TextureBucketRule rule_from_json(const Json& j);

// Reads a stored `rule_json` text with the same validation; text that is not
// JSON fails with "rule is not valid JSON".
TextureBucketRule rule_from_json_text(const std::string& text);

// The create route's 400 detail for a rule that failed validation:
// "Invalid bucket rule: " followed by the failure's text.
inline constexpr const char* kInvalidBucketRulePrefix = "Invalid bucket rule: ";

// Checks a rule built in code the same way; throws as rule_from_json.
void validate_rule(const TextureBucketRule& rule);

// The JSON form with all ten keys in declaration order, unset ones null (the
// stored `rule_json`).
Json rule_to_json(const TextureBucketRule& rule);

// Only the conditions that are set, in declaration order (the list answer).
Json rule_to_json_set_only(const TextureBucketRule& rule);

// True when every set condition holds. Conditions are tested in declaration
// order; rank bounds compare rank values.
bool matches(const TextureBucketRule& rule, const FlopClassification& flop);

// Keys of the universe (the shared one when null) whose classes match, in
// universe order.
std::vector<std::string> matching_flop_keys(const TextureBucketRule& rule,
                                            const FlopUniverse* universe = nullptr);

// Number of matching classes in the shared universe.
int matching_flop_count(const TextureBucketRule& rule);

// Sum of the raw-deal weights of the matching classes (22,100 for an empty rule).
int matching_flop_weight(const TextureBucketRule& rule);

// Content hash of a rule: first 16 hex digits of SHA-256 over the compact form
// of rule_to_json. Equal rules give equal keys.
std::string rule_key(const TextureBucketRule& rule);

// One entry of the bucket list answer: id, name, description, rule (only the
// set conditions) and flop_count (matching classes).
Json bucket_to_json(const TextureBucket& bucket);

// The ten seeded presets in seeding order.
const std::vector<BucketPreset>& bucket_presets();

}  // namespace th::texture
