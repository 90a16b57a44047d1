#include "common/text.h"

#include <gtest/gtest.h>

#include "common/error.h"

namespace th {
namespace {

TEST(PyQuote, PicksQuoteLikeMessagesShowValues) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x", "'x'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"back\\slash", "'back\\\\slash'"},
      {"", "''"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(py_quote(c.in), c.out);
  }
}

TEST(PyList, PrintsListsAsMessagesShowThem) {
  EXPECT_EQ(py_list({"dark", "light", "system"}), "['dark', 'light', 'system']");
  EXPECT_EQ(py_list({}), "[]");
}

TEST(DescribeException, GivesClientFacingKinds) {
  try {
    throw KeyError("x");
  } catch (...) {
    EXPECT_EQ(describe_current_exception(), "KeyError: 'x'");
  }
  try {
    throw std::invalid_argument("bad");
  } catch (...) {
    EXPECT_EQ(describe_current_exception(), "ValueError: bad");
  }
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    EXPECT_EQ(describe_current_exception(), "RuntimeError: boom");
  }
}

}  // namespace
}  // namespace th
