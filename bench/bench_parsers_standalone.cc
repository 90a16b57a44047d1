// Single-thread parse speed of the standalone parsers (888poker, PartyPoker,
// Betclic, iPoker session XML), documents built.
//
// Each site parses a large file made of real-shaped hands: the in-scope
// corpus files of the site when the corpus is present (hand ids made unique
// per copy), else a built-in hand, repeated to tens of thousands of hands.
// Times are CPU time of the parsing thread. Prints hands/s and MB/s per site
// with the core it ran on (a shared virtual machine's cores can differ in
// speed by nearly two to one for minutes at a time: compare runs on one core,
// taskset -c N), then one figure a line:
// parse_<site>_hands_per_s <number>.
#include <sched.h>

#include <ctime>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/registry.h"

namespace {

using th::adapters::make_adapter;

// Binary mode hands the bytes to the decoder unchanged. A file that can't be opened yields an
// empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The hands of the in-scope corpus files of `site` that parse, decoded and
// joined (the few hands the corpus keeps to show refusals are left out: a
// real export is made of good hands).
std::string corpus_sample(const std::string& site) {
  // The same site's parser splits and tries each hand here, so a sample holds only chunks that
  // parser accepts.
  auto parser = make_adapter(site);
  std::string dir = TH_CORPUS_DIR;
  // Without a readable scope.tsv the loop below never runs and the result is empty, which makes
  // main fall back to a built-in hand.
  std::ifstream scope(dir + "/scope.tsv");
  std::string line, out;
  while (std::getline(scope, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    // Column 0 is the path under the corpus folder, column 1 the site and column 6 the in-scope
    // mark. The length test comes first because short or blank rows would otherwise be indexed
    // past their end.
    if (f.size() < 7 || f[1] != site || f[6] != "yes") continue;
    std::string text = th::adapters::decode_hand_history_text(read_file(dir + "/" + f[0]));
    for (const std::string& chunk : parser->split_hands(text)) {
      try {
        // Parsed only to see whether it throws; the result is dropped. Other exception types than
        // th::Error are not caught and end the benchmark.
        parser->parse_hand(chunk);
      } catch (const th::Error&) {
        continue;
      }
      out += chunk;
      // Ends the chunk's last line and leaves a gap, so that neighbouring hands do not run
      // together, also where one copy of the sample meets the next.
      out += "\n\n";
    }
  }
  return out;
}

// The amounts agree, so keep them in step when editing: Anna's $12 call tops up her $6 blind to
// Carl's $18, and 3 + 36 + 50 makes a pot of $89, of which $86.45 is collected after rake. The
// closing blank line separates repeated copies.
const char* const k888Hand =
    "#Game No : 1186521350\n"
    "***** 888poker Hand History for Game 1186521350 *****\n"
    "$3/$6 Blinds No Limit Holdem - *** 21 06 2018 19:41:18\n"
    "Table Goiania 6 Max (Real Money)\n"
    "Seat 4 is the button\n"
    "Total number of players : 4\n"
    "Seat 1: Anna ( $600 )\n"
    "Seat 2: Bert ( $826.51 )\n"
    "Seat 4: Carl ( $360 )\n"
    "Seat 9: Dora ( $600 )\n"
    "Dora posts small blind [$3]\n"
    "Anna posts big blind [$6]\n"
    "** Dealing down cards **\n"
    "Dealt to Anna [ Qs, Qd ]\n"
    "Bert folds\n"
    "Carl raises [$18]\n"
    "Dora folds\n"
    "Anna calls [$12]\n"
    "** Dealing flop ** [ Qc, 6h, 5h ]\n"
    "Anna checks\n"
    "Carl bets [$25]\n"
    "Anna calls [$25]\n"
    "** Dealing turn ** [ 2d ]\n"
    "Anna bets [$60]\n"
    "Carl folds\n"
    "** Summary **\n"
    "Anna collected [ $86.45 ]\n\n";

const char* const kPartyHand =
    "***** Hand History For Game 1784559729098bywbird3xlj *****\n"
    "0.10/0.25 Omaha Hi Game Table (PL) - Mon Jul 20 11:01:17 EDT 2026\n"
    "Table Table 7490030 (Real Money) -- Seat 1 is the button\n"
    "Total number of players : 4/6\n"
    "Seat 1: Anna ($113.97)\n"
    "Seat 2: Bert ($12.60)\n"
    "Seat 3: Carl ($51.56)\n"
    "Seat 4: Dora ($85.96)\n"
    "Bert posts small blind (0.10)\n"
    "Carl posts big blind (0.25)\n"
    "** Dealing down cards **\n"
    "Dealt to Carl [ 7s, Tc, 5c, Jh ]\n"
    "Dora folds \n"
    "Anna folds \n"
    "Bert calls (0.15)\n"
    "Carl checks \n"
    "** Dealing Flop ** :  [ 8d, 5s, 8h ]\n"
    "Bert checks \n"
    "Carl checks \n"
    "** Dealing Turn ** :  [ 2c ]\n"
    "Bert bets (0.32)\n"
    "Carl calls (0.32)\n"
    "** Dealing River ** :  [ 6s ]\n"
    "Bert checks \n"
    "Carl checks \n"
    "** Summary **\n"
    "Main Pot: $1.09 Rake: $0.05\n"
    "Board: [ 8d, 5s, 8h, 2c, 6s ]\n"
    "Anna balance $113.97, didn't bet (folded)\n"
    "Bert balance $13.12, bet $0.57, collected $1.09, net +$0.52[ 9s, 4d, 8s, Jc ] [ three ]\n"
    "Carl balance $50.99, lost $0.57[ 7s, Tc, 5c, Jh ] [ two pairs ]\n"
    "Dora balance $85.96, didn't bet (folded)\n\n";

// The euro sign is written as its three UTF-8 bytes, and the literal is broken after \xAC because
// a hex escape would swallow the digits that follow. The hand covers an all-in with a side pot:
// three stakes of 2.00 less 0.10 rake give the main pot of 5.90, and two times 2.30 gives the side
// pot of 4.60.
const char* const kBetclicHand =
    "*** HEADER ***\n"
    "Site: Betclic\n"
    "Hand ID: 9001\n"
    "Date & Time: 2024-03-15 20:31:07 (UTC)\n"
    "Game Name: Paris 6max\n"
    "Game Type: No Limit Hold'em\n"
    "Blinds: \xE2\x82\xAC" "0.05 / \xE2\x82\xAC" "0.10\n"
    "Table ID: Paris 12\n"
    "Rake: \xE2\x82\xAC" "0.10\n"
    "*** PLAYERS ***\n"
    "Seat 1: Ann (\xE2\x82\xAC" "10.00) [BTN]\n"
    "Seat 2: Ben (\xE2\x82\xAC" "2.00) [SB]\n"
    "Seat 3: Cat (\xE2\x82\xAC" "8.00) [BB Hero]\n"
    "*** HOLE CARDS ***\n"
    "Cat: [Ah Kd]\n"
    "*** PREFLOP ***\n"
    "20:31:08 - Ben: Posts SB \xE2\x82\xAC" "0.05\n"
    "20:31:08 - Cat: Posts BB \xE2\x82\xAC" "0.10\n"
    "20:31:10 - Ann: Raises to \xE2\x82\xAC" "0.30\n"
    "20:31:12 - Ben: Calls \xE2\x82\xAC" "0.25\n"
    "20:31:14 - Cat: Calls \xE2\x82\xAC" "0.20\n"
    "*** FLOP *** [Qd Jh 2c]\n"
    "20:31:16 - Ben: Bets \xE2\x82\xAC" "1.70 and is all-in\n"
    "20:31:17 - Cat: Raises to \xE2\x82\xAC" "4.00\n"
    "20:31:18 - Ann: Calls \xE2\x82\xAC" "4.00\n"
    "*** TURN *** [Qd Jh 2c 9d]\n"
    "20:31:20 - Cat: Bets \xE2\x82\xAC" "2.00\n"
    "20:31:21 - Ann: Folds\n"
    "*** RIVER *** [Qd Jh 2c 9d Ts]\n"
    "*** SHOWDOWN ***\n"
    "Cat shows [Ah Kd]\n"
    "Ben shows [Qs Qc]\n"
    "*** SUMMARY ***\n"
    "Cat wins main pot of \xE2\x82\xAC" "5.90\n"
    "Cat wins 1st side pot of \xE2\x82\xAC" "4.60\n\n";

// Leaves the session element open: main appends the games and then the closing tag.
const char* const kIpokerSessionHead =
    "<session sessioncode=\"1\">\n"
    " <general>\n"
    "  <gametype>Holdem NL \xE2\x82\xAC" "0.50/\xE2\x82\xAC" "1</gametype>\n"
    "  <tablename>Crisolles, 888589252</tablename>\n"
    "  <tablecurrency>EUR</tablecurrency>\n"
    "  <currency>EUR</currency>\n"
    "  <nickname>Carl</nickname>\n"
    " </general>\n";

// One game element, repeated inside a single session. Round 1 lists action 4 before action 3, so
// position in the text is not the numbered order. Cards put the suit first, as in H10, and hidden
// ones are X X.
const char* const kIpokerGame =
    " <game gamecode=\"7973132732\">\n"
    "  <general>\n"
    "   <startdate>2018-06-20 14:09:49</startdate>\n"
    "   <players>\n"
    "    <player dealer=\"0\" name=\"Anna\" bet=\"\xE2\x82\xAC" "9\" win=\"\xE2\x82\xAC" "18.50\" seat=\"1\" chips=\"\xE2\x82\xAC" "104.40\" />\n"
    "    <player dealer=\"1\" name=\"Bert\" bet=\"\xE2\x82\xAC" "0\" win=\"\xE2\x82\xAC" "0\" seat=\"3\" chips=\"\xE2\x82\xAC" "199\" />\n"
    "    <player dealer=\"0\" name=\"Carl\" bet=\"\xE2\x82\xAC" "9.50\" win=\"\xE2\x82\xAC" "0\" seat=\"5\" chips=\"\xE2\x82\xAC" "100\" />\n"
    "   </players>\n"
    "  </general>\n"
    "  <round no=\"0\">\n"
    "   <action no=\"1\" player=\"Anna\" type=\"1\" sum=\"\xE2\x82\xAC" "0.50\" />\n"
    "   <action no=\"2\" player=\"Carl\" type=\"2\" sum=\"\xE2\x82\xAC" "1\" />\n"
    "  </round>\n"
    "  <round no=\"1\">\n"
    "   <cards type=\"Pocket\" player=\"Anna\">X X</cards>\n"
    "   <action no=\"4\" player=\"Anna\" type=\"3\" sum=\"\xE2\x82\xAC" "2.50\" />\n"
    "   <cards type=\"Pocket\" player=\"Bert\">X X</cards>\n"
    "   <action no=\"3\" player=\"Bert\" type=\"0\" sum=\"\xE2\x82\xAC" "0\" />\n"
    "   <cards type=\"Pocket\" player=\"Carl\">HA SK</cards>\n"
    "   <action no=\"5\" player=\"Carl\" type=\"23\" sum=\"\xE2\x82\xAC" "3\" />\n"
    "  </round>\n"
    "  <round no=\"2\">\n"
    "   <cards type=\"Flop\" player=\"\">H10 S7 D2</cards>\n"
    "   <action no=\"6\" player=\"Anna\" type=\"4\" sum=\"\xE2\x82\xAC" "0\" />\n"
    "   <action no=\"7\" player=\"Carl\" type=\"5\" sum=\"\xE2\x82\xAC" "6\" />\n"
    "   <action no=\"8\" player=\"Anna\" type=\"3\" sum=\"\xE2\x82\xAC" "6\" />\n"
    "  </round>\n"
    "  <round no=\"3\">\n"
    "   <cards type=\"Turn\" player=\"\">C3</cards>\n"
    "   <action no=\"9\" player=\"Anna\" type=\"4\" sum=\"\xE2\x82\xAC" "0\" />\n"
    "   <action no=\"10\" player=\"Carl\" type=\"4\" sum=\"\xE2\x82\xAC" "0\" />\n"
    "  </round>\n"
    "  <round no=\"4\">\n"
    "   <cards type=\"River\" player=\"\">DJ</cards>\n"
    "   <action no=\"11\" player=\"Anna\" type=\"4\" sum=\"\xE2\x82\xAC" "0\" />\n"
    "   <action no=\"12\" player=\"Carl\" type=\"4\" sum=\"\xE2\x82\xAC" "0\" />\n"
    "  </round>\n"
    " </game>\n";

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  // Reserves the full size at once, so a text of many megabytes is not copied again as it grows.
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Carries a site's best speed from measure to the closing lines of main, where the site id becomes
// part of the figure's name.
struct Figure {
  std::string site;
  double hands_per_s = 0.0;
};

// CPU time of this thread in seconds: the figure is per core, and the
// machine may be busy with other work.
double thread_seconds() {
  timespec ts;
  // Counts the calling thread alone, so work a parser gave to another thread would not show. Only
  // differences between two readings mean anything.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Parses `text` with the parser of `site` repeatedly; the best of three
// runs of at least 0.7 s of CPU time each.
Figure measure(const std::string& site, const std::string& label, const std::string& text) {
  // Made once, outside the timed part, and used for all three runs.
  auto parser = make_adapter(site);
  double best = 0.0, best_mb = 0.0;
  // Summed over every pass of every run, unlike the hand count printed beside it: one refused hand
  // in a text parsed ten times shows as 10.
  size_t errors = 0;
  for (int run = 0; run < 3; ++run) {
    size_t hands = 0, bytes = 0;
    double start = thread_seconds();
    double secs = 0.0;
    // Whole passes only, and at least one: if a pass takes 0.3 s, the run stops after three, at
    // 0.9 s. The long span keeps clock granularity out of the result.
    do {
      // The result dies at the end of each pass, so freeing the documents is timed too, except for
      // the last pass, whose clock reading comes before.
      th::adapters::ParseResult r = parser->parse_file(text);
      hands += r.hands.size();
      errors += r.errors.size();
      bytes += text.size();
      secs = thread_seconds() - start;
    } while (secs < 0.7);
    // The loop ends with secs at 0.7 or more, so the division is sound. With no hands parsed, best
    // stays 0. The MB figure is taken from the same run as the best hand rate.
    if (hands / secs > best) {
      best = hands / secs;
      best_mb = bytes / secs / 1e6;
    }
  }
  std::printf("%-11s %8zu hands a file, %zu errors: %10.0f hands/s, %7.1f MB/s, cpu %d\n",
              label.c_str(), parser->split_hands(text).size(), errors, best, best_mb, sched_getcpu());
  // Shows each site's line as soon as it is measured, even when the output goes to a pipe.
  std::fflush(stdout);
  return {site, best};
}

}  // namespace

// Builds each site's text, measures the sites one after another, and holds back the plain figures
// so that they come out together at the end.
int main() {
  std::vector<Figure> figures;
  std::string s888 = corpus_sample("888");
  std::string party = corpus_sample("partypoker");
  std::string ipoker = corpus_sample("ipoker");
  // About 30,000 hands a file.
  auto sized = [](const std::string& sample, const char* fallback, const std::string& site) {
    std::string unit = sample.empty() ? std::string(fallback) : sample;
    // A corpus sample can hold any number of hands, so they are counted with the site's own
    // splitter.
    size_t per_unit = make_adapter(site)->split_hands(unit).size();
    // Rounds up past the target: 7 hands a unit gives 30000 / 7 + 1 = 4286 copies, or 30,002
    // hands. The max avoids dividing by zero when the splitter finds nothing, and the + 1 keeps at
    // least one copy of a very large sample.
    return repeat(unit, 30000 / std::max<size_t>(per_unit, 1) + 1);
  };
  figures.push_back(measure("888", "888poker", sized(s888, k888Hand, "888")));
  figures.push_back(measure("partypoker", "PartyPoker", sized(party, kPartyHand, "partypoker")));
  // The empty sample selects the built-in hand, whether or not the corpus is present.
  figures.push_back(measure("betclic", "Betclic", sized("", kBetclicHand, "betclic")));
  // Five hundred games share one session head, so the head's cost is spread over many hands. This
  // text is used only when the corpus gives no iPoker hands.
  std::string session = std::string(kIpokerSessionHead) + repeat(kIpokerGame, 500) + "</session>\n";
  figures.push_back(measure("ipoker", "iPoker XML", sized(ipoker, session.c_str(), "ipoker")));
  for (const Figure& f : figures) std::printf("parse_%s_hands_per_s %.0f\n", f.site.c_str(), f.hands_per_s);
  return 0;
}
