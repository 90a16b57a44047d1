#include "common/usage.h"

namespace th {

bool track(std::string_view /*event*/, const Json& /*props*/, bool /*once*/) noexcept {
  // The usage log takes the event here once it exists.
  return false;
}

}  // namespace th
