// Bad input for the standalone parsers: truncated hands at every cut,
// binary garbage, one enormous line, other line ends. Each gives per-hand
// errors or clean hands; nothing throws out of parse_file, crashes or loops.
#include <gtest/gtest.h>

#include <random>

#include "adapters/standalone/fixtures.h"

namespace th::adapters {
namespace {

using namespace standalone_testing;

const char* const kBetclic =
    "*** HEADER ***\nSite: Betclic\nHand ID: 5\nDate & Time: 2024-03-15 20:31:07 (UTC)\n"
    "Game Type: No Limit Hold'em\nBlinds: $1 / $2\nRake: $0\n*** PLAYERS ***\n"
    "Seat 1: Ann ($100) [BTN SB]\nSeat 2: Ben ($100) [BB Hero]\n*** PREFLOP ***\n"
    "20:31:08 - Ann: Posts SB $1\n20:31:08 - Ben: Posts BB $2\n20:31:09 - Ann: Raises to $6\n"
    "20:31:10 - Ben: Folds\n*** SUMMARY ***\nAnn wins main pot of $4\n";

struct Sample {
  const char* site;
  std::string text;
};

std::vector<Sample> samples() {
  return {
      {"888", corpus_text("888/hhsmithy__Pacific-StreetTests-River.txt")},
      {"partypoker", corpus_text("partypoker/fpdb__PLO-6max-USD-0.10-0.25-202602.cash.out.txt")},
      {"betclic", kBetclic},
      {"ipoker", corpus_text("ipoker/hhsmithy__IPoker-HandActionTests-AllInHandWithShowdown.txt")},
  };
}

// Cutting a hand anywhere gives an error or, once only the trailing text is
// missing, a hand that still conserves money.
TEST(StandaloneBadInput, TruncatedAtEveryCut) {
  for (const Sample& s : samples()) {
    if (s.text.empty()) continue;
    SCOPED_TRACE(s.site);
    auto parser = make_adapter(s.site);
    std::string full = decode_hand_history_text(s.text);
    ParseResult whole = parser->parse_file(full);
    ASSERT_EQ(whole.hands.size(), 1u);
    for (size_t cut = 0; cut < full.size(); cut += 3) {
      ParseResult r;
      ASSERT_NO_THROW(r = parser->parse_file(full.substr(0, cut))) << "cut at " << cut;
      ASSERT_LE(r.hands.size(), 1u);
      if (r.hands.empty() || std::string(s.site) == "betclic") continue;
      // Only the trailing text may be missing: the money must still add up.
      EXPECT_TRUE(testing::MoneyConserved(r.hands[0].ohh)) << "cut at " << cut;
    }
  }
}

TEST(StandaloneBadInput, GarbageNeverYieldsHandsOrThrows) {
  std::mt19937 rng(7);
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.site);
    auto parser = make_adapter(s.site);
    for (int round = 0; round < 20; ++round) {
      std::string junk(4096, '\0');
      for (char& c : junk) c = static_cast<char>(rng() & 0xFF);
      ParseResult r;
      ASSERT_NO_THROW(r = parser->parse_file(junk));
      EXPECT_TRUE(r.hands.empty());
    }
    // Bytes flipped inside a real hand.
    if (s.text.empty()) continue;
    for (int round = 0; round < 200; ++round) {
      std::string t = s.text;
      for (int k = 0; k < 4; ++k) t[rng() % t.size()] = static_cast<char>(rng() & 0xFF);
      ASSERT_NO_THROW(parser->parse_file(t));
    }
  }
}

TEST(StandaloneBadInput, HugeLineWithoutBreakIsLinear) {
  std::string blob(8u << 20, 'x');
  struct Case {
    const char* site;
    std::string text;
  } cases[] = {
      {"888", "***** 888poker Hand History for Game 1 *****\n" + blob},
      {"partypoker", "***** Hand History for Game 1 *****\n" + blob},
      {"betclic", "*** HEADER ***\nHand ID: 1\n" + blob},
      {"ipoker", "<session><general>" + blob},
      {"ipoker", "<session >" + std::string(2u << 20, '<') + "<game>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    ParseResult r = make_adapter(c.site)->parse_file(c.text);
    EXPECT_TRUE(r.hands.empty());
    EXPECT_EQ(r.errors.size(), 1u);
  }
  // Thousands of empty games in one session: one error each, quickly.
  std::string many = "<session><general></general>";
  for (int i = 0; i < 20000; ++i) many += "<game></game>";
  ParseResult r = make_adapter("ipoker")->parse_file(many);
  EXPECT_EQ(r.errors.size(), 20000u);
  EXPECT_EQ(r.errors[0].message, "no gamecode");
  // A hand with a thousand seat lines stops early.
  std::string seats = "***** 888poker Hand History for Game 1 *****\n"
                      "$1/$2 Blinds No Limit Holdem - *** 17 12 2024 12:31:07\n";
  for (int i = 0; i < 1000; ++i) seats += "Seat " + std::to_string(i) + ": P" + std::to_string(i) + " ( $1 )\n";
  seats += "** Summary **\nP1 collected [ $1 ]\n";
  EXPECT_EQ(parse_error("888", seats), "too many players");
}

TEST(StandaloneBadInput, LoneCarriageReturnsAndCrlfReadLikeLineFeeds) {
  for (const Sample& s : samples()) {
    if (s.text.empty()) continue;
    SCOPED_TRACE(s.site);
    std::string lf = decode_hand_history_text(s.text);
    lf.erase(std::remove(lf.begin(), lf.end(), '\r'), lf.end());
    std::string cr = lf, crlf;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    for (char c : lf) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    ohh::OHHHand base = one_hand(s.site, lf);
    EXPECT_EQ(one_hand(s.site, cr), base);
    EXPECT_EQ(one_hand(s.site, crlf), base);
  }
}

}  // namespace
}  // namespace th::adapters
