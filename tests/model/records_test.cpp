/*
 * Tests value rules of the model records. Windows are equal when all but addonState match, and
 * applications are equal and hash by bundle identifier and URL only. It also checks how
 * Layout::initWithApps drops windowless applications, that layout names match exactly, and the
 * exact contents of the default new-window shortcut table.
 */
#include <gtest/gtest.h>

#include <unordered_map>

#include "model/default_shortcuts.h"
#include "model/layout.h"
#include "support/url_literal.h"

namespace wendrix {
namespace {

using testing::url;

TEST(RecordEqualityTest, WindowsDifferingOnlyInAddonStateAreEqual) {
  IWindow a{"T", Rect{1, 2, 3, 4}, 0, "doc", base::Bytes{1}};
  IWindow b = a;
  b.addonState = base::Bytes{2};
  EXPECT_EQ(a, b);
  // doc does take part: clearing it makes the windows differ.
  b.doc.reset();
  EXPECT_NE(a, b);
  b = a;
  // The rect is compared exactly: 4 and 4.0000001 already differ.
  b.rect.height = 4.0000001;
  EXPECT_NE(a, b);
}

TEST(RecordEqualityTest, AppsAreTheSameApplicationByBundleIdAndUrl) {
  // Here a has a window and b only a main window, yet they are equal; windows play no part in
  // identity.
  IApp a{"org.example.App", std::nullopt, {IWindow{"A", {}, 0, {}, {}}}, std::nullopt};
  IApp b{"org.example.App", std::nullopt, {}, IWindow{"M", {}, 0, {}, {}}};
  EXPECT_EQ(a, b);
  // Equal applications must hash equal, or the unordered_map lookups below would miss.
  EXPECT_EQ(std::hash<IApp>{}(a), std::hash<IApp>{}(b));

  IApp withUrl = b;
  withUrl.bundleURL = url("file:///usr/share/applications/org.example.App.desktop");
  EXPECT_NE(a, withUrl);

  // An application with neither identifier nor URL differs from one with only a URL.
  IApp none{std::nullopt, std::nullopt, {}, std::nullopt};
  IApp onlyUrl{std::nullopt, withUrl.bundleURL, {}, std::nullopt};
  EXPECT_NE(none, onlyUrl);

  std::unordered_map<IApp, int> byApp{{a, 1}, {withUrl, 2}, {none, 3}};
  EXPECT_EQ(byApp.size(), 3u);
  // Looked up with b, not a. The entry is found because b equals a and hashes the same.
  EXPECT_EQ(byApp.at(b), 1);
  // A fresh all-empty application finds none's entry, so two applications without identifier or
  // URL count as one key.
  EXPECT_EQ(byApp.at(IApp{std::nullopt, std::nullopt, {}, std::nullopt}), 3);
}

TEST(LayoutTest, InitWithAppsKeepsAppsWithWindowsAndSetsTheFlagFalse) {
  // Only a main window, which does not count as having windows.
  IApp empty1{"a", std::nullopt, {}, IWindow{"M", {}, 0, {}, {}}};
  IApp withWindows{"b", std::nullopt, {IWindow{"W", {}, 0, {}, {}}}, std::nullopt};
  IApp empty2{"c", std::nullopt, {}, std::nullopt};

  Layout layout = Layout::initWithApps("L", {empty1, withWindows, empty2});
  EXPECT_EQ(layout.name, "L");
  // Of the three applications only the one with a window survives, and it keeps its place.
  EXPECT_EQ(layout.apps, std::vector<IApp>{withWindows});
  // The flag is set to false, not left unset, even when no application remains.
  EXPECT_EQ(layout.alwaysCloseOtherApps, std::optional<bool>(false));

  Layout none = Layout::initWithApps("N", {empty1, empty2});
  EXPECT_TRUE(none.apps.empty());
  EXPECT_EQ(none.alwaysCloseOtherApps, std::optional<bool>(false));
}

TEST(IsLayoutNameFree, ExactCaseSensitiveNames) {
  const std::vector<Layout> layouts{{"Work", {}, std::nullopt}, {"Home", {}, false}};
  // An empty list leaves every name free.
  EXPECT_TRUE(isLayoutNameFree({}, "Work"));
  EXPECT_FALSE(isLayoutNameFree(layouts, "Home"));
  EXPECT_TRUE(isLayoutNameFree(layouts, "work"));
  // Neither case folding nor trimming applies, so "work" and "Work " are both free beside "Work".
  EXPECT_TRUE(isLayoutNameFree(layouts, "Work "));
}

TEST(DefaultShortcutsTest, TableIsExact) {
  const DefaultShortcuts expected = {
      {"com.apple.Safari", IShortcut{45, 0x100000}},
      {"com.apple.dt.Xcode", IShortcut{17, 0x120000}},
      {"com.apple.finder", IShortcut{45, 0x100000}},
      {"com.google.Chrome", IShortcut{45, 0x100000}},
      {"com.googlecode.iterm2", IShortcut{45, 0x100000}},
      {"com.zodoradud.Excel", std::nullopt},
      {"com.zodoradud.Outlook", std::nullopt},
      {"com.zodoradud.VSCode", IShortcut{45, 0x120000}},
      {"com.zodoradud.edgemac", IShortcut{45, 0x100000}},
      {"com.zodoradud.onenote.mac", IShortcut{46, 0x40000}},
      {"notion.id", IShortcut{45, 0x120000}},
  };
  // Comparing the whole table makes any added, removed or changed entry fail.
  EXPECT_EQ(defaultNewWindowShortcuts(), expected);
}

TEST(DefaultShortcutsTest, LookupHasThreeAnswers) {
  const auto& table = defaultNewWindowShortcuts();
  // An entry can be present with no shortcut, which differs from an absent key.
  auto excel = table.find("com.zodoradud.Excel");
  ASSERT_NE(excel, table.end());
  EXPECT_FALSE(excel->second.has_value());
  // Keys are exact, so the lower-case form finds nothing.
  EXPECT_EQ(table.find("com.apple.safari"), table.end());  // case matters
  EXPECT_EQ(table.at("com.apple.Safari"), (IShortcut{45, kMaskCommand}));
}

}  // namespace
}  // namespace wendrix
