/*
 * Checks the texture bucket routes on a running service: seeding the presets, adding a user
 * bucket, listing and deleting. The single test is one long sequence on the same database, so
 * later counts build on earlier steps. Ten presets plus one user bucket make the eleven entries
 * expected in the list.
 */
#include <algorithm>

#include "test_service.h"

namespace th::api {
namespace {

using testing::HttpResult;
using testing::ServiceFixture;

class TextureRoutesTest : public ServiceFixture {};

TEST_F(TextureRoutesTest, PresetsSeedOnceAndUserBucketsAreValidated) {
  start();
  HttpResult first = post("/texture-buckets/presets", Json());
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["created"].size(), 10u);
  EXPECT_EQ(first.body["skipped"], Json::array());
  // Seeding again must not create duplicates: all ten presets are reported as skipped.
  HttpResult second = post("/texture-buckets/presets", Json());
  EXPECT_EQ(second.body["created"], Json::array());
  EXPECT_EQ(second.body["skipped"].size(), 10u);

  HttpResult mono = post("/texture-buckets", Json{{"name", "aaa monotone"}, {"rule", Json{{"suitedness", {"m"}}}}});
  ASSERT_EQ(mono.status, 200);
  EXPECT_EQ(mono.body["name"], "aaa monotone");
  EXPECT_GT(mono.body["flop_count"].get<int>(), 0);

  HttpResult bad = post("/texture-buckets", Json{{"name", "x"}, {"rule", Json{{"high_card_min", "Z"}}}});
  EXPECT_EQ(bad.status, 400);
  // rfind with position 0 is a prefix test, so the wording after the prefix is left open.
  EXPECT_EQ(bad.body["detail"].get<std::string>().rfind("Invalid bucket rule: ", 0), 0u) << bad.body;
  // A rule of the wrong JSON type is a 422, while an object with a bad value inside, as above, is
  // a 400.
  EXPECT_EQ(post("/texture-buckets", Json{{"name", "x"}, {"rule", "m"}}).status, 422);

  HttpResult list = get("/texture-buckets");
  ASSERT_EQ(list.body["buckets"].size(), 11u);
  Json top;
  std::vector<std::string> names;
  for (const auto& b : list.body["buckets"]) {
    names.push_back(b["name"]);
    if (b["name"] == "aaa monotone") top = b;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  ASSERT_TRUE(top.is_object());
  EXPECT_EQ(top["rule"], (Json{{"suitedness", {"m"}}}));  // only the conditions that are set
  // The number of flops in the list must agree with the one given when the bucket was created.
  EXPECT_EQ(top["flop_count"], mono.body["flop_count"]);

  int64_t id = mono.body["id"];
  // The fixture has no helper for DELETE, so the client is called directly and the reply parsed
  // here.
  auto del = client_->Delete("/texture-buckets/" + std::to_string(id));
  EXPECT_EQ(Json::parse(del->body), (Json{{"deleted", true}}));
  auto again = client_->Delete("/texture-buckets/" + std::to_string(id));
  EXPECT_EQ(again->status, 404);
  EXPECT_EQ(Json::parse(again->body)["detail"], "Unknown bucket_id: " + std::to_string(id));
  // An id that is not a number fails validation and never gets as far as the lookup that answers
  // 404.
  EXPECT_EQ(client_->Delete("/texture-buckets/abc")->status, 422);
}

}  // namespace
}  // namespace th::api
