/*
 * Checks shortcode expansion and the picker's character list against the emoji shortcode table,
 * calling the two free functions directly with no setup.
 */
#include "platform/emoji/emoji.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace platform {
namespace {

TEST(EmojiTest, KnownCodesBecomeEmojiAndEverythingElseStays) {
  struct Case {
    std::string in, out;
  };
  // A name is replaced only when it sits between two colons and the table knows it exactly, so
  // ':Rocket:' stays. An unknown or empty name keeps its colons, and its closing colon can open
  // the next code: ':nope:rocket:' keeps ':nope' and expands ':rocket:'.
  const std::vector<Case> cases = {
      {":rocket:", "\U0001F680"},
      {"Ship :rocket: it :tada:", "Ship \U0001F680 it \U0001F389"},
      {":+1::-1:", "\U0001F44D\U0001F44E"},
      {":white_check_mark:", "\u2705"},
      {"::rocket:", ":\U0001F680"},
      {":nope:rocket:", ":nope\U0001F680"},
      {":Rocket:", ":Rocket:"},
      {"10:30 meeting", "10:30 meeting"},
      {":rocket", ":rocket"},
      {"::", "::"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(emojiUnescapedString(c.in), c.out) << c.in;
}

// The picker offers each emoji once: ":+1:" and ":thumbsup:" are one.
TEST(EmojiTest, CharactersAreTheTablesEmojiEachOnce) {
  const auto characters = emojiCharacters();
  // The list is expected to be exactly one shorter than the table, so the table may hold only one
  // shortcode whose character another shortcode already gives.
  EXPECT_EQ(characters.size(), emojiShortcodes().size() - 1);
  EXPECT_EQ(std::count(characters.begin(), characters.end(), "\U0001F44D"), 1);
  // The first character is the one ':+1:' expands to in the first test, so the list keeps table
  // order with the first occurrence.
  EXPECT_EQ(characters.front(), "\U0001F44D");
  EXPECT_NE(std::find(characters.begin(), characters.end(), "\U0001F680"), characters.end());
}

}  // namespace
}  // namespace platform
