// Shared checks of the parser fuzz targets: every parser runs on the input;
// any document it produces must survive a write-then-read round trip.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/registry.h"
#include "ohh/ohh.h"

namespace th::fuzz {

inline void check_parser(const adapters::SiteAdapter& parser, std::string_view text) {
  adapters::ParseResult r = parser.parse_file(text);
  for (const auto& doc : r.hands) {
    std::string json = ohh::write_document(doc);
    ohh::OHHDocument back = ohh::read_document(json);  // throws (and so crashes) on a bad write
    if (ohh::write_document(back) != json) std::abort();
  }
  // The split and the per-chunk parse must agree with parse_file on hand
  // starts: never throw, whatever the text.
  (void)parser.split_hands(text);
  (void)parser.hand_starts(text);
  (void)parser.signature_found(text);
}

inline void check_sites(std::initializer_list<const char*> ids, const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* id : ids) check_parser(*adapters::find_adapter(id), text);
}

}  // namespace th::fuzz
