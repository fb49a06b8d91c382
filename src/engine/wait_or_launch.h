#pragma once

// Whether a restore that finds its application not running waits for it or
// launches it: one rule over what the restore knows at one moment, asked
// again whenever that changes (a launch answered, a process ended, a hold run
// out).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "platform/workspace/workspace.h"

namespace wendrix {

// How long after its start a process of an application that shows no window
// yet, and that the agent did not launch, holds the application's restore as
// one that may be starting (the user started the program a moment ago); once
// it is that old, or has ended, the restore launches the application.
inline constexpr auto kStartingProcessHold = std::chrono::seconds(8);

// The launch of the application that the restore follows: its own or
// another restore's.
enum class LaunchState {
  // None asked, or the one followed was dropped unanswered.
  none,
  // Another restore's launch, asked and not answered yet.
  underway,
  succeeded,
  failed,
};

// What a restore knows of its application at one moment.
struct LaunchFacts {
  // The application runs: it shows in the list of running applications.
  bool running = false;
  LaunchState launch = LaunchState::none;
  // The error of a failed launch.
  std::optional<base::Error> launchError;
  // Its processes that show no window (see Workspace::startingProcesses).
  std::vector<platform::StartingProcess> processes;
  // The hold a process the user started was given has run out.
  bool holdOver = false;
};

// What the restore does next.
struct LaunchStep {
  enum class Kind {
    // Go on with the running application.
    useRunning,
    // End with `error`.
    fail,
    // A launch was answered: wait until the application shows (the
    // restore's time limit bounds the wait).
    awaitShowing,
    // Wait until another restore's launch is answered.
    awaitLaunch,
    // Follow the processes of `follow` to their end, and launch after
    // `launchAfter` when given; decide again when one ends or the
    // application shows.
    awaitProcesses,
    launch,
  };
  Kind kind = Kind::launch;
  std::optional<base::Error> error;
  std::vector<std::int32_t> follow;
  std::optional<std::chrono::milliseconds> launchAfter;

  friend bool operator==(const LaunchStep&, const LaunchStep&) = default;
};

// The rule. A running application is used; a launch answered decides (its
// error fails the restore); another restore's launch under way is awaited
// rather than launching twice. Otherwise a live process on this display that
// the agent launched holds the restore until it ends, one the user started
// until it is kStartingProcessHold old; with none, the application is
// launched.
LaunchStep waitOrLaunch(const LaunchFacts& facts);

}  // namespace wendrix
