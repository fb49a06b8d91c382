/*
 * Follows an X11 window manager's view of the desktop and reports its changes as window-system
 * events. It reads the root window's client list, active window and stacking, turns each listed
 * client window into an XWindow, and groups windows into XApplication objects by a key built from
 * bundle identifier, process or window class. Connection callbacks (onEvent, onWindowGone,
 * onBroken) first deliver deferred events, then refresh the cached seen state. front_ turns active
 * window, stacking and per-window facts into the frontmost application, and writer_ settles or
 * abandons pending writes as the server confirms or loses windows. The first initialize loads
 * everything once; later calls only swap the notifier and hand out a new LiveState over the same
 * model.
 */
#include "x11/desktop.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/process/process_facts.h"
#include "platform/xconn/ewmh.h"
#include "winsys/errors.h"

namespace wendrix::x11::detail {

using winsys::ApplicationPtr;
using winsys::Promise;
using winsys::Rect;
using winsys::WindowPtr;
using winsys::WindowSystemError;
using winsys::WindowSystemErrorCode;

// Only caches the connection's loop, display, atoms and helpers; nothing is selected or read from
// the server until the first initialize.
Desktop::Desktop(std::shared_ptr<xconn::Connection> connection,
                 const platform::BundleIdResolver& resolver,
                 const platform::BundleProvider* bundles, X11WindowSystemOptions options)
    : conn_(std::move(connection)),
      loop_(*conn_->loop()),
      display_(conn_->display()),
      atoms_(conn_->atoms()),
      properties_(*conn_),
      resolver_(resolver),
      bundles_(bundles),
      options_(std::move(options)),
      events_(std::make_shared<DesktopEvents>(loop_)) {}

Desktop::~Desktop() {
  // Only a started desktop added itself as a listener, so only then is it removed.
  if (started_) conn_->removeListener(this);
}

Promise<winsys::StatePtr> Desktop::initialize(winsys::EventNotifier& notifier) {
  if (conn_->broken()) return Promise<winsys::StatePtr>::error(queue(), refused());
  // With no window manager present the promise is rejected as notTrusted, and nothing is selected
  // or loaded.
  if (!xconn::windowManagerPresent(*conn_)) {
    return Promise<winsys::StatePtr>::error(
        queue(), WindowSystemError::make(WindowSystemErrorCode::notTrusted));
  }
  // The notifier is replaced on every call, so later events go to the latest caller's notifier,
  // while the model below is loaded only once.
  events_->setNotifier(notifier);
  if (!started_) {
    started_ = true;
    conn_->addListener(this);
    // Substructure: the activation requests sent to the root come too.
    conn_->selectInput(conn_->root(), PropertyChangeMask | SubstructureNotifyMask);
    // The initial load runs under setLoading(true). The client list builds windows first, then
    // stacking and the active window are applied, and front_.loaded() precedes the first frontmost
    // computation.
    events_->setLoading(true);
    syncClientList();
    front_.stacking(xconn::clientListStacking(*conn_));
    syncActive();
    front_.loaded();
    syncFrontmost();
    events_->setLoading(false);
    conn_->flush();
  }
  // LiveState keeps only a weak reference, so a State held longer does not keep the desktop alive.
  return Promise<winsys::StatePtr>::value(queue(), std::make_shared<LiveState>(weak_from_this()));
}

// Returns every process of the application that owns `pid`. Example: an application seen with pids
// {10, 12} answers {10, 12} for 12; an unknown pid 30 answers {30}.
std::vector<std::int32_t> Desktop::processesOf(std::int32_t pid) const {
  for (const auto& app : apps_) {
    const auto& pids = app->seen().pids;
    if (std::find(pids.begin(), pids.end(), pid) != pids.end()) return pids;
  }
  return {pid};
}

std::optional<std::int32_t> Desktop::frontmostProcess() const {
  // Nothing before the first initialize, without a frontmost application, or when it has no live
  // process; otherwise its first recorded pid.
  if (!started_ || !frontmost_ || frontmost_->seen().pids.empty()) return std::nullopt;
  return frontmost_->seen().pids.front();
}

std::vector<::Window> Desktop::followedWindows() const {
  std::vector<::Window> xids;
  xids.reserve(windows_.size());
  for (const auto& [xid, w] : windows_)
    xids.push_back(xid);
  return xids;
}

// Tries the active window, then the application's last active window, then its first visible
// window in client-list order; minimized windows and dialogs never qualify.
WindowPtr Desktop::mainWindowOf(const XApplication& app) const {
  // A dialog is never the main window, also while it has the focus: the
  // window it serves stays main.
  auto visible = [](const std::shared_ptr<XWindow>& w) {
    return w && !w->seen().minimized && !w->isDialog();
  };
  for (::Window candidate : {front_.active(), front_.lastActive(app.identity())}) {
    if (candidate == None) continue;
    for (const auto& w : app.seen().windows) {
      if (w->xid == candidate && visible(w)) return w;
    }
  }
  for (const auto& w : app.seen().windows) {
    if (visible(w)) return w;
  }
  return nullptr;
}

std::shared_ptr<XWindow> Desktop::find(::Window xid) const {
  auto it = windows_.find(xid);
  return it == windows_.end() ? nullptr : it->second;
}

// --- events ---------------------------------------------------------------------

void Desktop::onEvent(const XEvent& event) {
  // Events deferred earlier are delivered before this event changes the model, so they keep their
  // place ahead of the events it causes.
  events_->emitDeferred();
  switch (event.type) {
    case PropertyNotify: {
      const XPropertyEvent& p = event.xproperty;
      if (p.window == conn_->root()) {
        // Each root property is checked separately; only these four are acted on.
        if (p.atom == atoms_.netClientList) syncClientList();
        if (p.atom == atoms_.netClientListStacking) syncStacking();
        if (p.atom == atoms_.netActiveWindow) syncActive();
        if (p.atom == atoms_.netSupportingWmCheck) managerChanged();
        return;
      }
      auto w = find(p.window);
      if (!w) return;
      if (p.atom == atoms_.netWmName || p.atom == XA_WM_NAME) {
        refreshTitle(*w);
      } else if (p.atom == atoms_.wmState || p.atom == atoms_.netWmState) {
        // Only _NET_WM_STATE carries the above flag; both state properties can change minimized.
        if (p.atom == atoms_.netWmState) refreshAbove(*w);
        refreshMinimized(*w);
      } else if (p.atom == atoms_.wendrixDocument) {
        mine(*w).document = properties_.document(w->xid);
      } else if (p.atom == atoms_.wmProtocols) {
        // WM_PROTOCOLS affects both whether the window can be closed and whether it takes focus.
        mine(*w).closable = properties_.closable(w->xid);
        refreshTakesFocus(*w);
      } else if (p.atom == XA_WM_HINTS) {
        refreshTakesFocus(*w);
      } else if (p.atom == atoms_.netFrameExtents) {
        refreshFrame(*w);
      }
      return;
    }
    case ReparentNotify:
      if (auto w = find(event.xreparent.window)) {
        // The writer is told of the new frame before the frame is read again.
        writer_.reframed(*w, /*newManager=*/false);
        refreshFrame(*w);
      }
      return;
    case ConfigureNotify:
      if (auto w = find(event.xconfigure.window)) refreshFrame(*w);
      return;
    case ClientMessage:
      // An activation request sent to the root by a client; front_ records it, and the frontmost
      // application is recomputed.
      if (event.xclient.message_type == atoms_.netActiveWindow) {
        front_.activationAsked(event.xclient.window);
        syncFrontmost();
      }
      return;
    case DestroyNotify:
      if (find(event.xdestroywindow.window)) {
        removeWindow(event.xdestroywindow.window);
      } else {
        // A destroyed window that is not followed may be an ignored one whose selection must be
        // released.
        forgetIgnored(event.xdestroywindow.window);
      }
      return;
    default:
      return;
  }
}

// Same handling as DestroyNotify, for a window the connection reports as gone.
void Desktop::onWindowGone(::Window window) {
  events_->emitDeferred();
  if (find(window)) {
    removeWindow(window);
  } else {
    forgetIgnored(window);
  }
}

void Desktop::forgetIgnored(::Window xid) {
  // Only ids that were in ignored_ have their selection released on the connection.
  if (std::erase(ignored_, xid) != 0) conn_->forgetWindow(xid);
}

void Desktop::onBroken() {
  events_->emitDeferred();
  // Every pending window write and hide is rejected as refused; windows and applications stay in
  // the model.
  for (const auto& [xid, w] : windows_)
    writer_.abandon(*w, refused());
  for (const auto& app : apps_)
    writer_.abandonHide(*app, refused());
}

// --- windows and applications ----------------------------------------------------

void Desktop::syncClientList() {
  // An unreadable client list counts as empty; the check below then removes only windows neither
  // shown nor iconic.
  const auto list = xconn::clientList(*conn_).value_or(std::vector<::Window>{});
  std::vector<::Window> removed;
  for (const auto& [xid, w] : windows_) {
    if (std::find(list.begin(), list.end(), xid) != list.end()) continue;
    // A window manager that goes lets go of every window, shown as they were,
    // and may empty the list before its end is seen: such windows stay until
    // their client withdraws or destroys them. A window its client closed is
    // gone or unmapped (and not iconic) by the time the list leaves it out.
    if (!properties_.shownOrIconic(xid)) removed.push_back(xid);
  }
  // Removals are collected first because removeWindow erases from windows_, which the loop above
  // walks.
  for (::Window xid : removed)
    removeWindow(xid);
  // An ignored window that left the list forgets its event selection too: the
  // server may give its id to a later window, whose events must be selected.
  std::vector<::Window> unlisted;
  for (::Window xid : ignored_) {
    if (std::find(list.begin(), list.end(), xid) == list.end()) unlisted.push_back(xid);
  }
  for (::Window xid : unlisted)
    forgetIgnored(xid);
  // New ids are those neither followed nor ignored.
  std::vector<::Window> added;
  for (::Window xid : list) {
    if (!windows_.count(xid) &&
        std::find(ignored_.begin(), ignored_.end(), xid) == ignored_.end()) {
      added.push_back(xid);
    }
  }
  addWindows(added);
  // Each application's windows in client-list (mapping) order.
  // Windows kept while unlisted go after the listed ones.
  std::map<::Window, std::size_t> order;
  // Rank is the position in the list; windows kept while unlisted rank list.size(), and
  // stable_sort keeps their relative order. Example: list {A, B, C} and windows [X, C, A] with X
  // unlisted: ranks 3, 2, 0 give [A, C, X].
  for (std::size_t i = 0; i < list.size(); ++i)
    order[list[i]] = i;
  auto rank = [&](::Window xid) {
    auto it = order.find(xid);
    return it == order.end() ? list.size() : it->second;
  };
  for (const auto& app : apps_) {
    auto& windows = mine(*app).windows;
    std::stable_sort(windows.begin(), windows.end(),
                     [&](auto& a, auto& b) { return rank(a->xid) < rank(b->xid); });
  }
}

void Desktop::addWindows(const std::vector<::Window>& xids) {
  if (xids.empty()) return;
  // Select first, so no change between the reads and the selection is lost.
  for (::Window xid : xids)
    conn_->selectInput(xid, PropertyChangeMask | StructureNotifyMask);
  // One optional result per id, in the order of `xids`.
  auto facts = properties_.readAll(xids);
  for (std::size_t i = 0; i < xids.size(); ++i) {
    if (facts[i]) {
      addWindow(xids[i], std::move(*facts[i]));
    } else if (properties_.frame(xids[i])) {
      // A window of a kind not listed (a dock, a splash): it stays ignored
      // until it is destroyed or leaves the list.
      ignored_.push_back(xids[i]);
    } else {
      // Gone while still listed: the window manager may list a new window
      // under the same id before it updates the list, so it is read again
      // at the next change of the list.
      conn_->forgetWindow(xids[i]);
    }
  }
}

void Desktop::addWindow(::Window xid, WindowFacts facts) {
  // Windows and applications draw identities from the same counter, so no window shares an
  // identity with an application.
  auto window = std::make_shared<XWindow>(weak_from_this(), queue(), xid, nextIdentity_++);
  WindowSeen& seen = mine(*window);
  seen.type = facts.type;
  seen.transient = facts.transient;
  seen.frame = facts.frame;
  seen.title = std::move(facts.title);
  seen.minimized = facts.minimized;
  seen.above = facts.above;
  seen.document = std::move(facts.document);
  seen.closable = facts.closable;
  seen.takesFocus = facts.takesFocus;
  seen.role = std::move(facts.role);

  // May create the application and emit its launched event before this window's created event.
  auto app = applicationFor(facts.hints);
  seen.app = app;
  // The window is registered and appended to its application before its created event, then front_
  // learns of it and focus and frontmost are recomputed.
  windows_[xid] = window;
  mine(*app).windows.push_back(window);
  events_->emit<winsys::WindowCreatedEvent>(WindowPtr(window));
  front_.window(xid, frontFacts(*window));
  updateFocus(*app);
  syncFrontmost();
}

std::shared_ptr<XApplication> Desktop::applicationFor(const platform::WindowOwnerHints& hints) {
  std::optional<std::string> bundleId;
  std::optional<base::Url> bundleUrl;
  // Windows of this very process are named by the configured identifier and the main bundle.
  if (hints.pid > 0 && hints.pid == ::getpid()) {
    bundleId = options_.selfBundleIdentifier;
    if (bundles_) bundleUrl = bundles_->mainBundle().url;
  } else {
    bundleId = resolver_.bundleIdentifierFor(hints);
    // A program without a desktop entry is named by its executable.
    if (bundleId && bundleId->starts_with('/')) {
      bundleUrl = base::Url::fromFilePath(*bundleId);
    } else if (bundleId && bundles_) {
      if (auto bundle = bundles_->bundleWithIdentifier(*bundleId)) bundleUrl = bundle->url;
    }
  }
  // Without a bundle URL, the process's executable path is used when it can be read.
  if (!bundleUrl) {
    if (auto executable = platform::readProcessExecutable(hints.pid)) {
      bundleUrl = base::Url::fromFilePath(*executable);
    }
  }
  // Example: identifier "org.a.B" gives "id:org.a.B"; no identifier and pid 42 gives "pid:42";
  // neither, with class "term", gives "class:term". Windows with equal keys share one application.
  std::string key = bundleId ? "id:" + *bundleId
                             : (hints.pid > 0 ? "pid:" + std::to_string(hints.pid)
                                              : "class:" + hints.wmClass.value_or(""));
  std::shared_ptr<XApplication> app;
  for (const auto& a : apps_) {
    if (a->key == key) app = a;
  }
  const bool launched = !app;
  if (!app) {
    app = std::make_shared<XApplication>(weak_from_this(), queue(), key, nextIdentity_++);
    mine(*app).bundleId = bundleId;
    mine(*app).bundleUrl = bundleUrl;
    apps_.push_back(app);
  }
  auto& pids = mine(*app).pids;
  // Each new positive pid is recorded and watched once; windows without a pid add no process.
  if (hints.pid > 0 && std::find(pids.begin(), pids.end(), hints.pid) == pids.end()) {
    pids.push_back(hints.pid);
    watchProcess(*app, hints.pid);
  }
  // Launched is emitted only after the first pid is recorded.
  if (launched) events_->emit<winsys::ApplicationLaunchedEvent>(ApplicationPtr(app));
  return app;
}

void Desktop::watchProcess(XApplication& app, std::int32_t pid) {
  // The callback holds weak references, so an exit after the desktop or application is gone does
  // nothing. A failed start stores no watch.
  auto watch = ProcessWatch::start(loop_, pid,
                                   [weak = weak_from_this(), weakApp = app.weak_from_this(), pid] {
                                     auto self = weak.lock();
                                     auto a = weakApp.lock();
                                     if (self && a) self->processExited(*a, pid);
                                   });
  if (watch) mine(app).processes.push_back(std::move(watch));
}

void Desktop::processExited(XApplication& app, std::int32_t pid) {
  events_->emitDeferred();
  // `keep` holds the application while its watch is erased and terminateIfIdle may drop it from
  // apps_.
  auto keep = app.shared_from_this();
  std::erase_if(mine(app).processes, [&](auto& p) { return p->pid() == pid; });
  // The application's process identifier becomes that of a process still there.
  std::erase(mine(app).pids, pid);
  terminateIfIdle(app);
}

// An application runs while it has windows or a live process we follow.
void Desktop::terminateIfIdle(XApplication& app) {
  const AppSeen& seen = app.seen();
  // `running` makes termination happen once; windows or followed processes keep it alive.
  if (!seen.running || !seen.windows.empty() || !seen.processes.empty()) return;
  auto keep = app.shared_from_this();
  mine(app).running = false;
  std::erase(apps_, keep);
  // Pending hide writes are rejected as gone before the terminated event.
  writer_.abandonHide(app, gone());
  events_->emit<winsys::ApplicationTerminatedEvent>(ApplicationPtr(keep));
  // frontmost_ would otherwise still name the terminated application.
  if (frontmost_ == keep) syncFrontmost();
}

void Desktop::removeWindow(::Window xid) {
  auto it = windows_.find(xid);
  // Unknown ids are ignored, so repeated destroy reports are harmless.
  if (it == windows_.end()) return;
  auto window = it->second;
  windows_.erase(it);
  conn_->forgetWindow(xid);
  mine(*window).alive = false;
  writer_.abandon(*window, gone());
  front_.removed(xid);
  auto app = window->seen().app.lock();
  // The window leaves its application's list before the destroyed event; application-level updates
  // and a possible termination follow it.
  if (app) std::erase(mine(*app).windows, window);
  events_->emit<winsys::WindowDestroyedEvent>(WindowPtr(window));
  if (!app) return;
  writer_.windowLeft(*app, xid);
  updateFocus(*app);
  terminateIfIdle(*app);
}

// --- changes the server announces -------------------------------------------------

void Desktop::refreshTitle(XWindow& w) {
  std::string title = properties_.title(w.xid);
  // An unchanged title gives no event.
  if (title == w.seen().title) return;
  mine(w).title = std::move(title);
  events_->emit<winsys::WindowTitleChangedEvent>(WindowPtr(w.shared_from_this()));
}

void Desktop::refreshFrame(XWindow& w) {
  auto frame = properties_.frame(w.xid);
  if (!frame) return;  // gone: the error or destroy event follows
  const Rect before = w.frame();
  mine(w).frame = *frame;
  // When writer_.frameSeen returns false, the new frame is stored but neither an event nor
  // settling follows.
  if (!writer_.frameSeen(w)) return;
  if (w.frame() != before) {
    events_->emit<winsys::WindowFrameChangedEvent>(WindowPtr(w.shared_from_this()));
  }
  writer_.settleFrame(w);
}

// Another window manager runs: the windows stand where it framed them, and
// how it places them is learnt anew.
void Desktop::managerChanged() {
  // Windows are collected first so the loop does not walk windows_ while the calls below run;
  // `alive` skips any that died meanwhile.
  std::vector<std::shared_ptr<XWindow>> windows;
  for (const auto& [xid, w] : windows_)
    windows.push_back(w);
  for (const auto& w : windows) {
    writer_.reframed(*w, /*newManager=*/true);
    if (w->seen().alive) refreshFrame(*w);
  }
}

void Desktop::refreshMinimized(XWindow& w) {
  const bool minimized = properties_.minimized(w.xid);
  if (minimized == w.seen().minimized) return;
  mine(w).minimized = minimized;
  writer_.minimizedSeen(w);
  auto self = w.shared_from_this();
  events_->emit<winsys::WindowMinimizedChangedEvent>(WindowPtr(self));
  auto app = w.seen().app.lock();
  front_.window(w.xid, frontFacts(w));
  // A frame write held while minimized is applied again once the window is restored.
  if (!minimized && w.asked().pendingFrame) writer_.reapplyFrame(w);
  // Restoring a window of an application asked to be hidden, and not in the middle of hiding,
  // shows the application.
  if (!minimized && app && app->asked().hidden && !app->asked().hiding) writer_.unhide(*app, false);
  writer_.settleMinimized(w);
  if (app) {
    writer_.settleHide(*app);
    updateFocus(*app);
  }
  syncFrontmost();
}

void Desktop::refreshAbove(XWindow& w) {
  const bool above = properties_.above(w.xid);
  if (above == w.seen().above) return;
  mine(w).above = above;
  front_.window(w.xid, frontFacts(w));
  syncFrontmost();
}

void Desktop::refreshTakesFocus(XWindow& w) {
  const bool takesFocus = properties_.takesFocus(w.xid);
  if (takesFocus == w.seen().takesFocus) return;
  mine(w).takesFocus = takesFocus;
  front_.window(w.xid, frontFacts(w));
  syncFrontmost();
}

void Desktop::syncStacking() {
  front_.stacking(xconn::clientListStacking(*conn_));
  syncFrontmost();
}

void Desktop::syncActive() {
  const ::Window active = xconn::activeWindow(*conn_);
  const ::Window before = front_.active();
  // Unchanged active window: nothing to do.
  if (active == before) return;
  auto oldWindow = find(before);
  auto newWindow = find(active);
  front_.activated(active);
  auto oldApp = oldWindow ? oldWindow->seen().app.lock() : nullptr;
  auto newApp = newWindow ? newWindow->seen().app.lock() : nullptr;
  // Activating a hidden application shows it.
  if (newApp && newApp->asked().hidden && !newApp->asked().hiding) writer_.unhide(*newApp, false);
  if (oldApp) updateFocus(*oldApp);
  // The same application is updated only once when focus moves within it.
  if (newApp && newApp != oldApp) updateFocus(*newApp);
  syncFrontmost();
}

void Desktop::updateFocus(XApplication& app) {
  auto self = app.shared_from_this();
  auto main = mainWindowOf(app);
  const ::Window mainId = main ? static_cast<XWindow&>(*main).xid : None;
  // lastMain and lastFocused cache what was last reported, so each event fires only on a change.
  if (mainId != app.seen().lastMain) {
    mine(app).lastMain = mainId;
    events_->emit<winsys::ApplicationMainWindowChangedEvent>(ApplicationPtr(self));
  }
  ::Window focused = None;
  for (const auto& w : app.seen().windows) {
    if (w->xid == front_.active()) focused = w->xid;
  }
  if (focused != app.seen().lastFocused) {
    mine(app).lastFocused = focused;
    events_->emit<winsys::ApplicationFocusedWindowChangedEvent>(ApplicationPtr(self));
  }
}

FrontmostRule::Facts Desktop::frontFacts(const XWindow& w) {
  const WindowSeen& seen = w.seen();
  auto app = seen.app.lock();
  // A window whose application is gone is reported with kNoApp.
  return {app ? app->identity() : FrontmostRule::kNoApp, w.isDialog(), seen.takesFocus,
          !seen.minimized, seen.above};
}

void Desktop::syncFrontmost() {
  // An identity matching no running application leaves the frontmost application null.
  const FrontmostRule::AppId front = front_.frontmost();
  std::shared_ptr<XApplication> app;
  for (const auto& a : apps_) {
    if (a->identity() == front) app = a;
  }
  setFrontmost(std::move(app));
}

void Desktop::setFrontmost(std::shared_ptr<XApplication> app) {
  // Only a change is reported; the event may carry a null application.
  if (app == frontmost_) return;
  frontmost_ = std::move(app);
  events_->emit<winsys::FrontmostApplicationChangedEvent>(ApplicationPtr(frontmost_));
}

}  // namespace wendrix::x11::detail
