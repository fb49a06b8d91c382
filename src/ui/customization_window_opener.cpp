/*
 * Opens the customization window on a requested entry and keeps one window controller for as long
 * as that window is open. showPreferences and showAbout go through openCustomizationPane, which
 * records the click and selects a navigation entry. openEditWindow selects a layout, or nothing,
 * and hands the controller back to its caller. Both paths get the controller from
 * customizationWindowController, register the opener as the window's delegate and activate the
 * running program. windowWillClose drops the kept controller, so the next request has the factory
 * build a new window.
 */
#include "ui/customization_window_opener.h"

#include <utility>

#include "analytics/track.h"
#include "analytics/vocabulary.h"
#include "platform/running_apps/running_applications.h"

namespace wendrix {

CustomizationWindowOpener::CustomizationWindowOpener(
    std::shared_ptr<CustomizationWindowFactory> factory,
    platform::RunningApplications& runningApplications)
    : factory_(std::move(factory)), runningApplications_(runningApplications) {}

void CustomizationWindowOpener::showPreferences(ButtonClickSource source) {
  openCustomizationPane(source, ButtonName::preferences, NavigationOption::Preferences);
}

void CustomizationWindowOpener::showAbout(ButtonClickSource source) {
  openCustomizationPane(source, ButtonName::about, NavigationOption::About);
}

void CustomizationWindowOpener::openCustomizationPane(ButtonClickSource source, ButtonName button,
                                                      NavigationOption entry) {
  Track::buttonClick(button, source);
  const auto controller = customizationWindowController();
  // With no controller the click has still been tracked, but nothing is shown.
  if (!controller) return;
  controller->select(NavigationSelection::navigation(entry));
  if (!controller->isWindowVisible()) controller->showWindow();
  // Set on every open, so the closing window reaches windowWillClose here and the kept controller
  // is released.
  controller->setWindowDelegate(weak_from_this());
  controller->makeKeyAndOrderFront();
  activateProgram();
}

std::shared_ptr<CustomizationWindowController> CustomizationWindowOpener::openEditWindow(
    const std::optional<Layout>& layout) {
  Track::openEditWindow(layout ? EditWindowSource::layoutEditMenuItem
                               : EditWindowSource::editMenuItem);
  auto controller = customizationWindowController();
  if (!controller) return nullptr;
  controller->select(layout ? NavigationSelection::layout(*layout) : NavigationSelection::none());
  if (!controller->isWindowVisible()) controller->showWindow();
  controller->setWindowDelegate(weak_from_this());
  // Unlike openCustomizationPane, this does not make the window key itself; it returns the
  // controller instead.
  activateProgram();
  return controller;
}

std::shared_ptr<CustomizationWindowController>
CustomizationWindowOpener::customizationWindowController() {
  if (openEditLayoutWindowController_) return openEditLayoutWindowController_;
  if (!factory_) return nullptr;
  auto controller = factory_->makeController();
  // Only a non-null controller is kept, so a factory that gives none is asked again on the next
  // request.
  if (controller) openEditLayoutWindowController_ = controller;
  return controller;
}

void CustomizationWindowOpener::windowWillClose() {
  openEditLayoutWindowController_.reset();
}

void CustomizationWindowOpener::activateProgram() {
  runningApplications_.activate(runningApplications_.current().processIdentifier,
                                platform::activateIgnoringOtherApps);
}

}  // namespace wendrix
