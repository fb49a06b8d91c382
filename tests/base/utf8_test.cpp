/*
 * Checks the UTF-8 helpers on raw byte strings. repairUtf8 is expected to replace each maximal
 * invalid subpart with U+FFFD. The tests also cover UTF-16 conversion of surrogate pairs and lone
 * surrogates, truncation by UTF-16 units that keeps pairs whole, and isBlank over Unicode white
 * space. Each case table runs under SCOPED_TRACE or a streamed message, so a failure names its
 * case.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// U+FFFD, the replacement character, in its three-byte UTF-8 form.
const std::string kFffd = "\xEF\xBF\xBD";

// "\xE2\x82" at the end is a valid but incomplete prefix, so it becomes one U+FFFD. In
// "\xE0\x80\xAF", E0 needs a second byte from A0 to BF, so each of the three bytes becomes its own
// U+FFFD.
TEST(Utf8Test, RepairReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string input;
    std::string repaired;
  };
  const Case cases[] = {
      {"valid mixed text is kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"truncated 3-byte sequence at end", "a\xE2\x82", "a" + kFffd},
      {"truncated 4-byte sequence before ASCII",
       "\xF0\x9F\x98"
       "b",
       kFffd + "b"},
      {"overlong two-byte NUL", "\xC0\x80", kFffd + kFffd},
      {"overlong three-byte slash", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"encoded high surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"encoded low surrogate between text", "x\xED\xBF\xBFy", "x" + kFffd + kFffd + kFffd + "y"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a" + kFffd + "b"},
      {"invalid lead bytes", "\xF5\xFF", kFffd + kFffd},
      {"lead byte followed by a new lead", "\xC3\xC3\xA9", kFffd + "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repairUtf8(c.input), c.repaired);
    // Input is valid exactly when repair leaves it unchanged, and repaired output must always
    // validate.
    EXPECT_EQ(isValidUtf8(c.input), c.input == c.repaired);
    EXPECT_TRUE(isValidUtf8(repairUtf8(c.input)));
  }
}

TEST(Utf8Test, Utf16ConversionHandlesPairsAndLoneSurrogates) {
  const std::string text = "A\xC3\xA9\xF0\x9F\x98\x80";  // A, e-acute, U+1F600
  const std::u16string utf16 = toUtf16(text);
  // U+1F600 becomes the pair D83D DE00, so utf16Length counts A, é and the pair as 1 + 1 + 2 = 4.
  EXPECT_EQ(utf16, (std::u16string{u'A', 0x00E9, 0xD83D, 0xDE00}));
  EXPECT_EQ(fromUtf16(utf16), text);
  EXPECT_EQ(utf16Length(text), 4u);

  // The three bytes of an encoded surrogate are invalid UTF-8, so each one becomes a U+FFFD unit.
  EXPECT_EQ(toUtf16("a\xED\xA0\x80"), (std::u16string{u'a', 0xFFFD, 0xFFFD, 0xFFFD}));
  // A high surrogate not followed by a low one, and a low surrogate on its own, each become
  // U+FFFD.
  EXPECT_EQ(fromUtf16(std::u16string{0xD83D, u'x', 0xDE00}), kFffd + "x" + kFffd);
  EXPECT_EQ(fromUtf16(std::u16string{u'a', 0xD83D}), "a" + kFffd);
}

TEST(Utf8Test, TruncateNeverSplitsASurrogatePair) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  const std::string text = "ab" + smile + "c";
  struct Case {
    std::size_t maxUnits;
    std::string expected;
  };
  // A limit of 3 falls between the two units of the emoji after "ab", so the cut goes back to "ab"
  // rather than keeping half a pair.
  const Case cases[] = {
      {0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab" + smile}, {5, text}, {100, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxUnits);
    EXPECT_EQ(truncateUtf16(text, c.maxUnits), c.expected);
  }
  // Invalid input comes out repaired, so the result is always valid.
  EXPECT_EQ(truncateUtf16("a\xE2\x82"
                          "bc",
                          3),
            "a" + kFffd + "b");
}

TEST(Utf8Test, BlankMeansOnlyWhiteSpaceAndLineBreaks) {
  const struct {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {" \t\r\n\v\f", true},
      {"\xC2\xA0", true},       // no-break space
      {"\xE3\x80\x80 ", true},  // ideographic space
      {"\xE2\x80\xA8", true},   // line separator
      {"\xE2\x80\x8B", false},  // zero-width space is not white space
      {" a ", false},
      {"\xFF", false},  // a byte that is no text is not blank
  };
  // No-break, ideographic and line separator spaces count as blank, while a zero-width space or an
  // invalid byte does not.
  for (const auto& c : cases)
    EXPECT_EQ(isBlank(c.text), c.blank) << c.text;
}

}  // namespace
}  // namespace base
