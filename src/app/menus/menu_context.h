#pragma once

// What the status menus work with: the long-lived services of the agent and
// the few platform services their commands reach.

#include <functional>
#include <memory>
#include <string>

#include "dispatch/clock.h"

namespace toolkit {
class Application;
}  // namespace toolkit

namespace platform {
class BundleProvider;
}  // namespace platform

namespace wendrix {

class Actions;
class CustomizationWindowOpener;
class DefaultsStorage;
class StoreFailureNotices;
class WindowsProvider;

namespace winsys {
class AccessibilityTrust;
}  // namespace winsys

// The collaborators the menus cannot work without are taken by the
// constructor, none null; they must outlive the menus made over it. The
// clock and the name function have defaults.
struct MenuContext {
  MenuContext(std::shared_ptr<WindowsProvider> windowsProvider, std::shared_ptr<Actions> actions,
              std::shared_ptr<CustomizationWindowOpener> customizationWindow,
              std::shared_ptr<DefaultsStorage> storage, toolkit::Application& application,
              winsys::AccessibilityTrust& trust, const platform::BundleProvider& bundles);

  std::shared_ptr<WindowsProvider> windowsProvider;
  std::shared_ptr<Actions> actions;
  // Opens the customization window on a layout or a pane.
  std::shared_ptr<CustomizationWindowOpener> customizationWindow;
  std::shared_ptr<DefaultsStorage> storage;
  // Runs the name dialog and ends the program.
  toolkit::Application* application;
  // Asked, with the system's prompt, by "Please enable accessibility...".
  winsys::AccessibilityTrust* trust;
  // Application names for anonymized error reports.
  const platform::BundleProvider* bundles;
  // Menu open and close times and the default layout name; the system clock
  // when absent.
  const dispatch::Clock* clock = nullptr;
  // The name offered for a new layout; the user's medium date and short time
  // when absent.
  std::function<std::string(dispatch::WallTime)> defaultLayoutName;
  // Tells the user of layout changes asked from the menu that were not
  // stored; none: only the usage events do.
  std::shared_ptr<StoreFailureNotices> storeNotices;

  const dispatch::Clock& clockOrSystem() const;
  std::string defaultName() const;
};

}  // namespace wendrix
