// 888poker text hands ("***** 888poker Hand History for Game N *****").
//
// Layout: an optional "#Game No : N" line, the header, a stakes-and-time line
// ("$0.50/$1 Blinds No Limit Holdem - *** 06 01 2014 20:46:21"), a table or
// tournament line, the button line, seat lines "Seat 1: Name ( $100.50 )",
// blind posts, "** Dealing down cards **", actions with bracketed amounts
// ("raises [$2]": the money the raise puts in, which we turn into the new
// street total), street markers "** Dealing flop ** [ 5d, Ks, 7c ]", and a
// "** Summary **" with "shows" and "collected" lines. Older clients write
// "Cassava" where newer ones write "888poker". Printed wins are net of rake
// (never printed); some clients include the returned part of an unmatched bet
// in them, others leave it out.
#include <cctype>
#include <map>
#include <vector>

#include "adapters/standalone/standalone.h"
#include "adapters/standalone/starred.h"

namespace th::adapters {
namespace {

using namespace standalone;

constexpr std::string_view kStars = "***** ";
constexpr std::string_view kHistory = " Hand History for Game ";

// "***** " then a brand word ("888poker", "888poker.<market>", "Cassava") then
// " Hand History for Game ".
bool is_888_start(std::string_view line) {
  if (!starts_with(line, kStars)) return false;
  std::string_view rest = line.substr(kStars.size());
  size_t blank = rest.find(' ');
  if (blank == std::string_view::npos) return false;
  std::string_view brand = rest.substr(0, blank);
  bool known = brand == "Cassava" || brand == "888poker" || starts_with(brand, "888poker.");
  return known && starts_with(rest.substr(blank), kHistory);
}

struct GameKind {
  const char* name;
  const char* game_type;
  const char* bet_type;
};

constexpr GameKind kGames[] = {
    {"No Limit Holdem", "Holdem", "NL"},
    {"Pot Limit Holdem", "Holdem", "PL"},
    {"No Limit Omaha", "Omaha", "NL"},
    {"Pot Limit Omaha", "Omaha", "PL"},
};

// "Table <name> <digits> Max" (any case) or "Table <name> (...)"; a
// tournament line "Tournament #N <buy-in or name> [- Table <name>] (...)".
void read_table_line(std::string_view line, ohh::OHHHand& h) {
  // Table size: the digits before " Max".
  for (size_t k = ifind(line, " max"); k != std::string_view::npos; k = ifind(line, " max", k + 1)) {
    size_t b = k;
    while (b > 0 && is_digit(line[b - 1])) --b;
    if (b < k && (b == 0 || line[b - 1] == ' ')) {
      read_int(line.substr(b, k - b), h.table_size, 4);
      break;
    }
  }
  size_t t = starts_with(line, "Table ") ? 0 : line.find(" Table ");
  if (t != std::string_view::npos) {
    size_t from = t == 0 ? 6 : t + 7;
    std::string_view name = line.substr(from);
    size_t cut = name.find(" (");
    if (h.table_size > 0) {
      std::string size_text = " " + std::to_string(h.table_size) + " ";
      size_t m = ifind(name, size_text);
      if (m != std::string_view::npos && m < cut) cut = m;
    }
    h.table_name = std::string(trim(name.substr(0, cut)));
  }
  if (starts_with(line, "Tournament #")) {
    h.tournament = true;
    ohh::TournamentInfo info;
    std::string_view rest = line.substr(12);
    size_t n = 0;
    while (n < rest.size() && !is_blank(rest[n])) ++n;
    info.tournament_number = std::string(rest.substr(0, n));
    std::string_view tail = rest.substr(n);
    size_t end = tail.find(" - Table ");
    if (end == std::string_view::npos) end = tail.find(" (");
    std::string_view buyin = tail.substr(0, end);
    size_t plus = buyin.find('+');
    if (plus != std::string_view::npos) {
      if (auto a = find_amount(buyin.substr(0, plus))) info.buyin_amount = a->value;
      if (auto f = find_amount(buyin.substr(plus + 1))) info.fee_amount = f->value;
    } else if (trim(buyin) == "Free") {
      info.buyin_amount = 0.0;
    }
    info.currency = h.currency;
    h.tournament_info = std::move(info);
  }
}

// The amount in the first "[...]" of `text` (symbol and blanks allowed);
// empty when there is none.
std::optional<double> bracket_amount_if_any(std::string_view text) {
  auto in = enclosed(text, '[', ']');
  if (!in) return std::nullopt;
  auto a = find_amount(*in);
  if (!a) return std::nullopt;
  return a->value;
}

double bracket_amount(std::string_view text) { return bracket_amount_if_any(text).value_or(0.0); }

// Amounts in brackets; a raise's figure is the money it adds.
constexpr StarredDialect kDialect = {bracket_amount_if_any, bracket_amount, true, " ** [", false,
                                     true};

class EightEightAdapter : public StarredAdapter {
 public:
  EightEightAdapter() : StarredAdapter("888poker", is_888_start) {}
  ohh::OHHDocument parse_hand(std::string_view text) const override;
};

ohh::OHHDocument EightEightAdapter::parse_hand(std::string_view text) const {
  std::vector<std::string_view> lines = split_lines(text);
  for (auto& l : lines) l = trim(l);
  size_t head = first_header_line(lines);
  if (head >= lines.size() || !is_888_start(lines[head]))
    throw ParseError("could not parse hand id from hand header");

  ohh::OHHDocument doc;
  ohh::OHHHand& h = doc.ohh;
  h.site_name = site_;
  h.network_name = "888poker";

  // Hand id: after "Game ", letters, digits or underscores, then " *****".
  std::string_view header = lines[head];
  size_t g = header.find(kHistory) + kHistory.size();
  size_t e = g;
  while (e < header.size() && (std::isalnum(static_cast<unsigned char>(header[e])) || header[e] == '_'))
    ++e;
  if (e == g || header.substr(e, 6) != " *****")
    throw ParseError("could not parse hand id from hand header");
  h.game_number = std::string(header.substr(g, e - g));

  // Stakes, game and time.
  std::string_view line2 = head + 1 < lines.size() ? lines[head + 1] : std::string_view();
  size_t stars = line2.find("***");
  {
    int d, mo, y, hh, mi, ss;
    std::string_view t = stars == std::string_view::npos ? std::string_view() : trim(line2.substr(stars + 3));
    size_t a = read_int(t, d, 2), b = 0, c = 0, k = 0;
    if (a && a < t.size() && t[a] == ' ') b = read_int(t.substr(a + 1), mo, 2);
    if (b && a + 1 + b < t.size() && t[a + 1 + b] == ' ') c = read_int(t.substr(a + 2 + b), y, 4);
    if (c == 4 && a + 2 + b + c < t.size() && t[a + 2 + b + c] == ' ')
      k = read_clock(t.substr(a + 3 + b + c), hh, mi, ss);
    std::optional<std::string> iso;
    if (k) iso = iso_utc(y, mo, d, hh, mi, ss);
    if (!iso) throw ParseError("could not parse timestamp from hand header");
    h.start_date_utc = *iso;
  }
  size_t blinds = line2.find(" Blinds");
  std::string_view stakes = blinds == std::string_view::npos ? std::string_view() : line2.substr(0, blinds);
  std::string_view game = blinds == std::string_view::npos ? line2.substr(0, stars)
                                                           : line2.substr(blinds + 7, stars - blinds - 7);
  size_t dash = game.rfind(" -");
  if (dash != std::string_view::npos) game = game.substr(0, dash);
  game = trim(game);
  // Jackpot tables play the same game.
  constexpr std::string_view kJackpot = " Jackpot table";
  if (game.size() > kJackpot.size() && istarts_with(game.substr(game.size() - kJackpot.size()), kJackpot))
    game.remove_suffix(kJackpot.size());
  const GameKind* kind = nullptr;
  for (const GameKind& k : kGames) {
    if (game == k.name) kind = &k;
  }
  if (!kind) throw ParseError("unsupported game: " + std::string(game.empty() ? line2 : game));
  h.game_type = kind->game_type;
  h.bet_limit.bet_type = kind->bet_type;
  size_t slash = stakes.find('/');
  if (slash != std::string_view::npos) {
    h.small_blind_amount = amount_or_zero(stakes.substr(0, slash));
    h.big_blind_amount = amount_or_zero(stakes.substr(slash + 1));
  }
  h.currency = stakes.find("\xE2\x82\xAC") != std::string_view::npos ? "EUR"
               : stakes.find("\xC2\xA3") != std::string_view::npos  ? "GBP"
                                                                   : "USD";

  // Where the hand's sections begin.
  size_t deal = lines.size(), summary = lines.size();
  for (size_t i = head + 1; i < lines.size(); ++i) {
    if (deal == lines.size() && lines[i] == "** Dealing down cards **") deal = i;
    if (starts_with(lines[i], "** Summary **")) {
      summary = i;
      break;
    }
  }
  for (size_t i = head + 1; i < lines.size(); ++i) {
    if (lines[i].find("*****") != std::string_view::npos && lines[i].find(kHistory) != std::string_view::npos)
      throw ParseError("truncated hand");
  }

  // A hand ends with a summary that pays someone.
  bool has_win = false;
  for (size_t i = summary; i < lines.size() && !has_win; ++i)
    has_win = lines[i].find("collected [") != std::string_view::npos;
  if (!has_win) throw ParseError("truncated hand");

  // Table, button, players.
  if (head + 2 < lines.size() && !starts_with(lines[head + 2], "Seat ")) read_table_line(lines[head + 2], h);
  SeatedNames names;
  for (size_t i = head + 1; i < summary; ++i) {
    std::string_view l = lines[i];
    if (!starts_with(l, "Seat ")) continue;
    if (h.dealer_seat == 0 && l.size() > 16 && l.substr(l.size() - 14) == " is the button") {
      read_int(l.substr(5), h.dealer_seat, 4);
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


  // Blinds, then the betting rounds.
  ActionWriter w(h);
  read_starred_actions(lines, head, deal, summary, names, kDialect, w, h);

  // Showdown: "shows" lines anywhere after the deal, the first per player.
  ohh::Round show;
  show.street = "Showdown";
  std::vector<bool> shown(h.players.size(), false);
  for (size_t i = deal == lines.size() ? head : deal; i < lines.size(); ++i) {
    std::string_view rest;
    int p = names.owner(lines[i], " ", rest);
    if (p < 0 || !starts_with(rest, "shows [") || shown[p]) continue;
    shown[p] = true;
    ohh::Action a;
    a.action_number = static_cast<int>(show.actions.size()) + 1;
    a.player_id = p;
    a.action = "Shows Cards";
    a.cards = card_group_or_throw(rest.substr(7, rest.find(']') - 7));
    show.actions.push_back(std::move(a));
  }

  // Wins: "collected [ $x ]" lines of the summary, summed per player.
  std::map<int, double> wins;
  std::vector<int> order;
  for (size_t i = summary; i < lines.size(); ++i) {
    std::string_view rest;
    int p = names.owner(lines[i], " ", rest);
    if (p < 0 || !starts_with(rest, "collected [")) continue;
    // A win cut off inside its brackets would be read short.
    if (rest.find(']') == std::string_view::npos) throw ParseError("truncated hand");
    if (!wins.count(p)) order.push_back(p);
    wins[p] = round_to(wins[p] + bracket_amount(rest), 6);
  }
  settle_returns_from_wins(h, wins, true);
  append_showdown(h, std::move(show));
  add_pot_of_wins(h, order, wins, 6);
  finish_hand(h);
  return doc;
}

}  // namespace

std::unique_ptr<SiteAdapter> make_888_adapter() { return std::make_unique<EightEightAdapter>(); }

}  // namespace th::adapters
