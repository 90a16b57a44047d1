// hhgen --site pokerstars|gg --hands N --players P --seed S --out DIR
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "hhgen/hhgen.h"

namespace {
// The exit status 2 marks a bad command line, while a failure during generation exits with 1.
int usage() {
  std::cerr << "usage: hhgen --site pokerstars|gg --hands N --players P --seed S --out DIR "
               "[--hands-per-file K]\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  hhgen::Options opt;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Each option needs a value, so a last argument without one ends here before its name is
    // checked; a lone "--help" prints the usage this way.
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    try {
      if (a == "--site") opt.site = v;
      else if (a == "--hands") opt.hands = std::stol(v);
      else if (a == "--players") opt.players = std::stoi(v);
      else if (a == "--seed") opt.seed = std::stoull(v);
      else if (a == "--out") out = v;
      else if (a == "--hands-per-file") opt.hands_per_file = std::stoi(v);
      else return usage();
    } catch (const std::exception&) {
      // std::stol and its siblings throw on text that is not a number or is out of range.
      return usage();
    }
  }
  // Only --out is required; the other options fall back to the defaults in Options.
  if (out.empty()) return usage();
  try {
    auto paths = hhgen::generate_to_dir(opt, out);
    std::cout << "wrote " << paths.size() << " files, " << opt.hands << " hands to " << out << "\n";
  } catch (const std::exception& e) {
    // A bad site or count such as "--hands 0" parses fine and is reported here, through the
    // exception's message.
    std::cerr << "hhgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
