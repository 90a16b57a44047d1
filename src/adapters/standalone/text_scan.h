// Scanning helpers shared by the standalone parsers (888poker, PartyPoker,
// Betclic, iPoker): line cutting, trimming, amounts in both decimal
// conventions, cards, dates, seated-name matching, and the settlement of a
// bet nobody matched. Hand-written scanning, no regular expressions: these run
// on every line of every hand.
//
// Thread-safe: pure functions.
#pragma once

#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/scan.h"
#include "adapters/site_parser.h"
#include "ohh/ohh.h"

namespace th::adapters::standalone {

// ---- lines and blanks ----

// The lines of `text`, cut at LF, CRLF or a lone CR (the breaks themselves
// are dropped). A final line without a break is included; an empty text gives
// no lines. (scan::for_each_line collected.)
std::vector<std::string_view> split_lines(std::string_view text);

// Trimming, blanks, digits and prefixes are the family parser's scanners
// (adapters/scan.h): one definition for every text parser.
using scan::is_blank;
using scan::is_digit;
using scan::starts_with;
using scan::trim;

// ASCII case-insensitive prefix test and search.
bool istarts_with(std::string_view s, std::string_view prefix);
size_t ifind(std::string_view hay, std::string_view needle, size_t from = 0);

// True when `text` holds nothing but blanks and line breaks.
bool is_blank_text(std::string_view text);

// Offset of the first CR or LF at or after `pos`, or npos.
inline size_t find_break(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::string_view::npos;
  const char* p = text.data();
  const void* lf = std::memchr(p + pos, '\n', text.size() - pos);
  size_t end = lf ? static_cast<const char*>(lf) - p : text.size();
  const void* cr = std::memchr(p + pos, '\r', end - pos);
  if (cr) return static_cast<const char*>(cr) - p;
  return lf ? end : std::string_view::npos;
}

// Offsets of every line start in `text` where `is_start(line)` holds for the
// line's text (without its break), ascending.
template <typename Pred>
std::vector<size_t> line_starts_where(std::string_view text, Pred is_start) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = find_break(text, pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (is_start(line)) out.push_back(pos);
    if (end == std::string_view::npos) break;
    pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return out;
}

// ---- amounts ----

// One amount found in a text: its value and where its digits begin and end.
struct Amount {
  double value = 0.0;
  size_t begin = 0;
  size_t end = 0;
};

// The first amount in `s` at or after `from`: a run that starts with a digit
// and continues with digits and the separators ".", "," and grouping blanks
// (space, U+00A0, U+202F; only between a group of 1-3 digits and a group of
// exactly three), never ending in a separator. Reading: grouping blanks group
// thousands; if both "." and "," occur the last one is the decimal mark;
// with only commas, a final comma followed by one or two digits is the
// decimal mark, otherwise commas group thousands; several points with
// three-digit groups after each group thousands, otherwise the last point is
// the decimal mark. So "160,01€" is 160.01, "€96.05" 96.05, "1,234" 1234,
// "1.234,5" 1234.5 and "3 023,50 $" 3023.5. Empty when there is no digit.
std::optional<Amount> find_amount(std::string_view s, size_t from = 0);

// The amount whose run ends last in `s` (for texts that end in an amount).
std::optional<Amount> find_last_amount(std::string_view s);

// The first amount of `s`, or 0 when there is none.
double amount_or_zero(std::string_view s);

// `x` rounded to `decimals` places (half away from zero on the decimal
// value), used to keep computed sums free of binary noise.
double round_to(double x, int decimals);

// ---- cards ----

// A card token as printed by the text sites ("Ah", "10d", "td"): rank
// 2-9, T, J, Q, K, A or "10" (letters in any case) and a suit c, d, h, s (any
// case), normalised to "Th". Empty when the token is not a card.
std::optional<std::string> card_from_text(std::string_view token);

// Cards of a bracket's content, tokens separated by commas and/or blanks
// ("Ks, 5h" or "Ah As Th"). Returns false (leaving `out` unspecified) when a
// token is not a card; an empty group gives true and no cards.
bool read_card_group(std::string_view group, std::vector<std::string>& out);

// As read_card_group, but a token that is not a card throws ParseError
// ("unreadable card: \"<token>\"").
std::vector<std::string> card_group_or_throw(std::string_view group);

// ---- dates ----

// Month number of an English month name or its three-letter abbreviation in
// any case ("Jan", "april"); 0 when unknown.
int month_from_name(std::string_view name);

// Offset from UTC in minutes of a printed zone abbreviation ("EST" -300,
// "EDT" -240, "UTC"/"GMT" 0, "CET" 60, "CEST" 120, ...); empty when unknown.
std::optional<int> zone_offset_minutes(std::string_view zone);

// "YYYY-MM-DDTHH:MM:SS" of a printed local time shifted to UTC by
// `offset_minutes` (local = UTC + offset). Empty when a field is out of range
// (month 1-12, day within the month, hour < 24, minute and second < 60).
std::optional<std::string> iso_utc(int year, int month, int day, int hour, int minute, int second,
                                   int offset_minutes = 0);

// Reads "HH:MM:SS" (hour of one or two digits) at the start of `s`. Returns
// the number of characters read (0 when `s` does not start with a time).
size_t read_clock(std::string_view s, int& h, int& m, int& sec);

// Reads a run of up to `max_digits` digits at the start of `s` into `value`;
// returns the number of digits read (0: none).
size_t read_int(std::string_view s, int& value, size_t max_digits = 9);

// ---- players and names ----

// The seated players of a hand, for finding which one a line belongs to.
class SeatedNames {
 public:
  // Adds the player seated at `seat`. Throws ParseError "empty screen name
  // in seat <n>" for an empty name, "duplicate screen name in seats <a> and
  // <b>" for a name already added, and "too many players" beyond
  // kMaxPlayers (no table seats that many; garbage must not cost quadratic
  // time).
  static constexpr size_t kMaxPlayers = 32;
  void add(std::string name, int player_id, int seat);

  // The id of the longest seated name such that `line` starts with the name
  // followed by `separator`; -1 when none. `rest` receives the text after
  // the separator.
  int owner(std::string_view line, std::string_view separator, std::string_view& rest) const;

  // The id of `name` exactly, or -1.
  int find(std::string_view name) const;

  size_t size() const { return names_.size(); }

 private:
  struct Entry {
    std::string name;
    int id;
    int seat;
  };
  std::vector<Entry> names_;  // longest first
};

// ---- money flow ----

// The part of the last bet nobody matched: the player with the highest live
// commitment on the last street where money went in, minus the highest
// commitment of anyone else there. Live commitments: "Post SB", "Post BB",
// "Post Extra Blind" (unless described "dead"), "Call" and "Bet" add; "Raise"
// sets the street total. Antes are dead money and never count.
struct Uncalled {
  size_t round_index = 0;
  int player_id = 0;
  double amount = 0.0;
};
std::optional<Uncalled> find_uncalled(const ohh::OHHHand& hand);

// Live money each player put in during round `r`, by player id (same rules
// as find_uncalled).
std::vector<double> street_commitments(const ohh::Round& r);

// All money put in by the players over the hand (live and dead, minus
// returns already in the document).
double total_put_in(const ohh::OHHHand& hand);

// Appends an "Uncalled Bet Return" for `u` to its round, numbered
// `action_number`.
void append_return(ohh::OHHHand& hand, const Uncalled& u, int action_number);

// The largest action number used in the hand (0 when none).
int last_action_number(const ohh::OHHHand& hand);

// Finishing touches every standalone parser applies: the "Run_It_Twice" flag
// when a board street occurs in more than one round, and the hand's ante from
// its first "Post Ante" when none is set.
void finish_hand(ohh::OHHHand& hand);

// Settles an unmatched bet on a site that prints no returned-bet line:
// appends the "Uncalled Bet Return" to its round and, where the printed wins
// hold it, takes it off the owner's win. Sites differ even between client
// versions, so the wins tell: when they add up to more than the pot could hold
// without the returned money, they include it. `wins` maps player id to win;
// wins left at zero are dropped. The return is numbered after the last action
// of its round or, with `per_round_numbering` false, of the hand.
void settle_returns_from_wins(ohh::OHHHand& hand, std::map<int, double>& wins,
                              bool per_round_numbering);

// A pot win of `amount` for `player`, other fields absent.
ohh::PlayerWin player_win(int player, double amount);

// Appends `show` as the hand's next round when it holds any action.
void append_showdown(ohh::OHHHand& hand, ohh::Round show);

// The single pot of a site that prints wins but no pots: number 0, rake 0,
// the positive wins of `wins` in the order of `order`, its amount their sum
// rounded to `decimals` places. No pot when nobody won.
void add_pot_of_wins(ohh::OHHHand& hand, const std::vector<int>& order,
                     const std::map<int, double>& wins, int decimals);

// SiteAdapter::parse_file with the result sized up front (moving finished
// documents around while the list grows costs more than parsing them).
ParseResult parse_file_reserved(const SiteAdapter& parser, std::string_view raw);

}  // namespace th::adapters::standalone
