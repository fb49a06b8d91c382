/*
 * Wraps an Xlib display so that no protocol or IO error ends the process. Xlib's process-wide
 * hooks find the Connection of a Display through a mutex-guarded registry, which each connection
 * joins when built and leaves when destroyed. Errors are counted for `run` while it traps, and
 * BadWindow or BadDrawable resources are queued as gone windows. On a loop-driven connection,
 * `drain` hands gone windows, events and, once, the loss of the server to the listeners; it runs
 * from the fd watch or from a drain posted when Xlib may hold events the watch cannot see.
 */
#include "platform/xconn/connection.h"

#include <algorithm>
#include <mutex>

#include "platform/xconn/display_check.h"

namespace platform::xconn {

namespace {

// Xlib's error hooks are process-wide and get only the Display, so the open
// connections are found through this registry (the mutex guards against a
// connection opened or closed on another thread).
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<Connection*>& registry() {
  static std::vector<Connection*> connections;
  return connections;
}
// Returns null for a display no Connection opened, such as the one checkDisplay opens.
Connection* find(Display* display) {
  std::lock_guard lock(registryMutex());
  for (Connection* c : registry()) {
    if (c->display() == display) return c;
  }
  return nullptr;
}

// A failed request never ends the process: errors about our own connections
// are noted and handled on the loop; any other display's are dropped.
int onXError(Display* display, XErrorEvent* error) {
  if (Connection* c = find(display)) {
    c->noteError(error->error_code, error->resourceid, error->serial);
  }
  return 0;
}

// Returning from the IO-error hook hands over to the per-display exit hook,
// which (unlike Xlib's default) does not exit.
int onIOError(Display*) {
  return 0;
}

// userData is the Connection that registered this hook in its constructor; marking it broken lets
// drain report the loss once.
void onIOErrorExit(Display*, void* userData) {
  static_cast<Connection*>(userData)->markBroken();
}

constexpr const char* kAtomNames[] = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_RESTACK_WINDOW",
    "_NET_WM_NAME",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_MOVERESIZE_WINDOW",
    "_NET_FRAME_EXTENTS",
    "_NET_CLOSE_WINDOW",
    "UTF8_STRING",
    "WM_STATE",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS",
    "WM_CHANGE_STATE",
    "WM_WINDOW_ROLE",
    "WM_CLIENT_MACHINE",
    "_GTK_APPLICATION_ID",
    "_KDE_NET_WM_DESKTOP_FILE",
    "_WENDRIX_DOCUMENT",
};
// XInternAtoms fills Atoms as an array in the order of these names, so both must keep the same
// count and order.
static_assert(sizeof(kAtomNames) / sizeof(kAtomNames[0]) == sizeof(Atoms) / sizeof(Atom));

base::Error cannotOpen(const char* name) {
  return base::Error("Wendrix.X11Error", 1,
                     "Cannot open the X display \"" + std::string(XDisplayName(name)) + "\".");
}

// An empty name becomes null, which XOpenDisplay reads as $DISPLAY; the pointer stays valid only
// while displayName lives.
const char* nameOrDefault(const std::string& displayName) {
  return displayName.empty() ? nullptr : displayName.c_str();
}

}  // namespace

base::Status checkDisplay(const std::string& displayName) {
  Display* display = XOpenDisplay(nameOrDefault(displayName));
  if (!display) return cannotOpen(nameOrDefault(displayName));
  XCloseDisplay(display);
  return {};
}

base::Result<std::shared_ptr<Connection>> Connection::open(const std::string& displayName) {
  return openOn(nullptr, displayName);
}

base::Result<std::shared_ptr<Connection>> Connection::open(dispatch::MainLoop& loop,
                                                           const std::string& displayName) {
  return openOn(&loop, displayName);
}

base::Result<std::shared_ptr<Connection>> Connection::openOn(dispatch::MainLoop* loop,
                                                             const std::string& displayName) {
  // The hooks are process-wide, so the first open sets them once; checkDisplay never sets them.
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onIOError);
  });
  const char* name = nameOrDefault(displayName);
  Display* display = XOpenDisplay(name);
  if (!display) return cannotOpen(name);
  std::shared_ptr<Connection> connection(new Connection(loop, display));
  if (!loop) return connection;
  std::weak_ptr<Connection> weak = connection;
  connection->watch_ = loop->watch(
      ConnectionNumber(display), dispatch::MainLoop::kReadable, [weak](unsigned events) {
        // The watch holds only a weak pointer, so it neither keeps the connection alive nor
        // touches one already destroyed.
        auto self = weak.lock();
        if (!self) return;
        self->drain();
        // On hangup or error, the first drain has read what could still be read; the second, now
        // broken, reports the loss to the listeners.
        if (events & (dispatch::MainLoop::kHangup | dispatch::MainLoop::kError)) {
          self->markBroken();
          self->drain();
        }
      });
  return connection;
}

Connection::Connection(dispatch::MainLoop* loop, Display* display)
    : loop_(loop),
      display_(display),
      xcb_(XGetXCBConnection(display)),
      root_(DefaultRootWindow(display)) {
  XInternAtoms(display_, const_cast<char**>(kAtomNames),
               static_cast<int>(sizeof(kAtomNames) / sizeof(kAtomNames[0])), False,
               reinterpret_cast<Atom*>(&atoms_));
  XSetIOErrorExitHandler(display_, onIOErrorExit, this);
  std::lock_guard lock(registryMutex());
  registry().push_back(this);
}

Connection::~Connection() {
  // Once the watch is cancelled and the registry entry removed, neither the fd callback nor the
  // error hooks can reach this connection while the display closes.
  watch_.cancel();
  {
    std::lock_guard lock(registryMutex());
    std::erase(registry(), this);
  }
  XCloseDisplay(display_);
}

void Connection::addListener(ConnectionListener* listener) {
  listeners_.push_back(listener);
}

void Connection::removeListener(ConnectionListener* listener) {
  std::erase(listeners_, listener);
}

// Listeners added during the walk wait for the next call; listeners removed by an earlier callback
// are skipped.
template <class F>
void Connection::forEachListener(F f) {
  // A listener may add or remove listeners while it runs.
  const auto snapshot = listeners_;
  for (ConnectionListener* l : snapshot) {
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end()) f(*l);
  }
}

// Keeps the union per window: after KeyPressMask, a call with StructureNotifyMask sends
// KeyPressMask|StructureNotifyMask, and a further call with KeyPressMask alone sends nothing.
void Connection::selectInput(::Window window, long mask) {
  if (broken_) return;
  auto it = std::find_if(masks_.begin(), masks_.end(), [&](auto& m) { return m.first == window; });
  if (it == masks_.end()) {
    masks_.emplace_back(window, mask);
  } else {
    if ((it->second | mask) == it->second) return;
    it->second |= mask;
    mask = it->second;
  }
  XSelectInput(display_, window, mask);
}

void Connection::forgetWindow(::Window window) {
  std::erase_if(masks_, [&](auto& m) { return m.first == window; });
}

void Connection::flush() {
  if (broken_) return;
  XFlush(display_);
  if (XQLength(display_) > 0 || !goneWindows_.empty()) scheduleDrain();
}

bool Connection::run(const std::function<void(Display*)>& requests) {
  if (broken_) return false;
  // Only the errors of these requests count, not those of earlier ones that
  // arrive meanwhile.
  trapping_ = true;
  // Errors whose serial is at least this one come from the requests made below.
  trapStart_ = NextRequest(display_);
  trappedErrors_ = 0;
  requests(display_);
  // The round trip makes every error of those requests arrive, through onXError, before it
  // returns.
  XSync(display_, False);
  trapping_ = false;
  const bool failed = trappedErrors_ > 0 || broken_;
  flush();
  return !failed;
}

void Connection::scheduleDrain() {
  // drainPosted_ collapses repeated calls into one posted drain; it is cleared before that drain
  // runs, so what the drain causes can post another.
  if (!loop_ || drainPosted_) return;
  drainPosted_ = true;
  std::weak_ptr<Connection> weak = weak_from_this();
  loop_->post([weak] {
    if (auto self = weak.lock()) {
      self->drainPosted_ = false;
      self->drain();
    }
  });
}

void Connection::noteError(int code, unsigned long resource, unsigned long serial) {
  if (trapping_ && serial >= trapStart_) ++trappedErrors_;
  if (loop_ && (code == BadWindow || code == BadDrawable)) goneWindows_.push_back(resource);
}

void Connection::noteReplyWaited() {
  if (xcb_connection_has_error(xcb_)) markBroken();
  scheduleDrain();
}

void Connection::markBroken() {
  broken_ = true;
  scheduleDrain();
}

void Connection::dispatchErrors() {
  // Erasing one at a time also delivers windows that a listener's own requests find gone during
  // this loop.
  while (!goneWindows_.empty()) {
    const ::Window window = goneWindows_.front();
    goneWindows_.erase(goneWindows_.begin());
    forEachListener([&](ConnectionListener& l) { l.onWindowGone(window); });
  }
}

void Connection::drain() {
  // A listener may drop the last shared reference; this keeps the connection alive until drain
  // returns.
  auto keep = shared_from_this();
  dispatchErrors();
  while (!broken_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    forEachListener([&](ConnectionListener& l) { l.onEvent(event); });
    dispatchErrors();
  }
  // Reported once, and the watch is cancelled so a dead fd no longer wakes the loop.
  if (broken_ && !brokenReported_) {
    brokenReported_ = true;
    watch_.cancel();
    forEachListener([](ConnectionListener& l) { l.onBroken(); });
  }
}

}  // namespace platform::xconn
