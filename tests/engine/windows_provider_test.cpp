/*
 * Tests WindowsProvider against a fake desktop whose work runs on a manual queue, so each test
 * moves virtual time and drains queued work itself. Going by these tests, the provider checks
 * accessibility trust, checks again 100 ms after a trust change, and starts the window system once
 * trusted. From the resulting state it derives the state, application-list and per-identifier
 * application streams. Each test subscribes through record(), which stores the values and the
 * error in a shared Recording. It then drives the desktop and compares what arrived.
 */
#include "engine/windows_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/manual_queue.h"
#include "rx/scheduler.h"
#include "winsys/errors.h"
#include "winsys/fake/fake_desktop.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using winsys::ApplicationPtr;
using winsys::StatePtr;
using winsys::fake::AppSetup;
using winsys::fake::FakeApplication;
using winsys::fake::FakeDesktop;
using winsys::fake::WindowSetup;
using winsys::fake::WriteScript;

// Every value and the error of one subscription.
template <class T>
struct Recording {
  // Values in arrival order; the error is set at most once by the error callback.
  std::vector<T> values;
  std::optional<base::Error> error;
  // Kept here so a test can dispose one subscription early; the fixture's bag also holds it.
  rx::Disposable subscription;
};

// The bundle identifiers of a list, "-" for none.
std::vector<std::string> ids(const ApplicationList& apps) {
  // Keeps the order of the list, so tests compare launch order as well as membership.
  std::vector<std::string> result;
  for (const auto& app : apps)
    result.push_back(app->bundleIdentifier().value_or("-"));
  return result;
}

// Gives "none" for a null pointer, unlike "-" for an application without an identifier, so an
// absent application and an anonymous one are told apart.
std::string idOf(const ApplicationPtr& app) {
  return app ? app->bundleIdentifier().value_or("-") : "none";
}

class WindowsProviderTest : public ::testing::Test {
 protected:
  // Works for any stream type the provider exposes: lists, states, booleans and single
  // applications.
  template <class T>
  std::shared_ptr<Recording<T>> record(const rx::Observable<T>& stream) {
    auto r = std::make_shared<Recording<T>>();
    // The callbacks hold only a weak pointer and check it on each call. A value or error arriving
    // after the test has released the Recording is therefore dropped rather than written into
    // freed memory.
    std::weak_ptr<Recording<T>> weak = r;
    r->subscription = stream.subscribe(
        [weak](const T& v) {
          if (auto recording = weak.lock()) recording->values.push_back(v);
        },
        [weak](const base::Error& e) {
          if (auto recording = weak.lock()) recording->error = e;
        });
    // Adding to the bag ends the subscription at fixture teardown even when the test never
    // disposes it.
    r->subscription.disposed(bag);
    return r;
  }

  // Windows are titled "w0", "w1" and so on; with the default of one, the editor has a single
  // window "w0".
  std::shared_ptr<FakeApplication> launchEditor(int windows = 1) {
    std::vector<WindowSetup> setups;
    for (int i = 0; i < windows; ++i)
      setups.push_back(WindowSetup::titled("w" + std::to_string(i)));
    return desktop.launch(AppSetup::withId("org.example.Editor"), setups);
  }

  // Members are built in declaration order and destroyed in reverse, and that order matters. The
  // scheduler and desktop take the queue, and the provider takes the desktop's parts and the
  // scheduler, so each must come after what it uses.
  dispatch::ManualQueue queue;
  rx::QueueScheduler scheduler{queue};
  FakeDesktop desktop{queue};
  WindowsProvider provider{desktop.windowSystem(), desktop.trust(), desktop.bundles(), scheduler};
  // Ends every recording before the provider goes.
  rx::DisposeBag bag;
};

TEST_F(WindowsProviderTest, NothingWithoutAccessUntilItIsGrantedLate) {
  desktop.trust().setTrusted(false);
  launchEditor();
  // All three subscriptions exist before any queued work runs, so each sees the very first outcome
  // of the trust check.
  auto running = record(provider.runningApplicationsStream());
  auto withWindows = record(provider.appsWithWindowsStream());
  auto editor = record(provider.application("org.example.Editor"));
  queue.runUntilIdle();
  EXPECT_TRUE(running->values.empty());
  EXPECT_TRUE(withWindows->values.empty());
  EXPECT_TRUE(editor->values.empty());
  // Lacking access is not an error: the streams stay silent and stay open.
  EXPECT_FALSE(running->error);
  EXPECT_EQ(desktop.initializations(), 0);
  EXPECT_EQ(desktop.trust().prompts(), 1) << "the first check may ask the user";

  desktop.trust().setTrusted(true);
  // The re-check falls due at 100 ms. At 99 ms it is still pending, and the extra 1 ms makes it
  // due; runUntilIdle then runs the initialization it queues.
  queue.advance(99ms);
  EXPECT_EQ(desktop.initializations(), 0) << "the re-check waits 0.1 s";
  queue.advance(1ms);
  queue.runUntilIdle();
  EXPECT_EQ(desktop.initializations(), 1);
  EXPECT_EQ(desktop.trust().prompts(), 1) << "re-checks do not prompt";
  ASSERT_EQ(running->values.size(), 1u);
  EXPECT_EQ(ids(running->values[0]), std::vector<std::string>{"org.example.Editor"});
  ASSERT_EQ(withWindows->values.size(), 1u);
  EXPECT_EQ(ids(withWindows->values[0]), std::vector<std::string>{"org.example.Editor"});
  ASSERT_EQ(editor->values.size(), 1u);
  EXPECT_EQ(idOf(editor->values[0]), "org.example.Editor");
}

TEST_F(WindowsProviderTest, EveryNotificationChecksAgainAndInitializesAgain) {
  // Recording the access stream too lets the test count trust checks as well as initializations.
  auto access = record(provider.accessibilityAccessStream());
  auto states = record(provider.swindlerStream());
  queue.runUntilIdle();
  ASSERT_EQ(states->values.size(), 1u);
  EXPECT_EQ(desktop.initializations(), 1);

  // All ten notifications are posted before time moves, so their re-checks all fall due together
  // at the 100 ms mark. The count works out as 1 initial plus 10 re-checks, giving 11 access
  // values and 11 initializations.
  for (int i = 0; i < 10; ++i)
    desktop.trust().postChange();
  queue.advance(100ms);
  queue.runUntilIdle();
  EXPECT_EQ(access->values, std::vector<bool>(11, true)) << "one value per notification";
  EXPECT_EQ(desktop.initializations(), 11);
  // Each initialization replaced the one before it; the last one's state
  // arrives.
  EXPECT_EQ(states->values.size(), 2u);
}

TEST_F(WindowsProviderTest, RevokedAndGrantedAgainKeepsLastValuesThenReinitializes) {
  auto app = launchEditor();
  auto states = record(provider.swindlerStream());
  auto withWindows = record(provider.appsWithWindowsStream());
  queue.runUntilIdle();
  ASSERT_EQ(states->values.size(), 1u);
  ASSERT_EQ(withWindows->values.size(), 1u);

  // Revoking posts a change, so the 100 ms re-check sees no trust.
  desktop.trust().setTrusted(false);
  queue.advance(100ms);
  queue.runUntilIdle();
  // The streams neither complete nor error, so subscribers keep their last state and list through
  // the gap.
  EXPECT_EQ(states->values.size(), 1u) << "no state without access";
  EXPECT_EQ(withWindows->values.size(), 1u);
  EXPECT_FALSE(states->error);
  EXPECT_FALSE(withWindows->error);

  desktop.trust().setTrusted(true);
  queue.advance(100ms);
  queue.runUntilIdle();
  ASSERT_EQ(states->values.size(), 2u);
  EXPECT_NE(states->values[0], states->values[1]) << "a new state";
  ASSERT_EQ(withWindows->values.size(), 2u);
  ASSERT_EQ(withWindows->values[1].size(), 1u);
  // sameApplication compares identity across states; the pointers may differ while the application
  // is the same.
  EXPECT_TRUE(winsys::sameApplication(withWindows->values[1][0], withWindows->values[0][0]));
}

TEST_F(WindowsProviderTest, ReinitializationKeepsIdentityAndEarlierStatesStayLive) {
  // Two windows, so the comparison at index 1 checks more than the first window.
  auto app = launchEditor(2);
  auto states = record(provider.swindlerStream());
  queue.runUntilIdle();
  desktop.trust().postChange();
  queue.advance(100ms);
  queue.runUntilIdle();
  ASSERT_EQ(states->values.size(), 2u);
  const StatePtr before = states->values[0];
  const StatePtr after = states->values[1];

  const auto oldApps = before->runningApplications();
  const auto newApps = after->runningApplications();
  ASSERT_EQ(oldApps.size(), 1u);
  ASSERT_EQ(newApps.size(), 1u);
  EXPECT_TRUE(winsys::sameApplication(oldApps[0], newApps[0]));
  const auto oldWindows = oldApps[0]->knownWindows();
  const auto newWindows = newApps[0]->knownWindows();
  ASSERT_EQ(oldWindows.size(), 2u);
  ASSERT_EQ(newWindows.size(), 2u);
  EXPECT_TRUE(winsys::sameWindow(oldWindows[1], newWindows[1]));

  // This launch comes after the replacement state exists. The earlier state still counts the new
  // application, so replaced states keep following the desktop.
  desktop.launch(AppSetup::withId("org.example.Viewer"));
  EXPECT_EQ(before->runningApplications().size(), 2u);
}

TEST_F(WindowsProviderTest, FailedInitializationEndsTheStateForEveryLaterSubscriber) {
  auto first = record(provider.swindlerStream());
  queue.runUntilIdle();
  ASSERT_EQ(first->values.size(), 1u);

  const auto failure = winsys::WindowSystemError::make(winsys::WindowSystemErrorCode::failed);
  // The scripted rejection applies to the next initialization, which this notification causes 100
  // ms later.
  desktop.scriptInitialization(WriteScript::rejected(failure));
  desktop.trust().postChange();
  queue.advance(100ms);
  queue.runUntilIdle();
  ASSERT_TRUE(first->error);
  EXPECT_EQ(*first->error, failure);

  // No queue run happens before these checks. A late subscriber gets the last good state and then
  // the failure at once, and so does a derived list stream.
  auto later = record(provider.swindlerStream());
  EXPECT_EQ(later->values.size(), 1u) << "the last state, then the error";
  ASSERT_TRUE(later->error);
  EXPECT_EQ(*later->error, failure);
  auto list = record(provider.runningApplicationsStream());
  EXPECT_TRUE(list->error);
}

TEST_F(WindowsProviderTest, ARecheckScheduledBeforeDisposalNeverRuns) {
  auto access = record(provider.accessibilityAccessStream());
  // This queues a re-check 100 ms out, which the disposal below must cancel.
  desktop.trust().postChange();
  // Disposing the only subscriber removes the trust observer, so nothing would react to later
  // changes either.
  access->subscription.dispose();
  EXPECT_EQ(desktop.trust().observerCount(), 0u);
  const int checks = desktop.trust().checks();
  queue.advance(1s);
  // A full second passes, well beyond the 100 ms delay, and the check count is unchanged.
  EXPECT_EQ(desktop.trust().checks(), checks);
  // Only the value from the first check survives.
  EXPECT_EQ(access->values.size(), 1u);
}

TEST_F(WindowsProviderTest, ListsFollowTheirEvents) {
  auto app = launchEditor();
  auto running = record(provider.runningApplicationsStream());
  auto withWindows = record(provider.appsWithWindowsStream());
  auto including = record(provider.appsIncludingWindowsStream());
  queue.runUntilIdle();
  ASSERT_EQ(withWindows->values.size(), 1u);

  // A title change is a change for the detailed list only; every emission
  // carries the list, changed or not.
  desktop.setTitle(app->windows()[0], "renamed");
  // No queue run follows the desktop calls in this test, so each list update must arrive within
  // the call itself.
  EXPECT_EQ(withWindows->values.size(), 1u);
  EXPECT_EQ(including->values.size(), 2u);
  EXPECT_EQ(running->values.size(), 1u);

  // Hiding takes the application out of both filtered lists; showing brings
  // it back.
  desktop.setHidden(app, true);
  // Both filtered lists emit an empty list rather than skipping the update, while the running list
  // does not emit at all.
  EXPECT_TRUE(withWindows->values.back().empty());
  EXPECT_TRUE(including->values.back().empty());
  EXPECT_EQ(running->values.size(), 1u);
  desktop.setHidden(app, false);
  EXPECT_EQ(ids(withWindows->values.back()), std::vector<std::string>{"org.example.Editor"});
  EXPECT_EQ(ids(including->values.back()), std::vector<std::string>{"org.example.Editor"});

  // The last window closing takes it out too; the running list keeps it.
  desktop.destroyWindow(app->windows()[0]);
  EXPECT_TRUE(withWindows->values.back().empty());
  // The Viewer has no windows, so it joins only the running list, after the Editor in launch
  // order.
  desktop.launch(AppSetup::withId("org.example.Viewer"));
  EXPECT_EQ(ids(running->values.back()),
            (std::vector<std::string>{"org.example.Editor", "org.example.Viewer"}));
}

TEST_F(WindowsProviderTest, TheFilterLeavesOutAgentsHiddenApplicationsAndThoseWithoutWindows) {
  struct Case {
    const char* id;
    // Only a numeric or boolean true-like value makes an agent; the string "1", 0 and false are
    // listed like an undeclared key.
    std::optional<coding::Value> uiElement;  // LSUIElement, when declared
    bool hidden;
    int windows;
    bool listed;
  };
  // Each row launches one application. listed says whether it appears in both filtered lists,
  // which keep launch order.
  const Case cases[] = {
      {"agent.int", coding::Value(1), false, 2, false},
      {"agent.bool", coding::Value(true), false, 1, false},
      {"agent.double", coding::Value(1.0), false, 1, false},
      {"regular.zero", coding::Value(0), false, 1, true},
      {"regular.false", coding::Value(false), false, 1, true},
      {"regular.string", coding::Value("1"), false, 1, true},
      {"regular.undeclared", std::nullopt, false, 1, true},
      {"hidden", std::nullopt, true, 1, false},
      {"windowless", std::nullopt, false, 0, false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    AppSetup setup = AppSetup::withId(c.id);
    coding::Dictionary info;
    if (c.uiElement) info.set("LSUIElement", *c.uiElement);
    setup.withInfo(info);
    if (c.hidden) setup.asHidden();
    // c.windows copies of one titled setup; zero gives a windowless application.
    std::vector<WindowSetup> windows(c.windows, WindowSetup::titled("w"));
    desktop.launch(setup, windows);
    if (c.listed) expected.push_back(c.id);
  }
  // Without an identifier or a bundle, windows are enough.
  desktop.launch(AppSetup{}, {WindowSetup::titled("w")});
  expected.push_back("-");

  auto withWindows = record(provider.appsWithWindowsStream());
  auto including = record(provider.appsIncludingWindowsStream());
  auto running = record(provider.runningApplicationsStream());
  queue.runUntilIdle();
  ASSERT_FALSE(withWindows->values.empty());
  EXPECT_EQ(ids(withWindows->values.back()), expected);
  EXPECT_EQ(ids(including->values.back()), expected);
  // The running list ignores the filter: nine cases plus the anonymous launch make ten.
  EXPECT_EQ(running->values.back().size(), std::size(cases) + 1);
}

TEST_F(WindowsProviderTest, ApplicationStreamFollowsLaunchAndTermination) {
  auto editor = record(provider.application("org.example.Editor"));
  queue.runUntilIdle();
  ASSERT_EQ(editor->values.size(), 1u);
  // An identifier with no running application starts with a null value, not silence.
  EXPECT_EQ(editor->values[0], nullptr);

  desktop.launch(AppSetup::withId("org.example.Viewer"));
  auto app = launchEditor();
  // The Viewer launch added nothing: only the identifier asked for causes values, here the initial
  // null plus the Editor.
  ASSERT_EQ(editor->values.size(), 2u);
  EXPECT_TRUE(winsys::sameApplication(editor->values[1], app));

  desktop.terminate(app);
  ASSERT_EQ(editor->values.size(), 3u);
  EXPECT_EQ(editor->values[2], nullptr);

  // A running application is the first value.
  auto viewer = record(provider.application("org.example.Viewer"));
  // No queue run is needed; the current application comes on subscribe.
  ASSERT_EQ(viewer->values.size(), 1u);
  EXPECT_EQ(idOf(viewer->values[0]), "org.example.Viewer");
}

TEST_F(WindowsProviderTest, OneApplicationStreamPerIdentifierWhileHeld) {
  // An optional, so the test can drop its own copy of the observable later and leave only
  // subscriptions holding the stream.
  auto stream = std::make_optional(provider.application("org.example.Editor"));
  auto first = record(*stream);
  queue.runUntilIdle();
  auto second = record(provider.application("org.example.Editor"));
  EXPECT_EQ(provider.heldApplicationStreams(), 1u);
  // The second call returns the same stream, which replays its last value to the new subscriber.
  EXPECT_EQ(second->values.size(), 1u) << "replayed by the shared stream";

  auto app = launchEditor();
  EXPECT_EQ(first->values.size(), 2u);
  EXPECT_EQ(second->values.size(), 2u);

  // A subscription alone holds the stream, so later calls still share it
  // and its updates keep coming.
  stream.reset();
  auto third = record(provider.application("org.example.Editor"));
  // The count stays at 1, so the third subscriber joined the existing stream rather than a new
  // one.
  EXPECT_EQ(provider.heldApplicationStreams(), 1u);
  desktop.terminate(app);
  EXPECT_EQ(first->values.back(), nullptr);
  EXPECT_EQ(third->values.back(), nullptr);

  // Once nothing holds it, the next call makes a new stream.
  first->subscription.dispose();
  second->subscription.dispose();
  third->subscription.dispose();
  // The count falls to zero only when the last subscription ends.
  EXPECT_EQ(provider.heldApplicationStreams(), 0u);
  auto fresh = record(provider.application("org.example.Editor"));
  EXPECT_EQ(provider.heldApplicationStreams(), 1u);
  launchEditor();
  EXPECT_EQ(idOf(fresh->values.back()), "org.example.Editor");
}

TEST_F(WindowsProviderTest, WarmUpStartsTheWindowSystem) {
  // Nothing is subscribed yet; warmUp alone queues the initialization.
  provider.warmUp();
  queue.runUntilIdle();
  EXPECT_EQ(desktop.initializations(), 1);
  auto states = record(provider.swindlerStream());
  EXPECT_FALSE(states->values.empty()) << "replayed without waiting";
}

TEST_F(WindowsProviderTest, KnownWindowsFollowTheApplicationsOwnWindows) {
  auto app = launchEditor();
  auto other = desktop.launch(AppSetup::withId("org.example.Viewer"), {WindowSetup::titled("v")});
  auto states = record(provider.swindlerStream());
  queue.runUntilIdle();

  auto counts = std::make_shared<std::vector<std::size_t>>();
  // Taken straight from the notifier rather than through the provider, so no sharing or replay
  // applies.
  auto subscription = knownWindowsStream(provider.notifier(), app)
                          .subscribe([counts](const std::vector<winsys::WindowPtr>& windows) {
                            counts->push_back(windows.size());
                          });
  EXPECT_EQ(*counts, std::vector<std::size_t>{1}) << "the current list at once";

  auto added = desktop.addWindow(app, WindowSetup::titled("second"));
  desktop.setTitle(added, "renamed");
  desktop.moveWindow(added, {1, 2, 3, 4});              // not followed
  desktop.addWindow(other, WindowSetup::titled("v2"));  // another application's
  desktop.destroyWindow(app->windows()[0]);
  // Trace: 1 at subscribe, 2 when "second" is added, 2 again on its rename, nothing for the move
  // or the Viewer's window, and 1 when "w0" is destroyed.
  EXPECT_EQ(*counts, (std::vector<std::size_t>{1, 2, 2, 1}));

  // Not shared: a second subscriber starts with the list of now.
  auto later = std::make_shared<std::vector<std::size_t>>();
  auto second = knownWindowsStream(provider.notifier(), app)
                    .subscribe([later](const std::vector<winsys::WindowPtr>& windows) {
                      later->push_back(windows.size());
                    });
  // The second subscriber sees one window, because "w0" is gone and only "second" remains.
  EXPECT_EQ(*later, std::vector<std::size_t>{1});
  subscription.dispose();
  second.dispose();
}

TEST(WindowsProviderSharedTest, SharedInstanceIsMadeOnceFromItsConfiguration) {
  dispatch::ManualQueue queue;
  rx::QueueScheduler scheduler{queue};
  FakeDesktop desktop{queue};
  WindowsProvider::configureShared(desktop.windowSystem(), desktop.trust(), desktop.bundles(),
                                   scheduler);
  // The first call builds the instance from the configuration; later calls return the same
  // pointer.
  auto shared = WindowsProvider::shared();
  EXPECT_EQ(WindowsProvider::shared(), shared);
  WindowsProvider::resetShared();
  // After a reset, shared() must stop the process with a message naming configureShared. The death
  // test runs it in a child process, so this test survives.
  EXPECT_DEATH(WindowsProvider::shared(), "configureShared");
}

}  // namespace
}  // namespace wendrix
