/*
 * Checks tagging of hands, where tags and the links between tags and hands are stored separately
 * and a link may carry a JSON context. Applying a tag creates it on first use and reuses it by
 * name afterwards, one hand at a time or in bulk. The tests look at the result from both sides,
 * hands of a tag and tags of a hand, and count committed links through a second connection.
 * Removal is checked at both levels: one link, or a tag with all its links.
 */
#include "strategy/tags.h"

#include <gtest/gtest.h>

#include "strategy_test_util.h"

namespace th::strategy {
namespace {

class TagsTest : public testing::StoreTest {
 protected:
  // Keeps the order of hands_for_tag, so comparisons check sequence as well as content.
  std::vector<int64_t> hands_of(int64_t tag_id) {
    std::vector<int64_t> out;
    for (const auto& h : hands_for_tag(conn(), tag_id)) out.push_back(h.hand_id);
    return out;
  }
};

// The first call wins throughout: the second finds the tag by name and the link already there, and
// changes neither the colour nor the context.
TEST_F(TagsTest, ApplyingTwiceKeepsOneRowAndTheFirstContext) {
  Tag first = apply_tag(conn(), 7, "bluff", "red", Json{{"node", "first"}});
  Tag again = apply_tag(conn(), 7, "bluff", "green", Json{{"node", "second"}});
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.color, "red");  // an existing tag keeps its colour
  auto hands = hands_for_tag(conn(), first.id);
  ASSERT_EQ(hands.size(), 1u);
  EXPECT_EQ(hands[0].context, (Json{{"node", "first"}}));
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM hand_tags"), 1);
}

// Hand 3 is already tagged, so ten ids add nine links. Its link keeps its missing context, and the
// tag stays without a colour although the bulk call passes one.
TEST_F(TagsTest, BulkApplySharesContextAndSkipsHandsAlreadyTagged) {
  apply_tag(conn(), 3, "river spot", std::nullopt, std::nullopt);
  std::vector<int64_t> ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Tag tag = apply_tag_bulk(conn(), ids, "river spot", "blue", Json{{"street", "river"}});
  EXPECT_FALSE(tag.color.has_value());
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM hand_tags"), 10);
  auto hands = hands_for_tag(conn(), tag.id);
  ASSERT_EQ(hands.size(), 10u);
  EXPECT_EQ(hands[0].hand_id, 3);  // oldest tagging first
  EXPECT_FALSE(hands[0].context.has_value());
  EXPECT_EQ(hands[1].context, (Json{{"street", "river"}}));
}

TEST_F(TagsTest, ListsOrderByName) {
  apply_tag(conn(), 1, "zeta", std::nullopt, std::nullopt);
  apply_tag(conn(), 1, "alpha", "#fff", std::nullopt);
  apply_tag(conn(), 2, "mid", std::nullopt, std::nullopt);
  std::vector<std::string> names;
  for (const auto& t : list_tags(conn())) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "zeta"}));
  names.clear();
  for (const auto& t : tags_for_hand(conn(), 1)) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta"}));
  // Alpha was the second tag created, hence id 2 although it is listed first.
  EXPECT_EQ(to_json(list_tags(conn())[0]), (Json{{"id", 2}, {"name", "alpha"}, {"color", "#fff"}}));
}

TEST_F(TagsTest, RemoveAndDeleteLeaveNoOrphans) {
  Tag a = apply_tag_bulk(conn(), {1, 2}, "a", std::nullopt, std::nullopt);
  // The first removal returns true and the repeat false, so the result tells whether there was a
  // link to remove.
  EXPECT_TRUE(remove_tag(conn(), 1, a.id));
  EXPECT_FALSE(remove_tag(conn(), 1, a.id));
  EXPECT_EQ(hands_of(a.id), (std::vector<int64_t>{2}));

  // Hand 2 still carries the tag at this point, so the delete has to clear that link too.
  EXPECT_TRUE(delete_tag(conn(), a.id));
  EXPECT_FALSE(delete_tag(conn(), a.id));
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM hand_tags"), 0);
  // A tag made next never inherits hands of the deleted one.
  Tag b = apply_tag(conn(), 9, "b", std::nullopt, std::nullopt);
  EXPECT_EQ(hands_of(b.id), (std::vector<int64_t>{9}));
  EXPECT_TRUE(tags_for_hand(conn(), 2).empty());
}

// Deletes with plain SQL instead of delete_tag, so the links can only disappear through the
// database's own rules.
TEST_F(TagsTest, DeclaredCascadeRemovesHandTagsOfADeletedTag) {
  Tag a = apply_tag_bulk(conn(), {1, 2}, "a", std::nullopt, std::nullopt);
  conn().execute("DELETE FROM tags WHERE id = ?", {a.id});
  // Without this commit the second connection would still count the old links.
  conn().commit();
  EXPECT_EQ(committed_count("SELECT COUNT(*) FROM hand_tags"), 0);
}

}  // namespace
}  // namespace th::strategy
