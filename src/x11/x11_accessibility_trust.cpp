/*
 * Implements accessibility trust by listening to the connection. A change of
 * _NET_SUPPORTING_WM_CHECK on the root rewatches the check window and may start an adoption wait.
 * A change of _NET_CLIENT_LIST ends that wait once every window is listed, and destruction of the
 * check window clears it. checkIsProcessTrusted combines the connection, the presence of a window
 * manager and that wait. Each of these transitions, and a broken connection, ends in changed(),
 * which runs the observers registered by token.
 */
#include "x11/x11_accessibility_trust.h"

#include <ostream>
#include <vector>

#include "platform/xconn/ewmh.h"

namespace wendrix::x11 {

X11AccessibilityTrust::X11AccessibilityTrust(std::shared_ptr<xconn::Connection> connection,
                                             std::ostream& log,
                                             std::function<std::vector<::Window>()> followed)
    : connection_(std::move(connection)), log_(log), followed_(std::move(followed)) {
  // With a null connection nothing is watched, no listener is added, and every trust check returns
  // false.
  if (!connection_) return;
  connection_->addListener(this);
  connection_->selectInput(connection_->root(), PropertyChangeMask);
  watchCheckWindow();
  connection_->flush();
}

X11AccessibilityTrust::~X11AccessibilityTrust() {
  // The timer is cancelled first because its callback captures this and must not run after
  // destruction.
  adoptionLimit_.cancel();
  if (connection_) connection_->removeListener(this);
}

bool X11AccessibilityTrust::checkIsProcessTrusted(bool prompt) {
  // Trusted only while the display is open, a window manager is found and no adoption wait is
  // running.
  const bool trusted = connection_ && xconn::windowManagerPresent(*connection_) && !adopting_;
  if (!trusted && prompt) {
    log_ << "Wendrix needs an X11 session with an EWMH window manager to see and arrange "
            "windows; none was found.\n";
  }
  return trusted;
}

std::uint64_t X11AccessibilityTrust::addChangeObserver(std::function<void()> observer) {
  const std::uint64_t token = nextToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void X11AccessibilityTrust::removeChangeObserver(std::uint64_t token) {
  observers_.erase(token);
}

// The window manager's check window goes away with it, so its destruction
// tells of the window manager's end even when the root property stays.
void X11AccessibilityTrust::watchCheckWindow() {
  checkWindow_ = xconn::supportingWmCheckWindow(*connection_);
  if (checkWindow_ != None) connection_->selectInput(checkWindow_, StructureNotifyMask);
}

bool X11AccessibilityTrust::adopted() {
  // With no followed callback, an empty list is passed as the windows that must be listed again.
  return xconn::clientsAdopted(*connection_, followed_ ? followed_() : std::vector<::Window>{});
}

void X11AccessibilityTrust::awaitAdoption() {
  // If the new manager already lists every window, no wait starts and trust is immediate.
  if (adopted()) return;
  adopting_ = true;
  // Any earlier timer is replaced, so a second new manager restarts the kAdoptionLimit countdown.
  // Without a loop no timer is set, and only a complete client list ends the wait.
  adoptionLimit_.cancel();
  if (dispatch::MainLoop* loop = connection_->loop()) {
    adoptionLimit_ = loop->after(kAdoptionLimit, [this] { adoptionEnded(); });
  }
}

void X11AccessibilityTrust::adoptionEnded() {
  // The guard makes ending idempotent: whichever of the timer and the client-list path comes first
  // notifies, and the other does nothing.
  if (!adopting_) return;
  adopting_ = false;
  adoptionLimit_.cancel();
  changed();
}

void X11AccessibilityTrust::onEvent(const XEvent& event) {
  const bool rootProperty =
      event.type == PropertyNotify && event.xproperty.window == connection_->root();
  if (rootProperty && event.xproperty.atom == connection_->atoms().netSupportingWmCheck) {
    const ::Window before = checkWindow_;
    watchCheckWindow();
    // Only a check window that is new and not None starts a wait; a repeated notification naming
    // the same window still notifies observers.
    if (checkWindow_ != None && checkWindow_ != before) awaitAdoption();
    changed();
  } else if (rootProperty && adopting_ &&
             event.xproperty.atom == connection_->atoms().netClientList) {
    // Client-list changes matter only during the wait.
    if (adopted()) adoptionEnded();
  } else if (event.type == DestroyNotify && checkWindow_ != None &&
             event.xdestroywindow.window == checkWindow_) {
    connection_->forgetWindow(checkWindow_);
    checkWindow_ = None;
    changed();
  }
}

void X11AccessibilityTrust::onBroken() {
  changed();
}

void X11AccessibilityTrust::changed() {
  // Tokens are copied first so an observer may add or remove observers while running. Each token
  // is looked up again and skipped once removed. The function is copied before the call, so an
  // observer erasing its own entry does not destroy the function it is running in.
  std::vector<std::uint64_t> tokens;
  for (const auto& [token, observer] : observers_)
    tokens.push_back(token);
  for (std::uint64_t token : tokens) {
    auto it = observers_.find(token);
    if (it != observers_.end()) {
      auto observer = it->second;
      observer();
    }
  }
}

}  // namespace wendrix::x11
