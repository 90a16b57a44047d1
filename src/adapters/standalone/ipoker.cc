// iPoker session XML.
//
// A file holds one or more session records ("<session ...>" or "<root ...>"),
// each a session `general` block (game type and stakes, currency, table, the
// exporting account's nickname, tournament details) followed by one `game`
// element per hand, often hundreds. A game lists its players with starting
// chips and wins in its own `general`, then `round` elements 0 (blinds), 1
// (preflop), 2-4 (flop, turn, river) holding `cards` and `action` elements.
// Actions are grouped by player inside a round; their `no` attribute gives the
// order they happened in. Exports of a session still open have no closing
// session tag (sometimes not even the last game's): every game whose text is
// complete is still read. Wins include the returned part of an unmatched bet
// and are net of rake, which is not printed.
//
// Each game becomes a chunk of its own: the record's opening text up to its
// first game, followed by that game's text. XML is read with pugixml, which
// never reads a DTD and never expands entities other than the five predefined
// ones and character references.
#include <algorithm>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <vector>

#include "adapters/standalone/standalone.h"
#include "adapters/standalone/text_scan.h"

namespace th::adapters {
namespace {

using namespace standalone;

// A record header longer than this is not repeated in front of every game.
constexpr size_t kMaxRepeatedHeader = 256 * 1024;

bool is_tag_end(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/'; }

// Offset of the next "<name" (as a whole word) at or after `from`.
size_t find_tag(std::string_view text, std::string_view name, size_t from) {
  std::string open = "<" + std::string(name);
  for (size_t k = text.find(open, from); k != std::string_view::npos; k = text.find(open, k + 1)) {
    size_t e = k + open.size();
    if (e < text.size() && is_tag_end(text[e])) return k;
  }
  return std::string_view::npos;
}

// Record starts: "<session" or "<root" followed by a blank or ">".
std::vector<size_t> record_starts(std::string_view text) {
  std::vector<size_t> out;
  for (size_t k = text.find('<'); k != std::string_view::npos; k = text.find('<', k + 1)) {
    std::string_view rest = text.substr(k + 1);
    for (std::string_view name : {std::string_view("session"), std::string_view("root")}) {
      if (starts_with(rest, name) && rest.size() > name.size()) {
        char c = rest[name.size()];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>') out.push_back(k);
      }
    }
  }
  return out;
}

// True when `text` holds nothing but blanks, XML declarations and comments.
bool is_xml_noise(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (starts_with(text.substr(i), "<?")) {
      size_t e = text.find("?>", i);
      if (e == std::string_view::npos) return false;
      i = e + 2;
    } else if (starts_with(text.substr(i), "<!--")) {
      size_t e = text.find("-->", i);
      if (e == std::string_view::npos) return false;
      i = e + 3;
    } else if (starts_with(text.substr(i), "\xEF\xBB\xBF")) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// Cards are suit first ("H10", "DK"): suit C, D, H or S in any case, then
// the rank ("10" becomes "T").
std::string ipoker_card(std::string_view token) {
  auto bad = [&]() {
    return ParseError("bad iPoker card token: \"" + std::string(token.substr(0, 20)) + "\"");
  };
  if (token.size() < 2 || token.size() > 3) throw bad();
  char suit = static_cast<char>(std::tolower(static_cast<unsigned char>(token[0])));
  if (suit != 'c' && suit != 'd' && suit != 'h' && suit != 's') throw bad();
  std::string_view r = token.substr(1);
  char rank;
  if (r == "10") {
    rank = 'T';
  } else if (r.size() == 1) {
    rank = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
    if (!((rank >= '2' && rank <= '9') || rank == 'T' || rank == 'J' || rank == 'Q' || rank == 'K' ||
          rank == 'A'))
      throw bad();
  } else {
    throw bad();
  }
  return std::string{rank, suit};
}

std::vector<std::string> blank_tokens(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (is_blank(s[i]) || s[i] == '\r' || s[i] == '\n')) ++i;
    size_t j = i;
    while (j < s.size() && !(is_blank(s[j]) || s[j] == '\r' || s[j] == '\n')) ++j;
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

double money(const char* text) { return amount_or_zero(text); }

std::string_view child_text(const pugi::xml_node& node, const char* name) {
  return trim(node.child(name).text().get());
}

// "2014-01-07 00:00:39" or "07-Apr-2014 00:57:23", as printed (no zone).
std::string ipoker_time(std::string_view s) {
  int y = 0, mo = 0, d = 0, hh, mi, ss;
  size_t time_at = s.find(' ');
  if (time_at == std::string_view::npos) throw ParseError("could not parse timestamp from hand header");
  std::string_view date = s.substr(0, time_at);
  std::string_view clock = trim(s.substr(time_at + 1));
  bool ok = false;
  if (date.size() == 10 && date[4] == '-' && date[7] == '-') {
    ok = read_int(date, y, 4) == 4 && read_int(date.substr(5), mo, 2) == 2 &&
         read_int(date.substr(8), d, 2) == 2;
  } else {
    size_t a = date.find('-'), b = date.rfind('-');
    if (a != std::string_view::npos && b > a) {
      std::string_view month = date.substr(a + 1, b - a - 1);
      if (read_int(date, d, 2) == a && read_int(date.substr(b + 1), y, 4) == 4 && date.size() == b + 5) {
        mo = month_from_name(month);
        if (mo == 0) throw ParseError("unknown month: " + std::string(month.substr(0, 20)));
        ok = true;
      }
    }
  }
  std::optional<std::string> iso;
  if (ok && read_clock(clock, hh, mi, ss) == clock.size()) iso = iso_utc(y, mo, d, hh, mi, ss);
  if (!iso) throw ParseError("could not parse timestamp from hand header");
  return *iso;
}

// Game and limit from `gametype` ("Holdem NL €0.05/€0.10", "Omaha PL ...",
// Spanish "Holdem SL", Russian "Holdem БЛ"); anything else is refused by
// name. Stakes: the first "<number><non-digits>/<non-digits><number>".
void read_gametype(std::string_view g, ohh::OHHHand& h) {
  std::vector<std::string> words = blank_tokens(g);
  const char* game = nullptr;
  const char* limit = nullptr;
  if (words.size() >= 2) {
    const std::string& w0 = words[0];
    if (w0 == "Holdem" || w0 == "Hold'em" || w0 == "Texas") game = "Holdem";
    if (w0 == "Omaha") game = "Omaha";
    const std::string& w1 = words[1];
    if (w1 == "NL" || w1 == "SL" || w1 == "\xD0\x91\xD0\x9B" /* БЛ */) limit = "NL";
    if (w1 == "PL" || w1 == "\xD0\x9F\xD0\x9B" /* ПЛ */) limit = "PL";
  }
  if (!game || !limit) throw ParseError("unsupported game: " + std::string(g.substr(0, 80)));
  h.game_type = game;
  h.bet_limit.bet_type = limit;
  for (size_t slash = g.find('/'); slash != std::string_view::npos; slash = g.find('/', slash + 1)) {
    size_t b = slash;
    while (b > 0 && !is_digit(g[b - 1]) && !is_blank(g[b - 1])) --b;
    size_t e = b;
    while (b > 0 && (is_digit(g[b - 1]) || g[b - 1] == '.' || g[b - 1] == ',')) --b;
    if (b == e) continue;
    auto bb = find_amount(g, slash + 1);
    if (!bb) continue;
    bool only_symbols = true;
    for (size_t k = slash + 1; k < bb->begin; ++k) only_symbols = only_symbols && !is_blank(g[k]);
    if (!only_symbols) continue;
    h.small_blind_amount = amount_or_zero(g.substr(b, e - b));
    h.big_blind_amount = bb->value;
    return;
  }
}

struct RawAction {
  int no;
  pugi::xml_node node;
};

class IpokerAdapter : public SiteAdapter {
 public:
  const std::string& site_name() const override { return site_; }
  bool has_detect_signature() const override { return true; }
  bool signature_found(std::string_view text) const override { return !record_starts(text).empty(); }
  std::vector<size_t> hand_starts(std::string_view text) const override { return record_starts(text); }
  std::vector<std::string> split_hands(std::string_view text) const override;
  ohh::OHHDocument parse_hand(std::string_view text) const override;
  ParseResult parse_file(std::string_view raw) const override { return parse_file_reserved(*this, raw); }

 private:
  std::string site_ = "Ipoker";
};

std::vector<std::string> IpokerAdapter::split_hands(std::string_view text) const {
  std::vector<std::string> out;
  std::vector<size_t> starts = record_starts(text);
  auto stray = [&](size_t b, size_t e) {
    std::string_view piece = text.substr(b, e - b);
    if (!is_xml_noise(piece)) out.emplace_back(trim(piece));
  };
  if (starts.empty()) {
    stray(0, text.size());
    return out;
  }
  stray(0, starts[0]);
  for (size_t r = 0; r < starts.size(); ++r) {
    size_t begin = starts[r];
    size_t limit = r + 1 < starts.size() ? starts[r + 1] : text.size();
    std::string_view name = text.substr(begin + 1, 1) == "s" ? "session" : "root";
    std::string closing = "</" + std::string(name) + ">";
    size_t close = text.substr(begin, limit - begin).find(closing);
    size_t end = close != std::string_view::npos ? begin + close + closing.size() : limit;
    std::string_view record = text.substr(begin, end - begin);
    if (end < limit) stray(end, limit);

    size_t first_game = find_tag(record, "game", 0);
    if (first_game == std::string_view::npos || first_game > kMaxRepeatedHeader) {
      out.emplace_back(trim(record));
      continue;
    }
    std::string_view header = record.substr(0, first_game);
    for (size_t g = first_game; g != std::string_view::npos;) {
      size_t next = find_tag(record, "game", g + 5);
      size_t stop = next == std::string_view::npos ? record.size() : next;
      size_t game_close = record.substr(g, stop - g).find("</game>");
      std::string_view game;
      if (game_close != std::string_view::npos) {
        game = record.substr(g, game_close + 7);
      } else {
        game = record.substr(g, stop - g);
        // An unclosed game at the end of a closed record: leave the record's
        // closing tag out so only closing tags are missing.
        std::string_view t = trim(game);
        if (t.size() >= closing.size() && t.substr(t.size() - closing.size()) == closing)
          game = t.substr(0, t.size() - closing.size());
      }
      std::string chunk;
      chunk.reserve(header.size() + game.size());
      chunk.append(header).append(game);
      out.push_back(std::move(chunk));
      g = next;
    }
  }
  return out;
}

ohh::OHHDocument IpokerAdapter::parse_hand(std::string_view text) const {
  std::string buf(trim(text));
  const bool game_closed = buf.find("</game>") != std::string::npos;
  pugi::xml_document xml;
  // parse_default: no DOCTYPE node, predefined entities and character
  // references only.
  pugi::xml_parse_result res =
      xml.load_buffer_inplace(buf.data(), buf.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!res) {
    bool only_unclosed = res.status == pugi::status_end_element_mismatch &&
                         static_cast<size_t>(res.offset) + 1 >= buf.size();
    if (!only_unclosed) throw ParseError(std::string("malformed XML: ") + res.description());
  }
  pugi::xml_node top = xml.document_element();
  if (std::string_view(top.name()) == "root" && top.child("session")) top = top.child("session");
  std::string_view top_name = top.name();
  if (top_name != "session" && top_name != "root") throw ParseError("no iPoker session record");
  pugi::xml_node general = top.child("general");
  std::vector<pugi::xml_node> games;
  for (pugi::xml_node g : top.children("game")) games.push_back(g);
  if (games.empty()) throw ParseError("session without <game>");
  if (games.size() > 1)
    throw ParseError("session record holds " + std::to_string(games.size()) + " games: split it first");
  pugi::xml_node game = games[0];

  ohh::OHHDocument doc;
  ohh::OHHHand& h = doc.ohh;
  h.site_name = site_;
  h.network_name = "iPoker";
  std::string_view code = trim(game.attribute("gamecode").value());
  if (code.empty()) throw ParseError("no gamecode");
  h.game_number = std::string(code);

  pugi::xml_node game_general = game.child("general");
  std::string_view start = child_text(game_general, "startdate");
  if (start.empty()) start = child_text(general, "startdate");
  h.start_date_utc = ipoker_time(start);
  read_gametype(child_text(general, "gametype"), h);

  std::string_view currency = child_text(general, "tablecurrency");
  if (currency.empty()) currency = child_text(general, "currency");
  h.currency = currency.empty() ? "EUR" : std::string(currency);
  h.table_name = std::string(child_text(general, "tablename"));
  std::string_view nickname = child_text(general, "nickname");

  std::string_view tcode = child_text(general, "tournamentcode");
  std::string_view tname = child_text(general, "tournamentname");
  if (!tcode.empty() || !tname.empty()) {
    h.tournament = true;
    ohh::TournamentInfo info;
    if (!tcode.empty()) info.tournament_number = std::string(tcode);
    if (!tname.empty()) info.name = std::string(tname);
    std::string_view tcur = child_text(general, "tournamentcurrency");
    info.currency = tcur.empty() ? h.currency : std::string(tcur);
    std::string_view buyin = child_text(general, "buyin");
    if (!buyin.empty()) {
      size_t plus = buyin.find('+');
      info.buyin_amount = amount_or_zero(buyin.substr(0, plus));
      if (plus != std::string_view::npos) {
        double fee = 0.0;
        for (size_t k = plus; k != std::string_view::npos; k = buyin.find('+', k + 1))
          fee += amount_or_zero(buyin.substr(k + 1, buyin.find('+', k + 1) - k - 1));
        info.fee_amount = round_to(fee, 6);
      }
    }
    h.tournament_info = std::move(info);
  }

  // Players.
  SeatedNames names;
  std::map<int, double> wins;
  std::vector<int> order;
  for (pugi::xml_node pn : game_general.child("players").children("player")) {
    ohh::Player p;
    p.id = static_cast<int>(h.players.size());
    p.seat = pn.attribute("seat").as_int();
    std::string name = pn.attribute("name").value();
    if (name.empty()) name = "seat" + std::to_string(p.seat);
    names.add(name, p.id, p.seat);
    p.name = std::move(name);
    p.starting_stack = money(pn.attribute("chips").value());
    if (std::string_view(pn.attribute("dealer").value()) == "1") h.dealer_seat = p.seat;
    double win = money(pn.attribute("win").value());
    if (win > 0.0) {
      wins[p.id] = win;
      order.push_back(p.id);
    }
    if (!nickname.empty() && p.name == nickname) h.hero_player_id = p.id;
    h.players.push_back(std::move(p));
  }
  if (h.players.size() < 2) throw ParseError("no players");
  h.table_size = static_cast<int>(h.players.size());

  // Blinds from the posts when the game type names no stakes.
  std::vector<pugi::xml_node> rounds;
  for (pugi::xml_node r : game.children("round")) rounds.push_back(r);
  if (h.big_blind_amount == 0.0) {
    for (pugi::xml_node r : rounds) {
      if (r.attribute("no").as_int(-1) != 0) continue;
      for (pugi::xml_node a : r.children("action")) {
        int type = a.attribute("type").as_int(-1);
        double sum = money(a.attribute("sum").value());
        if (sum <= 0.0) continue;
        // The smallest post of each kind: a player coming in may post more.
        double& blind = type == 1 ? h.small_blind_amount : h.big_blind_amount;
        if ((type == 1 || type == 2) && (blind == 0.0 || sum < blind)) blind = sum;
      }
    }
  }

  // Rounds: 0 and 1 are one preflop street; 2, 3, 4 the board streets.
  ohh::Round pre;
  pre.street = "Preflop";
  pre.actions.reserve(16);
  h.rounds.reserve(6);
  h.rounds.push_back(std::move(pre));
  int counter = 0;
  std::map<int, double> committed;
  double level = 0.0;
  bool river_seen = false;
  std::vector<bool> dealt_in(h.players.size(), false), folded(h.players.size(), false);
  auto add = [&](int player, const char* action, double amount, bool all_in) -> ohh::Action& {
    ohh::Action a;
    a.action_number = ++counter;
    a.player_id = player;
    a.action = action;
    a.amount = amount;
    a.is_allin = all_in;
    h.rounds.back().actions.push_back(std::move(a));
    return h.rounds.back().actions.back();
  };
  for (pugi::xml_node r : rounds) {
    int no = r.attribute("no").as_int(-1);
    if (no < 0 || no > 4) continue;
    if (no >= 2) {
      static const char* const kStreets[] = {"Flop", "Turn", "River"};
      static const char* const kTypes[] = {"Flop", "Turn", "River"};
      ohh::Round board;
      board.id = static_cast<int>(h.rounds.size());
      board.street = kStreets[no - 2];
      for (pugi::xml_node c : r.children("cards")) {
        if (std::string_view(c.attribute("type").value()) != kTypes[no - 2]) continue;
        for (const std::string& t : blank_tokens(c.text().get())) board.cards.push_back(ipoker_card(t));
      }
      h.rounds.push_back(std::move(board));
      committed.clear();
      level = 0.0;
      if (no == 4) river_seen = true;
    }
    if (no == 1) {
      level = std::max(level, h.big_blind_amount);
      for (pugi::xml_node c : r.children("cards")) {
        if (std::string_view(c.attribute("type").value()) != "Pocket") continue;
        int p = names.find(c.attribute("player").value());
        if (p < 0) continue;
        dealt_in[p] = true;
        std::vector<std::string> tokens = blank_tokens(c.text().get());
        bool known = !tokens.empty();
        for (const std::string& t : tokens) known = known && t != "X" && t != "x";
        if (!known) continue;
        std::vector<std::string> cards;
        for (const std::string& t : tokens) cards.push_back(ipoker_card(t));
        add(p, "Dealt Cards", 0.0, false).cards = std::move(cards);
      }
    }
    std::vector<RawAction> acts;
    for (pugi::xml_node a : r.children("action")) acts.push_back({a.attribute("no").as_int(0), a});
    std::stable_sort(acts.begin(), acts.end(), [](const RawAction& x, const RawAction& y) { return x.no < y.no; });
    for (const RawAction& ra : acts) {
      int p = names.find(ra.node.attribute("player").value());
      if (p < 0) continue;
      dealt_in[p] = true;
      int type = ra.node.attribute("type").as_int(-1);
      double sum = money(ra.node.attribute("sum").value());
      double& mine = committed[p];
      switch (type) {
        case 0:
          add(p, "Fold", 0.0, false);
          folded[p] = true;
          break;
        case 4:
          add(p, "Check", 0.0, false);
          break;
        case 1:
          add(p, "Post SB", sum, false);
          mine = round_to(mine + sum, 6);
          level = std::max(level, mine);
          break;
        case 2: {
          // A big blind post above the big blind also pays a missed small
          // blind: the excess is dead money.
          double live = sum;
          if (h.big_blind_amount > 0.0 && sum > h.big_blind_amount + 1e-9) live = h.big_blind_amount;
          add(p, "Post BB", live, false);
          if (live < sum) add(p, "Post Extra Blind", round_to(sum - live, 6), false).description = "dead";
          mine = round_to(mine + live, 6);
          level = std::max(level, mine);
          break;
        }
        case 8:
          if (sum <= 0.0) break;
          add(p, "Post Extra Blind", sum, false);
          mine = round_to(mine + sum, 6);
          level = std::max(level, mine);
          break;
        case 15:
        case 16:
          add(p, "Post Ante", sum, false);
          break;
        case 3:
          add(p, "Call", sum, false);
          mine = round_to(mine + sum, 6);
          level = std::max(level, mine);
          break;
        case 5:
          add(p, "Bet", sum, false);
          mine = round_to(mine + sum, 6);
          level = std::max(level, mine);
          break;
        case 23:
          add(p, "Raise", sum, false);
          mine = std::max(mine, sum);
          level = std::max(level, mine);
          break;
        case 6:
        case 7: {
          double total = round_to(mine + sum, 6);
          if (level <= 0.0) {
            add(p, "Bet", sum, true);
          } else if (total > level + 1e-9) {
            add(p, "Raise", total, true);
          } else {
            add(p, "Call", sum, true);
          }
          mine = total;
          level = std::max(level, mine);
          break;
        }
        default:
          if (sum > 0.0)
            throw ParseError("unknown iPoker action type " + std::to_string(type) + " with an amount");
          break;
      }
    }
  }

  // A game cut off before its closing tag counts only if it reached its end:
  // its last round is complete, and the river was dealt or one player is
  // left; what it pays cannot exceed what went in.
  if (!game_closed) {
    int left = 0;
    for (size_t p = 0; p < h.players.size(); ++p) left += dealt_in[p] && !folded[p];
    std::string_view tail = trim(text);
    bool rounds_complete = tail.size() >= 8 && tail.substr(tail.size() - 8) == "</round>";
    if (!rounds_complete || (!river_seen && left != 1)) throw ParseError("truncated hand");
  }

  settle_returns_from_wins(h, wins, false);
  if (!game_closed) {
    double paid = 0.0;
    for (const auto& [p, w] : wins) paid += w;
    if (paid > total_put_in(h) + 0.0100001) throw ParseError("truncated hand");
  }

  // Cards of other players known to the export were shown at showdown.
  ohh::Round show;
  show.street = "Showdown";
  for (const ohh::Action& a : h.rounds[0].actions) {
    if (a.action != "Dealt Cards" || a.player_id == h.hero_player_id) continue;
    ohh::Action s = a;
    s.action = "Shows Cards";
    s.action_number = ++counter;
    show.actions.push_back(std::move(s));
  }
  int last = last_action_number(h);
  for (auto& a : show.actions) a.action_number = ++last;
  append_showdown(h, std::move(show));
  add_pot_of_wins(h, order, wins, 2);
  finish_hand(h);
  return doc;
}

}  // namespace

std::unique_ptr<SiteAdapter> make_ipoker_adapter() { return std::make_unique<IpokerAdapter>(); }

}  // namespace th::adapters
