#include "engine/window_wait.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analytics/track.h"
#include "engine/capture.h"
#include "engine/keystroke_posting.h"
#include "engine/restore_errors.h"
#include "engine/window_watch.h"
#include "platform/workspace/workspace.h"
#include "rx/disposable.h"
#include "rx/hand_written.h"
#include "rx/observable.h"
#include "rx/scheduler.h"

namespace wendrix {

using platform::LaunchedApplication;
using winsys::WindowPtr;
using Windows = std::vector<WindowPtr>;

namespace {

// The counters of one wait, alive as long as its subscription.
struct WindowCounters {
  // The window count of the last list let through.
  std::int64_t lastCount = -1;
  // Windows on screen or requested.
  std::int64_t asked = 0;
  // Keystrokes and reopen requests issued.
  std::int64_t opened = 0;
};

// "Error" without a location when the application ended up with more
// windows than wanted after we asked for some.
void reportTooManyWindows(const Windows& windows, std::int64_t wanted, std::int64_t opened) {
  const auto actual = static_cast<std::int64_t>(windows.size());
  if (actual <= wanted || opened < 1) return;
  Track::tooManyWindowsRestored(wanted, actual, opened);
}

// The application's windows that count toward a layout: an open dialog
// takes no window's place, so it is not counted.
Windows layoutWindowsOf(const winsys::Application& application) {
  return iwindow::layoutWindows(application.knownWindows());
}

// One subscription of `windowWait`. Each change of the application's
// window list that changes its count starts a step that replaces the one
// before it (its timers are cancelled): ask for one more window and hand the
// list on `kNewWindowWait` later, or hand the list on at once. The first
// non-empty list handed on ends the wait. It is also the state of the
// subscription's handle.
class WindowWait final : public rx::Disposable::Target,
                         public WindowWatch::Watcher,
                         public std::enable_shared_from_this<WindowWait> {
 public:
  using Setup = WindowWaitSetup;

  WindowWait(Setup setup, rx::AnyObserver<Windows> observer)
      : setup_(std::move(setup)), observer_(std::move(observer)) {
    // The launch asked for the program's first window: it is not asked to
    // reopen while that window is on its way.
    if (setup_.launched) counters_.asked = 1;
  }
  // The timers' actions refer to the wait: they go first.
  ~WindowWait() override { step_.dispose(); }

  // Follows creations, destructions and title changes of the application's
  // windows, then looks at the list as it is now. A list that ends the wait
  // at once needs nothing followed: nothing that follows could change the
  // outcome.
  static void start(const std::shared_ptr<WindowWait>& self,
                    const std::shared_ptr<WindowWatch>& watch) {
    Windows windows = layoutWindowsOf(*self->setup_.application);
    if (self->endsAtOnce(windows)) {
      self->changed(std::move(windows));
      return;
    }
    self->watch_ = watch;
    self->watchKey_ = watch->add(*self->setup_.application, self);
    self->changed(std::move(windows));
  }

  void windowsChanged() override {
    if (!ended_) changed(layoutWindowsOf(*setup_.application));
  }

  // What the wait waits on is gone: no window of it will come.
  void applicationEnded() override { fail(AppEndedWhileOpening{}.asError()); }

 protected:
  void disposeOnce() override {
    ended_ = true;
    observer_ = rx::AnyObserver<Windows>();
    if (watchKey_) {
      if (auto watch = watch_.lock()) watch->remove(*watchKey_);
      watchKey_.reset();
    }
    step_.dispose();
    reopen_.dispose();
  }

 private:
  // Whether the first list is handed on at once and ends the wait: it has
  // windows and its step asks for none.
  bool endsAtOnce(const Windows& windows) const {
    if (windows.empty()) return false;
    if (setup_.launcher.expired()) return true;
    const auto count = static_cast<std::int64_t>(windows.size());
    const std::int64_t asked = std::max(counters_.asked, count);
    return !(count < setup_.wanted && setup_.shortcut && asked < setup_.wanted);
  }

  // The window list now; a step when its count changed.
  void changed(Windows windows) {
    if (ended_) return;
    const auto count = static_cast<std::int64_t>(windows.size());
    if (count == counters_.lastCount) return;
    counters_.lastCount = count;
    counters_.asked = std::max(counters_.asked, count);
    const std::uint64_t id = ++latest_;
    // The previous step ends here.
    step_.set(rx::Disposable());
    reopen_.set(rx::Disposable());
    startStep(id, std::move(windows));
  }

  void startStep(std::uint64_t id, Windows windows) {
    auto launcher = setup_.launcher.lock();
    if (!launcher) {
      handOn(windows);
      return;
    }
    const auto count = static_cast<std::int64_t>(windows.size());
    const std::int64_t wanted = setup_.wanted;
    // A program this restore launched has no window to take a keystroke
    // yet; its launch is its one asked window.
    if (count < wanted && setup_.shortcut && counters_.asked < wanted &&
        !(setup_.launched && count == 0)) {
      ++counters_.opened;
      ++counters_.asked;
      pending_ = std::move(windows);
      if (!setup_.launched) {
        keystroke(id);
        return;
      }
      // A launched program needs time to take keyboard input.
      step_.set(setup_.scheduler->scheduleAfter(kLaunchedKeystrokeDelay, [this, id] {
        if (latest_ == id) keystroke(id);
      }));
      return;
    }
    if (count >= 1) {
      handOn(windows);
      return;
    }
    if (counters_.asked <= 0) {
      ++counters_.opened;
      ++counters_.asked;
      pending_ = std::move(windows);
      auto self = shared_from_this();
      rx::Disposable reopen = launcher->reopenApp(*setup_.app)
                                  .asObservable()
                                  .subscribe(rx::observer<LaunchedApplication>(
                                      [self, id](const rx::Event<LaunchedApplication>& e) {
                                        if (self->ended_ || self->latest_ != id) return;
                                        if (e.isNext()) {
                                          self->waitThenHandOn(id);
                                        } else if (e.isError()) {
                                          self->fail(e.error());
                                        }
                                      }));
      // A later step may have started meanwhile.
      if (latest_ == id) {
        reopen_.set(std::move(reopen));
      } else {
        reopen.dispose();
      }
      return;
    }
    handOn(windows);
  }

  // Posts the keystroke, then waits for the list to change.
  void keystroke(std::uint64_t id) {
    postKeys(setup_.keyboard, *setup_.shortcut, setup_.application);
    if (ended_ || latest_ != id) return;
    waitThenHandOn(id);
  }

  // The list of the step again after the wait, unless it changed meanwhile.
  void waitThenHandOn(std::uint64_t id) {
    step_.set(setup_.scheduler->scheduleAfter(kNewWindowWait, [this, id] {
      if (ended_ || latest_ != id) return;
      const Windows windows = std::move(pending_);
      pending_.clear();
      handOn(windows);
    }));
  }

  // A list a step hands on: the report of too many windows, then the end of
  // the wait unless it is empty.
  void handOn(const Windows& windows) {
    if (ended_) return;
    reportTooManyWindows(windows, setup_.wanted, counters_.opened);
    if (windows.empty()) return;
    ended_ = true;
    const rx::AnyObserver<Windows> observer = observer_;
    observer.onNext(windows);
    observer.onCompleted();
  }

  void fail(const base::Error& error) {
    if (ended_) return;
    ended_ = true;
    const rx::AnyObserver<Windows> observer = observer_;
    observer.onError(error);
  }

  Setup setup_;
  rx::AnyObserver<Windows> observer_;
  WindowCounters counters_;
  std::weak_ptr<WindowWatch> watch_;
  std::optional<std::uint64_t> watchKey_;
  // The current step's timer or reopen request, and its list.
  rx::SerialSlot step_;
  rx::SerialSlot reopen_;
  Windows pending_;
  std::uint64_t latest_ = 0;
  bool ended_ = false;
};

}  // namespace

rx::Single<Windows> windowWait(WindowWaitSetup setup, std::shared_ptr<WindowWatch> watch) {
  return rx::singleOf(rx::Observable<Windows>(
      [setup = std::move(setup), watch = std::move(watch)](const rx::AnyObserver<Windows>& o) {
        auto wait = std::make_shared<WindowWait>(setup, o);
        WindowWait::start(wait, watch);
        return rx::Disposable::of(wait);
      }));
}

}  // namespace wendrix
