// The Open Hand History (OHH 1.4.9) hand document: the one shape every site
// parser produces and every consumer reads.
//
// Records are plain values; optional fields use std::optional (absent is not
// zero). `write_document` gives the compact stored form: fields in the
// standard's order, absent optionals as null, empty lists as [], reals always
// with a fractional part in shortest round-trip form, non-ASCII written as raw
// UTF-8. `read_document` is tolerant of unknown keys and strict about required
// fields and types. Thread-safe: pure functions on values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace th::ohh {

inline constexpr const char* kSpecVersion = "1.4.9";

struct BetLimit {
  double bet_cap = 0.0;
  std::string bet_type;  // "NL" or "PL"
  bool operator==(const BetLimit&) const = default;
};

struct Player {
  int id = 0;
  int seat = 0;
  std::string name;
  double starting_stack = 0.0;
  double player_bounty = 0.0;
  std::optional<std::string> display;
  std::optional<bool> is_sitting_out;
  bool operator==(const Player&) const = default;
};

struct Action {
  int action_number = 0;
  std::optional<int> player_id;
  std::string action;
  double amount = 0.0;
  bool is_allin = false;
  std::optional<std::vector<std::string>> cards;
  std::optional<std::string> description;
  bool operator==(const Action&) const = default;
};

struct Round {
  int id = 0;
  std::string street;  // "Preflop", "Flop", "Turn", "River", "Showdown"
  std::vector<std::string> cards;
  std::vector<Action> actions;
  bool operator==(const Round&) const = default;
};

struct PlayerWin {
  int player_id = 0;
  double win_amount = 0.0;
  std::optional<double> cashout_amount;
  std::optional<double> cashout_fee;
  std::optional<double> bonus_amount;
  std::optional<double> contributed_rake;
  bool operator==(const PlayerWin&) const = default;
};

struct Pot {
  int number = 0;
  double amount = 0.0;
  double rake = 0.0;
  std::optional<double> jackpot;
  std::vector<PlayerWin> player_wins;
  bool operator==(const Pot&) const = default;
};

struct TournamentInfo {
  std::optional<std::string> tournament_number;
  std::optional<std::string> name;
  std::optional<std::string> start_date_utc;
  std::optional<std::string> currency;
  std::optional<double> buyin_amount;
  std::optional<double> bounty_fee_amount;
  std::optional<double> fee_amount;
  std::optional<double> initial_stack;
  std::optional<std::string> type;
  bool operator==(const TournamentInfo&) const = default;
};

struct TournamentBounty {
  int player_id = 0;
  double bounty_won = 0.0;
  int defeated_player_id = 0;
  bool operator==(const TournamentBounty&) const = default;
};

struct OHHHand {
  std::string spec_version = kSpecVersion;
  std::string internal_version = kSpecVersion;
  std::string network_name;
  std::string site_name;
  std::string game_type;  // "Holdem" or "Omaha"
  std::string table_name;
  int table_size = 0;
  std::string game_number;
  std::string start_date_utc;  // "YYYY-MM-DDTHH:MM:SS"
  std::string currency;
  double small_blind_amount = 0.0;
  double big_blind_amount = 0.0;
  double ante_amount = 0.0;
  BetLimit bet_limit;
  int dealer_seat = 0;
  std::optional<int> hero_player_id;
  std::optional<std::string> table_handle;
  std::optional<std::string> table_skin;
  std::vector<std::string> flags;
  std::optional<bool> tournament;
  std::optional<TournamentInfo> tournament_info;
  std::vector<TournamentBounty> tournament_bounties;
  std::vector<Player> players;
  std::vector<Round> rounds;
  std::vector<Pot> pots;
  bool operator==(const OHHHand&) const = default;
};

struct OHHDocument {
  OHHHand ohh;
  bool operator==(const OHHDocument&) const = default;
};

// The compact JSON text of `doc` (the stored form). Strings are escaped per
// JSON; bytes that are not valid UTF-8 are written as U+FFFD so the output is
// always valid JSON. Never throws except std::bad_alloc.
std::string write_document(const OHHDocument& doc);

// Appends the compact JSON of `doc` to `out` (same form as write_document).
void append_document(const OHHDocument& doc, std::string& out);

// Reads a stored document. Unknown keys are ignored; null for an optional
// field reads as absent and for a field with a default as that default; an
// integer is accepted for a real. Throws th::ValueError naming the field path
// when the text is not JSON, a required field is missing, or a value has the
// wrong type.
OHHDocument read_document(std::string_view json_text);

// True when "Flop", "Turn" or "River" is the street of more than one round.
bool has_multiple_runs(const std::vector<Round>& rounds);

// Shortest text that reads back as exactly `v`, always with a fractional part
// or exponent ("1.0", "0.25", "1e-05", "1e+16"). Non-finite values give "null".
std::string real_text(double v);

}  // namespace th::ohh
