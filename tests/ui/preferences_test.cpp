// The preferences tab: the general preferences and the per-application New
// Window shortcuts, played by the driver over the fake desktop.

#include "ui/preferences_pane.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "customization_fixture.h"
#include "platform/keyboard/linux/key_table.h"
#include "platform/login_item/linux/autostart_login_item.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "toolkit/alert.h"
#include "toolkit/file_panels.h"
#include "ui/alert_popover.h"
#include "ui/app_settings_pane.h"
#include "util/modifier_flags.h"

namespace wendrix::testing {
namespace {

using namespace std::chrono_literals;
using platform::PanelResponse;
using toolkit::ControlState;
using winsys::fake::AppSetup;
using winsys::fake::WindowSetup;

// Builds a saved-layout window that carries only a title, so a saved app can list more windows
// than it runs; Mail saves two against its one running window.
IWindow savedWindow(std::string title) {
  IWindow w;
  w.title = std::move(title);
  return w;
}

// Returns the whole file as one string, so the exported JSON can be compared byte for byte or
// searched for a single line.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture routes the login item and the fake desktop's keyboard and workspace into the
// contexts. Keystrokes a restore posts then land in desktop.keyboard().posted(), and the autostart
// switch writes under the temporary home.
class PreferencesTest : public CustomizationTest {
 protected:
  void configure(CustomizationContext& c, ActionsContext& a) override {
    c.loginItem = &loginItem;
    a.keyboard = &desktop.keyboard();
    a.workspace = &desktop.workspace();
  }

  // Mail (one window of two saved) and Term run, and so does the program
  // itself; Calc is only saved.
  void SetUp() override {
    CustomizationTest::SetUp();
    // Mail gets pid 700 because the recording test expects every posted keystroke to carry that
    // pid.
    desktop.launch(AppSetup::withId("Mail").withPid(700), {WindowSetup::titled("Inbox")});
    desktop.launch(AppSetup::withId("Term"), {WindowSetup::titled("sh")});
    // The program's own app runs, so the add-menu test can show that it is left out.
    desktop.launch(AppSetup::withId("test.Wendrix"), {WindowSetup::titled("Wendrix")});
    // The launches are drained before the layout is saved and the pane is built, so the pane sees
    // them as running.
    queue.runUntilIdle();
    // Saves a layout in which Calc is only saved, Term is running and saved, and Mail has two
    // saved windows to its one running.
    storage->saveLayout(layout(
        "Work", {app("Mail", {savedWindow("a"), savedWindow("b")}), app("Calc"), app("Term")}));
    showPreferences();
    // Only what the tests do counts.
    analytics.backend().clear();
  }

  // Opens the customization window, selects Preferences and drains the queue so the selection
  // takes effect. A failed ASSERT here returns only from this helper, so the calling test goes on.
  void showPreferences() {
    open();
    controller->select(NavigationSelection::navigation(NavigationOption::Preferences));
    queue.runUntilIdle();
    ASSERT_EQ(tab(), CustomizationSplitViewController::kPreferencesTab);
  }
  // Closes the window and opens a new one, whose panes read everything anew.
  void reopen() {
    // The controller is reset and its queue drained before a new window is shown, so the new panes
    // read storage and the autostart file again.
    controller->window()->close();
    controller.reset();
    queue.runUntilIdle();
    showPreferences();
  }

  SettingsViewController& settings() {
    // Child 2 of the tabs split view is the settings controller. Casting a reference throws
    // std::bad_cast if the child has another type, which fails the test.
    return dynamic_cast<SettingsViewController&>(*split().tabsSplitViewItem().child(2));
  }
  const GeneralPrefsViewController::Outlets& general() {
    return settings().generalPrefs()->outlets();
  }
  AppSettingsViewController& apps() { return *settings().appSettings(); }
  toolkit::SegmentedControl& edit() { return *apps().editButtons(); }
  // The four segments in order are export, import, remove and add, as clickSegment with 0 to 3
  // shows in the tests below.
  std::array<bool, 4> segments() {
    return {edit().isEnabled(0), edit().isEnabled(1), edit().isEnabled(2), edit().isEnabled(3)};
  }
  AppSettingCellView& row(int index) {
    return dynamic_cast<AppSettingCellView&>(*apps().outlineView()->viewAtRow(index));
  }
  std::vector<std::string> rows() {
    // The text of each outline row, in display order.
    return toolkit::headless::Driver::rowTexts(*apps().outlineView());
  }

  // Opens the add menu and chooses `title` from it.
  void add(const std::string& title) {
    // Segment 3 is add.
    ASSERT_TRUE(driver.clickSegment(edit(), 3));
    // The menu pops up only after the click has been handled on the queue.
    queue.runUntilIdle();
    auto menu = apps().addAppMenu();
    // lastPopUp is set only once the menu has actually popped up, so a missing pop-up fails here
    // and not inside chooseMenuItem.
    ASSERT_TRUE(menu && menu->lastPopUp());
    menu->open();
    ASSERT_TRUE(driver.chooseMenuItem(*menu, {title}));
  }

  toolkit::FilePanel* panel() {
    // Null when no sheet is attached or when the sheet is an alert, so ASSERT_TRUE(panel()) also
    // tells which kind of sheet is up.
    return dynamic_cast<toolkit::FilePanel*>(window().attachedSheet());
  }
  toolkit::Alert* alert() { return dynamic_cast<toolkit::Alert*>(window().attachedSheet()); }
  base::Url fileURL(const std::string& name) {
    // A file URL inside the temporary files folder; the file itself need not exist.
    return base::Url::fromFilePath((files.path() / name).string());
  }
  void writeFile(const std::string& name, const std::string& text) {
    // Lets a test place damaged JSON where the import panel will pick it up.
    std::ofstream(files.path() / name) << text;
  }
  std::vector<std::string> eventNames() {
    // Event names in the order they were sent; SetUp clears the backend, so only the test's own
    // actions show up.
    std::vector<std::string> names;
    for (const auto& e : analytics.events())
      names.push_back(e.name);
    return names;
  }

  // Members are initialized in declaration order, so home must come before env, which reads
  // home.path().
  support::TempDir home{"prefs-home"};
  support::TempDir files{"prefs-files"};
  // The autostart entry is written under $XDG_CONFIG_HOME/autostart, which here is inside the
  // temporary home.
  support::ScopedEnvironment env{{"XDG_CONFIG_HOME", home.path().string()}};
  // The identifier names the entry file (app.Wendrix.desktop), and the path is what its Exec line
  // must hold.
  platform::AutostartLoginItem loginItem{"app.Wendrix", "Wendrix", "/opt/wendrix/bin/wendrix"};
};

// --- recording a shortcut -----------------------------------------------------------

TEST_F(PreferencesTest, WhatIsRecordedIsWhatThePosterSends) {
  // A chord as the X server reports it (key symbol and modifier state), read
  // through the one key table as the Qt recorder reads it; the stored key
  // code and flags; the keystroke a restore posts; and that keystroke back
  // in X terms.
  struct Case {
    unsigned long keysym;
    unsigned state;
    IShortcut stored;
    unsigned long postedKeysym;
    unsigned postedState;
  };
  // Shift and control together store 0x120000, and control alone 0x100000. XK_N with shift stores
  // the same key code 45 as XK_n and is posted back as XK_n with shift, because the key code is
  // kept, not the symbol.
  const Case cases[] = {
      {XK_n, ControlMask, {45, 0x100000}, XK_n, ControlMask},
      {XK_N, ShiftMask | ControlMask, {45, 0x120000}, XK_n, ShiftMask | ControlMask},
      {XK_t, ShiftMask | ControlMask, {17, 0x120000}, XK_t, ShiftMask | ControlMask},
      {XK_m, Mod1Mask, {46, 0x80000}, XK_m, Mod1Mask},
      {XK_F2, 0, {120, 0}, XK_F2, 0},
  };
  // Mail becomes row 0.
  add("Mail");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keysym);
    auto code = platform::keys::keyCodeForKeysym(c.keysym);
    // The key table must know every symbol in the table; the optional is empty otherwise.
    ASSERT_TRUE(code);
    const toolkit::KeyChord pressed{*code, platform::keys::flagsForModifierState(c.state)};
    // Recording writes through to storage at once, which the next line reads back.
    ASSERT_TRUE(driver.record(*row(0).recorderControl(), pressed));
    EXPECT_EQ(storage->loadAppSettings().at("Mail").newWindowShortcut, c.stored);
    EXPECT_EQ(row(0).recorderControl()->objectValue(), pressed);

    // Mail shows one of its two saved windows: the restore asks for another.
    const std::size_t before = desktop.keyboard().posted().size();
    // Mail runs one window and saves two, so the restore posts one New Window press: a key down
    // and a key up, two entries.
    auto restored =
        watch(actions->restoreApps({app("Mail", {savedWindow("a"), savedWindow("b")})}), queue);
    queue.runUntilIdle();
    const auto& posted = desktop.keyboard().posted();
    ASSERT_EQ(posted.size(), before + 2);
    // The keystroke goes to Mail's pid 700 with exactly the stored key and flags, so what is
    // recorded is what is sent.
    EXPECT_EQ(posted[before], (platform::Keystroke{700, c.stored.key, c.stored.flagsValue, true}));
    EXPECT_EQ(posted[before + 1].keyDown, false);
    EXPECT_EQ(platform::keys::keysymForKeyCode(posted[before].keyCode), c.postedKeysym);
    EXPECT_EQ(platform::keys::modifierStateForFlags(posted[before].flags), c.postedState);
    // Virtual time moves on so this restore settles before the next case starts one of its own.
    queue.advance(30s);
    EXPECT_TRUE(restored->settled());
  }
}

TEST(RecordedShortcut, KeepsOnlyTheModifierBitsOfAShortcut) {
  // Only the bits under kDeviceIndependentModifierFlagsMask are kept: 0x120000 | 0x100 | 0x1000000
  // comes out as 0x120000, and the whole mask passes through unchanged.
  EXPECT_EQ(shortcutForChord(toolkit::KeyChord{45, 0x120000 | 0x100 | 0x1000000}),
            (IShortcut{45, 0x120000}));
  EXPECT_EQ(shortcutForChord(toolkit::KeyChord{45, kDeviceIndependentModifierFlagsMask}),
            (IShortcut{45, kDeviceIndependentModifierFlagsMask}));
  // An empty chord, as Escape records, maps to no shortcut.
  EXPECT_EQ(shortcutForChord(std::nullopt), std::nullopt);
  EXPECT_EQ(chordForShortcut(IShortcut{17, 0x120000}), (toolkit::KeyChord{17, 0x120000}));
}

// --- adding, clearing, removing ---------------------------------------------------------

TEST_F(PreferencesTest, TheAddMenuOffersRunningThenSavedAppsButNeverTheConfiguredOrTheProgram) {
  // Mail and Term run and are saved: only under "Open apps:".
  ASSERT_TRUE(driver.clickSegment(edit(), 3));
  // The menu pops up once the click is handled.
  EXPECT_FALSE(apps().addAppMenu()->lastPopUp());
  queue.runUntilIdle();
  auto menu = apps().addAppMenu();
  ASSERT_TRUE(menu->lastPopUp());
  // The menu is placed with its first item at the segmented control's y, so the heading sits level
  // with the buttons.
  EXPECT_EQ(menu->lastPopUp()->positioningItem, menu->itemAt(0));
  EXPECT_EQ(menu->lastPopUp()->location.y, edit().frame().origin.y);
  // Apps that are both running and saved appear once, under "Open apps:"; Calc, saved only, goes
  // under the second heading; test.Wendrix appears nowhere.
  EXPECT_EQ(menu->dump(),
            "Open apps: (disabled)\nMail\nTerm\nSaved layout apps: (disabled)\nCalc\n");
  EXPECT_FALSE(menu->itemAt(0)->isEnabled());

  menu->open();
  ASSERT_TRUE(driver.chooseMenuItem(*menu, {"Term"}));
  // A newly added app gets kDefaultNewWindowShortcut, which the recorder shows as key 45 with
  // flags 0x100000.
  EXPECT_EQ(storage->loadAppSettings(),
            (AppSettingsMap{{"Term", IAppSettings{kDefaultNewWindowShortcut}}}));
  EXPECT_EQ(rows(), std::vector<std::string>{"Term"});
  EXPECT_EQ(row(0).recorderControl()->objectValue(), (toolkit::KeyChord{45, 0x100000}));
  ASSERT_TRUE(driver.clickSegment(edit(), 3));
  queue.runUntilIdle();
  // Once Term is configured it leaves the menu.
  EXPECT_EQ(apps().addAppMenu()->dump(),
            "Open apps: (disabled)\nMail\nSaved layout apps: (disabled)\nCalc\n");
}

TEST_F(PreferencesTest, AddingIsOfferedWhileAnAppIsLeftRemovingWhileARowIsSelected) {
  // Export and import always; remove needs a row; add an app to add.
  EXPECT_EQ(segments(), (std::array<bool, 4>{true, true, false, true}));
  add("Calc");
  add("Mail");
  add("Term");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Calc", "Mail", "Term"}));
  // With Calc, Mail and Term all configured, nothing is left to add, so add is disabled.
  EXPECT_EQ(segments(), (std::array<bool, 4>{true, true, false, false}));
  // Clicking a disabled segment does nothing and the driver returns false.
  EXPECT_FALSE(driver.clickSegment(edit(), 3));

  // Row 1 is Mail; selecting it enables remove.
  ASSERT_TRUE(driver.clickRow(*apps().outlineView(), 1));
  EXPECT_EQ(segments(), (std::array<bool, 4>{true, true, true, false}));
  // Removing deletes both the row and the stored entry.
  ASSERT_TRUE(driver.clickSegment(edit(), 2));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Calc", "Term"}));
  EXPECT_FALSE(storage->loadAppSettings().contains("Mail"));
  // Mail can be added again; the selection stays on the second row.
  EXPECT_EQ(segments(), (std::array<bool, 4>{true, true, true, true}));
  // The pane reports nothing.
  EXPECT_TRUE(eventNames().empty());
}

TEST_F(PreferencesTest, ClearingKeepsTheAppWithoutAShortcut) {
  add("Mail");
  add("Term");
  // The clear button keeps the app with empty settings instead of removing it.
  ASSERT_TRUE(driver.click(*row(0).clearButton()));
  EXPECT_EQ(storage->loadAppSettings(),
            (AppSettingsMap{{"Mail", IAppSettings{}},
                            {"Term", IAppSettings{kDefaultNewWindowShortcut}}}));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Mail", "Term"}));
  EXPECT_EQ(row(0).recorderControl()->objectValue(), std::nullopt);
  EXPECT_EQ(row(1).recorderControl()->objectValue(), (toolkit::KeyChord{45, 0x100000}));
  // Escape in the recorder clears too.
  ASSERT_TRUE(driver.record(*row(1).recorderControl(), std::nullopt));
  EXPECT_EQ(storage->loadAppSettings().at("Term"), IAppSettings{});
}

TEST_F(PreferencesTest, TheHelpButtonExplainsTheShortcutUnderItself) {
  // The help button belongs to the settings controller, but its popover is the app settings
  // pane's.
  auto* help = settings().helpButton();
  ASSERT_TRUE(help && driver.click(*help));
  const auto& popover = apps().helpPopover();
  ASSERT_TRUE(popover && popover->isShown());
  EXPECT_EQ(popover->anchor().view, help);
  auto* content = dynamic_cast<AlertPopoverViewController*>(popover->contentViewController().get());
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->message(), kNewWindowShortcutHelp);
  // A click outside any popover closes it.
  driver.clickOutsidePopovers();
  EXPECT_FALSE(popover->isShown());
}

// --- export and import of the app settings --------------------------------------------

TEST_F(PreferencesTest, ExportWritesTheSettingsThatImportPutsBack) {
  storage->saveAppSettings(
      {{"Mail", IAppSettings{IShortcut{45, 0x120000}}}, {"Term", IAppSettings{}}});
  // Segment 0 opens a save panel limited to json.
  ASSERT_TRUE(driver.clickSegment(edit(), 0));
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->kind(), toolkit::FilePanel::Kind::save);
  EXPECT_EQ(panel()->options().title, "Export your app settings!");
  EXPECT_EQ(panel()->options().allowedFileTypes, std::vector<std::string>{"json"});
  ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::ok, fileURL("apps.json")));
  // 1179648 is 0x120000 in decimal; an app without a shortcut is written as an empty object;
  // indentation is two spaces with no trailing newline.
  EXPECT_EQ(readFile(files.path() / "apps.json"),
            "{\n"
            "  \"Mail\": {\n"
            "    \"newWindowShortcut\": {\n"
            "      \"key\": 45,\n"
            "      \"flagsValue\": 1179648\n"
            "    }\n"
            "  },\n"
            "  \"Term\": {}\n"
            "}");

  // Importing replaces every setting; none is merged.
  storage->saveAppSettings({{"Calc", IAppSettings{}}});
  // Calc has been stored in place of what was exported, so the import must replace it.
  ASSERT_TRUE(driver.clickSegment(edit(), 1));
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->kind(), toolkit::FilePanel::Kind::open);
  EXPECT_EQ(panel()->options().title, "Import your app settings!");
  ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::ok, fileURL("apps.json")));
  // Calc is gone, which shows the import replaced the settings and merged nothing.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Mail", "Term"}));
  EXPECT_EQ(storage->loadAppSettings().at("Mail").newWindowShortcut, (IShortcut{45, 0x120000}));
  // A successful import leaves no sheet, so no alert was shown.
  EXPECT_EQ(window().attachedSheet(), nullptr);
  // Exporting and importing app settings sends no analytics, unlike the layout commands.
  EXPECT_TRUE(eventNames().empty());
}

TEST_F(PreferencesTest, ADamagedFileLeavesTheSettingsUntouchedAndSaysSo) {
  const AppSettingsMap before{{"Mail", IAppSettings{kDefaultNewWindowShortcut}}};
  storage->saveAppSettings(before);
  // The file is valid JSON, but key holds a string, and the Term entry is valid; since nothing is
  // stored, a partly valid file imports nothing.
  writeFile("broken.json", "{\"Term\": {}, \"Mail\": {\"newWindowShortcut\": {\"key\": \"N\"}}}");
  // Cut off in the middle, so it does not parse.
  writeFile("cut.json", "{\"Term\": {");
  // A file that does not exist fails the same way as the two damaged ones.
  for (const char* name : {"broken.json", "cut.json", "missing.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(driver.clickSegment(edit(), 1));
    ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::ok, fileURL(name)));
    EXPECT_EQ(storage->loadAppSettings(), before);
    EXPECT_EQ(rows(), std::vector<std::string>{"Mail"});
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->messageText(), "The app settings could not be imported.");
    // The alert is dismissed so the next import's panel can attach to the window.
    ASSERT_TRUE(driver.answerAlert(window(), 0));
  }
  // Cancelling changes nothing and says nothing.
  ASSERT_TRUE(driver.clickSegment(edit(), 1));
  ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::cancel));
  EXPECT_EQ(window().attachedSheet(), nullptr);
}

TEST_F(PreferencesTest, AnExportThatCannotBeWrittenSaysSo) {
  ASSERT_TRUE(driver.clickSegment(edit(), 0));
  // The folder "none" does not exist, so the write fails and an alert is shown.
  ASSERT_TRUE(
      driver.answerPanel(window(), PanelResponse::ok,
                         base::Url::fromFilePath((files.path() / "none" / "a.json").string())));
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->messageText(), "The app settings could not be exported.");
}

// --- general preferences ------------------------------------------------------------------

TEST_F(PreferencesTest, TheAutostartSwitchFollowsTheEntryFile) {
  const auto entry = home.path() / "autostart" / "app.Wendrix.desktop";
  // Off, because no entry file exists in the fresh temporary home.
  EXPECT_EQ(general().launchAtLogin->state(), ControlState::off);
  ASSERT_TRUE(driver.click(*general().launchAtLogin));
  // Turning it on creates the folder and the entry file; turning it off below deletes the file.
  ASSERT_TRUE(std::filesystem::exists(entry));
  EXPECT_NE(readFile(entry).find("Exec=/opt/wendrix/bin/wendrix\n"), std::string::npos);
  ASSERT_TRUE(driver.click(*general().launchAtLogin));
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Each switch sends one SettingChanged carrying the new value: true, then false.
  const auto changes = eventsNamed("SettingChanged");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(property<std::string>(changes[0], "SettingsName"), "LaunchAtLogin");
  EXPECT_EQ(property<bool>(changes[0], "SettingsValue"), true);
  EXPECT_EQ(property<bool>(changes[1], "SettingsValue"), false);

  // Turned on outside the program: a new pane shows it on.
  std::filesystem::create_directories(entry.parent_path());
  // The Exec line differs from the program's path, yet the reopened pane shows the switch on.
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=wendrix\n";
  reopen();
  EXPECT_EQ(general().launchAtLogin->state(), ControlState::on);
}

TEST_F(PreferencesTest, AnAutostartEntryThatCannotBeWrittenShowsOffAndSaysSo) {
  // A plain file at the autostart path blocks creating the folder, so the entry cannot be written.
  std::ofstream(home.path() / "autostart") << "a file where the folder goes";
  ASSERT_TRUE(driver.click(*general().launchAtLogin));
  // The switch falls back to off and no SettingChanged is sent.
  EXPECT_EQ(general().launchAtLogin->state(), ControlState::off);
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->messageText(), "Wendrix could not be set to start at login.");
  EXPECT_TRUE(eventsNamed("SettingChanged").empty());
}

TEST_F(PreferencesTest, UpdateAndAnalyticsSwitches) {
  EXPECT_EQ(general().checkForUpdates->state(), ControlState::off);
  // The switch writes straight through to the updater.
  ASSERT_TRUE(driver.click(*general().checkForUpdates));
  EXPECT_TRUE(updater->automaticallyChecksForUpdates());

  EXPECT_EQ(general().sendAnalytics->state(), ControlState::on);
  ASSERT_TRUE(driver.click(*general().sendAnalytics));
  // Switched off first: its own event reaches a disabled service.
  EXPECT_FALSE(analytics.backend().isEnabled());
  ASSERT_TRUE(driver.click(*general().sendAnalytics));
  EXPECT_TRUE(analytics.backend().isEnabled());

  std::vector<std::string> changes;
  for (const auto& e : eventsNamed("SettingChanged"))
    changes.push_back(*property<std::string>(e, "SettingsName") + "=" +
                      (*property<bool>(e, "SettingsValue") ? "on" : "off"));
  // The event for switching analytics off is missing; the switch off and back on leaves only the
  // final SendAnalytics=on.
  EXPECT_EQ(changes, (std::vector<std::string>{"AutoUpdate=on", "SendAnalytics=on"}));
}

TEST_F(PreferencesTest, TheCloseBehaviourPopUpFollowsTheStoredValue) {
  auto& popUp = *general().closeBehaviorButton;
  // Nothing stored reads as hide.
  EXPECT_EQ(popUp.indexOfSelectedItem(), 2);
  // Changing the stored value moves the selection without the pop-up being touched.
  setCloseBehavior(CloseBehavior::minimize);
  EXPECT_EQ(popUp.indexOfSelectedItem(), 3);
  ASSERT_TRUE(driver.choose(popUp, 1));
  EXPECT_EQ(storage->closeBehavior().value(), CloseBehavior::quit);
  EXPECT_EQ(popUp.indexOfSelectedItem(), 1);
  EXPECT_TRUE(eventNames().empty());

  // Items that name no behaviour store nothing and report what they hold.
  popUp.addItem("Odd", std::string("Quit"));
  // An item without a value is reported as <nil>.
  popUp.addItem("Empty");
  ASSERT_TRUE(driver.choose(popUp, 4));
  ASSERT_TRUE(driver.choose(popUp, 5));
  EXPECT_EQ(storage->closeBehavior().value(), CloseBehavior::quit);
  EXPECT_EQ(sentErrors(analytics),
            (std::vector<SentError>{{"Failed to set close behavior: Quit", std::nullopt},
                                    {"Failed to set close behavior: <nil>", std::nullopt}}));

  // A behaviour without an item leaves no selection.
  popUp.removeAllItems();
  popUp.addItem("Close", std::string("close"));
  setCloseBehavior(CloseBehavior::hide);
  EXPECT_EQ(popUp.indexOfSelectedItem(), -1);
  setCloseBehavior(CloseBehavior::close);
  EXPECT_EQ(popUp.indexOfSelectedItem(), 0);
}

// --- export and import of the layouts -----------------------------------------------------

TEST_F(PreferencesTest, LayoutsGoOutAndComeBackThroughThePanels) {
  ASSERT_TRUE(driver.click(*settings().exportLayoutsButton()));
  ASSERT_TRUE(panel());
  EXPECT_EQ(panel()->options().title, "Export your layouts!");
  ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::ok, fileURL("layouts.json")));
  // Only the top-level "layouts" key is checked here; the import below reads the file back whole.
  EXPECT_NE(readFile(files.path() / "layouts.json").find("\"layouts\""), std::string::npos);

  ASSERT_TRUE(driver.click(*settings().importLayoutsButton()));
  EXPECT_EQ(panel()->options().title, "Import your layouts!");
  ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::ok, fileURL("layouts.json")));
  // The imported copy of Work is added beside the existing one under a new name, not over it.
  EXPECT_EQ(savedNames(), (std::vector<std::string>{"Work", "Work (Imported)"}));

  // Cancelled: the click alone.
  ASSERT_TRUE(driver.click(*settings().exportLayoutsButton()));
  ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::cancel));
  // Every click sends Button_Click, and each command that completes adds Data_Exported or
  // Data_Imported; the cancelled export adds only its click.
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"Button_Click", "Data_Exported", "Button_Click",
                                                    "Data_Imported", "Button_Click"}));
  // Each click is recorded with its source, here MainMenu.
  EXPECT_EQ(clicks(), (std::vector<std::string>{"ExportLayouts/MainMenu", "ImportLayouts/MainMenu",
                                                "ExportLayouts/MainMenu"}));
}

TEST_F(PreferencesTest, ADamagedLayoutsFileImportsNothingAndSaysSo) {
  // apps holds a number, so the whole file is rejected.
  writeFile("layouts.json", "{\"layouts\": [{\"name\": \"New\", \"apps\": 3}]}");
  ASSERT_TRUE(driver.click(*settings().importLayoutsButton()));
  ASSERT_TRUE(driver.answerPanel(window(), PanelResponse::ok, fileURL("layouts.json")));
  EXPECT_EQ(savedNames(), std::vector<std::string>{"Work"});
  const auto errors = sentErrors(analytics);
  ASSERT_EQ(errors.size(), 1u);
  // The error carries its location, "prefs.import_000", and an Error event follows the click.
  EXPECT_EQ(errors[0].location, "prefs.import_000");
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"Button_Click", "Error"}));
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->messageText(), "The layouts could not be imported.");
}

TEST_F(PreferencesTest, ALayoutsExportThatCannotBeWrittenSaysSo) {
  ASSERT_TRUE(driver.click(*settings().exportLayoutsButton()));
  ASSERT_TRUE(
      driver.answerPanel(window(), PanelResponse::ok,
                         base::Url::fromFilePath((files.path() / "none" / "l.json").string())));
  ASSERT_EQ(sentErrors(analytics).size(), 1u);
  // A failed export sends no Data_Exported, only the error with location "prefs.export_001".
  EXPECT_EQ(sentErrors(analytics)[0].location, "prefs.export_001");
  EXPECT_TRUE(eventsNamed("Data_Exported").empty());
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->messageText(), "The layouts could not be exported.");
}

TEST_F(PreferencesTest, LayoutCommandsWithoutActionsStopAfterTheirClick) {
  // Without the factory and the actions the buttons still record their click but open no panel.
  factory.reset();
  actions.reset();
  ASSERT_TRUE(driver.click(*settings().exportLayoutsButton()));
  ASSERT_TRUE(driver.click(*settings().importLayoutsButton()));
  EXPECT_EQ(window().attachedSheet(), nullptr);
  EXPECT_EQ(clicks(),
            (std::vector<std::string>{"ExportLayouts/MainMenu", "ImportLayouts/MainMenu"}));
}

}  // namespace
}  // namespace wendrix::testing
