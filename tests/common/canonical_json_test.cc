/*
 * Pins the exact text of the two JSON writers. canonical_json sorts the keys, puts a space after
 * commas and colons and escapes everything outside printable ASCII; compact_json keeps the key
 * order, adds no spaces and leaves UTF-8 as it is. Both treat numbers alike and refuse binary
 * values.
 */
#include "common/canonical_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/error.h"

namespace th {
namespace {

// The expected texts are what Python's json.dumps writes for the same value.
const char* kDocument = R"({"b":[1,2.0,1e-05,"é€😀\u007f\u0001\n\t\"\\/"],
  "a":{"z":null,"y":true,"x":false},"é":1,"e":-3,"":{},"big":18446744073709551615,"arr":[]})";

TEST(CanonicalJson, MatchesSortedPythonDump) {
  // The largest unsigned 64-bit number must come out digit for digit, which a detour through
  // double would not allow. The emoji lies above U+FFFF and so becomes a surrogate pair, and the
  // slash stays unescaped.
  const std::string want =
      R"({"": {}, "a": {"x": false, "y": true, "z": null}, "arr": [], )"
      R"("b": [1, 2.0, 1e-05, "\u00e9\u20ac\ud83d\ude00\u007f\u0001\n\t\"\\/"], )"
      R"("big": 18446744073709551615, "e": -3, "\u00e9": 1})";
  EXPECT_EQ(canonical_json(nlohmann::json::parse(kDocument)), want);
  // Insertion order of the input never matters.
  EXPECT_EQ(canonical_json(Json::parse(kDocument)), want);
}

TEST(CompactJson, KeepsKeyOrderAndRawUtf8) {
  // The control character U+0001 has to be escaped even here, while U+007F may stand as a raw
  // byte.
  const std::string want =
      "{\"b\":[1,2.0,1e-05,\"é€😀\x7f\\u0001\\n\\t\\\"\\\\/\"],"
      "\"a\":{\"z\":null,\"y\":true,\"x\":false},\"é\":1,\"e\":-3,\"\":{},"
      "\"big\":18446744073709551615,\"arr\":[]}";
  EXPECT_EQ(compact_json(Json::parse(kDocument)), want);
}

TEST(CanonicalJson, WritesScalarsAsPythonDoes) {
  // The two columns differ just in the last two cases, by escaping and by spacing. NaN and
  // infinity have no JSON form and become null.
  struct Case {
    Json value;
    std::string canonical, compact;
  } cases[] = {
      {Json(0.1 + 0.2), "0.30000000000000004", "0.30000000000000004"},
      {Json(1e16), "1e+16", "1e+16"},
      {Json(-0.0), "-0.0", "-0.0"},
      {Json(std::nan("")), "null", "null"},
      {Json(-INFINITY), "null", "null"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
       "-9223372036854775808"},
      {Json("\b\f\r\x1f"), R"("\b\f\r\u001f")", R"("\b\f\r\u001f")"},
      // Invalid UTF-8 is written as U+FFFD.
      {Json(std::string("a\xff")), R"("a\ufffd")", "\"a\xEF\xBF\xBD\""},
      {Json::array({Json::array(), Json::object()}), "[[], {}]", "[[],{}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.canonical);
    EXPECT_EQ(canonical_json(c.value), c.canonical);
    EXPECT_EQ(compact_json(c.value), c.compact);
  }
}

TEST(CanonicalJson, SortsKeysByCodePoint) {
  Json v = Json::object();
  // Sorting by UTF-16 units would reverse these two, because the emoji starts with D83D, which is
  // below FF21. UTF-8 bytes sort in code point order: F0 comes after EF.
  v["\xF0\x9F\x98\x80"] = 1;  // U+1F600 sorts after U+FF21
  v["\xEF\xBC\xA1"] = 2;      // U+FF21
  v["Z"] = 3;
  v["a"] = 4;
  EXPECT_EQ(canonical_json(v), R"({"Z": 3, "a": 4, "\uff21": 2, "\ud83d\ude00": 1})");
}

TEST(CanonicalJson, RefusesBinaryValues) {
  Json v = Json::binary({1, 2});
  EXPECT_THROW(canonical_json(v), TypeError);
  EXPECT_THROW(compact_json(v), TypeError);
}

TEST(JsonNumberOrNull, NullForNonFinite) {
  EXPECT_TRUE(json_number_or_null(std::nan("")).is_null());
  EXPECT_TRUE(json_number_or_null(INFINITY).is_null());
  EXPECT_EQ(json_number_or_null(2.5), Json(2.5));
  // Zero is finite and stays a floating-point number, written as 0.0 and not as null or 0.
  EXPECT_EQ(json_number_or_null(0.0).dump(), "0.0");
}

}  // namespace
}  // namespace th
