// Betclic text hands: a run of "*** SECTION ***" blocks beginning with
// "*** HEADER ***".
//
// The header is "Key: value" lines ("Hand ID", "Date & Time", "Blinds", "Game
// Name", "Game Type", "Table ID", "Rake"); "*** PLAYERS ***" lists "Seat 1:
// Name (€10.00) [BTN Hero]"; "*** HOLE CARDS ***" lists "Name: [Ah Kd]" for
// every player whose cards became known; betting sections hold
// "HH:MM:SS - Name: Raises to €0.30"; street markers repeat the whole board
// ("*** TURN *** [Ah As Th 9h]"); "*** SHOWDOWN ***" holds "Name shows [..]";
// "*** SUMMARY ***" holds "Name wins main pot of €1.33" and "Name wins 1st
// side pot of €0.50". Betclic prints no returned-bet lines.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

#include "adapters/standalone/standalone.h"
#include "adapters/standalone/starred.h"

namespace th::adapters {
namespace {

using namespace standalone;

constexpr std::string_view kHeader = "*** HEADER ***";

// A prefix test, so text after the marker on the same line does not stop a hand from starting
// there.
bool is_betclic_start(std::string_view line) { return starts_with(line, kHeader); }

// "<key>: <value>" where the key is letters, blanks and "&".
bool read_field(std::string_view line, std::string_view& key, std::string_view& value) {
  // The first colon splits the line, so "Date & Time: 2024-03-15 20:31:07" keeps the colons of its
  // clock inside the value.
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    char c = line[i];
    // A digit or other sign before the colon rejects the line, which keeps timed lines such as
    // "20:31:07 - Name: Checks" from being taken for header fields.
    if (!(std::isalpha(static_cast<unsigned char>(c)) || c == ' ' || c == '&')) return false;
  }
  key = line.substr(0, colon);
  value = trim(line.substr(colon + 1));
  return true;
}

// Betclic's date forms: "2024-03-15 20:31:07", "2024/03/15 20:31:07",
// "15/03/2024 20:31:07", "15-03-2024 ...", "15.03.2024 ...", "15 Mar 2024
// 20:31:07", "Mar 15 2024 20:31:07", optionally followed or preceded by a zone
// ("(UTC)", "CET"). Throws ParseError when the text is none of these.
// The usual form, "2024-03-15 20:31:07" optionally followed by " (UTC)",
// read directly; empty for anything else.
std::optional<std::string> plain_utc_time(std::string_view v) {
  constexpr std::string_view kUtc = " (UTC)";
  // The suffix is 6 characters, so 25 in all; cutting it leaves the same 19 characters as the bare
  // form.
  if (v.size() == 19 + kUtc.size() && v.substr(19) == kUtc) v = v.substr(0, 19);
  // The length test comes first because the fixed positions after it are read without further
  // bounds checks.
  if (v.size() != 19 || v[4] != '-' || v[7] != '-' || v[10] != ' ' || v[13] != ':' || v[16] != ':')
    return std::nullopt;
  int y, mo, d, hh, mi, ss;
  // Each part must yield its full count of digits, so "2024-3-15" is not accepted here and goes on
  // to the general reader.
  if (read_int(v, y, 4) != 4 || read_int(v.substr(5), mo, 2) != 2 ||
      read_int(v.substr(8), d, 2) != 2 || read_int(v.substr(11), hh, 2) != 2 ||
      read_int(v.substr(14), mi, 2) != 2 || read_int(v.substr(17), ss, 2) != 2)
    return std::nullopt;
  return iso_utc(y, mo, d, hh, mi, ss);
}

// Tries the fixed layout first. Otherwise it takes out a zone in parentheses, splits the rest at
// blanks, picks out clock and zone words, and reads what is left as a date of one word or three.
// An empty text ends in the final throw, so a hand without a date is refused.
std::string read_betclic_time(std::string_view v) {
  if (auto iso = plain_utc_time(v)) return *iso;
  std::string text(v);
  int offset = 0;
  // A zone in parentheses or as a final word.
  if (size_t open = text.find('('); open != std::string::npos) {
    size_t close = text.find(')', open);
    // Without a closing parenthesis the zone runs to the end of the text, and the erase below
    // removes the same stretch.
    std::string zone = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    auto z = zone_offset_minutes(zone);
    // An unknown zone is an error because falling back to offset 0 would store a wrong UTC time
    // without notice.
    if (!z) throw ParseError("unknown time zone: " + zone.substr(0, 20));
    offset = *z;
    text.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
  }
  // An ISO "T" between date and time, and commas, separate like blanks.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    // Digits are required on both sides so that the T of a word such as "CET" or "Oct" stays. The
    // loop bounds leave out the first and last characters, which lack a neighbour.
    if (text[i] == 'T' && is_digit(text[i - 1]) && is_digit(text[i + 1])) text[i] = ' ';
  }
  for (char& c : text) {
    if (c == ',') c = ' ';
  }
  std::vector<std::string> tok;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && is_blank(text[i])) ++i;
    size_t j = i;
    while (j < text.size() && !is_blank(text[j])) ++j;
    if (j > i) tok.push_back(text.substr(i, j - i));
    i = j;
  }
  // hh starts at -1 to mean that no clock has been read; the date is refused later if it is still
  // negative.
  int y = 0, mo = 0, d = 0, hh = -1, mi = 0, ss = 0;
  std::vector<std::string> words;
  for (const std::string& t : tok) {
    // The clock must fill the whole token; a token with anything left over is tried as a zone and
    // then kept as a date word.
    if (read_clock(t, hh, mi, ss) == t.size() && hh >= 0) continue;
    if (auto z = zone_offset_minutes(t)) {
      // A zone given as a bare word replaces an offset already taken from parentheses.
      offset = *z;
      continue;
    }
    words.push_back(t);
  }
  // Splits one word at the first kind of separator it contains and stores year, month and day. The
  // four-digit part decides the order: "15.03.2024" gives day 15, month 3, year 2024. With the
  // year last the day is read first, so "03/04/2024" is 3 April.
  auto numeric_date = [&](const std::string& w) {
    char sep = 0;
    for (char c : w) {
      if (c == '-' || c == '/' || c == '.') {
        sep = c;
        break;
      }
    }
    if (!sep) return false;
    std::vector<std::string> parts;
    size_t a = 0;
    while (true) {
      size_t b = w.find(sep, a);
      parts.push_back(w.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    if (parts.size() != 3) return false;
    int v[3];
    for (int k = 0; k < 3; ++k) {
      // Empty parts and parts with anything but digits fail here, which also rejects mixed
      // separators such as "15/03-2024".
      if (parts[k].empty() || read_int(parts[k], v[k], 4) != parts[k].size()) return false;
    }
    if (parts[0].size() == 4) {
      y = v[0], mo = v[1], d = v[2];
    } else if (parts[2].size() == 4) {
      d = v[0], mo = v[1], y = v[2];
    } else {
      return false;
    }
    return true;
  };
  bool ok = false;
  if (words.size() == 1) {
    ok = numeric_date(words[0]);
  } else if (words.size() == 3) {
    // "15 Mar 2024" or "Mar 15 2024".
    int a = 0, c = 0;
    // Tells the two word orders apart: "15" is consumed whole, so the month is the second word,
    // while "Mar" yields no digits, so the month is the first.
    bool first_num = read_int(words[0], a, 2) == words[0].size();
    const std::string& month_word = first_num ? words[1] : words[0];
    const std::string& day_word = first_num ? words[0] : words[1];
    if (read_int(day_word, a, 2) == day_word.size() && read_int(words[2], c, 4) == 4 &&
        words[2].size() == 4) {
      mo = month_from_name(month_word);
      // The day and year already fit at this point, so a bad month name gets its own message
      // instead of the general one below.
      if (mo == 0) throw ParseError("unknown month: " + month_word.substr(0, 20));
      d = a, y = c;
      ok = true;
    }
  }
  std::optional<std::string> iso;
  // Both a date and a clock are needed. iso_utc may still return nothing, and that ends in the
  // same throw as unreadable text.
  if (ok && hh >= 0) iso = iso_utc(y, mo, d, hh, mi, ss, offset);
  if (!iso) throw ParseError("could not parse timestamp from hand header");
  return *iso;
}

// "Hold'em" or "Omaha" with "No Limit" or "Pot Limit" (any case, also
// "NL"/"PL"); anything else (limit, hi/lo, short deck, other games) is
// refused by name.
void read_game_type(std::string_view v, ohh::OHHHand& h) {
  std::string low;
  for (char c : v) low += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Plain substring tests on the lowercased text, so the order of game and limit words does not
  // matter.
  auto has = [&](std::string_view w) { return low.find(w) != std::string::npos; };
  bool omaha = has("omaha");
  bool holdem = has("hold'em") || has("holdem") || has("hold em");
  bool pot = has("pot limit") || has("pot-limit") || low.starts_with("pl ") || has(" pl") || low == "pl";
  bool no = has("no limit") || has("no-limit") || low.starts_with("nl ") || has(" nl") || low == "nl";
  bool odd = has("hi/lo") || has("hi-lo") || has("h/l") || has("hilo") || has("8") || has("short") ||
             has("6+") || has("fixed") || has("courchevel") || has("split");
  // Equal flags mean that neither or both of a pair were found. "Pot Limit Omaha" sets omaha and
  // pot alone and passes; "Limit Hold'em" leaves pot and no both false and is refused.
  if ((omaha == holdem) || odd || (pot == no)) throw ParseError("unsupported game: " + std::string(v));
  h.game_type = omaha ? "Omaha" : "Holdem";
  h.bet_limit.bet_type = pot ? "PL" : "NL";
}

// One "wins" line of the summary. Lines stay separate, in printed order, until an unmatched bet
// has been taken off; then they are grouped into pots.
struct Win {
  // 0 for the main pot, n for the nth side pot.
  int pot;
  int player;
  double amount;
};

class BetclicAdapter : public SiteAdapter {
 public:
  const std::string& site_name() const override { return site_; }
  bool has_detect_signature() const override { return true; }
  // Detection relies on a "Site: Betclic" line and not on the header marker that splits the hands.
  bool signature_found(std::string_view text) const override {
    return !line_starts_where(text, [](std::string_view l) { return starts_with(l, "Site: Betclic"); })
                .empty();
  }
  std::vector<size_t> hand_starts(std::string_view text) const override {
    return line_starts_where(text, is_betclic_start);
  }
  // Each hand runs from its header marker to the next one or to the end of the text. Anything
  // before the first marker is left out, and text without a marker gives an empty list.
  std::vector<std::string> split_hands(std::string_view text) const override {
    std::vector<size_t> starts = hand_starts(text);
    std::vector<std::string> out;
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
      std::string_view piece = trim(text.substr(starts[k], end - starts[k]));
      if (starts_with(piece, kHeader)) out.emplace_back(piece);
    }
    return out;
  }
  ohh::OHHDocument parse_hand(std::string_view text) const override;
  ParseResult parse_file(std::string_view raw) const override { return parse_file_reserved(*this, raw); }

 private:
  std::string site_ = "Betclic";
};

// Works in passes over the same trimmed lines: header fields, players, a completeness check, then
// the sections in printed order. Pots come last because an unmatched bet can be worked out only
// once the actions are known. A hand that cannot be read reliably throws ParseError.
ohh::OHHDocument BetclicAdapter::parse_hand(std::string_view text) const {
  std::vector<std::string_view> lines = split_lines(text);
  for (auto& l : lines) l = trim(l);

  ohh::OHHDocument doc;
  ohh::OHHHand& h = doc.ohh;
  h.site_name = site_;
  h.network_name = "Betclic";
  // These two defaults stand when the header has no "Game Type" value.
  h.game_type = "Holdem";
  h.bet_limit.bet_type = "NL";

  // If there is no players section this stays at the line count, the seat loop below does not run,
  // and the hand is refused for having no players.
  size_t players_at = lines.size();
  std::string_view hand_id, when, blinds, game_name, game_type, table, rake, tourney;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], "*** PLAYERS")) {
      players_at = i;
      break;
    }
    std::string_view key, value;
    // Lines that are not fields are skipped; a key printed twice keeps its last value.
    if (!read_field(lines[i], key, value)) continue;
    if (key == "Hand ID") hand_id = value;
    else if (key == "Date & Time") when = value;
    else if (key == "Blinds") blinds = value;
    else if (key == "Game Name") game_name = value;
    else if (key == "Game Type") game_type = value;
    else if (key == "Table ID") table = value;
    else if (key == "Rake") rake = value;
    else if (key == "Tournament ID" || key == "Tournament") tourney = value;
  }
  if (hand_id.empty()) throw ParseError("no Hand ID");
  h.game_number = std::string(hand_id);
  h.start_date_utc = read_betclic_time(when);
  if (!game_type.empty()) read_game_type(game_type, h);

  // Stakes "<symbol><amount> / <symbol><amount>" and the currency.
  if (auto sb = find_amount(blinds)) {
    size_t slash = blinds.find('/', sb->end);
    // Up to 3 bytes may stand between the first amount and the slash, enough for a euro sign in
    // UTF-8, so "0.05€ / 0.10€" is read as well as "€0.05 / €0.10".
    if (slash != std::string_view::npos && trim(blinds.substr(sb->end, slash - sb->end)).size() <= 3) {
      if (auto bb = find_amount(blinds, slash + 1)) {
        // Both blinds are set together or neither is, so a half-read stakes text leaves no lone
        // small blind.
        h.small_blind_amount = sb->value;
        h.big_blind_amount = bb->value;
      }
    }
  }
  // The byte pair is the pound sign in UTF-8. Euro is the fallback, also when the header has no
  // blinds.
  h.currency = blinds.find('$') != std::string_view::npos             ? "USD"
               : blinds.find("\xC2\xA3") != std::string_view::npos    ? "GBP"
                                                                      : "EUR";
  h.table_name = std::string(table);
  // Looks for digits before "max", blanks between them allowed, and moves on to the next "max"
  // when there are none. In "maxim 6max" the first match has no digits and the second gives 6.
  for (size_t k = ifind(game_name, "max"); k != std::string_view::npos; k = ifind(game_name, "max", k + 1)) {
    size_t b = k;
    while (b > 0 && is_blank(game_name[b - 1])) --b;
    size_t e = b;
    while (b > 0 && is_digit(game_name[b - 1])) --b;
    if (b < e) {
      read_int(game_name.substr(b, e - b), h.table_size, 4);
      break;
    }
  }
  if (h.table_size == 0 && game_name.find("HU") != std::string_view::npos) h.table_size = 2;
  if (!tourney.empty()) {
    // The mere presence of a tournament value marks the hand as a tournament; the currency is the
    // one found in the blinds.
    h.tournament = true;
    ohh::TournamentInfo info;
    info.tournament_number = std::string(tourney);
    info.currency = h.currency;
    h.tournament_info = std::move(info);
  }

  // Players, with their tags.
  SeatedNames names;
  for (size_t i = players_at + 1; i < lines.size() && !starts_with(lines[i], "***"); ++i) {
    std::string_view l = lines[i];
    std::string_view tags;
    if (!l.empty() && l.back() == ']') {
      // The last opening bracket is used, so a bracket inside a player's name does not start the
      // tag group.
      size_t open = l.rfind('[');
      if (open != std::string_view::npos) {
        tags = l.substr(open + 1, l.size() - open - 2);
        l = trim(l.substr(0, open));
      }
    }
    auto seat = read_seat_line(l);
    if (!seat) continue;
    ohh::Player p;
    // The id is the player's index in h.players. The shown list below is indexed by it, so the two
    // must stay in step.
    p.id = static_cast<int>(h.players.size());
    p.seat = seat->seat;
    p.starting_stack = seat->stack;
    // Must come before the next line, which moves the name out of the seat.
    names.add(seat->name, p.id, p.seat);
    p.name = std::move(seat->name);
    for (size_t a = 0; a < tags.size();) {
      while (a < tags.size() && is_blank(tags[a])) ++a;
      size_t b = a;
      while (b < tags.size() && !is_blank(tags[b])) ++b;
      std::string_view tag = tags.substr(a, b - a);
      // The dealer is stored as a seat number but the hero as a player id.
      if (tag == "BTN") h.dealer_seat = p.seat;
      if (tag == "Hero") h.hero_player_id = p.id;
      a = b;
    }
    h.players.push_back(std::move(p));
  }
  if (h.players.size() < 2) throw ParseError("no players");
  // Used when the game name gave no size: the number of seated players, which may be fewer than
  // the table holds.
  if (h.table_size == 0) h.table_size = std::max<int>(2, static_cast<int>(h.players.size()));

  // A hand ends with a summary that pays someone.
  size_t summary = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    // No break, so the last summary marker counts.
    if (starts_with(lines[i], "*** SUMMARY")) summary = i;
  }
  bool paid = false;
  for (size_t i = summary + 1; i < lines.size() && !starts_with(lines[i], "***"); ++i)
    paid = paid || lines[i].find(" wins ") != std::string_view::npos;
  if (!paid) throw ParseError("truncated hand");
  for (size_t i = 1; i < lines.size(); ++i) {
    if (starts_with(lines[i], kHeader)) throw ParseError("truncated hand");
  }

  // Sections and rounds. One action counter across the hand.
  ohh::Round pre;
  pre.street = "Preflop";
  pre.actions.reserve(16);
  h.rounds.reserve(6);
  h.rounds.push_back(std::move(pre));
  // An index and not a reference, because h.rounds grows while the sections are read.
  size_t current = 0;
  int counter = 0;
  std::string_view section = "HEADER";
  std::vector<std::string> board;
  std::optional<size_t> show_round;
  std::vector<bool> shown(h.players.size(), false);
  std::vector<Win> wins;
  // Appends to the given round and numbers actions across all rounds. The returned reference is
  // for immediate use, such as setting cards; a later append to the same round may invalidate it.
  auto add = [&](size_t round, int player, const char* action, double amount, bool all_in) -> ohh::Action& {
    ohh::Action a;
    a.action_number = ++counter;
    a.player_id = player;
    a.action = action;
    a.amount = amount;
    a.is_allin = all_in;
    h.rounds[round].actions.push_back(std::move(a));
    return h.rounds[round].actions.back();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (starts_with(l, "*** ")) {
      // The search starts after the opening stars. In "*** TURN *** [Ah As Th 9h]" it finds
      // position 8, so the section is "TURN".
      size_t close = l.find(" ***", 4);
      if (close == std::string_view::npos) continue;
      section = l.substr(4, close - 4);
      const char* street = section == "FLOP" ? "Flop" : section == "TURN" ? "Turn" : section == "RIVER" ? "River" : nullptr;
      if (street) {
        std::vector<std::string> cards;
        if (auto group = enclosed(l, '[', ']', close)) cards = card_group_or_throw(*group);
        ohh::Round r;
        r.id = static_cast<int>(h.rounds.size());
        r.street = street;
        for (auto& c : cards) {
          // The marker repeats the whole board, so cards already seen are dropped: after a flop of
          // Ah As Th, the turn marker above adds 9h alone.
          if (std::find(board.begin(), board.end(), c) == board.end()) r.cards.push_back(c);
        }
        board.insert(board.end(), r.cards.begin(), r.cards.end());
        h.rounds.push_back(std::move(r));
        // Betting lines from here on go to this street. A section that is not one of the three
        // streets leaves the round unchanged, so the betting before the flop stays in round 0.
        current = h.rounds.size() - 1;
      }
      continue;
    }
    if (section == "HEADER" || section == "PLAYERS") continue;
    std::string_view rest;
    if (section == "SUMMARY") {
      int p = names.owner(l, " ", rest);
      if (p < 0 || !starts_with(rest, "wins ")) continue;
      rest = rest.substr(5);
      int pot = -1;
      if (starts_with(rest, "main pot")) {
        pot = 0;
      } else {
        int n = 0;
        size_t k = read_int(rest, n, 3);
        // Skips the number and its two-letter ending: for "1st side pot of €0.50", k is 1 and the
        // text from position 3 must be " side pot ".
        if (k && rest.size() > k + 2 && rest.substr(k + 2, 10) == " side pot ") pot = n;
      }
      size_t of = rest.find(" of ");
      // A line whose pot was not recognised, or that has no " of ", adds no win.
      if (pot < 0 || of == std::string_view::npos) continue;
      wins.push_back({pot, p, amount_or_zero(rest.substr(of + 4))});
      continue;
    }
    if (section == "HOLE CARDS") {
      int p = names.owner(l, ": [", rest);
      if (p >= 0) {
        // Dealt cards go into round 0, whatever the current round is.
        auto& a = add(0, p, "Dealt Cards", 0.0, false);
        a.cards = card_group_or_throw(rest.substr(0, rest.find(']')));
      }
      continue;
    }
    if (section == "SHOWDOWN" || section == "SHOW DOWN") {
      int p = names.owner(l, " shows [", rest);
      // A player's first show counts; repeats are ignored so the cards are not recorded twice.
      if (p < 0 || shown[p]) continue;
      shown[p] = true;
      // The showdown round is made at the first show, so a hand without one has no empty round.
      // The current round does not move to it.
      if (!show_round) {
        ohh::Round r;
        r.street = "Showdown";
        h.rounds.push_back(std::move(r));
        show_round = h.rounds.size() - 1;
      }
      auto& a = add(*show_round, p, "Shows Cards", 0.0, false);
      a.cards = card_group_or_throw(rest.substr(0, rest.find(']')));
      continue;
    }
    // "HH:MM:SS - <name>: <text>"
    int hh, mi, ss;
    size_t t = read_clock(l, hh, mi, ss);
    if (t == 0 || l.substr(t, 3) != " - ") continue;
    int p = names.owner(l.substr(t + 3), ": ", rest);
    if (p < 0) continue;
    std::string action_text(trim(rest));
    if (action_text == "Sits in" || action_text == "Sits out" || action_text == "Reconnected" ||
        action_text == "Disconnected")
      continue;
    bool all_in = false;
    if (size_t k = action_text.find("and is all-in"); k != std::string::npos) {
      // The flag is kept and the phrase of 13 characters cut out, so "Calls €5 and is all-in" goes
      // on as "Calls €5".
      all_in = true;
      action_text.erase(k, 13);
    }
    std::string_view at = trim(action_text);
    if (starts_with(at, "Folds")) {
      add(current, p, "Fold", 0.0, all_in);
      continue;
    }
    if (starts_with(at, "Checks")) {
      add(current, p, "Check", 0.0, all_in);
      continue;
    }
    // The last figure is the one wanted: a raise is recorded as the total it goes to.
    auto amount = find_last_amount(at);
    double value = amount ? amount->value : 0.0;
    // The bare "Posts" test must follow the three specific ones, since it matches them too.
    const char* kind = starts_with(at, "Posts SB")     ? "Post SB"
                       : starts_with(at, "Posts BB")   ? "Post BB"
                       : starts_with(at, "Posts Ante") ? "Post Ante"
                       : starts_with(at, "Posts")      ? "Post Extra Blind"
                       : starts_with(at, "Calls")      ? "Call"
                       : starts_with(at, "Bets")       ? "Bet"
                       : starts_with(at, "Raises")     ? "Raise"
                                                       : nullptr;
    if (!kind) {
      // Dropping money silently would upset the pot and return sums below, so an unknown action
      // with an amount fails the hand; one without an amount is ignored.
      if (amount) throw ParseError("unknown action with an amount: " + std::string(at.substr(0, 60)));
      continue;
    }
    add(current, p, kind, value, all_in);
  }

  // Pots by number; the header rake goes on pot 0.
  std::vector<int> numbers;
  for (const Win& w : wins) {
    if (std::find(numbers.begin(), numbers.end(), w.pot) == numbers.end()) numbers.push_back(w.pot);
  }
  // Puts pot 0, the main pot, ahead of the side pots.
  std::sort(numbers.begin(), numbers.end());
  double rake_value = amount_or_zero(rake);
  // Without returned-bet lines, the unmatched part of the last bet goes back
  // to its owner. Where the printed pots already hold it (they add up to what
  // went in rather than to that minus the return), it comes off the owner's
  // win in the last pot that pays them.
  double paid_total = rake_value;
  for (const Win& w : wins) paid_total += w.amount;
  // Taken before append_return changes the hand, because the comparison below needs the full
  // amount including the unmatched part.
  double put_in = total_put_in(h);
  if (auto u = find_uncalled(h)) {
    append_return(h, *u, ++counter);
    // Picks the nearer of the two totals. If a bet of 10 is called for 6, put_in is 16 and the
    // return 4: wins plus rake of 16 mean the return is included, 12 that it is not. A tie counts
    // as not included.
    bool included = std::abs(paid_total - put_in) < std::abs(paid_total - (put_in - u->amount));
    if (included) {
      for (auto it = wins.rbegin(); it != wins.rend(); ++it) {
        if (it->player != u->player_id) continue;
        // The minimum keeps the win from going below zero. One win line is reduced; if the owner
        // won nothing, no win changes.
        it->amount = round_to(it->amount - std::min(it->amount, u->amount), 6);
        break;
      }
    }
  }
  for (int n : numbers) {
    ohh::Pot pot;
    pot.number = n;
    for (const Win& w : wins) {
      // Also drops a win that the return has reduced to zero.
      if (w.pot != n || w.amount <= 0.0) continue;
      auto existing = std::find_if(pot.player_wins.begin(), pot.player_wins.end(),
                                   [&](const ohh::PlayerWin& pw) { return pw.player_id == w.player; });
      if (existing != pot.player_wins.end()) {
        // Two win lines of one player in the same pot become a single entry.
        existing->win_amount = round_to(existing->win_amount + w.amount, 6);
      } else {
        pot.player_wins.push_back(player_win(w.player, w.amount));
      }
      pot.amount += w.amount;
    }
    pot.amount = round_to(pot.amount, 2);
    if (n == 0) pot.rake = rake_value;
    // A side pot left without winners is dropped; pot 0 is kept because it carries the rake.
    if (!pot.player_wins.empty() || n == 0) h.pots.push_back(std::move(pot));
  }
  // Sets ids to the final positions, since the preflop and showdown rounds were added without one.
  for (size_t k = 0; k < h.rounds.size(); ++k) h.rounds[k].id = static_cast<int>(k);
  finish_hand(h);
  return doc;
}

}  // namespace

// The caller owns the adapter; its class is local to this file and reached through the SiteAdapter
// interface.
std::unique_ptr<SiteAdapter> make_betclic_adapter() { return std::make_unique<BetclicAdapter>(); }

}  // namespace th::adapters
