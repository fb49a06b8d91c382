#include "x11/desktop_writer.h"

#include <cmath>

#include "platform/xconn/ewmh.h"
#include "platform/xconn/property.h"
#include "winsys/errors.h"

namespace wendrix::x11::detail {

using winsys::Promise;
using winsys::Rect;
using winsys::WindowSystemError;
using winsys::WindowSystemErrorCode;

Promise<Rect> DesktopWriter::setFrame(XWindow& w, Rect frame) {
  WindowAsked& asked = mine(w);
  auto [promise, resolver] = Promise<Rect>::pending(context_.loop);
  if (!w.seen().alive || context_.connection.broken()) {
    resolver.reject(gone());
    return promise;
  }
  const Rect target{std::round(frame.x), std::round(frame.y), std::round(frame.width),
                    std::round(frame.height)};
  // X coordinates are 16-bit signed, sizes 16-bit unsigned.
  auto fits = [](double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; };
  if (!fits(target.x, -32768, 32767) || !fits(target.y, -32768, 32767) ||
      !fits(target.width, 1, 32767) || !fits(target.height, 1, 32767)) {
    resolver.reject(base::Error(std::string(WindowSystemError::kDomain),
                                static_cast<std::int64_t>(WindowSystemErrorCode::failed),
                                "The frame is outside what the window system can set."));
    return promise;
  }
  bringToCurrentDesktop(w);
  if (w.seen().minimized) {
    // Window managers may ignore a configure request while a window is
    // iconic, so the frame is applied again when it is shown.
    const Rect before = w.frame();
    asked.pendingFrame = target;
    if (before != target)
      context_.events.emitLater<winsys::WindowFrameChangedEvent>(w.shared_from_this());
    sendMoveResize(w, target);
    context_.connection.flush();
    resolver.fulfill(target);
    return promise;
  }
  // A new frame replaces one still being applied after de-iconifying.
  if (asked.reapplying) asked.pendingFrame = target;
  if (w.seen().frame == target && !asked.written && context_.properties.frame(w.xid) == target) {
    // Nothing to move: a request would only risk the window manager's
    // rounding. The server is asked, as the window may have moved since the
    // last event was read.
    if (asked.reapplying) finishReapply(w);
    resolver.fulfill(target);
    return promise;
  }
  sendMoveResize(w, target);
  context_.connection.flush();
  asked.frameWaits.add(context_.loop, context_.writeTimeout, target, resolver,
                       frameTimeout(w, /*retried=*/false));
  return promise;
}

PendingWrites<Rect>::OnTimeout DesktopWriter::frameTimeout(XWindow& w, bool retried) {
  return [this, life = owner_.lifetime(), win = w.weak_from_this(), retried](auto& wait) {
    auto keep = life.lock();
    auto window = win.lock();
    if (!keep || !window) return;
    // `written` stays: a window manager slower than the time-out may still
    // place the window, shifted by the client's border, and the frame is
    // corrected then.
    owner_.refreshFrame(*window);
    if (window->frame() == wait.target) {
      wait.resolver.fulfill(wait.target);
    } else if (!retried && window->seen().alive && !window->seen().minimized) {
      // Nothing moved: the window manager may hold the place asked as the
      // window's, having framed it anew in a way not seen here. Moved
      // elsewhere: a loaded manager may have placed a window it had just
      // taken after the request. Either way, asked once more.
      sendMoveResize(*window, wait.target, /*nudge=*/true);
      mine(*window).frameWaits.add(context_.loop, context_.writeTimeout, wait.target, wait.resolver,
                                   frameTimeout(*window, /*retried=*/true));
    } else {
      wait.resolver.reject(refused());
    }
    context_.connection.flush();
  };
}

Promise<bool> DesktopWriter::setMinimized(XWindow& w, bool minimized) {
  auto [promise, resolver] = Promise<bool>::pending(context_.loop);
  if (!w.seen().alive || context_.connection.broken()) {
    resolver.reject(gone());
    return promise;
  }
  if (!minimized) bringToCurrentDesktop(w);
  if (w.seen().minimized == minimized && !(!minimized && mine(w).reapplying)) {
    resolver.fulfill(minimized);
    return promise;
  }
  if (w.seen().minimized != minimized) {
    if (minimized) {
      XIconifyWindow(context_.connection.display(), w.xid,
                     DefaultScreen(context_.connection.display()));
    } else {
      // Mapping an iconic window asks the window manager to show it.
      XMapWindow(context_.connection.display(), w.xid);
    }
  }
  context_.connection.flush();
  mine(w).minimizedWaits.add(
      context_.loop, context_.writeTimeout, minimized, resolver,
      [this, life = owner_.lifetime(), win = w.weak_from_this()](auto& wait) {
        auto keep = life.lock();
        auto window = win.lock();
        if (!keep || !window) return;
        owner_.refreshMinimized(*window);
        if (window->seen().minimized == wait.target && !mine(*window).reapplying) {
          wait.resolver.fulfill(wait.target);
        } else {
          wait.resolver.reject(refused());
        }
        context_.connection.flush();
      });
  return promise;
}

base::Status DesktopWriter::close(XWindow& w) {
  if (!w.seen().alive || context_.connection.broken()) return gone();
  if (!w.seen().closable) return WindowSystemError::make(WindowSystemErrorCode::cannotClose);
  xconn::sendRootMessage(context_.connection, w.xid, context_.connection.atoms().netCloseWindow,
                         {static_cast<long>(CurrentTime), 2});
  context_.connection.flush();
  return {};
}

Promise<bool> DesktopWriter::setHidden(XApplication& app, bool hidden) {
  AppAsked& asked = mine(app);
  auto [promise, resolver] = Promise<bool>::pending(context_.loop);
  if (!app.seen().running || context_.connection.broken()) {
    resolver.reject(gone());
    return promise;
  }
  if (!hidden) {
    if (asked.hidden) unhide(app, /*later=*/true);
    resolver.fulfill(false);
    return promise;
  }
  if (asked.hidden && !asked.hiding) {
    resolver.fulfill(true);
    return promise;
  }
  if (!asked.hidden) {
    asked.hidden = true;
    asked.hiding = true;
    // Queued before anything the requests bring in, so it comes first.
    context_.events.emitLater<winsys::ApplicationIsHiddenChangedEvent>(app.shared_from_this());
    for (const auto& w : app.seen().windows) {
      if (w->seen().minimized) continue;
      asked.hiddenByUs.push_back(w->xid);
      XIconifyWindow(context_.connection.display(), w->xid,
                     DefaultScreen(context_.connection.display()));
    }
    context_.connection.flush();
  }
  asked.hideWaits.add(context_.loop, context_.writeTimeout, true, resolver,
                      [this, life = owner_.lifetime(), weakApp = app.weak_from_this()](auto& wait) {
                        auto keep = life.lock();
                        auto a = weakApp.lock();
                        if (!keep || !a) return;
                        if (allHiddenIconic(*a)) {
                          wait.resolver.fulfill(true);
                        } else {
                          wait.resolver.reject(refused());
                        }
                        if (mine(*a).hideWaits.empty()) mine(*a).hiding = false;
                        context_.connection.flush();
                      });
  settleHide(app);
  return promise;
}

// Asks each window to close, as its close button would, so that the program
// can ask to save first; it decides whether it ends. A window without
// WM_DELETE_WINDOW gets no request: the window manager would end its client
// without asking.
void DesktopWriter::quit(XApplication& app) {
  for (const auto& w : app.seen().windows)
    (void)close(*w);
}

// A window placed or shown is meant to be seen: one on another virtual
// desktop is moved to the current one (window managers keep such a window
// unmapped, and some report it iconic, so showing it would not end). A window
// on every desktop stays so.
void DesktopWriter::bringToCurrentDesktop(XWindow& w) {
  constexpr unsigned long kEveryDesktop = 0xFFFFFFFF;
  xconn::Connection& conn = context_.connection;
  if (netWmDesktop_ == None) {
    netWmDesktop_ = XInternAtom(conn.display(), "_NET_WM_DESKTOP", False);
    netCurrentDesktop_ = XInternAtom(conn.display(), "_NET_CURRENT_DESKTOP", False);
  }
  xconn::PropertyRead current(conn, conn.root(), netCurrentDesktop_, XA_CARDINAL);
  xconn::PropertyRead on(conn, w.xid, netWmDesktop_, XA_CARDINAL);
  const auto now = current.takeValues();
  const auto desktop = on.takeValues();
  if (!now || now->empty() || !desktop || desktop->empty()) return;
  if (desktop->front() == kEveryDesktop || desktop->front() == now->front()) return;
  // Source: a pager.
  xconn::sendRootMessage(conn, w.xid, netWmDesktop_, {static_cast<long>(now->front()), 2});
}

void DesktopWriter::sendMoveResize(XWindow& w, const Rect& r, bool nudge) {
  WindowAsked& asked = mine(w);
  // Static gravity: x and y place the client area itself. Source: a pager.
  constexpr long kFlags =
      StaticGravity | (1L << 8) | (1L << 9) | (1L << 10) | (1L << 11) | (2L << 12);
  const long offset = asked.placementOffset.value_or(0);
  const std::pair<long, long> at{static_cast<long>(r.x) - offset, static_cast<long>(r.y) - offset};
  auto send = [&](long y) {
    xconn::sendRootMessage(
        context_.connection, w.xid, context_.connection.atoms().netMoveresizeWindow,
        {kFlags, at.first, y, static_cast<long>(r.width), static_cast<long>(r.height)});
  };
  // A window manager that framed the window anew (one that restarted) may
  // hold the place last asked as where the window is, wherever it shows it,
  // and would take the same request as done.
  if (nudge || (asked.reframed && asked.lastRequest == at))
    send(at.second < 32767 ? at.second + 1 : at.second - 1);
  asked.reframed = false;
  asked.lastRequest = at;
  asked.written = r;
  send(at.second);
}

void DesktopWriter::reframed(XWindow& w, bool newManager) {
  WindowAsked& asked = mine(w);
  // The window moved with its new frame, not on a request.
  asked.written.reset();
  if (newManager) asked.placementOffset.reset();
  asked.reframed = true;
}

bool DesktopWriter::frameSeen(XWindow& w) {
  WindowAsked& asked = mine(w);
  const Rect& frame = w.seen().frame;
  if (asked.written == frame) asked.written.reset();
  if (correctPlacement(w)) return false;
  if (asked.reapplying && asked.pendingFrame == frame) finishReapply(w);
  return true;
}

void DesktopWriter::settleFrame(XWindow& w) {
  const Rect& frame = w.seen().frame;
  mine(w).frameWaits.settleIf([&](const Rect& target) { return target == frame; },
                              base::Result<Rect>(frame));
}

void DesktopWriter::minimizedSeen(XWindow& w) {
  WindowAsked& asked = mine(w);
  if (!w.seen().minimized || !asked.reapplying) return;
  // Minimized again before its frame came back: apply it at the next show.
  asked.reapplying = false;
  asked.reapplyTimer.cancel();
}

void DesktopWriter::abandon(XWindow& w, const base::Error& error) {
  WindowAsked& asked = mine(w);
  asked.reapplyTimer.cancel();
  asked.frameWaits.settleAll(base::Result<Rect>(error));
  asked.minimizedWaits.settleAll(base::Result<bool>(error));
}

void DesktopWriter::abandonHide(XApplication& app, const base::Error& error) {
  mine(app).hideWaits.settleAll(base::Result<bool>(error));
}

void DesktopWriter::windowLeft(XApplication& app, ::Window xid) {
  std::erase(mine(app).hiddenByUs, xid);
  settleHide(app);
}

bool DesktopWriter::correctPlacement(XWindow& w) {
  // X borders are small; a larger shift is the window manager's own choice.
  constexpr double kMaxBorder = 64;
  const WindowAsked& asked = w.asked();
  const Rect& frame = w.seen().frame;
  if (!asked.written || asked.placementOffset || w.seen().minimized) return false;
  const Rect target = *asked.written;
  const double dx = frame.x - target.x;
  const double dy = frame.y - target.y;
  if (frame.width != target.width || frame.height != target.height || dx != dy || dx <= 0 ||
      dx > kMaxBorder) {
    return false;
  }
  mine(w).placementOffset = static_cast<int>(dx);
  sendMoveResize(w, target);
  context_.connection.flush();
  return true;
}

// Shown again with a frame written while minimized: unless the window has it
// already, the frame is sent once more, and the window counts as shown only
// once it has come back (or the time-out has passed).
void DesktopWriter::reapplyFrame(XWindow& w) {
  WindowAsked& asked = mine(w);
  owner_.refreshFrame(w);
  if (asked.pendingFrame == w.seen().frame) {
    asked.pendingFrame.reset();
    return;
  }
  sendMoveResize(w, *asked.pendingFrame);
  context_.connection.flush();
  asked.reapplying = true;
  asked.reapplyTimer = context_.loop.after(
      context_.writeTimeout, [this, life = owner_.lifetime(), win = w.weak_from_this()] {
        auto keep = life.lock();
        auto x = win.lock();
        if (!keep || !x || !mine(*x).reapplying) return;
        owner_.refreshFrame(*x);
        if (mine(*x).reapplying) {
          const Rect before = x->frame();
          mine(*x).reapplying = false;
          mine(*x).pendingFrame.reset();
          if (x->frame() != before) {
            context_.events.emit<winsys::WindowFrameChangedEvent>(winsys::WindowPtr(x));
          }
          settleMinimized(*x);
        }
        context_.connection.flush();
      });
}

void DesktopWriter::finishReapply(XWindow& w) {
  WindowAsked& asked = mine(w);
  asked.reapplying = false;
  asked.pendingFrame.reset();
  asked.reapplyTimer.cancel();
  settleMinimized(w);
}

void DesktopWriter::settleMinimized(XWindow& w) {
  mine(w).minimizedWaits.settleIf(
      [&](bool target) { return target == w.seen().minimized && !(!target && mine(w).reapplying); },
      base::Result<bool>(w.seen().minimized));
}

bool DesktopWriter::allHiddenIconic(const XApplication& app) const {
  for (::Window xid : app.asked().hiddenByUs) {
    auto w = owner_.find(xid);
    if (w && !w->seen().minimized) return false;
  }
  return true;
}

void DesktopWriter::settleHide(XApplication& app) {
  AppAsked& asked = mine(app);
  if (!asked.hiding || !allHiddenIconic(app)) return;
  asked.hiding = false;
  asked.hideWaits.settleAll(base::Result<bool>(true));
}

// Clears the hidden flag and shows the windows the hide iconified.
void DesktopWriter::unhide(XApplication& app, bool later) {
  AppAsked& asked = mine(app);
  asked.hidden = false;
  asked.hiding = false;
  asked.hideWaits.settleAll(base::Result<bool>(refused()));
  if (later) {
    context_.events.emitLater<winsys::ApplicationIsHiddenChangedEvent>(app.shared_from_this());
  } else {
    context_.events.emit<winsys::ApplicationIsHiddenChangedEvent>(
        winsys::ApplicationPtr(app.shared_from_this()));
  }
  for (::Window xid : asked.hiddenByUs) {
    auto w = owner_.find(xid);
    if (w && w->seen().minimized) XMapWindow(context_.connection.display(), xid);
  }
  asked.hiddenByUs.clear();
  context_.connection.flush();
}

}  // namespace wendrix::x11::detail
