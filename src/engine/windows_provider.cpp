/*
 * Builds the reactive streams the engine reads the window system through; each getter makes its
 * stream on first call and keeps it in a member, so later callers share one chain. Accessibility
 * access feeds the window-system state, which is initialized on each grant. The application lists
 * switch to each new state and are recomputed on chosen events. The per-identifier application
 * streams combine the first running list with launch and termination events, which tracking
 * streams route into weakly cached subjects. configureShared must come before shared(), which
 * aborts otherwise.
 */
#include "engine/windows_provider.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/shared_slot.h"
#include "engine/capture.h"
#include "rx/hand_written.h"
#include "winsys/events.h"
#include "winsys/promise_single.h"

namespace wendrix {

using winsys::ApplicationPtr;
using winsys::StatePtr;
using winsys::WindowPtr;

namespace {

// Delay of the access check that follows an access notification.
constexpr auto kRecheckDelay = std::chrono::milliseconds(100);

// What the shared instance is made from (main thread only).
struct SharedConfiguration {
  winsys::WindowSystem* windowSystem = nullptr;
  winsys::AccessibilityTrust* trust = nullptr;
  const platform::BundleProvider* bundles = nullptr;
  rx::Scheduler* scheduler = nullptr;
};

SharedConfiguration& sharedConfiguration() {
  static SharedConfiguration configuration;
  return configuration;
}

// Holds the provider that shared() hands out; emptying it makes the next shared() build a new one
// from the current configuration.
base::SharedSlot<WindowsProvider>& sharedSlot() {
  static base::SharedSlot<WindowsProvider> slot;
  return slot;
}

// A value that a property list would read as the integer 1: the number 1 or
// the boolean true.
bool readsAsOne(const coding::Value& value) {
  // A boolean counts by its value; a number counts only when it equals 1, so 2, 0 or 0.5 give
  // false, as does any other type such as a string.
  if (const auto* b = value.getIf<bool>()) return *b;
  if (const auto* i = value.getIf<std::int64_t>()) return *i == 1;
  if (const auto* u = value.getIf<std::uint64_t>()) return *u == 1;
  if (const auto* d = value.getIf<double>()) return *d == 1.0;
  return false;
}

bool isRegularApp(const platform::BundleProvider& bundles, const winsys::Application& app) {
  // An application whose bundle info marks it as a UI element is not regular; one with no bundle
  // found is judged by the hidden and window checks alone.
  if (auto bundle = bundleOfApplication(bundles, app)) {
    const coding::Value* agent = bundle->info.find(platform::kUIElementKey);
    if (agent && readsAsOne(*agent)) return false;
  }
  if (app.isHidden()) return false;
  return !app.knownWindows().empty();
}

// A stream that holds `stream` for as long as a copy of it exists or one of
// its subscriptions is live.
template <class T>
rx::Observable<T> holding(std::shared_ptr<const rx::Observable<T>> stream) {
  // The outer lambda's copy keeps `stream` alive while this observable exists; the observer's copy
  // keeps it alive for a live subscription after every observable copy is gone, which matters
  // because the cache holds it only weakly.
  return rx::Observable<T>([stream](const rx::AnyObserver<T>& o) {
    return stream->subscribe(rx::AnyObserver<T>([stream, o](const rx::Event<T>& e) { o.on(e); }));
  });
}

// One connection of an application's stream: the latest of the tracking
// stream `keep` and of the application, once both have a value (as
// combineLatest gives them); the application comes from the first list of
// the running applications, then from `later`. It is also the state of the
// connection's handle.
class AppFollower final : public rx::Disposable::Target {
 public:
  explicit AppFollower(rx::AnyObserver<ApplicationPtr> observer) : observer_(std::move(observer)) {}

  // Subscribes `keep` first, then the running list; `later` replaces the list once the first list
  // event has come. Every callback holds `self`, so the follower lives while a subscription does.
  static void start(const std::shared_ptr<AppFollower>& self, const rx::Observable<rx::Unit>& keep,
                    const rx::Observable<ApplicationList>& running,
                    const rx::Observable<ApplicationPtr>& later,
                    const std::shared_ptr<const std::string>& id) {
    self->keep_.set(keep.subscribe(rx::observer<rx::Unit>([self](const rx::Event<rx::Unit>& e) {
      if (e.isNext()) {
        self->kept_ = true;
        if (self->app_) self->emit();
      } else {
        self->stopped(e.isError() ? &e.error() : nullptr);
      }
    })));
    // Only an error from `keep` during its subscription can have ended the stream here.
    if (self->ended_) return;
    // Drops the list subscription before following `later`, so the list is read only once.
    auto subscribeLater = [self, later] {
      self->running_.dispose();
      self->later_.set(
          later.subscribe(rx::observer<ApplicationPtr>([self](const rx::Event<ApplicationPtr>& e) {
            if (e.isNext()) {
              self->value(e.element());
            } else {
              self->stopped(e.isError() ? &e.error() : nullptr);
            }
          })));
    };
    rx::Disposable first = running.subscribe(rx::observer<ApplicationList>(
        [self, id, subscribeLater](const rx::Event<ApplicationList>& e) {
          // Only the first list event counts; any later one is ignored.
          if (self->listed_) return;
          self->listed_ = true;
          if (e.isError()) {
            self->stopped(&e.error());
            return;
          }
          // With no match a null application is handed on, so subscribers learn it is not running;
          // a completion without a list hands on nothing and goes straight to `later`.
          if (e.isNext()) {
            ApplicationPtr found;
            for (const auto& app : e.element()) {
              if (app && app->bundleIdentifier() == *id) {
                found = app;
                break;
              }
            }
            self->value(found);
          }
          if (!self->ended_) subscribeLater();
        }));
    // The first list may have come already.
    if (self->listed_) {
      first.dispose();
    } else {
      self->running_.set(std::move(first));
    }
  }

 protected:
  // ended_ is set first, so value and stopped ignore anything the disposals below still deliver.
  void disposeOnce() override {
    ended_ = true;
    observer_ = rx::AnyObserver<ApplicationPtr>();
    keep_.dispose();
    running_.dispose();
    later_.dispose();
  }

 private:
  // Keeps the newest application and hands it on only once `keep` has produced a value, as
  // combineLatest would.
  void value(const ApplicationPtr& app) {
    if (ended_) return;
    app_ = app;
    if (kept_) emit();
  }
  void emit() {
    // The observer is copied first, so a disposal during onNext, which empties observer_, does not
    // destroy the observer being called.
    const rx::AnyObserver<ApplicationPtr> observer = observer_;
    observer.onNext(*app_);
  }
  // An error ends the stream; a completion is kept until both sources ended.
  void stopped(const base::Error* error) {
    if (ended_) return;
    // Only `keep` and `later` report completions here. The first raises completed_ to 1 and is
    // swallowed; the second brings it to 2 and completes the stream. An error ends the stream at
    // once.
    if (!error && ++completed_ < 2) return;
    ended_ = true;
    const rx::AnyObserver<ApplicationPtr> observer = observer_;
    if (error) {
      observer.onError(*error);
    } else {
      observer.onCompleted();
    }
  }

  rx::AnyObserver<ApplicationPtr> observer_;
  rx::SerialSlot keep_;
  rx::SerialSlot running_;
  rx::SerialSlot later_;
  std::optional<ApplicationPtr> app_;
  bool listed_ = false;
  bool kept_ = false;
  int completed_ = 0;
  bool ended_ = false;
};

}  // namespace

// Owned through a shared_ptr so that the tracking streams can hold it weakly and stop routing
// events once the provider is gone.
struct WindowsProvider::AppCaches {
  using Subject = rx::PublishSubject<ApplicationPtr>;
  using Stream = rx::Observable<ApplicationPtr>;

  // Both hold their values weakly: an entry lives while something else holds
  // its value.
  std::map<std::string, std::weak_ptr<Subject>, std::less<>> subjects;
  std::map<std::string, std::weak_ptr<const Stream>, std::less<>> listeners;

  // Drops entries whose values nobody holds; application() calls it before each look-up.
  void prune() {
    std::erase_if(subjects, [](const auto& entry) { return entry.second.expired(); });
    std::erase_if(listeners, [](const auto& entry) { return entry.second.expired(); });
  }
};

WindowsProvider::WindowsProvider(winsys::WindowSystem& windowSystem,
                                 winsys::AccessibilityTrust& trust,
                                 const platform::BundleProvider& bundles, rx::Scheduler& scheduler)
    : windowSystem_(windowSystem),
      trust_(trust),
      bundles_(bundles),
      scheduler_(scheduler),
      caches_(std::make_shared<AppCaches>()) {}

WindowsProvider::~WindowsProvider() = default;

// getOrMake builds the provider once and returns that same provider until the slot is emptied.
std::shared_ptr<WindowsProvider> WindowsProvider::shared() {
  return sharedSlot().getOrMake([] {
    const auto& configuration = sharedConfiguration();
    if (!configuration.windowSystem) {
      std::fputs("WindowsProvider::shared() used before configureShared()\n", stderr);
      std::abort();
    }
    return std::make_shared<WindowsProvider>(*configuration.windowSystem, *configuration.trust,
                                             *configuration.bundles, *configuration.scheduler);
  });
}

void WindowsProvider::configureShared(winsys::WindowSystem& windowSystem,
                                      winsys::AccessibilityTrust& trust,
                                      const platform::BundleProvider& bundles,
                                      rx::Scheduler& scheduler) {
  // The slot is emptied so that the next shared() builds from this configuration rather than
  // returning a provider made from the previous one.
  sharedConfiguration() = SharedConfiguration{&windowSystem, &trust, &bundles, &scheduler};
  sharedSlot().exchange(nullptr);
}

void WindowsProvider::resetShared() {
  sharedConfiguration() = SharedConfiguration{};
  sharedSlot().exchange(nullptr);
}

std::shared_ptr<RxEventNotifier> WindowsProvider::notifierPtr() {
  // Made on first use; the state stream captures the pointer, so the notifier lives as long as
  // that stream does.
  if (!notifier_) notifier_ = std::make_shared<RxEventNotifier>();
  return notifier_;
}

RxEventNotifier& WindowsProvider::notifier() {
  return *notifierPtr();
}

rx::Observable<bool> WindowsProvider::accessibilityAccessStream() {
  // Built once; share(1, ...) replays the latest answer to later subscribers.
  if (accessibilityAccess_) return *accessibilityAccess_;
  winsys::AccessibilityTrust& trust = trust_;
  rx::Scheduler& scheduler = scheduler_;
  accessibilityAccess_ =
      rx::Observable<bool>::create([&trust, &scheduler](const rx::AnyObserver<bool>& o) {
        // The first check passes true and the re-checks pass false; each change notification leads
        // to one re-check 100 ms later.
        o.onNext(trust.checkIsProcessTrusted(true));
        // Pending re-checks; disposing the subscription cancels them, so that
        // none runs or emits after it.
        rx::CompositeDisposable rechecks;
        const auto token = trust.addChangeObserver([&trust, &scheduler, o, rechecks] {
          // The key exists only after insert, which runs after scheduleAfter returns. The shared
          // holder lets the timer remove its own entry when it fires, and removal is skipped if
          // the timer fired before the key was stored.
          auto key = std::make_shared<std::optional<rx::CompositeDisposable::Key>>();
          rx::Disposable timer = scheduler.scheduleAfter(kRecheckDelay, [&trust, o, rechecks, key] {
            if (*key) rechecks.remove(**key);
            o.onNext(trust.checkIsProcessTrusted(false));
          });
          *key = rechecks.insert(timer);
        });
        // Disposal stops the change notifications and cancels every pending re-check.
        return rx::Disposable([&trust, token, rechecks] {
          trust.removeChangeObserver(token);
          rechecks.dispose();
        });
      }).share(1, rx::SubjectLifetimeScope::forever);
  return *accessibilityAccess_;
}

rx::Single<rx::Unit> WindowsProvider::whenAccessible() {
  winsys::AccessibilityTrust* trust = &trust_;
  // A granted value counts only if a fresh check still agrees. take(1) ends the single on the
  // first such value; a denial or a disagreeing check keeps it waiting.
  return rx::singleOf(
      accessibilityAccessStream()
          .filter([trust](bool granted) { return granted && trust->checkIsProcessTrusted(false); })
          .take(1)
          .map([](bool) { return rx::Unit{}; }));
}

rx::Observable<StatePtr> WindowsProvider::swindlerStream() {
  if (swindler_) return *swindler_;
  winsys::WindowSystem* windowSystem = &windowSystem_;
  auto notifier = notifierPtr();
  swindler_ = accessibilityAccessStream()
                  .flatMapLatest([windowSystem, notifier](bool granted) {
                    if (!granted) return rx::Observable<StatePtr>::never();
                    // Disposal drops the result but lets the initialization
                    // finish.
                    return rx::Observable<StatePtr>::deferred([windowSystem, notifier] {
                      return winsys::toSingle(windowSystem->initialize(*notifier)).asObservable();
                    });
                  })
                  .share(1, rx::SubjectLifetimeScope::forever);
  return *swindler_;
}

rx::Observable<ApplicationList> WindowsProvider::makeListStream(
    const std::vector<std::string_view>& eventTypes, bool filtered) {
  // startWith gives a first list at once for each state; after that, each event of the given types
  // recomputes the list.
  const rx::Observable<rx::Unit> changes =
      notifier().mergedEvents(eventTypes).startWith(rx::Unit{});
  const platform::BundleProvider* bundles = &bundles_;
  return swindlerStream()
      .flatMapLatest([changes, bundles, filtered](const StatePtr& state) {
        return changes.map([state, bundles, filtered](const rx::Unit&) {
          ApplicationList apps;
          if (state) apps = state->runningApplications();
          if (filtered) {
            std::erase_if(apps, [bundles](const ApplicationPtr& app) {
              return !app || !isRegularApp(*bundles, *app);
            });
          }
          return apps;
        });
      })
      .share(1, rx::SubjectLifetimeScope::whileConnected);
}

rx::Observable<ApplicationList> WindowsProvider::runningApplicationsStream() {
  if (!runningApplications_) {
    runningApplications_ = makeListStream(
        {winsys::ApplicationLaunchedEvent::typeName, winsys::ApplicationTerminatedEvent::typeName},
        false);
  }
  return *runningApplications_;
}

rx::Observable<ApplicationList> WindowsProvider::appsWithWindowsStream() {
  if (!appsWithWindows_) {
    // Also recomputed when windows appear or go, or when the application's hiding changes, because
    // isRegularApp depends on those.
    appsWithWindows_ = makeListStream(
        {winsys::WindowCreatedEvent::typeName, winsys::WindowDestroyedEvent::typeName,
         winsys::ApplicationLaunchedEvent::typeName, winsys::ApplicationTerminatedEvent::typeName,
         winsys::ApplicationIsHiddenChangedEvent::typeName},
        true);
  }
  return *appsWithWindows_;
}

rx::Observable<ApplicationList> WindowsProvider::appsIncludingWindowsStream() {
  if (!appsIncludingWindows_) {
    // Adds focus, main-window, minimize, title and frame changes, so the list is sent again
    // whenever a window's details change.
    appsIncludingWindows_ = makeListStream(
        {winsys::WindowCreatedEvent::typeName, winsys::WindowDestroyedEvent::typeName,
         winsys::ApplicationMainWindowChangedEvent::typeName,
         winsys::ApplicationFocusedWindowChangedEvent::typeName,
         winsys::ApplicationLaunchedEvent::typeName, winsys::ApplicationTerminatedEvent::typeName,
         winsys::ApplicationIsHiddenChangedEvent::typeName,
         winsys::WindowMinimizedChangedEvent::typeName, winsys::WindowTitleChangedEvent::typeName,
         winsys::WindowFrameChangedEvent::typeName},
        true);
  }
  return *appsIncludingWindows_;
}

bool WindowsProvider::isRegularAppWithWindows(const winsys::Application& application) const {
  return isRegularApp(bundles_, application);
}

rx::Observable<rx::Unit> WindowsProvider::makeTrackingStream(bool launched) {
  std::weak_ptr<AppCaches> weakCaches = caches_;
  // Sends `value` to the subject of the application's identifier, when the
  // provider still exists and a stream of that identifier is held.
  auto tell = [weakCaches](const ApplicationPtr& app, const ApplicationPtr& value) {
    // An application that is null or has no bundle identifier is skipped, as is an identifier with
    // no subject or with a subject that is gone.
    if (!app) return;
    const auto id = app->bundleIdentifier();
    if (!id) return;
    auto caches = weakCaches.lock();
    if (!caches) return;
    auto it = caches->subjects.find(*id);
    if (it == caches->subjects.end()) return;
    if (auto subject = it->second.lock()) subject->onNext(value);
  };
  // A launch sends the launched application; a termination sends null, so followers of that
  // identifier see it stop running.
  if (launched) {
    return notifier().observable<winsys::ApplicationLaunchedEvent>().map(
        [tell](const winsys::ApplicationLaunchedEvent& e) {
          tell(e.application, e.application);
          return rx::Unit{};
        });
  }
  return notifier().observable<winsys::ApplicationTerminatedEvent>().map(
      [tell](const winsys::ApplicationTerminatedEvent& e) {
        tell(e.application, nullptr);
        return rx::Unit{};
      });
}

rx::Observable<rx::Unit> WindowsProvider::appLaunchedStream() {
  if (!appLaunched_) appLaunched_ = makeTrackingStream(true);
  return *appLaunched_;
}

rx::Observable<rx::Unit> WindowsProvider::appTerminatedStream() {
  if (!appTerminated_) appTerminated_ = makeTrackingStream(false);
  return *appTerminated_;
}

rx::Observable<rx::Unit> WindowsProvider::keepAppsUpdatedStream() {
  if (!keepAppsUpdated_) {
    // filter drops every event, so subscribers see only the startWith value. Subscribing just
    // keeps the launch and termination tracking running, and that one value is what lets
    // AppFollower emit.
    keepAppsUpdated_ = rx::Observable<rx::Unit>::merge({appLaunchedStream(), appTerminatedStream()})
                           .filter([](const rx::Unit&) { return false; })
                           .startWith(rx::Unit{})
                           .share(1, rx::SubjectLifetimeScope::whileConnected);
  }
  return *keepAppsUpdated_;
}

rx::Observable<ApplicationPtr> WindowsProvider::application(const std::string& bundleIdentifier) {
  // Expired entries are removed first, so a cached stream is found only while someone still holds
  // it.
  caches_->prune();
  if (auto it = caches_->listeners.find(bundleIdentifier); it != caches_->listeners.end()) {
    if (auto held = it->second.lock()) return holding(std::move(held));
  }

  auto subject = std::make_shared<AppCaches::Subject>();
  caches_->subjects.insert_or_assign(bundleIdentifier, subject);

  // While the launches and terminations are followed: the application from
  // the running applications once, then what the subject is told.
  auto stream = std::make_shared<const AppCaches::Stream>(
      rx::Observable<ApplicationPtr>([keep = keepAppsUpdatedStream(),
                                      running = runningApplicationsStream(), subject,
                                      id = std::make_shared<const std::string>(bundleIdentifier)](
                                         const rx::AnyObserver<ApplicationPtr>& o) {
        // Each connection gets its own follower, and disposing the connection's handle disposes
        // that follower.
        auto follower = std::make_shared<AppFollower>(o);
        AppFollower::start(follower, keep, running, subject->asObservable(), id);
        return rx::Disposable::of(follower);
      }).share(1, rx::SubjectLifetimeScope::whileConnected));
  caches_->listeners.insert_or_assign(bundleIdentifier, stream);
  // The returned observable holds the stream; once every copy and subscription is gone, the weak
  // cache entries expire.
  return holding<ApplicationPtr>(std::move(stream));
}

std::size_t WindowsProvider::heldApplicationStreams() const {
  // Counts live entries without pruning, so expired entries left since the last application() call
  // are not counted.
  return static_cast<std::size_t>(
      std::count_if(caches_->listeners.begin(), caches_->listeners.end(),
                    [](const auto& entry) { return !entry.second.expired(); }));
}

void WindowsProvider::warmUp() {
  // Subscribes until the first state arrives, so initialization starts early and its result is
  // replayed to later subscribers; disposeBag_ keeps the subscription until then.
  swindlerStream().take(1).subscribe().disposed(disposeBag_);
}

rx::Observable<std::vector<WindowPtr>> knownWindowsStream(RxEventNotifier& notifier,
                                                          const ApplicationPtr& application) {
  using WindowList = std::vector<WindowPtr>;
  if (!application) return rx::Observable<WindowList>::just(WindowList());
  // Matches windows by owner, so events for other applications' windows are filtered out before
  // any re-read.
  auto ofApplication = [application](const WindowPtr& window) {
    return window && winsys::sameApplication(window->application(), application);
  };
  auto changes = [&notifier, ofApplication]<class E>() {
    return notifier.signals<E>([ofApplication](const E& e) { return ofApplication(e.window); });
  };
  // The just value reads the windows at once; each creation, destruction or retitling of this
  // application's windows reads them again. `notifier` is captured by reference and must outlive
  // the subscriptions.
  return rx::Observable<rx::Unit>::merge({
                                             changes.operator()<winsys::WindowCreatedEvent>(),
                                             changes.operator()<winsys::WindowDestroyedEvent>(),
                                             changes.operator()<winsys::WindowTitleChangedEvent>(),
                                             rx::Observable<rx::Unit>::just(rx::Unit{}),
                                         })
      .map([application](const rx::Unit&) { return application->knownWindows(); });
}

}  // namespace wendrix
