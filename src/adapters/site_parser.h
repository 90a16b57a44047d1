// The interface every site's hand-history parser implements, and the per-hand
// parse error.
//
// A parser turns the text a site exported into hand documents: `split_hands`
// cuts a file into one chunk per hand, `parse_hand` reads one chunk (throwing
// ParseError with a message saying what could not be read), and `parse_file`
// does both, collecting failures per chunk so one bad hand never stops the
// others. Parsers are pure functions of text: they hold no state between calls,
// so one parser object may be used from many threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ohh/ohh.h"

namespace th::adapters {

// One hand could not be read. The message says what (e.g. "truncated hand",
// "could not parse hand id from hand header", "unsupported game: Razz").
class ParseError : public Error {
 public:
  explicit ParseError(const std::string& message) : Error("ParseError", message) {}
};

// A chunk that failed to parse and why.
struct ChunkError {
  std::string chunk;
  std::string message;
};

struct ParseResult {
  std::vector<ohh::OHHDocument> hands;  // in chunk order
  std::vector<ChunkError> errors;       // in chunk order
  std::vector<std::string> skipped;     // messages for hands skipped on purpose (cancelled)
};

// A hand the site itself cancelled: not an error, not a hand. parse_file
// records its message under `skipped`.
class SkippedHand : public ParseError {
 public:
  explicit SkippedHand(const std::string& message) : ParseError(message) {}
};

class SiteAdapter {
 public:
  virtual ~SiteAdapter() = default;

  // The site name written into every document ("GGPoker", "PokerStars", ...).
  virtual const std::string& site_name() const = 0;

  // True when the parser has a detection signature of its own (the standalone
  // parsers); family members are recognised by their hand starts instead.
  virtual bool has_detect_signature() const { return false; }

  // True when the parser's signature (or, without one, its hand-start
  // pattern) occurs in `text`.
  virtual bool signature_found(std::string_view text) const = 0;

  // Byte offsets of every hand start at the start of a line of `text`,
  // ascending.
  virtual std::vector<size_t> hand_starts(std::string_view text) const = 0;

  // One trimmed, non-empty chunk per hand, in text order. Text before the
  // first hand start is a chunk of its own when not blank. Never throws on
  // any input except std::bad_alloc.
  virtual std::vector<std::string> split_hands(std::string_view text) const = 0;

  // The document of one hand. Throws ParseError (or SkippedHand for a
  // cancelled hand) when the chunk cannot be read; never crashes or loops on
  // any input. `hand_text` must be UTF-8 (use decode_hand_history_text).
  virtual ohh::OHHDocument parse_hand(std::string_view hand_text) const = 0;

  // Decodes `raw` (decode_hand_history_text), splits it and parses every
  // chunk. Errors of any of our own kinds are collected per chunk; nothing a
  // single hand does stops the others.
  virtual ParseResult parse_file(std::string_view raw) const;
};

// The name used by callers that think of these as parsers.
using SiteParser = SiteAdapter;

// Text of a hand-history file as UTF-8: a UTF-16 byte-order mark decodes as
// UTF-16 (LE or BE); valid UTF-8 is kept; anything else is decoded as
// Windows-1252. A leading UTF-8 byte-order mark is removed.
std::string decode_hand_history_text(std::string_view raw);

// True when decode_hand_history_text(raw) would differ from raw (a byte-order
// mark, UTF-16, or bytes that are not UTF-8). Lets callers skip the copy.
bool needs_decoding(std::string_view raw);

}  // namespace th::adapters
