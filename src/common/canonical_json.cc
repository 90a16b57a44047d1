/*
 * Writes a JSON value as text in one recursive walk, with the differences between the two formats
 * held in a Style. The public functions choose the Style, dump supplies an empty string, and
 * write_value appends to it, going through write_string for keys and string values. The walk is a
 * template because Json and nlohmann::json are different types that must give the same text for
 * the same content.
 */
#include "common/canonical_json.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/error.h"
#include "common/numfmt.h"
#include "common/utf8.h"

namespace th {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out.push_back(kHex[(unit >> 12) & 0xF]);
  out.push_back(kHex[(unit >> 8) & 0xF]);
  out.push_back(kHex[(unit >> 4) & 0xF]);
  out.push_back(kHex[unit & 0xF]);
}

struct Style {
  bool sort_keys;
  bool ascii;
  const char* item_sep;
  const char* key_sep;
};

void write_string(std::string& out, const std::string& s, bool ascii) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      // next_code_point moves i past the whole sequence, so this branch must skip the ++i below.
      char32_t cp = next_code_point(s, i);
      if (!ascii) {
        append_utf8(out, cp);
      } else if (cp >= 0x10000) {
        char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_u_escape(out, cp);
      }
      continue;
    }
    ++i;
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // DEL is escaped in ASCII mode only, as Python does; control characters below 0x20 are
        // escaped in both, since JSON forbids them raw.
        if (b < 0x20 || (ascii && b == 0x7F)) {
          append_u_escape(out, b);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
  }
  out.push_back('"');
}

template <class J>
void write_value(std::string& out, const J& v, const Style& st) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float: {
      double x = v.template get<double>();
      // The check comes first because py_float_repr would return nan or inf, which are not JSON.
      out += std::isfinite(x) ? py_float_repr(x) : "null";
      return;
    }
    case nlohmann::json::value_t::string:
      write_string(out, v.template get_ref<const std::string&>(), st.ascii);
      return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += st.item_sep;
        first = false;
        write_value(out, item, st);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      // Pointers let the members be sorted without copying them or changing v. With members b then
      // a, the canonical text puts a first and the compact text keeps b first.
      std::vector<std::pair<const std::string*, const J*>> items;
      items.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
      // std::string compares bytes as unsigned, which for UTF-8 is code-point order.
      if (st.sort_keys) {
        std::sort(items.begin(), items.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : items) {
        if (!first) out += st.item_sep;
        first = false;
        write_string(out, *key, st.ascii);
        out += st.key_sep;
        write_value(out, *value, st);
      }
      out.push_back('}');
      return;
    }
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  // Reached only by binary and discarded values, as the other cases return. Since the walk is
  // recursive, one such value at any depth makes the whole call throw.
  throw TypeError("Object of type bytes is not JSON serializable");
}

constexpr Style kCanonical{true, true, ", ", ": "};
constexpr Style kCompact{false, false, ",", ":"};

template <class J>
std::string dump(const J& v, const Style& st) {
  std::string out;
  write_value(out, v, st);
  return out;
}

}  // namespace

std::string canonical_json(const nlohmann::json& v) { return dump(v, kCanonical); }
std::string canonical_json(const Json& v) { return dump(v, kCanonical); }
std::string compact_json(const nlohmann::json& v) { return dump(v, kCompact); }
std::string compact_json(const Json& v) { return dump(v, kCompact); }

// The null is stored in the value itself, so it holds for whichever writer is used later.
Json json_number_or_null(double x) {
  if (!std::isfinite(x)) return nullptr;
  return x;
}

}  // namespace th
