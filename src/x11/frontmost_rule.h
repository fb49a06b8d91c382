#pragma once

// Which application is in front, and which window of each application was
// last active, worked out from what happens on the desktop: windows listed,
// shown or changed, the active window, activation requests and the
// stacking order. No X calls: the desktop feeds it what it reads.
//
// The frontmost application owns the active window, unless a window that
// cannot take the focus (xclock) came forward since: shown (mapped or
// de-iconified), raised on top of the others, or asked to be activated while
// shown. Activating such a window can only show or raise it, and some window
// managers do not raise it, so being shown is enough. Windows kept above the
// others (a status icon's stand-in) are not among those on top: nothing
// raised comes above them. A dialog is never an application's last active
// window: the window it serves stays so.

#include <cstdint>
#include <map>
#include <vector>

namespace wendrix::x11::detail {

class FrontmostRule {
 public:
  using WindowId = unsigned long;
  using AppId = std::uint64_t;
  static constexpr WindowId kNoWindow = 0;
  static constexpr AppId kNoApp = 0;

  // What the rule needs to know of a listed window.
  struct Facts {
    AppId app = kNoApp;
    bool dialog = false;
    bool takesFocus = true;
    // Mapped and not minimized.
    bool shown = true;
    // Kept above the other windows.
    bool above = false;
  };

  // A window listed, or whose facts changed. One that becomes shown and
  // cannot take the focus comes forward.
  void window(WindowId id, const Facts& facts);
  void removed(WindowId id);
  // The window manager's active window changed (kNoWindow for none).
  void activated(WindowId id);
  // Someone (this program or a taskbar) asked to activate the window. The
  // window manager may change nothing (some neither raise nor refocus a
  // window that cannot take the focus), so the request itself decides: a
  // shown window that cannot take the focus comes forward; a request for the
  // application that has the focus ends the turn of such a window in front.
  void activationAsked(WindowId id);
  // The managed windows from bottom to top.
  void stacking(std::vector<WindowId> bottomToTop);
  // The desktop as first read: what is on the screen counts as it is, not as
  // come forward.
  void loaded();

  AppId frontmost() const { return frontmost_; }
  WindowId active() const { return active_; }
  // The last window of the application other than a dialog that was active,
  // while it is listed.
  WindowId lastActive(AppId app) const;

 private:
  const Facts* find(WindowId id) const;
  WindowId topmostShown() const;
  // Works out the front after any change.
  void settle();

  std::map<WindowId, Facts> windows_;
  std::vector<WindowId> stacking_;
  std::map<AppId, WindowId> lastActive_;
  WindowId active_ = kNoWindow;
  // The last topmostShown() seen.
  WindowId topmost_ = kNoWindow;
  // A window that cannot take the focus and came forward since the last
  // activation: its application is frontmost.
  WindowId frontFocusless_ = kNoWindow;
  AppId frontmost_ = kNoApp;
};

}  // namespace wendrix::x11::detail
