// The configurable parser of PokerStars-style hand histories, the format most
// sites share: a header line, a table line, seat lines, "*** HOLE CARDS ***",
// street markers with the board in brackets, "Name: action" lines, a showdown
// marker and a "*** SUMMARY ***" section.
//
// `PokerStarsStyleAdapter` reads one hand through replaceable steps (hand id,
// timestamp, game, stakes, table name, button, seat lines, street markers,
// action text, blinds, showdown, pots, rake, hero, finishing touches); each
// site is the family parser plus a few settings and, where its text differs,
// a replaced step (family_sites.cc). Parsers hold no state between hands:
// thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/site_parser.h"

namespace th::adapters {

struct FamilySettings {
  std::string site_name;
  std::string network_name;
  std::string separator = ": ";             // between a player's name and the action
  std::string action_start = "HOLE CARDS";  // action reading starts after this line
  std::string summary = "*** SUMMARY ***";
  std::string default_currency = "USD";
  // Literal prefixes a hand-start line begins with (checked cheaply; the
  // member's is_hand_start confirms).
  std::vector<std::string> hand_start_literals;
  // The street's cards are the last bracket group (else the second, else the first).
  bool street_cards_last_group = false;
  // Blinds step reads the whole hand instead of stopping at "HOLE CARDS".
  bool blinds_whole_hand = false;
  // Game names this site prints, compared ignoring case and blanks:
  // name -> (game_type, bet_type).
  struct GameName {
    std::string name;
    const char* game_type;
    const char* bet_type;
  };
  std::vector<GameName> games;
};

class PokerStarsStyleAdapter : public SiteAdapter {
 public:
  explicit PokerStarsStyleAdapter(FamilySettings settings);

  const std::string& site_name() const override { return s_.site_name; }
  bool signature_found(std::string_view text) const override;
  std::vector<size_t> hand_starts(std::string_view text) const override;
  std::vector<std::string> split_hands(std::string_view text) const override;
  ohh::OHHDocument parse_hand(std::string_view hand_text) const override;
  ParseResult parse_file(std::string_view raw) const override;

  const FamilySettings& settings() const { return s_; }

  // One seated player as read from a seat line.
  struct Seat {
    int seat = 0;
    std::string_view name;
    double stack = 0.0;
    double bounty = 0.0;
    bool sitting_out = false;
  };
  struct Stakes {
    double sb = 0.0, bb = 0.0, ante = 0.0, cap = 0.0;
    std::string currency;  // empty: none named
  };
  struct ActionRead {
    const char* action = nullptr;  // nullptr: not an action
    double amount = 0.0;
    bool allin = false;
    const char* description = nullptr;
    bool raise_to_total = false;  // amount is a street total (straddles)
  };
  struct Marker {
    const char* street = nullptr;  // "Flop", "Turn", "River"
    std::vector<std::string> cards;
  };
  // Per-hand working state shared by the steps.
  struct Work {
    std::vector<std::string_view> lines;  // trimmed lines of the hand
    size_t summary = 0;                   // index of the summary line, or lines.size()
    size_t hole = 0;                      // first line containing "HOLE CARDS", or npos
    std::vector<Seat> seats;
    std::vector<int> by_len;  // seat indices, longest name first
    // By a name's first byte, the positions in by_len of the names starting
    // with it (bit j = by_len[j]); used when at most 32 players are seated.
    std::array<uint32_t, 256> by_first{};
    // No seated name begins another: a line then belongs to at most one name.
    bool prefix_free = false;
    std::vector<char> consumed;  // lines read by the blinds step
    // Per line, the seated players whose name begins it (longest name
    // first), followed by " ", by ": ", by ":" and by anything; -1 for none.
    // Filled on first use of a line (owner_at).
    struct LineOwners {
      int8_t ready = 0;
      int blank = -1, colon_blank = -1, colon = -1, any = -1;
    };
    std::vector<LineOwners> owners;
    std::vector<ohh::Action> blinds;
    ohh::Round showdown;
    // The hand of the document being built, which the caller owns (the
    // document is built where it will stay: no copy or move at the end).
    ohh::OHHHand* h = nullptr;
    size_t first_showdown = 0;  // first showdown marker before the summary, or summary
    size_t marker_lines = 0;    // lines before the summary beginning "***"
    Stakes stakes;
    std::vector<double> cashout, cashout_fee;
    std::vector<char> has_cashout;
    std::vector<char> shown;  // scratch of the showdown step

    // Empties every field for the next hand, keeping the buffers' capacity
    // (one Work per thread serves hand after hand).
    void reset();

    Work() = default;
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
  };

 protected:
  // Does a hand begin at `line` (a whole line, untrimmed at the end), given
  // the following line `next`?
  virtual bool is_hand_start(std::string_view line, std::string_view next) const = 0;

  // Steps. Each reads the hand's lines (trimmed) in `w` or the header.
  virtual std::string hand_id(std::string_view header) const;
  virtual std::string timestamp(std::string_view header) const;
  virtual std::string_view game_name(std::string_view header) const;
  virtual Stakes stakes(std::string_view header) const;
  virtual std::string table_name(std::string_view table_line) const;
  virtual int button_seat(const Work& w) const;
  virtual bool seat_line(std::string_view line, Seat& out) const;
  // What every seat line begins with: seat_line sees only lines that do
  // ("" to see every line).
  virtual std::string_view seat_prefix() const { return "Seat "; }
  // 1 = a marker (out filled), 0 = not a street line, -1 = a malformed street line.
  virtual int street_marker(std::string_view line, Marker& out) const;
  virtual bool showdown_marker(std::string_view line) const;
  virtual ActionRead action_text(std::string_view text) const;
  // Winner line: the amount won when `rest` (the line after "<name> ") says so.
  virtual std::optional<double> winner_rest(std::string_view rest) const;
  virtual std::optional<double> rake(const Work& w, double* jackpot) const;
  virtual std::optional<int> hero(const Work& w) const;
  virtual void tournament(std::string_view header, ohh::OHHHand& h) const;
  // Hook after rounds and pots are built (Ignition re-arranges rounds).
  virtual void finish(Work& w) const {}
  // Extra blind-like lines before the action (PokerBros straddles).
  virtual void extra_blinds(Work& w) const {}

  // Helpers for members.
  int owner_of(const Work& w, std::string_view line, std::string_view sep, size_t* rest) const;
  // owner_of with the separator " ", else with ": " (in one pass).
  int owner_blank_or_colon(const Work& w, std::string_view line, size_t* rest) const;
  // owner_of(w, w.lines[i], sep, rest), each line's names matched once for
  // every separator.
  int owner_at(Work& w, size_t i, std::string_view sep, size_t* rest) const;
  enum class Sep { kColonBlank, kBlank, kColon, kNone, kOther };
  static Sep sep_kind(std::string_view sep);
  int owner_at(Work& w, size_t i, Sep kind, std::string_view sep, size_t* rest) const;
  // owner_blank_or_colon(w, w.lines[i], rest), from the same per-line record.
  int owner_blank_or_colon_at(Work& w, size_t i, size_t* rest) const;

 private:
  // parse_hand, building the document in `out` (a default document).
  void parse_into(std::string_view hand_text, ohh::OHHDocument& out) const;
  void check_game(std::string_view game, std::string_view header, ohh::OHHHand& h) const;
  // Throws ParseError "a <site> hand, not <this site>: ..." when `header`
  // (with the line after it) begins a hand of another registered site.
  void refuse_other_site(std::string_view header, std::string_view next) const;
  void read_players(Work& w) const;
  void read_blinds(Work& w) const;
  void walk_rounds(Work& w) const;
  void read_showdown(Work& w) const;
  void read_pots(Work& w) const;
  void settle_with_summary_total(Work& w, double rake_and_jackpot) const;

  FamilySettings s_;
};

}  // namespace th::adapters
