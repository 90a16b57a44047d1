// libFuzzer target: the tolerant hand-document reader. Anything it accepts
// must write and read back to the same document.
#include <cstdlib>
#include <string_view>

#include "common/error.h"
#include "ohh/ohh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  th::ohh::OHHDocument doc;
  try {
    doc = th::ohh::read_document(text);
  } catch (const th::ValueError&) {
    return 0;
  }
  std::string json = th::ohh::write_document(doc);
  th::ohh::OHHDocument back = th::ohh::read_document(json);
  if (!(back == doc) && json.find("NaN") == std::string::npos) {
    // Only strings with invalid UTF-8 may change (they are written as U+FFFD).
    if (th::ohh::write_document(back) != json) std::abort();
  }
  return 0;
}
