// End-to-end restores of layouts on the fake desktop: final frames and
// states, statistics and events.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/layout_restorer.h"
#include "engine/restore_errors.h"
#include "engine/wait_or_launch.h"
#include "model/json_coders.h"
#include "restore_fixture.h"

namespace wendrix::testing {
namespace {

using namespace std::chrono_literals;

// Bundle identifiers for two more applications, next to kEditor; the tests launch or install each
// one on the fake desktop under its identifier, so running() and framesOf() can look it up later.
const std::string kTerminal = "org.example.Terminal";
const std::string kChat = "org.example.Chat";

// Adds nothing to RestoreTest and only gives these tests their own suite name; desktop, queue,
// actions and analytics all come from the fixture.
class RestoreLayoutTest : public RestoreTest {};

TEST_F(RestoreLayoutTest, AllApplicationsRunningWithAllWindowsArePlacedByDocument) {
  auto editor = desktop.launch(AppSetup::withId(kEditor),
                               {liveWindow("a", "/docs/a.txt"), liveWindow("b", "/docs/b.txt")});
  auto terminal = desktop.launch(AppSetup::withId(kTerminal), {liveWindow("shell")});
  // The saved order (b first, index 0) is the reverse of the live order (a, then b). The frames
  // checked below therefore prove pairing by document path, not by position: live window a gets
  // 500,10 and live window b gets 10,10.
  const Layout saved =
      layout("Work", {app(kEditor, {savedWindow("b", rect(10, 10), "/docs/b.txt", 0),
                                    savedWindow("a", rect(500, 10), "/docs/a.txt", 1)}),
                      app(kTerminal, {savedWindow("shell", rect(20, 600))})});

  // run drives the restore to its end on virtual time and returns the outcome, including when it
  // settled.
  auto outcome = run(actions->restoreLayout(saved));

  ASSERT_TRUE(outcome->succeeded());
  EXPECT_EQ(framesOf(editor), (std::vector{frame(rect(500, 10)), frame(rect(10, 10))}));
  EXPECT_EQ(framesOf(terminal), (std::vector{frame(rect(20, 600))}));
  // Both applications already show every saved window, so no new-window keystroke is posted and no
  // launch or reopen request reaches the workspace.
  EXPECT_TRUE(desktop.keyboard().posted().empty());
  EXPECT_TRUE(desktop.workspace().requests().empty());
  // Both applications were brought forward, one after the other.
  const auto& activations = desktop.runningApplications().activations();
  ASSERT_EQ(activations.size(), 2u);
  EXPECT_EQ(activations[0].processIdentifier, editor->processIdentifier());
  EXPECT_EQ(activations[1].processIdentifier, terminal->processIdentifier());
  const auto sent = restoreEvents();
  ASSERT_EQ(sent.size(), 1u);
  // Across this file the four counts read as: applications in the layout, restored, timed out,
  // failed. Here both applications are restored.
  EXPECT_EQ(sent[0].statistics, (RestoreStatistics{2, 2, 0, 0}));
  EXPECT_NEAR(sent[0].seconds, 0.2, 1e-9);  // two activations of 0.1 s each
  EXPECT_TRUE(errors().empty());
}

TEST_F(RestoreLayoutTest, WindowsMinimizedBeforeTheRestoreComeBackAtTheirFrames) {
  WindowSetup first = liveWindow("a", "/a");
  WindowSetup second = liveWindow("b", "/b");
  // The two windows are minimized by two different routes: the first through its setup, the second
  // (below) through the desktop after launch.
  auto editor = desktop.launch(AppSetup::withId(kEditor), {first.asMinimized(), second});
  // windows()[1] is the live window with document "/b".
  desktop.setMinimized(editor->windows()[1], true);

  run(actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("a", rect(1, 2), "/a"),
                                                        savedWindow("b", rect(3, 4), "/b")})})));

  EXPECT_EQ(framesOf(editor), (std::vector{frame(rect(1, 2)), frame(rect(3, 4))}));
  // Every window that was minimized at the start comes back unminimized as well as placed.
  EXPECT_EQ(minimizedOf(editor), (std::vector{false, false}));
  // One application, restored; the minimized windows do not count as failures.
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
}

TEST_F(RestoreLayoutTest, LaunchedApplicationGetsItsWindowsByDelayedKeystrokes) {
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  // The editor is not running. Asking for editorURL starts pid 700 one second later with a single
  // window, so the two saved windows still missing must be opened by keystrokes.
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(700),
                                                          {liveWindow("Main")}, 1s));
  // Each keystroke sent to pid 700 opens one window 500 ms later.
  desktop.scriptNewWindow(700, NewWindowScript::opening(1, 500ms));
  // The restore opens windows with this shortcut; the keystrokes checked below carry the key code
  // and mask it stands for.
  setShortcut(kEditor, kCommandN);
  const Layout saved = layout("L", {app(kEditor, {savedWindow("one", rect(0, 0), {}, 0),
                                                  savedWindow("two", rect(100, 0), {}, 1),
                                                  savedWindow("three", rect(200, 0), {}, 2)})});

  // watch only subscribes and records the outcome, so virtual time moves only through the queue
  // calls below.
  auto outcome = watch(actions->restoreLayout(saved), queue);
  // Runs only the work that is due now: the launch request goes out at time zero, before any time
  // passes.
  queue.runUntilIdle();
  ASSERT_EQ(desktop.workspace().requests().size(), 1u);
  EXPECT_EQ(desktop.workspace().requests()[0].applicationURL, editorURL);

  // Launched at 1 s with one window: every keystroke waits 2 s, and each new
  // window (0.5 s after its keystroke) triggers the next.
  queue.advance(2999ms);
  EXPECT_TRUE(desktop.keyboard().posted().empty());
  queue.advance(1ms);
  // A pair of events addressed to pid 700 with the command mask, which differ only in the last
  // flag.
  ASSERT_EQ(desktop.keyboard().posted().size(), 2u);
  EXPECT_EQ(desktop.keyboard().posted()[0], (platform::Keystroke{700, 45, kMaskCommand, true}));
  EXPECT_EQ(desktop.keyboard().posted()[1], (platform::Keystroke{700, 45, kMaskCommand, false}));
  queue.advance(2499ms);  // second window at 3.5 s; next keystroke due at 5.5 s
  EXPECT_EQ(desktop.keyboard().posted().size(), 2u);
  queue.advance(1ms);
  // The second pair, sent at 5.5 s, 2 s after the second window appeared at 3.5 s.
  EXPECT_EQ(desktop.keyboard().posted().size(), 4u);
  // Leaves room for the third window (at 6 s) and for placing and activating all three.
  queue.advance(10s);

  ASSERT_TRUE(outcome->succeeded());
  auto editor = running(kEditor);
  ASSERT_TRUE(editor);
  // Windows without documents pair by position.
  EXPECT_EQ(framesOf(editor),
            (std::vector{frame(rect(0, 0)), frame(rect(100, 0)), frame(rect(200, 0))}));
  // Still four events: once the third window exists, all saved windows have a match, so no third
  // keystroke is sent.
  EXPECT_EQ(desktop.keyboard().posted().size(), 4u);
  EXPECT_EQ(desktop.frontmost(), editor);
  const auto sent = restoreEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].statistics, (RestoreStatistics{1, 1, 0, 0}));
  EXPECT_NEAR(sent[0].seconds, 6.1, 1e-9);  // third window at 6 s, activation 0.1 s
}

// A program started a moment ago (by a restore just before, or by the user)
// shows no window yet: it runs, and is awaited, not launched again.
TEST_F(RestoreLayoutTest, AnApplicationStartingWithoutAWindowIsAwaitedNotLaunched) {
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  // A process 200 ms old counts as freshly started by the user; it is held for, rather than
  // replaced by a new launch.
  desktop.workspace().setStartingProcesses(kEditor, {{.pid = 700, .age = 200ms}});
  // At 1 s that same pid shows its window; this is the window the restore places.
  queue.after(
      1s, [&] { desktop.launch(AppSetup::withId(kEditor).withPid(700), {liveWindow("Main")}); });

  auto outcome = watch(
      actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})})), queue);
  queue.advance(5s);

  // No launch request at all: the starting process was awaited.
  EXPECT_TRUE(desktop.workspace().requests().empty());
  ASSERT_TRUE(outcome->succeeded());
  EXPECT_EQ(framesOf(running(kEditor)), (std::vector{frame(rect(0, 0))}));
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
}

// The user quit the program a moment ago and its process is still ending
// (slow on a loaded machine) when the restore starts: the restore waits for
// it to end, then launches the program once and succeeds.
TEST_F(RestoreLayoutTest, AProgramStillEndingIsLaunchedOnceItHasEnded) {
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  // A 3 s old process the restore treats as still ending: the restore watches it instead of
  // launching.
  desktop.workspace().setStartingProcesses(kEditor, {{.pid = 700, .age = 3s}});
  // The launch the restore makes after pid 700 ends produces pid 701 one second later.
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(701),
                                                          {liveWindow("Main")}, 1s));

  auto outcome = watch(
      actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})})), queue);
  queue.advance(1500ms);
  EXPECT_TRUE(desktop.workspace().requests().empty());
  // One watch on the old pid, and still no request 1.5 s in: the restore is waiting for the end,
  // not for a timer.
  EXPECT_EQ(desktop.workspace().watchesOf(700), 1u);

  // Ending the process fires the watch; runUntilIdle lets the launch request go out at once,
  // without advancing time.
  desktop.workspace().endProcess(700);
  queue.runUntilIdle();
  EXPECT_EQ(desktop.workspace().requests().size(), 1u);
  queue.advance(5s);

  // The 5 s that follow bring no second request, so the launch is made only once.
  EXPECT_EQ(desktop.workspace().requests().size(), 1u);
  ASSERT_TRUE(outcome->succeeded());
  EXPECT_EQ(framesOf(running(kEditor)), (std::vector{frame(rect(0, 0))}));
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
  // The watch on pid 700 is released once the restore no longer needs it.
  EXPECT_EQ(desktop.workspace().watchesOf(700), 0u);
}

// The user closed the program's last window a moment before the restore,
// which finds it still running without a window and asks it for one. The
// request reaches a new process, or the ending one, which drops it; either
// way the old application ends, and its window comes, if at all, in a new
// one. The restore follows the program to it, launching it when nothing
// shows, and places the window well within its time limit.
struct EndingCase {
  // Used as the test name by the instantiation below.
  const char* name;
  // Whether the request for a window starts a new instance, which shows
  // its window once the old one has ended.
  bool newInstance;
  // The requests made: the reopen, then a launch when nothing showed.
  std::size_t requests;
};

// Parameterized over EndingCase; it shares the desktop, queue and actions of RestoreTest.
class EndingProgramTest : public RestoreTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingProgramTest, TheWindowOfItsNextInstanceIsPlaced) {
  const EndingCase& c = GetParam();
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  // Pid 700 runs without any window. The restore finds it that way and sends it a reopen request,
  // which the test expects as the first request.
  auto ending = desktop.launch(AppSetup::withId(kEditor).withURL(editorURL).withPid(700));
  // Used only when a launch follows the reopen: pid 702 with its window 100 ms after the request.
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(702),
                                                          {liveWindow("Main")}, 100ms));
  // At 300 ms the old application ends in both cases. The lambda captures by reference, which is
  // safe because run below drains the queue while the test's locals still exist.
  queue.after(300ms, [&] { desktop.terminate(ending); });
  if (c.newInstance) {
    // The process the reopen started, showing no window yet.
    desktop.workspace().setStartingProcesses(kEditor, {{.pid = 701, .launchedHere = true}});
    // At 500 ms pid 701 shows its window. That is after the old pid 700 has ended, which is when
    // the restore can follow the program to the new instance.
    queue.after(500ms, [&] {
      desktop.launch(AppSetup::withId(kEditor).withURL(editorURL).withPid(701),
                     {liveWindow("Main")});
    });
  }

  auto outcome = run(actions->restoreLayoutWithFailures(
      layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})})));

  ASSERT_TRUE(outcome->succeeded());
  // at is the virtual time at which the restore settled; one second is well within the restore's
  // limit.
  EXPECT_LT(outcome->at, 1s);
  // restoreLayoutWithFailures yields the list of applications that failed; empty means none did.
  EXPECT_TRUE(outcome->result->value().empty());
  // One request (the reopen) when it reached a new instance. Two when it reached the ending one:
  // the reopen, then a launch after pid 700 ended with nothing shown, whose window comes 100 ms
  // later.
  ASSERT_EQ(desktop.workspace().requests().size(), c.requests);
  EXPECT_TRUE(desktop.workspace().requests()[0].reopen);
  EXPECT_EQ(framesOf(running(kEditor)), (std::vector{frame(rect(0, 0))}));
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
}

// The two values set newInstance and the expected request count; the lambda names each instance
// after its first field.
INSTANTIATE_TEST_SUITE_P(Requests, EndingProgramTest,
                         ::testing::Values(EndingCase{"ReachesANewInstance", true, 1},
                                           EndingCase{"ReachesTheEndingInstance", false, 2}),
                         [](const ::testing::TestParamInfo<EndingCase>& param) {
                           return std::string(param.param.name);
                         });

// The user closed the program's window a moment before the restore, and the
// program takes a while to close it: the restore pairs it, and it closes
// while it is placed. The restore asks the program for a window again (or
// launches it, when it quit) and places that one; the activation of the
// closed window holds the next one no longer.
struct ClosingCase {
  // Used as the test name by the instantiation below.
  const char* name;
  // How long the frame write takes, and when the application comes to the
  // front (never: only a new instance does).
  std::chrono::milliseconds write;
  // nullopt turns into ActivationScript::never in the test body.
  std::optional<std::chrono::milliseconds> activation;
  // When the window closes; whether the program quits with it.
  std::chrono::milliseconds closes;
  bool quits;
};

// Parameterized over ClosingCase; it shares the desktop, queue and actions of RestoreTest.
class ClosingWindowTest : public RestoreTest, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(ClosingWindowTest, AWindowThatClosesWhileItIsPlacedIsOpenedAgain) {
  const ClosingCase& c = GetParam();
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  auto editor = desktop.launch(AppSetup::withId(kEditor).withURL(editorURL).withPid(700),
                               {liveWindow("Old")});
  // Writing the old window's frame completes only after c.write, which leaves the window time to
  // close mid-write.
  editor->windows()[0]->scriptFrameWrites(winsys::fake::WriteScript::after(c.write));
  desktop.scriptActivation(700, c.activation ? winsys::fake::ActivationScript::after(*c.activation)
                                             : winsys::fake::ActivationScript::never());
  // A launch starts pid 701 with "New". A reopen request to the running pid 700 also yields a
  // window named "New", so either path ends with the same title.
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(701),
                                                          {liveWindow("New")})
                                      .withReopenWindows({liveWindow("New")}));
  // At c.closes either the whole application is terminated or only its one window is destroyed.
  // The lambda captures c and editor by reference; both outlive run.
  queue.after(c.closes, [&] {
    if (c.quits) {
      desktop.terminate(editor);
    } else {
      desktop.destroyWindow(editor->windows()[0]);
    }
  });

  auto outcome = run(actions->restoreLayoutWithFailures(
      layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})})));

  ASSERT_TRUE(outcome->succeeded());
  // The restore settles in under 2 s in every case, including the one whose closed window would
  // only come forward after 1 s.
  EXPECT_LT(outcome->at, 2s);
  EXPECT_TRUE(outcome->result->value().empty());
  ASSERT_EQ(desktop.workspace().requests().size(), 1u);
  // A program that is still running is asked for a window again (reopen); one that has quit is
  // launched instead.
  EXPECT_EQ(desktop.workspace().requests()[0].reopen, !c.quits);
  auto now = running(kEditor);
  ASSERT_TRUE(now);
  ASSERT_EQ(now->windows().size(), 1u);
  // The placed window is the one opened again, not the "Old" one that closed.
  EXPECT_EQ(now->windows()[0]->title(), "New");
  EXPECT_EQ(framesOf(now), (std::vector{frame(rect(0, 0))}));
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ClosingWindowTest,
    ::testing::Values(ClosingCase{"WhileItsFrameIsWritten", 200ms, 0ms, 100ms, false},
                      ClosingCase{"WhileTheApplicationComesForward", 0ms, 1s, 500ms, false},
                      ClosingCase{"AsTheProgramQuits", 0ms, std::nullopt, 500ms, true}),
    [](const ::testing::TestParamInfo<ClosingCase>& param) {
      return std::string(param.param.name);
    });

// A program that ends again and again before it shows a window is not
// launched again and again: after a few tries the restore tells why it
// failed.
TEST_F(RestoreLayoutTest, AProgramThatKeepsEndingIsLaunchedAFewTimesThenFails) {
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  // Running without windows, so the restore first asks it to reopen.
  desktop.launch(AppSetup::withId(kEditor).withURL(editorURL).withPid(700));
  // Every launch starts an instance 100 ms later that has no windows, so no instance ever shows
  // one.
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor), {}, 100ms));
  // Ten terminations, at 300, 600, …, 3000 ms. Each one ends whatever instance of the editor runs
  // at that moment, so every try ends before showing anything.
  for (auto at = 300ms; at <= 3s; at += 300ms) {
    queue.after(at, [&] {
      if (auto app = running(kEditor)) desktop.terminate(app);
    });
  }

  auto outcome = run(actions->restoreLayoutWithFailures(
      layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})})));

  ASSERT_TRUE(outcome->succeeded());
  // The restore gives up well before the terminations run out, after a bounded number of tries.
  EXPECT_LT(outcome->at, 1s);
  const std::vector<FailedAppRestore>& failed = outcome->result->value();
  ASSERT_EQ(failed.size(), 1u);
  // The failure carries the error kind AppEndedWhileOpening and a readable reason.
  EXPECT_TRUE(AppEndedWhileOpening::is(failed[0].error));
  EXPECT_EQ(failed[0].error.description, "it ended while its windows were awaited");
  // The reopen, then one launch per start over.
  EXPECT_EQ(desktop.workspace().requests().size(), 3u);
  // One application, counted as failed, not as timed out.
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 0, 0, 1}));
}

// How long a process that shows no window holds the restore: one the user
// started, until it is kStartingProcessHold old, then the program is
// launched; the agent's own launch, whatever its age, until it ends or shows
// (the restore's limit bounds it).
struct HoldCase {
  const char* name;
  // The windowless process the workspace reports for the editor when the restore starts.
  platform::StartingProcess process;
  // When the program is launched; none: the process shows its window at
  // 12 s and nothing is launched.
  std::optional<std::chrono::milliseconds> launchAt;
};

// Parameterized over HoldCase; it shares the desktop, queue and actions of RestoreTest.
class WindowlessHoldTest : public RestoreTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(WindowlessHoldTest, HoldsTheRestoreForAStatedTime) {
  const HoldCase& c = GetParam();
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  desktop.workspace().setStartingProcesses(kEditor, {c.process});
  // A launch, if made, starts pid 701 one second later with its window.
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(701),
                                                          {liveWindow("Main")}, 1s));
  if (!c.launchAt) {
    // Only in the case without a launch: the held process itself shows its window at 12 s, under
    // its own pid.
    queue.after(12s, [&] {
      desktop.launch(AppSetup::withId(kEditor).withPid(c.process.pid), {liveWindow("Main")});
    });
  }

  auto outcome = watch(
      actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})})), queue);
  // Stops 1 ms before the expected launch, or before the 12 s window in the case without one.
  // Example: a process already 1 s old reaches kStartingProcessHold of age after
  // kStartingProcessHold - 1s of restore time, so the launch comes exactly then.
  queue.advance(c.launchAt.value_or(12s) - 1ms);
  EXPECT_TRUE(desktop.workspace().requests().empty());
  queue.advance(1ms);
  // For the agent-launched process, nothing is requested even at 12 s.
  EXPECT_EQ(desktop.workspace().requests().size(), c.launchAt ? 1u : 0u);
  // Three more seconds cover the 1 s launch, placement and activation.
  queue.advance(3s);

  ASSERT_TRUE(outcome->succeeded());
  // Still at most one request after the restore finished.
  EXPECT_EQ(desktop.workspace().requests().size(), c.launchAt ? 1u : 0u);
  EXPECT_EQ(framesOf(running(kEditor)), (std::vector{frame(rect(0, 0))}));
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
  // The watch on the held process is dropped in every case.
  EXPECT_EQ(desktop.workspace().watchesOf(c.process.pid), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, WindowlessHoldTest,
    ::testing::Values(
        HoldCase{"StartedByTheUserASecondAgo", {.pid = 700, .age = 1s}, kStartingProcessHold - 1s},
        HoldCase{"StartedByTheUserJustNow", {.pid = 700, .age = 0ms}, kStartingProcessHold},
        HoldCase{"LaunchedByTheAgentLongAgo", {.pid = 700, .launchedHere = true, .age = 60s}, {}}),
    [](const ::testing::TestParamInfo<HoldCase>& param) { return std::string(param.param.name); });

// The window manager goes while the agent runs: nothing is launched while it
// is gone; the restore runs once it is back.
TEST_F(RestoreLayoutTest, AccessLostWhileRunningHoldsTheRestoreUntilItIsBack) {
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(700),
                                                          {liveWindow("Main")}, 1s));
  // The fake window manager access is withdrawn before the restore starts.
  desktop.trust().setTrusted(false);

  auto outcome = watch(
      actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})})), queue);
  // Thirty seconds pass with no request and the outcome still unsettled: the restore neither
  // launches nor times out while access is gone.
  queue.advance(30s);
  EXPECT_TRUE(desktop.workspace().requests().empty());
  EXPECT_FALSE(outcome->settled());

  // Once access returns, the held restore proceeds: one launch, whose window arrives one second
  // later.
  desktop.trust().setTrusted(true);
  queue.advance(5s);
  EXPECT_EQ(desktop.workspace().requests().size(), 1u);
  ASSERT_TRUE(outcome->succeeded());
  EXPECT_EQ(framesOf(running(kEditor)), (std::vector{frame(rect(0, 0))}));
}

// Two restores held until the window manager is back start together: the
// missing application is launched once, and both place its window.
TEST_F(RestoreLayoutTest, RestoresHeldTogetherLaunchAMissingApplicationOnce) {
  const base::Url editorURL = url("file:///usr/share/applications/org.example.Editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(700),
                                                          {liveWindow("Main")}, 1s));
  // Access is gone before either restore starts, so both are held.
  desktop.trust().setTrusted(false);
  const Layout saved = layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})});

  auto first = watch(actions->restoreLayout(saved), queue);
  auto second = watch(actions->restoreLayout(saved), queue);
  // Both restores wait here together; neither may launch yet.
  queue.advance(5s);
  desktop.trust().setTrusted(true);
  queue.advance(10s);

  // Both restores start at the same moment but share one launch request.
  EXPECT_EQ(desktop.workspace().requests().size(), 1u);
  EXPECT_TRUE(first->succeeded());
  EXPECT_TRUE(second->succeeded());
  EXPECT_EQ(framesOf(running(kEditor)), (std::vector{frame(rect(0, 0))}));
}

// A restore that awaits another restore's launch of its application hears
// how it ends: a failure fails it at once with the launch's error; a launch
// dropped unanswered (its restore was given up) leaves it to decide again.
TEST_F(RestoreLayoutTest, ARestoreAwaitingAnotherOnesLaunchHearsHowItEnds) {
  const base::Url editorURL = url("file:///apps/editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  const Layout saved = layout("L", {app(kEditor, {savedWindow("one", rect(0, 0))})});
  // Built from a domain, a code and a description. Only the description is compared below.
  const base::Error refused("Wendrix.WorkspaceError", 2, "Cannot start /opt/editor.");

  {
    SCOPED_TRACE("the launch fails");
    // The launch fails 1 s after it is asked for, with refused.
    desktop.scriptLaunch(editorURL, LaunchScript::failing(1s).withError(refused));
    auto first = watch(actions->restoreLayoutWithFailures(saved), queue);
    // Started while the first restore's launch is pending, so it awaits that launch instead of
    // making its own.
    auto second = watch(actions->restoreLayoutWithFailures(saved), queue);
    queue.advance(1s);
    // Both restores finish without error, and each lists the editor as failed with the launch's
    // own description.
    for (const auto& outcome : {first, second}) {
      ASSERT_TRUE(outcome->succeeded());
      const std::vector<FailedAppRestore>& failed = outcome->result->value();
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0].app.bundleId, kEditor);
      EXPECT_EQ(failed[0].error.description, refused.description);
    }
    // A single request: the second restore never launched by itself.
    EXPECT_EQ(desktop.workspace().requests().size(), 1u);
    const auto sent = restoreEvents();
    // One event per restore; the second of them counts the editor as failed.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].statistics, (RestoreStatistics{1, 0, 0, 1}));
  }
  {
    SCOPED_TRACE("the launch is dropped");
    desktop.scriptLaunch(editorURL, LaunchScript::launching(AppSetup::withId(kEditor).withPid(700),
                                                            {liveWindow("Main")}, 1s));
    // This restore's handlers should never run: it is given up before it ends.
    rx::Disposable given = actions->restoreLayout(saved).subscribe(
        [](const rx::Unit&) { ADD_FAILURE() << "a restore given up ended"; },
        [](const base::Error&) { ADD_FAILURE() << "a restore given up ended"; });
    auto second = watch(actions->restoreLayout(saved), queue);
    // At 500 ms the scripted launch, due at 1 s, is still pending.
    queue.advance(500ms);
    // Disposing the subscription drops its launch unanswered. The second restore then decides
    // again and still ends with the window placed.
    given.dispose();
    queue.advance(5s);
    ASSERT_TRUE(second->succeeded());
    EXPECT_EQ(framesOf(running(kEditor)), (std::vector{frame(rect(0, 0))}));
  }
}

// A window the window system leaves where it was does not fail the
// application's restore, but whoever asked for it hears of it: what of the
// saved frame did not hold, its place, its size or both.
TEST_F(RestoreLayoutTest, AWindowLeftWhereItWasIsToldToTheCaller) {
  // The windows start at 900, 900, sized 10 x 10; those saved at `refused`
  // cannot be moved or resized.
  struct Case {
    std::vector<Rect> refused;
    std::string told;
  };
  // The windows without a saved frame keep 900,900 at 10 x 10, so rect(900, 900) differs only in
  // size and rect(1, 1, 10, 10) only in place. In the last case rect(2, 2) differs in both, so it
  // counts toward both totals: two windows for place and two for size.
  const Case cases[] = {
      {{rect(1, 1, 10, 10)}, "1 window was not put at the saved place"},
      {{rect(900, 900)}, "1 window was not given the saved size"},
      {{rect(1, 1)}, "1 window was not given the saved place and size"},
      {{rect(1, 1, 10, 10), rect(900, 900), rect(2, 2)},
       "2 windows were not put at the saved place; 2 windows were not given the saved size"},
  };
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    // A separate application per case, so windows and events from earlier cases do not mix in.
    const std::string id = "org.example.Case" + std::to_string(c);
    std::vector<WindowSetup> live;
    IApp saved = app(id, {});
    // The loop runs one step further than there are refused frames, which adds the free window
    // last.
    for (std::size_t w = 0; w <= cases[c].refused.size(); ++w) {
      const std::string doc = "/" + std::to_string(w);
      live.push_back(liveWindow("W" + doc, doc));
      // The last one is free to move.
      const Rect at = w < cases[c].refused.size() ? cases[c].refused[w] : rect(2, 2);
      saved.windows.push_back(savedWindow("W" + doc, at, doc));
    }
    auto launched = desktop.launch(AppSetup::withId(id), live);
    // Only the windows at the refused frames reject their frame writes.
    for (std::size_t w = 0; w < cases[c].refused.size(); ++w) {
      launched->windows()[w]->scriptFrameWrites(
          winsys::fake::WriteScript::rejected(base::Error("X", 1, "cannot move")));
    }

    auto outcome = run(actions->restoreLayoutWithFailures(layout("L", {saved})));

    ASSERT_TRUE(outcome->succeeded()) << c;
    const std::vector<FailedAppRestore>& failed = outcome->result->value();
    ASSERT_EQ(failed.size(), 1u) << c;
    EXPECT_EQ(failed[0].app.bundleId, id);
    // The placement failure is tagged WindowsNotPlaced, and the description says what did not
    // hold.
    EXPECT_TRUE(WindowsNotPlaced::is(failed[0].error));
    EXPECT_EQ(failed[0].error.description, cases[c].told);
    // The free window still moves, so one refused window does not stop the others.
    EXPECT_EQ(framesOf(launched).back(), frame(rect(2, 2))) << c;
    // Events build up across cases with no clearing, so case c owns the c-th event. The
    // application still counts as restored.
    EXPECT_EQ(restoreEvents().at(c).statistics, (RestoreStatistics{1, 1, 0, 0})) << c;
  }
}

TEST_F(RestoreLayoutTest, RefusedWritesLeaveTheirWindowsAndOnlyTheUnminimizeIsReported) {
  auto editor = desktop.launch(
      AppSetup::withId(kEditor),
      {liveWindow("Fixed", "/f").asMinimized(), liveWindow("Docked", "/d").asMinimized()});
  // The frame write of Fixed is refused; its unminimize is not.
  editor->windows()[0]->scriptFrameWrites(
      winsys::fake::WriteScript::rejected(base::Error("X", 1, "Fixed cannot move")));
  // Docked accepts its frame but refuses to leave the minimized state.
  editor->windows()[1]->scriptMinimizedWrites(
      winsys::fake::WriteScript::rejected(base::Error("X", 2, "Docked stays in the Dock")));

  auto outcome = run(actions->restoreLayout(
      layout("L", {app(kEditor, {savedWindow("Fixed", rect(1, 1), "/f"),
                                 savedWindow("Docked", rect(2, 2), "/d")})})));

  ASSERT_TRUE(outcome->succeeded());
  // Fixed keeps its starting frame; Docked takes the saved one.
  EXPECT_EQ(framesOf(editor), (std::vector{winsys::Rect{900, 900, 10, 10}, frame(rect(2, 2))}));
  // Fixed is unminimized even though its move was refused; Docked stays minimized.
  EXPECT_EQ(minimizedOf(editor), (std::vector{false, true}));
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
  // Only the refused unminimize is reported, with the window's title replaced by WINDOW_TITLE in
  // the description. The refused frame write of Fixed produces no error entry.
  EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{
                          {"WINDOW_TITLE stays in the Dock", "actions.updateMinimized_000"}}));
}

TEST_F(RestoreLayoutTest, MoreWindowsThanRequestedAreReportedAndTheExtraOneIsLeftAlone) {
  auto editor = desktop.launch(AppSetup::withId(kEditor).withPid(710), {liveWindow("a", "/a")});
  // A single keystroke opens two windows at once, 1 s later, both from the same setup: an empty
  // title and document "/new".
  desktop.scriptNewWindow(
      710, NewWindowScript::opening(2, 1s).asOneBurst().withWindow(liveWindow("", "/new")));
  setShortcut(kEditor, kCommandN);

  auto outcome = run(actions->restoreLayout(layout(
      "L", {app(kEditor, {savedWindow("a", rect(1, 1), "/a"), savedWindow("b", rect(2, 2))})})));

  ASSERT_TRUE(outcome->succeeded());
  // "/a" pairs by document; of the two new windows one takes the saved window
  // without document, the other keeps its place.
  const auto frames = framesOf(editor);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], frame(rect(1, 1)));
  EXPECT_EQ(std::count(frames.begin(), frames.end(), frame(rect(2, 2))), 1);
  // The extra window keeps its starting frame of 900,900 at 10 x 10.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), (winsys::Rect{900, 900, 10, 10})), 1);
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 1, 0, 0}));
  // The surplus is reported once, as an error event, while the restore still counts as a success.
  const auto tooMany = eventsNamed("Error");
  ASSERT_EQ(tooMany.size(), 1u);
  EXPECT_EQ(property<std::string>(tooMany[0], "ErrorDescription"), "Too many windows restored");
  // The saved layout expected two windows; three are live after the burst.
  EXPECT_EQ(property<std::int64_t>(tooMany[0], "Expected"), 2);
  EXPECT_EQ(property<std::int64_t>(tooMany[0], "Actual"), 3);
  EXPECT_EQ(property<std::int64_t>(tooMany[0], "Opened"), 1);
}

TEST_F(RestoreLayoutTest, AStoredDialogNeverTakesTheMainWindowsPlace) {
  // Stored with the editor's About box open (its main window then too).
  const auto stored = sharedJSONDecoder().decode<Layout>(R"({"name": "Writing", "apps": [
      {"bundleId": "org.example.Editor",
       "windows": [{"title": "Untitled", "rect": [[0, 0], [700, 500]], "index": 0},
                   {"title": "About", "rect": [[149, 400], [400, 330]], "index": 1}],
       "mainWindow": {"title": "About", "rect": [[149, 400], [400, 330]], "index": 0}}]})");
  // On a failed decode, the message shows why.
  ASSERT_TRUE(stored.ok()) << stored.error();
  struct Case {
    const char* name;
    winsys::Rect shown;
  };
  // The box closed since; the editor's one window where it was, or moved.
  for (const auto& c : {Case{"in place", {0, 0, 700, 500}}, Case{"moved", {40, 30, 700, 500}}}) {
    SCOPED_TRACE(c.name);
    auto editor = desktop.launch(AppSetup::withId(kEditor),
                                 {WindowSetup::titled("Untitled").withFrame(c.shown)});

    auto outcome = run(actions->restoreLayout(stored.value()));

    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(framesOf(editor), (std::vector{winsys::Rect{0, 0, 700, 500}}));
    // Ends the editor so the next case launches a fresh instance.
    desktop.terminate(editor);
  }
  // The closed dialog is not opened again: no keystrokes and no requests.
  EXPECT_TRUE(desktop.keyboard().posted().empty());
  EXPECT_TRUE(desktop.workspace().requests().empty());
}

TEST_F(RestoreLayoutTest, ADialogOpenAtTheRestoreKeepsItsPlace) {
  auto editor = desktop.launch(AppSetup::withId(kEditor),
                               {liveWindow("Untitled"), liveWindow("About").asDialog()});

  auto outcome = run(
      actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("Untitled", rect(0, 0))})})));

  ASSERT_TRUE(outcome->succeeded());
  // The dialog keeps the starting frame of 900,900 at 10 x 10; only the saved window moves.
  EXPECT_EQ(framesOf(editor), (std::vector{frame(rect(0, 0)), winsys::Rect{900, 900, 10, 10}}));
}

TEST_F(RestoreLayoutTest, ApplicationIsFoundByItsBundleURL) {
  struct Case {
    std::string name;
    bool savedURLWorks;
    bool installedById;
    // Requests at the saved URL (s) and at the installed one (i).
    std::string requests;
    RestoreStatistics statistics;
    std::vector<std::pair<std::string, std::string>> errors;
  };
  const std::vector<Case> cases = {
      {"saved URL", true, false, "s", {1, 1, 0, 0}, {}},
      {"stale URL, identifier resolves", false, true, "si", {1, 1, 0, 0}, {}},
      {"stale URL, identifier unknown",
       false,
       false,
       "s",
       {1, 0, 0, 1},
       {{"No application at file:///opt/APP_NAME.", "actions.restoreApp_000"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Clears recorded analytics so that at(0) and errors() see only this case's events.
    analytics.backend().clear();
    // Each case has its own application, so launches and requests stay apart.
    const std::string id = kEditor + std::to_string(i);
    const base::Url saved = url("file:///opt/editor" + std::to_string(i) + ".desktop");
    const base::Url installed = url("file:///usr/share/applications/" + id + ".desktop");
    if (c.installedById) desktop.workspace().install(id, installed);
    // Only one of the two URLs actually starts the application.
    desktop.scriptLaunch(c.savedURLWorks ? saved : installed,
                         LaunchScript::launching(AppSetup::withId(id), {liveWindow("w")}));
    IApp record = app(id, {savedWindow("w", rect(7, 7))});
    // bundleURL is the saved URL, which in two of the cases is stale.
    record.bundleURL = saved;
    // Workspace requests build up across cases, so only those made after this point are counted.
    const std::size_t before = desktop.workspace().requests().size();

    run(actions->restoreLayout(layout("L", {record})));

    std::string requested;
    for (std::size_t r = before; r < desktop.workspace().requests().size(); ++r) {
      requested += desktop.workspace().requests()[r].applicationURL == saved ? "s" : "i";
    }
    EXPECT_EQ(requested, c.requests);
    EXPECT_EQ(restoreEvents().at(0).statistics, c.statistics);
    EXPECT_EQ(errors(), c.errors);
    if (c.errors.empty()) {
      auto launched = running(id);
      ASSERT_TRUE(launched);
      EXPECT_EQ(framesOf(launched), (std::vector{frame(rect(7, 7))}));
    } else {
      EXPECT_FALSE(running(id));
    }
  }
}

TEST_F(RestoreLayoutTest, ApplicationWithoutBundleIdentifierIsAnError) {
  IApp urlOnly = app("");
  // reset makes the identifier absent, which is not the same as an empty string.
  urlOnly.bundleId.reset();
  urlOnly.bundleURL = url("file:///opt/tool.desktop");
  // Copied before its URL is cleared, so neither has no identifier and no URL.
  IApp neither = urlOnly;
  neither.bundleURL.reset();

  run(actions->restoreLayout(layout("L", {neither, urlOnly})));

  // Neither record reaches the workspace; both are rejected up front.
  EXPECT_TRUE(desktop.workspace().requests().empty());
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{2, 0, 0, 2}));
  const std::pair<std::string, std::string> invalid{
      "The operation couldn\u2019t be completed. (Wendrix.InvalidAppError error 1.)",
      "actions.restoreApp_000"};
  EXPECT_EQ(errors(), (std::vector{invalid, invalid}));
}

TEST_F(RestoreLayoutTest, LaunchThatFailsCountsAsAnError) {
  const base::Url editorURL = url("file:///apps/editor.desktop");
  struct Case {
    std::string name;
    LaunchScript script;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"error",
       LaunchScript::failing(1s).withError(
           base::Error("Wendrix.WorkspaceError", 2, "org.example.Editor did not start.")),
       "APP_NAME did not start."},
      {"neither application nor error", LaunchScript::answeringNothing(1s),
       "The operation couldn\u2019t be completed. (Wendrix.FailedToOpenApp error 1.)"},
  };
  desktop.workspace().install(kEditor, editorURL);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    analytics.backend().clear();
    desktop.scriptLaunch(editorURL, c.script);

    auto outcome = run(actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("w", {})})})));

    ASSERT_TRUE(outcome->succeeded());  // a failed application never fails the restore
    EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{1, 0, 0, 1}));
    EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{
                            {c.description, "actions.restoreApp_000"}}));
    // No application is left running after either kind of failure.
    EXPECT_TRUE(desktop.applications().empty());
  }
}

TEST_F(RestoreLayoutTest, LaunchThatNeverAnswersTimesOutAfterTwentySeconds) {
  const base::Url editorURL = url("file:///apps/editor.desktop");
  desktop.workspace().install(kEditor, editorURL);
  desktop.scriptLaunch(
      editorURL, LaunchScript::launching(AppSetup::withId(kEditor), {liveWindow("late")}, 1h));

  auto outcome = run(actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("w", {})})})));

  ASSERT_TRUE(outcome->succeeded());
  EXPECT_EQ(outcome->at, 20s);
  const auto sent = restoreEvents();
  ASSERT_EQ(sent.size(), 1u);
  // One application, counted as timed out, not as failed.
  EXPECT_EQ(sent[0].statistics, (RestoreStatistics{1, 0, 1, 0}));
  EXPECT_DOUBLE_EQ(sent[0].seconds, 20.0);
  EXPECT_EQ(errors(), (std::vector<std::pair<std::string, std::string>>{
                          {"The operation couldn\u2019t be completed. (Wendrix.RxError error 3.)",
                           "actions.restoreApp_000"}}));

  // The answer that comes much later changes nothing: the window stays where
  // it opened and nothing more is sent.
  queue.advance(2h);
  auto editor = running(kEditor);
  ASSERT_TRUE(editor);
  EXPECT_EQ(framesOf(editor), (std::vector{winsys::Rect{900, 900, 10, 10}}));
  EXPECT_EQ(restoreEvents().size(), 1u);
  EXPECT_EQ(errors().size(), 1u);
}

TEST_F(RestoreLayoutTest, ClosingOtherApplicationsIsNotCountedInTheRestoreTime) {
  auto chat = desktop.launch(AppSetup::withId(kChat), {liveWindow("chat")});
  // Hiding chat takes 5 s.
  chat->scriptHiddenWrites(winsys::fake::WriteScript::after(5s));
  auto editor = desktop.launch(AppSetup::withId(kEditor), {liveWindow("e")});
  // With this setting, closing other applications hides them.
  setCloseBehavior(CloseBehavior::hide);

  auto outcome = run(
      actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("e", rect(3, 3))})}, true)));

  ASSERT_TRUE(outcome->succeeded());
  EXPECT_TRUE(chat->isHidden());
  EXPECT_FALSE(editor->isHidden());
  EXPECT_EQ(framesOf(editor), (std::vector{frame(rect(3, 3))}));
  const auto closed = eventsNamed("Closed_Apps");
  ASSERT_EQ(closed.size(), 1u);
  // The close is reported as AutoClose, with one application closed.
  EXPECT_EQ(property<std::string>(closed[0], "CloseAppsSource"), "AutoClose");
  EXPECT_EQ(property<std::int64_t>(closed[0], "NumberOfAppsClosed"), 1);
  const auto sent = restoreEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].statistics, (RestoreStatistics{1, 1, 0, 0}));
  // The restore ends only after chat's 5 s hide, yet the reported time covers just the editor's
  // 0.1 s activation.
  EXPECT_GT(outcome->at, 5s);
  EXPECT_NEAR(sent[0].seconds, 0.1, 1e-9);
}

TEST_F(RestoreLayoutTest, OneApplicationsFailureNeverStopsTheOthers) {
  const base::Url slowURL = url("file:///apps/slow.desktop");
  const base::Url brokenURL = url("file:///apps/broken.desktop");
  desktop.workspace().install("org.example.Slow", slowURL);
  desktop.workspace().install("org.example.Broken", brokenURL);
  // Launches but shows no window for an hour, so it times out.
  desktop.scriptLaunch(slowURL,
                       LaunchScript::launching(AppSetup::withId("org.example.Slow"), {}, 1h));
  // Its launch fails after 3 s.
  desktop.scriptLaunch(brokenURL, LaunchScript::failing(3s));
  auto editor = desktop.launch(AppSetup::withId(kEditor), {liveWindow("e")});
  // A record with only a window, counted among the failures; the restore goes on with the next
  // application.
  IApp invalid;
  invalid.windows = {savedWindow("x", {})};

  auto outcome =
      run(actions->restoreLayout(layout("L", {app("org.example.Slow", {savedWindow("s", {})}),
                                              invalid, app(kEditor, {savedWindow("e", rect(8, 8))}),
                                              app("org.example.Broken", {savedWindow("b", {})})})));

  ASSERT_TRUE(outcome->succeeded());
  EXPECT_EQ(framesOf(editor), (std::vector{frame(rect(8, 8))}));
  // Four applications: the editor restored, Slow timed out, the invalid record and Broken failed.
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{4, 1, 1, 2}));
  std::vector<std::string> locations;
  for (const auto& [description, location] : errors())
    locations.push_back(location);
  // Each of the three failing applications reports one error from the same location.
  EXPECT_EQ(locations, std::vector<std::string>(3, "actions.restoreApp_000"));
}

TEST_F(RestoreLayoutTest, EmptyLayoutSendsFourZerosAtOnce) {
  // A layout with no applications.
  auto outcome = watch(actions->restoreLayout(layout("Empty")), queue);
  queue.runUntilIdle();
  ASSERT_TRUE(outcome->succeeded());
  // It settles at time 0, with no application to wait for.
  EXPECT_EQ(outcome->at, 0s);
  const auto sent = restoreEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].statistics, (RestoreStatistics{0, 0, 0, 0}));
  EXPECT_EQ(sent[0].seconds, 0.0);
}

TEST_F(RestoreLayoutTest, RestoringChosenApplicationsSendsAppRestored) {
  auto editor = desktop.launch(AppSetup::withId(kEditor), {liveWindow("e")});
  desktop.launch(AppSetup::withId(kChat), {liveWindow("c")});

  // Restores only the listed application; chat is not part of the request.
  auto outcome = run(actions->restoreApps({app(kEditor, {savedWindow("e", rect(5, 5))})}));

  ASSERT_TRUE(outcome->succeeded());
  EXPECT_EQ(framesOf(editor), (std::vector{frame(rect(5, 5))}));
  // Restoring chosen applications sends no layout event, only App_Restored with the same
  // statistics.
  EXPECT_TRUE(restoreEvents().empty());
  const auto sent = restoreEvents("App_Restored");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].statistics, (RestoreStatistics{1, 1, 0, 0}));
}

TEST_F(RestoreLayoutTest, NothingHappensWhenTheActionsAreGoneBeforeTheRestoreStarts) {
  desktop.launch(AppSetup::withId(kEditor), {liveWindow("e")});
  // The restore is only built here. Nothing runs until run subscribes below.
  const auto restore = actions->restoreLayout(layout("L", {app(kEditor, {savedWindow("e", {})})}));
  // Drops the actions before the restore is subscribed.
  actions.reset();

  auto outcome = run(restore);

  // The restore still completes, but activates and reports nothing.
  ASSERT_TRUE(outcome->succeeded());
  EXPECT_TRUE(restoreEvents().empty());
  EXPECT_TRUE(desktop.runningApplications().activations().empty());
}

TEST_F(RestoreLayoutTest, AddonApplicationTakesTheAddonsRoadOnly) {
  auto editor = desktop.launch(AppSetup::withId(kEditor), {liveWindow("e")});
  auto addon = std::make_shared<FakeAddonRestores::Addon>();
  const IWindow target = savedWindow("e", rect(6, 6));
  // The addon returns the live editor window matched to the saved target.
  addon->result = rx::Single<MatchedWindows>::just({{editor->windows()[0], target}});
  addonRestores->addons[kEditor] = addon;
  auto failing = std::make_shared<FakeAddonRestores::Addon>();
  // The addon for org.example.Ide fails.
  failing->result = rx::Single<MatchedWindows>::error(base::Error("Addon", 1, "no project"));
  addonRestores->addons["org.example.Ide"] = failing;

  run(actions->restoreLayout(layout("L", {app(kEditor, {target, savedWindow("missing", {})}),
                                          app("org.example.Ide", {savedWindow("p", {})})})));

  ASSERT_EQ(addon->restored.size(), 1u);
  // The addon receives the whole saved application, both windows, including the one it could not
  // match.
  EXPECT_EQ(addon->restored[0].windows.size(), 2u);
  EXPECT_EQ(framesOf(editor), (std::vector{frame(rect(6, 6))}));
  // The unmatched window is not opened by keystroke, and the failed Ide gets no launch: both take
  // the addon's road only.
  EXPECT_TRUE(desktop.keyboard().posted().empty());
  EXPECT_TRUE(desktop.workspace().requests().empty());
  EXPECT_EQ(eventsNamed("Restored_With_Addon").size(), 1u);
  // The addon event carries no properties.
  EXPECT_FALSE(eventsNamed("Restored_With_Addon")[0].withProperties);
  // Two applications: the editor restored and Ide failed through its addon.
  EXPECT_EQ(restoreEvents().at(0).statistics, (RestoreStatistics{2, 1, 0, 1}));
}

// Twenty applications of ten windows each: half running with their windows
// shuffled and some minimized, half launched with one window and the rest
// opened by keystrokes.
TEST_F(RestoreLayoutTest, TwentyApplicationsOfTenWindowsCompleteOnVirtualTime) {
  constexpr int kApps = 20;
  constexpr int kWindows = 10;
  std::vector<IApp> apps;
  for (int a = 0; a < kApps; ++a) {
    const std::string id = "org.example.App" + std::to_string(a);
    IApp record = app(id);
    for (int w = 0; w < kWindows; ++w) {
      // The saved windows have no documents, so they pair by position index.
      record.windows.push_back(savedWindow("w" + std::to_string(w), rect(a * 10, w * 10), {}, w));
    }
    if (a % 2 == 0) {
      std::vector<WindowSetup> setups;
      for (int w = 0; w < kWindows; ++w) {
        setups.push_back(liveWindow("w" + std::to_string(w)));
        // Every third window (0, 3, 6 and 9) starts minimized.
        if (w % 3 == 0) setups.back().asMinimized();
      }
      desktop.launch(AppSetup::withId(id), std::move(setups));
    } else {
      const base::Url u = url("file:///apps/" + id + ".desktop");
      // Each launched application has its own pid, so each new-window script binds to that
      // application alone.
      const std::int32_t pid = 2000 + a;
      desktop.workspace().install(id, u);
      desktop.scriptLaunch(u, LaunchScript::launching(AppSetup::withId(id).withPid(pid),
                                                      {liveWindow("first")}, 500ms));
      // Every keystroke opens one window 10 ms later; nine are needed after the launch window.
      desktop.scriptNewWindow(pid, NewWindowScript::opening(1, 10ms));
      setShortcut(id, kCommandN);
    }
    apps.push_back(std::move(record));
  }

  auto outcome = run(actions->restoreLayout(layout("Big", apps)));

  ASSERT_TRUE(outcome->succeeded());
  const auto sent = restoreEvents();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].statistics, (RestoreStatistics{kApps, kApps, 0, 0}));
  // Twenty applications in under 20 s of virtual time.
  EXPECT_LT(sent[0].seconds, 20.0);
  for (int a = 0; a < kApps; ++a) {
    SCOPED_TRACE(a);
    auto live = running("org.example.App" + std::to_string(a));
    ASSERT_TRUE(live);
    std::vector<winsys::Rect> expected;
    for (int w = 0; w < kWindows; ++w)
      expected.push_back(frame(rect(a * 10, w * 10)));
    EXPECT_EQ(framesOf(live), expected);
    // Every window ends unminimized, including those minimized at the start.
    EXPECT_EQ(minimizedOf(live), std::vector<bool>(kWindows, false));
  }
  // Exactly one activation per application.
  EXPECT_EQ(desktop.runningApplications().activations().size(), static_cast<std::size_t>(kApps));
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace wendrix::testing
