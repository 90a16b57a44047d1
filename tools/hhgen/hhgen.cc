/*
 * Plays simulated no-limit hold'em hands and writes them out as hand-history text in the format of
 * one of two sites. One Generator holds the player pool, the running hand number and the random
 * state, and table_file plays a table hand by hand, adding text as the play unfolds. All random
 * draws come from that one state, so adding, dropping or moving a draw changes everything
 * generated after it. Amounts are whole cents throughout and become dollars only when printed. The
 * busy flags, shared by the caller and table_file, keep a player from taking two seats.
 */
#include "hhgen.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace hhgen {
namespace {

// ---------------------------------------------------------------- randomness

struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ULL + 0x1234567ULL) {}
  // SplitMix64: the state moves by a fixed odd step and the output is a mix of it, so the seed
  // alone fixes the whole sequence.
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits divided by 2^53 fill a double exactly and give a value from 0 up to but not
  // including 1.
  double uni() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  // Gives 0 to n - 1. n must be positive, since zero would make this a modulo by zero.
  int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
  bool chance(double p) { return uni() < p; }
};

// ---------------------------------------------------------------- cards

const char kRanks[] = "23456789TJQKA";
const char kSuits[] = "cdhs";
// Plural names serve groups of a rank, the singular ones below serve high cards and the ends of
// straights. Both use the rank index, 0 for a two up to 12 for an ace.
const char* const kRankNames[] = {"Twos",  "Threes", "Fours", "Fives", "Sixes", "Sevens", "Eights",
                                  "Nines", "Tens",   "Jacks", "Queens", "Kings", "Aces"};
const char* const kRankName1[] = {"Two",  "Three", "Four", "Five", "Six",  "Seven", "Eight",
                                  "Nine", "Ten",   "Jack", "Queen", "King", "Ace"};

// A card is an int from 0 to 51: c / 4 is the rank and c % 4 the suit. Card 51 gives 12 and 3, so
// As.
std::string card(int c) { return std::string{kRanks[c / 4], kSuits[c % 4]}; }

// Score of five cards: category << 20 | ranks in order of importance.
uint32_t eval5(const int* c) {
  int r[5], cnt[13] = {0};
  bool flush = true;
  for (int i = 0; i < 5; ++i) {
    r[i] = c[i] / 4;
    cnt[r[i]]++;
    if (c[i] % 4 != c[0] % 4) flush = false;
  }
  // ranks ordered by (count desc, rank desc)
  std::array<int, 5> ord;
  // Each rank is written as often as it occurs, larger groups first, so the counts, which add up
  // to five, fill ord exactly. K 9 9 4 2 becomes 7, 7, 11, 2, 0.
  int n = 0;
  for (int k = 4; k >= 1; --k)
    for (int x = 12; x >= 0; --x)
      if (cnt[x] == k)
        for (int j = 0; j < k; ++j) ord[n++] = x;
  bool straight = false;
  int top = ord[0];
  // If the first group is a single card, all five ranks differ, so a span of 4 means they are
  // consecutive. In the wheel the ace sorts first, and ord[1] == 3 with ord[4] == 0 leaves only 5
  // 4 3 2 behind it; top = 3 ranks it below a six-high straight, whose top is 4.
  if (cnt[ord[0]] == 1) {
    if (ord[0] - ord[4] == 4) straight = true;
    if (ord[0] == 12 && ord[1] == 3 && ord[4] == 0) straight = true, top = 3;  // wheel
  }
  int cat;
  // Tested from the strongest down because the conditions overlap: a full house also passes the
  // test for three of a kind. ord[3] is the first card after a group of three, ord[2] the first
  // after a pair.
  if (straight && flush) cat = 8;
  else if (cnt[ord[0]] == 4) cat = 7;
  else if (cnt[ord[0]] == 3 && cnt[ord[3]] == 2) cat = 6;
  else if (flush) cat = 5;
  else if (straight) cat = 4;
  else if (cnt[ord[0]] == 3) cat = 3;
  else if (cnt[ord[0]] == 2 && cnt[ord[2]] == 2) cat = 2;
  else if (cnt[ord[0]] == 2) cat = 1;
  else cat = 0;
  // A rank fits in four bits, so the five ranks fill bits 0 to 19 below the category and a plain
  // integer comparison ranks two hands. 9 9 K 4 2 scores 0x177B20. A straight stores only its top
  // rank, since the others follow from it.
  uint32_t score = static_cast<uint32_t>(cat) << 20;
  if (straight) return score | static_cast<uint32_t>(top) << 16;
  for (int i = 0; i < 5; ++i) score |= static_cast<uint32_t>(ord[i]) << (16 - 4 * i);
  return score;
}

// Leaves out each pair of cards in turn and keeps the best five-card score, which for seven cards
// means 21 hands. Exactly five cards are scored directly after the loop.
uint32_t eval7(const std::vector<int>& cards) {
  uint32_t best = 0;
  int n = static_cast<int>(cards.size());
  int c[5];
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      int k = 0;
      for (int i = 0; i < n; ++i)
        if (i != a && i != b) c[k++] = cards[i];
      if (k != 5) continue;
      best = std::max(best, eval5(c));
    }
  if (n == 5) best = eval5(cards.data());
  return best;
}

std::string describe(uint32_t s) {
  int cat = s >> 20;
  // Reads back the nibbles eval5 packed: a is the rank of the first group, bits 8 to 11 hold
  // ord[2], the second pair, and bits 4 to 7 hold ord[3], the pair of a full house.
  int a = (s >> 16) & 15, pair2 = (s >> 8) & 15, trips_pair = (s >> 4) & 15;
  switch (cat) {
    case 8: return std::string("a straight flush, ") + kRankName1[a >= 4 ? a - 4 : 12] + " to " + kRankName1[a];
    case 7: return std::string("four of a kind, ") + kRankNames[a];
    case 6: return std::string("a full house, ") + kRankNames[a] + " full of " + kRankNames[trips_pair];
    case 5: return std::string("a flush, ") + kRankName1[a] + " high";
    // The low end is four ranks below the top, except in the wheel, where top 3 stands for a five
    // and the low end is the ace.
    case 4: return std::string("a straight, ") + kRankName1[a == 3 ? 12 : a - 4] + " to " + kRankName1[a];
    case 3: return std::string("three of a kind, ") + kRankNames[a];
    case 2: return std::string("two pair, ") + kRankNames[a] + " and " + kRankNames[pair2];
    case 1: return std::string("a pair of ") + kRankNames[a];
    default: return std::string("high card ") + kRankName1[a];
  }
}

// A rough preflop strength in [0, 1].
double preflop_strength(int c1, int c2) {
  int a = std::max(c1 / 4, c2 / 4), b = std::min(c1 / 4, c2 / 4);
  bool suited = c1 % 4 == c2 % 4;
  double s;
  // Pairs run from 0.55 for twos to 1.0 for aces. Other hands weigh the high card 1.6 times the
  // low one: suited ace-king gives (19.2 + 11) / 31.2 * 0.8 + 0.08 + 0.05, about 0.90, and the
  // same hand offsuit about 0.82.
  if (a == b) s = 0.55 + 0.45 * a / 12.0;
  else s = (a * 1.6 + b) / (12 * 2.6) * 0.8 + (suited ? 0.08 : 0) + (a - b == 1 ? 0.05 : 0);
  return std::min(1.0, s);
}

// ---------------------------------------------------------------- players and money

struct Style {
  // vpip, pfr and threebet act as cut-offs, not as direct chances: a hand qualifies when its
  // strength exceeds 1 minus the value, so a vpip of 0.22 asks for more than 0.78. The rows of
  // kTypes are filled by position, so the order of these fields matters.
  double vpip, pfr, threebet, aggression, fold_to_bet, chat, sitout;
};

struct PoolPlayer {
  std::string name;
  Style st;
};

Style random_style(Rng& r) {
  static const Style kTypes[] = {
      {0.14, 0.11, 0.05, 0.45, 0.55, 0.002, 0.01},  // nit
      {0.22, 0.18, 0.08, 0.55, 0.45, 0.004, 0.01},  // regular
      {0.30, 0.25, 0.12, 0.70, 0.35, 0.006, 0.01},  // loose-aggressive
      {0.45, 0.08, 0.03, 0.30, 0.30, 0.020, 0.04},  // calling station
      {0.60, 0.40, 0.20, 0.85, 0.20, 0.030, 0.03},  // maniac
  };
  static const double kWeights[] = {0.2, 0.35, 0.15, 0.22, 0.08};
  double u = r.uni(), acc = 0;
  for (int i = 0; i < 5; ++i) {
    acc += kWeights[i];
    // Picks a type by running sum: u = 0.6 passes 0.2 and 0.55 and stops at 0.70, the third type.
    // The test for i == 4 catches a sum that rounding leaves just under 1.
    if (u < acc || i == 4) {
      Style s = kTypes[i];
      s.vpip *= 0.85 + 0.3 * r.uni();
      // Capped at vpip, so that a hand good enough to raise is also good enough to play.
      s.pfr = std::min(s.pfr * (0.85 + 0.3 * r.uni()), s.vpip);
      return s;
    }
  }
  return kTypes[1];
}

std::string random_name(Rng& r, int index) {
  static const char* const a[] = {"Lucky", "Big", "Ace", "River", "Fish", "Shark", "Silent", "Mad",
                                  "Cool", "Dark", "Golden", "Tilted", "Nuts", "Royal", "Pocket",
                                  "Crazy", "Zoë", "José", "Kid", "Old"};
  static const char* const b[] = {"Bob", "Queen", "Rat", "Hunter", "King", "Donk", "Grinder",
                                  "Bluff", "Cat", "Joker", "Wolf", "Monk", "Dealer", "Stack",
                                  "Ninja", "Maverick"};
  static const char* const sep[] = {"", "_", ".", "-", ""};
  // The three bounds must match the lengths of the arrays above. The empty separator is listed
  // twice, which makes it twice as likely as each of the others.
  std::string n = std::string(a[r.below(20)]) + sep[r.below(5)] + b[r.below(16)];
  if (r.chance(0.6)) n += std::to_string(r.below(1000));
  return n + (index > 0 ? "" : "");
}

// Money in cents as the site prints it.
std::string money(long cents, bool gg) {
  long whole = cents / 100, frac = cents % 100;
  std::string s = "$" + std::to_string(whole);
  // Whole dollars print without decimals. Past this point at most one trailing zero can occur, so
  // one pop_back is enough: 250 cents is $2.5 for GG and $2.50 otherwise.
  if (frac == 0) return s;
  char buf[8];
  std::snprintf(buf, sizeof buf, ".%02ld", frac);
  std::string f = buf;
  if (gg && f.back() == '0') f.pop_back();
  return s + f;
}

// Days since 1970-01-01 to a civil date.
void civil_from_days(long z, int& y, int& m, int& d) {
  // Counts from 1 March of year 0 in 400-year blocks of 146097 days, so the leap day falls at the
  // end of a year. Day 0 gives era 4, yoe 369, doy 306 and mp 10, hence day 1 of month 1.
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long yy = yoe + era * 400;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they need one more: 1969
  // becomes 1970 in the example.
  y = static_cast<int>(yy + (m <= 2));
}

std::string stamp(long epoch, bool gg) {
  int y, m, d;
  civil_from_days(epoch / 86400, y, m, d);
  long t = epoch % 86400;
  char buf[64];
  // GG pads the hour to two digits and names no zone. The other format leaves the hour unpadded
  // and adds ET as a label only; the time is not shifted.
  if (gg)
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02ld:%02ld:%02ld", y, m, d, t / 3600, t / 60 % 60, t % 60);
  else
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %ld:%02ld:%02ld ET", y, m, d, t / 3600, t / 60 % 60, t % 60);
  return buf;
}

// ---------------------------------------------------------------- one table

struct SeatState {
  int pool = -1;  // -1: empty
  long stack = 0;
  bool sitting_out = false;
};

struct InHand {
  int seat_index;  // into Table::seats
  int pool;
  std::string name;
  long stack0, stack;
  // Chips move from stack to street and total in one step, so stack + total stays equal to what
  // the player brought into the hand until winnings are paid.
  long total = 0;   // committed over the hand
  long street = 0;  // committed on this street
  // acted says the player has answered the current level; a raise by someone else clears it.
  bool folded = false, allin = false, acted = false;
  int c1 = 0, c2 = 0;
  // 0 means before the flop, up to 3 for the river; it stays -1 while the player has not folded.
  int folded_street = -1;
};

struct Generator {
  Options opt;
  bool gg;
  Rng rng;
  std::vector<PoolPlayer> pool;
  // Index 0 in pool. pick_free_player draws from 1 upwards, so it never seats the hero a second
  // time.
  int hero = 0;
  // Counts on across tables, so hand numbers do not repeat between the files of one run.
  long hand_id;

  explicit Generator(const Options& o)
      : opt(o), gg(o.site == "gg"), rng(o.seed), hand_id(gg ? 3700000000L : 250000000000L) {
    pool.reserve(opt.players);
    for (int i = 0; i < opt.players; ++i) {
      PoolPlayer p;
      if (gg) {
        char buf[16];
        // Drawn for player 0 too, although the name is then replaced by Hero.
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rng.next() & 0xffffffffu));
        p.name = i == 0 ? "Hero" : buf;
      } else {
        p.name = random_name(rng, i) + (i >= 1 ? "" : "");
      }
      // unique names
      for (const auto& q : pool)
        if (q.name == p.name) p.name += "_" + std::to_string(i);
      p.st = random_style(rng);
      pool.push_back(p);
    }
  }

  // Tries up to 50 random players and gives -1 if none is free, in which case callers leave the
  // seat empty. It only looks: the caller has to set busy for the player it seats.
  int pick_free_player(const std::vector<SeatState>& seats, const std::vector<char>& busy) {
    for (int tries = 0; tries < 50; ++tries) {
      int k = 1 + rng.below(std::max(1, opt.players - 1));
      if (k >= opt.players || busy[k]) continue;
      bool seated = false;
      for (const auto& s : seats) seated |= s.pool == k;
      if (!seated) return k;
    }
    return -1;
  }

  GeneratedFile table_file(int table_no, long hands, long start_epoch, std::vector<char>& busy);
};

struct Pot {
  long amount;
  std::vector<int> eligible;  // indices into players
};

// Plays the given number of hands at a new table. seats lasts for the whole table, while ps holds
// the players of one hand and is written back to seats at its end. epoch is a local copy; busy is
// changed in place.
GeneratedFile Generator::table_file(int table_no, long hands, long epoch, std::vector<char>& busy) {
  static const char* const kStars[] = {"Alcor", "Wezen", "Mirach", "Algol", "Capella", "Deneb",
                                       "Elnath", "Hamal", "Izar", "Kochab", "Mizar", "Nunki"};
  static const char* const kRoman[] = {"", " II", " III", " IV", " V", " VI", " VII"};
  // GG tables always have six seats, but the draw is made for them as well.
  int size = rng.chance(0.6) ? 6 : 9;
  if (gg) size = 6;
  long sb = rng.chance(0.5) ? 5 : 2, bb = sb == 5 ? 10 : 5;
  std::string table = gg ? "RushAndCash" + std::to_string(10000000 + rng.below(9000000))
                         : std::string(kStars[rng.below(12)]) + kRoman[rng.below(7)];
  std::vector<SeatState> seats(size);
  int hero_seat = rng.below(size);
  seats[hero_seat] = {hero, 100 * bb, false};
  for (int s = 0; s < size; ++s) {
    if (s == hero_seat || rng.chance(0.12)) continue;
    int k = pick_free_player(seats, busy);
    if (k < 0) continue;
    // A buy-in of 40 to 199 big blinds.
    seats[s] = {k, (40 + rng.below(160)) * bb, false};
    busy[k] = 1;
  }
  int button = rng.below(size);
  std::string out;
  out.reserve(static_cast<size_t>(hands) * 1400);
  for (long n = 0; n < hands; ++n) {
    epoch += 25 + rng.below(90);
    // Table changes between hands: leavers, joiners, sit-outs, busted rebuys.
    for (int s = 0; s < size; ++s) {
      SeatState& st = seats[s];
      if (s == hero_seat) {
        if (st.stack < 40 * bb) st.stack = 100 * bb;  // the hero tops up
        continue;
      }
      // A player who is broke or leaves at random becomes free for other seats at once, and the
      // next test may refill this seat in the same pass.
      if (st.pool >= 0 && (st.stack <= 0 || rng.chance(0.01))) {
        busy[st.pool] = 0;
        st = SeatState();
      }
      if (st.pool < 0 && rng.chance(0.3)) {
        int k = pick_free_player(seats, busy);
        if (k >= 0) {
          st = {k, (40 + rng.below(160)) * bb, false};
          busy[k] = 1;
        }
      }
      if (st.pool >= 0) {
        // A player sitting out returns with a chance of 0.3 per hand. Leaving the game is much
        // rarer: a sitout of 0.04 gives 0.012 per hand.
        if (st.sitting_out) st.sitting_out = !rng.chance(0.3);
        else st.sitting_out = rng.chance(pool[st.pool].st.sitout * 0.3);
      }
    }
    // Dealt-in players in seat order from the button's left.
    std::vector<int> order;
    // Moves at least one seat on and passes over those not playing. It ends because the hero's
    // seat is always filled and never sits out.
    do button = (button + 1) % size; while (seats[button].pool < 0 || seats[button].sitting_out);
    // k runs up to size, so the button itself comes last.
    for (int k = 1; k <= size; ++k) {
      int s = (button + k) % size;
      if (seats[s].pool >= 0 && !seats[s].sitting_out && seats[s].stack > 0) order.push_back(s);
    }
    // Stepping n back cancels the loop's own increment, so a hand that cannot be dealt does not
    // count towards the total. One empty seat is offered to a new player before the next try; the
    // clock still moves on.
    if (order.size() < 2) {
      // Everybody else left: fill a seat and try again next hand.
      --n;
      for (int s = 0; s < size; ++s)
        if (seats[s].pool < 0) {
          int k = pick_free_player(seats, busy);
          if (k >= 0) seats[s] = {k, 100 * bb, false}, busy[k] = 1;
          break;
        }
      continue;
    }
    // order ends with the button; rotate so it starts at the small blind.
    std::vector<InHand> ps;
    // From here on players are known by their index in ps, which is also the order of action after
    // the flop; seat_index leads back to the seat.
    for (int s : order) {
      InHand p;
      p.seat_index = s;
      p.pool = seats[s].pool;
      p.name = pool[p.pool].name;
      p.stack0 = p.stack = seats[s].stack;
      ps.push_back(p);
    }
    int np = static_cast<int>(ps.size());
    // heads-up: the button posts the small blind
    int sb_i = np == 2 ? np - 1 : 0, bb_i = np == 2 ? 0 : 1;
    std::vector<int> deck(52);
    for (int i = 0; i < 52; ++i) deck[i] = i;
    // Fisher-Yates shuffle: place i swaps with a random place from 0 to i, itself included.
    for (int i = 51; i > 0; --i) std::swap(deck[i], deck[rng.below(i + 1)]);
    int dp = 0;
    for (auto& p : ps) p.c1 = deck[dp++], p.c2 = deck[dp++];
    std::vector<int> board;
    // All five board cards are fixed before any betting. The streets only reveal them, so the play
    // cannot change what comes.
    for (int i = 0; i < 5; ++i) board.push_back(deck[dp++]);

    std::string h;
    ++hand_id;
    if (gg) {
      h += "Poker Hand #RC" + std::to_string(hand_id) + ": Hold'em No Limit (" + money(sb, true) + "/" +
           money(bb, true) + ") - " + stamp(epoch, true) + "\n";
    } else {
      h += "PokerStars Hand #" + std::to_string(hand_id) + ":  Hold'em No Limit (" + money(sb, false) +
           "/" + money(bb, false) + " USD) - " + stamp(epoch, false) + "\n";
    }
    h += "Table '" + table + "' " + std::to_string(size) + "-max Seat #" + std::to_string(button + 1) +
         " is the button\n";
    for (int s = 0; s < size; ++s) {
      if (seats[s].pool < 0) continue;
      h += "Seat " + std::to_string(s + 1) + ": " + pool[seats[s].pool].name + " (" +
           money(seats[s].stack, gg) + " in chips)";
      if (seats[s].sitting_out) h += " is sitting out";
      h += "\n";
    }
    // A stack shorter than the blind posts what it has and is all-in; the level to call before the
    // flop is still the full big blind.
    auto post = [&](int i, long amt, const char* what) {
      InHand& p = ps[i];
      long a = std::min(amt, p.stack);
      p.stack -= a;
      p.street += a;
      p.total += a;
      if (p.stack == 0) p.allin = true;
      h += p.name + ": posts " + what + " " + money(a, gg) + (p.allin ? " and is all-in" : "") + "\n";
    };
    post(sb_i, sb, "small blind");
    post(bb_i, bb, "big blind");
    if (!gg) {
      for (int s = 0; s < size; ++s)
        if (seats[s].pool >= 0 && seats[s].sitting_out && rng.chance(0.2))
          h += pool[seats[s].pool].name + ": is sitting out\n";
    }
    h += "*** HOLE CARDS ***\n";
    // Only the hero's cards are printed. GG still prints a line without cards for each other
    // player; the other format prints none.
    for (auto& p : ps) {
      if (p.pool == hero) h += "Dealt to " + p.name + " [" + card(p.c1) + " " + card(p.c2) + "]\n";
      else if (gg) h += "Dealt to " + p.name + " \n";
    }

    // Betting.
    int street_no = 0;
    bool preflop_raised = false;
    int last_aggressor = -1;
    // Counts players still in the hand, all-in ones included; can_act below leaves those out.
    auto active = [&]() {
      int k = 0;
      for (auto& p : ps) k += !p.folded;
      return k;
    };
    auto can_act = [&]() {
      int k = 0;
      for (auto& p : ps) k += !p.folded && !p.allin;
      return k;
    };
    // Runs one street. level is the most anyone has put in on it and min_inc the smallest raise
    // allowed. street_no must be set before the call, because it decides how hands are judged and
    // bets sized. The round ends when one player is left or nobody owes an answer; the guard
    // bounds the loop.
    auto betting_round = [&](int first, long level, long min_inc) {
      for (auto& p : ps) p.acted = false;
      // The big blind counts as the first bet, so raises is 1 in an unraised pot, 2 against an
      // open raise and more after that.
      int raises = street_no == 0 ? 1 : 0;
      int i = first, guard = 0;
      while (guard++ < 400) {
        if (active() <= 1) return;
        // next player who must act
        int k = 0;
        // Matching the level is not enough to be passed over: the big blind has matched it in a
        // limped pot but has not acted, and so still gets a turn. A full circle without a
        // candidate ends the round.
        while (k < np && (ps[i].folded || ps[i].allin || (ps[i].acted && ps[i].street == level))) {
          i = (i + 1) % np;
          ++k;
        }
        if (k == np) return;
        InHand& p = ps[i];
        const Style& st = pool[p.pool].st;
        long to_call = level - p.street;
        long pot = 0;
        for (auto& q : ps) pot += q.total;
        double strength;
        if (street_no == 0) {
          strength = preflop_strength(p.c1, p.c2);
        } else {
          std::vector<int> cs = {p.c1, p.c2};
          int shown = street_no == 1 ? 3 : street_no == 2 ? 4 : 5;
          for (int b = 0; b < shown; ++b) cs.push_back(board[b]);
          int cat = eval7(cs) >> 20;
          // Category 1, a pair, gives 0.45 to 0.70 with the random part; from category 4 on the
          // sum is above 1 and is capped.
          strength = std::min(1.0, 0.25 + 0.2 * cat + 0.25 * rng.uni());
        }
        enum { kFold, kCheck, kCall, kRaise } choice;
        if (to_call == 0) {
          // last_aggressor is kept from street to street, so whoever raised last tends to bet
          // again. Aggression 0.55 and strength 0.6 give 0.55 * 0.51, about 0.28, or 0.39 with the
          // factor 1.4.
          double bet_p = street_no == 0 ? (strength > 1 - st.pfr ? 0.9 : 0.02)
                                        : st.aggression * (0.15 + 0.6 * strength) *
                                              (i == last_aggressor ? 1.4 : 1.0);
          choice = rng.chance(std::min(0.95, bet_p)) ? kRaise : kCheck;
        } else {
          // raise is the chance to raise and cont the chance to call when not raising. Before the
          // flop the cut-offs tighten as raises go up: a vpip of 0.22 needs strength above 0.78 in
          // an unraised pot, but above 0.879 against one raise.
          double cont, raise;
          if (street_no == 0) {
            if (raises <= 1) {
              raise = strength > 1 - st.pfr ? 0.85 : 0.0;
              cont = strength > 1 - st.vpip ? 0.95 : 0.05;
            } else if (raises == 2) {
              raise = strength > 1 - st.threebet ? 0.8 : 0.0;
              cont = strength > 1 - st.vpip * 0.55 ? 0.9 : 0.04;
            } else {
              raise = strength > 0.93 ? 0.7 : 0.0;
              cont = strength > 0.8 ? 0.9 : 0.03;
            }
          } else {
            raise = st.aggression * strength * 0.25;
            cont = std::min(0.97, (1 - st.fold_to_bet) * 0.6 + strength * 0.5);
          }
          // One draw decides all three. With raise 0.85 and cont 0.95, values below 0.85 raise,
          // those up to 0.9925 call and the rest fold. Once raises reaches 5 a would-be raise
          // becomes a call, which bounds the raising on a street.
          double u = rng.uni();
          if (u < raise && raises < 5) choice = kRaise;
          else if (u < raise + (1 - raise) * cont) choice = kCall;
          else choice = kFold;
        }
        std::string line = p.name + ": ";
        // Without chips beyond the call there is nothing to raise with.
        if (choice == kRaise && p.stack <= to_call) choice = kCall;
        if (choice == kFold) {
          p.folded = true;
          p.folded_street = street_no;
          line += "folds";
        } else if (choice == kCheck) {
          line += "checks";
        } else if (choice == kCall) {
          long a = std::min(to_call, p.stack);
          p.stack -= a;
          p.street += a;
          p.total += a;
          if (p.stack == 0) p.allin = true;
          line += "calls " + money(a, gg) + (p.allin ? " and is all-in" : "");
        } else {
          // bet or raise to a legal total
          long target;
          if (street_no == 0) {
            long limpers = 0;
            if (raises <= 1) {
              // target is the player's total for the street, not the chips added. Each other live
              // player with exactly one big blind in adds one more, and the big blind's own post
              // counts. With bb 10 and only that post in, target is 30, 35, 40 or 45.
              for (auto& q : ps) limpers += (&q != &p && q.street == bb && !q.folded);
              target = bb * (rng.chance(0.5) ? 2 : 3) + bb / 2 * rng.below(2) + limpers * bb;
            } else {
              target = level * (raises == 2 ? 3 : 2) + rng.below(3) * bb / 2;
            }
          } else {
            static const double kSizes[] = {0.33, 0.5, 0.75, 1.0};
            if (level == 0) target = static_cast<long>(pot * kSizes[rng.below(4)]);
            else target = level * 3;
          }
          // A raise must go up by at least the last increase: after a raise from 10 to 30 the next
          // total is at least 50.
          target = std::max(target, level + std::max(min_inc, bb));
          if (strength > 0.9 && rng.chance(0.1)) target = p.street + p.stack;  // shove
          long max_total = p.street + p.stack;
          // A target that would use 85% or more of the chips becomes all-in, which also caps
          // targets beyond the stack: with 1000 available, 850 turns into 1000.
          if (target >= max_total * 0.85) target = max_total;
          long inc = target - p.street;
          bool allin = target == max_total;
          if (target > level) {
            // Taking the maximum means that a short all-in raise does not lower the minimum for
            // the next one.
            min_inc = std::max(min_inc, target - level);
            long prev = level;
            level = target;
            p.stack -= inc;
            p.street = target;
            p.total += inc;
            p.allin = allin;
            for (auto& q : ps)
              if (&q != &p) q.acted = false;
            last_aggressor = i;
            ++raises;
            if (street_no == 0) preflop_raised = true;
            // The first amount of a raise is the increase over the old level, not the chips put
            // in: from 10 to 30 prints $0.20 to $0.30 in the PokerStars format.
            if (prev == 0) line += "bets " + money(target, gg);
            else line += "raises " + money(target - prev, gg) + " to " + money(target, gg);
            if (allin) line += " and is all-in";
          } else {
            // an all-in that does not reach the level is a call
            p.stack -= inc;
            p.street += inc;
            p.total += inc;
            p.allin = true;
            line += "calls " + money(inc, gg) + " and is all-in";
          }
        }
        p.acted = true;
        h += line + "\n";
        if (!gg && rng.chance(pool[p.pool].st.chat)) {
          static const char* const kChat[] = {"nh", "gl", "ty", "lol", "wp", "unreal", "ship it"};
          h += p.name + " said, \"" + kChat[rng.below(7)] + "\"\n";
        }
        i = (i + 1) % np;
      }
    };
    (void)preflop_raised;
    // Preflop: first to act is after the big blind.
    betting_round((bb_i + 1) % np, bb, bb);
    static const char* const kStreet[] = {"FLOP", "TURN", "RIVER"};
    auto board_text = [&](int upto) {
      std::string s;
      for (int b = 0; b < upto; ++b) s += (b ? " " : "") + card(board[b]);
      return s;
    };
    // The uncalled part of the last bet goes back.
    auto return_uncalled = [&]() {
      // a ends as the largest amount on the street and b as the second largest, folded players
      // included. With 100, 40 and 40 the top player gets 60 back; a tie for the top leaves a
      // equal to b and returns nothing. This must run before street is zeroed.
      int top = -1;
      long a = 0, b = 0;
      for (int k = 0; k < np; ++k) {
        if (ps[k].street > a) b = a, a = ps[k].street, top = k;
        else if (ps[k].street > b) b = ps[k].street;
      }
      if (top >= 0 && a > b) {
        long back = a - b;
        ps[top].stack += back;
        ps[top].total -= back;
        ps[top].street -= back;
        // With chips back in the stack the player is no longer all-in.
        if (ps[top].stack > 0) ps[top].allin = false;
        h += "Uncalled bet (" + money(back, gg) + ") returned to " + ps[top].name + "\n";
      }
    };
    int shown_board = 0;
    bool shows_printed = false;
    auto print_shows = [&]() {
      // GG can call this at the all-in and again at the showdown; the flag keeps the hands from
      // being printed twice.
      if (shows_printed) return;
      shows_printed = true;
      for (auto& p : ps) {
        if (p.folded) continue;
        std::vector<int> cs = {p.c1, p.c2};
        for (int b = 0; b < 5; ++b) cs.push_back(board[b]);
        h += p.name + ": shows [" + card(p.c1) + " " + card(p.c2) + "] (" + describe(eval7(cs)) + ")\n";
      }
    };
    while (street_no < 3 && active() > 1) {
      return_uncalled();
      for (auto& p : ps) p.street = 0;
      // With at most one player able to bet there is no one to bet against, so the remaining
      // streets are printed without action.
      bool runout = can_act() <= 1;
      if (runout && gg) print_shows();  // GG shows cards at the all-in
      // Raised before the betting, which reads it to tell how many board cards are visible.
      ++street_no;
      int upto = street_no == 1 ? 3 : street_no + 2;
      if (street_no == 1) h += "*** FLOP *** [" + board_text(3) + "]\n";
      else h += std::string("*** ") + kStreet[street_no - 1] + " *** [" + board_text(upto - 1) + "] [" +
                card(board[upto - 1]) + "]\n";
      shown_board = upto;
      // Index 0 is the first player left of the button, who opens each street after the flop;
      // heads-up that is the big blind.
      if (!runout) betting_round(0, 0, bb);
    }
    // The loop returns the excess only when it opens a new street, so the last street played needs
    // its own call. If all fold to blinds of 5 and 10, 5 goes back and the pot is 10.
    if (active() > 1) return_uncalled();
    else return_uncalled();
    for (auto& p : ps) p.street = 0;

    // Pots: side pots by commitment levels.
    std::vector<long> levels;
    for (auto& p : ps)
      if (p.total > 0) levels.push_back(p.total);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    std::vector<Pot> pots;
    long prev = 0;
    for (long lv : levels) {
      Pot pt{0, {}};
      for (int k = 0; k < np; ++k) {
        // The slice of each player's total between the previous level and this one. Totals 40, 100
        // and 100 give 120 for all three players and then 120 for the last two.
        pt.amount += std::min(ps[k].total, lv) - std::min(ps[k].total, prev);
        if (!ps[k].folded && ps[k].total >= lv) pt.eligible.push_back(k);
      }
      prev = lv;
      if (pt.amount == 0) continue;
      if (pt.eligible.empty() && !pots.empty()) {
        pots.back().amount += pt.amount;  // dead money of folded players
        continue;
      }
      // A level that exists only because a folded player stopped there has the same contenders as
      // the pot before it, so it makes no side pot of its own.
      if (!pots.empty() && pots.back().eligible == pt.eligible) pots.back().amount += pt.amount;
      else pots.push_back(pt);
    }
    long total_pot = 0;
    for (auto& p : ps) total_pot += p.total;
    long rake = 0;
    // 5% of the pot, and only if a flop was dealt. The cap is three big blinds, doubled when more
    // than three players were dealt in: a six-handed pot of 1500 at bb 10 pays 60, not 75.
    if (shown_board >= 3) rake = std::min(total_pot * 5 / 100, 3 * bb * (np > 3 ? 2 : 1));
    {
      long r = rake;
      // The main pot pays the rake first and later pots only what is left of it, so the pots then
      // add up to total_pot - rake.
      for (auto& pt : pots) {
        long take = std::min(r, pt.amount);
        pt.amount -= take;
        r -= take;
      }
    }
    bool showdown = active() > 1;
    std::vector<long> won(np, 0);
    std::vector<std::vector<std::pair<int, long>>> pot_wins;
    for (auto& pt : pots) {
      std::vector<int> winners;
      // A lone contender wins without showing a hand. Two or more can only remain when all five
      // board cards have been revealed.
      if (pt.eligible.size() == 1) {
        winners = pt.eligible;
      } else {
        uint32_t best = 0;
        for (int k : pt.eligible) {
          std::vector<int> cs = {ps[k].c1, ps[k].c2};
          for (int b = 0; b < 5; ++b) cs.push_back(board[b]);
          uint32_t s = eval7(cs);
          if (s > best) best = s, winners = {k};
          else if (s == best) winners.push_back(k);
        }
      }
      std::vector<std::pair<int, long>> wins;
      long share = pt.amount / static_cast<long>(winners.size());
      // Cents that do not divide go to the first winner in ps order, the nearest to the button's
      // left: 101 between two gives 51 and 50.
      long odd = pt.amount - share * static_cast<long>(winners.size());
      for (size_t w = 0; w < winners.size(); ++w) {
        long amt = share + (w == 0 ? odd : 0);
        won[winners[w]] += amt;
        wins.emplace_back(winners[w], amt);
      }
      pot_wins.push_back(wins);
    }
    if (showdown) {
      // The sites differ in order: GG prints the hands before the heading, the other format after
      // it. GG also prints the heading when everyone else has folded.
      if (gg) {
        print_shows();
        h += "*** SHOWDOWN ***\n";
      } else {
        h += "*** SHOW DOWN ***\n";
        print_shows();
      }
    } else if (gg) {
      h += "*** SHOWDOWN ***\n";
    }
    for (size_t k = 0; k < pot_wins.size(); ++k) {
      std::string from = pot_wins.size() == 1 ? "pot"
                         : k == 0             ? "main pot"
                                              : "side pot-" + std::to_string(k);
      for (auto& [who, amt] : pot_wins[k])
        if (amt > 0) h += ps[who].name + " collected " + money(amt, gg) + " from " + from + "\n";
    }
    if (!showdown && !gg && rng.chance(0.7)) {
      for (auto& p : ps)
        if (!p.folded) h += p.name + ": doesn't show hand\n";
    }
    h += "*** SUMMARY ***\n";
    h += "Total pot " + money(total_pot, gg) + " | Rake " + money(rake, gg);
    if (gg) h += " | Jackpot $0 | Bingo $0 | Fortune $0 | Tax $0";
    h += "\n";
    if (shown_board > 0) h += "Board [" + board_text(shown_board) + "]\n";
    static const char* const kStreetName[] = {"before Flop", "on the Flop", "on the Turn", "on the River"};
    for (int k = 0; k < np; ++k) {
      InHand& p = ps[k];
      // The button is tested first, so heads-up it is labelled as button and not as small blind.
      std::string role = p.seat_index == button ? " (button)" : k == sb_i ? " (small blind)"
                         : k == bb_i                            ? " (big blind)"
                                                                : "";
      std::string line = "Seat " + std::to_string(p.seat_index + 1) + ": " + p.name + role;
      if (p.folded) {
        line += " folded " + std::string(kStreetName[std::max(0, p.folded_street)]);
        if (p.folded_street == 0 && p.total == 0) line += " (didn't bet)";
      } else if (showdown) {
        line += " showed [" + card(p.c1) + " " + card(p.c2) + "] and " +
                (won[k] > 0 ? "won (" + money(won[k], gg) + ")" : std::string("lost"));
      } else {
        line += " collected (" + money(won[k], gg) + ")";
      }
      h += line + "\n";
    }
    h += "\n\n";
    out += h;
    // Stacks carry over.
    for (int k = 0; k < np; ++k) seats[ps[k].seat_index].stack = ps[k].stack + won[k];
  }
  GeneratedFile f;
  char date[16];
  int y, m, d;
  // By now epoch is the time of the last hand, so the file name carries the date on which the
  // session ended.
  civil_from_days(epoch / 86400, y, m, d);
  std::snprintf(date, sizeof date, "%04d%02d%02d", y, m, d);
  if (gg)
    f.name = "GG" + std::string(date) + " - " + table + " - " + std::to_string(table_no) + ".txt";
  else
    f.name = "HH" + std::string(date) + " " + table + " - " + std::to_string(table_no) + " - " +
             money(sb, false) + "-" + money(bb, false) + " - USD No Limit Hold'em.txt";
  f.text = std::move(out);
  return f;
}

}  // namespace

std::vector<GeneratedFile> generate(const Options& opt) {
  if (opt.site != "pokerstars" && opt.site != "gg")
    throw std::invalid_argument("unknown site: " + opt.site + " (use pokerstars or gg)");
  // Three players leave at least two for the other seats besides the hero, who takes index 0.
  if (opt.hands <= 0 || opt.players < 3 || opt.hands_per_file <= 0)
    throw std::invalid_argument("hands and hands per file must be positive, players at least 3");
  Generator g(opt);
  std::vector<GeneratedFile> files;
  std::vector<char> busy(opt.players, 0);
  busy[0] = 1;
  long left = opt.hands;
  int table_no = 0;
  long epoch = 1754006400;  // 2025-08-01 00:00:00
  while (left > 0) {
    // The last file takes the remainder: 250 hands at 100 per file give 100, 100 and 50.
    long n = std::min<long>(left, opt.hands_per_file);
    // The hero plays several tables at once: sessions start close together.
    ++table_no;
    // Tables 1, 2 and 3 start 10, 20 and 30 minutes after epoch and table 4 exactly at it; the day
    // then moves on by one.
    files.push_back(g.table_file(table_no, n, epoch + 600 * (table_no % 4), busy));
    // Leaving a table frees its players.
    std::fill(busy.begin(), busy.end(), 0);
    busy[0] = 1;
    if (table_no % 4 == 0) epoch += 86400;
    left -= n;
  }
  return files;
}

// All text is generated in memory before the first file is opened, so bad options write no files.
// An existing file with the same name is overwritten.
std::vector<std::string> generate_to_dir(const Options& opt, const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (const auto& f : generate(opt)) {
    std::string path = (std::filesystem::path(dir) / f.name).string();
    // Binary mode keeps the line ends as plain \n on every platform.
    std::ofstream out(path, std::ios::binary);
    out << f.text;
    // A failed open also leaves the stream in error, so one check covers opening and writing.
    // Files written before the failure stay on disk.
    if (!out) throw std::runtime_error("cannot write " + path);
    paths.push_back(path);
  }
  return paths;
}

}  // namespace hhgen
