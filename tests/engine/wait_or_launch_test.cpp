/*
 * Table test of waitOrLaunch, which maps a LaunchFacts value to the LaunchStep a restore takes
 * next. The helpers build StartingProcess values: ours marks a process launched here, aged 60 s,
 * and users takes a given age. ending and elsewhere flip a single flag on a copy. Each case runs
 * under SCOPED_TRACE with its name, and PrintTo makes a mismatched step readable in gtest output.
 */
#include "engine/wait_or_launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace wendrix {

// How a failed expectation shows a step.
void PrintTo(const LaunchStep& step, std::ostream* os) {
  *os << "{kind " << static_cast<int>(step.kind) << ", follow [";
  for (const auto pid : step.follow)
    *os << pid << " ";
  *os << "]";
  // launchAfter is printed as a count of milliseconds.
  if (step.launchAfter) *os << ", launch after " << step.launchAfter->count() << " ms";
  if (step.error) *os << ", error " << step.error->description;
  *os << "}";
}

namespace {

using namespace std::chrono_literals;
using Kind = LaunchStep::Kind;
using platform::StartingProcess;

StartingProcess ours(std::int32_t pid) {
  // Ours is given a fixed 60 s age. The cases that use it never expect a launchAfter.
  return {.pid = pid, .launchedHere = true, .age = 60s};
}
StartingProcess users(std::int32_t pid, std::chrono::milliseconds age) {
  return {.pid = pid, .launchedHere = false, .age = age};
}
StartingProcess ending(StartingProcess p) {
  p.ending = true;
  return p;
}
StartingProcess elsewhere(StartingProcess p) {
  p.sameDisplay = false;
  return p;
}

LaunchStep step(Kind kind, std::vector<std::int32_t> follow = {},
                std::optional<std::chrono::milliseconds> launchAfter = {}) {
  // error is left unset here. The failing case sets it separately so that the whole step compares
  // equal.
  LaunchStep s;
  s.kind = kind;
  s.follow = std::move(follow);
  s.launchAfter = launchAfter;
  return s;
}

TEST(WaitOrLaunchTest, DecidesFromWhatTheRestoreKnows) {
  const base::Error refused("Wendrix.WorkspaceError", 2, "Cannot start /opt/clock.");
  LaunchStep failed = step(Kind::fail);
  failed.error = refused;
  struct Case {
    const char* name;
    LaunchFacts facts;
    LaunchStep expected;
  };
  auto facts = [](std::vector<StartingProcess> processes, LaunchState launch = LaunchState::none,
                  bool running = false) {
    LaunchFacts f;
    f.running = running;
    f.launch = launch;
    f.processes = std::move(processes);
    return f;
  };
  LaunchFacts launchFailed = facts({}, LaunchState::failed);
  launchFailed.launchError = refused;
  // This process is young enough to hold, yet the holdOver flag alone makes the expected step a
  // launch.
  LaunchFacts holdOver = facts({users(700, 1s)});
  holdOver.holdOver = true;
  // The user-started cases show the wait is the hold minus the youngest age. Age 1 s gives 7 s,
  // and ages 5 s and 2 s give 6 s, both matching an 8 s hold. Age 0 waits the full
  // kStartingProcessHold, and age equal to the hold launches.
  const Case cases[] = {
      {"nothing of it runs", facts({}), step(Kind::launch)},
      {"running", facts({ours(700)}, LaunchState::none, true), step(Kind::useRunning)},
      {"launched by us and running", facts({ours(700)}), step(Kind::awaitProcesses, {700})},
      {"launched by us, ending", facts({ending(ours(700))}), step(Kind::launch)},
      {"started by the user, ending", facts({ending(users(700, 1s))}), step(Kind::launch)},
      // A process followed has ended: it is listed no more.
      {"ended, with a window", facts({}, LaunchState::none, true), step(Kind::useRunning)},
      {"ended without a window", facts({}), step(Kind::launch)},
      {"another restore's launch under way", facts({users(700, 1s)}, LaunchState::underway),
       step(Kind::awaitLaunch)},
      {"a launch failed", launchFailed, failed},
      {"a launch failed, yet it runs", facts({}, LaunchState::failed, true),
       step(Kind::useRunning)},
      {"a launch succeeded", facts({ours(700)}, LaunchState::succeeded), step(Kind::awaitShowing)},
      {"same program started by the user", facts({users(700, 1s)}),
       step(Kind::awaitProcesses, {700}, 7s)},
      {"started by the user just now", facts({users(700, 0ms)}),
       step(Kind::awaitProcesses, {700}, kStartingProcessHold)},
      {"started by the user as long ago as the hold", facts({users(700, kStartingProcessHold)}),
       step(Kind::launch)},
      {"started by the user, its hold over", holdOver, step(Kind::launch)},
      {"two started by the user: the younger holds longer", facts({users(700, 5s), users(701, 2s)}),
       step(Kind::awaitProcesses, {700, 701}, 6s)},
      {"ours beside one of the user: no hold", facts({users(700, 1s), ours(701)}),
       step(Kind::awaitProcesses, {700, 701})},
      {"on another display", facts({elsewhere(users(700, 1s))}), step(Kind::launch)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is checked on its own, so one mismatch doesn't hide the rest.
    EXPECT_EQ(waitOrLaunch(c.facts), c.expected);
  }
}

}  // namespace
}  // namespace wendrix
