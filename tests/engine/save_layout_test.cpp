/*
 * Tests the saveLayout action against a fake desktop, layout storage, analytics backend and a
 * virtual-time queue. Each test launches fake apps and calls saveLayout through the save helper.
 * It then reads the stored layouts and the "Layout_Saved" events through savedTimes. The cases
 * cover replacing a layout by name, the date-based default name, addon state on windows, and
 * actions released before the save runs. They also cover a save that waits while accessibility
 * trust is off, which SaveWithoutAccessTest sets before start().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/actions_fixture.h"
#include "engine/capture.h"

namespace wendrix::testing {
namespace {

using namespace std::chrono_literals;
using winsys::fake::AppSetup;
using winsys::fake::WindowSetup;

class SaveLayoutTest : public ActionsTest {
 protected:
  // The helper subscribes first and then drains only what is due now without moving the clock. A
  // save that is waiting on access therefore comes back unsettled, and the caller can advance the
  // queue itself.
  std::shared_ptr<Outcome<rx::Unit>> save(std::optional<std::string> name) {
    auto outcome = watch(actions->saveLayout(std::move(name)), queue);
    queue.runUntilIdle();
    return outcome;
  }

  // There is one entry per "Layout_Saved" event, in event order. A missing "TimeInSec" reads as
  // -1, so it can't be mistaken for a save at time 0.0.
  std::vector<double> savedTimes() const {
    std::vector<double> out;
    for (const auto& e : eventsNamed("Layout_Saved"))
      out.push_back(property<double>(e, "TimeInSec").value_or(-1));
    return out;
  }
};

TEST_F(SaveLayoutTest, StoresTheVisibleWindowsOfTheAppsThatShowSomeUnderTheGivenName) {
  // Only Notes and Scratch are expected to survive. Down is minimized. AllDown has only minimized
  // windows, Hidden is a hidden app and NoWindows has none, so Editor is the one app stored.
  desktop.launch(
      AppSetup::withId("org.example.Editor").withURL(url("file:///apps/editor.desktop")),
      {WindowSetup::titled("Down").asMinimized(),
       WindowSetup::titled("Notes").withFrame({10, 20, 300, 200}).withDocument("/home/u/notes.txt"),
       WindowSetup::titled("Scratch").withFrame({50, 60, 400, 300})});
  desktop.launch(AppSetup::withId("org.example.AllDown"), {WindowSetup::titled("X").asMinimized()});
  desktop.launch(AppSetup::withId("org.example.Hidden").asHidden(), {WindowSetup::titled("H")});
  desktop.launch(AppSetup::withId("org.example.NoWindows"));
  // "Work" already exists, so the later save replaces it rather than adding a third layout. That
  // is why the count stays at 2 with Home first.
  storage->saveLayout(layout("Work"));
  storage->saveLayout(layout("Home"));

  auto done = save("Work");

  ASSERT_TRUE(done->succeeded());
  const auto layouts = storage->loadLayouts();
  ASSERT_EQ(layouts.size(), 2u);
  // Saving under an existing name replaces that layout at the end.
  EXPECT_EQ(layouts[0].name, "Home");
  const Layout& saved = layouts[1];
  EXPECT_EQ(saved.name, "Work");
  EXPECT_EQ(saved.alwaysCloseOtherApps, false);
  ASSERT_EQ(saved.apps.size(), 1u);
  const IApp& editor = saved.apps[0];
  EXPECT_EQ(editor.bundleId, "org.example.Editor");
  EXPECT_EQ(editor.bundleURL, url("file:///apps/editor.desktop"));
  ASSERT_EQ(editor.windows.size(), 2u);
  EXPECT_EQ(editor.windows[0].title, "Notes");
  // The index counts only the windows kept. Notes is 0 even though the minimized Down was launched
  // before it.
  EXPECT_EQ(editor.windows[0].index, 0);
  EXPECT_EQ(editor.windows[0].rect, (Rect{10, 20, 300, 200}));
  EXPECT_EQ(editor.windows[0].doc, "/home/u/notes.txt");
  EXPECT_EQ(editor.windows[1].title, "Scratch");
  EXPECT_EQ(editor.windows[1].index, 1);
  // No time was advanced, so the single event records 0.0.
  EXPECT_EQ(savedTimes(), std::vector<double>{0.0});
}

TEST_F(SaveLayoutTest, WithoutANameTheDateNamesItSoTwoSavesInOneMinuteKeepOneLayout) {
  std::vector<dispatch::WallTime> asked;
  auto c = context();
  // The hook ignores its argument and returns one fixed name. Both saves therefore get the same
  // name, and the second replaces the first.
  c.defaultLayoutName = [&](dispatch::WallTime t) {
    asked.push_back(t);
    return std::string("May 1, 2024, 10:00\u202fAM");
  };
  // Actions are rebuilt from the edited context so that the hook is used.
  actions = Actions::make(c);
  desktop.launch(AppSetup::withId("org.example.Editor"), {WindowSetup::titled("A")});

  save(std::nullopt);
  // 30 s keeps both saves inside the same minute the test's name speaks of. The name is still
  // asked for twice, and the event is counted twice.
  queue.advance(30s);
  save(std::nullopt);

  const auto layouts = storage->loadLayouts();
  ASSERT_EQ(layouts.size(), 1u);
  EXPECT_EQ(layouts[0].name, "May 1, 2024, 10:00\u202fAM");
  ASSERT_EQ(asked.size(), 2u);
  // The first save runs before any advance, so the hook is handed the virtual clock's default
  // start.
  EXPECT_EQ(asked[0], dispatch::WallTime(dispatch::VirtualClock::kDefaultStart));
  EXPECT_EQ(savedTimes().size(), 2u);
}

TEST_F(SaveLayoutTest, WindowsOfAnAppWithAnAddonCarryTheAddonsState) {
  class TitleAddon final : public AddonCapture {
   public:
    // This encodes "state:" followed by the window title, e.g. "Project" gives "state:Project".
    std::optional<base::Bytes> encodedState(const winsys::Window& window) const override {
      const std::string text = "state:" + window.title();
      return base::Bytes(text.begin(), text.end());
    }
    std::vector<IWindow> captureWindows(
        const std::vector<winsys::WindowPtr>& windows) const override {
      return iwindow::fromWindows(windows, this);
    }
  };
  class Registry final : public AddonRegistry {
   public:
    const AddonCapture* addon(std::string_view id) const override {
      // Only "org.example.Addon" has an addon. Every other id gets nullptr, so the Plain app's
      // window carries no addonState.
      return id == "org.example.Addon" ? &addon_ : nullptr;
    }

   private:
    TitleAddon addon_;
  };
  auto c = context();
  c.addons = std::make_shared<Registry>();
  actions = Actions::make(c);
  desktop.launch(AppSetup::withId("org.example.Addon"), {WindowSetup::titled("Project")});
  desktop.launch(AppSetup::withId("org.example.Plain"), {WindowSetup::titled("Plain")});

  save("Work");

  // Apps come back in launch order: Addon first, then Plain.
  const auto apps = storage->loadLayouts().at(0).apps;
  ASSERT_EQ(apps.size(), 2u);
  const std::string expected = "state:Project";
  EXPECT_EQ(apps[0].windows.at(0).addonState, base::Bytes(expected.begin(), expected.end()));
  EXPECT_FALSE(apps[1].windows.at(0).addonState);
}

TEST_F(SaveLayoutTest, OnceTheActionsAreGoneNothingIsStoredButTheSaveIsStillCounted) {
  desktop.launch(AppSetup::withId("org.example.Editor"), {WindowSetup::titled("A")});

  // The pending save is taken, and the actions are released before anyone subscribes. The save
  // still succeeds and is counted, but nothing reaches storage.
  const auto pending = actions->saveLayout("Late");
  actions.reset();
  auto done = watch(pending, queue);
  queue.runUntilIdle();

  EXPECT_TRUE(done->succeeded());
  EXPECT_TRUE(storage->loadLayouts().empty());
  EXPECT_EQ(savedTimes().size(), 1u);
}

// The window manager goes while the agent runs: the save waits even before
// the re-check 0.1 s later says so, and stores once access is back.
TEST_F(SaveLayoutTest, AccessLostWhileRunningHoldsTheSaveUntilItIsBack) {
  desktop.launch(AppSetup::withId("org.example.Editor"), {WindowSetup::titled("A")});
  // Trust is turned off after the fixture has started, unlike SaveWithoutAccessTest, which turns
  // it off before start().
  desktop.trust().setTrusted(false);

  auto done = save("Work");
  // Two seconds pass with no access, and the save neither settles nor stores.
  queue.advance(2s);
  EXPECT_FALSE(done->settled());
  EXPECT_TRUE(storage->loadLayouts().empty());

  desktop.trust().setTrusted(true);
  // One re-check interval after trust returns, the save completes.
  queue.advance(100ms);
  ASSERT_TRUE(done->succeeded());
  ASSERT_EQ(storage->loadLayouts().size(), 1u);
  EXPECT_EQ(storage->loadLayouts()[0].apps.size(), 1u);
  EXPECT_EQ(savedTimes().size(), 1u);
}

class SaveWithoutAccessTest : public SaveLayoutTest {
 protected:
  void SetUp() override {
    // Trust is off before start(), so the actions begin without access.
    desktop.trust().setTrusted(false);
    start();
  }
};

TEST_F(SaveWithoutAccessTest, WaitsUntilAccessIsGrantedAndThenStores) {
  desktop.launch(AppSetup::withId("org.example.Editor"), {WindowSetup::titled("A")});

  auto done = save("Work");
  queue.advance(2500ms);
  EXPECT_FALSE(done->settled());
  EXPECT_TRUE(storage->loadLayouts().empty());
  EXPECT_TRUE(savedTimes().empty());

  // Access is read again 0.1 s after the system says it changed.
  desktop.trust().setTrusted(true);
  queue.advance(100ms);

  ASSERT_TRUE(done->succeeded());
  // 2500 ms of waiting plus the 100 ms re-check gives 2600 ms, which the event reports as 2.6 s.
  EXPECT_EQ(done->at, 2600ms);
  ASSERT_EQ(storage->loadLayouts().size(), 1u);
  EXPECT_EQ(storage->loadLayouts()[0].apps.size(), 1u);
  ASSERT_EQ(savedTimes().size(), 1u);
  EXPECT_DOUBLE_EQ(savedTimes()[0], 2.6);
}

}  // namespace
}  // namespace wendrix::testing
