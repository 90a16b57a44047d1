// Re-tagging generated hands: the stored-rows derivation of the subject
// columns agrees with the document's, and a re-tag pass writes exactly the
// document's columns for every hand, there and back, whether its pages are
// read ahead on reader threads or on the writing connection; the facts'
// subject flags follow; a cancelled pass leaves later pages untouched.
#include "spots/retag.h"

#include <gtest/gtest.h>

#include "ohh/ohh.h"
#include "spots/nodes/facts_builder.h"
#include "spots/nodes/nodes_db.h"

namespace th::spots {
namespace {

using testing::NodesDb;

// Fixture over generated hands. It supplies the stored documents as the reference, picks an
// account to re-tag to, and counts fact rows left behind by a pass.
class RetagTest : public NodesDb {
 protected:
  // Keeps the raw text beside the parsed hand: the rows derivation takes the text, while the
  // expected values come from the parsed hand.
  struct Stored {
    int64_t id;
    std::string json;
    ohh::OHHHand hand;
  };
  // Ordered by hand id, so picking a document by position gives the same hand each time.
  std::vector<Stored> documents() {
    std::vector<Stored> out;
    for (const db::Row& r : conn().execute("SELECT hand_id, ohh_json FROM hand_documents ORDER BY hand_id")) {
      out.push_back({r[0].as_int(), r[1].as_text(), ohh::read_document(r[1].as_text()).ohh});
    }
    return out;
  }
  // The site and name of the account seated in the most hands with the given hero flag. It needs
  // stored hands, as it reads the first row of the result. A pass rewrites the flags it looks at,
  // so call it before re-tagging.
  db::Alias account(bool hero) {
    auto row = conn()
                   .execute(std::string("SELECT h.site_name, hp.name, COUNT(*) AS n FROM hand_players hp JOIN hands h"
                                        " ON h.id = hp.hand_id WHERE hp.is_hero = ") +
                            (hero ? "1" : "0") + " GROUP BY 1, 2 ORDER BY n DESC LIMIT 1")
                   .fetchone();
    return {(*row)[0].as_text(), (*row)[1].as_text()};
  }
  // Fact rows whose subject flag disagrees with their hand's subject.
  int64_t stale_fact_flags() {
    int64_t n = 0;
    for (const char* table : {"hand_node_facts", "hand_preflop_facts"}) {
      // IS treats null as a value. For a hand without a subject it gives 0, which can be compared
      // with the flag; with = the result would be null and a stale row would go uncounted.
      n += conn()
               .execute(std::string("SELECT COUNT(*) FROM ") + table + " f JOIN hands h ON h.id = f.hand_id"
                        " WHERE f.subject_is_hero != (f.subject_player_id IS h.hero_player_id)")
               .scalar()
               .as_int();
    }
    return n;
  }
};

// Reads on the writing connection, and on two reader threads.
constexpr int kReaderModes[] = {-1, 2};

void expect_same(const SubjectColumns& got, const SubjectColumns& want, const std::string& where) {
  EXPECT_EQ(got.position, want.position) << where;
  // Compared before either result is opened, so the checks below run only when both sides have
  // one.
  ASSERT_EQ(got.result.has_value(), want.result.has_value()) << where;
  if (!want.result) return;
  // Exact equality without a tolerance: a stored value must not depend on which of the two
  // derivations produced it.
  EXPECT_EQ(got.result->net_result, want.result->net_result) << where;
  EXPECT_EQ(got.result->saw_showdown, want.result->saw_showdown) << where;
  EXPECT_EQ(got.result->ev_result, want.result->ev_result) << where;
}

TEST_F(RetagTest, StoredRowsGiveTheDocumentsColumnsForEverySeatedPlayer) {
  generate(11, 600, "pokerstars");
  generate(12, 400, "gg");
  int from_rows = 0, from_document = 0;
  for (const Stored& s : documents()) {
    // Both bounds are inclusive, so passing the id twice loads a single hand.
    StoredRows rows = load_stored_rows(conn(), s.id, s.id).at(s.id);
    ASSERT_EQ(rows.players.size(), s.hand.players.size());
    for (const auto& p : s.hand.players) {
      std::string where = s.hand.game_number + " player " + std::to_string(p.id);
      auto got = subject_columns_from_rows(rows, p.id, s.json);
      // An empty answer means the rows can't settle this player and the document has to be read.
      // It counts as a fallback, not as a failure.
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
  // At least one fallback must occur, or the branch above was never exercised. The ratio before it
  // keeps fallbacks rare: 5 of them need at least 51 answers from rows.
  EXPECT_GT(from_document, 0);
}

TEST_F(RetagTest, HandsTheRowsCannotDescribeFallBackToTheDocument) {
  generate(13, 50, "pokerstars");
  Stored s = documents().front();
  StoredRows rows = load_stored_rows(conn(), s.id, s.id).at(s.id);
  int subject = s.hand.players.front().id;
  // The untouched rows and text do give an answer, so each refusal below comes from the one thing
  // changed for it.
  ASSERT_TRUE(subject_columns_from_rows(rows, subject, s.json));
  // A dead blind's description lives only in the document.
  ohh::OHHHand dead = s.hand;
  // Only the document text changes and the rows stay complete, so the refusal has to come from
  // looking at the text.
  dead.rounds.front().actions.front().description = "dead";
  EXPECT_FALSE(subject_columns_from_rows(rows, subject, ohh::write_document({dead})));
  // Rows missing beside the document.
  StoredRows partial = rows;
  // With one action fewer than the document the money would add up wrongly, so a mismatch has to
  // be refused and not computed.
  partial.actions.pop_back();
  EXPECT_FALSE(subject_columns_from_rows(partial, subject, s.json));
  // A document without readable pots.
  EXPECT_FALSE(subject_columns_from_rows(rows, subject, "{\"ohh\":{}}"));
}

// The rows are read in (round, action number) order; a document that
// numbers its actions otherwise still gets them back in its own order.
TEST_F(RetagTest, ActionsNumberedOutOfOrderComeBackInTheDocumentsOrder) {
  generate(14, 30, "pokerstars");
  Stored s = documents()[10];
  ohh::OHHHand odd = s.hand;
  // A new game number keeps this copy distinct from the hand already stored.
  odd.game_number += "-renumbered";
  // Numbers fall from 1000 across the whole hand. A first round numbered 1000, 999, 998 comes out
  // of a query sorted by action number as 998, 999, 1000, which is its reverse.
  int n = 1000;
  for (auto& round : odd.rounds) {
    for (auto& a : round.actions) a.action_number = n--;
  }
  int64_t id = store(odd);
  std::vector<std::pair<std::string, std::optional<int>>> want;
  for (const auto& round : odd.rounds) {
    for (const auto& a : round.actions) want.emplace_back(a.action, a.player_id);
  }
  // Enough actions for a wrong order to show.
  ASSERT_GT(want.size(), 3u);
  // Read alone and inside a range of ordinary hands.
  for (auto [lo, hi] : {std::pair<int64_t, int64_t>{id, id}, {0, id + 1}}) {
    // The wider range puts the odd hand among ordinary ones, so restoring its order must work for
    // one hand inside a larger batch.
    std::map<int64_t, StoredRows> rows = load_stored_rows(conn(), lo, hi);
    std::vector<std::pair<std::string, std::optional<int>>> got;
    for (const StoredAction& a : rows.at(id).actions) got.emplace_back(a.action, a.player_id);
    EXPECT_EQ(got, want);
  }
  StoredRows rows = load_stored_rows(conn(), id, id).at(id);
  std::string json = ohh::write_document({odd});
  for (const auto& p : odd.players) {
    // Players the rows can't settle are skipped; only the answers given are compared.
    if (auto got = subject_columns_from_rows(rows, p.id, json)) {
      expect_same(*got, subject_columns(odd, p.id), "player " + std::to_string(p.id));
    }
  }
}

TEST_F(RetagTest, RetagAwayAndBackWritesTheDocumentsColumns) {
  generate(21, 800, "pokerstars");
  build_node_facts_now(conn());
  // Without fact rows the stale counts below would be zero whatever a pass did.
  ASSERT_GT(conn().execute("SELECT COUNT(*) FROM hand_node_facts").scalar().as_int(), 0);
  std::vector<Stored> docs = documents();
  // Both are read from the imported flags, before the first pass changes them.
  db::Alias villain = account(false), hero = account(true);
  // The columns a pass may write, in one flat list: hands first, then seats. Both queries are
  // ordered, so two snapshots can be compared directly.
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
  ASSERT_EQ(stale_fact_flags(), 0);

  // Each round ends with the imported state restored, so the second reader mode starts from the
  // same data as the first.
  for (int readers : kReaderModes) {
    SCOPED_TRACE("reader_threads " + std::to_string(readers));
    RetagCallbacks options;
    options.reader_threads = readers;
    ASSERT_TRUE(run_retag(conn(), {villain}, options));
    EXPECT_EQ(stale_fact_flags(), 0);
    int subjects = 0;
    for (const Stored& s : docs) {
      auto r = conn().execute("SELECT hero_player_id, hero_position, hero_net_result, hero_saw_showdown,"
                              " hero_ev_result FROM hands WHERE id = ?",
                              {s.id})
                   .fetchone();
      // The expected subject comes from the parsed document. It is empty when the villain isn't
      // seated in the hand, and the column must then be null.
      std::optional<int> want = resolve_subject_player_id(s.hand, {villain});
      std::string where = s.hand.game_number;
      ASSERT_EQ((*r)[0].opt_int(), want ? std::optional<int64_t>(*want) : std::nullopt) << where;
      // Counts the flag on the expected player only, while the next query counts it on any player.
      // Equal counts mean no other seat kept or gained the flag.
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
        // A hand without a subject must not keep the position or results of its former one.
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
    // Guards against a pass that matched almost no hands, where nearly all checks above would be
    // for nulls.
    EXPECT_GT(subjects, 20);

    ASSERT_TRUE(run_retag(conn(), {hero}, options));
    // Going back by name restores the import only because the hero account sits in every generated
    // hand; a hand without it would now have a null subject.
    EXPECT_EQ(snapshot(), imported);
    EXPECT_EQ(stale_fact_flags(), 0);
    // Two aliases seated in one hand: the document's player order decides.
    std::set<db::Alias> aliases = {villain, hero};
    ASSERT_TRUE(run_retag(conn(), aliases, options));
    for (const Stored& s : docs) {
      std::optional<int> want = resolve_subject_player_id(s.hand, aliases);
      EXPECT_EQ(conn().execute("SELECT hero_player_id FROM hands WHERE id = ?", {s.id}).scalar().opt_int(),
                want ? std::optional<int64_t>(*want) : std::nullopt)
          << s.hand.game_number;
    }
    EXPECT_EQ(stale_fact_flags(), 0);
    // No aliases: every hand's exporting account again.
    ASSERT_TRUE(run_retag(conn(), {}, options));
    EXPECT_EQ(snapshot(), imported);
    EXPECT_EQ(stale_fact_flags(), 0);
  }
}

TEST_F(RetagTest, CancelledPassKeepsItsCommittedPagesAndNothingAfter) {
  generate(31, 1000, "pokerstars");
  db::Alias villain = account(false);
  std::vector<int64_t> ids;
  for (const db::Row& r : conn().execute("SELECT id FROM hands ORDER BY id")) ids.push_back(r[0].as_int());
  // Leaves hands beyond a third page, so that work remains when the pass stops after two, even if
  // a page was already read ahead.
  ASSERT_GT(ids.size(), 3 * RETAG_BATCH);
  for (int readers : kReaderModes) {
    SCOPED_TRACE("reader_threads " + std::to_string(readers));
    // Resets the pages the previous reader mode re-tagged, so each mode starts from the exporting
    // accounts.
    ASSERT_TRUE(run_retag(conn(), {}));
    std::vector<int64_t> reported;
    RetagCallbacks cb;
    cb.reader_threads = readers;
    cb.on_progress = [&](int64_t n) { reported.push_back(n); };
    // Turns true once the second page has been reported, so no third page may be written.
    cb.cancelled = [&] { return reported.size() >= 2; };
    EXPECT_FALSE(run_retag(conn(), {villain}, cb));
    // Progress is a running total of hands, not the size of each page.
    EXPECT_EQ(reported, (std::vector<int64_t>{RETAG_BATCH, 2 * RETAG_BATCH}));
    // The first two pages have the villain's subjects; every later hand still
    // has its exporting account.
    int64_t boundary = ids[2 * RETAG_BATCH - 1];
    // Null subjects are left out, since the villain isn't seated in every hand. Any other subject
    // must be a player with the villain's name.
    EXPECT_EQ(conn().execute("SELECT COUNT(*) FROM hands WHERE id <= ? AND hero_player_id IS NOT NULL AND"
                             " hero_player_id NOT IN (SELECT player_id FROM hand_players hp"
                             " WHERE hp.hand_id = hands.id AND hp.name = ?)",
                             {boundary, villain.screen_name})
                  .scalar()
                  .as_int(),
              0);
    // Pages re-tagged to the villain would have null subjects where he isn't seated, so a null
    // past the boundary would mean the pass went too far.
    EXPECT_EQ(conn().execute("SELECT COUNT(*) FROM hands WHERE id > ? AND hero_player_id IS NULL", {boundary})
                  .scalar()
                  .as_int(),
              0);
    // One flag for each later hand: the seat flags must stop at the same page as the hand columns.
    EXPECT_EQ(conn().execute("SELECT COUNT(*) FROM hand_players WHERE hand_id > ? AND is_hero = 1", {boundary})
                  .scalar()
                  .as_int(),
              static_cast<int64_t>(ids.size()) - 2 * RETAG_BATCH);
  }
}

}  // namespace
}  // namespace th::spots
