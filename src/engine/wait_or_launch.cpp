/*
 * Chooses a not-running application's next restore step from one snapshot of what the restore
 * knows. It checks, in order, whether the application runs, then any launch's answer, then its
 * live starting processes.
 */
#include "engine/wait_or_launch.h"

#include <algorithm>

namespace wendrix {

namespace {

LaunchStep stepOf(LaunchStep::Kind kind) {
  LaunchStep step;
  step.kind = kind;
  return step;
}

}  // namespace

LaunchStep waitOrLaunch(const LaunchFacts& facts) {
  using Kind = LaunchStep::Kind;
  if (facts.running) return stepOf(Kind::useRunning);
  switch (facts.launch) {
    case LaunchState::failed: {
      LaunchStep step = stepOf(Kind::fail);
      step.error = facts.launchError;
      return step;
    }
    case LaunchState::succeeded:
      return stepOf(Kind::awaitShowing);
    case LaunchState::underway:
      return stepOf(Kind::awaitLaunch);
    case LaunchState::none:
      break;
  }
  LaunchStep step = stepOf(Kind::awaitProcesses);
  bool launchedHere = false;
  auto hold = std::chrono::milliseconds(0);
  for (const platform::StartingProcess& process : facts.processes) {
    if (process.ending || !process.sameDisplay) continue;
    // A process the agent did not launch is skipped once the hold has run out or once it is
    // kStartingProcessHold old.
    if (!process.launchedHere && (facts.holdOver || process.age >= kStartingProcessHold)) continue;
    step.follow.push_back(process.pid);
    launchedHere = launchedHere || process.launchedHere;
    if (!process.launchedHere) {
      // The launch delay is the longest remaining hold among the followed user-started processes;
      // for example, ages of 2 s and 5 s give 6000 ms.
      hold = std::max(hold,
                      std::chrono::duration_cast<std::chrono::milliseconds>(kStartingProcessHold) -
                          process.age);
    }
  }
  if (step.follow.empty()) return stepOf(Kind::launch);
  // The agent's own launch is followed until it ends; another process only
  // for a while.
  if (!launchedHere) step.launchAfter = hold;
  return step;
}

}  // namespace wendrix
