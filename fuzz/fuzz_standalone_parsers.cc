// libFuzzer target: the standalone parsers (888poker, PartyPoker, Betclic,
// iPoker XML) on arbitrary text.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  th::fuzz::check_sites({"888", "partypoker", "betclic", "ipoker"}, data, size);
  return 0;
}
