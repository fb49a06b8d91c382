/*
 * Builds saved records from live applications and windows, counting indices only over the windows
 * kept, and edits a layout's application list by equality of records. When the registry has an
 * addon for the bundle identifier, the addon supplies both each window's state and the window
 * list; without one, dialogs and minimized windows are left out.
 */
#include "engine/capture.h"

#include <utility>

namespace wendrix {

Rect toRecordRect(const winsys::Rect& r) {
  return Rect{r.x, r.y, r.width, r.height};
}
winsys::Rect toWindowRect(const Rect& r) {
  return winsys::Rect{r.x, r.y, r.width, r.height};
}

namespace {

// The caller chooses the index; addon state is attached only when an addon is given.
IWindow recordOf(const winsys::Window& window, std::int64_t index, const AddonCapture* addon) {
  IWindow record;
  record.title = window.title();
  record.rect = toRecordRect(window.frame());
  record.index = index;
  record.doc = window.document();
  if (addon) record.addonState = addon->encodedState(window);
  return record;
}

}  // namespace

namespace iwindow {

std::vector<IWindow> fromWindows(const std::vector<winsys::WindowPtr>& windows,
                                 const AddonCapture* addon) {
  std::vector<IWindow> records;
  for (const auto& window : windows) {
    if (!window || window->isMinimized()) continue;
    // The index is the count of records kept so far: for [A, minimized B, C], A gets 0 and C gets
    // 1.
    records.push_back(recordOf(*window, static_cast<std::int64_t>(records.size()), addon));
  }
  return records;
}

std::vector<winsys::WindowPtr> layoutWindows(const std::vector<winsys::WindowPtr>& windows) {
  std::vector<winsys::WindowPtr> kept;
  kept.reserve(windows.size());
  for (const auto& window : windows) {
    if (window && !window->isDialog()) kept.push_back(window);
  }
  return kept;
}

}  // namespace iwindow

namespace iapp {

IApp fromApplication(const winsys::Application& application, const AddonRegistry* registry) {
  IApp app;
  app.bundleId = application.bundleIdentifier();
  app.bundleURL = application.bundleURL();
  // Looked up only when the record has a bundle identifier.
  const AddonCapture* addon = registry && app.bundleId ? registry->addon(*app.bundleId) : nullptr;
  const auto known = application.knownWindows();
  auto main = application.mainWindow();
  if (addon) {
    // The addon knows its application's windows, dialogs included.
    app.windows = addon->captureWindows(known);
  } else {
    app.windows = iwindow::fromWindows(iwindow::layoutWindows(known));
    // Without an addon a dialog main window is not recorded, in line with the dialogs left out of
    // the windows.
    if (main && main->isDialog()) main = nullptr;
  }
  // The main window is indexed 0, whatever its place among the windows.
  if (main) app.mainWindow = recordOf(*main, 0, addon);
  return app;
}

std::vector<IApp> fromApplications(const std::vector<winsys::ApplicationPtr>& applications,
                                   const AddonRegistry* registry) {
  std::vector<IApp> apps;
  apps.reserve(applications.size());
  for (const auto& application : applications) {
    if (application) apps.push_back(fromApplication(*application, registry));
  }
  return apps;
}

bool matchesApplication(const IApp& saved, const winsys::Application& application) {
  // Compared as optionals, so a saved identifier never matches an application without one, and the
  // URL is not consulted then.
  if (saved.bundleId) return application.bundleIdentifier() == saved.bundleId;
  if (saved.bundleURL) return application.bundleURL() == saved.bundleURL;
  return false;
}

std::function<bool(const winsys::Application&)> matching(IApp saved) {
  return [saved = std::move(saved)](const winsys::Application& application) {
    return matchesApplication(saved, application);
  };
}

}  // namespace iapp

std::optional<platform::Bundle> bundleOfApplication(const platform::BundleProvider& bundles,
                                                    const winsys::Application& application) {
  if (auto url = application.bundleURL()) {
    // A URL with no bundle there falls through to the identifier.
    if (auto bundle = bundles.bundleAt(*url)) return bundle;
  }
  if (auto id = application.bundleIdentifier()) return bundles.bundleWithIdentifier(*id);
  return std::nullopt;
}

std::vector<IApp> replaceOrAppendApp(std::vector<IApp> apps, const IApp& app) {
  bool replaced = false;
  for (auto& element : apps) {
    // Every equal element is replaced, not only the first.
    if (element == app) {
      element = app;
      replaced = true;
    }
  }
  if (!replaced) apps.push_back(app);
  return apps;
}

bool isDifferentApp(const IApp& a, const IApp& b) {
  return !(a == b);
}

std::vector<IApp> addWindowToLayoutApps(std::vector<IApp> apps, const IApp& app, IWindow window) {
  bool added = false;
  for (auto& element : apps) {
    if (!(element == app)) continue;
    IWindow record = window;
    // Indexed after the element's existing windows: an element with two windows gives the new
    // record index 2.
    record.index = static_cast<std::int64_t>(element.windows.size());
    element.windows.push_back(std::move(record));
    added = true;
  }
  if (!added) {
    // The new entry keeps app's other fields but has this record, indexed 0, as its only window
    // and its main window.
    IApp fresh = app;
    window.index = 0;
    fresh.windows = {window};
    fresh.mainWindow = window;
    apps.push_back(std::move(fresh));
  }
  return apps;
}

}  // namespace wendrix
