// Re-tagging generated hands: the stored-rows derivation of the subject
// columns agrees with the document's, and a re-tag pass writes exactly the
// document's columns for every hand, there and back.
#include "spots/retag.h"

#include <gtest/gtest.h>

#include "ohh/ohh.h"
#include "spots/nodes/nodes_db.h"

namespace th::spots {
namespace {

using testing::NodesDb;

class RetagTest : public NodesDb {
 protected:
  struct Stored {
    int64_t id;
    std::string json;
    ohh::OHHHand hand;
  };
  std::vector<Stored> documents() {
    std::vector<Stored> out;
    for (const db::Row& r : conn().execute("SELECT hand_id, ohh_json FROM hand_documents ORDER BY hand_id")) {
      out.push_back({r[0].as_int(), r[1].as_text(), ohh::read_document(r[1].as_text()).ohh});
    }
    return out;
  }
};

void expect_same(const SubjectColumns& got, const SubjectColumns& want, const std::string& where) {
  EXPECT_EQ(got.position, want.position) << where;
  ASSERT_EQ(got.result.has_value(), want.result.has_value()) << where;
  if (!want.result) return;
  EXPECT_EQ(got.result->net_result, want.result->net_result) << where;
  EXPECT_EQ(got.result->saw_showdown, want.result->saw_showdown) << where;
  EXPECT_EQ(got.result->ev_result, want.result->ev_result) << where;
}

TEST_F(RetagTest, StoredRowsGiveTheDocumentsColumnsForEverySeatedPlayer) {
  generate(11, 600, "pokerstars");
  generate(12, 400, "gg");
  int from_rows = 0, from_document = 0;
  for (const Stored& s : documents()) {
    StoredRows rows = load_stored_rows(conn(), s.id, s.id).at(s.id);
    ASSERT_EQ(rows.players.size(), s.hand.players.size());
    for (const auto& p : s.hand.players) {
      std::string where = s.hand.game_number + " player " + std::to_string(p.id);
      auto got = subject_columns_from_rows(rows, p.id, s.json);
      if (!got) {
        ++from_document;
        continue;
      }
      ++from_rows;
      expect_same(*got, subject_columns(s.hand, p.id), where);
    }
  }
  // Most hands need no document; all-ins with shown cards do.
  EXPECT_GT(from_rows, 10 * from_document);
  EXPECT_GT(from_document, 0);
}

TEST_F(RetagTest, HandsTheRowsCannotDescribeFallBackToTheDocument) {
  generate(13, 50, "pokerstars");
  Stored s = documents().front();
  StoredRows rows = load_stored_rows(conn(), s.id, s.id).at(s.id);
  int subject = s.hand.players.front().id;
  ASSERT_TRUE(subject_columns_from_rows(rows, subject, s.json));
  // A dead blind's description lives only in the document.
  ohh::OHHHand dead = s.hand;
  dead.rounds.front().actions.front().description = "dead";
  EXPECT_FALSE(subject_columns_from_rows(rows, subject, ohh::write_document({dead})));
  // Rows missing beside the document.
  StoredRows partial = rows;
  partial.actions.pop_back();
  EXPECT_FALSE(subject_columns_from_rows(partial, subject, s.json));
  // A document without readable pots.
  EXPECT_FALSE(subject_columns_from_rows(rows, subject, "{\"ohh\":{}}"));
}

TEST_F(RetagTest, RetagAwayAndBackWritesTheDocumentsColumns) {
  generate(21, 800, "pokerstars");
  std::vector<Stored> docs = documents();
  auto row = conn().execute("SELECT h.site_name, hp.name, COUNT(*) AS n FROM hand_players hp JOIN hands h"
                            " ON h.id = hp.hand_id WHERE hp.is_hero = 0 GROUP BY 1, 2 ORDER BY n DESC LIMIT 1")
                 .fetchone();
  db::Alias villain{(*row)[0].as_text(), (*row)[1].as_text()};
  row = conn().execute("SELECT h.site_name, hp.name FROM hand_players hp JOIN hands h ON h.id = hp.hand_id"
                       " WHERE hp.is_hero = 1 LIMIT 1")
            .fetchone();
  db::Alias hero{(*row)[0].as_text(), (*row)[1].as_text()};
  auto snapshot = [&] {
    std::vector<std::vector<db::Value>> out;
    for (const db::Row& r : conn().execute("SELECT id, hero_player_id, hero_position, hero_net_result,"
                                           " hero_saw_showdown, hero_ev_result FROM hands ORDER BY id")) {
      out.push_back({r[0], r[1], r[2], r[3], r[4], r[5]});
    }
    for (const db::Row& r : conn().execute("SELECT hand_id, player_id, is_hero FROM hand_players"
                                           " ORDER BY hand_id, player_id")) {
      out.push_back({r[0], r[1], r[2]});
    }
    return out;
  };
  auto imported = snapshot();

  // Two aliases seated in one hand: the document's player order decides.
  std::set<db::Alias> aliases = {villain, hero};
  ASSERT_TRUE(run_retag(conn(), {villain}));
  int subjects = 0;
  for (const Stored& s : docs) {
    auto r = conn().execute("SELECT hero_player_id, hero_position, hero_net_result, hero_saw_showdown,"
                            " hero_ev_result FROM hands WHERE id = ?",
                            {s.id})
                 .fetchone();
    std::optional<int> want = resolve_subject_player_id(s.hand, {villain});
    std::string where = s.hand.game_number;
    ASSERT_EQ((*r)[0].opt_int(), want ? std::optional<int64_t>(*want) : std::nullopt) << where;
    int flagged = static_cast<int>(conn().execute("SELECT COUNT(*) FROM hand_players WHERE hand_id = ? AND is_hero = 1"
                                                  " AND player_id IS ?",
                                                  {s.id, want ? db::Value(int64_t{*want}) : db::Value()})
                                       .scalar()
                                       .as_int());
    int heroes = static_cast<int>(
        conn().execute("SELECT COUNT(*) FROM hand_players WHERE hand_id = ? AND is_hero = 1", {s.id}).scalar().as_int());
    EXPECT_EQ(heroes, want ? 1 : 0) << where;
    EXPECT_EQ(flagged, heroes) << where;
    if (!want) {
      for (int c = 1; c < 5; ++c) EXPECT_TRUE((*r)[c].is_null()) << where;
      continue;
    }
    ++subjects;
    SubjectColumns cols = subject_columns(s.hand, *want);
    EXPECT_EQ((*r)[1].is_null() ? std::nullopt : std::optional<std::string>((*r)[1].as_text()), cols.position) << where;
    ASSERT_TRUE(cols.result) << where;
    EXPECT_EQ((*r)[2].as_double(), cols.result->net_result) << where;
    EXPECT_EQ((*r)[3].as_int(), cols.result->saw_showdown ? 1 : 0) << where;
    EXPECT_EQ((*r)[4].as_double(), cols.result->ev_result) << where;
  }
  EXPECT_GT(subjects, 20);

  ASSERT_TRUE(run_retag(conn(), {hero}));
  EXPECT_EQ(snapshot(), imported);
  // No aliases: every hand's exporting account again.
  ASSERT_TRUE(run_retag(conn(), aliases));
  for (const Stored& s : documents()) {
    std::optional<int> want = resolve_subject_player_id(s.hand, aliases);
    EXPECT_EQ(conn().execute("SELECT hero_player_id FROM hands WHERE id = ?", {s.id}).scalar().opt_int(),
              want ? std::optional<int64_t>(*want) : std::nullopt)
        << s.hand.game_number;
  }
  ASSERT_TRUE(run_retag(conn(), {}));
  EXPECT_EQ(snapshot(), imported);
}

}  // namespace
}  // namespace th::spots
