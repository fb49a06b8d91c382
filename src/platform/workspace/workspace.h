#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace platform {

// The process a launch or open request reached.
struct LaunchedApplication {
  std::int32_t processIdentifier = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<base::Url> bundleURL;

  friend bool operator==(const LaunchedApplication&, const LaunchedApplication&) = default;
};

// A process of an application that shows no window yet: it may be
// starting, or be on its way out, or belong to another display.
struct StartingProcess {
  std::int32_t pid = 0;
  // Launched by the workspace asked; otherwise found running the
  // application's program.
  bool launchedHere = false;
  // How long ago it started.
  std::chrono::milliseconds age{0};
  // It has ended but is not yet reaped, or is exiting: it runs none of its
  // own code any more.
  bool ending = false;
  // It runs on the display of the asking program (one the workspace
  // launched always does).
  bool sameDisplay = true;

  friend bool operator==(const StartingProcess&, const StartingProcess&) = default;
};

// Follows one process until it ends; see Workspace::watchProcessEnd.
class ProcessEndWatch {
 public:
  virtual ~ProcessEndWatch() = default;
};

// Completion of a launch or open request: an application, an error, or (from
// a misbehaving system) neither. Called once, on the main thread.
using OpenCompletion =
    std::function<void(std::optional<LaunchedApplication>, std::optional<base::Error>)>;

// Finding, launching and handing documents to other applications.
class Workspace {
 public:
  virtual ~Workspace() = default;

  // The location of the installed application with this bundle identifier.
  virtual std::optional<base::Url> urlForApplication(std::string_view bundleIdentifier) = 0;

  // Launches the application at `applicationURL`, or asks it to reopen when it
  // runs already.
  virtual void openApplication(const base::Url& applicationURL, OpenCompletion completion) = 0;

  // Asks the application at `applicationURL`, which runs without a window, for
  // a new window: through its own way of opening one where it has one, else
  // as openApplication does.
  virtual void reopenApplication(const base::Url& applicationURL, OpenCompletion completion) {
    openApplication(applicationURL, std::move(completion));
  }

  // The processes of the installed application with this bundle identifier
  // that may be starting, not yet showing a window: those this workspace
  // launched for it and has not reaped, and those running its program that
  // started within `recent`; each says whether it is ending and whether it
  // runs on this display. None where the system cannot tell.
  virtual std::vector<StartingProcess> startingProcesses(std::string_view bundleIdentifier,
                                                         std::chrono::milliseconds recent) {
    (void)bundleIdentifier;
    (void)recent;
    return {};
  }

  // Calls `ended` once, on the main thread and never inside this call, when
  // process `pid` has ended (also when it had ended already). Destroying the
  // watch stops it. None where the system cannot follow processes.
  // By value: implementations keep it.
  // NOLINTBEGIN(performance-unnecessary-value-param)
  virtual std::unique_ptr<ProcessEndWatch> watchProcessEnd(std::int32_t /*pid*/,
                                                           std::function<void()> /*ended*/) {
    return nullptr;
  }
  // NOLINTEND(performance-unnecessary-value-param)

  // Hands `urls` (possibly none) to the application at `applicationURL`,
  // launching it when needed.
  virtual void openURLs(const std::vector<base::Url>& urls, const base::Url& applicationURL,
                        OpenCompletion completion) = 0;
};

}  // namespace platform
