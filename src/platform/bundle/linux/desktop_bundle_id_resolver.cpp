/*
 * Works out the desktop-file id that a window's owner belongs to, using hints about the window and
 * facts about its process. bundleIdentifierFor tries its sources in a fixed order: the launch
 * registry, the GTK and KDE hints, the desktop file the process was launched from, then a scan of
 * every installed entry. If none of these gives an id, it falls back to the executable path.
 * resolveProgram and readProcessFacts are helpers that turn a program name into a canonical path
 * and read a process's executable and launch environment.
 */
#include "platform/bundle/linux/desktop_bundle_id_resolver.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/utf8.h"
#include "platform/bundle/linux/desktop_applications.h"
#include "platform/process/process_facts.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> canonical(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved.string();
}

}  // namespace

std::optional<std::string> resolveProgram(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.front() == '/') return canonical(program);
  if (program.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  // An unset PATH uses a default list; empty and relative entries are skipped.
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = std::min(dirs.find(':'), dirs.size());
    const std::string dir(dirs.substr(0, colon));
    // For the last entry, colon equals the remaining size, so the whole rest is removed and the
    // loop ends.
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    if (dir.empty() || dir.front() != '/') continue;
    const std::string candidate = dir + "/" + program;
    // The result is made canonical so that it can be compared with another canonical executable
    // path, as idFromEntries does.
    if (::access(candidate.c_str(), X_OK) == 0) return canonical(candidate);
  }
  return std::nullopt;
}

ProcessFacts readProcessFacts(std::int32_t pid) {
  ProcessFacts facts;
  facts.executable = readProcessExecutable(pid);
  if (const std::optional<ProcessEnvironment> environment = readProcessEnvironment(pid)) {
    // Children inherit the variable; it names the process's own entry only
    // where GIO_LAUNCHED_DESKTOP_FILE_PID is the process itself.
    const auto file = environment->find("GIO_LAUNCHED_DESKTOP_FILE");
    const auto owner = environment->find("GIO_LAUNCHED_DESKTOP_FILE_PID");
    if (file != environment->end() && owner != environment->end() &&
        owner->second == std::to_string(pid)) {
      facts.launchedDesktopFile = file->second;
    }
  }
  return facts;
}

DesktopBundleIdResolver::DesktopBundleIdResolver(DesktopEntryDirectories directories,
                                                 std::shared_ptr<const LaunchRegistry> launches,
                                                 ProcessFactsReader processes)
    : directories_(std::move(directories)),
      launches_(std::move(launches)),
      processes_(std::move(processes)) {}

std::optional<std::string> DesktopBundleIdResolver::bundleIdentifierFor(
    const WindowOwnerHints& hints) const {
  if (launches_ && hints.pid > 0) {
    if (auto id = launches_->desktopIdOfProcessOrAncestor(hints.pid)) return id;
  }
  if (auto id = idFromHint(hints.gtkApplicationId)) return id;
  if (auto id = idFromHint(hints.kdeDesktopFile)) return id;
  ProcessFacts facts;
  if (hints.pid > 0 && processes_) facts = processes_(hints.pid);
  // Only an absolute launched-desktop-file path is used here, since idFromHint would take a bare
  // name as an id.
  if (facts.launchedDesktopFile && facts.launchedDesktopFile->starts_with("/")) {
    if (auto id = idFromHint(facts.launchedDesktopFile)) return id;
  }
  if (auto id = idFromEntries(hints, facts.executable)) return id;
  // When no entry matches, the executable path itself serves as the identifier, or nothing when it
  // is unknown.
  return facts.executable;
}

std::optional<std::string> DesktopBundleIdResolver::idFromHint(
    const std::optional<std::string>& hint) const {
  // Text that is not valid UTF-8, or that holds control characters, is never taken as an id.
  if (!hint || hint->empty() || !base::isValidUtf8(*hint)) return std::nullopt;
  if (std::any_of(hint->begin(), hint->end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  if (hint->front() == '/') {
    if (hint->size() > kDesktopFileSuffix.size() && hint->ends_with(kDesktopFileSuffix)) {
      return directories_.idForPath(*hint);
    }
    return std::nullopt;
  }
  std::string id = *hint;
  // E.g. "org.example.Editor.desktop" gives "org.example.Editor". A '/' left in the id means a
  // relative path, which is refused.
  if (id.ends_with(kDesktopFileSuffix)) id.resize(id.size() - kDesktopFileSuffix.size());
  if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
  return id;
}

std::optional<std::string> DesktopBundleIdResolver::idFromEntries(
    const WindowOwnerHints& hints, const std::optional<std::string>& executable) const {
  const std::string wmClass = hints.wmClass.value_or("");
  const std::string instance = hints.wmInstance.value_or("");
  const std::string classLower = lowered(wmClass);
  const std::string instanceLower = lowered(instance);
  const std::optional<std::string> exe = executable ? canonical(*executable) : std::nullopt;
  // With no class, no instance and no resolvable executable, there is nothing to match.
  if (wmClass.empty() && instance.empty() && !exe) return std::nullopt;

  // The first entry of each rule, in search order; the rules rank as listed.
  std::optional<std::string> byInstance, byId, byExec;
  for (const DesktopFile& file : directories_.list()) {
    base::Result<DesktopApplication> app =
        readDesktopApplication(directories_.entries(), file.path, file.id, "");
    if (!app || !app->installed()) continue;
    if (const auto& startup = app->startupWMClass) {
      // An exact, case-sensitive StartupWMClass match with the class wins at once; the other rules
      // only record their first hit. Example with class "Editor" and instance "editor": entry
      // "editor" without StartupWMClass comes first and sets byId, but a later entry whose
      // StartupWMClass is "editor" sets byInstance, which ranks higher and is returned.
      if (!wmClass.empty() && *startup == wmClass) return app->id;
      if (!byInstance && !instance.empty() && *startup == instance) byInstance = app->id;
    }
    if (!byId) {
      const std::string id = lowered(app->id);
      if ((!classLower.empty() && id == classLower) ||
          (!instanceLower.empty() && id == instanceLower)) {
        byId = app->id;
      }
    }
    // Both sides are canonical paths, so a symlinked launcher matches its target.
    if (!byExec && exe && app->exec && resolveProgram(app->exec->program()) == exe) {
      byExec = app->id;
    }
  }
  if (byInstance) return byInstance;
  if (byId) return byId;
  return byExec;
}

}  // namespace platform
