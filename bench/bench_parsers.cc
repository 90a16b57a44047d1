// Single-thread parsing speed of the PokerStars-style sites: hands per second
// and MB per second of thread CPU time, the hand documents built. Inputs are large real-shaped
// files: generated PokerStars and GGPoker sessions (hhgen), the same text
// re-labelled for the members that share the layout, and the corpus hands of
// Winamax and WPN repeated. The last lines are `parse_<site>_hands_per_s N`.
//
// Each figure's line names the core it was measured on: on a shared virtual
// machine one core can run at little more than half the speed of another
// for minutes at a time, so runs are compared on one core (taskset -c N).
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/hhgen/hhgen.cc"
#include "adapters/registry.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string generated(const char* site, long hands) {
  hhgen::Options opt;
  opt.site = site;
  opt.hands = hands;
  opt.players = 2000;
  opt.seed = 11;
  opt.hands_per_file = static_cast<int>(hands);
  return hhgen::generate(opt)[0].text;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  out.reserve(s.size() + s.size() / 50);
  size_t p = 0, q;
  while ((q = s.find(from, p)) != std::string::npos) {
    out.append(s, p, q - p);
    out += to;
    p = q + from.size();
  }
  out.append(s, p);
  s.swap(out);
}

// The in-scope corpus files of a folder, concatenated and repeated to about
// `hands` hands.
std::string corpus_repeated(const std::string& folder, long hands) {
  std::string dir = std::string(TH_CORPUS_DIR) + "/";
  std::ifstream scope(dir + "scope.tsv");
  std::string line, one;
  long count = 0;
  while (std::getline(scope, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    if (f.size() < 7 || f[1] != folder || f[6] != "yes") continue;
    one += th::adapters::decode_hand_history_text(read_file(dir + f[0])) + "\n\n";
    count += std::atol(f[5].c_str());
  }
  if (count == 0) return "";
  std::string out;
  for (long n = 0; n < hands; n += count) out += one;
  return out;
}

// CPU seconds of this thread: the figure is throughput on one core, and on a
// busy machine wall time would mostly measure the other processes.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct Figure {
  std::string site;
  double hands_per_s;
};

}  // namespace

int main() {
  const long kHands = 60000;
  std::string stars = generated("pokerstars", kHands);
  std::string gg = generated("gg", kHands);
  std::string bros = stars, coin = stars, chico = stars, ign = stars;
  replace_all(bros, "PokerStars Hand #", "PokerBros Hand #");
  replace_all(coin, "PokerStars Hand #", "CoinPoker Hand #");
  replace_all(chico, "\nTable '", "\nTable 'CHC_");
  replace_all(ign, " ET\nTable '", "\nTable '#1234' ");
  struct Input {
    const char* id;
    std::string text;
  };
  std::vector<Input> inputs = {{"pokerstars", std::move(stars)}, {"gg", std::move(gg)},
                               {"pokerbros", std::move(bros)},   {"coinpoker", std::move(coin)},
                               {"chico", std::move(chico)},      {"ignition", std::move(ign)},
                               {"winamax", corpus_repeated("winamax", 20000)},
                               {"wpn", corpus_repeated("wpn", 20000)}};
  std::vector<Figure> figures;
  for (auto& in : inputs) {
    if (in.text.empty()) continue;
    const auto* parser = th::adapters::find_adapter(in.id);
    // Exports hold a few thousand hands per file: parse the text as files of
    // about 3 MB, cut at hand starts, each file's documents built and dropped
    // as an import would. One warm-up pass, then the best of three.
    std::vector<std::string_view> files;
    {
      std::vector<size_t> starts = parser->hand_starts(in.text);
      size_t from = 0;
      for (size_t k = 0; k < starts.size(); ++k) {
        if (starts[k] - from >= 3000000) {
          files.push_back(std::string_view(in.text).substr(from, starts[k] - from));
          from = starts[k];
        }
      }
      files.push_back(std::string_view(in.text).substr(from));
    }
    double best = 1e30;
    size_t hands = 0, errors = 0;
    for (int rep = 0; rep < 4; ++rep) {
      hands = errors = 0;
      double t0 = thread_seconds();
      for (std::string_view f : files) {
        auto res = parser->parse_file(f);
        hands += res.hands.size();
        errors += res.errors.size();
      }
      double s = thread_seconds() - t0;
      if (rep > 0) best = std::min(best, s);
    }
    double hps = hands / best, mbps = in.text.size() / best / 1e6;
    std::printf("%-11s %8zu hands %6zu errors %8.1f MB  %10.0f hands/s %8.1f MB/s  cpu %d\n", in.id,
                hands, errors, in.text.size() / 1e6, hps, mbps, sched_getcpu());
    figures.push_back({in.id, hps});
  }
  for (const auto& f : figures) std::printf("parse_%s_hands_per_s %.0f\n", f.site.c_str(), f.hands_per_s);
  return 0;
}
