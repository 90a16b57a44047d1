// A generator of realistic synthetic hand histories.
//
// A pool of players with persistent styles sits at six- and nine-max cash
// tables; one hero account plays several tables at once, and every file is
// one table's history from the hero's point of view (only the hero's "Dealt
// to" line carries cards). Hands have real betting: limps, opens, 3-bets and
// 4-bets, legal raise sizes, multiway pots, all-ins with side pots, uncalled
// bets, showdowns decided by hand strength, rake, sit-outs and chat noise.
// Output is seeded and reproducible: the same options give the same bytes.
// Money is kept in cents, so every hand conserves money exactly.
//
// Thread-safe: each call works on its own state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hhgen {

struct Options {
  std::string site = "pokerstars";  // "pokerstars" or "gg"
  long hands = 1000;                // total hands over all files
  int players = 200;                // size of the player pool
  uint64_t seed = 1;
  int hands_per_file = 3000;        // a table session's length
};

struct GeneratedFile {
  std::string name;  // file name, e.g. "HH20250801 Alcor - $0.05-$0.10 - USD No Limit Hold'em.txt"
  std::string text;
};

// Generates the files of `opt`, in order. Throws std::invalid_argument for an
// unknown site or a non-positive count.
std::vector<GeneratedFile> generate(const Options& opt);

// Writes generate(opt) into `dir` (created when missing); returns the paths.
// Throws std::runtime_error when a file cannot be written.
std::vector<std::string> generate_to_dir(const Options& opt, const std::string& dir);

}  // namespace hhgen
