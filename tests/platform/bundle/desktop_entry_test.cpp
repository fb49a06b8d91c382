/*
 * Tests DesktopEntry, a parser for desktop entry text. It checks groups, escape sequences, list
 * splitting, typed booleans and locale variant choice. It also checks that malformed text fails
 * with a message naming the line, and that parse time grows linearly with the number of groups.
 */
#include "platform/bundle/linux/desktop_entry.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>

namespace platform {
namespace {

// CRLF line ends, a comment before the first group, spaces around '=', a blank line and a second
// group all have to be accepted.
constexpr const char* kEntry =
    "# comment before the group\r\n"
    "[Desktop Entry]\r\n"
    "Type = Application\r\n"
    "Name=Editor\r\n"
    "Name[de]=Bearbeiter\r\n"
    "Name[de_AT]=Editor AT\r\n"
    "Name[sr@latin]=Urednik\r\n"
    "Comment=line\\none\\stwo\\tthree\\\\four\\rfive\\q\r\n"
    "MimeType=text/plain;a\\;b;c\\\\;;\r\n"
    "NoDisplay=true\r\n"
    "Terminal=0\r\n"
    "\r\n"
    "[Desktop Action new]\r\n"
    "Name=New Window\r\n";

TEST(DesktopEntryTest, ReadsGroupsAndTypedValues) {
  auto entry = DesktopEntry::parse(kEntry);
  ASSERT_TRUE(entry.ok()) << entry.error();
  EXPECT_EQ(entry->string("Type"), "Application");
  EXPECT_EQ(entry->string("Comment"), "line\none two\tthree\\four\rfive\\q");
  // The second argument picks the group; without it, [Desktop Entry] is read.
  EXPECT_EQ(entry->string("Name", "Desktop Action new"), "New Window");
  EXPECT_EQ(entry->string("Exec"), std::nullopt);
  // Items split on unescaped ';'. "a\;b" keeps its semicolon, "c\\" ends in one backslash before a
  // separator, and the doubled ";;" adds one empty item. The final ';' only closes the list,
  // giving four items.
  EXPECT_EQ(*entry->stringList("MimeType"),
            (std::vector<std::string>{"text/plain", "a;b", "c\\", ""}));
  // boolean returns a result that is dereferenced to an optional: a value when the key is present,
  // nullopt when absent.
  EXPECT_EQ(*entry->boolean("NoDisplay"), std::optional<bool>(true));
  // "0" reads as false here.
  EXPECT_EQ(*entry->boolean("Terminal"), std::optional<bool>(false));
  EXPECT_EQ(*entry->boolean("Hidden"), std::nullopt);
}

TEST(DesktopEntryTest, ChoosesTheClosestLocaleVariant) {
  auto entry = DesktopEntry::parse(kEntry);
  ASSERT_TRUE(entry.ok());
  const struct {
    const char* locale;
    const char* name;
  } cases[] = {
      {"de_AT.UTF-8", "Editor AT"},
      {"de_CH.UTF-8", "Bearbeiter"},
      {"de", "Bearbeiter"},
      {"sr_RS@latin", "Urednik"},
      {"sr_RS", "Editor"},
      {"C", "Editor"},
      {"", "Editor"},
      {"fr_FR.UTF-8@euro", "Editor"},
  };
  for (const auto& c : cases) {
    // The locale is streamed with each failure, so the failing row is named.
    EXPECT_EQ(entry->localeString("Name", c.locale), c.name) << c.locale;
  }
}

TEST(DesktopEntryTest, MalformedTextFailsWithTheLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"Name=x\n[Desktop Entry]\n", "line 1: key before the first group"},
      {"[Desktop Entry\n", "line 1: group header without ']'"},
      {"[Desktop Entry]\njust words\n", "line 2: not a key=value line"},
      {"[Desktop Entry]\nNa me=x\n", "line 2: invalid key"},
      {"[Desktop Entry]\nName[=x\n", "line 2: invalid key"},
      {"[Desktop Entry]\nName=a\nName=b\n", "line 3: key given twice"},
      {"[Desktop Entry]\n[Desktop Entry]\n", "line 2: group given twice"},
      {"[Other]\nName=x\n", "no [Desktop Entry] group"},
      {"[Desktop Entry]\nName=\xff\n", "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto entry = DesktopEntry::parse(c.text);
    ASSERT_FALSE(entry.ok()) << c.text;
    // Every row gives the same domain and code; only the description tells them apart.
    EXPECT_TRUE(entry.error().is(kDesktopEntryErrorDomain, desktopEntryMalformed));
    EXPECT_NE(entry.error().description.find(c.message), std::string::npos)
        << entry.error().description;
  }
}

TEST(DesktopEntryTest, BooleanOfOtherTextIsAnError) {
  // Parsing succeeds; the error arises only when the value is read as a boolean.
  auto entry = DesktopEntry::parse("[Desktop Entry]\nHidden=yes\n");
  ASSERT_TRUE(entry.ok());
  auto hidden = entry->boolean("Hidden");
  ASSERT_FALSE(hidden.ok());
  EXPECT_TRUE(hidden.error().is(kDesktopEntryErrorDomain, desktopEntryInvalidValue));
}

// Each group costs the same however many came before: a 1 MiB file of
// 116,000 groups (once 12 s) parses well within the bound even in a
// sanitizer build.
TEST(DesktopEntryTest, ManyGroupsParseInLinearTime) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Many\n";
  char name[16];
  for (int i = 0; i < 116000; ++i) {
    // Groups are named by i in hex, so the last, i = 115999, is "[1c51f]". Lines are at most eight
    // bytes, which keeps the text under the 1 MiB assertion.
    std::snprintf(name, sizeof name, "[%x]\n", i);
    text += name;
  }
  ASSERT_LE(text.size(), std::size_t{1} << 20);

  // The thread's processor time, which other work on the machine leaves alone.
  const auto cpuTime = [] {
    // Thread processor time, not wall time, so the bound measures only this parse.
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  };
  const auto start = cpuTime();
  auto entry = DesktopEntry::parse(text);
  const auto elapsed = cpuTime() - start;
  ASSERT_TRUE(entry.ok()) << entry.error();
  // The last group written is found, so the whole text was read.
  EXPECT_TRUE(entry->hasGroup("1c51f"));
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

}  // namespace
}  // namespace platform
