// Conformance checks every site parser runs over its corpus files: money is
// conserved in each hand, and each document survives a write-then-read round
// trip unchanged. Also helpers to find a site's in-scope corpus files.
//
// Money conservation: what the players put in (posts, calls, bets, raise
// increments, dead money, antes, minus uncalled returns; plus money the site
// adds to the pot, written as a post without a player) equals what the pots
// pay out plus the rake and jackpot, within a cent. Where the document carries
// no rake, the difference must be a plausible rake instead: not negative and
// at most 10% of the money put in (plus a cent).
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/site_parser.h"
#include "ohh/ohh.h"

namespace th::adapters::testing {

struct MoneyFlow {
  double put_in = 0.0;   // by the players (and site-added money), net of returns
  double paid_out = 0.0; // sum of pot amounts
  double rake = 0.0;     // pot rake plus jackpot
};

// Dead money is a post that does not count towards the poster's street total:
// antes, and "Post Extra Blind" actions described as "dead" (or without a player).
inline bool is_dead_post(const ohh::Action& a) {
  if (a.action == "Post Ante") return true;
  if (a.action != "Post Extra Blind") return false;
  return !a.player_id || (a.description && *a.description == "dead");
}

inline MoneyFlow money_flow(const ohh::OHHHand& h) {
  MoneyFlow f;
  for (const ohh::Round& r : h.rounds) {
    std::map<int, double> street;  // player -> live money on this street
    for (const ohh::Action& a : r.actions) {
      int p = a.player_id.value_or(-1);
      if (is_dead_post(a)) {
        f.put_in += a.amount;
      } else if (a.action == "Post SB" || a.action == "Post BB" || a.action == "Post Extra Blind" ||
                 a.action == "Call" || a.action == "Bet") {
        street[p] += a.amount;
      } else if (a.action == "Raise") {
        street[p] = std::max(street[p], a.amount);
      } else if (a.action == "Uncalled Bet Return") {
        f.put_in -= a.amount;
      }
    }
    for (const auto& [p, v] : street) f.put_in += v;
  }
  for (const ohh::Pot& pot : h.pots) {
    f.paid_out += pot.amount;
    f.rake += pot.rake + pot.jackpot.value_or(0.0);
  }
  return f;
}

// Checks money conservation of one hand (see the file comment).
inline ::testing::AssertionResult MoneyConserved(const ohh::OHHHand& h) {
  MoneyFlow f = money_flow(h);
  double diff = f.put_in - f.paid_out - f.rake;
  bool rake_known = f.rake > 0.0;
  // Tournament chips are whole numbers the sites round: allow one chip.
  double tol = h.tournament.value_or(false) ? 1.0000001 : 0.0100001;
  bool ok = rake_known ? std::fabs(diff) <= tol
                       : (diff >= -tol && diff <= 0.1 * f.put_in + tol);
  if (ok) return ::testing::AssertionSuccess();
  double wins = 0.0;
  for (const auto& p : h.pots)
    for (const auto& w : p.player_wins) wins += w.win_amount;
  return ::testing::AssertionFailure()
         << "hand " << h.game_number << ": put in " << f.put_in << ", paid out " << f.paid_out
         << " (wins " << wins << "), rake " << f.rake << ", difference " << diff;
}

// Checks that the pots' amounts equal the sum of their wins (within a cent).
// A pot whose winner had cashed out may pay less than its amount: the site
// keeps the rest.
inline ::testing::AssertionResult PotsMatchWins(const ohh::OHHHand& h) {
  for (const auto& p : h.pots) {
    double wins = 0.0;
    bool cashout = false;
    for (const auto& w : p.player_wins) {
      wins += w.win_amount;
      cashout = cashout || w.cashout_amount.has_value();
    }
    if (cashout ? wins > p.amount + 0.0100001 : std::fabs(wins - p.amount) > 0.0100001)
      return ::testing::AssertionFailure() << "hand " << h.game_number << ": pot " << p.number
                                           << " amount " << p.amount << " but wins " << wins;
  }
  return ::testing::AssertionSuccess();
}

// Checks that writing the document, reading it back and writing again gives
// an equal document and the same text.
inline ::testing::AssertionResult RoundTrips(const ohh::OHHDocument& doc) {
  std::string text = ohh::write_document(doc);
  ohh::OHHDocument back;
  try {
    back = ohh::read_document(text);
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << "hand " << doc.ohh.game_number << ": " << e.what();
  }
  if (!(back == doc))
    return ::testing::AssertionFailure() << "hand " << doc.ohh.game_number
                                         << ": read-back document differs";
  if (ohh::write_document(back) != text)
    return ::testing::AssertionFailure() << "hand " << doc.ohh.game_number
                                         << ": second write differs";
  return ::testing::AssertionSuccess();
}

// Both invariants, plus the structural ones every document keeps: at least
// two players with unique ids, round 0 is "Preflop".
inline ::testing::AssertionResult HandConforms(const ohh::OHHDocument& doc) {
  const ohh::OHHHand& h = doc.ohh;
  if (h.players.size() < 2)
    return ::testing::AssertionFailure() << "hand " << h.game_number << ": fewer than two players";
  if (h.rounds.empty() || h.rounds[0].street != "Preflop")
    return ::testing::AssertionFailure() << "hand " << h.game_number << ": no preflop round";
  if (auto r = MoneyConserved(h); !r) return r;
  if (auto r = PotsMatchWins(h); !r) return r;
  return RoundTrips(doc);
}

inline std::string corpus_dir() { return TH_CORPUS_DIR; }

inline std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ScopeRow {
  std::string path;  // relative to the corpus folder
  std::string site;
  std::string format;
  std::string game;
  std::string kind;
  int hands = 0;
  bool in_scope = false;
  std::string notes;
};

// Rows of the corpus scope table; empty when the corpus is absent.
inline std::vector<ScopeRow> scope_rows() {
  std::vector<ScopeRow> rows;
  std::ifstream in(corpus_dir() + "/scope.tsv");
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f.size() < 7) continue;
    ScopeRow r{f[0], f[1], f[2], f[3], f[4], std::atoi(f[5].c_str()), f[6] == "yes",
               f.size() > 7 ? f[7] : ""};
    rows.push_back(std::move(r));
  }
  return rows;
}

// The outcome of parsing every hand of one corpus file with the invariants.
struct FileCheck {
  int hands = 0;
  int truncated = 0;  // chunks refused with "truncated hand"
  std::vector<std::string> failures;  // "<file>: <message>" per failed hand or invariant
  std::vector<std::string> skipped;
};

// Parses `rel_path` with `parser` and checks every hand. Parse errors and
// failed invariants are collected, naming the file and hand id (never a
// player's name).
inline FileCheck check_corpus_file(const SiteAdapter& parser, const std::string& rel_path) {
  FileCheck out;
  std::string raw = read_file_bytes(corpus_dir() + "/" + rel_path);
  ParseResult res = parser.parse_file(raw);
  out.hands = static_cast<int>(res.hands.size());
  out.skipped = res.skipped;
  for (const auto& e : res.errors) {
    if (e.message == "truncated hand") {
      ++out.truncated;
      continue;
    }
    std::string head = e.chunk.substr(0, std::min<size_t>(e.chunk.find('\n'), 60));
    out.failures.push_back(rel_path + ": parse error \"" + e.message + "\" in chunk starting \"" +
                           head + "\"");
  }
  for (const auto& d : res.hands) {
    if (auto r = HandConforms(d); !r) out.failures.push_back(rel_path + ": " + r.message());
  }
  return out;
}

}  // namespace th::adapters::testing
