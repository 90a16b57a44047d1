// The live walk of one node keeps only the hands that reach the node and
// reads seats only to filter on the opponent's position; its answer must be
// the fold of the full walk, on one connection and on the walk's own threads.
// Readers kept between walks must see hands committed after an earlier walk.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "nodes_db.h"
#include "spots/nodes/live_walk.h"
#include "texture/buckets.h"

namespace th::spots {
namespace {

using testing::NodesDb;

// Every field of a node, hand ids in order.
std::string node_text(const DecisionNodeResult& n) {
  std::ostringstream s;
  s << "sample " << n.node_sample_size << " street " << n.node_street.value_or("null");
  for (const auto& o : n.outcomes) {
    s << " | " << o.action_token << ":" << o.sample_size << " [";
    for (const auto& [c, k] : o.hand_class_counts) s << c << "=" << k << " ";
    s << "] ids";
    for (auto id : o.hand_ids) s << " " << id;
  }
  return s.str();
}

// Runs `body` with every database walked on the walk's own threads.
template <typename F>
auto on_threads(F&& body) {
  const int64_t saved = set_live_walk_parallel_min_hands(1);
  auto result = body();
  set_live_walk_parallel_min_hands(saved);
  return result;
}

class LiveWalk : public NodesDb {};

TEST_F(LiveWalk, NodeWalkIsTheFoldOfTheFullWalk) {
  ASSERT_EQ(generate(41, 1500), 1500);
  texture::TextureBucketRule paired;
  paired.paired = true;
  struct Case {
    const char* name;
    SpotFilters spot;
    std::optional<std::vector<std::string>> keys;
  };
  const std::vector<Case> cases = {
      {"everything", {}, std::nullopt},
      {"hero in position", {.hero_ip = true}, std::nullopt},
      {"SRP vs BB", {.pot_type = "SRP", .opponent_position = "BB"}, std::nullopt},
      {"hero pfr on paired flops", {.hero_is_pfr = true}, texture::matching_flop_keys(paired)},
  };
  const std::vector<std::vector<std::string>> lines = {
      {}, {"X"}, {"B50"}, {"X", "X"}, {"X", "B50", "C"}, {"X", "X", "X", "X", "X", "X", "X"}};
  for (const auto& c : cases) {
    std::vector<WalkedHand> all = walk_postflop_hands(conn(), c.spot, {}, c.keys);
    ASSERT_FALSE(all.empty()) << c.name;
    for (const auto& line : lines) {
      SCOPED_TRACE(std::string(c.name) + ", line of " + std::to_string(line.size()));
      const std::string expected = node_text(aggregate_decision_node_outcomes(all, line));
      EXPECT_EQ(node_text(decision_node_composition(conn(), c.spot, line, {}, c.keys)), expected);
      EXPECT_EQ(node_text(on_threads(
                    [&] { return decision_node_composition(conn(), c.spot, line, {}, c.keys); })),
                expected);
    }
  }
}

TEST_F(LiveWalk, KeptReadersSeeHandsCommittedAfterAnEarlierWalk) {
  ASSERT_EQ(generate(43, 600), 600);
  const size_t before = on_threads([&] { return walk_postflop_hands(conn(), {}); }).size();
  ASSERT_GT(before, 0u);
  ASSERT_EQ(generate(47, 600, "gg"), 600);
  std::vector<WalkedHand> one = walk_postflop_hands(conn(), {});
  std::vector<WalkedHand> many = on_threads([&] { return walk_postflop_hands(conn(), {}); });
  EXPECT_GT(many.size(), before);
  ASSERT_EQ(one.size(), many.size());
  for (size_t i = 0; i < one.size(); ++i) {
    ASSERT_EQ(one[i].hand_id, many[i].hand_id);
    EXPECT_EQ(one[i].tokens, many[i].tokens);
    EXPECT_EQ(one[i].hero_cards, many[i].hero_cards);
    EXPECT_EQ(one[i].villain_position, many[i].villain_position);
  }
}

// Descriptors of this process open on `file`.
int open_descriptors_on(const std::filesystem::path& file) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == file) ++n;
  }
  return n;
}

TEST_F(LiveWalk, ReleasedReadersNoLongerHoldTheFile) {
  ASSERT_EQ(generate(53, 300), 300);
  const std::filesystem::path file = std::filesystem::canonical(conn().path());
  const int own = open_descriptors_on(file);
  on_threads([&] { return walk_postflop_hands(conn(), {}); });
  EXPECT_GT(open_descriptors_on(file), own) << "the walk kept no reader";
  release_live_walk_readers();
  EXPECT_EQ(open_descriptors_on(file), own);
}

}  // namespace
}  // namespace th::spots
