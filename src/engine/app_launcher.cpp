/*
 * Finds or launches applications and waits for their windows. `findOrLaunchApp` looks the
 * application up in the windows provider's stream and launches it through `openApp` when it is not
 * running; `openApp` waits until the window manager is accessible, then tries the saved bundle URL
 * and, if that fails, the URL the workspace gives for the bundle identifier. `openAt` drives the
 * workspace call and brings its completion back to the main thread. `openAppWindows` chains the
 * lookup into the window-opening steps, and `waitingFor` builds each window wait, all of them
 * sharing one lazily made `WindowWatch`. Settings are read through a follower that subscribes to
 * the store on first use and keeps the latest value or error.
 */
#include "engine/app_launcher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/app_lookup.h"
#include "engine/keystroke_posting.h"
#include "engine/new_window_shortcut.h"
#include "engine/restore_errors.h"
#include "engine/wait_or_launch.h"
#include "engine/window_opening.h"
#include "engine/window_wait.h"
#include "engine/window_watch.h"
#include "engine/windows_provider.h"
#include "platform/workspace/workspace.h"
#include "rx/disposable.h"
#include "rx/observable.h"
#include "rx/scheduler.h"
#include "rx/single.h"
#include "storage/defaults_storage.h"

namespace wendrix {

using platform::LaunchedApplication;
using rx::Unit;
using winsys::ApplicationPtr;
using winsys::WindowPtr;
using Windows = std::vector<WindowPtr>;

namespace {

// Stands in when no settings have arrived yet, so `newWindowShortcut` always gets a map to read.
const AppSettingsMap kNoSettings;

}  // namespace

// Keeps the latest application settings of the store; the subscription is made on the first
// `current` call and lives until the follower is destroyed.
struct AppLauncher::SettingsFollower {
  using Shared = std::shared_ptr<const AppSettingsMap>;

  ~SettingsFollower() { subscription.dispose(); }

  // The current settings, or the store's error.
  base::Result<Shared> current(DefaultsStorage& storage) {
    // Subscribes once only; later calls just return the stored value.
    if (!following) {
      following = true;
      // The subject hands its current value at once, then every change.
      subscription = storage.appSettingsSubject().asObservable().subscribe(
          rx::observer<AppSettingsMap>([this](const rx::Event<AppSettingsMap>& e) {
            if (e.isNext()) {
              settings = std::make_shared<const AppSettingsMap>(e.element());
            } else if (e.isError()) {
              // An error replaces earlier settings, and a later element replaces the error again;
              // completion leaves the last value as it was.
              settings = e.error();
            }
          }));
    }
    // On the first call this already holds the value the subject handed during `subscribe`.
    return settings;
  }

  // Starts as a null pointer, which is a success and not an error; `waitingFor` reads a null
  // pointer as no settings.
  base::Result<Shared> settings = Shared();
  rx::Disposable subscription;
  // Stays true after the stream ends, so an ended subscription is never made again.
  bool following = false;
};

// Without aliases an empty table is used. The constructing thread is recorded as the main thread,
// against which `openAt` checks the thread of each launch completion.
AppLauncher::AppLauncher(AppLauncherContext context)
    : windowsProvider_(std::move(context.windowsProvider)),
      storage_(std::move(context.storage)),
      scheduler_(*context.scheduler),
      workspace_(context.workspace),
      keyboard_(context.keyboard),
      aliases_(context.aliases ? std::move(context.aliases)
                               : std::make_shared<const BundleIdAliases>()),
      launches_(std::make_unique<LaunchesUnderway>(scheduler_)),
      mainThread_(std::this_thread::get_id()),
      settings_(std::make_shared<SettingsFollower>()) {}

// --- finding and launching --------------------------------------------------------

rx::Single<FoundApp> AppLauncher::findOrLaunchApp(const IApp& app) {
  return findOrLaunchApp(std::make_shared<const IApp>(app));
}

rx::Single<FoundApp> AppLauncher::findOrLaunchApp(std::shared_ptr<const IApp> app) {
  // Without a bundle identifier this fails with `InvalidAppError` before any lookup or launch.
  if (!app->bundleId) return rx::Single<FoundApp>::error(InvalidAppError{*app}.asError());
  // The first value tells whether the application runs; a launched one is
  // awaited until it shows in the stream.
  const rx::Observable<ApplicationPtr> running = windowsProvider_->application(*app->bundleId);
  // The launcher is passed weakly, with `launchShared` as the step that launches when the
  // application is not running.
  return lookUpApp(running, weak_from_this(), std::move(app), &AppLauncher::launchShared);
}

std::vector<platform::StartingProcess> AppLauncher::startingProcesses(const IApp& app) const {
  // No workspace or no bundle identifier gives an empty list.
  if (!workspace_ || !app.bundleId) return {};
  return workspace_->startingProcesses(*app.bundleId, kStartingProcessHold);
}

std::unique_ptr<platform::ProcessEndWatch> AppLauncher::watchProcessEnd(
    std::int32_t pid, std::function<void()> ended) const {
  // Without a workspace nothing is watched and `ended` is never called.
  if (!workspace_) return nullptr;
  return workspace_->watchProcessEnd(pid, std::move(ended));
}

// Static so that it can be handed over as a plain function taking the launcher explicitly.
rx::Single<LaunchedApplication> AppLauncher::launchShared(
    const std::shared_ptr<AppLauncher>& launcher, const std::shared_ptr<const IApp>& app) {
  return launcher->openApp(app, std::nullopt);
}

rx::Single<LaunchedApplication> AppLauncher::launchApp(const IApp& app) {
  return openApp(std::make_shared<const IApp>(app), std::nullopt);
}

rx::Single<LaunchedApplication> AppLauncher::reopenApp(const IApp& app) {
  // The flag makes `openAt` ask the workspace to reopen the application, unless documents are
  // given.
  return openApp(std::make_shared<const IApp>(app), std::nullopt, /*reopen=*/true);
}

rx::Single<LaunchedApplication> AppLauncher::openURLsWithApp(const IApp& app,
                                                             std::vector<base::Url> urls) {
  // Documents take precedence over the reopen flag in `openAt`.
  return openApp(std::make_shared<const IApp>(app), std::move(urls));
}

rx::Single<LaunchedApplication> AppLauncher::openApp(
    std::shared_ptr<const IApp> app, std::optional<std::vector<base::Url>> documents, bool reopen) {
  using Result = rx::Single<LaunchedApplication>;
  std::weak_ptr<AppLauncher> weak = weak_from_this();
  // Where the bundle identifier leads, if anywhere.
  platform::Workspace* workspace = workspace_;
  // Runs only when called, inside a later step, and is captured by value into both the first
  // attempt and the fallback.
  auto resolve = [workspace, bundleId = app->bundleId]() -> std::optional<base::Url> {
    if (!workspace || !bundleId) return std::nullopt;
    return workspace->urlForApplication(*bundleId);
  };
  // Nothing is launched while no window manager runs: its windows would
  // come up unplaced, and the launch would be asked again once one is back.
  auto open = Result::deferred([weak, shared = std::move(app), documents = std::move(documents),
                                resolve, reopen]() -> Result {
    auto self = weak.lock();
    // The launcher went away before subscription: the launch fails rather than giving nothing.
    if (!self) return Result::error(NilWeakSelfError{}.asError());
    const IApp& saved = *shared;
    if (saved.bundleURL) {
      // On failure the resolved URL is tried instead; when the identifier resolves to nothing the
      // first error is kept, so the caller sees why the saved URL failed.
      return self->openAt(*saved.bundleURL, documents, reopen)
          .catchError([weak, documents, resolve, reopen](const base::Error& first) -> Result {
            const auto fallback = resolve();
            if (!fallback) return Result::error(first);
            auto launcher = weak.lock();
            // Checked again, since the launcher may have gone while the first attempt was running.
            if (!launcher) return Result::error(NilWeakSelfError{}.asError());
            return launcher->openAt(*fallback, documents, reopen);
          });
    }
    const auto url = resolve();
    // No saved URL and no URL for the bundle identifier: the application cannot be opened at all.
    if (!url) return Result::error(InvalidAppError{saved}.asError());
    return self->openAt(*url, documents, reopen);
  });
  // Each subscription waits for accessibility and then runs the deferred body anew, so every
  // subscription makes its own launch request.
  return windowsProvider_->whenAccessible().flatMap(
      [open = std::move(open)](const Unit&) { return open; });
}

rx::Single<LaunchedApplication> AppLauncher::openAt(
    const base::Url& applicationURL, const std::optional<std::vector<base::Url>>& documents,
    bool reopen) {
  using Result = rx::Single<LaunchedApplication>;
  // Without a workspace this fails at once, before any request is made.
  if (!workspace_) return Result::error(FailedToOpenApp{}.asError());
  platform::Workspace* workspace = workspace_;
  rx::Scheduler* scheduler = &scheduler_;
  const std::thread::id mainThread = mainThread_;
  return Result::create([workspace, scheduler, mainThread, applicationURL, documents,
                         reopen](const Result::SingleObserver& observer) {
    // Disposing stops the delivery; the request itself goes on.
    auto disposed = std::make_shared<bool>(false);
    // An error wins over a launched application; a completion with neither counts as
    // `FailedToOpenApp`.
    auto deliver = [observer, disposed](std::optional<LaunchedApplication> launched,
                                        std::optional<base::Error> error) {
      if (*disposed) return;
      if (error) {
        observer(std::move(*error));
      } else if (!launched) {
        observer(FailedToOpenApp{}.asError());
      } else {
        observer(std::move(*launched));
      }
    };
    // The system may complete on any thread; the streams live on the main
    // thread, so the result is handed over there.
    platform::OpenCompletion completion = [deliver, scheduler, mainThread](
                                              std::optional<LaunchedApplication> launched,
                                              std::optional<base::Error> error) {
      // A completion on the main thread is delivered at once rather than scheduled; any other
      // thread goes through the scheduler.
      if (std::this_thread::get_id() == mainThread) {
        deliver(std::move(launched), std::move(error));
        return;
      }
      scheduler->schedule(
          [deliver, launched = std::move(launched), error = std::move(error)]() mutable {
            deliver(std::move(launched), std::move(error));
          });
    };
    // Documents first, then the reopen flag, then a plain open: one workspace request per
    // subscription.
    if (documents) {
      workspace->openURLs(*documents, applicationURL, std::move(completion));
    } else if (reopen) {
      workspace->reopenApplication(applicationURL, std::move(completion));
    } else {
      workspace->openApplication(applicationURL, std::move(completion));
    }
    // Disposing only sets the flag, so a late completion is dropped instead of reaching the
    // observer.
    return rx::Disposable([disposed] { *disposed = true; });
  });
}

// --- opening missing windows ------------------------------------------------------
// The steps themselves: window_opening.h, window_wait.h.

rx::Single<Windows> AppLauncher::openAppWindows(const IApp& app, std::int64_t wanted) {
  return openAppWindows(std::make_shared<const IApp>(app), wanted);
}

// The first call subscribes the follower to the store.
base::Result<std::shared_ptr<const AppSettingsMap>> AppLauncher::currentSettings() {
  return settings_->current(*storage_);
}

rx::Single<Windows> AppLauncher::waitForFound(const FoundApp& found,
                                              const std::shared_ptr<const AppSettingsMap>& settings,
                                              std::int64_t wanted,
                                              const std::shared_ptr<const IApp>& app) {
  // The wait starts now: what `waitForWindows` would do once subscribed.
  return waitingFor(found.application, found.launched, settings, wanted, app);
}

rx::Single<Windows> AppLauncher::openAppWindows(std::shared_ptr<const IApp> app,
                                                std::int64_t wanted) {
  rx::Single<FoundApp> lookup = findOrLaunchApp(app);
  // The launcher is passed weakly and the settings store shared, so later steps do not keep the
  // launcher alive.
  return windowOpening(std::move(lookup), weak_from_this(), storage_, std::move(app), wanted,
                       scheduler_);
}

rx::Single<Windows> AppLauncher::waitForWindows(ApplicationPtr application, bool launched,
                                                std::shared_ptr<const AppSettingsMap> settings,
                                                std::int64_t wanted,
                                                std::shared_ptr<const IApp> app) {
  std::weak_ptr<AppLauncher> weak = weak_from_this();
  // The launcher is looked up only at subscription; if it is gone the result is no windows rather
  // than an error, unlike `openApp`.
  return rx::Single<Windows>::deferred([weak, application = std::move(application), launched,
                                        settings = std::move(settings), wanted,
                                        app = std::move(app)]() -> rx::Single<Windows> {
    auto self = weak.lock();
    if (!self) return rx::Single<Windows>::just({});
    return self->waitingFor(application, launched, settings, wanted, app);
  });
}

rx::Single<Windows> AppLauncher::waitingFor(const ApplicationPtr& application, bool launched,
                                            const std::shared_ptr<const AppSettingsMap>& settings,
                                            std::int64_t wanted,
                                            const std::shared_ptr<const IApp>& app) {
  // A null application gives no windows at once.
  if (!application) return rx::Single<Windows>::just({});
  const std::optional<std::string> bundleId = application->bundleIdentifier();
  // A shortcut is looked for only when the application has a bundle identifier; with null settings
  // the empty map is used.
  WindowWaitSetup setup{
      .launcher = weak_from_this(),
      .application = application,
      .launched = launched,
      .wanted = wanted,
      .app = app,
      .shortcut = bundleId
                      ? newWindowShortcut(settings ? *settings : kNoSettings, *bundleId, aliases())
                      : std::nullopt,
      .keyboard = keyboard_,
      .scheduler = &scheduler_,
  };
  RxEventNotifier& notifier = windowsProvider_->notifier();
  // One watch is made on the first wait and shared by all later waits of this launcher, bound to
  // the notifier of that moment.
  if (!windowWatch_) windowWatch_ = std::make_shared<WindowWatch>(notifier);
  return windowWait(std::move(setup), windowWatch_);
}

rx::Observable<Unit> AppLauncher::postShortcut(IShortcut shortcut,
                                               const ApplicationPtr& application) {
  // At each subscription the keys are posted for the application, then one value and completion
  // are given.
  platform::Keyboard* keyboard = keyboard_;
  return rx::Observable<Unit>::deferred([keyboard, shortcut, application] {
    postKeys(keyboard, shortcut, application);
    return rx::Observable<Unit>::just({});
  });
}

}  // namespace wendrix
