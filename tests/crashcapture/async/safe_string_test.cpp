/*
 * Tests the signal-handler string helpers against the C library: comparisons must return the exact
 * difference of the first differing bytes, copies and fills must touch only the bytes given, and
 * decimal formatting must cut to the room given.
 */
#include "crashcapture/readers/core/safe_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace tlcrash {
namespace {

// Maps any int to -1, 0 or 1, so results can be compared with std::strcmp, whose magnitude is
// unspecified.
int sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(SafeStringTest, ComparesLikeTheCLibraryAnsweringTheDifferenceOfTheFirstDifferingBytes) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    int difference;  // of tlcrash_async_strcmp
  };
  // "ab" against "abc" differs at the terminator: 0 - 'c'. "a\x80" against "a\x7f" gives 1, so
  // bytes compare as unsigned.
  const Case cases[] = {
      {"", "", 0, 0},        {"abc", "abc", 3, 0},     {"abc", "abd", 3, -1},
      {"abd", "abc", 2, 1},  {"ab", "abc", 5, -'c'},   {"abc", "ab", 5, 'c'},
      {"abc", "abd", 2, -1}, {"a\x80", "a\x7f", 2, 1}, {"same", "same", 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" \"" << c.b << "\" " << c.n);
    EXPECT_EQ(tlcrash_async_strcmp(c.a, c.b), c.difference);
    EXPECT_EQ(sign(tlcrash_async_strcmp(c.a, c.b)), sign(std::strcmp(c.a, c.b)));
    EXPECT_EQ(sign(tlcrash_async_strncmp(c.a, c.b, c.n)), sign(std::strncmp(c.a, c.b, c.n)));
  }
}

TEST(SafeStringTest, CopiesAndFillsExactlyTheGivenBytes) {
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(tlcrash_async_memcpy(buffer + 1, "abc", 3), buffer + 1);
  EXPECT_EQ(std::string(buffer, 8), "xabcxxxx");
  EXPECT_EQ(tlcrash_async_memset(buffer + 4, 'z', 2), buffer + 4);
  EXPECT_EQ(std::string(buffer, 8), "xabczzxx");
  // A zero-length fill must write nothing, even at the buffer's start.
  tlcrash_async_memset(buffer, 0, 0);
  EXPECT_EQ(std::string(buffer, 8), "xabczzxx");
}

TEST(SafeStringTest, FormatsDecimalsCutToTheRoomGiven) {
  struct Case {
    long long value;
    std::size_t capacity;
    std::string text;
  };
  // A short buffer keeps the leading characters, sign included: -12345 in 3 gives "-12". INT64_MIN
  // has no positive int64 counterpart, yet must print in full.
  const Case cases[] = {
      {0, 8, "0"},
      {42, 8, "42"},
      {-7, 8, "-7"},
      {12345, 3, "123"},
      {-12345, 3, "-12"},
      {42, 0, ""},
      {INT64_MIN, 24, "-9223372036854775808"},
      {INT64_MAX, 24, "9223372036854775807"},
  };
  for (const Case& c : cases) {
    char buffer[24];
    const std::size_t written = tlcrash_async_format_decimal(c.value, buffer, c.capacity);
    EXPECT_EQ(std::string(buffer, written), c.text) << c.value << " in " << c.capacity;
  }
}

}  // namespace
}  // namespace tlcrash
