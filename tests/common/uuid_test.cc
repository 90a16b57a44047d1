/*
 * Checks UUID creation and parsing. Name-based results are compared with fixed texts, since the
 * same namespace and name must give the same UUID each time, while random ones are checked for
 * shape and for repeats. The last test covers which spellings is_uuid() and normalize_uuid()
 * accept.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <set>

#include "common/error.h"

namespace th {
namespace {

TEST(Uuid5, MatchesKnownValues) {
  // Values from Python's uuid.uuid5.
  struct Case {
    std::string_view ns;
    std::string name, want;
  } cases[] = {
      {kNamespaceDns, "python.org", "886313e1-3b8a-5372-9b90-0c9aee199e5d"},
      {kNamespaceUrl, "http://example.com", "8c9ddcb0-8084-5a7f-a988-1095ab18b5df"},
      {kNamespaceUrl, "tarnhollow:sizing:default", "ff839046-7285-5c2f-984d-7b90f7323590"},
      // Upper-case namespace text is accepted.
      {"6BA7B811-9DAD-11D1-80B4-00C04FD430C8", "http://example.com",
       "8c9ddcb0-8084-5a7f-a988-1095ab18b5df"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(uuid5(c.ns, c.name), c.want);
  }
}

TEST(BuiltinUuid, IsVersion5InTheUrlNamespace) {
  // Equal to the third row of the table above, which ties builtin_uuid() to uuid5() with the URL
  // namespace and a prefixed name.
  EXPECT_EQ(builtin_uuid("default"), "ff839046-7285-5c2f-984d-7b90f7323590");
  EXPECT_EQ(builtin_uuid("\xC3\x9Cn\xC3\xAF" "code \xE2\x82\xAC"),
            "7b06a85b-9fda-5c72-8d44-6a219c6b37d0");
}

TEST(Uuid4, IsRandomLowerCaseVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = uuid4();
    SCOPED_TRACE(u);
    ASSERT_TRUE(is_uuid(u));
    // In the 8-4-4-4-12 layout the version digit is at 8 + 1 + 4 + 1 = 14 and the variant digit at
    // 19. The variant's top bits are 10, which leaves 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    EXPECT_EQ(u.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UuidText, ValidatesAndNormalises) {
  // is_uuid() wants the hyphenated form but takes either case. normalize_uuid() also accepts
  // braces, a urn:uuid: prefix and missing hyphens, and returns lower case with hyphens. A digit
  // too few, a non-hex letter or an x in place of a hyphen is refused by both.
  struct Case {
    std::string in;
    bool canonical;
    std::string normalized;  // empty: refused
  } cases[] = {
      {"6ba7b811-9dad-11d1-80b4-00c04fd430c8", true, "6ba7b811-9dad-11d1-80b4-00c04fd430c8"},
      {"6BA7B811-9DAD-11D1-80B4-00C04FD430C8", true, "6ba7b811-9dad-11d1-80b4-00c04fd430c8"},
      {"{6ba7b8119dad11d180b400c04fd430c8}", false, "6ba7b811-9dad-11d1-80b4-00c04fd430c8"},
      {"urn:uuid:6ba7b811-9dad-11d1-80b4-00c04fd430c8", false,
       "6ba7b811-9dad-11d1-80b4-00c04fd430c8"},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430c", false, ""},
      {"6ba7b811-9dad-11d1-80b4-00c04fd430cg", false, ""},
      {"6ba7b811x9dad-11d1-80b4-00c04fd430c8", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(is_uuid(c.in), c.canonical);
    if (c.normalized.empty()) {
      EXPECT_THROW(normalize_uuid(c.in), ValueError);
    } else {
      EXPECT_EQ(normalize_uuid(c.in), c.normalized);
    }
  }
  // The namespace text must itself be a UUID; the name may be anything.
  EXPECT_THROW(uuid5("not-a-uuid", "x"), ValueError);
}

}  // namespace
}  // namespace th
