/*
 * Reads flop texture conditions from JSON, writes them back, and tests them against classified
 * flops. An unset field in a rule means no condition, and a flop must meet all the set ones.
 * Reading from JSON checks each value as it goes, while validate_rule applies the same value
 * checks to a rule built directly in code. Matching relies on those checks, since it takes the
 * first character of rank strings without looking at their length. Counts, weights and keys come
 * from running the matcher over a whole set of flop classes.
 */
#include "texture/buckets.h"

#include <algorithm>

#include "common/error.h"
#include "texture/content_hash.h"

namespace th::texture {
namespace {

// Codes are compared exactly, so case matters.
constexpr const char* kSuitednessCodes[] = {"m", "r", "fd", "f1", "f2", "f3"};

// A JSON value as it appears inside a message: strings bare, others as JSON.
std::string shown(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// The length test comes first, so r[0] is only read from a one-character string. Ten is written
// "T"; "10" is refused for its length.
bool is_rank(const std::string& r) { return r.size() == 1 && rank_value(r[0]) != 0; }

std::string bad_rank(const std::string& rank, const char* field) {
  return "invalid rank '" + rank + "' in " + field;
}

// An absent key and an explicit null both mean no condition. False is a real condition: "paired":
// false accepts only unpaired flops.
std::optional<bool> read_bool(const Json& j, const char* field) {
  if (!j.contains(field) || j[field].is_null()) return std::nullopt;
  if (!j[field].is_boolean()) throw ValueError(std::string(field) + " must be true, false or null");
  return j[field].get<bool>();
}

// The value must be text: the number 9 is refused even though "9" is a rank.
std::optional<std::string> read_rank(const Json& j, const char* field) {
  if (!j.contains(field) || j[field].is_null()) return std::nullopt;
  const Json& v = j[field];
  if (!v.is_string() || !is_rank(v.get<std::string>())) throw ValueError(bad_rank(shown(v), field));
  return v.get<std::string>();
}

// An empty list comes back as a set but empty value, distinct from nullopt, and the first bad
// entry rejects the whole list.
std::optional<std::vector<std::string>> read_ranks(const Json& j, const char* field) {
  if (!j.contains(field) || j[field].is_null()) return std::nullopt;
  const Json& v = j[field];
  if (!v.is_array()) throw ValueError(std::string(field) + " must be a list of ranks");
  std::vector<std::string> out;
  for (const Json& r : v) {
    if (!r.is_string() || !is_rank(r.get<std::string>())) throw ValueError(bad_rank(shown(r), field));
    out.push_back(r.get<std::string>());
  }
  return out;
}

void check_code(const std::string& code) {
  for (const char* c : kSuitednessCodes) {
    if (code == c) return;
  }
  throw ValueError("invalid suitedness code '" + code + "'");
}

void check_broadway(int n) {
  if (n < 0 || n > 3) throw ValueError("broadway_count entries must be 0..3");
}

// With set_only false an unset field is written as null, so the output has all ten keys; with true
// the key is left out. Reading either form back gives the same rule.
template <typename T>
void put(Json& j, const char* field, const std::optional<T>& v, bool set_only) {
  if (v) {
    j[field] = *v;
  } else if (!set_only) {
    j[field] = nullptr;
  }
}

Json to_json(const TextureBucketRule& r, bool set_only) {
  Json j = Json::object();
  put(j, "paired", r.paired, set_only);
  put(j, "trips", r.trips, set_only);
  put(j, "suitedness", r.suitedness, set_only);
  put(j, "contains_ranks", r.contains_ranks, set_only);
  put(j, "excludes_ranks", r.excludes_ranks, set_only);
  put(j, "high_card_min", r.high_card_min, set_only);
  put(j, "high_card_max", r.high_card_max, set_only);
  put(j, "broadway_count", r.broadway_count, set_only);
  put(j, "paired_rank_min", r.paired_rank_min, set_only);
  put(j, "paired_rank_max", r.paired_rank_max, set_only);
  return j;
}

// rank must not be empty, because its first character is what is searched for.
bool has_rank(const std::string& ranks, const std::string& rank) {
  return ranks.find(rank[0]) != std::string::npos;
}

}  // namespace

// Throws at the first bad field in reading order and ignores keys it does not know. Bounds are
// checked one at a time and not against each other, so high_card_min "K" with high_card_max "9" is
// accepted and simply matches no flop.
TextureBucketRule rule_from_json(const Json& j) {
  if (!j.is_object()) throw ValueError("rule must be an object");
  TextureBucketRule r;
  r.paired = read_bool(j, "paired");
  r.trips = read_bool(j, "trips");
  if (j.contains("suitedness") && !j["suitedness"].is_null()) {
    const Json& v = j["suitedness"];
    if (!v.is_array()) throw ValueError("suitedness must be a list of codes");
    std::vector<std::string> codes;
    for (const Json& c : v) {
      if (!c.is_string()) throw ValueError("invalid suitedness code '" + shown(c) + "'");
      check_code(c.get<std::string>());
      codes.push_back(c.get<std::string>());
    }
    r.suitedness = std::move(codes);
  }
  r.contains_ranks = read_ranks(j, "contains_ranks");
  r.excludes_ranks = read_ranks(j, "excludes_ranks");
  r.high_card_min = read_rank(j, "high_card_min");
  r.high_card_max = read_rank(j, "high_card_max");
  if (j.contains("broadway_count") && !j["broadway_count"].is_null()) {
    const Json& v = j["broadway_count"];
    if (!v.is_array()) throw ValueError("broadway_count must be a list of integers");
    std::vector<int> counts;
    for (const Json& n : v) {
      if (!n.is_number_integer()) throw ValueError("broadway_count entries must be 0..3");
      // The range is tested on the 64-bit value before narrowing. Cast to int first, 4294967297
      // would typically turn into 1 and pass as a valid count.
      const std::int64_t value = n.get<std::int64_t>();
      if (value < 0 || value > 3) throw ValueError("broadway_count entries must be 0..3");
      counts.push_back(static_cast<int>(value));
    }
    r.broadway_count = std::move(counts);
  }
  r.paired_rank_min = read_rank(j, "paired_rank_min");
  r.paired_rank_max = read_rank(j, "paired_rank_max");
  return r;
}

TextureBucketRule rule_from_json_text(const std::string& text) {
  // Parsing without exceptions lets broken syntax surface as a ValueError, the same type that bad
  // fields throw.
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) throw ValueError("rule is not valid JSON");
  return rule_from_json(j);
}

Json bucket_to_json(const TextureBucket& bucket) {
  Json j = Json::object();
  j["id"] = bucket.id;
  j["name"] = bucket.name;
  j["description"] = bucket.description;
  j["rule"] = rule_to_json_set_only(bucket.rule);
  // The count is worked out afresh on each call by scanning all flop classes, so it follows the
  // rule but costs a full pass per bucket.
  j["flop_count"] = matching_flop_count(bucket.rule);
  return j;
}

void validate_rule(const TextureBucketRule& r) {
  if (r.suitedness) {
    for (const std::string& c : *r.suitedness) check_code(c);
  }
  // The pairs hold pointers to the optionals, which avoids copying them: *list is the optional and
  // **list the vector inside it.
  for (const auto& [list, field] : {std::pair{&r.contains_ranks, "contains_ranks"},
                                    std::pair{&r.excludes_ranks, "excludes_ranks"}}) {
    if (!*list) continue;
    for (const std::string& rank : **list) {
      if (!is_rank(rank)) throw ValueError(bad_rank(rank, field));
    }
  }
  for (const auto& [rank, field] : {std::pair{&r.high_card_min, "high_card_min"},
                                    std::pair{&r.high_card_max, "high_card_max"},
                                    std::pair{&r.paired_rank_min, "paired_rank_min"},
                                    std::pair{&r.paired_rank_max, "paired_rank_max"}}) {
    if (*rank && !is_rank(**rank)) throw ValueError(bad_rank(**rank, field));
  }
  if (r.broadway_count) {
    for (int n : *r.broadway_count) check_broadway(n);
  }
}

Json rule_to_json(const TextureBucketRule& rule) { return to_json(rule, false); }

Json rule_to_json_set_only(const TextureBucketRule& rule) { return to_json(rule, true); }

// Returns at the first condition that fails, so a rule with nothing set matches every flop. Empty
// lists differ by field: an empty suitedness or broadway_count matches nothing, while an empty
// contains_ranks or excludes_ranks has no effect.
bool matches(const TextureBucketRule& r, const FlopClassification& f) {
  if (r.paired && f.paired != *r.paired) return false;
  if (r.trips && f.trips != *r.trips) return false;
  if (r.suitedness &&
      std::find(r.suitedness->begin(), r.suitedness->end(), f.suitedness) == r.suitedness->end()) {
    return false;
  }
  if (r.contains_ranks) {
    for (const std::string& rank : *r.contains_ranks) {
      if (!has_rank(f.ranks, rank)) return false;
    }
  }
  if (r.excludes_ranks) {
    for (const std::string& rank : *r.excludes_ranks) {
      if (has_rank(f.ranks, rank)) return false;
    }
  }
  // Ranks are compared through rank_value because the characters do not sort by strength: 'A'
  // comes before 'K' in ASCII. Both bounds are inclusive.
  if (r.high_card_min && f.high_card_value() < rank_value((*r.high_card_min)[0])) return false;
  if (r.high_card_max && f.high_card_value() > rank_value((*r.high_card_max)[0])) return false;
  if (r.broadway_count && std::find(r.broadway_count->begin(), r.broadway_count->end(),
                                    f.broadway_count()) == r.broadway_count->end()) {
    return false;
  }
  // Either bound demands a paired rank, so a flop without one fails even if paired itself is
  // unset. With bounds 8 and 9, a pair of nines passes and a pair of tens fails the upper test.
  if (r.paired_rank_min || r.paired_rank_max) {
    const std::optional<char> pr = f.paired_rank();
    if (!pr) return false;
    if (r.paired_rank_min && rank_value(*pr) < rank_value((*r.paired_rank_min)[0])) return false;
    if (r.paired_rank_max && rank_value(*pr) > rank_value((*r.paired_rank_max)[0])) return false;
  }
  return true;
}

std::vector<std::string> matching_flop_keys(const TextureBucketRule& rule,
                                            const FlopUniverse* universe) {
  // A null universe means the full shared set. Keys come back in the order of the universe's
  // classes.
  const FlopUniverse& u = universe ? *universe : all_flop_classifications();
  std::vector<std::string> keys;
  for (const FlopClassification& f : u.classes()) {
    if (matches(rule, f)) keys.push_back(f.key);
  }
  return keys;
}

int matching_flop_count(const TextureBucketRule& rule) {
  int n = 0;
  // The bool adds 1 for a match and 0 otherwise, so each class counts once whatever its weight.
  for (const FlopClassification& f : all_flop_classifications().classes()) n += matches(rule, f);
  return n;
}

// Sums the weights of the matching classes, where matching_flop_count adds one for each.
int matching_flop_weight(const TextureBucketRule& rule) {
  int n = 0;
  for (const FlopClassification& f : all_flop_classifications().classes()) {
    if (matches(rule, f)) n += f.weight();
  }
  return n;
}

// Uses the form with all ten keys, so a rule read with a missing key and one read with that key
// null get the same result.
std::string rule_key(const TextureBucketRule& rule) { return content_key(rule_to_json(rule)); }

const std::vector<BucketPreset>& bucket_presets() {
  // Built once, on the first call; initialisation of a local static is thread-safe, and the
  // returned reference stays valid afterwards.
  static const std::vector<BucketPreset> presets = [] {
    using Ranks = std::vector<std::string>;
    std::vector<BucketPreset> p;
    auto add = [&](const char* name, const char* description, TextureBucketRule rule) {
      p.push_back({name, description, std::move(rule)});
    };
    TextureBucketRule r;
    // Each preset starts by resetting r, otherwise conditions of the previous one would carry
    // over. add takes the rule by value, so reusing r does not alter stored presets.
    r = {}; r.broadway_count = std::vector<int>{3};
    add("Triple Broadway", "Three distinct broadway ranks (A-T).", r);
    r = {}; r.broadway_count = std::vector<int>{2};
    add("Double Broadway", "Two distinct broadway ranks.", r);
    // The lower bound keeps ten-high flops out. K72 has one broadway rank and a high card above J,
    // so it lands here; T72 also has one but fails the bound and falls under "Low".
    r = {}; r.broadway_count = std::vector<int>{1}; r.high_card_min = "J";
    add("Single Broadway", "One A/K/Q/J with no second broadway rank; a lone ten stays low.", r);
    r = {}; r.high_card_max = "T"; r.broadway_count = std::vector<int>{0, 1};
    add("Low", "Ten-high or lower (a lone ten counts here).", r);
    // The three paired presets split the paired ranks without overlap: T and up, 8 to 9, and 7 and
    // down.
    r = {}; r.paired = true; r.paired_rank_min = "T";
    add("Paired high", "Paired flop, paired rank T or above.", r);
    r = {}; r.paired = true; r.paired_rank_min = "8"; r.paired_rank_max = "9";
    add("Paired mid", "Paired flop, paired rank 8 or 9.", r);
    r = {}; r.paired = true; r.paired_rank_max = "7";
    add("Paired low", "Paired flop, paired rank 7 or below.", r);
    r = {}; r.suitedness = Ranks{"m"};
    add("Monotone", "All three flop cards of one suit.", r);
    // With "m" and "r" in the presets on either side, these four cover each accepted suitedness
    // code exactly once. A new code would need a place in one of the three.
    r = {}; r.suitedness = Ranks{"fd", "f1", "f2", "f3"};
    add("Two-tone", "Exactly two cards of one suit.", r);
    r = {}; r.suitedness = Ranks{"r"};
    add("Rainbow", "Three suits.", r);
    return p;
  }();
  return presets;
}

}  // namespace th::texture
