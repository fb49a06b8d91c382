#pragma once

// Finding a saved application running, or launching it, by the rule of
// wait_or_launch.h; and the launches under way that restores of one
// application share.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "engine/wait_or_launch.h"
#include "engine/window_opening.h"
#include "model/app.h"
#include "platform/workspace/workspace.h"
#include "rx/observable.h"
#include "rx/single.h"
#include "winsys/window_system.h"

namespace wendrix::rx {
class Scheduler;
}

namespace wendrix {

class AppLauncher;

// The launches of applications that restores asked and that are not
// answered yet, by bundle identifier: a restore that finds one under way
// awaits its answer rather than launching the application again. Main
// thread only.
class LaunchesUnderway {
 public:
  // How a launch ended: succeeded, failed with the error, or dropped
  // unanswered (LaunchState::none).
  using Told = std::function<void(LaunchState, const std::optional<base::Error>&)>;
  struct State;
  struct Launch;

  // A launch under way until it is answered or the ticket goes (dropped).
  class Ticket {
   public:
    Ticket(std::weak_ptr<State> state, std::string bundleId, std::shared_ptr<Launch> launch);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    // Tells those awaiting the launch how it ended: without an error, it
    // succeeded.
    void answer(const std::optional<base::Error>& error);

   private:
    void end(LaunchState told, const std::optional<base::Error>& error);

    std::weak_ptr<State> state_;
    std::string bundleId_;
    std::shared_ptr<Launch> launch_;
  };

  explicit LaunchesUnderway(rx::Scheduler& scheduler);
  ~LaunchesUnderway();

  std::unique_ptr<Ticket> begin(const std::string& bundleId);
  bool underway(const std::string& bundleId) const;
  // Calls `told` once, later on the scheduler, when the latest launch of
  // the application under way ends; until the returned handle goes. None
  // when no launch is under way.
  std::shared_ptr<void> await(const std::string& bundleId, Told told);

 private:
  std::shared_ptr<State> state_;
};

// One lookup of the application of `app` (which has a bundle identifier) in
// `running`, its stream of the running application or nothing: the
// application once it runs and the launch (if any) succeeded. `launch`
// launches it.
using LaunchStart = rx::Single<platform::LaunchedApplication> (*)(
    const std::shared_ptr<AppLauncher>& launcher, const std::shared_ptr<const IApp>& app);
rx::Single<FoundApp> lookUpApp(const rx::Observable<winsys::ApplicationPtr>& running,
                               std::weak_ptr<AppLauncher> launcher, std::shared_ptr<const IApp> app,
                               LaunchStart launch);

}  // namespace wendrix
