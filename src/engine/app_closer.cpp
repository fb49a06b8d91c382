/*
 * Finds the applications that have windows now, keeps those inside or outside a layout, and puts
 * them away according to the stored close behaviour. Each close path takes one value of the
 * windows provider's stream, filters it with `keep`, then hands the result to `putAway`, which
 * acts only while the closer still exists. `applyCloseBehavior` starts one deferred operation per
 * application, zips them, and reports each failed status as an error event instead of failing the
 * result. Pending steps hold the closer weakly, so a closer that is gone still yields the filtered
 * list but closes nothing.
 */
#include "engine/app_closer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "analytics/track.h"
#include "engine/application_replacements.h"
#include "engine/capture.h"
#include "engine/windows_provider.h"
#include "platform/bundle/bundle.h"
#include "rx/single.h"
#include "storage/defaults_storage.h"
#include "winsys/promise_single.h"

namespace wendrix {

using winsys::ApplicationPtr;
using Statuses = std::vector<base::Status>;

namespace {

// True when any saved application of the layout matches; a layout with no saved applications
// matches nothing.
bool belongsTo(const Layout& layout, const winsys::Application& application) {
  return std::any_of(layout.apps.begin(), layout.apps.end(), [&](const IApp& saved) {
    return iapp::matchesApplication(saved, application);
  });
}

// With `inLayout` true this keeps the layout's applications, with false all others; null entries
// are dropped in both cases.
ApplicationList keep(const ApplicationList& apps, const Layout& layout, bool inLayout) {
  ApplicationList kept;
  for (const auto& app : apps) {
    if (app && belongsTo(layout, *app) == inLayout) kept.push_back(app);
  }
  return kept;
}

// One status per known window, in the order the application lists them; an application with no
// known windows gives an empty list.
Statuses closeWindows(const winsys::Application& app) {
  Statuses results;
  for (const auto& window : app.knownWindows())
    results.push_back(window->close());
  return results;
}

// The outcome of a property write as a status, so that one failure does not
// end the others.
template <class T>
rx::Single<base::Status> settled(winsys::Promise<T> write) {
  // Success becomes an ok status and an error becomes a status carrying it, so the Single itself
  // never fails and a zip over many writes waits for all of them.
  return winsys::toSingle(std::move(write))
      .map([](const T&) { return base::Status(); })
      .catchError([](const base::Error& e) { return rx::Single<base::Status>::just(e); });
}

}  // namespace

AppCloser::AppCloser(std::shared_ptr<WindowsProvider> windowsProvider,
                     std::shared_ptr<DefaultsStorage> storage,
                     const platform::BundleProvider& bundles,
                     std::shared_ptr<const BundleIdAliases> aliases)
    : windowsProvider_(std::move(windowsProvider)),
      storage_(std::move(storage)),
      bundles_(bundles),
      aliases_(std::move(aliases)) {}

// `take(1)` ends the stream after its first value, so the Single holds the list as it was at that
// moment.
rx::Single<ApplicationList> AppCloser::currentAppsWithWindows() {
  return windowsProvider_->appsWithWindowsStream().take(1).asSingle();
}

rx::Single<ApplicationList> AppCloser::putAway(const std::weak_ptr<AppCloser>& weak,
                                               ApplicationList kept) {
  auto self = weak.lock();
  // The closer is gone: nothing is put away, but the caller still gets the filtered list.
  if (!self) return rx::Single<ApplicationList>::just(std::move(kept));
  // `kept` is captured by value so the same list is given once the close behaviour has settled.
  return self->applyCloseBehavior(kept).map([kept](rx::Unit) { return kept; });
}

rx::Single<rx::Unit> AppCloser::closeLayoutApps(const Layout& layout) {
  std::weak_ptr<AppCloser> weak = weak_from_this();
  return currentAppsWithWindows()
      .flatMap([weak, layout](const ApplicationList& apps) {
        return putAway(weak, keep(apps, layout, true));
      })
      .map([](const ApplicationList& closed) {
        // Counts every application handed to `putAway`, including those whose close failed.
        Track::closedLayoutApps(static_cast<std::int64_t>(closed.size()));
        return rx::Unit{};
      });
}

rx::Single<ApplicationList> AppCloser::closeOtherApps(const Layout& layout) {
  std::weak_ptr<AppCloser> weak = weak_from_this();
  return currentAppsWithWindows().flatMap([weak, layout](const ApplicationList& apps) {
    return putAway(weak, keep(apps, layout, false));
  });
}

rx::Single<rx::Unit> AppCloser::autoCloseOtherApps(const Layout& layout) {
  // An unset option counts as false, and the Single succeeds at once without looking at any
  // application.
  if (!layout.alwaysCloseOtherApps.value_or(false)) return rx::Single<rx::Unit>::just({});
  return closeOtherApps(layout).map([](const ApplicationList& closed) {
    Track::closedAppsAutomatically(static_cast<std::int64_t>(closed.size()));
    return rx::Unit{};
  });
}

rx::Single<Statuses> AppCloser::closeApplication(const ApplicationPtr& app) {
  // The storage, aliases and own bundle identifier are captured when the call is made; the body
  // runs only when the Single is subscribed.
  return rx::Single<Statuses>::deferred(
      [storage = storage_, aliases = aliases_, app,
       ownId = bundles_.mainBundle().identifier()]() -> rx::Single<Statuses> {
        // A null application gives no statuses and no error.
        if (!app) return rx::Single<Statuses>::just({});
        // Read for each application as its turn starts: the setting may change
        // between two calls.
        switch (storage->closeBehavior().value()) {
          case CloseBehavior::close:
            return rx::Single<Statuses>::just(closeWindows(*app));
          case CloseBehavior::quit: {
            const auto id = app->bundleIdentifier();
            // The identifier is first mapped through the alias table before it is compared with
            // the file manager's, while the program's own identifier is compared as it is; both
            // get their windows closed instead of being quit.
            if (id && (aliases->tableId(*id) == kFinderBundleId || *id == ownId)) {
              return rx::Single<Statuses>::just(closeWindows(*app));
            }
            // The quit is not reported back: the application contributes no statuses.
            app->quit();
            return rx::Single<Statuses>::just({});
          }
          case CloseBehavior::hide:
            // An application already hidden is left alone, so no property write is made.
            if (app->isHidden()) return rx::Single<Statuses>::just({});
            return settled(app->setHidden(true)).map([](const base::Status& s) {
              return Statuses{s};
            });
          case CloseBehavior::minimize: {
            std::vector<rx::Single<base::Status>> windows;
            for (const auto& window : app->knownWindows()) {
              windows.push_back(window->isMinimized() ? rx::Single<base::Status>::just({})
                                                      : settled(window->setMinimized(true)));
            }
            // Gives one status per known window in window order; windows already minimized count
            // as ok without a write.
            return rx::zip(std::move(windows));
          }
        }
        // Reached only for a stored behaviour that matches none of the cases above.
        return rx::Single<Statuses>::just({});
      });
}

rx::Single<rx::Unit> AppCloser::applyCloseBehavior(const ApplicationList& applications) {
  std::vector<rx::Single<Statuses>> operations;
  operations.reserve(applications.size());
  for (const auto& app : applications)
    operations.push_back(closeApplication(app));
  // The replacements are worked out once for the whole list, before any operation runs, and shared
  // by every error report.
  const AnonymizingReplacements replacements =
      anonymizingReplacementsForApplications(applications, bundles_);
  return rx::zip(std::move(operations)).map([replacements](const std::vector<Statuses>& results) {
    for (const auto& perApp : results) {
      for (const auto& result : perApp) {
        if (!result.ok()) {
          // Each failed status is reported on its own, so one application with three failing
          // windows sends three events.
          Track::errorWithLocation(result.error(), error_location::kActionsCloseApps000,
                                   replacements);
        }
      }
    }
    return rx::Unit{};
  });
}

}  // namespace wendrix
