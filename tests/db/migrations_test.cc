#include <gtest/gtest.h>

#include "db/connection.h"
#include "db_test_util.h"

namespace th::db {
namespace {

using testing::TempDir;

TEST(Migrations, NewFileGetsActiveMeWithoutAliasesAndMarkers) {
  TempDir dir;
  auto conn = connect(dir.file("new.db"));
  auto ids = conn->execute("SELECT id, name FROM player_identities").fetchall();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0]["name"].as_text(), "Me");
  EXPECT_EQ(conn->execute("SELECT COUNT(*) FROM player_identity_aliases").scalar().as_int(), 0);
  EXPECT_EQ(conn->execute("SELECT value FROM app_settings WHERE key = 'active_identity_id'")
                .scalar()
                .as_text(),
            std::to_string(ids[0]["id"].as_int()));
  for (const char* marker : {kUncalledBetFixMarker, kRaiseTokenLabelsMarker, kPositionsMarker,
                             kPreflopFactsBackfillMarker}) {
    SCOPED_TRACE(marker);
    EXPECT_EQ(conn->execute("SELECT value FROM app_settings WHERE key = ?", {marker})
                  .scalar()
                  .text_or(""),
              "1");
  }
  EXPECT_FALSE(conn->in_transaction());
}

}  // namespace
}  // namespace th::db
