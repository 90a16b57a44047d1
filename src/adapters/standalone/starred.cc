/*
 * Cuts a decoded text into hands at header lines and turns each hand's lines into numbered actions
 * grouped by street. StarredAdapter::parse_file drives the first half: it decodes if needed,
 * splits into views and collects the outcome of parse_hand per piece. The second half serves the
 * subclasses' parse_hand: read_starred_actions walks the lines between given indexes, asks
 * SeatedNames whose line it is and records it through an ActionWriter. The writer keeps the money
 * of the current street, so rounds and actions must be fed in the order of the text.
 */
#include "adapters/standalone/starred.h"

#include <algorithm>

#include "adapters/scan.h"

namespace th::adapters::standalone {

// The size test comes before the subtraction: for the bare text "Game #" (6 characters) size() - 7
// would wrap around and substr would throw. "Game #12 starts." passes.
bool is_preamble_line(std::string_view line) {
  std::string_view t = trim(line);
  if (starts_with(t, "#Game No")) return true;
  return starts_with(t, "Game #") && t.size() > 7 && t.substr(t.size() - 7) == "starts.";
}

// One bad hand does not stop the file: a SkippedHand leaves its message, an Error leaves its
// message and the hand's text, and the loop goes on. Exceptions of other types leave the method.
ParseResult StarredAdapter::parse_file(std::string_view raw) const {
  // Hands are parsed where they lie in the decoded text; only a failing
  // hand's text is copied, into its error.
  std::string decoded;
  // The chunks are views into raw or into decoded, so decoded has to be declared outside the if
  // and stay unchanged until the loop ends.
  std::string_view text = raw;
  if (needs_decoding(raw)) {
    decoded = decode_hand_history_text(raw);
    text = decoded;
  }
  std::vector<std::string_view> chunks = split_starred_views(text, is_start_);
  ParseResult result;
  result.hands.reserve(chunks.size());
  for (std::string_view chunk : chunks) {
    try {
      result.hands.push_back(parse_hand(chunk));
    } catch (const SkippedHand& e) {
      result.skipped.emplace_back(e.what());
    } catch (const Error& e) {
      result.errors.push_back({std::string(chunk), e.what()});
    }
  }
  return result;
}

std::vector<size_t> starred_hand_starts(std::string_view text, LinePredicate is_start) {
  return line_starts_where(text, is_start);
}

namespace {

// Offsets into the scanned text, not pointers, so that cuts in the middle of a line can be
// computed by adding to begin.
struct LineSpan {
  size_t begin;
  size_t end;  // exclusive, before the line break
  size_t next;  // start of the following line
};

std::vector<LineSpan> line_spans(std::string_view text) {
  std::vector<LineSpan> spans;
  spans.reserve(text.size() / 24 + 4);
  // Lines follow one another: each ends where its break begins, and the
  // following line starts after the break.
  scan::for_each_line(text, [&](std::string_view l) {
    // The subtraction is valid because the scanner hands out views into text itself; views of a
    // copy would give meaningless offsets.
    size_t begin = static_cast<size_t>(l.data() - text.data());
    if (!spans.empty()) spans.back().next = begin;
    spans.push_back({begin, begin + l.size(), text.size()});
  });
  return spans;
}

// Blank lines count as preamble here, so an empty piece is true as well.
bool only_preamble(std::string_view piece) {
  for (std::string_view line : split_lines(piece)) {
    if (!trim(line).empty() && !is_preamble_line(line)) return false;
  }
  return true;
}

}  // namespace

// Copies the pieces, for callers that need them to outlive text.
std::vector<std::string> split_starred(std::string_view text, LinePredicate is_start) {
  std::vector<std::string_view> views = split_starred_views(text, is_start);
  return std::vector<std::string>(views.begin(), views.end());
}

// Works in two passes: first it collects the cuts in ascending order, then it emits the text
// between them. A glued header makes two neighbouring pieces overlap, which is why a cut stores
// two positions instead of one.
std::vector<std::string_view> split_starred_views(std::string_view text, LinePredicate is_start) {
  std::vector<LineSpan> spans = line_spans(text);
  struct Cut {
    size_t at;         // where the hand begins
    size_t prev_end;   // where the piece before it ends
  };
  std::vector<Cut> cuts;
  for (size_t i = 0; i < spans.size(); ++i) {
    std::string_view line = text.substr(spans[i].begin, spans[i].end - spans[i].begin);
    if (is_start(line)) {
      // Pull the preamble lines directly above into this hand.
      size_t at = spans[i].begin;
      // The walk upwards may not pass the start of the previous hand. After a glued header that
      // start lies inside a line, and the line's begin is below it, so the walk stops there.
      size_t floor = cuts.empty() ? 0 : cuts.back().at;
      for (size_t k = i; k-- > 0;) {
        if (spans[k].begin < floor) break;
        std::string_view above = text.substr(spans[k].begin, spans[k].end - spans[k].begin);
        // Blank lines are stepped over but do not move the cut themselves. With "#Game No : 5", a
        // blank line and then the header, the hand starts at "#Game No"; with blank lines alone
        // above, it starts at the header.
        if (!is_preamble_line(above) && !trim(above).empty()) break;
        if (is_preamble_line(above)) at = spans[k].begin;
      }
      // For a header on its own line both positions are equal, so the previous piece ends exactly
      // where this hand begins.
      cuts.push_back({at, at});
      continue;
    }
    // A header glued to the end of another line.
    for (size_t k = line.find("*****", 1); k != std::string_view::npos;
         k = line.find("*****", k + 1)) {
      if (is_start(line.substr(k))) {
        // With "abc***** ..." and a match at k = 3, the new hand begins 3 characters into the line
        // while the previous piece runs to the line's end. The break limits a line to one such
        // cut.
        cuts.push_back({spans[i].begin + k, spans[i].end});
        break;
      }
    }
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(cuts.size() + 1);
  auto emit = [&](size_t b, size_t e, bool lead) {
    if (e <= b) return;
    std::string_view piece = trim(text.substr(b, e - b));
    if (piece.empty()) return;
    // Applied just to text before the first cut: preamble lines there belong to no hand, whereas
    // other text is kept so that it is not lost unnoticed.
    if (lead && only_preamble(piece)) return;
    pieces.emplace_back(piece);
  };
  // Without a header the whole text becomes one piece, unless it is blank or all preamble.
  if (cuts.empty()) {
    emit(0, text.size(), true);
    return pieces;
  }
  emit(0, cuts[0].prev_end, true);
  for (size_t c = 0; c < cuts.size(); ++c) {
    // The last hand runs to the end of the text; the others stop at the prev_end of the following
    // cut.
    size_t end = c + 1 < cuts.size() ? cuts[c + 1].prev_end : text.size();
    emit(cuts[c].at, end, false);
  }
  return pieces;
}

size_t first_header_line(const std::vector<std::string_view>& lines) {
  size_t i = 0;
  while (i < lines.size() && (trim(lines[i]).empty() || is_preamble_line(lines[i]))) ++i;
  return i;
}

std::optional<SeatLine> read_seat_line(std::string_view line) {
  std::string_view t = trim(line);
  if (!starts_with(t, "Seat ")) return std::nullopt;
  SeatLine s;
  size_t n = read_int(t.substr(5), s.seat, 4);
  // At most four digits are read, so a fifth one stands where the colon is expected and the line
  // is refused.
  if (n == 0 || 5 + n >= t.size() || t[5 + n] != ':') return std::nullopt;
  std::string_view rest = t.substr(5 + n + 1);
  // Searching from the right lets a name contain parentheses: "Seat 1: Bob (x) (1,500)" gives the
  // name "Bob (x)" and the stack 1500. The first group is never mistaken for the stack.
  size_t close = rest.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  size_t open = rest.rfind('(', close);
  if (open == std::string_view::npos) return std::nullopt;
  auto stack = find_amount(rest.substr(open + 1, close - open - 1));
  if (!stack) return std::nullopt;
  s.stack = stack->value;
  std::string_view name = rest.substr(0, open);
  while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  s.name = std::string(name);
  return s;
}

// Takes the first close after open, so nested pairs are not matched up. An empty pair gives an
// empty view, which differs from nullopt.
std::optional<std::string_view> enclosed(std::string_view s, char open, char close, size_t from) {
  size_t a = s.find(open, from);
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = s.find(close, a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return s.substr(a + 1, b - a - 1);
}

// Keeps a reference, so the hand must outlive the writer. A hand without rounds gets its Preflop
// round here; after that rounds is never empty, which add and mark_all_in rely on when they call
// back().
ActionWriter::ActionWriter(ohh::OHHHand& hand) : hand_(hand) {
  if (hand_.rounds.empty()) {
    ohh::Round pre;
    pre.id = 0;
    pre.street = "Preflop";
    hand_.rounds.reserve(6);
    hand_.rounds.push_back(std::move(pre));
  }
  hand_.rounds.back().actions.reserve(16);
}

void ActionWriter::open_round(const char* street, std::vector<std::string> cards) {
  ohh::Round r;
  // Taken before the push, so the id equals the round's index in the list.
  r.id = static_cast<int>(hand_.rounds.size());
  r.street = street;
  r.cards = std::move(cards);
  r.actions.reserve(8);
  hand_.rounds.push_back(std::move(r));
  // Zeroes the amounts but keeps the size, so known players need no new growth on the next street.
  std::fill(street_.begin(), street_.end(), 0.0);
}

// player must not be negative, since it indexes street_ directly. The returned reference is for
// immediate use: a later add to the round can reallocate its actions.
ohh::Action& ActionWriter::add(int player, const char* action, double amount, bool all_in) {
  ohh::Round& r = hand_.rounds.back();
  ohh::Action a;
  a.action_number = static_cast<int>(r.actions.size()) + 1;
  a.player_id = player;
  a.action = action;
  a.amount = amount;
  a.is_allin = all_in;
  if (player >= static_cast<int>(street_.size())) street_.resize(player + 1, 0.0);
  std::string_view kind = action;
  if (kind == "Post SB" || kind == "Post BB" || kind == "Post Extra Blind" || kind == "Call" ||
      kind == "Bet") {
    // Calls, bets and blinds are increments. Rounding after each addition stops binary error from
    // building up: 0.1 + 0.2 is stored as 0.3.
    street_[player] = round_to(street_[player] + amount, 6);
  } else if (kind == "Raise") {
    // A raise carries the street total, so it replaces the sum instead of adding to it: after a
    // blind of 2, a raise to 6 leaves 6, not 8.
    street_[player] = std::max(street_[player], amount);
  }
  r.actions.push_back(std::move(a));
  return r.actions.back();
}

ohh::Action& ActionWriter::add_raise_by(int player, double added, bool all_in) {
  // With 2 already in and 4 added, the recorded amount is 6. committed must be read before add
  // changes it.
  return add(player, "Raise", round_to(committed(player) + added, 6), all_in);
}

void ActionWriter::mark_all_in(int player) {
  auto& actions = hand_.rounds.back().actions;
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
    if (it->player_id == player) {
      it->is_allin = true;
      return;
    }
  }
}

double ActionWriter::committed(int player) const {
  // Players who have put in nothing yet may lie beyond the vector's end; they count as zero.
  return player >= 0 && player < static_cast<int>(street_.size()) ? street_[player] : 0.0;
}

bool says_all_in(std::string_view text) { return scan::says_all_in(text); }

const char* dealing_street(std::string_view marker, size_t close) {
  std::string_view word = marker.substr(0, close);
  if (size_t sp = word.rfind(' '); sp != std::string_view::npos) word = word.substr(sp + 1);
  // The prefix test together with the exact length makes a case-insensitive equality test. Since
  // the last word is what counts, "the flop" works and "down cards" gives nullptr.
  if (istarts_with(word, "flop") && word.size() == 4) return "Flop";
  if (istarts_with(word, "turn") && word.size() == 4) return "Turn";
  if (istarts_with(word, "river") && word.size() == 5) return "River";
  return nullptr;
}

// summary may not exceed lines.size(), as it is the bound for indexing. The writer must be on the
// preflop round at the start, because posts and dealt cards go into whichever round is last.
void read_starred_actions(const std::vector<std::string_view>& lines, size_t head, size_t deal,
                          size_t summary, const SeatedNames& names, const StarredDialect& d,
                          ActionWriter& w, ohh::OHHHand& h) {
  auto posts = [&](std::string_view rest, std::string_view what) {
    if (starts_with(rest, "posts ") && starts_with(rest.substr(6), what)) return true;
    return d.posts_with_the && starts_with(rest, "posts the ") && starts_with(rest.substr(10), what);
  };
  for (size_t i = head + 1; i < deal && i < summary; ++i) {
    std::string_view rest;
    int p = names.owner(lines[i], " ", rest);
    // Lines of unknown names and lines other than posts are passed over silently before the deal.
    if (p < 0 || !starts_with(rest, "posts ")) continue;
    std::optional<double> amount = d.amount(rest);
    bool all_in = says_all_in(rest);
    if (posts(rest, "small blind")) {
      w.add(p, "Post SB", amount.value_or(0.0), all_in);
    } else if (posts(rest, "big blind")) {
      w.add(p, "Post BB", amount.value_or(0.0), all_in);
    } else if (posts(rest, "ante")) {
      // The three named posts are recorded even without a readable amount, as 0. Any other post
      // needs an amount to count, so it is tested last.
      w.add(p, "Post Ante", amount.value_or(0.0), all_in);
    } else if (amount) {
      auto& a = w.add(p, "Post Extra Blind", *amount, all_in);
      if (rest.find("dead") != std::string_view::npos) a.description = "dead";
    }
  }
  for (size_t i = deal + 1; i < summary; ++i) {
    std::string_view l = lines[i];
    if (istarts_with(l, "** Dealing ")) {
      std::string_view m = l.substr(11);
      size_t close = m.find(d.marker_close);
      if (close == std::string_view::npos) continue;
      const char* street = dealing_street(m, close);
      if (!street) continue;
      // The search starts at the marker's end, so it also finds a bracket that is part of
      // marker_close. A board line without brackets opens a round with no cards.
      auto group = enclosed(m, '[', ']', close);
      w.open_round(street, card_group_or_throw(group ? *group : std::string_view()));
      continue;
    }
    std::string_view rest;
    if (starts_with(l, "Dealt to ")) {
      // The separator includes the bracket, so rest starts at the first card. Without a closing
      // bracket the whole remainder is read as cards.
      int p = names.owner(l.substr(9), " [", rest);
      if (p >= 0) {
        auto& a = w.add(p, "Dealt Cards");
        a.cards = card_group_or_throw(rest.substr(0, rest.find(']')));
        if (!h.hero_player_id) h.hero_player_id = p;
      }
      continue;
    }
    int p = names.owner(l, " ", rest);
    if (p < 0) continue;
    bool all_in = says_all_in(rest);
    // Must precede the amount test below, where the digits of shown cards might be taken for money
    // and fail the hand.
    if (d.skip_shows_and_mucks && (starts_with(rest, "shows [") || starts_with(rest, "mucks")))
      continue;
    if (starts_with(rest, "folds")) {
      w.add(p, "Fold", 0.0, all_in);
    } else if (starts_with(rest, "checks")) {
      w.add(p, "Check", 0.0, all_in);
    } else if (starts_with(rest, "calls")) {
      w.add(p, "Call", d.amount(rest).value_or(0.0), all_in);
    } else if (starts_with(rest, "bets")) {
      w.add(p, "Bet", d.amount(rest).value_or(0.0), all_in);
    } else if (starts_with(rest, "raises")) {
      if (d.raise_adds)
        w.add_raise_by(p, d.raise_amount(rest), all_in);
      else
        w.add(p, "Raise", d.raise_amount(rest), all_in);
    } else if (d.amount(rest)) {
      // Refusing the hand keeps the money totals right: an ignored line with an amount would leave
      // chips out of the rounds. Unknown lines without an amount are harmless to the totals and
      // pass.
      throw ParseError("unknown action with an amount: " + std::string(rest.substr(0, 60)));
    } else if (all_in) {
      // Handles a separate line that just announces the all-in, by marking the action recorded
      // before it.
      w.mark_all_in(p);
    }
  }
}

}  // namespace th::adapters::standalone
