#include "x11/x11_window_system.h"
#include "support/loaded_machine.h"
#include "support/x_server_required.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "dispatch/manual_queue.h"
#include "engine/activation_queue.h"
#include "platform/keyboard/linux/x11_keyboard.h"
#include "platform/running_apps/linux/x11_running_applications.h"
#include "platform/xconn/ewmh.h"
#include "platform/xconn/property.h"
#include "rx/scheduler.h"
#include "rx/subjects.h"
#include "winsys/event_notifier.h"
#include "winsys/events.h"
#include "x11/x11_accessibility_trust.h"
#include "x11_session/x_session.h"

namespace wendrix::x11 {
namespace {

using namespace std::chrono_literals;
using winsys::ApplicationPtr;
using winsys::Rect;
using winsys::WindowPtr;
using winsys::WindowSystemError;
using winsys::WindowSystemErrorCode;
using x11test::FixtureClient;
using x11test::XSession;

// The session starts on first use and stops when the test program ends.
class SessionEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { XSession::shared().stop(); }
};
[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// Records every event in order, with the window's title or the
// application's bundle identifier it names, and gives the bundle identifier
// of each new frontmost application as a stream.
class RecordingNotifier final : public winsys::EventNotifier {
 public:
  struct Record {
    std::string type;
    winsys::AnyEvent event;
  };
  std::vector<Record> records;
  rx::PublishSubject<std::string> frontmostIds;

  std::vector<std::string> types(const std::vector<std::string>& of) const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (std::find(of.begin(), of.end(), r.type) != of.end()) out.push_back(r.type);
    }
    return out;
  }
  template <class E>
  std::vector<const E*> all() const {
    std::vector<const E*> out;
    for (const auto& r : records) {
      if (r.type == E::typeName) out.push_back(static_cast<const E*>(r.event.get()));
    }
    return out;
  }

 protected:
  void onEvent(std::string_view, std::function<void(const winsys::AnyEvent&)>) override {}
  void notifyEvent(std::string_view typeName, winsys::AnyEvent event) override {
    records.push_back({std::string(typeName), std::move(event)});
    if (typeName != winsys::FrontmostApplicationChangedEvent::typeName) return;
    const auto& front =
        static_cast<const winsys::FrontmostApplicationChangedEvent&>(*records.back().event);
    if (front.application && front.application->bundleIdentifier()) {
      frontmostIds.onNext(*front.application->bundleIdentifier());
    }
  }
};

// Stands in for the desktop-entry resolver: fixture classes by name.
class TableResolver final : public platform::BundleIdResolver {
 public:
  std::optional<std::string> bundleIdentifierFor(
      const platform::WindowOwnerHints& hints) const override {
    if (hints.wmClass == "Fixture") return "org.example.Fixture";
    if (hints.wmClass == "Other") return "org.example.Other";
    return std::nullopt;
  }
};

class X11WindowSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::shared().available()) {
      WENDRIX_NO_X_SERVER("No X session for the X11 tests: " << XSession::shared().problem());
    }
    if (!XSession::shared().useWindowManager(windowManager())) {
      WENDRIX_NO_X_SERVER(windowManager() << " did not start (scripts/setup installs it)");
    }
    auto loop = dispatch::MainLoop::create();
    ASSERT_TRUE(loop.ok());
    loop_ = std::move(loop.value());
    auto connection = xconn::Connection::open(*loop_, XSession::shared().display());
    ASSERT_TRUE(connection.ok()) << connection.error();
    connection_ = connection.value();
    system_ = std::make_unique<X11WindowSystem>(connection_, resolver_, nullptr);
    // The test's own requests go on a connection of their own.
    auto probe = xconn::Connection::open(XSession::shared().display());
    ASSERT_TRUE(probe.ok());
    probe_ = probe.value();
  }

  void TearDown() override {
    clients_.clear();
    // Leave an empty desktop to the next test.
    if (state_) {
      EXPECT_TRUE(waitUntil([&] { return state_->runningApplications().empty(); }));
    }
  }

  virtual std::string windowManager() const { return XSession::defaultWindowManager(); }

  // Waits for what is sure to come, long enough for a loaded machine.
  bool waitUntil(const std::function<bool()>& done,
                 dispatch::Duration timeout = support::kLoadedMachine) {
    return loop_->runUntil(done, timeout);
  }

  // The promise's result once its handlers run (after the events that came
  // before it).
  template <class T>
  base::Result<T> await(winsys::Promise<T> promise) {
    auto result = std::make_shared<std::optional<base::Result<T>>>();
    promise.done([result](const base::Result<T>& r) { result->emplace(r); });
    if (!waitUntil([&] { return result->has_value(); })) {
      return base::Error("test", 0, "the promise did not settle in time");
    }
    return **result;
  }

  void initialize() {
    auto state = await(system_->initialize(notifier_));
    ASSERT_TRUE(state.ok()) << state.error();
    state_ = state.value();
  }

  FixtureClient& launch(std::vector<std::string> arguments) {
    auto client = FixtureClient::start(arguments);
    if (!client) throw std::runtime_error("the fixture client did not start");
    clients_.push_back(std::move(client));
    return *clients_.back();
  }

  ApplicationPtr application(const std::string& bundleId) const {
    for (const auto& app : state_->runningApplications()) {
      if (app->bundleIdentifier() == bundleId) return app;
    }
    return nullptr;
  }

  // Waits until the application with `bundleId` has `count` windows.
  ApplicationPtr waitForWindows(const std::string& bundleId, std::size_t count) {
    ApplicationPtr app;
    waitUntil([&] {
      app = application(bundleId);
      return app && app->knownWindows().size() == count;
    });
    if (app && app->knownWindows().size() == count) return app;
    for (const auto& a : state_->runningApplications()) {
      ADD_FAILURE() << "running: " << a->bundleIdentifier().value_or("-") << " pid "
                    << a->processIdentifier() << " windows " << a->knownWindows().size();
    }
    return nullptr;
  }

  // The window's frame as the server has it now (client area, root coordinates).
  Rect serverFrame(const WindowPtr& window) {
    Display* d = probe_->display();
    const ::Window xid = xidOf(window);
    ::Window root, child;
    int x, y;
    unsigned w, h, border, depth;
    XGetGeometry(d, xid, &root, &x, &y, &w, &h, &border, &depth);
    XTranslateCoordinates(d, xid, root, 0, 0, &x, &y, &child);
    return Rect{double(x), double(y), double(w), double(h)};
  }

  // The X window of `window`, found by its title on the test's own connection.
  ::Window xidOf(const WindowPtr& window) {
    Display* d = probe_->display();
    for (auto xid : xconn::windowsOf(*probe_, clientPids())) {
      char* name = nullptr;
      if (XFetchName(d, xid, &name) && name) {
        const bool match = window->title() == name;
        XFree(name);
        if (match) return xid;
      }
    }
    return None;
  }
  std::vector<std::int32_t> clientPids() const {
    std::vector<std::int32_t> pids;
    for (const auto& c : clients_)
      pids.push_back(c->pid());
    return pids;
  }

  std::unique_ptr<dispatch::MainLoop> loop_;
  std::shared_ptr<xconn::Connection> connection_;
  TableResolver resolver_;
  std::unique_ptr<X11WindowSystem> system_;
  std::shared_ptr<xconn::Connection> probe_;
  RecordingNotifier notifier_;
  winsys::StatePtr state_;
  std::vector<std::unique_ptr<FixtureClient>> clients_;
};

TEST_F(X11WindowSystemTest, ListsApplicationsWithTheirWindowsInOrder) {
  initialize();
  auto& client = launch({"--class", "fixture.Fixture", "--window", "One", "--document",
                         "/home/u/one.txt", "--window", "Two"});
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->processIdentifier(), client.pid());
  auto windows = app->knownWindows();
  EXPECT_EQ(windows[0]->title(), "One");
  EXPECT_EQ(windows[0]->document(), "/home/u/one.txt");
  EXPECT_EQ(windows[1]->title(), "Two");
  EXPECT_EQ(windows[1]->document(), std::nullopt);
  EXPECT_TRUE(sameApplication(windows[0]->application(), app));
  EXPECT_EQ(notifier_.types({"ApplicationLaunchedEvent", "WindowCreatedEvent"}),
            (std::vector<std::string>{"ApplicationLaunchedEvent", "WindowCreatedEvent",
                                      "WindowCreatedEvent"}));

  // A title change is seen and announced.
  const std::string title = "Two (edited)";
  Atom netWmName = XInternAtom(probe_->display(), "_NET_WM_NAME", False);
  XChangeProperty(probe_->display(), xidOf(windows[1]), netWmName,
                  XInternAtom(probe_->display(), "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  XFlush(probe_->display());
  ASSERT_TRUE(waitUntil([&] { return windows[1]->title() == title; }));
  ASSERT_FALSE(notifier_.all<winsys::WindowTitleChangedEvent>().empty());
  EXPECT_TRUE(
      sameWindow(notifier_.all<winsys::WindowTitleChangedEvent>().back()->window, windows[1]));

  // Initializing again gives a new state over the same applications.
  auto again = await(system_->initialize(notifier_));
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value(), state_);
  ASSERT_EQ(again.value()->runningApplications().size(), 1u);
  EXPECT_TRUE(sameApplication(again.value()->runningApplications()[0], app));
  EXPECT_TRUE(sameWindow(again.value()->runningApplications()[0]->knownWindows()[1], windows[1]));
}

TEST_F(X11WindowSystemTest, ReadsOlderPropertiesWhereTheNewerAreMissing) {
  // Legacy windows: the title only in Latin-1 WM_NAME, no window type, and a
  // transient window (a dialog) for every one but a program's first.
  launch({"--class", "fixture.Fixture", "--window", "Main", "--role", "editor", "--window", "Café",
          "--legacy"});
  launch({"--class", "other.Other", "--window", "Olé", "--legacy"});
  initialize();  // read in one batch
  auto fixture = waitForWindows("org.example.Fixture", 2);
  auto other = waitForWindows("org.example.Other", 1);
  ASSERT_TRUE(fixture && other);
  struct Expected {
    WindowPtr window;
    std::string title;
    std::string subrole;
    std::optional<std::string> identifier;
  };
  for (const auto& e :
       {Expected{fixture->knownWindows()[0], "Main", "AXStandardWindow", "editor"},
        Expected{fixture->knownWindows()[1], "Café", "AXDialog", std::nullopt},
        Expected{other->knownWindows()[0], "Olé", "AXStandardWindow", std::nullopt}}) {
    SCOPED_TRACE(e.title);
    EXPECT_EQ(e.window->title(), e.title);
    auto element = e.window->uiElement();
    EXPECT_EQ(element->attribute(winsys::UIAttribute::subrole), e.subrole);
    EXPECT_EQ(element->attribute(winsys::UIAttribute::identifier), e.identifier);
  }
}

TEST_F(X11WindowSystemTest, WindowElementsAnswerFromTheWindowsProperties) {
  launch({"--class", "fixture.Fixture", "--window", "Find", "--role", "find-dialog", "--type",
          "dialog", "--document", "/srv/notes.txt", "--window", "Tools", "--type", "utility",
          "--window", "Main", "--role", "main"});
  initialize();
  auto app = waitForWindows("org.example.Fixture", 3);
  ASSERT_TRUE(app);
  struct Expected {
    std::string title;
    std::string subrole;
    std::optional<std::string> identifier;
    std::optional<std::string> document;
  };
  for (const auto& e : {Expected{"Find", "AXDialog", "find-dialog", "/srv/notes.txt"},
                        Expected{"Tools", "AXSystemFloatingWindow", std::nullopt, std::nullopt},
                        Expected{"Main", "AXStandardWindow", "main", std::nullopt}}) {
    SCOPED_TRACE(e.title);
    WindowPtr window;
    for (const auto& w : app->knownWindows()) {
      if (w->title() == e.title) window = w;
    }
    ASSERT_TRUE(window);
    auto element = window->uiElement();
    ASSERT_TRUE(element);
    EXPECT_EQ(element->attribute(winsys::UIAttribute::role), "AXWindow");
    EXPECT_EQ(element->attribute(winsys::UIAttribute::title), e.title);
    EXPECT_EQ(element->attribute(winsys::UIAttribute::subrole), e.subrole);
    EXPECT_EQ(element->attribute(winsys::UIAttribute::identifier), e.identifier);
    EXPECT_EQ(element->attribute(winsys::UIAttribute::document), e.document);
    EXPECT_EQ(element->children(), std::vector<winsys::UIElementPtr>{});

    // Its parent is the application, which has the windows and no menu bar.
    auto parent = element->parent();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->attribute(winsys::UIAttribute::role), "AXApplication");
    EXPECT_FALSE(parent->parent());
    auto children = parent->children();
    ASSERT_TRUE(children);
    std::vector<std::optional<std::string>> roles;
    for (const auto& child : *children)
      roles.push_back(child->attribute(winsys::UIAttribute::role));
    EXPECT_EQ(roles, (std::vector<std::optional<std::string>>(3, "AXWindow")));
  }
}

TEST_F(X11WindowSystemTest, DialogsAreToldApartAndNeverTheMainWindow) {
  // Typed as a dialog, transient whatever the type, or transient without a
  // type (older clients): each serves another window. A utility window of
  // its own (a palette) does not.
  launch({"--class",  "fixture.Fixture", "--window",    "Main",        "--window",
          "About",    "--type",          "dialog",      "--transient", "--window",
          "Find",     "--type",          "dialog",      "--window",    "Dock",
          "--type",   "utility",         "--transient", "--window",    "Old",
          "--legacy", "--window",        "Palette",     "--type",      "utility",
          "--window", "Second",          "--transient", "--type",      "normal"});
  initialize();
  auto app = waitForWindows("org.example.Fixture", 7);
  ASSERT_TRUE(app);
  std::map<std::string, bool> dialogs;
  std::map<std::string, WindowPtr> byTitle;
  for (const auto& w : app->knownWindows()) {
    dialogs[w->title()] = w->isDialog();
    byTitle[w->title()] = w;
  }
  EXPECT_EQ(dialogs, (std::map<std::string, bool>{{"Main", false},
                                                  {"About", true},
                                                  {"Find", true},
                                                  {"Dock", true},
                                                  {"Old", true},
                                                  {"Palette", false},
                                                  {"Second", true}}));

  // The main window is the last active window that is no dialog, also while
  // a dialog has the focus, as an open About box has.
  auto activate = [&](const std::string& title) {
    Display* d = probe_->display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xidOf(byTitle.at(title));
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(d);
    return waitUntil([&] { return xconn::activeWindow(*probe_) == event.xclient.window; });
  };
  ASSERT_TRUE(activate("Palette"));
  ASSERT_TRUE(waitUntil([&] { return sameWindow(app->mainWindow(), byTitle.at("Palette")); }));
  const auto focusChanges = notifier_.all<winsys::ApplicationFocusedWindowChangedEvent>().size();
  ASSERT_TRUE(activate("About"));
  // Once the desktop has seen the focus move to the dialog.
  ASSERT_TRUE(waitUntil([&] {
    return notifier_.all<winsys::ApplicationFocusedWindowChangedEvent>().size() > focusChanges;
  }));
  ASSERT_TRUE(app->mainWindow());
  EXPECT_EQ(app->mainWindow()->title(), "Palette");
}

TEST_F(X11WindowSystemTest, GroupsWindowsByBundleIdentifierElseByProcess) {
  auto& first = launch({"--class", "fixture.Fixture", "--window", "A"});
  auto& second = launch({"--class", "fixture.Fixture", "--window", "B"});
  auto& unknown = launch({"--class", "tool.Unknown", "--window", "C"});
  initialize();  // windows that exist before initialization are listed too
  ASSERT_TRUE(waitUntil([&] { return state_->runningApplications().size() == 2; }));
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);
  EXPECT_EQ(system_->processesOf(second.pid()),
            (std::vector<std::int32_t>{first.pid(), second.pid()}));

  ApplicationPtr other;
  for (const auto& a : state_->runningApplications()) {
    if (!a->bundleIdentifier()) other = a;
  }
  ASSERT_TRUE(other);
  EXPECT_EQ(other->processIdentifier(), unknown.pid());
  ASSERT_TRUE(other->bundleURL());
  // The process's executable is its resolved path; the build folder may lie
  // behind a symbolic link.
  EXPECT_EQ(other->bundleURL()->filePath(),
            std::filesystem::canonical(WENDRIX_X11_TEST_CLIENT).string());

  // A client that does not name its process is known by the server's record
  // of its connection.
  auto& silent = launch({"--class", "fixture.Other", "--no-pid", "--window", "D"});
  ApplicationPtr other2;
  ASSERT_TRUE(waitUntil([&] { return (other2 = application("org.example.Other")) != nullptr; }));
  EXPECT_EQ(other2->processIdentifier(), silent.pid());

  // One instance ending does not end the application while another runs.
  first.kill();
  ASSERT_TRUE(waitUntil([&] { return app->knownWindows().size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return app->processIdentifier() == second.pid(); }));
  EXPECT_TRUE(application("org.example.Fixture"));
  EXPECT_TRUE(notifier_.all<winsys::ApplicationTerminatedEvent>().empty());
}

TEST_F(X11WindowSystemTest, FramesRoundTripExactly) {
  initialize();
  // Window managers take a client's X border off but may keep placing it as
  // if it were there; whatever the border, a frame written is the frame read,
  // without waiting for the write time-out.
  for (const char* border : {"0", "1", "5"}) {
    launch({"--class", "fixture.Fixture", "--window", border, "--border", border});
  }
  auto app = waitForWindows("org.example.Fixture", 3);
  ASSERT_TRUE(app);
  for (const auto& window : app->knownWindows()) {
    SCOPED_TRACE("border " + window->title());
    for (const Rect& target : {Rect{200, 150, 320, 240}, Rect{31, 57, 641, 479}}) {
      SCOPED_TRACE(::testing::Message() << target);
      const auto started = std::chrono::steady_clock::now();
      auto written = await(window->setFrame(target));
      ASSERT_TRUE(written.ok()) << written.error();
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
      EXPECT_EQ(written.value(), target);
      EXPECT_EQ(window->frame(), target);
      EXPECT_EQ(serverFrame(window), target);
    }
    // Writing the frame it has changes nothing.
    const Rect now = serverFrame(window);
    ASSERT_TRUE(await(window->setFrame(now)).ok());
    EXPECT_EQ(serverFrame(window), now);
  }
  auto window = app->knownWindows()[0];
  // A frame X cannot hold is refused at once, without a request.
  for (const Rect& bad : {Rect{0, 0, 0, 100}, Rect{40000, 0, 100, 100}}) {
    auto refused = await(window->setFrame(bad));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(WindowSystemError::is(refused.error(), WindowSystemErrorCode::failed));
  }
  EXPECT_FALSE(notifier_.all<winsys::WindowFrameChangedEvent>().empty());
}

// A window manager slower than the write time-out still gets the frame
// corrected for the client's border once it places the window.
TEST_F(X11WindowSystemTest, AFramePlacedAfterTheTimeOutIsStillExact) {
  system_ = std::make_unique<X11WindowSystem>(
      connection_, resolver_, nullptr,
      X11WindowSystemOptions{.selfBundleIdentifier = "", .writeTimeout = 0s});
  initialize();
  for (const char* border : {"1", "5"}) {
    launch({"--class", "fixture.Fixture", "--window", border, "--border", border});
  }
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);
  for (const auto& window : app->knownWindows()) {
    SCOPED_TRACE("border " + window->title());
    const Rect target{211, 163, 320, 240};
    (void)await(window->setFrame(target));
    EXPECT_TRUE(waitUntil([&] { return serverFrame(window) == target; })) << serverFrame(window);
  }
}

TEST_F(X11WindowSystemTest, FrameWrittenWhileMinimizedHoldsAfterRestoring) {
  initialize();
  launch({"--class", "fixture.Fixture", "--window", "One"});
  auto app = waitForWindows("org.example.Fixture", 1);
  ASSERT_TRUE(app);
  auto window = app->knownWindows()[0];

  auto minimized = await(window->setMinimized(true));
  ASSERT_TRUE(minimized.ok()) << minimized.error();
  EXPECT_TRUE(window->isMinimized());
  EXPECT_EQ(notifier_.all<winsys::WindowMinimizedChangedEvent>().size(), 1u);

  const Rect target{300, 220, 500, 350};
  ASSERT_TRUE(await(window->setFrame(target)).ok());
  EXPECT_EQ(window->frame(), target);

  auto restored = await(window->setMinimized(false));
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_EQ(window->frame(), target);
  EXPECT_EQ(serverFrame(window), target);
}

TEST_F(X11WindowSystemTest, CloseFailsWithoutDeleteProtocolAndClosesOtherwise) {
  initialize();
  auto& client =
      launch({"--class", "fixture.Fixture", "--window", "Stays", "--no-close", "--window", "Goes"});
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);
  auto stays = app->knownWindows()[0];
  auto goes = app->knownWindows()[1];

  auto refused = stays->close();
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(WindowSystemError::is(refused.error(), WindowSystemErrorCode::cannotClose));

  ASSERT_TRUE(goes->close().ok());
  ASSERT_TRUE(waitUntil([&] { return app->knownWindows().size() == 1; }));
  EXPECT_TRUE(sameWindow(notifier_.all<winsys::WindowDestroyedEvent>().back()->window, goes));
  EXPECT_FALSE(goes->close().ok());

  // With its last window closed the application runs on until its process ends.
  ASSERT_TRUE(WindowSystemError::is(stays->close().error(), WindowSystemErrorCode::cannotClose));
  client.kill();
  ASSERT_TRUE(waitUntil([&] { return !application("org.example.Fixture"); }));
  EXPECT_EQ(notifier_.types({"WindowDestroyedEvent", "ApplicationTerminatedEvent"}),
            (std::vector<std::string>{"WindowDestroyedEvent", "WindowDestroyedEvent",
                                      "ApplicationTerminatedEvent"}));
}

// Quitting a program with unsaved work asks each window to close, as its
// close button would, and never signals it: the program may keep its windows
// (where it asks whether to save), and nothing reports that it stayed.
TEST_F(X11WindowSystemTest, QuitAsksEveryWindowToCloseAndNeverSignals) {
  initialize();
  auto& editor = launch({"--class", "fixture.Fixture", "--unsaved", "--window", "Draft", "--window",
                         "Notes", "--window", "Palette", "--no-close"});
  auto app = waitForWindows("org.example.Fixture", 3);
  ASSERT_TRUE(app);

  app->quit();
  // A window without WM_DELETE_WINDOW gets no request: the window manager
  // would end the program for it. A close of the first window afterwards
  // takes the same way, so nothing the quit sent can come after it.
  ASSERT_TRUE(app->knownWindows()[0]->close().ok());
  std::vector<std::string> received;
  for (int i = 0; i < 3; ++i)
    received.push_back(editor.nextLine(support::kLoadedMachine));
  EXPECT_EQ(received, (std::vector<std::string>{"close Draft", "close Notes", "close Draft"}));

  // The program runs on with all its windows.
  EXPECT_EQ(::kill(editor.pid(), 0), 0);
  XSync(probe_->display(), False);
  EXPECT_EQ(xconn::windowsOf(*probe_, {editor.pid()}).size(), 3u);
  EXPECT_TRUE(sameApplication(application("org.example.Fixture"), app));
  EXPECT_EQ(app->knownWindows().size(), 3u);
}

TEST_F(X11WindowSystemTest, ApplicationWithoutWindowsRunsUntilItsProcessEnds) {
  initialize();
  auto& client = launch({"--class", "fixture.Fixture", "--window", "Only"});
  auto app = waitForWindows("org.example.Fixture", 1);
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->knownWindows()[0]->close().ok());
  ASSERT_TRUE(waitUntil([&] { return app->knownWindows().empty(); }));
  EXPECT_TRUE(application("org.example.Fixture"));
  EXPECT_TRUE(notifier_.all<winsys::ApplicationTerminatedEvent>().empty());

  client.kill();
  ASSERT_TRUE(waitUntil([&] { return !application("org.example.Fixture"); }));
  ASSERT_EQ(notifier_.all<winsys::ApplicationTerminatedEvent>().size(), 1u);
}

TEST_F(X11WindowSystemTest, HideIconifiesAllWindowsAndActivationShowsThemAgain) {
  initialize();
  auto& client = launch({"--class", "fixture.Fixture", "--window", "One", "--window", "Two"});
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);

  auto hidden = await(app->setHidden(true));
  ASSERT_TRUE(hidden.ok()) << hidden.error();
  EXPECT_TRUE(app->isHidden());
  for (const auto& w : app->knownWindows())
    EXPECT_TRUE(w->isMinimized()) << w->title();
  EXPECT_EQ(
      notifier_.types({"ApplicationIsHiddenChangedEvent", "WindowMinimizedChangedEvent"}),
      (std::vector<std::string>{"ApplicationIsHiddenChangedEvent", "WindowMinimizedChangedEvent",
                                "WindowMinimizedChangedEvent"}));

  platform::X11RunningApplications running(connection_, "app.Wendrix");
  ASSERT_TRUE(running.activate(client.pid(),
                               platform::activateAllWindows | platform::activateIgnoringOtherApps));
  // Shown again, and frontmost once the window manager's own focus changes
  // after the hide have settled too.
  ASSERT_TRUE(waitUntil([&] {
    auto windows = app->knownWindows();
    auto frontmost = notifier_.all<winsys::FrontmostApplicationChangedEvent>();
    return !app->isHidden() &&
           std::none_of(windows.begin(), windows.end(), [](auto& w) { return w->isMinimized(); }) &&
           !frontmost.empty() && sameApplication(frontmost.back()->application, app) &&
           running.frontmost() == client.pid() && running.isActive(client.pid()) == true;
  }));
  EXPECT_EQ(notifier_.all<winsys::ApplicationIsHiddenChangedEvent>().size(), 2u);
  EXPECT_TRUE(app->mainWindow());
}

// Window managers differ in how they raise and focus: what depends on it
// runs under each of them.
class X11WindowManagerTest : public X11WindowSystemTest,
                             public ::testing::WithParamInterface<std::string> {
 protected:
  std::string windowManager() const override { return GetParam(); }
};

std::string managerName(const ::testing::TestParamInfo<std::string>& manager) {
  return manager.param;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, X11WindowManagerTest,
                         ::testing::Values("openbox", "icewm"), managerName);

// A window manager that goes lets go of the windows as they were and
// empties the client list before its check window goes: the windows, shown
// or minimized, stay until their client closes them, also when a window
// manager comes back and lists them again.
TEST_P(X11WindowManagerTest, WindowsStayWhileTheWindowManagerIsGone) {
  initialize();
  auto& client = launch({"--class", "fixture.Fixture", "--window", "Shown", "--window", "Down"});
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);
  ASSERT_TRUE(await(app->knownWindows()[1]->setMinimized(true)).ok());
  std::ostringstream log;
  X11AccessibilityTrust trust(connection_, log);
  XSession::WindowManagerAway away;
  ASSERT_TRUE(waitUntil([&] { return !trust.checkIsProcessTrusted(false); }));
  // What else the window manager's end brings.
  waitUntil([] { return false; }, 300ms);
  EXPECT_EQ(app->knownWindows().size(), 2u);
  EXPECT_TRUE(notifier_.all<winsys::WindowDestroyedEvent>().empty());

  ASSERT_TRUE(away.bringBack());
  ASSERT_TRUE(XSession::shared().waitForClientCount(2, support::kLoadedMachine));
  waitUntil([] { return false; }, 300ms);
  EXPECT_EQ(app->knownWindows().size(), 2u);
  EXPECT_TRUE(notifier_.all<winsys::WindowDestroyedEvent>().empty());
  EXPECT_EQ(state_->runningApplications().size(), 1u);

  // A window its client closes still goes.
  client.kill();
  EXPECT_TRUE(waitUntil([&] { return state_->runningApplications().empty(); }));
}

// A window that cannot take the focus, minimized and restored as a restore
// does it (frame, then shown, then its application activated): shown again,
// it counts as in front, whether or not the window manager raises it, and
// the activation ends at once, on virtual time that never moves.
TEST_P(X11WindowManagerTest, AnApplicationThatCannotTakeTheFocusIsFrontmostOnceShown) {
  initialize();
  auto& clock = launch({"--class", "fixture.Fixture", "--window", "Clock", "--no-focus"});
  auto app = waitForWindows("org.example.Fixture", 1);
  ASSERT_TRUE(app);
  auto& other = launch({"--class", "other.Other", "--window", "Other"});
  ASSERT_TRUE(waitForWindows("org.example.Other", 1));
  ASSERT_TRUE(waitUntil([&] { return system_->frontmostProcess() == other.pid(); }));
  auto window = app->knownWindows()[0];
  ASSERT_TRUE(await(window->setMinimized(true)).ok());
  EXPECT_EQ(system_->frontmostProcess(), other.pid());

  platform::X11RunningApplications running(
      connection_, "app.Wendrix", [&](std::int32_t pid) { return system_->processesOf(pid); },
      [&] { return system_->frontmostProcess(); });
  dispatch::ManualQueue virtualTime;
  rx::QueueScheduler scheduler(virtualTime);
  auto queue = ActivationQueue::make(notifier_.frontmostIds.asObservable(), running, scheduler);
  const auto started = std::chrono::steady_clock::now();
  const Rect target{260, 180, 300, 200};
  ASSERT_TRUE(await(window->setFrame(target)).ok());
  ASSERT_TRUE(await(window->setMinimized(false)).ok());
  int done = 0;
  auto subscription =
      queue->activateApp("org.example.Fixture", clock.pid()).subscribe([&](const rx::Unit&) {
        ++done;
      });
  ASSERT_TRUE(waitUntil([&] { return done == 1; }, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(virtualTime.elapsed(), dispatch::Duration::zero());
  EXPECT_EQ(system_->frontmostProcess(), clock.pid());
  EXPECT_EQ(running.isActive(clock.pid()), true);
  EXPECT_EQ(serverFrame(window), target);
  auto front = notifier_.all<winsys::FrontmostApplicationChangedEvent>();
  ASSERT_FALSE(front.empty());
  EXPECT_TRUE(sameApplication(front.back()->application, app));

  // Activating the other program puts it in front again.
  ASSERT_TRUE(running.activate(other.pid(), platform::activateIgnoringOtherApps));
  EXPECT_TRUE(waitUntil([&] { return system_->frontmostProcess() == other.pid(); }));
  subscription.dispose();
}

// A window that cannot take the focus (WM_HINTS input False, no
// WM_TAKE_FOCUS, as xclock) never becomes the active window. Shown and asked
// to activate, its application counts as frontmost whether or not the window
// manager raises it, so the activation ends a grace time after the request:
// on virtual time, without its time limit coming near. A window kept above all others (as the
// status icon's stand-in) does not stand in the way.
TEST_P(X11WindowManagerTest, AnApplicationThatCannotTakeTheFocusIsFrontmostOnceActivated) {
  initialize();
  launch({"--class", "tool.Badge", "--window", "Badge", "--type", "utility", "--above",
          "--geometry", "40x40+0+0"});
  auto& clock = launch({"--class", "fixture.Fixture", "--window", "Clock", "--no-focus"});
  ASSERT_TRUE(waitForWindows("org.example.Fixture", 1));
  auto& other = launch({"--class", "other.Other", "--window", "Other"});
  ASSERT_TRUE(waitForWindows("org.example.Other", 1));
  ASSERT_TRUE(waitUntil([&] { return system_->frontmostProcess() == other.pid(); }));
  platform::X11RunningApplications running(
      connection_, "app.Wendrix", [&](std::int32_t pid) { return system_->processesOf(pid); },
      [&] { return system_->frontmostProcess(); });
  EXPECT_EQ(running.isActive(clock.pid()), false);

  dispatch::ManualQueue virtualTime;
  rx::QueueScheduler scheduler(virtualTime);
  auto queue = ActivationQueue::make(notifier_.frontmostIds.asObservable(), running, scheduler);
  int done = 0;
  std::vector<rx::Disposable> subscriptions;
  auto activate = [&] {
    subscriptions.push_back(
        queue->activateApp("org.example.Fixture", clock.pid()).subscribe([&](const rx::Unit&) {
          ++done;
        }));
  };
  activate();
  ASSERT_TRUE(waitUntil([&] { return system_->frontmostProcess() == clock.pid(); }));
  ASSERT_FALSE(notifier_.all<winsys::FrontmostApplicationChangedEvent>().empty());
  auto front = notifier_.all<winsys::FrontmostApplicationChangedEvent>().back()->application;
  EXPECT_TRUE(sameApplication(front, application("org.example.Fixture")));
  EXPECT_EQ(running.isActive(clock.pid()), true);
  EXPECT_EQ(running.isActive(other.pid()), false);
  // Not focused: the active window is still the other program's.
  EXPECT_EQ(xconn::processOf(*probe_, xconn::activeWindow(*probe_)), other.pid());
  virtualTime.runUntilIdle();
  EXPECT_EQ(done, 0);
  virtualTime.advance(kActivationGrace);
  EXPECT_EQ(done, 1);

  // In front already, it counts as frontmost: its next turn ends at once, and
  // the activation after it goes out without waiting.
  activate();
  int otherDone = 0;
  subscriptions.push_back(
      queue->activateApp("org.example.Other", other.pid()).subscribe([&](const rx::Unit&) {
        ++otherDone;
      }));
  ASSERT_TRUE(waitUntil([&] { return system_->frontmostProcess() == other.pid(); }));
  virtualTime.advance(kActivationGrace);
  EXPECT_EQ(otherDone, 1);
  EXPECT_EQ(virtualTime.elapsed(), 2 * kActivationGrace);
  for (auto& subscription : subscriptions)
    subscription.dispose();
}

// A window the user put on another virtual desktop is brought to the current
// one when it is placed and shown, at its frame and at once (the window
// manager keeps it unmapped, and may call it iconic, which showing it does
// not change); a window on every desktop stays there.
TEST_P(X11WindowManagerTest, AWindowOnAnotherDesktopIsPlacedOnTheCurrentOne) {
  initialize();
  launch({"--class", "fixture.Fixture", "--window", "Away", "--window", "Everywhere"});
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);
  Display* d = probe_->display();
  const Atom onDesktop = XInternAtom(d, "_NET_WM_DESKTOP", False);
  auto desktopOf = [&](::Window xid) {
    auto values = xconn::readValues(*probe_, xid, onDesktop, XA_CARDINAL);
    return values && !values->empty() ? values->front() : 0xFFFFFFFEUL;
  };
  const auto current = xconn::readValues(
      *probe_, probe_->root(), XInternAtom(d, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL);
  ASSERT_TRUE(current && !current->empty());
  const unsigned long here = current->front();
  const unsigned long elsewhere = here == 0 ? 1 : 0;
  struct Case {
    WindowPtr window;
    unsigned long movedTo;
    unsigned long expected;
    Rect target;
  };
  const std::vector<Case> cases{
      {app->knownWindows()[0], elsewhere, here, Rect{120, 90, 330, 210}},
      {app->knownWindows()[1], 0xFFFFFFFF, 0xFFFFFFFF, Rect{520, 300, 280, 190}}};
  for (const Case& c : cases) {
    const ::Window xid = xidOf(c.window);
    xconn::sendRootMessage(*probe_, xid, onDesktop, {static_cast<long>(c.movedTo), 2});
    XFlush(d);
    ASSERT_TRUE(waitUntil([&] { return desktopOf(xid) == c.movedTo; })) << c.window->title();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window->title());
    const ::Window xid = xidOf(c.window);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(await(c.window->setFrame(c.target)).ok());
    ASSERT_TRUE(await(c.window->setMinimized(false)).ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(desktopOf(xid), c.expected);
    EXPECT_TRUE(waitUntil([&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(d, xid, &attributes) && attributes.map_state == IsViewable &&
             serverFrame(c.window) == c.target;
    })) << serverFrame(c.window);
    EXPECT_FALSE(c.window->isMinimized());
  }
}

TEST_F(X11WindowSystemTest, WriteToWindowDestroyedMeanwhileRejects) {
  initialize();
  launch({"--class", "fixture.Fixture", "--window", "One", "--window", "Two"});
  auto app = waitForWindows("org.example.Fixture", 2);
  ASSERT_TRUE(app);
  auto one = app->knownWindows()[0];
  auto two = app->knownWindows()[1];
  Display* d = probe_->display();

  // The window goes before the backend has heard of it: the frame request
  // still goes out, and the write is rejected once the destruction arrives.
  XDestroyWindow(d, xidOf(one));
  XSync(d, False);
  auto result = await(one->setFrame(Rect{10, 20, 200, 100}));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(WindowSystemError::is(result.error(), WindowSystemErrorCode::invalidObject));

  // A request straight to a window that is already gone (BadWindow) rejects
  // too, and the process lives on.
  ASSERT_TRUE(await(two->setMinimized(true)).ok());
  XDestroyWindow(d, xidOf(two));
  XSync(d, False);
  auto shown = await(two->setMinimized(false));
  ASSERT_FALSE(shown.ok());
  EXPECT_TRUE(WindowSystemError::is(shown.error(), WindowSystemErrorCode::invalidObject));
  EXPECT_TRUE(waitUntil([&] { return app->knownWindows().empty(); }));
}

TEST_F(X11WindowSystemTest, NewWindowKeystrokeOpensAWindow) {
  initialize();
  auto& client = launch({"--class", "fixture.Fixture", "--window", "One"});
  ASSERT_TRUE(waitForWindows("org.example.Fixture", 1));
  const std::uint16_t kN = 45;
  const std::uint64_t kCommand = 0x100000;

  // Sent to the process's window, and through XTest after activating it:
  // while another program is active, the keystroke still reaches only its own.
  auto& other = launch({"--class", "fixture.Other", "--window", "Other"});
  ASSERT_TRUE(waitForWindows("org.example.Other", 1));
  platform::X11RunningApplications running(connection_, "app.Wendrix");
  std::size_t expected = 1;
  for (auto delivery :
       {platform::X11Keyboard::Delivery::sendEvent, platform::X11Keyboard::Delivery::xtest}) {
    SCOPED_TRACE(static_cast<int>(delivery));
    ASSERT_TRUE(running.activate(other.pid(), platform::activateIgnoringOtherApps));
    ASSERT_TRUE(waitUntil([&] { return running.isActive(other.pid()) == true; }));
    platform::X11Keyboard keyboard(connection_, {}, delivery);
    ASSERT_TRUE(keyboard.post({client.pid(), kN, kCommand, true}).ok());
    ASSERT_TRUE(keyboard.post({client.pid(), kN, kCommand, false}).ok());
    auto app = waitForWindows("org.example.Fixture", ++expected);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->knownWindows().back()->title(), "New Window " + std::to_string(expected - 1));
    // The window manager activates the new window once it has mapped it;
    // waited for, so that it does not take the focus from the next step's.
    EXPECT_TRUE(waitUntil([&] { return running.isActive(client.pid()) == true; }));
  }
  EXPECT_EQ(application("org.example.Other")->knownWindows().size(), 1u);
  // Keystrokes to two programs one after the other each reach their own.
  platform::X11Keyboard keyboard(connection_);
  for (std::int32_t pid : {other.pid(), client.pid()}) {
    ASSERT_TRUE(keyboard.post({pid, kN, kCommand, true}).ok());
    ASSERT_TRUE(keyboard.post({pid, kN, kCommand, false}).ok());
  }
  EXPECT_TRUE(waitForWindows("org.example.Other", 2));
  EXPECT_TRUE(waitForWindows("org.example.Fixture", ++expected));

  // A key without an X counterpart cannot be made; a process without windows
  // is not an error.
  EXPECT_FALSE(keyboard.post({client.pid(), 10, 0, true}).ok());
  EXPECT_TRUE(keyboard.post({999999, kN, kCommand, true}).ok());
}

TEST_F(X11WindowSystemTest, TrustFollowsTheWindowManager) {
  std::ostringstream log;
  X11AccessibilityTrust trust(connection_, log);
  int changes = 0;
  trust.addChangeObserver([&] { ++changes; });
  EXPECT_TRUE(trust.checkIsProcessTrusted(true));
  EXPECT_EQ(log.str(), "");

  XSession::WindowManagerAway away;
  EXPECT_TRUE(waitUntil([&] { return changes > 0; }));
  EXPECT_FALSE(trust.checkIsProcessTrusted(true));
  EXPECT_NE(log.str(), "");
  auto refused = await(system_->initialize(notifier_));
  EXPECT_FALSE(refused.ok());

  ASSERT_TRUE(away.bringBack());
  EXPECT_TRUE(waitUntil([&] { return trust.checkIsProcessTrusted(false); }));
}

// A private X server without a window manager, and a connection to it on a
// main loop.
class PrivateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::shared().available()) {
      WENDRIX_NO_X_SERVER(XSession::shared().problem());
    }
    server = x11test::PrivateServer::start();
    ASSERT_TRUE(server);
    auto made = dispatch::MainLoop::create();
    ASSERT_TRUE(made.ok());
    loop = std::move(made).value();
    auto opened = xconn::Connection::open(*loop, server->display());
    ASSERT_TRUE(opened.ok());
    connection = opened.value();
  }

  std::unique_ptr<x11test::PrivateServer> server;
  std::unique_ptr<dispatch::MainLoop> loop;
  std::shared_ptr<xconn::Connection> connection;
};

// A window manager that starts frames each window, places it, then lists
// it: a window it has framed but not listed yet may still move, so access
// waits for the list, not only for the root to hold no client.
TEST_F(PrivateServerTest, AccessWaitsUntilANewManagerListsTheFollowedWindows) {
  Display* manager = XOpenDisplay(server->display().c_str());
  ASSERT_TRUE(manager);
  const Window root = DefaultRootWindow(manager);
  auto atom = [&](const char* name) { return XInternAtom(manager, name, False); };
  auto setWindows = [&](Window on, const char* property, std::vector<Window> windows) {
    XChangeProperty(manager, on, atom(property), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(windows.data()),
                    static_cast<int>(windows.size()));
  };
  // A client the last manager left shown at the root.
  const Window client = XCreateSimpleWindow(manager, root, 300, 200, 50, 40, 0, 0, 0);
  long normal[2] = {NormalState, None};
  XChangeProperty(manager, client, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(normal), 2);
  XMapWindow(manager, client);
  XSync(manager, False);

  std::ostringstream log;
  const std::vector<::Window> followed = {client};
  X11AccessibilityTrust trust(connection, log, [&] { return followed; });
  EXPECT_FALSE(trust.checkIsProcessTrusted(false));
  // Every root event the trust has handled before this listener sees the
  // marker.
  struct Marker final : xconn::ConnectionListener {
    Atom atom = None;
    bool seen = false;
    void onEvent(const XEvent& event) override {
      seen = seen || (event.type == PropertyNotify && event.xproperty.atom == atom);
    }
  } marker;
  marker.atom = atom("WENDRIX_TEST_MARK");
  connection->addListener(&marker);
  auto handled = [&] {
    marker.seen = false;
    XChangeProperty(manager, root, marker.atom, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
    XSync(manager, False);
    return loop->runUntil([&] { return marker.seen; }, support::kLoadedMachine);
  };

  // The manager starts, frames the client and lists nothing yet.
  const Window check = XCreateSimpleWindow(manager, root, -10, -10, 1, 1, 0, 0, 0);
  setWindows(check, "_NET_SUPPORTING_WM_CHECK", {check});
  setWindows(root, "_NET_SUPPORTING_WM_CHECK", {check});
  const Window frame = XCreateSimpleWindow(manager, root, 0, 0, 52, 62, 0, 0, 0);
  XReparentWindow(manager, client, frame, 1, 20);
  XMapWindow(manager, frame);
  setWindows(root, "_NET_CLIENT_LIST", {});
  ASSERT_TRUE(handled());
  EXPECT_FALSE(trust.checkIsProcessTrusted(false));

  // Placed and listed: access.
  XMoveWindow(manager, frame, 299, 180);
  setWindows(root, "_NET_CLIENT_LIST", {client});
  ASSERT_TRUE(handled());
  EXPECT_TRUE(trust.checkIsProcessTrusted(false));

  connection->removeListener(&marker);
  XCloseDisplay(manager);
}

TEST_F(PrivateServerTest, LostServerBreaksTheConnectionWithoutEndingTheProcess) {
  // Connections without a loop learn of the loss only when they next talk to
  // the server: one through a reply (XCB), one through a round trip (Xlib).
  auto replies = xconn::Connection::open(server->display());
  auto roundTrips = xconn::Connection::open(server->display());
  ASSERT_TRUE(replies.ok() && roundTrips.ok());
  std::ostringstream log;
  X11AccessibilityTrust trust(connection, log);
  EXPECT_FALSE(trust.checkIsProcessTrusted(false));  // no window manager here
  int changes = 0;
  trust.addChangeObserver([&] { ++changes; });

  server->kill();
  EXPECT_TRUE(loop->runUntil([&] { return connection->broken(); }, support::kLoadedMachine));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(trust.checkIsProcessTrusted(false));

  // The platform services fail softly on a lost connection as well.
  platform::X11RunningApplications running(replies.value(), "app.Wendrix");
  EXPECT_EQ(running.frontmost(), std::nullopt);
  EXPECT_TRUE(replies.value()->broken());
  platform::X11Keyboard keyboard(replies.value());
  EXPECT_FALSE(keyboard.post({::getpid(), 45, 0, true}).ok());
  EXPECT_FALSE(roundTrips.value()->run([](Display* d) { XNoOp(d); }));
  EXPECT_TRUE(roundTrips.value()->broken());
}

}  // namespace
}  // namespace wendrix::x11
