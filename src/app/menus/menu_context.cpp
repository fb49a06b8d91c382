/*
 * Builds the menus' context from the services the agent hands over and answers two values on
 * demand: the clock to read, which falls back to the system clock, and the name offered for a new
 * layout, read at that clock's current time.
 */
#include "app/menus/menu_context.h"

#include "platform/date_format/date_format.h"

namespace wendrix {

MenuContext::MenuContext(std::shared_ptr<WindowsProvider> windows,
                         std::shared_ptr<Actions> theActions,
                         std::shared_ptr<CustomizationWindowOpener> opener,
                         std::shared_ptr<DefaultsStorage> store, toolkit::Application& app,
                         winsys::AccessibilityTrust& accessibility,
                         const platform::BundleProvider& bundleProvider)
    : windowsProvider(std::move(windows)),
      actions(std::move(theActions)),
      customizationWindow(std::move(opener)),
      storage(std::move(store)),
      application(&app),
      trust(&accessibility),
      bundles(&bundleProvider) {}

const dispatch::Clock& MenuContext::clockOrSystem() const {
  // Resolved on each call, so a clock assigned to the field after construction is picked up by
  // later calls.
  return clock ? *clock : dispatch::SystemClock::instance();
}

std::string MenuContext::defaultName() const {
  const dispatch::WallTime now = clockOrSystem().now();
  return defaultLayoutName ? defaultLayoutName(now) : platform::mediumDateShortTime(now);
}

}  // namespace wendrix
