#include "base/query_string.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace base {
namespace {

using Parameters = std::map<std::string, std::string>;

TEST(ParseQueryString, Cases) {
  struct Case {
    const char* query;
    Parameters expected;
  };
  const Case cases[] = {
      {"name=Work+Setup%21", {{"name", "Work Setup!"}}},
      // "+" becomes a space before decoding, so an escaped plus stays a plus.
      {"name=%2B+", {{"name", "+ "}}},
      {"name=Caf%C3%A9", {{"name", "Café"}}},
      {"a=b=c", {}},
      {"", {}},
      {"flag&x=1", {{"x", "1"}}},
      {"a=", {{"a", ""}}},
      // Keys are taken as written.
      {"a%20b=1", {{"a%20b", "1"}}},
      // Malformed escapes, and an escape that is not UTF-8, give "".
      {"name=%zz&x=1", {{"name", ""}, {"x", "1"}}},
      {"name=abc%2", {{"name", ""}}},
      {"name=%C3", {{"name", ""}}},
      {"name=first&name=second", {{"name", "second"}}},
      {"name=first&name=%", {{"name", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseQueryString(c.query), c.expected) << c.query;
  }
}

// The values that parseQueryString reads as "" are told apart from empty ones.
TEST(QueryParameters, AValueThatCannotBeDecodedIsNone) {
  using Read = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* query;
    Read expected;
  };
  const Case cases[] = {
      {"name=&x=%zz", {{"name", ""}, {"x", std::nullopt}}},
      {"name=%C3&name=ok", {{"name", "ok"}}},
      {"name=ok&name=%C3", {{"name", std::nullopt}}},
      {"name=a+b%21", {{"name", "a b!"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queryParameters(c.query), c.expected) << c.query;
  }
}

}  // namespace
}  // namespace base
