#pragma once

// The X11 desktop's writes: each request goes out at once, and its promise
// settles when the server reports the change, or after the write time-out
// with the state read then. The desktop hands each change it reads to the
// settling calls below; the writer reaches the desktop only through
// WriterOwner.

#include <memory>

#include "base/result.h"
#include "dispatch/clock.h"
#include "dispatch/main_loop.h"
#include "platform/xconn/connection.h"
#include "winsys/promise.h"
#include "winsys/screen_geometry.h"
#include "x11/desktop_events.h"
#include "x11/model.h"
#include "x11/window_properties.h"

namespace wendrix::x11::detail {

// What the writer asks of the desktop that owns it, which follows the state
// the writes wait on.
class WriterOwner {
 public:
  virtual ~WriterOwner() = default;
  // The owner, for work that runs later: it holds it while it runs, and does
  // not run once the owner is gone.
  virtual std::weak_ptr<void> lifetime() = 0;
  // The listed window `xid`, or none.
  virtual std::shared_ptr<XWindow> find(::Window xid) const = 0;
  // Read the window's frame, or its minimized state, from the server again,
  // and settle and announce what changed.
  virtual void refreshFrame(XWindow& w) = 0;
  virtual void refreshMinimized(XWindow& w) = 0;
};

// What the writes go through; all of it outlives the writer.
struct WriterContext {
  xconn::Connection& connection;
  dispatch::MainLoop& loop;
  DesktopEvents& events;
  WindowProperties& properties;
  // How long a write waits for the window manager.
  dispatch::Duration writeTimeout;
};

// Main thread only; a part of its owner, which it must not outlive.
class DesktopWriter {
 public:
  DesktopWriter(WriterContext context, WriterOwner& owner) : context_(context), owner_(owner) {}
  DesktopWriter(const DesktopWriter&) = delete;
  DesktopWriter& operator=(const DesktopWriter&) = delete;

  winsys::Promise<winsys::Rect> setFrame(XWindow& w, winsys::Rect frame);
  winsys::Promise<bool> setMinimized(XWindow& w, bool minimized);
  base::Status close(XWindow& w);
  winsys::Promise<bool> setHidden(XApplication& app, bool hidden);
  void quit(XApplication& app);

  // The window manager took the window anew: re-parented it, or, with
  // `newManager`, another one started, which may place windows differently.
  void reframed(XWindow& w, bool newManager);
  // The desktop read a new frame of the window. False when the writer asks
  // again at once (the window came back off by the client's border): the
  // frame is not announced then.
  bool frameSeen(XWindow& w);
  // Settles the frame writes the window has reached.
  void settleFrame(XWindow& w);
  // The desktop read a new minimized state of the window.
  void minimizedSeen(XWindow& w);
  // Shown again with a frame written while minimized: sends it once more.
  void reapplyFrame(XWindow& w);
  void settleMinimized(XWindow& w);
  void settleHide(XApplication& app);
  void unhide(XApplication& app, bool later);
  // Ends every write waiting on the window, or the application's hiding,
  // with `error` (the window is gone, the connection is lost).
  void abandon(XWindow& w, const base::Error& error);
  void abandonHide(XApplication& app, const base::Error& error);
  // The application's window `xid` is gone.
  void windowLeft(XApplication& app, ::Window xid);

 private:
  // Whether the frame just read is the written one shifted by the client's
  // border; if so the offset is learnt and the frame written again.
  bool correctPlacement(XWindow& w);
  void finishReapply(XWindow& w);
  void bringToCurrentDesktop(XWindow& w);
  // Asks for `r`; with `nudge`, from one pixel off first, so that a window
  // manager that holds `r` as where the window is moves it all the same.
  void sendMoveResize(XWindow& w, const winsys::Rect& r, bool nudge = false);
  // What a frame write does when the window manager did not show the window
  // at its target in time: once, it asks again from one pixel off; after
  // that the write ends.
  PendingWrites<winsys::Rect>::OnTimeout frameTimeout(XWindow& w, bool retried);
  bool allHiddenIconic(const XApplication& app) const;
  // The parts of the state the writer owns.
  static WindowAsked& mine(XWindow& w) { return w.asked(AskedKey{}); }
  static AppAsked& mine(XApplication& app) { return app.asked(AskedKey{}); }

  WriterContext context_;
  WriterOwner& owner_;
  // Interned on first use.
  Atom netWmDesktop_ = None;
  Atom netCurrentDesktop_ = None;
};

}  // namespace wendrix::x11::detail
