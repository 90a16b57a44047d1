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

#include "adapters/site_parser.h"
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

// split_starred's pieces as views into `text`.
std::vector<std::string_view> split_starred_views(std::string_view text, LinePredicate is_start);

// A parser of one of the two formats: hands begin at lines for which the
// format's `is_start` holds (also its detection signature); subclasses read
// the hand.
class StarredAdapter : public SiteAdapter {
 public:
  StarredAdapter(std::string site_name, LinePredicate is_start)
      : site_(std::move(site_name)), is_start_(is_start) {}

  const std::string& site_name() const override { return site_; }
  bool has_detect_signature() const override { return true; }
  bool signature_found(std::string_view text) const override { return !hand_starts(text).empty(); }
  std::vector<size_t> hand_starts(std::string_view text) const override {
    return starred_hand_starts(text, is_start_);
  }
  std::vector<std::string> split_hands(std::string_view text) const override {
    return split_starred(text, is_start_);
  }
  ParseResult parse_file(std::string_view raw) const override;

 protected:
  const std::string site_;
  const LinePredicate is_start_;
};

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

// How one of the two formats writes its posts and actions.
struct StarredDialect {
  // The amount an action or post text carries (888poker "[$2]", PartyPoker
  // "(2)"); empty when it carries none.
  std::optional<double> (*amount)(std::string_view text);
  // The figure of a "raises" text: the money the raise adds when
  // `raise_adds` (888poker), else the new street total (PartyPoker).
  double (*raise_amount)(std::string_view text);
  bool raise_adds;
  // What follows the street word on a board line: " ** [" or " **".
  std::string_view marker_close;
  // Posts are also written "posts the small blind" and so on.
  bool posts_with_the;
  // "<name> shows [" and "<name> mucks" lines between the deal and the
  // summary are not actions.
  bool skip_shows_and_mucks;
};

// Reads the posts of lines (head, min(deal, summary)) and the betting rounds
// of lines (deal, summary) through `w`: board lines "** Dealing <street> **"
// open rounds, "Dealt to <name> [cards]" gives "Dealt Cards" (the first one
// of a seated player also names the hero), and a seated player's line gives
// its action. Throws ParseError for unreadable cards and for "unknown action
// with an amount: <text>".
void read_starred_actions(const std::vector<std::string_view>& lines, size_t head, size_t deal,
                          size_t summary, const SeatedNames& names, const StarredDialect& dialect,
                          ActionWriter& w, ohh::OHHHand& h);

// True when `text` says the player is all in ("all in" or "all-in", any case).
bool says_all_in(std::string_view text);

// The street ("Flop", "Turn", "River") named by the last word before `close`
// in the text after "** Dealing " of a board line ("** Dealing flop ** [..]"),
// or nullptr when the word names none of them (any case).
const char* dealing_street(std::string_view marker, size_t close);

}  // namespace th::adapters::standalone
