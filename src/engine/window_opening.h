#pragma once

// Opening a saved application's windows: its lookup and the user's settings,
// then the wait for its windows.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "model/app.h"
#include "model/shortcut.h"
#include "rx/single.h"
#include "winsys/window_system.h"

namespace wendrix::rx {
class Scheduler;
}

namespace wendrix {

class DefaultsStorage;

// How often an application's restore starts over when what it followed
// went away (the application, or a window being placed, as a program the
// user had just closed ends): one that keeps going is not launched and
// asked again and again.
inline constexpr int kStartOvers = 2;

// A running application found or launched for a saved one.
struct FoundApp {
  winsys::ApplicationPtr application;
  // True when this restore launched it.
  bool launched = false;
};

// What an opening asks of the launcher that started it.
class WindowOpeningSteps {
 public:
  // The user's settings as they are now, or the store's error.
  virtual base::Result<std::shared_ptr<const AppSettingsMap>> currentSettings() = 0;
  // The wait for the windows of the application found, with the settings
  // read.
  virtual rx::Single<std::vector<winsys::WindowPtr>> waitForFound(
      const FoundApp& found, const std::shared_ptr<const AppSettingsMap>& settings,
      std::int64_t wanted, const std::shared_ptr<const IApp>& app) = 0;

 protected:
  ~WindowOpeningSteps() = default;
};

// Each subscription subscribes to `lookup` and reads the settings (as a zip
// of the two would start them: from `launcher`, or from `storage` once it is
// gone), then hands on what the launcher's wait gives for the application
// found; with the launcher gone by then, an empty list. When the application
// found ends while its windows are awaited, `lookup` is subscribed again on
// the next turn of `scheduler` (a few times at most), and the wait follows
// the application it gives.
rx::Single<std::vector<winsys::WindowPtr>> windowOpening(rx::Single<FoundApp> lookup,
                                                         std::weak_ptr<WindowOpeningSteps> launcher,
                                                         std::shared_ptr<DefaultsStorage> storage,
                                                         std::shared_ptr<const IApp> app,
                                                         std::int64_t wanted,
                                                         rx::Scheduler& scheduler);

}  // namespace wendrix
