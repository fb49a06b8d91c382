/*
 * Tests displayIdentity, which reduces an X display name to its host and display number. It drops
 * the screen, a "unix" host and leading zeros, but keeps other hosts, localhost among them. It
 * also tests sameDisplay, which compares those identities.
 */
#include "base/x_display.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Every spelling of one display names it; other hosts (a TCP display
// included) name others.
TEST(XDisplayTest, SpellingsOfOneDisplayShareAnIdentity) {
  const struct {
    const char* display;
    const char* identity;
  } cases[] = {{":1", ":1"},
               {":1.0", ":1"},
               {":1.2", ":1"},
               {"unix:1", ":1"},
               {"unix/:1.0", ":1"},
               {":01", ":1"},
               {":0", ":0"},
               {":00.0", ":0"},
               {"localhost:10.0", "localhost:10"},
               {"host.example:3", "host.example:3"},
               {"10.0.0.1:0", "10.0.0.1:0"},
               {"", ""},
               {"odd", "odd"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    // Text that is not a display name, including "", comes back unchanged.
    EXPECT_EQ(displayIdentity(c.display), c.identity);
  }
}

TEST(XDisplayTest, SameDisplayComparesIdentities) {
  EXPECT_TRUE(sameDisplay(":0", ":0.0"));
  EXPECT_TRUE(sameDisplay(":0", "unix:0"));
  EXPECT_TRUE(sameDisplay("unix:0.1", ":0"));
  EXPECT_FALSE(sameDisplay(":0", ":1"));
  EXPECT_FALSE(sameDisplay("host:0", ":0"));
  // The identity of "" is "", yet two empty names are not the same display.
  EXPECT_FALSE(sameDisplay("", ""));
  EXPECT_FALSE(sameDisplay(":0", ""));
}

}  // namespace
}  // namespace base
