/*
 * Keeps the rule's tables up to date as the desktop reports windows, activations, activation
 * requests and stacking. Each entry point changes its own state first and calls settle() last, so
 * settle() always works from the finished change. settle() compares the topmost shown window with
 * the one it saw before, so a window counts as newly on top only once.
 */
#include "x11/frontmost_rule.h"

#include <utility>

namespace wendrix::x11::detail {

void FrontmostRule::window(WindowId id, const Facts& facts) {
  const Facts* before = find(id);
  // Worked out before windows_ is overwritten: a focusless window comes forward only when it goes
  // from unlisted or hidden to shown, so repeating the same facts does not bring it forward again.
  const bool cameForward = facts.shown && !facts.takesFocus && !(before && before->shown);
  // The window manager may name a window active before listing it.
  if (!before && id == active_ && !facts.dialog) lastActive_[facts.app] = id;
  windows_[id] = facts;
  if (cameForward) frontFocusless_ = id;
  settle();
}

void FrontmostRule::removed(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  auto last = lastActive_.find(it->second.app);
  // The application's last active window is dropped only when it is this one.
  if (last != lastActive_.end() && last->second == id) lastActive_.erase(last);
  windows_.erase(it);
  settle();
}

void FrontmostRule::activated(WindowId id) {
  // Repeating the current active window changes nothing, so a focusless window in front keeps its
  // turn.
  if (id == active_) return;
  active_ = id;
  if (const Facts* w = find(id)) {
    // A window activated now is in front of one shown before.
    frontFocusless_ = kNoWindow;
    if (!w->dialog) lastActive_[w->app] = id;
  }
  settle();
}

void FrontmostRule::activationAsked(WindowId id) {
  const Facts* w = find(id);
  if (!w) return;
  if (!w->takesFocus && w->shown) {
    frontFocusless_ = id;
    settle();
    return;
  }
  const Facts* active = find(active_);
  // A request for another application's window, or while no focusless window is in front, changes
  // nothing here; an activation reported later decides.
  if (!active || frontFocusless_ == kNoWindow || w->app != active->app) return;
  frontFocusless_ = kNoWindow;
  settle();
}

void FrontmostRule::stacking(std::vector<WindowId> bottomToTop) {
  stacking_ = std::move(bottomToTop);
  settle();
}

void FrontmostRule::loaded() {
  // Recording the current topmost before settle() keeps the windows already stacked from counting
  // as come forward.
  frontFocusless_ = kNoWindow;
  topmost_ = topmostShown();
  settle();
}

FrontmostRule::WindowId FrontmostRule::lastActive(AppId app) const {
  auto it = lastActive_.find(app);
  return it == lastActive_.end() ? kNoWindow : it->second;
}

const FrontmostRule::Facts* FrontmostRule::find(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

FrontmostRule::WindowId FrontmostRule::topmostShown() const {
  // Walks the stacking from the top down. For example, with stacking {1,2,3}, 3 above and 2 shown,
  // the result is 2.
  for (auto it = stacking_.rbegin(); it != stacking_.rend(); ++it) {
    const Facts* w = find(*it);
    if (w && w->shown && !w->above) return *it;
  }
  return kNoWindow;
}

void FrontmostRule::settle() {
  const WindowId top = topmostShown();
  if (top != topmost_) {
    topmost_ = top;
    // A focusless window newly on top comes forward, and a focusable one ends any focusless turn.
    // No shown window on top changes neither.
    if (const Facts* w = find(top)) frontFocusless_ = w->takesFocus ? kNoWindow : top;
  }
  if (const Facts* w = find(frontFocusless_); w && w->shown && !w->takesFocus) {
    frontmost_ = w->app;
    return;
  }
  // A focusless window that is gone, hidden or now focusable loses its turn, and the front falls
  // back to the active window's application, or kNoApp.
  frontFocusless_ = kNoWindow;
  const Facts* active = find(active_);
  frontmost_ = active ? active->app : kNoApp;
}

}  // namespace wendrix::x11::detail
