/*
 * Simulates a window system whose applications, windows and timing are set up and scripted in
 * memory. FakeDesktop owns the running applications and their windows and hands out a WindowSystem
 * whose initialize gives a State that reads them live. Each change is reported through emit, which
 * sends only while a notifier is stored; initialize's delayed write is what stores it. Writes to
 * frames, minimized and hidden states settle through answerWrite after a scripted delay or with a
 * scripted error. Keystrokes, open requests and activations from the platform fakes run scripts
 * that add windows, launch or reopen applications, or unhide one and bring it to the front. Queued
 * work checks alive_ or running_, so it does nothing for objects removed in the meantime.
 */
#include "winsys/fake/fake_desktop.h"

#include <algorithm>
#include <utility>

#include "winsys/errors.h"

namespace wendrix::winsys::fake {

// --- the window-system layer over the desktop -------------------------------

class FakeDesktop::LiveState final : public State {
 public:
  // Holds the desktop by reference and copies nothing, so every query sees the current state.
  explicit LiveState(FakeDesktop& desktop) : desktop_(desktop) {}

  std::vector<ApplicationPtr> runningApplications() const override {
    // This is a snapshot: applications launched or terminated later do not change the returned
    // vector.
    return {desktop_.apps_.begin(), desktop_.apps_.end()};
  }

 private:
  FakeDesktop& desktop_;
};

class FakeDesktop::System final : public WindowSystem {
 public:
  explicit System(FakeDesktop& desktop) : desktop_(desktop) {}
  Promise<StatePtr> initialize(EventNotifier& notifier) override {
    // Forwarding lets the desktop count the call and apply its trust check and init script.
    return desktop_.initialize(notifier);
  }

 private:
  FakeDesktop& desktop_;
};

// --- windows and applications -----------------------------------------------

FakeWindow::FakeWindow(FakeDesktop& desktop, std::weak_ptr<FakeApplication> app, WindowSetup setup,
                       std::uint64_t identity)
    : desktop_(&desktop), app_(std::move(app)), setup_(std::move(setup)), identity_(identity) {}

ApplicationPtr FakeWindow::application() const {
  return app_.lock();
}

Promise<Rect> FakeWindow::setFrame(Rect frame) {
  // The attempt is counted even when the script rejects it. The shared self keeps the window alive
  // until the write settles.
  ++frameWrites_;
  auto self = shared_from_this();
  return desktop_->answerWrite<Rect>(frameScript_, [self, frame]() -> base::Result<Rect> {
    // Whether the window is alive is checked when the write settles, not when it was asked for.
    // The result is the frame stored after the move, and moveWindow emits only on a real change.
    if (!self->alive_) return WindowSystemError::make(WindowSystemErrorCode::invalidObject);
    self->desktop_->moveWindow(self, frame);
    return self->setup_.frame;
  });
}

Promise<bool> FakeWindow::setMinimized(bool minimized) {
  // Same pattern as setFrame: counted up front, checked and applied when the write settles.
  ++minimizedWrites_;
  auto self = shared_from_this();
  return desktop_->answerWrite<bool>(minimizedScript_, [self, minimized]() -> base::Result<bool> {
    if (!self->alive_) {
      return WindowSystemError::make(WindowSystemErrorCode::invalidObject);
    }
    self->desktop_->setMinimized(self, minimized);
    return self->setup_.minimized;
  });
}

base::Status FakeWindow::close() {
  // The checks run at once, but removal is queued. A second close before then queues another
  // removal, which finds alive_ false and does nothing.
  if (!alive_) return WindowSystemError::make(WindowSystemErrorCode::invalidObject);
  if (!setup_.closable) return WindowSystemError::make(WindowSystemErrorCode::cannotClose);
  // The window goes away a moment later, as a real one does.
  desktop_->queue_.async([self = shared_from_this()] {
    if (self->alive_) self->desktop_->destroyWindow(self);
  });
  return {};
}

FakeApplication::FakeApplication(FakeDesktop& desktop, AppSetup setup, std::uint64_t identity)
    : desktop_(&desktop), setup_(std::move(setup)), identity_(identity) {}

std::vector<WindowPtr> FakeApplication::knownWindows() const {
  return {windows_.begin(), windows_.end()};
}

Promise<bool> FakeApplication::setHidden(bool hidden) {
  auto self = shared_from_this();
  // running_ is checked when the write settles, so an application that quits in the meantime gets
  // invalidObject.
  return desktop_->answerWrite<bool>(hiddenScript_, [self, hidden]() -> base::Result<bool> {
    if (!self->running_) return WindowSystemError::make(WindowSystemErrorCode::invalidObject);
    self->desktop_->setHidden(self, hidden);
    return self->setup_.hidden;
  });
}

void FakeApplication::quit() {
  // Counted even when the application ignores it. Termination is queued and skipped if something
  // else ended the application first.
  ++quitRequests_;
  if (setup_.ignoresQuit) return;
  desktop_->queue_.async([self = shared_from_this()] {
    if (self->running_) self->desktop_->terminate(self);
  });
}

// --- the desktop ------------------------------------------------------------

FakeDesktop::FakeDesktop(dispatch::Queue& mainQueue)
    : queue_(mainQueue), system_(std::make_unique<System>(*this)) {
  // Routes events from the platform fakes to the desktop's handlers, which capture this.
  keyboard_.setListener([this](const platform::Keystroke& k) { onKeystroke(k); });
  workspace_.setHandler(
      [this](const platform::FakeWorkspace::Request& request, platform::OpenCompletion done) {
        onOpenRequest(request, std::move(done));
      });
  runningApps_.setActivationHandler(
      [this](const platform::FakeRunningApplications::Activation& a) { onActivation(a); });
}

FakeDesktop::~FakeDesktop() = default;

WindowSystem& FakeDesktop::windowSystem() {
  return *system_;
}

template <class E, class P>
void FakeDesktop::emit(P subject) {
  if (notifier_) notifier_->notify(E(std::move(subject)));
}

template <class T, class Apply>
Promise<T> FakeDesktop::answerWrite(const WriteScript& script, Apply apply) {
  // The promise settles on queue_ after script.delay. A scripted error rejects it without running
  // apply, so no state changes. Example: with delay 0.2 and an error set, setFrame rejects after
  // 0.2, the frame stays the same, and frameWrites_ has already gone up.
  auto [promise, resolver] = Promise<T>::pending(queue_);
  queue_.after(script.delay, [resolver = resolver, error = script.error, apply = std::move(apply)] {
    if (error) {
      resolver.reject(*error);
    } else {
      resolver.settle(apply());
    }
  });
  return promise;
}

Promise<StatePtr> FakeDesktop::initialize(EventNotifier& notifier) {
  // Counted whether or not trust is granted; an untrusted call fails at once and stores no
  // notifier.
  ++initializations_;
  if (!trust_.trusted()) {
    return Promise<StatePtr>::error(queue_,
                                    WindowSystemError::make(WindowSystemErrorCode::notTrusted));
  }
  return answerWrite<StatePtr>(initScript_, [this, &notifier]() -> base::Result<StatePtr> {
    // The notifier is kept by address, so it has to outlive the desktop's use of it.
    notifier_ = &notifier;
    return StatePtr(std::make_shared<LiveState>(*this));
  });
}

std::int32_t FakeDesktop::freePid() {
  // Skips PIDs held by a running application and the current process's own PID. Example: nextPid_
  // 100, an application at 100, current process 101: the result is 102 and nextPid_ becomes 103.
  while (applicationWithPid(nextPid_) || nextPid_ == runningApps_.current().processIdentifier) {
    ++nextPid_;
  }
  return nextPid_++;
}

std::shared_ptr<FakeApplication> FakeDesktop::launch(AppSetup setup,
                                                     std::vector<WindowSetup> windows) {
  // A PID of 0 means none was given, and a free one is picked.
  if (setup.processIdentifier == 0) setup.processIdentifier = freePid();
  if (setup.info) {
    platform::Bundle bundle{
        setup.bundleURL.value_or(base::Url::fromFilePath(
            "/fake/applications/" + setup.bundleIdentifier.value_or("unnamed") + ".desktop")),
        *setup.info};
    // The bundle gets the identifier key only when its info lacks one. The derived file URL is not
    // written back to setup.bundleURL, so applicationWithURL will not find the application by it.
    if (setup.bundleIdentifier && !bundle.info.contains(platform::kBundleIdentifierKey)) {
      bundle.info.set(std::string(platform::kBundleIdentifierKey), *setup.bundleIdentifier);
    }
    bundles_.add(std::move(bundle));
  }
  auto app = std::make_shared<FakeApplication>(*this, std::move(setup), nextIdentity_++);
  apps_.push_back(app);
  runningApps_.addProcess(app->processIdentifier());
  // The launch event comes before the window events, and the first window becomes the main window
  // in addWindow.
  emit<ApplicationLaunchedEvent>(ApplicationPtr(app));
  for (auto& window : windows)
    addWindow(app, std::move(window));
  return app;
}

void FakeDesktop::terminate(const std::shared_ptr<FakeApplication>& app) {
  if (!app->running_) return;
  // Each window is removed first, with its destroyed and main-window events, before the
  // application stops running and its termination is reported. The frontmost application is
  // cleared last.
  while (!app->windows_.empty()) {
    // A copy: removing the window erases the element it was read from.
    const std::shared_ptr<FakeWindow> window = app->windows_.back();
    removeWindow(window);
  }
  app->running_ = false;
  std::erase(apps_, app);
  runningApps_.removeProcess(app->processIdentifier());
  emit<ApplicationTerminatedEvent>(ApplicationPtr(app));
  if (frontmost_ == app) setFrontmost(nullptr);
}

std::shared_ptr<FakeWindow> FakeDesktop::addWindow(const std::shared_ptr<FakeApplication>& app,
                                                   WindowSetup setup) {
  auto window = std::make_shared<FakeWindow>(*this, app, std::move(setup), nextIdentity_++);
  app->windows_.push_back(window);
  emit<WindowCreatedEvent>(WindowPtr(window));
  // Only an application with no main window gets this one as main.
  if (!app->mainWindow_) setMainWindow(app, window);
  return window;
}

void FakeDesktop::destroyWindow(const std::shared_ptr<FakeWindow>& window) {
  // Keeps a queued close from removing a window twice.
  if (window->alive_) removeWindow(window);
}

void FakeDesktop::removeWindow(const std::shared_ptr<FakeWindow>& window) {
  // The window is marked dead first, so later writes fail even when its application is already
  // gone and nothing is emitted.
  window->alive_ = false;
  auto app = window->app_.lock();
  if (!app) return;
  std::erase(app->windows_, window);
  emit<WindowDestroyedEvent>(WindowPtr(window));
  if (app->mainWindow_ == window) {
    // The first window left becomes main, or none when the last one goes.
    setMainWindow(app, app->windows_.empty() ? nullptr : app->windows_.front());
  }
}

void FakeDesktop::setTitle(const std::shared_ptr<FakeWindow>& window, std::string title) {
  // This setter and the ones after it store and emit only on a real change, so repeated values
  // send no events.
  if (window->setup_.title == title) return;
  window->setup_.title = std::move(title);
  emit<WindowTitleChangedEvent>(WindowPtr(window));
}

void FakeDesktop::moveWindow(const std::shared_ptr<FakeWindow>& window, Rect frame) {
  if (window->setup_.frame == frame) return;
  window->setup_.frame = frame;
  emit<WindowFrameChangedEvent>(WindowPtr(window));
}

void FakeDesktop::setMinimized(const std::shared_ptr<FakeWindow>& window, bool minimized) {
  if (window->setup_.minimized == minimized) return;
  window->setup_.minimized = minimized;
  emit<WindowMinimizedChangedEvent>(WindowPtr(window));
}

void FakeDesktop::setHidden(const std::shared_ptr<FakeApplication>& app, bool hidden) {
  if (app->setup_.hidden == hidden) return;
  app->setup_.hidden = hidden;
  emit<ApplicationIsHiddenChangedEvent>(ApplicationPtr(app));
}

void FakeDesktop::setMainWindow(const std::shared_ptr<FakeApplication>& app,
                                const std::shared_ptr<FakeWindow>& window) {
  if (app->mainWindow_ == window) return;
  app->mainWindow_ = window;
  emit<ApplicationMainWindowChangedEvent>(ApplicationPtr(app));
}

void FakeDesktop::setFrontmost(const std::shared_ptr<FakeApplication>& app) {
  if (frontmost_ == app) return;
  frontmost_ = app;
  // The running-applications fake is updated before the event, so listeners see the new frontmost
  // process.
  runningApps_.setFrontmost(app ? std::optional(app->processIdentifier()) : std::nullopt);
  emit<FrontmostApplicationChangedEvent>(ApplicationPtr(app));
}

std::shared_ptr<FakeApplication> FakeDesktop::applicationWithPid(std::int32_t pid) const {
  for (const auto& app : apps_) {
    if (app->processIdentifier() == pid) return app;
  }
  return nullptr;
}

std::shared_ptr<FakeApplication> FakeDesktop::applicationWithURL(const base::Url& url) const {
  for (const auto& app : apps_) {
    if (app->setup_.bundleURL == url) return app;
  }
  return nullptr;
}

void FakeDesktop::scriptNewWindow(std::int32_t pid, NewWindowScript script) {
  // A script without a key code replaces every script of that PID, keyed ones included. A keyed
  // script replaces only its own key. Example: scripting key 5 and then no key leaves only the
  // keyless one.
  if (!script.keyCode) {
    std::erase_if(newWindowScripts_, [pid](const auto& entry) { return entry.first.first == pid; });
  }
  const auto key = std::make_pair(pid, script.keyCode);
  newWindowScripts_.insert_or_assign(key, std::move(script));
}

void FakeDesktop::scriptLaunch(const base::Url& applicationURL, LaunchScript script) {
  // Scripts are keyed by the URL's absolute string, which is also how requests look them up.
  launchScripts_.insert_or_assign(applicationURL.absoluteString(), std::move(script));
}

void FakeDesktop::scriptActivation(std::int32_t pid, ActivationScript script) {
  activationScripts_.insert_or_assign(pid, script);
}

void FakeDesktop::onKeystroke(const platform::Keystroke& keystroke) {
  if (!keystroke.keyDown) return;
  // A script for the exact key wins; a keyless script for the PID is the fallback. Key-up events
  // are ignored.
  auto it = newWindowScripts_.find({keystroke.processIdentifier, keystroke.keyCode});
  if (it == newWindowScripts_.end()) {
    it = newWindowScripts_.find({keystroke.processIdentifier, std::nullopt});
  }
  if (it == newWindowScripts_.end()) return;
  // A copy, so rescripting during the delay does not change this run.
  const NewWindowScript script = it->second;
  queue_.after(script.delay, [this, script, pid = keystroke.processIdentifier] {
    auto app = applicationWithPid(pid);
    if (!app) return;
    std::vector<std::shared_ptr<FakeWindow>> burst;
    for (int i = 0; i < script.count; ++i) {
      WindowSetup setup = script.window;
      // Untitled windows share one counter across all applications: "Untitled 1", "Untitled 2" and
      // so on.
      if (setup.title.empty()) setup.title = "Untitled " + std::to_string(++untitled_);
      if (!script.inOneBurst) {
        addWindow(app, std::move(setup));
        continue;
      }
      // In a burst, every window joins the application before any event is sent, so the first
      // created event already sees the whole burst.
      burst.push_back(std::make_shared<FakeWindow>(*this, app, std::move(setup), nextIdentity_++));
      app->windows_.push_back(burst.back());
    }
    for (const auto& window : burst) {
      emit<WindowCreatedEvent>(WindowPtr(window));
      if (!app->mainWindow_) setMainWindow(app, window);
    }
  });
}

namespace {

platform::LaunchedApplication describe(const FakeApplication& app) {
  return {app.processIdentifier(), app.bundleIdentifier(), app.bundleURL()};
}

}  // namespace

void FakeDesktop::onOpenRequest(const platform::FakeWorkspace::Request& request,
                                platform::OpenCompletion completion) {
  // A scripted URL uses its script, captured as it is now. Any other URL finds a running
  // application by URL or fails after one turn of the queue.
  auto it = launchScripts_.find(request.applicationURL.absoluteString());
  if (it == launchScripts_.end()) {
    // Unscripted: a running application at that URL is reached; any other
    // URL has no application.
    queue_.async([this, request, completion = std::move(completion)] {
      if (auto app = applicationWithURL(request.applicationURL)) {
        completion(describe(*app), std::nullopt);
      } else {
        completion(std::nullopt,
                   platform::FakeWorkspace::noApplicationError(request.applicationURL));
      }
    });
    return;
  }
  // The script as it is now: a later one applies to later requests.
  queue_.after(it->second.delay,
               [this, script = it->second, request, completion = std::move(completion)] {
                 switch (script.outcome) {
                   case LaunchScript::Outcome::fail:
                     completion(std::nullopt, script.error);
                     return;
                   case LaunchScript::Outcome::neither:
                     completion(std::nullopt, std::nullopt);
                     return;
                   case LaunchScript::Outcome::launch:
                     break;
                 }
                 // An application already running at the URL gets only its reopen windows;
                 // otherwise one is launched with the script's windows.
                 auto app = applicationWithURL(request.applicationURL);
                 if (app) {
                   for (const auto& setup : script.reopenWindows)
                     addWindow(app, setup);
                 } else {
                   AppSetup setup = script.app;
                   // Defaulting bundleURL to the request URL lets later requests find this
                   // application.
                   if (!setup.bundleURL) setup.bundleURL = request.applicationURL;
                   app = launch(std::move(setup), script.windows);
                 }
                 if (request.documents && script.windowPerDocument) {
                   for (const auto& url : *request.documents) {
                     // A document-window callback that returns nothing skips that document.
                     if (script.documentWindow) {
                       if (auto spec = script.documentWindow(url)) addWindow(app, std::move(*spec));
                       continue;
                     }
                     const std::string path = url.filePath().value_or(url.absoluteString());
                     const auto slash = path.find_last_of('/');
                     WindowSetup setup;
                     // By default the title is the last path component. Example: "/docs/a.txt"
                     // gives title "a.txt", with the full path as the document.
                     setup.title = slash == std::string::npos ? path : path.substr(slash + 1);
                     setup.document = path;
                     addWindow(app, std::move(setup));
                   }
                 }
                 completion(describe(*app), std::nullopt);
               });
}

void FakeDesktop::onActivation(const platform::FakeRunningApplications::Activation& activation) {
  auto app = applicationWithPid(activation.processIdentifier);
  // Only the process's frontmost flag changes; there is no application to unhide.
  if (!app) {
    // A process without windows here (such as the program itself).
    runningApps_.setFrontmost(activation.processIdentifier);
    return;
  }
  ActivationScript script;
  if (auto it = activationScripts_.find(activation.processIdentifier);
      it != activationScripts_.end()) {
    script = it->second;
  }
  // Without a scripted delay, the activation does nothing more.
  if (!script.delay) return;
  queue_.after(*script.delay, [this, app] {
    // The application may have ended during the delay. Unhiding comes before bringing it to the
    // front.
    if (!app->running_) return;
    setHidden(app, false);
    setFrontmost(app);
  });
}

}  // namespace wendrix::winsys::fake
