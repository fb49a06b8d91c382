// Start-up on the headless toolkit over the fake desktop.

#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "app/kept_layouts_retry.h"
#include "app/menus/main_menu_provider.h"
#include "app/url_handler.h"
#include "engine/actions_fixture.h"
#include "platform/defaults/file_user_defaults.h"
#include "platform/window_level/window_level.h"
#include "support/fake_world.h"
#include "support/read_only_folder.h"
#include "support/telemetry_fake_pipeline.h"
#include "support/temp_dir.h"
#include "telemetry/model/start_service_log.h"
#include "telemetry/sdk/daraveved.h"
#include "telemetry/sdk/test_services.h"
#include "toolkit/alert.h"
#include "toolkit/headless/driver.h"
#include "toolkit/menu.h"
#include "toolkit/popover.h"
#include "toolkit/status_item.h"
#include "toolkit/window.h"
#include "ui/customization_window.h"
#include "ui/home_view.h"
#include "ui/item_views.h"

namespace wendrix::testing {
namespace {

// The fake telemetry SDK, made before the world's recorded analytics and
// gone after them.
struct WithFakeTelemetrySdk {
  tlm::testing::ScopedFakeTelemetrySdk telemetry;
};

// The test fixture. Base classes are built in the order they are listed, so naming
// WithFakeTelemetrySdk before FakeWorld makes the fake SDK first and destroys it after the world's
// recorded analytics.
class AppDelegateTest : public ::testing::Test,
                        protected WithFakeTelemetrySdk,
                        protected FakeWorld {
 protected:
  // Configures the shared store and windows provider before any delegate exists, because the
  // constructor in `start` reads them. The first test checks this through the store's first-run
  // value and the desktop's warm-up count.
  void SetUp() override {
    DefaultsStorage::configureShared(defaults, "7");
    WindowsProvider::configureShared(desktop.windowSystem(), desktop.trust(), desktop.bundles(),
                                     scheduler);
  }
  // Detaches the delegate from the application before dropping the test's reference to it. It then
  // resets both shared singletons so the next test configures them afresh.
  void TearDown() override {
    if (application) application->setDelegate({});
    delegate.reset();
    WindowsProvider::resetShared();
    DefaultsStorage::resetShared();
  }

  // Builds the application from the given bundle info and image names, then builds the
  // customization windows, then the delegate. The windows go into the delegate's context, but they
  // can only take the delegate's actions once the delegate exists. So `setActions` follows
  // construction, and the delegate is installed last. Draining the queue runs any work the
  // construction posted, so each test starts from a settled state.
  void start(std::map<std::string, std::string> bundleInfo,
             std::map<std::string, std::string> images = {{"Menu Icon", "/icons/menu.png"}}) {
    application.emplace(
        queue, toolkit::Application::Options{std::move(bundleInfo), std::move(images), nullptr});
    AppDelegateContext context;
    context.application = &*application;
    context.appSecret = "11111111-2222-3333-4444-555555555555";
    context.trust = &desktop.trust();
    context.telemetryServices = telemetryServices;
    context.debugOutput = &debugOutput;
    context.actions = desktopActionsContext();
    // The program's customization window, made as the agent makes it.
    CustomizationContext windowContext;
    windowContext.application = &*application;
    windowContext.bundles = &desktop.bundles();
    windows = std::make_shared<CustomizationWindows>(windowContext);
    context.customizationWindows = windows;
    // Tests use this hook to watch or replace shared state between the application's creation and
    // the delegate's.
    if (beforeDelegate) beforeDelegate();
    delegate = std::make_shared<AppDelegate>(std::move(context));
    windows->setActions(delegate->actions());
    application->setDelegate(delegate);
    queue.runUntilIdle();
  }

  // Runs once the application exists, just before the delegate is made.
  std::function<void()> beforeDelegate;
  // Collects the delegate's debug lines, such as the "OpenTimer: N s" lines checked after opening
  // the popover.
  std::ostringstream debugOutput;
  // Empty unless a test fills it before `start`; launch starts exactly these services.
  std::vector<tlm::TLMServiceClass> telemetryServices;
  // Optional because each test creates it in `start` with its own bundle info; TearDown only
  // touches it when a test called `start`.
  std::optional<toolkit::Application> application;
  std::shared_ptr<CustomizationWindows> windows;
  std::shared_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, ConstructionPreparesTheStoreAndLaunchShowsTheStatusItem) {
  start({{"CFBundleName", "Wendrix Dev"}});
  // The first-run step ran on the shared store; the window system is warm.
  EXPECT_EQ(DefaultsStorage::shared()->userSince().value(), 7);
  EXPECT_EQ(desktop.initializations(), 1);
  ASSERT_EQ(application->statusItems().size(), 1u);
  const auto& item = delegate->statusItem();
  // Until `finishLaunching`, the item exists but is hidden and the telemetry SDK is unconfigured.
  EXPECT_FALSE(item->isVisible());
  EXPECT_FALSE(tlm::TLMDarAveved::isConfigured());

  application->finishLaunching();

  EXPECT_TRUE(item->isVisible());
  EXPECT_EQ(item->behavior(), toolkit::StatusItem::kTerminationOnRemoval);
  // The tooltip is the CFBundleName given to `start`.
  EXPECT_EQ(item->toolTip(), "Wendrix Dev");
  ASSERT_TRUE(item->image());
  EXPECT_EQ(*item->image(), toolkit::Image::named("Menu Icon"));
  EXPECT_EQ(tlm::TLMDarAveved::appSecret(), "11111111-2222-3333-4444-555555555555");
  // No error event is recorded because both a bundle name and the "Menu Icon" image were supplied;
  // compare the test that omits them.
  EXPECT_TRUE(analytics.events().empty());

  // The status menu is the provider's, bound at launch; it tells its
  // delegate when it opens and quits from its last item.
  EXPECT_EQ(item->menu(), delegate->menuProvider()->mainMenu());
  toolkit::headless::Driver driver(*application);
  ASSERT_TRUE(driver.clickStatusItem(*item));
  ASSERT_TRUE(driver.chooseMenuItem(*item->menu(), {"Quit"}));
  // A recorded last open shows that the provider's menu delegate was told when the click opened
  // the menu.
  EXPECT_TRUE(delegate->menuProvider()->mainMenuDelegate()->lastOpen().has_value());
  EXPECT_TRUE(application->isTerminated());
}

// Each stage is logged into a journal, so the order is checked against the order the events
// actually happened.
TEST_F(AppDelegateTest, BuildsTheStatusItemFirstAndLaunchesInOrder) {
  // The status item comes before the store's first-run step and the windows
  // provider's warm-up.
  std::vector<std::string> journal;
  // The listener is connected in the hook because the item is added while the delegate is being
  // constructed, too late to attach from outside. "first run 0, warm 0" means that, at that
  // moment, the store had no first-run value and the desktop had no warm-up.
  beforeDelegate = [&] {
    application->statusItemAdded.connect([&](toolkit::StatusItem&) {
      journal.push_back("item: first run " +
                        std::to_string(DefaultsStorage::shared()->userSince().value().has_value()) +
                        ", warm " + std::to_string(desktop.initializations()));
    });
  };
  start({{"CFBundleName", "Wendrix Dev"}});
  EXPECT_EQ(journal, (std::vector<std::string>{"item: first run 0, warm 0"}));

  // Launch: the SDK starts, then the item shows, gets its tooltip, its menu
  // and its image, each in turn.
  const auto& item = delegate->statusItem();
  journal.clear();
  // Each change logs the whole item state, so the expected list shows the SDK already configured
  // at the first change and each property arriving one step after the previous one.
  item->changed.connect([&] {
    const std::string state = std::string(item->isVisible() ? "visible" : "hidden") +
                              " sdk=" + std::to_string(tlm::TLMDarAveved::isConfigured()) +
                              " tip='" + item->toolTip() +
                              "' menu=" + std::to_string(item->menu() != nullptr) +
                              " image=" + std::to_string(item->image().has_value());
    // A menu emitted again is the same state.
    if (journal.empty() || journal.back() != state) journal.push_back(state);
  });
  application->finishLaunching();
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "visible sdk=1 tip='' menu=0 image=0",
                         "visible sdk=1 tip='Wendrix Dev' menu=0 image=0",
                         "visible sdk=1 tip='Wendrix Dev' menu=1 image=0",
                         "visible sdk=1 tip='Wendrix Dev' menu=1 image=1",
                     }));
}

TEST_F(AppDelegateTest, StatusActionTogglesTheHomePopoverBelowTheStatusItem) {
  start({{"CFBundleName", "Wendrix"}});
  application->finishLaunching();
  auto& item = *delegate->statusItem();
  // Where the desktop put the icon.
  item.setScreenFrame({{900, 0}, {24, 26}});
  // Recorded before the toggle; the toggle stamps the timer with the current clock time, and no
  // time passes in between.
  const auto opened = queue.clock().now();

  delegate->statusAction();
  const auto popover = delegate->popover();
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isShown());
  EXPECT_EQ(popover->behavior(), toolkit::Popover::Behavior::transient);
  EXPECT_FALSE(popover->animates());
  auto* home = dynamic_cast<HomeViewController*>(popover->contentViewController().get());
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->actions(), delegate->actions());
  // Anchored to an invisible 1 x 1 window at the status level, at the middle
  // of the icon's bottom edge, and shown below it.
  const auto anchor = delegate->popoverAnchorWindow();
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->frame(), (toolkit::Rect{{912, 26}, {1, 1}}));
  EXPECT_EQ(anchor->style(), toolkit::WindowStyle::borderless);
  EXPECT_EQ(anchor->level(), 25);
  EXPECT_TRUE(anchor->isVisible());
  EXPECT_TRUE(dynamic_cast<EmptyViewController*>(anchor->contentViewController().get()));
  EXPECT_EQ(popover->anchor().view, anchor->contentView().get());
  EXPECT_EQ(popover->anchor().rect, (toolkit::Rect{{0, 0}, {1, 1}}));
  EXPECT_EQ(popover->anchor().edge, toolkit::RectEdge::maxY);
  // The program comes forward with the popover's window key.
  EXPECT_TRUE(application->isActive());
  EXPECT_EQ(application->keyWindow(), home->view()->window());
  EXPECT_EQ(delegate->timerStart(), opened);
  // "0 s" because the popover opened at the instant the timer started.
  EXPECT_EQ(debugOutput.str(), "OpenTimer: 0 s\n");

  // The second toggle closes it, with its anchor window.
  delegate->statusAction();
  EXPECT_FALSE(popover->isShown());
  EXPECT_FALSE(anchor->isVisible());
  // Closing clears both references, so the next open builds a new popover and a new anchor window.
  EXPECT_FALSE(delegate->popover());
  EXPECT_FALSE(delegate->popoverAnchorWindow());

  // `openPopover` leaves the timer alone.
  queue.advance(std::chrono::seconds(2));
  delegate->openPopover();
  const auto second = delegate->popover();
  ASSERT_TRUE(second);
  EXPECT_EQ(delegate->timerStart(), opened);
  EXPECT_EQ(debugOutput.str(), "OpenTimer: 0 s\nOpenTimer: 2 s\n");

  // A click elsewhere closes it; the next toggle opens a new one.
  toolkit::headless::Driver driver(*application);
  // Kept before the click, since the click clears the delegate's own reference.
  const auto secondAnchor = delegate->popoverAnchorWindow();
  driver.clickOutsidePopovers();
  EXPECT_FALSE(second->isShown());
  EXPECT_FALSE(secondAnchor->isVisible());
  EXPECT_FALSE(delegate->popover());
  delegate->openPopover();
  ASSERT_TRUE(delegate->popover());
  EXPECT_NE(delegate->popover(), second);
  EXPECT_TRUE(delegate->popover()->isShown());
  // Drains the work queued by the last open before TearDown detaches the delegate.
  queue.runUntilIdle();
}

TEST_F(AppDelegateTest, OpenMenuOpensTheStatusMenuOnceThereIsOne) {
  start({{"CFBundleName", "Wendrix"}});
  // Before launch there is no status menu: the call has no effect and does not start the timer.
  delegate->openMenu();
  EXPECT_FALSE(delegate->timerStart());
  application->finishLaunching();
  delegate->openMenu();
  EXPECT_TRUE(delegate->statusItem()->menu()->isOpen());
  // Once there is a menu, opening it starts the timer at the current clock time.
  EXPECT_EQ(delegate->timerStart(), queue.clock().now());
}

TEST_F(AppDelegateTest, APopoverFromAViewWithoutWindowIsShownAtTheView) {
  start({{"CFBundleName", "Wendrix"}});
  auto view = std::make_shared<toolkit::View>(toolkit::Rect{{0, 0}, {30, 20}});
  // A view in no window gets no helper window; the popover is anchored to the view's own bounds,
  // below the view.
  auto shown = showPopover(*application, *view, std::make_shared<EmptyViewController>(), true);
  EXPECT_FALSE(shown.anchorWindow);
  EXPECT_EQ(shown.popover->anchor().view, view.get());
  EXPECT_EQ(shown.popover->anchor().rect, view->bounds());
  EXPECT_EQ(shown.popover->anchor().edge, toolkit::RectEdge::maxY);
  shown.popover->close();
}

TEST_F(AppDelegateTest, EditLayoutsFromTheStatusMenuOpensTheCustomizationWindow) {
  start({{"CFBundleName", "Wendrix"}});
  application->finishLaunching();
  // Stores a layout through the URL path first, so the window has saved layouts to show. Saving
  // opens no window of its own.
  application->handleURLs({"wendrix:save?name=Work"});
  queue.runUntilIdle();
  EXPECT_TRUE(application->windows().empty());

  const auto& item = delegate->statusItem();
  toolkit::headless::Driver driver(*application);
  ASSERT_TRUE(driver.clickStatusItem(*item));
  ASSERT_TRUE(driver.chooseMenuItem(*item->menu(), {"Edit Layouts..."})) << item->menu()->dump();
  queue.runUntilIdle();

  // The window opens on the saved layouts; a second choice brings the same
  // window forward.
  ASSERT_EQ(application->windows().size(), 1u);
  toolkit::Window& window = *application->windows()[0];
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.title(), "Wendrix");
  // Choosing the item again brings the existing window forward; the window count stays at one.
  ASSERT_TRUE(driver.clickStatusItem(*item));
  ASSERT_TRUE(driver.chooseMenuItem(*item->menu(), {"Edit Layouts..."})) << item->menu()->dump();
  queue.runUntilIdle();
  EXPECT_EQ(application->windows().size(), 1u);
  // Closed so that no window outlives the test.
  window.close();
  queue.runUntilIdle();
}

TEST_F(AppDelegateTest, OpeningTheStatusMenuDropsThePinnedCustomizationWindow) {
  start({{"CFBundleName", "Wendrix"}});
  application->finishLaunching();
  const auto& item = delegate->statusItem();
  toolkit::headless::Driver driver(*application);
  ASSERT_TRUE(driver.clickStatusItem(*item));
  ASSERT_TRUE(driver.chooseMenuItem(*item->menu(), {"Preferences..."})) << item->menu()->dump();
  queue.runUntilIdle();
  ASSERT_EQ(application->windows().size(), 1u);
  toolkit::Window& window = *application->windows()[0];
  // Pinning raises the window to the status window level; the next click on the status item lowers
  // it back to the normal level.
  ASSERT_TRUE(driver.clickToolbarItem(window, "pin"));
  ASSERT_EQ(window.level(), platform::kStatusWindowLevel);

  ASSERT_TRUE(driver.clickStatusItem(*item));
  EXPECT_EQ(window.level(), platform::kNormalWindowLevel);
  // The pin shows the window is no longer pinned.
  const auto& pin = window.toolbarItems().at(0);
  EXPECT_EQ(pin.identifier, "pin");
  EXPECT_EQ(pin.image.name, "pin");
  // The menu opened by the last click is closed before the window, leaving nothing open for
  // TearDown.
  driver.closeMenu(*item->menu());
  window.close();
  queue.runUntilIdle();
}

TEST_F(AppDelegateTest, TheStatusMenuListsTheSavedLayoutsAndRestoresThem) {
  start({{"CFBundleName", "Wendrix"}});
  // The window starts at {40, 60, 800, 600}; this frame is captured by the save below and later
  // restored.
  auto editor = desktop.launch(
      winsys::fake::AppSetup::withId("org.example.Editor"),
      {winsys::fake::WindowSetup::titled("Notes").withFrame(winsys::Rect{40, 60, 800, 600})});
  application->finishLaunching();
  application->handleURLs({"wendrix:save?name=Work"});
  queue.runUntilIdle();
  // Moved after the save, so the restore has something to undo.
  desktop.moveWindow(editor->windows().at(0), winsys::Rect{500, 500, 300, 200});

  // The menu shown by a click is the latest one: it lists the layout saved
  // after launch.
  const auto& item = delegate->statusItem();
  toolkit::headless::Driver driver(*application);
  ASSERT_TRUE(driver.clickStatusItem(*item));
  // The menu was rebuilt after launch; finding "Work >" shows the click opened the current menu
  // with the saved layout as a submenu, not the one bound at launch.
  EXPECT_NE(item->menu()->dump().find("Work >"), std::string::npos) << item->menu()->dump();
  ASSERT_TRUE(driver.chooseMenuItem(*item->menu(), {"Work", "Restore layout"}));
  // Five seconds of fake time let the restore finish before the frame is checked.
  queue.advance(std::chrono::seconds(5));
  EXPECT_EQ(editor->windows().at(0)->frame(), (winsys::Rect{40, 60, 800, 600}));
}

TEST_F(AppDelegateTest, LaunchStartsTheTelemetryServicesItWasGiven) {
  auto crashes = tlm::testing::testCrashes();
  telemetryServices = {crashes.serviceClass};
  start({{"CFBundleName", "Wendrix"}});
  // Services are only started by `finishLaunching`, not by the delegate's construction.
  EXPECT_FALSE(crashes.service->isStarted());

  application->finishLaunching();
  EXPECT_EQ(crashes.service->appSecret(), "11111111-2222-3333-4444-555555555555");
  // Starting the services enqueues one start-service log on the fake pipeline, naming each started
  // service.
  const auto enqueued = telemetry.group()->unit("DarAveved")->enqueued();
  ASSERT_EQ(enqueued.size(), 1u);
  const auto log = std::dynamic_pointer_cast<tlm::TLMStartServiceLog>(enqueued[0].log);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->services, (std::vector<std::string>{"Crashes"}));
}

TEST_F(AppDelegateTest, WithoutABundleNameOrIconTheDefaultsAndAnErrorEvent) {
  // No bundle name and no images: the tooltip falls back to "Wendrix", there is no image, and a
  // single Error event is recorded. Of its two properties, only the second one's string is
  // checked.
  start({}, {});
  application->finishLaunching();
  EXPECT_EQ(delegate->statusItem()->toolTip(), "Wendrix");
  EXPECT_FALSE(delegate->statusItem()->image());
  const auto events = analytics.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "Error");
  ASSERT_EQ(events[0].properties.size(), 2u);
  EXPECT_EQ(std::get<std::string>(events[0].properties[1].value), "appdelegate.buttonIcon_000");
}

// A store whose writes fail while `failing` is set, as on a full disk.
class FullDiskDefaults final : public platform::UserDefaults {
 public:
  std::optional<coding::Value> get(std::string_view key) const override { return inner.get(key); }
  base::Status set(std::string_view key, coding::Value value) override {
    // The message is what the test later finds in each failed save's description.
    if (failing) return base::Error("platform.defaults", 28, "No space left on device");
    return inner.set(key, std::move(value));
  }
  base::Status remove(std::string_view key) override { return inner.remove(key); }
  std::vector<std::string> keys() const override { return inner.keys(); }
  bool failing = false;
  platform::MemoryUserDefaults inner;
};

TEST_F(AppDelegateTest, TheFirstFailedWriteOfARunIsShownOnce) {
  auto full = std::make_shared<FullDiskDefaults>();
  // Replaces the store that SetUp configured, so the delegate sees the failing one.
  beforeDelegate = [&] { DefaultsStorage::configureShared(full, "7"); };
  start({{"CFBundleName", "Wendrix"}});
  toolkit::headless::Driver driver(*application);
  desktop.launch(winsys::fake::AppSetup::withId("org.example.Editor"),
                 {winsys::fake::WindowSetup::titled("Notes")});
  application->finishLaunching();
  queue.runUntilIdle();
  // Switched on only after launch, so the writes made during start-up succeed and only the two
  // saves fail.
  full->failing = true;
  std::vector<base::Status> outcomes;
  for (const char* url : {"wendrix:save?name=One", "wendrix:save?name=Two"}) {
    // Called on the delegate directly, so the test receives each outcome through the callback.
    delegate->handleURLs({url}, [&](const base::Status& s) { outcomes.push_back(s); });
    queue.runUntilIdle();
  }
  ASSERT_EQ(outcomes.size(), 2u);
  // The clients hear the failure, and that the layouts are kept for the run.
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().description.find("No space left on device"), std::string::npos);
    EXPECT_NE(outcome.error().description.find(kKeptForTheRun), std::string::npos);
  }
  std::vector<std::string> listed;
  for (const Layout& l : DefaultsStorage::shared()->loadLayouts())
    listed.push_back(l.name);
  // Both failed saves are still listed by the shared store, in the order they were made.
  EXPECT_EQ(listed, (std::vector<std::string>{"One", "Two"}));
  // An alert on its own, which does not hold the agent up: no window
  // stands behind it.
  ASSERT_EQ(application->shownAlerts().size(), 1u);
  EXPECT_EQ(application->shownAlerts()[0]->messageText(), "Wendrix cannot store your layouts");
  EXPECT_TRUE(application->windows().empty());
  EXPECT_TRUE(driver.modalAlertMessages().empty());
}

// The user's configuration folder is read-only: layouts saved from the
// status menu are kept for the run, marked, restorable and stored by
// themselves once the folder can be written again; every save says what
// became of it, the tries in between say nothing.
TEST_F(AppDelegateTest, TraySavesToAReadOnlyFolderAreKeptMarkedAndStoredLater) {
  // A real file in a temporary folder; the folder is later made read-only to make the writes fail.
  support::TempDir home("wendrix-app");
  const std::filesystem::path folder = home.path() / "app.Wendrix";
  const std::filesystem::path file = folder / "defaults.plist";
  std::filesystem::create_directories(folder);
  auto store = platform::FileUserDefaults::open(file);
  ASSERT_TRUE(store.ok());
  // The file-backed store replaces the default one before the delegate is built.
  beforeDelegate = [&] { DefaultsStorage::configureShared(*store, "7"); };
  start({{"CFBundleName", "Wendrix"}});
  auto editor = desktop.launch(
      winsys::fake::AppSetup::withId("org.example.Editor"),
      {winsys::fake::WindowSetup::titled("Notes").withFrame(winsys::Rect{40, 60, 800, 600})});
  application->finishLaunching();
  queue.runUntilIdle();
  support::ReadOnlyFolder readOnly(folder);
  // Where the folder cannot be made read-only, the test is skipped.
  if (!readOnly.error().empty()) GTEST_SKIP() << readOnly.error();
  toolkit::headless::Driver driver(*application);
  const auto& item = delegate->statusItem();
  // Clicks the status item, arms the answer (button 0 and the layout name) for the next modal, and
  // then chooses the save item, which brings that modal up. Draining the queue lets the save and
  // any alert it raises run.
  const auto saveFromTheMenu = [&](const std::string& name) {
    ASSERT_TRUE(driver.clickStatusItem(*item));
    driver.answerNextModal(0, name);
    ASSERT_TRUE(driver.chooseMenuItem(*item->menu(), {"Save windows layout..."}));
    queue.runUntilIdle();
  };
  // Reopens the file with a new store, so it reports what is on disk rather than what the running
  // store keeps in memory. A file that cannot be opened reads as no names.
  const auto storedNames = [&] {
    auto reread = platform::FileUserDefaults::open(file);
    std::vector<std::string> names;
    if (reread.ok()) {
      for (const Layout& l : DefaultsStorage(*reread, "7").loadLayouts())
        names.push_back(l.name);
    }
    return names;
  };

  saveFromTheMenu("Work");
  // The first failure: the alert, alone, says what happens to the layout.
  ASSERT_EQ(application->shownAlerts().size(), 1u);
  toolkit::Alert& alert = *application->shownAlerts()[0];
  EXPECT_EQ(alert.messageText(), "Wendrix cannot store your layouts");
  EXPECT_NE(alert.informativeText().find("kept until Wendrix quits"), std::string::npos);
  EXPECT_NE(alert.informativeText().find("stored by themselves as soon as the file can be written"),
            std::string::npos);
  EXPECT_TRUE(application->windows().empty());
  // Answering dismisses the alert, so the next count only sees alerts raised by later saves.
  ASSERT_TRUE(driver.answerAlert(alert, 0));

  // Listed as kept for the run, and restorable.
  desktop.moveWindow(editor->windows().at(0), winsys::Rect{500, 500, 300, 200});
  ASSERT_TRUE(driver.clickStatusItem(*item));
  const std::string menu = item->menu()->dump();
  // Kept layouts are marked "(not stored)" in the menu, and they can still be restored.
  EXPECT_NE(menu.find("Work (not stored) >"), std::string::npos) << menu;
  ASSERT_TRUE(driver.chooseMenuItem(*item->menu(), {"Work (not stored)", "Restore layout"}));
  queue.advance(std::chrono::seconds(5));
  EXPECT_EQ(editor->windows().at(0)->frame(), (winsys::Rect{40, 60, 800, 600}));

  // A later save is not silent: a notice of its own says so.
  saveFromTheMenu("Play");
  ASSERT_EQ(application->shownAlerts().size(), 1u);
  // This second failure gets its own notice, naming the layout and carrying the file system's
  // error text.
  EXPECT_EQ(application->shownAlerts()[0]->messageText(), "The layout \"Play\" was not stored");
  EXPECT_NE(application->shownAlerts()[0]->informativeText().find("Read-only file system"),
            std::string::npos)
      << application->shownAlerts()[0]->informativeText();
  EXPECT_TRUE(storedNames().empty());

  ASSERT_TRUE(driver.answerAlert(*application->shownAlerts()[0], 0));
  const KeptLayoutsRetry& retry = *delegate->keptLayoutsRetry();
  EXPECT_TRUE(retry.isScheduled());
  const std::size_t eventsBefore = analytics.events().size();
  // Three retry intervals pass while the folder stays read-only. The retries record no analytics,
  // raise no alert, store nothing and stay scheduled.
  queue.advance(KeptLayoutsRetry::kInterval * 3);
  EXPECT_EQ(analytics.events().size(), eventsBefore);
  EXPECT_TRUE(application->shownAlerts().empty());
  EXPECT_TRUE(storedNames().empty());
  EXPECT_TRUE(retry.isScheduled());

  readOnly.makeWritable();
  // One interval after the folder becomes writable, both kept layouts are written in save order
  // and the retry stops.
  queue.advance(KeptLayoutsRetry::kInterval);
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Work", "Play"}));
  EXPECT_FALSE(retry.isScheduled());
  EXPECT_TRUE(application->shownAlerts().empty());
  ASSERT_TRUE(driver.clickStatusItem(*item));
  // The menu no longer marks any layout as not stored.
  EXPECT_EQ(item->menu()->dump().find("not stored"), std::string::npos) << item->menu()->dump();
  driver.closeMenu(*item->menu());
}

TEST_F(AppDelegateTest, OpenedURLsGoToTheHandlerInOrder) {
  start({{"CFBundleName", "Wendrix"}});
  desktop.launch(winsys::fake::AppSetup::withId("org.example.Editor"),
                 {winsys::fake::WindowSetup::titled("Notes")});
  application->finishLaunching();
  // Clears the launch's events so that only those from the URLs are counted.
  analytics.backend().clear();

  // The unknown "open" command sits between two saves. The saves still store One then Two, and the
  // bad URL adds one Error event.
  application->handleURLs({"wendrix:save?name=One", "wendrix:open", "wendrix:save?name=Two"});
  queue.runUntilIdle();

  std::vector<std::string> names;
  for (const auto& layout : DefaultsStorage::shared()->loadLayouts())
    names.push_back(layout.name);
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Two"}));
  std::vector<std::string> events;
  for (const auto& event : analytics.events()) {
    // Saving also rebuilds the status menu, whose new hide items are marked new.
    if (event.name != "Layout_Saved" && event.name != "NewFeatureHighlight") {
      events.push_back(event.name);
    }
  }
  // Sorted because only the set of events is asserted, not their order.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"Error", "URL_Handled", "URL_Handled"}));
}

// Without a window manager the commands wait for one; the caller hears so at
// once, and only once, unless its commands ended without one.
TEST_F(AppDelegateTest, URLsThatWaitForAccessAreToldSoAtOnceAndRunOnceItComes) {
  // The desktop starts untrusted, so commands that need the window manager have to wait.
  desktop.trust().setTrusted(false);
  start({{"CFBundleName", "Wendrix"}});
  desktop.launch(winsys::fake::AppSetup::withId("org.example.Editor"),
                 {winsys::fake::WindowSetup::titled("Notes")});
  application->finishLaunching();
  queue.runUntilIdle();
  const std::string waiting =
      "no window manager is running (Wendrix needs an X11 session with an EWMH window manager); "
      "the ";
  struct Case {
    std::vector<std::string> urls;
    std::string told;
  };
  // One and two waiting saves get the singular and plural messages. An unknown command and a
  // missing layout fail at once instead of waiting, because they end without the window manager.
  const std::vector<Case> cases = {
      {{"wendrix:save?name=Held"}, waiting + "command will run once one starts"},
      {{"wendrix:save?name=Also", "wendrix:save?name=Third"},
       waiting + "commands will run once one starts"},
      {{"wendrix:open"}, "wendrix:open: unknown command \"open\""},
      {{"wendrix:restore?name=Nope"}, "wendrix:restore?name=Nope: no layout named \"Nope\""},
  };
  std::vector<std::vector<base::Status>> outcomes(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].urls.back());
    delegate->handleURLs(cases[i].urls,
                         [&, i](const base::Status& s) { outcomes[i].push_back(s); });
    // Every case answers exactly once and synchronously, before its commands run.
    ASSERT_EQ(outcomes[i].size(), 1u);
    ASSERT_FALSE(outcomes[i][0].ok());
    EXPECT_TRUE(outcomes[i][0].error().description.starts_with(cases[i].told))
        << outcomes[i][0].error();
  }
  queue.runUntilIdle();
  // Nothing is stored while access is missing.
  EXPECT_TRUE(DefaultsStorage::shared()->loadLayouts().empty());

  desktop.trust().setTrusted(true);
  // Access returns, and the queue is given time for the held commands to run, in the order they
  // were handed over.
  queue.advance(std::chrono::milliseconds(100));
  queue.runUntilIdle();
  std::vector<std::string> names;
  for (const auto& layout : DefaultsStorage::shared()->loadLayouts())
    names.push_back(layout.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Held", "Also", "Third"}));
  // Running the held commands does not call any callback a second time.
  for (const auto& told : outcomes)
    EXPECT_EQ(told.size(), 1u);

  // With access the caller hears of the outcome only.
  std::vector<base::Status> now;
  // With access, the single answer is the command's real result.
  delegate->handleURLs({"wendrix:save?name=Now"}, [&](const base::Status& s) { now.push_back(s); });
  queue.runUntilIdle();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_TRUE(now[0].ok()) << now[0].error();
}

}  // namespace
}  // namespace wendrix::testing
