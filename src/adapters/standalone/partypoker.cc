// PartyPoker text hands ("***** Hand History For Game <id> *****"; older
// clients write "for").
//
// Layout: the header, a stakes-game-time line ("0.10/0.25 Omaha Hi Game Table
// (PL) - Mon Feb 09 12:55:26 EST 2026", tournaments "150/300 Tourney Texas
// Holdem Game Table (NL) (SNG Tournament #304152365) (Buyin $4.8 + $0.2) -
// ..."), a table line with the button, "Total number of players : 4/6", seat
// lines "Seat 1: Name ($56.64)", posts, "** Dealing down cards **", actions
// with parenthesised amounts ("calls (1.80)", "raises 0.65 to 0.75"), street
// markers "** Dealing Flop ** :  [ Jc, 7d, 6c ]", "<name> is all-In." lines,
// and a summary of "<name> balance ..., collected ..., net ..." lines that may
// end in the cards shown. Printed wins include the returned part of an
// unmatched bet; the summary's "Main Pot:" line may print the rake. A player
// who took the site's cash-out offer is summarised as "<name> Cashed out
// balance ...": that money comes from the site, not the pot.
#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "adapters/standalone/standalone.h"
#include "adapters/standalone/starred.h"

namespace th::adapters {
namespace {

using namespace standalone;

constexpr std::string_view kStart = "***** Hand History for Game ";

bool is_party_start(std::string_view line) { return istarts_with(line, kStart); }

// Game names of the header and the limits in parentheses after them.
struct GameName {
  const char* name;
  const char* game_type;
};
constexpr GameName kGames[] = {
    {"Texas Holdem", "Holdem"}, {"Texas Hold'em", "Holdem"}, {"Holdem", "Holdem"},
    {"Hold'em", "Holdem"},      {"Omaha Hi", "Omaha"},       {"Omaha", "Omaha"},
};

// "<weekday> <month> <day> <HH:MM:SS> <zone> <year>" anywhere in `line`,
// converted to UTC with the zone's offset.
std::string read_party_time(std::string_view line) {
  // (The words of one line, in a buffer kept per thread: no allocation per hand.)
  thread_local std::vector<std::string_view> words;
  std::vector<std::string_view>& tok = words;
  tok.clear();
  if (tok.capacity() > 4096) std::vector<std::string_view>().swap(tok);
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !is_blank(line[j])) ++j;
    if (j > i) tok.push_back(line.substr(i, j - i));
    i = j;
  }
  for (size_t k = 2; k + 2 < tok.size(); ++k) {
    int hh, mi, ss, day, year;
    if (read_clock(tok[k], hh, mi, ss) != tok[k].size()) continue;
    if (read_int(tok[k - 1], day, 2) != tok[k - 1].size()) continue;
    if (read_int(tok[k + 2], year, 4) != 4 || tok[k + 2].size() != 4) continue;
    int month = month_from_name(tok[k - 2]);
    if (month == 0) throw ParseError("unknown month: " + std::string(tok[k - 2].substr(0, 20)));
    auto offset = zone_offset_minutes(tok[k + 1]);
    if (!offset) throw ParseError("unknown time zone: " + std::string(tok[k + 1].substr(0, 20)));
    auto iso = iso_utc(year, month, day, hh, mi, ss, *offset);
    if (!iso) break;
    return *iso;
  }
  throw ParseError("could not parse timestamp from hand header");
}

// The amount in the first "(...)" of `text`.
std::optional<double> paren_amount(std::string_view text) {
  auto in = enclosed(text, '(', ')');
  if (!in) return std::nullopt;
  auto a = find_amount(*in);
  if (!a) return std::nullopt;
  return a->value;
}

// "raises 10 to 12.50": the amount after "to" and blanks (one symbol allowed).
double raise_to_amount(std::string_view text) {
  size_t k = text.find(" to ");
  if (k == std::string_view::npos) return paren_amount(text).value_or(0.0);
  std::string_view rest = text.substr(k + 4);
  while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
  auto a = find_amount(rest);
  return a && a->begin <= 3 ? a->value : 0.0;
}

// Amounts in parentheses; a raise's figure is the new total after "to".
constexpr StarredDialect kDialect = {paren_amount, raise_to_amount, false, " **", true, false};

class PartyPokerAdapter : public StarredAdapter {
 public:
  PartyPokerAdapter() : StarredAdapter("PartyPoker", is_party_start) {}
  ohh::OHHDocument parse_hand(std::string_view text) const override;
};

ohh::OHHDocument PartyPokerAdapter::parse_hand(std::string_view text) const {
  std::vector<std::string_view> lines = split_lines(text);
  for (auto& l : lines) l = trim(l);
  size_t head = first_header_line(lines);
  if (head >= lines.size() || !is_party_start(lines[head]))
    throw ParseError("could not parse hand id from hand header");

  ohh::OHHDocument doc;
  ohh::OHHHand& h = doc.ohh;
  h.site_name = site_;
  h.network_name = "PartyPoker";
  h.currency = "USD";

  std::string_view header = lines[head];
  size_t g = kStart.size(), e = g;
  while (e < header.size() && (std::isalnum(static_cast<unsigned char>(header[e])) || header[e] == '_'))
    ++e;
  if (e == g || header.substr(e, 6) != " *****")
    throw ParseError("could not parse hand id from hand header");
  h.game_number = std::string(header.substr(g, e - g));

  std::string_view line2 = head + 1 < lines.size() ? lines[head + 1] : std::string_view();
  h.start_date_utc = read_party_time(line2);

  // Stakes: "<sb>/<bb> " at the very start of the line.
  size_t after_stakes = 0;
  if (auto sb = find_amount(line2); sb && sb->begin == 0 && sb->end < line2.size() && line2[sb->end] == '/') {
    auto bb = find_amount(line2, sb->end + 1);
    if (bb && bb->begin == sb->end + 1) {
      h.small_blind_amount = sb->value;
      h.big_blind_amount = bb->value;
      after_stakes = bb->end;
    }
  }

  // Game: "[Tourney ]<name> Game Table (<limit>)".
  std::string_view rest2 = trim(line2.substr(after_stakes));
  if (starts_with(rest2, "Tourney ")) {
    h.tournament = true;
    rest2 = trim(rest2.substr(8));
  }
  size_t gt = rest2.find(" Game Table (");
  std::string_view game = gt == std::string_view::npos ? rest2.substr(0, rest2.find(" - ")) : rest2.substr(0, gt);
  std::string_view limit;
  if (gt != std::string_view::npos) {
    if (auto l = enclosed(rest2, '(', ')', gt)) limit = *l;
  }
  const GameName* kind = nullptr;
  for (const GameName& k : kGames) {
    if (game == k.name) kind = &k;
  }
  if (!kind || (limit != "NL" && limit != "PL")) {
    std::string what(trim(game));
    if (!limit.empty()) what += " (" + std::string(limit) + ")";
    throw ParseError("unsupported game: " + what);
  }
  h.game_type = kind->game_type;
  h.bet_limit.bet_type = std::string(limit);
  if (h.tournament) {
    ohh::TournamentInfo info;
    size_t t = rest2.find("Tournament #");
    if (t != std::string_view::npos) {
      std::string_view num = rest2.substr(t + 12);
      size_t n = 0;
      while (n < num.size() && std::isalnum(static_cast<unsigned char>(num[n]))) ++n;
      info.tournament_number = std::string(num.substr(0, n));
      std::string_view kind_word = trim(rest2.substr(0, t));
      if (kind_word.size() >= 3) {
        std::string_view w = kind_word.substr(kind_word.rfind('(') + 1);
        if (starts_with(w, "MTT")) info.type = "MTT";
        if (starts_with(w, "SNG")) info.type = "STT";
      }
    }
    size_t b = rest2.find("(Buyin ");
    if (b != std::string_view::npos) {
      std::string_view buy = rest2.substr(b + 7, rest2.find(')', b) - b - 7);
      size_t plus = buy.find('+');
      if (auto a = find_amount(buy.substr(0, plus))) info.buyin_amount = a->value;
      if (plus != std::string_view::npos) {
        if (auto f = find_amount(buy.substr(plus + 1))) info.fee_amount = f->value;
      }
    }
    info.currency = h.currency;
    h.tournament_info = std::move(info);
  }

  // Sections.
  size_t deal = lines.size(), summary = lines.size();
  for (size_t i = head + 1; i < lines.size(); ++i) {
    if (deal == lines.size() && lines[i] == "** Dealing down cards **") deal = i;
    if (starts_with(lines[i], "** Summary **")) {
      summary = i;
      break;
    }
  }
  for (size_t i = head + 1; i < lines.size(); ++i) {
    if (lines[i].find("*****") != std::string_view::npos && ifind(lines[i], kStart) != std::string_view::npos)
      throw ParseError("truncated hand");
  }

  // Table line, table size, players.
  if (head + 2 < lines.size() && starts_with(lines[head + 2], "Table ")) {
    std::string_view t = lines[head + 2].substr(6);
    h.table_name = std::string(trim(t.substr(0, t.find(" ("))));
  }
  SeatedNames names;
  for (size_t i = head + 1; i < summary; ++i) {
    std::string_view l = lines[i];
    size_t button = l.find("Seat ");
    if (h.dealer_seat == 0 && button != std::string_view::npos && l.size() > 14 &&
        l.substr(l.size() - 14) == " is the button") {
      read_int(l.substr(button + 5), h.dealer_seat, 4);
    }
    if (starts_with(l, "Total number of players")) {
      size_t slash = l.find('/');
      if (slash != std::string_view::npos) read_int(trim(l.substr(slash + 1)), h.table_size, 4);
      continue;
    }
    auto seat = read_seat_line(l);
    if (!seat) continue;
    ohh::Player p;
    p.id = static_cast<int>(h.players.size());
    p.seat = seat->seat;
    p.starting_stack = seat->stack;
    names.add(seat->name, p.id, p.seat);
    p.name = std::move(seat->name);
    h.players.push_back(std::move(p));
  }
  if (h.players.size() < 2) throw ParseError("no players");

  // Posts before the deal, then the betting rounds.
  ActionWriter w(h);
  read_starred_actions(lines, head, deal, summary, names, kDialect, w, h);

  // Summary: "<name> [Cashed out ]balance ..., collected <x>, net ...[ cards ]".
  std::map<int, double> wins, cashouts;
  std::vector<int> order;
  ohh::Round show;
  show.street = "Showdown";
  std::vector<bool> shown(h.players.size(), false), balanced(h.players.size(), false);
  double rake = 0.0;
  for (size_t i = summary; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (starts_with(l, "Main Pot:")) {
      size_t r = l.find("Rake:");
      if (r != std::string_view::npos) rake += amount_or_zero(l.substr(r + 5));
      continue;
    }
    std::string_view rest;
    int p = names.owner(l, " ", rest);
    if (p < 0) continue;
    bool cashed = false;
    if (starts_with(rest, "Cashed out")) {
      cashed = true;
      rest = rest.substr(10);
      while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    }
    if (!starts_with(rest, "balance ")) continue;
    bool complete = rest.find(", lost ") != std::string_view::npos ||
                    rest.find("didn't bet") != std::string_view::npos ||
                    rest.find(", net ") != std::string_view::npos;
    if (!complete) throw ParseError("truncated hand");
    balanced[p] = true;
    size_t c = rest.find("collected ");
    if (c != std::string_view::npos) {
      // A win cut off before its ", net" would be read short.
      if (rest.find(", net", c) == std::string_view::npos) throw ParseError("truncated hand");
      auto a = find_amount(rest, c + 10);
      double got = a ? a->value : 0.0;
      if (got > 0.0) {
        if (!wins.count(p) && !cashouts.count(p)) order.push_back(p);
        auto& bucket = cashed ? cashouts[p] : wins[p];
        bucket = round_to(bucket + got, 6);
      }
    }
    if (auto group = enclosed(rest, '[', ']'); group && !shown[p]) {
      std::vector<std::string> cards;
      if (read_card_group(*group, cards) && !cards.empty()) {
        shown[p] = true;
        ohh::Action a;
        a.action_number = static_cast<int>(show.actions.size()) + 1;
        a.player_id = p;
        a.action = "Shows Cards";
        a.cards = std::move(cards);
        show.actions.push_back(std::move(a));
      }
    }
  }
  // The summary lists every seated player; a hand cut inside it is refused.
  if (std::count(balanced.begin(), balanced.end(), true) != static_cast<long>(h.players.size()) ||
      (wins.empty() && cashouts.empty()))
    throw ParseError("truncated hand");
  settle_returns_from_wins(h, wins, true);
  append_showdown(h, std::move(show));
  ohh::Pot pot;
  pot.rake = round_to(rake, 6);
  for (int p : order) {
    auto wi = wins.find(p);
    auto ci = cashouts.find(p);
    if (wi == wins.end() && ci == cashouts.end()) continue;
    ohh::PlayerWin win = player_win(p, wi == wins.end() ? 0.0 : wi->second);
    if (ci != cashouts.end()) win.cashout_amount = ci->second;
    pot.amount += win.win_amount;
    pot.player_wins.push_back(win);
  }
  if (!pot.player_wins.empty()) {
    pot.amount = round_to(pot.amount, 6);
    h.pots.push_back(std::move(pot));
  }
  finish_hand(h);
  return doc;
}

}  // namespace

std::unique_ptr<SiteAdapter> make_partypoker_adapter() {
  return std::make_unique<PartyPokerAdapter>();
}

}  // namespace th::adapters
