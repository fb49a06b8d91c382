/*
 * Turns desktop entries into Bundle records. A lookup by file URL or by desktop-file id finds the
 * entry through the entry directories, reads it with the provider's locale, and bundleOf fills its
 * info keys. The program's own main bundle, built by makeMainBundle, answers both lookups before
 * any file is read.
 */
#include "platform/bundle/linux/desktop_bundle_provider.h"

#include "base/executable_path.h"

namespace platform {
namespace {

// The part after the last slash: "/usr/bin/foo" gives "foo", a path with no slash is returned
// whole, and one ending in a slash gives an empty string.
std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

DesktopBundleProvider::DesktopBundleProvider(DesktopEntryDirectories directories,
                                             std::string locale, Bundle mainBundle)
    : directories_(std::move(directories)),
      locale_(std::move(locale)),
      main_(std::move(mainBundle)) {}

Bundle DesktopBundleProvider::bundleOf(const DesktopApplication& app) {
  Bundle bundle{base::Url::fromFilePath(app.path), {}};
  bundle.info.set(std::string(kBundleIdentifierKey), app.id);
  bundle.info.set(std::string(kBundleNameKey), app.name);
  if (app.exec) bundle.info.set(std::string(kBundleExecutableKey), baseName(app.exec->program()));
  // Either app.agent or app.noDisplay makes the bundle a UI element.
  bundle.info.set(std::string(kUIElementKey), app.agent || app.noDisplay);
  return bundle;
}

std::optional<Bundle> DesktopBundleProvider::bundleAt(const base::Url& url) const {
  // Compared before the URL is read as a path, so the main bundle is found even when its URL lies
  // outside the entry directories.
  if (url == main_.url) return main_;
  const std::optional<std::string> path = url.filePath();
  if (!path) return std::nullopt;
  // A file outside the entry directories has no id and so no bundle.
  std::optional<std::string> id = directories_.idForPath(*path);
  if (!id) return std::nullopt;
  base::Result<DesktopApplication> app =
      readDesktopApplication(directories_.entries(), *path, std::move(*id), locale_);
  if (!app || app->hidden) return std::nullopt;
  return bundleOf(*app);
}

std::optional<Bundle> DesktopBundleProvider::bundleWithIdentifier(
    std::string_view identifier) const {
  if (main_.identifier() == identifier) return main_;
  const std::optional<std::string> path = directories_.pathForId(identifier);
  if (!path) return std::nullopt;
  base::Result<DesktopApplication> app =
      readDesktopApplication(directories_.entries(), *path, std::string(identifier), locale_);
  // Here the entry must also count as installed, a test of its own rather than the hidden flag
  // that bundleAt checks.
  if (!app || !app->installed()) return std::nullopt;
  return bundleOf(*app);
}

Bundle DesktopBundleProvider::makeMainBundle(const AppIdentity& identity,
                                             const DesktopEntryDirectories& directories) {
  // Unreadable: the link itself still names the program.
  const std::string executable = base::executablePath().valueOr("/proc/self/exe").string();
  const std::optional<std::string> entry = directories.pathForId(identity.bundleIdentifier);
  Bundle bundle{base::Url::fromFilePath(entry ? *entry : executable), {}};
  bundle.info.set(std::string(kBundleNameKey), identity.bundleName);
  bundle.info.set(std::string(kBundleIdentifierKey), identity.bundleIdentifier);
  bundle.info.set(std::string(kBundleExecutableKey), baseName(executable));
  bundle.info.set(std::string(kBundleVersionKey), identity.bundleVersion);
  bundle.info.set(std::string(kBundleShortVersionKey), identity.shortVersion);
  bundle.info.set(std::string(kUIElementKey), true);
  return bundle;
}

}  // namespace platform
