// Pieces shared by the two "***** Hand History for Game" text formats
// (888poker and PartyPoker): cutting a file into hands, seat lines, and a
// writer that numbers actions per round and tracks each player's money on the
// current street.
//
// Thread-safe: free functions are pure; an ActionWriter belongs to one parse.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/standalone/text_scan.h"
#include "ohh/ohh.h"

namespace th::adapters::standalone {

// True for the lines some clients write before a hand's header: "#Game No : N"
// (888poker, PartyPoker) and "Game #N starts." (PartyPoker).
bool is_preamble_line(std::string_view line);

using LinePredicate = bool (*)(std::string_view line);

// Offsets of the lines of `text` for which `is_start` holds, ascending.
std::vector<size_t> starred_hand_starts(std::string_view text, LinePredicate is_start);

// Cuts `text` into hands. A hand begins at a line for which `is_start` holds,
// together with the preamble lines directly above it. A hand header glued to
// the end of another line (a "*****" inside the line where `is_start` holds)
// also begins a hand; the hand before it keeps the whole glued line, so it
// fails as truncated. Pieces are trimmed; blank pieces and pieces made only of
// preamble lines are dropped; other text before the first hand is a piece of
// its own.
std::vector<std::string> split_starred(std::string_view text, LinePredicate is_start);

// Index of the first line that is neither blank nor a preamble line
// (lines.size() when there is none).
size_t first_header_line(const std::vector<std::string_view>& lines);

// A seat line "Seat <n>: <name> (<stack>)" with optional blanks inside the
// parentheses; the stack group is the last parenthesised group holding an
// amount. The name is the text between ": " and that group, trimmed of blanks.
struct SeatLine {
  int seat = 0;
  std::string name;
  double stack = 0.0;
};
std::optional<SeatLine> read_seat_line(std::string_view line);

// The text between the first `open` at or after `from` and the next `close`;
// empty when either is missing.
std::optional<std::string_view> enclosed(std::string_view s, char open, char close,
                                         size_t from = 0);

// Adds actions to a hand's rounds, numbering each round from 1 and tracking
// each player's live money on the current street. Antes are dead money.
class ActionWriter {
 public:
  explicit ActionWriter(ohh::OHHHand& hand);

  // Opens a new board round (next id) with `cards`; the street's money
  // restarts at zero.
  void open_round(const char* street, std::vector<std::string> cards);

  // Adds an action to the current round. For "Raise", `amount` is the new
  // street total. Returns the action.
  ohh::Action& add(int player, const char* action, double amount = 0.0, bool all_in = false);

  // Adds a raise given as the money the raise puts in (the site's
  // increment); the action's amount becomes the new street total.
  ohh::Action& add_raise_by(int player, double added, bool all_in);

  // Marks the player's last action in the current round as all-in (no
  // effect when the player has not acted in it).
  void mark_all_in(int player);

  // The player's live money on the current street.
  double committed(int player) const;

 private:
  ohh::OHHHand& hand_;
  std::vector<double> street_;  // by player id
};

// True when `text` says the player is all in ("all in" or "all-in", any case).
bool says_all_in(std::string_view text);

// The street ("Flop", "Turn", "River") named by the last word before `close`
// in the text after "** Dealing " of a board line ("** Dealing flop ** [..]"),
// or nullptr when the word names none of them (any case).
const char* dealing_street(std::string_view marker, size_t close);

}  // namespace th::adapters::standalone
