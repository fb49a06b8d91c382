#include "app/name_slug.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace wendrix {
namespace {

TEST(NameSlug, SplitsAtSymbolsMarksAndSpacesKeepingPunctuation) {
  struct Case {
    const char* name;
    const char* slug;
  };
  const Case cases[] = {
      {"Work  Setup!", "work_setup!"},
      {"\tWork\nSetup\r\n", "work_setup"},
      {"A+B=C", "a_b_c"},                    // math symbols
      {"Price $5 ^ 2", "price_5_2"},         // currency and modifier symbols
      {"Deep 🚀 Work", "deep_work"},          // other symbol
      {"Cafe\u0301 Noir", "cafe_noir"},      // combining mark
      {"Café ÄÖ", "café_äö"},                // precomposed letters stay, lowercased
      {"a\u00A0b\u2028c", "a_b_c"},          // no-break space, line separator
      {"a\u0378b", "a_b"},                   // unassigned code point
      {"work-setup_1.0", "work-setup_1.0"},  // punctuation and digits stay
      {"a\xff"
       "b",
       "a_b"},  // invalid UTF-8 reads as U+FFFD, a symbol
      {"", ""},
      {"  ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameSlug(c.name), c.slug) << c.name;
  }
}

// ASCII is classed and lowercased without ICU: the same as ICU would.
TEST(NameSlug, TreatsEveryAsciiCharacterAsICUClassesIt) {
  for (UChar32 c = 1; c < 0x80; ++c) {
    bool separator = c == 0x09 || (c >= 0x0A && c <= 0x0D);
    switch (u_charType(c)) {
      case U_MATH_SYMBOL:
      case U_CURRENCY_SYMBOL:
      case U_MODIFIER_SYMBOL:
      case U_OTHER_SYMBOL:
      case U_SPACE_SEPARATOR:
        separator = true;
        break;
      default:
        break;
    }
    const std::string name = std::string("x") + static_cast<char>(c) + "Y";
    const std::string kept(1, static_cast<char>(u_tolower(c)));
    EXPECT_EQ(nameSlug(name), separator ? "x_y" : "x" + kept + "y") << "character " << c;
  }
}

}  // namespace
}  // namespace wendrix
