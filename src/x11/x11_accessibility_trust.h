#pragma once

// Accessibility access on X11: granted while the display is open and an EWMH
// window manager runs (without one, windows cannot be minimized, activated or
// closed through it). A window manager that starts takes over the windows the
// last one left one by one, moving them as it frames them: access waits until
// it lists all of them (the windows of the root with WM_STATE, and those the
// window system followed), or kAdoptionLimit at most. Observers hear of every
// change of the window manager check, of the end of that wait and of a lost
// connection. Asking ("prompt") only logs.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <vector>

#include "dispatch/clock.h"
#include "dispatch/queue.h"
#include "platform/xconn/connection.h"
#include "winsys/accessibility.h"

namespace wendrix::x11 {

namespace xconn = ::platform::xconn;

// How long a window manager that starts may take over the windows before
// access is granted anyway.
inline constexpr dispatch::Duration kAdoptionLimit = std::chrono::seconds(3);

class X11AccessibilityTrust final : public winsys::AccessibilityTrust, xconn::ConnectionListener {
 public:
  // `connection` may be null (no display could be opened): never trusted.
  // `log` receives the prompt's message and must outlive this object.
  // `followed` names the windows a new manager must list again (those the
  // window system follows); none when not given.
  X11AccessibilityTrust(std::shared_ptr<xconn::Connection> connection, std::ostream& log,
                        std::function<std::vector<::Window>()> followed = {});
  ~X11AccessibilityTrust() override;

  bool checkIsProcessTrusted(bool prompt) override;
  std::uint64_t addChangeObserver(std::function<void()> observer) override;
  void removeChangeObserver(std::uint64_t token) override;

 private:
  void onEvent(const XEvent& event) override;
  void onBroken() override;
  void watchCheckWindow();
  // A window manager started: access waits until it has taken the windows.
  void awaitAdoption();
  void adoptionEnded();
  bool adopted();
  void changed();

  std::shared_ptr<xconn::Connection> connection_;
  std::ostream& log_;
  std::function<std::vector<::Window>()> followed_;
  ::Window checkWindow_ = None;
  bool adopting_ = false;
  dispatch::TimerHandle adoptionLimit_;
  std::uint64_t nextToken_ = 1;
  std::map<std::uint64_t, std::function<void()>> observers_;
};

}  // namespace wendrix::x11
