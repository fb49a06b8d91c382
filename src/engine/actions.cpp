/*
 * Builds the Actions object that menus and commands call. The constructor wires the context into
 * the parts that do the work. It fills in defaults for absent optional members and feeds the
 * activation queue the bundle ids of frontmost-application changes. The launcher, closer and
 * placer are built before the restorer, because the restorer uses all three. Each layout operation
 * that depends on windows is wrapped in whenAccessible, so it starts only once the window system
 * can be followed. The updater is made lazily on its first use.
 */
#include "engine/actions.h"

#include <string_view>
#include <utility>

#include "analytics/track.h"
#include "base/utf8.h"
#include "engine/addon_restore.h"
#include "engine/capture.h"
#include "engine/windows_provider.h"
#include "model/layout.h"
#include "platform/date_format/date_format.h"
#include "platform/keyboard/keyboard.h"
#include "platform/running_apps/running_applications.h"
#include "platform/updater/updater.h"
#include "platform/workspace/workspace.h"
#include "rx/observable.h"
#include "rx/single.h"
#include "storage/defaults_storage.h"
#include "winsys/events.h"

namespace wendrix {

namespace {

// `work` once the window system can be followed: without a window manager
// the window list is empty whatever runs, so nothing is launched, saved or
// closed against it.
template <class T>
rx::Single<T> whenAccessible(WindowsProvider& provider, rx::Single<T> work) {
  // `work` is returned from the flatMap, so it is subscribed only after whenAccessible emits its
  // unit value.
  return provider.whenAccessible().flatMap(
      [work = std::move(work)](const rx::Unit&) { return work; });
}

}  // namespace

std::shared_ptr<Actions> Actions::make(ActionsContext context) {
  return std::shared_ptr<Actions>(new Actions(std::move(context)));
}

Actions::Actions(ActionsContext context)
    : windowsProvider_(std::move(context.windowsProvider)),
      storage_(std::move(context.storage)),
      runningApplications_(*context.runningApplications),
      clock_(*context.clock),
      addons_(context.addons ? std::move(context.addons)
                             : std::make_shared<const EmptyAddonRegistry>()),
      activationQueue_(ActivationQueue::make(
          windowsProvider_->notifier()
              .observable<winsys::FrontmostApplicationChangedEvent>()
              .compactMap([](const winsys::FrontmostApplicationChangedEvent& e) {
                // compactMap drops changes with no application, or with one that has no bundle
                // identifier, so the activation queue only ever receives ids.
                return e.application ? e.application->bundleIdentifier() : std::nullopt;
              }),
          runningApplications_, *context.scheduler)),
      makeUpdater_(std::move(context.makeUpdater)),
      defaultLayoutName_(context.defaultLayoutName ? std::move(context.defaultLayoutName)
                                                   : [](dispatch::WallTime t) {
                                                       // By default the layout is named after the time the
                                                       // save started, formatted as the user's medium date
                                                       // and short time.
                                                       return platform::mediumDateShortTime(t);
                                                     }) {
  // One aliases object is shared by the launcher and the closer, so both map running applications
  // to the same ids.
  auto aliases =
      context.aliases ? std::move(context.aliases) : std::make_shared<const BundleIdAliases>();
  launcher_ = std::make_shared<AppLauncher>(AppLauncherContext{
      .windowsProvider = windowsProvider_,
      .storage = storage_,
      .scheduler = context.scheduler,
      .workspace = context.workspace,
      .keyboard = context.keyboard,
      .aliases = aliases,
  });
  closer_ = std::make_shared<AppCloser>(windowsProvider_, storage_, *context.bundles, aliases);
  placer_ = std::make_shared<WindowPlacer>(activationQueue_);
  // The restorer takes the launcher, placer and closer just assigned, so these three must be built
  // first.
  restorer_ = std::make_shared<LayoutRestorer>(LayoutRestorerContext{
      .launcher = launcher_,
      .placer = placer_,
      .closer = closer_,
      .addonRestores = context.addonRestores ? std::move(context.addonRestores)
                                             : std::make_shared<const EmptyAddonRestoreRegistry>(),
      .bundles = context.bundles,
      .scheduler = context.scheduler,
      .clock = context.clock,
  });
}

Actions::~Actions() = default;

// --- layouts ------------------------------------------------------------------

rx::Single<rx::Unit> Actions::saveLayout(std::optional<std::string> name) {
  // This one instant names an unnamed layout and is passed to Track::layoutSaved once the save
  // finishes.
  const dispatch::WallTime start = clock_.now();
  std::string layoutName = name ? std::move(*name) : defaultLayoutName_(start);
  // The save holds Actions weakly, so a save still waiting for accessibility or for the window
  // list does not keep Actions alive.
  std::weak_ptr<Actions> weak = weak_from_this();
  // Ends once the layout is on disk, or with the reason it is not.
  auto save = windowsProvider_->appsWithWindowsStream().first().flatMap(
      [weak, layoutName = std::move(layoutName), start, clock = &clock_,
       addons = addons_](const std::optional<ApplicationList>& apps) -> rx::Single<rx::Unit> {
        // Only the first value of the stream is used; when it carries no list, the layout is saved
        // with no applications.
        const Layout layout = Layout::initWithApps(
            layoutName, iapp::fromApplications(apps.value_or(ApplicationList{}), addons.get()));
        // When Actions is already gone, storing is skipped, yet the Single still tracks the save
        // and succeeds; only a failed storeLayout ends it with an error.
        if (auto self = weak.lock()) {
          if (auto stored = self->storage_->storeLayout(layout); !stored) {
            return rx::Single<rx::Unit>::error(stored.error());
          }
        }
        Track::layoutSaved(start, *clock);
        return rx::Single<rx::Unit>::just({});
      });
  return whenAccessible(*windowsProvider_, std::move(save));
}

void Actions::addWindowToLayout(const winsys::Window& window, const Layout& layout) {
  const winsys::ApplicationPtr application = window.application();
  // A window whose application has already quit adds nothing and stores nothing.
  if (!application) return;  // the window's application is gone meanwhile
  const IApp app = iapp::fromApplication(*application, addons_.get());
  IWindow record;
  record.title = window.title();
  record.rect = toRecordRect(window.frame());
  record.index = 0;
  record.doc = window.document();
  if (const auto bundleId = application->bundleIdentifier()) {
    // Addon state is recorded only when an addon is registered for the application's bundle id.
    if (const AddonCapture* addon = addons_->addon(*bundleId)) {
      record.addonState = addon->encodedState(window);
    }
  }
  // The change is made on a copy and stored under the layout's existing name, so the caller's
  // `layout` is left as it was.
  Layout changed = layout;
  changed.apps = addWindowToLayoutApps(layout.apps, app, std::move(record));
  storage_->replaceLayout(layout.name, changed);
}

rx::Observable<bool> Actions::isLayoutNameAvailable(const std::string& name) {
  // A name that is empty once trimmed is rejected at once, without reading storage.
  if (base::isBlank(name)) return rx::Observable<bool>::just(false);
  // take(1) gives one answer based on the current layout list, not a stream of later changes.
  return storage_->layoutListStream().take(1).map(
      [name](const std::vector<Layout>& layouts) { return isLayoutNameFree(layouts, name); });
}

rx::Single<rx::Unit> Actions::closeLayoutApps(const Layout& layout) {
  return whenAccessible(*windowsProvider_, closer_->closeLayoutApps(layout));
}

rx::Single<rx::Unit> Actions::restoreLayout(const Layout& layout) {
  return whenAccessible(*windowsProvider_, restorer_->restoreLayout(layout));
}

rx::Single<std::vector<FailedAppRestore>> Actions::restoreLayoutWithFailures(const Layout& layout) {
  return whenAccessible(*windowsProvider_, restorer_->restoreLayoutWithFailures(layout));
}

rx::Single<rx::Unit> Actions::restoreApps(std::vector<IApp> apps) {
  return whenAccessible(*windowsProvider_, restorer_->restoreApps(std::move(apps)));
}

// --- updates ------------------------------------------------------------------

platform::Updater& Actions::updater() {
  // The factory is tried only while no updater exists; if it returns null, a NoUpdater is used, so
  // `*updater_` is always set after this point.
  if (!updater_ && makeUpdater_) updater_ = makeUpdater_();
  if (!updater_) updater_ = std::make_shared<platform::NoUpdater>();
  return *updater_;
}

void Actions::checkForUpdates() {
  updater().checkForUpdates();
}

}  // namespace wendrix
