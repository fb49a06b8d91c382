/*
 * Gives the X11 window, application and state objects their behaviour. Each write locks the owning
 * Desktop through a weak pointer and hands the object to the desktop's writer, or fails with
 * gone() once the desktop is destroyed. Reads answer from the seen part of the state. The elements
 * hold weak pointers and read their window or application on every call, so they answer nothing
 * once it is destroyed, dead or no longer running.
 */
#include "x11/model.h"

#include "winsys/errors.h"
#include "x11/desktop.h"

namespace wendrix::x11::detail {

using winsys::ApplicationPtr;
using winsys::Promise;
using winsys::Rect;
using winsys::WindowPtr;
using winsys::WindowSystemError;
using winsys::WindowSystemErrorCode;

base::Error gone() {
  return WindowSystemError::make(WindowSystemErrorCode::invalidObject);
}

base::Error refused() {
  return WindowSystemError::make(WindowSystemErrorCode::failed);
}

// --- the public objects forward to the desktop -----------------------------------

ApplicationPtr XWindow::application() const {
  // Empty once the application object is destroyed, since only a weak pointer is kept.
  return seen_.app.lock();
}

Promise<Rect> XWindow::setFrame(Rect frame) {
  auto desktop = desktop_.lock();
  // With no desktop, the caller still gets a promise, already failed on the window's queue.
  if (!desktop) return Promise<Rect>::error(queue_, gone());
  return desktop->writer().setFrame(*this, frame);
}

Promise<bool> XWindow::setMinimized(bool value) {
  auto desktop = desktop_.lock();
  if (!desktop) return Promise<bool>::error(queue_, gone());
  return desktop->writer().setMinimized(*this, value);
}

base::Status XWindow::close() {
  auto desktop = desktop_.lock();
  if (!desktop) return gone();
  return desktop->writer().close(*this);
}

winsys::UIElementPtr XWindow::uiElement() const {
  // A new element on each call, holding only a weak pointer to the window.
  return std::make_shared<XUIElement>(weak_from_this());
}

WindowPtr XApplication::mainWindow() const {
  auto desktop = desktop_.lock();
  // No main window once the desktop is gone or the application has stopped running.
  return desktop && seen_.running ? desktop->mainWindowOf(*this) : nullptr;
}

Promise<bool> XApplication::setHidden(bool value) {
  auto desktop = desktop_.lock();
  if (!desktop) return Promise<bool>::error(queue_, gone());
  return desktop->writer().setHidden(*this, value);
}

void XApplication::quit() {
  // Without a desktop, quitting does nothing and reports nothing.
  if (auto desktop = desktop_.lock()) desktop->writer().quit(*this);
}

std::vector<ApplicationPtr> LiveState::runningApplications() const {
  auto desktop = desktop_.lock();
  return desktop ? desktop->running() : std::vector<ApplicationPtr>{};
}

std::optional<std::string> XUIElement::attribute(winsys::UIAttribute attribute) const {
  auto w = window_.lock();
  // Every attribute is absent once the window is destroyed or the desktop has marked it not alive.
  if (!w || !w->seen().alive) return std::nullopt;
  switch (attribute) {
    case winsys::UIAttribute::role:
      return "AXWindow";
    case winsys::UIAttribute::subrole:
      switch (w->seen().type) {
        case WindowType::dialog:
          return "AXDialog";
        case WindowType::utility:
          return "AXSystemFloatingWindow";
        case WindowType::normal:
          return "AXStandardWindow";
      }
      // Reached only for a WindowType value outside the three cases.
      return std::nullopt;
    case winsys::UIAttribute::title:
      return w->seen().title;
    case winsys::UIAttribute::identifier:
      return w->seen().role;
    case winsys::UIAttribute::document:
      return w->seen().document;
    case winsys::UIAttribute::path:
      return std::nullopt;
  }
  return std::nullopt;
}

winsys::UIElementPtr XUIElement::parent() const {
  auto w = window_.lock();
  if (!w || !w->seen().alive) return nullptr;
  auto app = w->seen().app.lock();
  // Each call makes a new application element, and none when the application is destroyed.
  return app ? std::make_shared<XApplicationElement>(app) : nullptr;
}

std::optional<std::string> XApplicationElement::attribute(winsys::UIAttribute attribute) const {
  auto app = application_.lock();
  if (!app || !app->seen().running) return std::nullopt;
  if (attribute == winsys::UIAttribute::role) return "AXApplication";
  return std::nullopt;
}

std::optional<std::vector<winsys::UIElementPtr>> XApplicationElement::children() const {
  auto app = application_.lock();
  if (!app || !app->seen().running) return std::nullopt;
  std::vector<winsys::UIElementPtr> out;
  // One new element per window in the seen list, in that order.
  for (const auto& window : app->seen().windows)
    out.push_back(window->uiElement());
  return out;
}

}  // namespace wendrix::x11::detail
