#pragma once

// Waiting for an application's missing windows: while it has fewer windows
// than the layout saved, post its "New Window" keystroke, one per change of
// its window list, and wait for the list to change; an application without
// any window and without a keystroke is asked to reopen. An application this
// restore launched counts its launch as one asked window: it is not asked to
// reopen, and its keystrokes wait for its first window.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/app.h"
#include "model/shortcut.h"
#include "rx/single.h"
#include "winsys/window_system.h"

namespace platform {
class Keyboard;
struct LaunchedApplication;
}  // namespace platform

namespace wendrix::rx {
class Scheduler;
}

namespace wendrix {

class WindowWatch;

// How long the window list is awaited after each "New Window" keystroke or
// reopen request.
inline constexpr auto kNewWindowWait = std::chrono::seconds(20);
// How long each "New Window" keystroke waits when the restore had to launch
// the application (it needs time to take keyboard input).
inline constexpr auto kLaunchedKeystrokeDelay = std::chrono::seconds(2);

// What a wait asks of the launcher that started it.
class AppReopener {
 public:
  // Asks the running application, which has no window, for one.
  virtual rx::Single<platform::LaunchedApplication> reopenApp(const IApp& app) = 0;

 protected:
  ~AppReopener() = default;
};

// What one wait works with.
struct WindowWaitSetup {
  // Asked to reopen the application; once it is gone, the first list is
  // handed on as it is.
  std::weak_ptr<AppReopener> launcher;
  winsys::ApplicationPtr application;
  // True when this restore launched the application.
  bool launched = false;
  // The windows the layout saved.
  std::int64_t wanted = 0;
  std::shared_ptr<const IApp> app;
  // The "New Window" keystroke, if the application has one.
  std::optional<IShortcut> shortcut;
  platform::Keyboard* keyboard = nullptr;
  rx::Scheduler* scheduler = nullptr;
};

// The application's windows: the first non-empty list a step hands on, at
// once when no window is to be asked for, else kNewWindowWait after asking
// for one. Each subscription follows the application's windows through
// `watch` until it ends; it fails with AppEndedWhileOpening when the
// application ends first.
rx::Single<std::vector<winsys::WindowPtr>> windowWait(WindowWaitSetup setup,
                                                      std::shared_ptr<WindowWatch> watch);

}  // namespace wendrix
