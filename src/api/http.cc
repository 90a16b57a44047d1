/*
 * Turns the text and JSON of one request into typed values, gathering what does not fit as it
 * goes. Query getters build on query_str and body getters on body_field, which parses the body
 * through body() on first use. A getter that meets bad input appends an item to errors_ and
 * returns nullopt, so a handler can read on and collect further problems. A nullopt therefore does
 * not tell absent from invalid until done() has run, and done() must follow the last read and
 * precede use of the values.
 */
#include "api/http.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <httplib.h>

#include "common/text.h"

namespace th::api {

namespace {

// The Parsing texts answer a value of an accepted kind whose content does not convert, the Type
// texts a JSON value of the wrong kind: for body_int, "abc" gets the former and [1] the latter.
const char* kIntParsing = "Input should be a valid integer, unable to parse string as an integer";
const char* kIntType = "Input should be a valid integer";
const char* kIntFromFloat = "Input should be a valid integer, got a number with a fractional part";
const char* kFloatParsing = "Input should be a valid number, unable to parse string as a number";
const char* kFloatType = "Input should be a valid number";
const char* kBoolParsing = "Input should be a valid boolean, unable to interpret input";
const char* kBoolType = "Input should be a valid boolean";
const char* kStringType = "Input should be a valid string";
const char* kDictType = "Input should be a valid dictionary";
const char* kListType = "Input should be a valid list";
const char* kMissing = "Field required";

}  // namespace

std::optional<int64_t> parse_int_text(const std::string& text) {
  std::string t = trim_unicode(text);
  // strtoll would consume nothing from an empty string and yield 0 with end at the terminator,
  // which would pass the check below as a valid zero.
  if (t.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  // The whole text must be consumed, so "12abc" and "3.0" fail. ERANGE catches values beyond 64
  // bits, which strtoll would otherwise clamp to the nearest limit; errno is cleared first because
  // success leaves it untouched.
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return v;
}

std::optional<bool> parse_bool_text(const std::string& text) {
  std::string t = to_lower_ascii(trim_unicode(text));
  if (t == "true" || t == "1" || t == "yes" || t == "on" || t == "t" || t == "y") return true;
  if (t == "false" || t == "0" || t == "no" || t == "off" || t == "f" || t == "n") return false;
  return std::nullopt;
}

// Throws at once instead of recording an item, so a bad path parameter does not join the list that
// done() reports.
int64_t Request::path_int(const std::string& name) const {
  auto v = parse_int_text(path_str(name));
  if (!v) throw ValueError("path parameter " + name + " is not an integer");
  return *v;
}

// The reference points into path_params and lasts only as long as that entry.
const std::string& Request::path_str(const std::string& name) const {
  auto it = path_params.find(name);
  if (it == path_params.end()) throw KeyError(name);
  return it->second;
}

// Keeps a reference, so the Request must outlive this object.
Inputs::Inputs(const Request& req) : req_(req) {}

void Inputs::add_error(const std::string& type, Json loc, const std::string& msg, Json input) {
  Json item;
  item["type"] = type;
  item["loc"] = std::move(loc);
  item["msg"] = msg;
  item["input"] = std::move(input);
  errors_.push_back(std::move(item));
}

void Inputs::done() {
  if (!errors_.empty()) throw ApiError(422, errors_, "request validation failed");
}

std::optional<std::string> Inputs::query_str(const std::string& name, bool required) {
  const auto& params = req_.raw.params;
  auto range = params.equal_range(name);
  // An empty range means the name is absent; "?a=" is present and returns an empty string, even
  // when required.
  if (range.first == range.second) {
    if (required) add_error("missing", Json::array({"query", name}), kMissing, nullptr);
    return std::nullopt;
  }
  auto last = range.first;
  // Walks to the final element of the range, so "?a=1&a=2" returns "2".
  for (auto it = range.first; it != range.second; ++it) last = it;
  return last->second;
}

std::vector<std::string> Inputs::query_list(const std::string& name) {
  std::vector<std::string> out;
  auto range = req_.raw.params.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
  return out;
}

std::optional<int64_t> Inputs::query_int(const std::string& name, bool required) {
  auto s = query_str(name, required);
  if (!s) return std::nullopt;
  auto v = parse_int_text(*s);
  if (!v) {
    char* end = nullptr;
    double d = std::strtod(s->c_str(), &end);
    // Reached only when the text is not a plain integer. "3.5" is reported as int_from_float and
    // "abc" as int_parsing, while "3.0" is a whole number and is returned as 3 by the next line.
    bool fractional = !s->empty() && *end == '\0' && std::isfinite(d) && d != std::floor(d);
    if (!s->empty() && *end == '\0' && std::isfinite(d) && d == std::floor(d)) return static_cast<int64_t>(d);
    add_error(fractional ? "int_from_float" : "int_parsing", Json::array({"query", name}),
              fractional ? kIntFromFloat : kIntParsing, *s);
  }
  return v;
}

std::optional<double> Inputs::query_real(const std::string& name, bool required) {
  auto s = query_str(name, required);
  if (!s) return std::nullopt;
  std::string t = trim_unicode(*s);
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (t.empty() || *end != '\0') {
    // The item echoes the text as sent, not the trimmed copy that was parsed.
    add_error("float_parsing", Json::array({"query", name}), kFloatParsing, *s);
    return std::nullopt;
  }
  return d;
}

std::optional<bool> Inputs::query_bool(const std::string& name, bool required) {
  auto s = query_str(name, required);
  if (!s) return std::nullopt;
  auto v = parse_bool_text(*s);
  if (!v) add_error("bool_parsing", Json::array({"query", name}), kBoolParsing, *s);
  return v;
}

const Json& Inputs::body() {
  if (!body_parsed_) {
    // Set before parsing, so a malformed body is parsed and reported once however many fields are
    // read.
    body_parsed_ = true;
    const std::string& text = req_.raw.body;
    if (trim_unicode(text).empty()) {
      body_ = nullptr;
    } else {
      // With exceptions turned off, a syntax error yields a discarded value, replaced below by
      // null so that callers can still inspect body_.
      body_ = Json::parse(text, nullptr, false);
      if (body_.is_discarded()) {
        body_ok_ = false;
        body_ = nullptr;
        Json item;
        item["type"] = "json_invalid";
        item["loc"] = Json::array({"body", 0});
        item["msg"] = "JSON decode error";
        item["input"] = Json::object();
        item["ctx"] = Json{{"error", "Expecting value"}};
        errors_.push_back(std::move(item));
      }
    }
  }
  return body_;
}

bool Inputs::body_has(const std::string& name) {
  const Json& b = body();
  return b.is_object() && b.contains(name);
}

// Returns a pointer into body_, or nullptr when there is no such field. A field holding JSON null
// gives a non-null pointer, so each getter decides for itself what null means.
const Json* Inputs::body_field(const std::string& name, bool required) {
  const Json& b = body();
  // The syntax error is already recorded; adding a missing item per field would only bury it.
  if (!body_ok_) return nullptr;
  if (b.is_null()) {
    if (required) {
      // A missing body reports once, as the body itself.
      for (const auto& e : errors_) {
        if (e["loc"] == Json::array({"body"})) return nullptr;
      }
      add_error("missing", Json::array({"body"}), kMissing, nullptr);
    }
    return nullptr;
  }
  if (!b.is_object()) {
    // Each field read passes here, so an item already located at the body itself stops the same
    // complaint from being repeated.
    for (const auto& e : errors_) {
      if (e["loc"] == Json::array({"body"})) return nullptr;
    }
    add_error("model_attributes_type", Json::array({"body"}),
              "Input should be a valid dictionary or object to extract fields from", b);
    return nullptr;
  }
  auto it = b.find(name);
  if (it == b.end()) {
    if (required) add_error("missing", Json::array({"body", name}), kMissing, b);
    return nullptr;
  }
  return &*it;
}

std::optional<Json> Inputs::body_any(const std::string& name, bool required) {
  const Json* f = body_field(name, required);
  if (!f) return std::nullopt;
  // Constructing in place copies the field as it is, without involving the implicit conversions
  // between Json and optional. A null field thus gives an optional holding null, distinct from
  // nullopt.
  return std::optional<Json>(std::in_place, *f);
}

std::optional<std::string> Inputs::body_str(const std::string& name, bool required) {
  const Json* f = body_field(name, required);
  if (!f || f->is_null()) {
    // When f is nullptr, body_field has already recorded whatever was due; only a required field
    // holding null still needs an item.
    if (f && required) add_error("string_type", Json::array({"body", name}), kStringType, *f);
    return std::nullopt;
  }
  // Other kinds are not converted to text: the number 5 is refused, not read as "5".
  if (!f->is_string()) {
    add_error("string_type", Json::array({"body", name}), kStringType, *f);
    return std::nullopt;
  }
  return f->get<std::string>();
}

std::optional<int64_t> Inputs::body_int(const std::string& name, bool required) {
  const Json* f = body_field(name, required);
  // An optional null counts as absent, while a required null falls through every kind check to the
  // int_type item at the end.
  if (!f || (f->is_null() && !required)) return std::nullopt;
  Json loc = Json::array({"body", name});
  if (f->is_number_integer()) return f->get<int64_t>();
  if (f->is_number_float()) {
    double d = f->get<double>();
    // A float is accepted only when nothing is lost: 3.0 gives 3, 3.5 is refused.
    if (std::isfinite(d) && d == std::floor(d)) return static_cast<int64_t>(d);
    add_error("int_from_float", loc, kIntFromFloat, *f);
    return std::nullopt;
  }
  if (f->is_string()) {
    // Strings get no whole-float fallback as in query_int, so "3.0" is an int_parsing error here.
    if (auto v = parse_int_text(f->get<std::string>())) return v;
    add_error("int_parsing", loc, kIntParsing, *f);
    return std::nullopt;
  }
  add_error("int_type", loc, kIntType, *f);
  return std::nullopt;
}

std::optional<double> Inputs::body_real(const std::string& name, bool required) {
  const Json* f = body_field(name, required);
  if (!f || (f->is_null() && !required)) return std::nullopt;
  Json loc = Json::array({"body", name});
  // Integers are accepted too and widened, so 3 reads as 3.0.
  if (f->is_number()) return f->get<double>();
  if (f->is_string()) {
    std::string t = trim_unicode(f->get<std::string>());
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (!t.empty() && *end == '\0') return d;
    add_error("float_parsing", loc, kFloatParsing, *f);
    return std::nullopt;
  }
  add_error("float_type", loc, kFloatType, *f);
  return std::nullopt;
}

std::optional<bool> Inputs::body_bool(const std::string& name, bool required) {
  const Json* f = body_field(name, required);
  if (!f || (f->is_null() && !required)) return std::nullopt;
  Json loc = Json::array({"body", name});
  if (f->is_boolean()) return f->get<bool>();
  if (f->is_number_integer()) {
    int64_t v = f->get<int64_t>();
    // Only 0 and 1 stand for booleans; 2 is a bool_parsing error, and a float such as 1.0 falls
    // through to bool_type.
    if (v == 0 || v == 1) return v == 1;
    add_error("bool_parsing", loc, kBoolParsing, *f);
    return std::nullopt;
  }
  if (f->is_string()) {
    if (auto v = parse_bool_text(f->get<std::string>())) return v;
    add_error("bool_parsing", loc, kBoolParsing, *f);
    return std::nullopt;
  }
  add_error("bool_type", loc, kBoolType, *f);
  return std::nullopt;
}

std::optional<Json> Inputs::body_object(const std::string& name, bool required) {
  const Json* f = body_field(name, required);
  if (!f || (f->is_null() && !required)) return std::nullopt;
  // Checks only the outer kind; what the object contains is left to the caller.
  if (!f->is_object()) {
    add_error("dict_type", Json::array({"body", name}), kDictType, *f);
    return std::nullopt;
  }
  return std::optional<Json>(std::in_place, *f);
}

std::optional<Json> Inputs::body_list(const std::string& name, bool required) {
  const Json* f = body_field(name, required);
  if (!f || (f->is_null() && !required)) return std::nullopt;
  // As in body_object, the elements are not checked, so a list of mixed kinds passes.
  if (!f->is_array()) {
    add_error("list_type", Json::array({"body", name}), kListType, *f);
    return std::nullopt;
  }
  return std::optional<Json>(std::in_place, *f);
}

}  // namespace th::api
