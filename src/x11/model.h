#pragma once

// The X11 backend's applications and windows as the engine sees them. They
// hold what was last read of the server; every write goes through the
// Desktop, which keeps them current.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/queue.h"
#include "platform/xconn/xlib.h"
#include "winsys/window_system.h"
#include "x11/pending_writes.h"
#include "x11/process_watch.h"
#include "x11/window_properties.h"

namespace wendrix::x11::detail {

class Desktop;
class XApplication;

// What writes fail with: the window or application is gone; the change was
// refused (or did not show in time).
base::Error gone();
base::Error refused();

// Who may change which part of a window's or an application's state: what
// the desktop reads of the server is written by the desktop only, what the
// writer asked for and waits on by the writer only. Each key is made only by
// its owner; everyone reads both.
class SeenKey {
  friend class Desktop;
  SeenKey() = default;
};
class AskedKey {
  friend class DesktopWriter;
  AskedKey() = default;
};

// The two parts of an object's state, each written only by its owner.
template <class Seen, class Asked>
class OwnedState {
 public:
  const Seen& seen() const { return seen_; }
  Seen& seen(SeenKey) { return seen_; }
  const Asked& asked() const { return asked_; }
  Asked& asked(AskedKey) { return asked_; }

 protected:
  Seen seen_;
  Asked asked_;
};

// What the desktop reads of a window.
struct WindowSeen {
  std::weak_ptr<XApplication> app;
  std::string title;
  // Where the window shows, as last read.
  winsys::Rect frame;
  bool minimized = false;
  bool above = false;
  std::optional<std::string> document;
  std::optional<std::string> role;
  WindowType type = WindowType::normal;
  bool transient = false;
  bool closable = false;
  bool takesFocus = true;
  bool alive = true;
};

// What the writer asked of a window and waits for.
struct WindowAsked {
  // A frame written while minimized, applied again once shown; frame() reads
  // it until the window has it.
  std::optional<winsys::Rect> pendingFrame;
  bool reapplying = false;
  dispatch::TimerHandle reapplyTimer;
  // The frame last written and not yet seen on the window.
  std::optional<winsys::Rect> written;
  // How far the window manager puts the client area from the position
  // written: the client's own X border width, which some window managers add
  // (they take the border off but keep placing as if it were there). Learnt
  // from the first write that comes back off by it, then taken off every write.
  std::optional<int> placementOffset;
  // The window manager took the window anew since the last request: it may
  // hold the place last asked as where the window is, wherever it shows it,
  // and take the same request as done.
  bool reframed = false;
  // The position the last request sent, offset included.
  std::optional<std::pair<long, long>> lastRequest;
  PendingWrites<winsys::Rect> frameWaits;
  PendingWrites<bool> minimizedWaits;
};

class XWindow final : public winsys::Window,
                      public OwnedState<WindowSeen, WindowAsked>,
                      public std::enable_shared_from_this<XWindow> {
 public:
  XWindow(std::weak_ptr<Desktop> desktop, dispatch::Queue& queue, ::Window window,
          std::uint64_t identity)
      : xid(window), desktop_(std::move(desktop)), queue_(queue), identity_(identity) {}

  winsys::ApplicationPtr application() const override;
  std::string title() const override { return seen_.title; }
  winsys::Rect frame() const override { return asked_.pendingFrame.value_or(seen_.frame); }
  winsys::Promise<winsys::Rect> setFrame(winsys::Rect frame) override;
  bool isMinimized() const override { return seen_.minimized; }
  winsys::Promise<bool> setMinimized(bool minimized) override;
  std::optional<std::string> document() const override { return seen_.document; }
  bool isDialog() const override { return seen_.type == WindowType::dialog || seen_.transient; }
  winsys::UIElementPtr uiElement() const override;
  base::Status close() override;
  std::uint64_t identity() const override { return identity_; }

  const ::Window xid;

 private:
  std::weak_ptr<Desktop> desktop_;
  dispatch::Queue& queue_;
  const std::uint64_t identity_;
};

// What the desktop reads of an application.
struct AppSeen {
  std::optional<std::string> bundleId;
  std::optional<base::Url> bundleUrl;
  std::vector<std::int32_t> pids;
  std::vector<std::unique_ptr<ProcessWatch>> processes;
  std::vector<std::shared_ptr<XWindow>> windows;
  bool running = true;
  // The main and focused windows last announced.
  ::Window lastMain = None;
  ::Window lastFocused = None;
};

// What the writer asked of an application and waits for.
struct AppAsked {
  bool hidden = false;
  bool hiding = false;
  std::vector<::Window> hiddenByUs;
  PendingWrites<bool> hideWaits;
};

class XApplication final : public winsys::Application,
                           public OwnedState<AppSeen, AppAsked>,
                           public std::enable_shared_from_this<XApplication> {
 public:
  XApplication(std::weak_ptr<Desktop> desktop, dispatch::Queue& queue, std::string appKey,
               std::uint64_t identity)
      : key(std::move(appKey)), desktop_(std::move(desktop)), queue_(queue), identity_(identity) {}

  std::optional<std::string> bundleIdentifier() const override { return seen_.bundleId; }
  std::optional<base::Url> bundleURL() const override { return seen_.bundleUrl; }
  std::int32_t processIdentifier() const override {
    return seen_.pids.empty() ? 0 : seen_.pids.front();
  }
  std::vector<winsys::WindowPtr> knownWindows() const override {
    return {seen_.windows.begin(), seen_.windows.end()};
  }
  winsys::WindowPtr mainWindow() const override;
  bool isHidden() const override { return asked_.hidden; }
  winsys::Promise<bool> setHidden(bool hidden) override;
  void quit() override;
  std::uint64_t identity() const override { return identity_; }

  const std::string key;

 private:
  std::weak_ptr<Desktop> desktop_;
  dispatch::Queue& queue_;
  const std::uint64_t identity_;
};

// The state initialize() hands out: the desktop's applications, read live.
class LiveState final : public winsys::State {
 public:
  explicit LiveState(std::weak_ptr<Desktop> desktop) : desktop_(std::move(desktop)) {}
  std::vector<winsys::ApplicationPtr> runningApplications() const override;

 private:
  std::weak_ptr<Desktop> desktop_;
};

// A window's few accessibility-like attributes, read live from its X
// properties: role "AXWindow"; subrole "AXDialog", "AXSystemFloatingWindow"
// (utility windows) or "AXStandardWindow"; title; identifier from
// WM_WINDOW_ROLE; document from _WENDRIX_DOCUMENT. No children; its parent is
// its application's element.
class XUIElement final : public winsys::UIElement {
 public:
  explicit XUIElement(std::weak_ptr<const XWindow> window) : window_(std::move(window)) {}

  std::optional<std::string> attribute(winsys::UIAttribute attribute) const override;
  std::optional<std::vector<winsys::UIElementPtr>> children() const override {
    return std::vector<winsys::UIElementPtr>{};
  }
  winsys::UIElementPtr parent() const override;

 private:
  std::weak_ptr<const XWindow> window_;
};

// An application's element: role "AXApplication" and its windows' elements
// as children. X11 has no menu bar to offer, so it has none.
class XApplicationElement final : public winsys::UIElement {
 public:
  explicit XApplicationElement(std::weak_ptr<const XApplication> application)
      : application_(std::move(application)) {}

  std::optional<std::string> attribute(winsys::UIAttribute attribute) const override;
  std::optional<std::vector<winsys::UIElementPtr>> children() const override;
  winsys::UIElementPtr parent() const override { return nullptr; }

 private:
  std::weak_ptr<const XApplication> application_;
};

}  // namespace wendrix::x11::detail
