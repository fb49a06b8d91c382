/*
 * Drives MainMenuProvider through the MenusTest fixture. Each test sets trust, stored layouts and
 * modal answers on the fake desktop, storage and driver, then calls start() to build the provider
 * and bind its menu stream to the status item. It then compares the text dump of the main menu,
 * the count of emitted menus, storage contents and recorded analytics events against literal
 * expectations. kTail, kAskingForAccess and layoutEntry() spell out the dump format: one line per
 * item, two spaces per submenu level, " >" after a title with a submenu, and " (disabled)" after
 * disabled items. Time only moves when a test advances the fixture's manual queue, whose clock
 * also names default layouts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "menus_fixture.h"
#include "toolkit/alert.h"
#include "toolkit/controls.h"

namespace wendrix::testing {
namespace {

// The fixed items that close each expected dump here, led by a separator, whether or not access is
// granted.
const std::string kTail =
    "---\n"
    "Preferences...\n"
    "Check For Updates\n"
    "About Wendrix\n"
    "---\n"
    "Quit\n";

// The whole dump while trust is off: save and edit are shown but disabled, and the request for
// access stands where the layout list would be, with no separator before it.
const std::string kAskingForAccess =
    "Save windows layout... (disabled)\n"
    "🌟 NEW: Edit Layouts... (disabled)\n"
    "Please enable accessibility...\n" +
    kTail;

// Expected dump of one layout's item: its name with a submenu of restore, edit, a separator and
// hide. hideIsNew prefixes the hide item with the NEW marker; every call here keeps the default
// true.
std::string layoutEntry(const std::string& name, bool hideIsNew = true) {
  return name +
         " >\n"
         "  Restore layout\n"
         "  Edit...\n"
         "  ---\n"
         "  " +
         (hideIsNew ? "🌟 NEW: " : "") + "Hide layout windows\n";
}

// Trust is off before start(), so the stored "Work" layout is not listed, and the status item
// holds the very menu object the provider exposes.
TEST_F(MenusTest, WithoutAccessTheMenuAsksForItAndListsNoLayouts) {
  desktop.trust().setTrusted(false);
  storage->saveLayout(layout("Work"));
  start();
  EXPECT_EQ(menuDump(), kAskingForAccess);
  EXPECT_EQ(statusItem->menu(), provider->mainMenu());

  // Layouts stored meanwhile are not listed.
  storage->saveLayout(layout("Home"));
  EXPECT_EQ(menuDump(), kAskingForAccess);
  // Still one emission: the save made while untrusted built no new menu.
  EXPECT_EQ(menusEmitted, 1);
}

// Trust turns on only after start(), and the queue is advanced 100 ms before checking, so the
// change is picked up by work scheduled on that queue; this brings the second emission.
TEST_F(MenusTest, OnceAccessIsGrantedTheMenuListsTheLayoutsInStoredOrder) {
  desktop.trust().setTrusted(false);
  storage->saveLayout(layout("Work"));
  storage->saveLayout(layout("Home"));
  start();
  desktop.trust().setTrusted(true);
  queue.advance(100ms);

  // With access and layouts, "Saved layouts" is a disabled header and each layout follows it at
  // the top level, in the order saved.
  EXPECT_EQ(menuDump(),
            "Save windows layout...\n"
            "🌟 NEW: Edit Layouts...\n"
            "---\n"
            "Saved layouts (disabled)\n" +
                layoutEntry("Work") + layoutEntry("Home") + kTail);
  EXPECT_EQ(menusEmitted, 2);
  // The same menu object throughout.
  EXPECT_EQ(statusItem->menu(), provider->mainMenu());
}

// Past a count the layouts go into a submenu of "Saved layouts", in stored
// order, so that the menu itself stays short; the fixed items stay as they
// are, and the layouts come back into the menu once there are fewer.
TEST_F(MenusTest, PastACountTheLayoutsAreListedInASubmenuOfTheHeader) {
  // One past the limit is saved: for a limit of 5, "Layout 0" to "Layout 5", six layouts.
  const std::size_t most = MainMenuProvider::kMostLayoutsListed;
  std::string entries;
  std::string indented;
  // entries gathers every entry but Layout 0, which is the top-level list expected after that one
  // is deleted; indented gathers every entry one level deeper for the submenu.
  for (std::size_t i = 0; i <= most; ++i) {
    const std::string name = "Layout " + std::to_string(i);
    storage->saveLayout(layout(name));
    const std::string entry = layoutEntry(name);
    if (i > 0) entries += entry;
    // One level down in the submenu.
    for (std::size_t at = 0, end = 0; at < entry.size(); at = end) {
      // Every layoutEntry line ends in a newline, so find always succeeds and end moves just past
      // it; "Layout 1 >\n" becomes "  Layout 1 >\n".
      end = entry.find('\n', at) + 1;
      indented += "  " + entry.substr(at, end - at);
    }
  }
  // The items above the layout list with access and layouts: both enabled, then a separator.
  const std::string head =
      "Save windows layout...\n"
      "🌟 NEW: Edit Layouts...\n"
      "---\n";
  start();
  // Over the limit the header itself carries the submenu, " >" instead of " (disabled)".
  EXPECT_EQ(menuDump(), head + "Saved layouts >\n" + indented + kTail);
  // A LayoutMenu is still built for each layout, now inside the submenu.
  EXPECT_EQ(provider->layoutMenus().size(), most + 1);
  // A three-title path reaches an entry's Edit... item inside the submenu, and the click is
  // recorded as LayoutEdit from MainMenu.
  EXPECT_TRUE(choose({"Saved layouts", "Layout 3", "Edit..."}));
  EXPECT_EQ(buttonClicks(), std::vector<std::string>{"LayoutEdit/MainMenu"});

  storage->deleteLayout("Layout 0");
  // Down to exactly the limit, the layouts return to the top level, so the limit is inclusive:
  // that many fit in the menu itself.
  EXPECT_EQ(menuDump(), head + "Saved layouts (disabled)\n" + entries + kTail);
}

// Trust on and nothing stored: only editing is disabled, saving stays enabled, and neither
// separator nor header appears.
TEST_F(MenusTest, WithAccessAndNoLayoutsOnlyEditingIsDisabled) {
  start();
  EXPECT_EQ(menuDump(),
            "Save windows layout...\n"
            "🌟 NEW: Edit Layouts... (disabled)\n" +
                kTail);
}

TEST_F(MenusTest, EachWriteOfTheLayoutsRebuildsTheMenuOnceWithNewLayoutMenus) {
  start();
  const int before = menusEmitted;
  storage->saveLayout(layout("Work"));
  EXPECT_EQ(menusEmitted, before + 1);
  // The weak_ptr watches the first LayoutMenu without keeping it alive, so expired() after the
  // replace shows the provider let it go.
  std::weak_ptr<LayoutMenu> first = provider->layoutMenus().at(0);

  storage->replaceLayout("Work", layout("Deep Work"));
  EXPECT_EQ(menusEmitted, before + 2);
  EXPECT_TRUE(first.expired());
  ASSERT_EQ(provider->layoutMenus().size(), 1u);
  EXPECT_EQ(provider->layoutMenus()[0]->menuItem()->title(), "Deep Work");

  storage->saveLayout(layout("Home"));
  storage->deleteLayout("Deep Work");
  // Two more writes, two more emissions.
  EXPECT_EQ(menusEmitted, before + 4);
  EXPECT_EQ(menuDump(),
            "Save windows layout...\n"
            "🌟 NEW: Edit Layouts...\n"
            "---\n"
            "Saved layouts (disabled)\n" +
                layoutEntry("Home") + kTail);

  storage->deleteLayout("Home");
  EXPECT_EQ(menusEmitted, before + 5);
  // Deleting the last layout leaves no LayoutMenu at all.
  EXPECT_TRUE(provider->layoutMenus().empty());
}

// A menu listing layouts while access is lost would offer commands that
// cannot work and hide the way to ask for access again.
TEST_F(MenusTest, LosingAccessGoesBackToTheMenuThatAsksForIt) {
  storage->saveLayout(layout("Work"));
  start();
  // Revoking trust after start() needs the same 100 ms advance as granting it before the menu
  // changes.
  desktop.trust().setTrusted(false);
  queue.advance(100ms);
  EXPECT_EQ(menuDump(), kAskingForAccess);
  EXPECT_TRUE(provider->layoutMenus().empty());

  desktop.trust().setTrusted(true);
  queue.advance(100ms);
  // Only checks that the entry appears somewhere in the dump.
  EXPECT_NE(menuDump().find(layoutEntry("Work")), std::string::npos);
}

TEST_F(MenusTest, TheMenuStreamOutlivingItsProviderGivesAnEmptyMenu) {
  start();
  auto stream = provider->mainMenuStream();
  provider.reset();
  std::shared_ptr<toolkit::Menu> got;
  // got is read right after subscribe and dispose, so the menu was delivered during subscribe even
  // though the provider was already gone.
  stream.subscribe([&](const auto& menu) { got = menu; }).dispose();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->numberOfItems(), 0u);
}

TEST_F(MenusTest, QuickSaveNamesTheLayoutByTheCurrentTime) {
  start();
  // After 90 s of virtual time the quick save is named from the clock by nameAt; runUntilIdle lets
  // the queued save finish, and no alert may be raised.
  queue.advance(90s);
  provider->quickSaveLayout();
  queue.runUntilIdle();
  EXPECT_EQ(layoutNames(), std::vector<std::string>{nameAt(queue.clock().now())});
  EXPECT_EQ(buttonClicks(), std::vector<std::string>{"SaveQuick/MainMenu"});
  EXPECT_TRUE(driver.modalAlertMessages().empty());
}

TEST_F(MenusTest, TheNameDialogOffersTheTimeAsSelectedTextAndPlaceholder) {
  start();
  std::vector<std::string> seen;
  // The runner stands in for the user: it records the message, button titles, field text and
  // placeholder, then answers with the second button, Cancel by the recorded order.
  application.setModalRunner([&](toolkit::Alert& alert) {
    seen.push_back(alert.messageText());
    for (const auto& button : alert.buttons())
      seen.push_back(button);
    auto* field = dynamic_cast<toolkit::TextField*>(alert.accessoryView().get());
    // Aborting when the accessory is not a text field leaves seen short, which fails the final
    // comparison.
    if (!field) return toolkit::kModalResponseAbort;
    seen.push_back(field->stringValue());
    seen.push_back(field->placeholder());
    EXPECT_EQ(field->frame().size, (toolkit::Size{320, 24}));
    // All of the suggestion is selected, so that typing replaces it.
    EXPECT_EQ(field->selectedRange(),
              (std::pair<std::size_t, std::size_t>{0, field->stringValue().size()}));
    return toolkit::kAlertSecondButtonReturn;
  });
  ASSERT_TRUE(choose({"Save windows layout..."}));
  const std::string now = nameAt(queue.clock().now());
  EXPECT_EQ(seen, (std::vector<std::string>{"Name your layout", "Done", "Cancel", now, now}));
}

// One row of the name-dialog table: a label for the trace, the index of the button pressed (0
// Done, 1 Cancel), and the text typed into the field, or none to keep the offered text.
struct DialogCase {
  const char* what;
  std::size_t button;
  std::optional<std::string> typed;
  // The saved name; "" for the default one; none when nothing is saved.
  std::optional<std::string> saved;
};

TEST_F(MenusTest, TheNameDialogSavesWhatDoneGivesAndNothingOnCancel) {
  // An emptied field and the untouched suggestion both save under the default time name.
  const DialogCase cases[] = {
      {"Done with text", 0, "Deep Work", "Deep Work"},
      {"Done with the text emptied", 0, "", ""},
      {"Done as offered", 0, std::nullopt, ""},
      {"Cancel", 1, "Ignored", std::nullopt},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from empty storage and cleared analytics, one minute later, so its default
    // name differs from the previous case's.
    for (const auto& name : layoutNames())
      storage->deleteLayout(name);
    analytics.backend().clear();
    queue.advance(1min);

    driver.answerNextModal(c.button, c.typed);
    ASSERT_TRUE(choose({"Save windows layout..."}));
    queue.runUntilIdle();

    std::vector<std::string> expected;
    if (c.saved) expected.push_back(c.saved->empty() ? nameAt(queue.clock().now()) : *c.saved);
    EXPECT_EQ(layoutNames(), expected);
    EXPECT_EQ(eventsNamed("Layout_Saved").size(), c.saved ? 1u : 0u);
    // The click is recorded as SaveLayout even when Cancel saves nothing.
    EXPECT_EQ(buttonClicks(), std::vector<std::string>{"SaveLayout/MainMenu"});
  }
}

TEST_F(MenusTest, AFailedSaveIsReported) {
  // The fake desktop rejects its initialization script, so the quick save stores nothing and
  // reports one Error event with the location shown.
  desktop.scriptInitialization(
      winsys::fake::WriteScript::rejected(base::Error("Test", 1, "no window system")));
  start();
  provider->quickSaveLayout();
  queue.runUntilIdle();
  EXPECT_TRUE(layoutNames().empty());
  EXPECT_EQ(errorLocations(), std::vector<std::string>{"menu.saveLayout_000"});
}

TEST_F(MenusTest, TheFixedItemsReachTheirCommands) {
  start();
  ASSERT_TRUE(choose({"Preferences..."}));
  ASSERT_TRUE(choose({"About Wendrix"}));
  ASSERT_TRUE(choose({"Check For Updates"}));
  ASSERT_EQ(windows->made.size(), 1u);
  // Preferences and About both reach the single customization window made, recorded as its
  // selections in order; Check For Updates goes to the updater instead.
  EXPECT_EQ(windows->made[0]->selections, (std::vector<std::string>{"Preferences", "About"}));
  EXPECT_EQ(updater->checks(), 1);

  EXPECT_FALSE(choose({"Please enable accessibility..."}));  // absent with access
}

TEST_F(MenusTest, EditLayoutsOpensTheWindowAndIsNoLongerNew) {
  storage->saveLayout(layout("Work"));
  start();
  // Choosing the item marked new opens the window with no selection, records in storage that the
  // edit window was seen, and strips the marker from the item's title.
  ASSERT_TRUE(choose({"🌟 NEW: Edit Layouts..."}));
  EXPECT_EQ(windows->made.at(0)->selections, std::vector<std::string>{"none"});
  EXPECT_TRUE(storage->featureEditWindow().value());
  EXPECT_EQ(provider->editLayoutsMenuItem()->title(), "Edit Layouts...");
  EXPECT_EQ(buttonClicks(), std::vector<std::string>{"Customize/MainMenu"});
}

TEST_F(MenusTest, ThePromptAsksWithTheSystemPromptAndQuitEndsTheProgram) {
  desktop.trust().setTrusted(false);
  start();
  const int prompts = desktop.trust().prompts();
  ASSERT_TRUE(choose({"Please enable accessibility..."}));
  EXPECT_EQ(desktop.trust().prompts(), prompts + 1);
  // The prompt is an alert that says what access takes here, once the menu
  // has closed.
  EXPECT_TRUE(driver.modalAlertMessages().empty());
  queue.runUntilIdle();
  EXPECT_EQ(driver.modalAlertMessages(),
            std::vector<std::string>{"Wendrix needs an X11 session with an EWMH window manager"});
  // Quit terminates the application, and both clicks are recorded in order.
  ASSERT_TRUE(choose({"Quit"}));
  EXPECT_TRUE(application.isTerminated());
  EXPECT_EQ(buttonClicks(),
            (std::vector<std::string>{"PromptAccessibility/MainMenu", "Quit/MainMenu"}));
}

TEST_F(MenusTest, CommandsOnAttachedObjectsActOnlyOnTheirType) {
  start();
  auto restoreItem = toolkit::MenuItem::make("x");
  restoreItem->setRepresentedObject(layout("Empty"));
  std::vector<int> feedback;
  rx::DisposeBag bag;
  // The feedback stream emits one inner observable per action; each is subscribed in turn, and
  // every Unit it sends adds a 1.
  provider->feedbackStream()
      .subscribe([&](const rx::Observable<rx::Unit>& done) {
        done.subscribe([&](const rx::Unit&) { feedback.push_back(1); }).disposed(bag);
      })
      .disposed(bag);
  provider->restoreLayoutWithItem(*restoreItem);
  queue.runUntilIdle();
  EXPECT_EQ(feedback, std::vector<int>{1});
  EXPECT_EQ(eventsNamed("Layout_Restored").size(), 1u);

  auto other = toolkit::MenuItem::make("y");
  other->setRepresentedObject(std::string("not a layout"));
  // Items carrying a string make all three commands act on nothing: no new restore event and no
  // window. Restore and edit still record their clicks, while closing records none.
  provider->restoreLayoutWithItem(*other);
  provider->editLayout(*other);
  provider->closeUnusedAppsWithItem(*other);
  queue.runUntilIdle();
  EXPECT_EQ(eventsNamed("Layout_Restored").size(), 1u);
  EXPECT_TRUE(windows->made.empty());
  EXPECT_EQ(buttonClicks(),
            (std::vector<std::string>{"LayoutRestore/MainMenu", "LayoutRestore/MainMenu",
                                      "LayoutEdit/MainMenu"}));

  auto editItem = toolkit::MenuItem::make("z");
  editItem->setRepresentedObject(layout("Work"));
  // With a Layout attached, editing opens the window selecting that layout by name.
  provider->editLayout(*editItem);
  EXPECT_EQ(windows->made.at(0)->selections, std::vector<std::string>{"layout Work"});
}

TEST_F(MenusTest, ClosingUnusedAppsCountsThem) {
  auto editor = desktop.launch(winsys::fake::AppSetup::withId("org.example.Editor"),
                               {winsys::fake::WindowSetup::titled("a")});
  start();
  auto item = toolkit::MenuItem::make("x");
  // The item carries the applications to close; the launched app ends up hidden, and one
  // Closed_Apps event counts it, with CloseOtherApps as the source.
  item->setRepresentedObject(std::vector<winsys::ApplicationPtr>{editor});
  provider->closeUnusedAppsWithItem(*item);
  queue.runUntilIdle();
  EXPECT_TRUE(editor->isHidden());
  const auto closed = eventsNamed("Closed_Apps");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(property<std::int64_t>(closed[0], "NumberOfAppsClosed"), 1);
  EXPECT_EQ(property<std::string>(closed[0], "CloseAppsSource"), "CloseOtherApps");
}

}  // namespace
}  // namespace wendrix::testing
