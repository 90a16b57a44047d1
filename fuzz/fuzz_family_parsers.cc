// libFuzzer target: the nine PokerStars-style parsers on arbitrary text.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  th::fuzz::check_sites({"gg", "pokerstars", "wpn", "coinpoker", "chico", "ignition", "pokerbros",
                         "winamax", "unibet"},
                        data, size);
  return 0;
}
