// Tournament hands are stored and listed, but their chips never count as money.
#include <filesystem>

#include "test_service.h"

namespace th::api {
namespace {

using testing::HttpResult;
using testing::ServiceFixture;
namespace fs = std::filesystem;

class TournamentResultsTest : public ServiceFixture {};

TEST_F(TournamentResultsTest, TournamentHandsAreMarkedAndLeftOutOfResults) {
  fs::path corpus = fs::path(TH_CORPUS_DIR);
  fs::path mtt = corpus / "gg" / "fpdb__NLHE-8max-MTT-USD-52.50-202104.KO.txt";
  // Skipping before start() is fine: TearDown then resets an empty service pointer and removes the
  // folder.
  if (!fs::exists(mtt)) GTEST_SKIP() << "corpus file absent";
  start();
  fs::path source = dir_ / "source";
  fs::create_directories(source);
  // The import is given a folder, so the file is copied into one that holds nothing else.
  fs::copy_file(mtt, source / "mtt.txt");
  HttpResult r = post("/import/gg", Json{{"path", source.string()}});
  ASSERT_EQ(r.status, 200) << r.text;
  // Without at least one imported hand, the two checks below would hold with 0 on both sides and
  // prove nothing.
  ASSERT_GT(r.body["imported"].get<int64_t>(), 0);
  auto db = app().db_state()->db;
  EXPECT_EQ(db->execute("SELECT COUNT(*) FROM hands WHERE is_tournament = 1").scalar().as_int(),
            r.body["imported"].get<int64_t>());
  HttpResult overall = get("/results/overall");
  ASSERT_EQ(overall.status, 200) << overall.text;
  // The hands are in the table, as just counted, yet the overall results see none of them.
  EXPECT_EQ(overall.body["hand_count"], 0);
}

}  // namespace
}  // namespace th::api
