/*
 * Opens applications on a Linux desktop, named either by a desktop entry or by an executable's
 * path. launch resolves the URL, expands the entry's Exec line or builds an argv, and spawns each
 * command. It records entry-named launches in the launch registry and watches each child through a
 * pidfd on the main loop until it is reaped. Completions are posted to the loop. startingProcesses
 * builds a query from the program and this workspace's children and filters a process snapshot
 * cached until the loop's next turn.
 */
#include "platform/workspace/linux/desktop_workspace.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "base/pidfd.h"
#include "platform/bundle/linux/desktop_bundle_id_resolver.h"
#include "platform/workspace/linux/spawn.h"
#include "platform/workspace/linux/starting_processes.h"

namespace platform {
namespace {

base::Error noApplication(const base::Url& url, std::string_view why = {}) {
  std::string description = "No application at " + url.absoluteString() + ".";
  if (!why.empty()) description += " " + std::string(why);
  return base::Error(std::string(kWorkspaceErrorDomain), workspaceNoApplication, description);
}

base::Error cannotLaunch(const base::Error& cause) {
  return base::Error(std::string(kWorkspaceErrorDomain), workspaceCannotLaunch, cause.description);
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symlinks, so a link to an executable regular file passes.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

struct DesktopWorkspace::Child {
  std::string bundleIdentifier;
  base::UniqueFd pidfd;
  dispatch::WatchHandle watch;
  // Cancelling here means erasing a Child from children_ stops its pidfd callback.
  ~Child() { watch.cancel(); }
};

std::vector<StartingProcess> DesktopWorkspace::startingProcesses(std::string_view bundleIdentifier,
                                                                 std::chrono::milliseconds recent) {
  const char* display = std::getenv("DISPLAY");
  // With DISPLAY unset or empty, nothing is reported as starting.
  if (!display || !*display) return {};
  const std::string id(bundleIdentifier);
  StartingQuery query;
  // A path-named id is resolved as a program itself; an entry id uses its Exec program, and a
  // missing entry or Exec leaves query.program unset.
  if (id.starts_with('/')) {
    query.program = resolveProgram(id);
  } else if (const std::optional<std::string> path = directories_.pathForId(id)) {
    base::Result<DesktopApplication> app =
        readDesktopApplication(directories_.entries(), *path, id, locale_);
    if (app && app->exec) query.program = resolveProgram(app->exec->program());
  }
  // Children launched here under the same id are passed as launched.
  for (const auto& [pid, child] : children_) {
    if (child->bundleIdentifier == id) query.launched.insert(pid);
  }
  query.display = display;
  query.self = ::getpid();
  query.recent = recent;
  return startingProcessesIn(snapshot(recent), query);
}

const ProcessSnapshot& DesktopWorkspace::snapshot(std::chrono::microseconds recent) {
  std::optional<CachedSnapshot>& cached = *snapshot_;
  // The snapshot is rebuilt when none is cached or `recent` differs; this workspace's children are
  // detailed whatever their age.
  if (!cached || cached->recent != recent) {
    std::set<std::int32_t> launched;
    for (const auto& entry : children_)
      launched.insert(entry.first);
    cached = CachedSnapshot{recent, takeProcessSnapshot(recent, launched)};
    // A posted task clears the cache on the loop's next turn, so calls within one turn share a
    // snapshot; the weak_ptr makes the task do nothing once the workspace is gone.
    loop_.post([weak = std::weak_ptr(snapshot_)] {
      if (auto held = weak.lock()) held->reset();
    });
  }
  return cached->snapshot;
}

namespace {

class PidfdEndWatch final : public ProcessEndWatch {
 public:
  ~PidfdEndWatch() override { watch.cancel(); }

  base::UniqueFd fd;
  dispatch::WatchHandle watch;
  std::function<void()> ended;
  // Held while the watch is, for the call posted when the process had ended.
  std::shared_ptr<bool> live = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<ProcessEndWatch> DesktopWorkspace::watchProcessEnd(std::int32_t pid,
                                                                   std::function<void()> ended) {
  auto watch = std::make_unique<PidfdEndWatch>();
  // A pid <= 0 or one already gone (ESRCH) leaves fd at -1 and counts as ended; any other pidfd
  // error gives no watch.
  if (pid > 0) {
    auto pidfd = base::openPidfd(pid);
    if (pidfd.ok()) {
      watch->fd = std::move(pidfd.value());
    } else if (!pidfd.error().is(base::kErrnoDomain, ESRCH)) {
      return nullptr;  // cannot be followed
    }
  }
  if (watch->fd.get() < 0) {
    // Ended already.
    loop_.post([live = std::weak_ptr(watch->live), ended = std::move(ended)] {
      if (live.lock()) ended();
    });
    return watch;
  }
  watch->ended = std::move(ended);
  PidfdEndWatch* raw = watch.get();
  // A pidfd stays readable once its process has ended: one call only.
  watch->watch = loop_.watch(watch->fd.get(), dispatch::MainLoop::kReadable, [raw](unsigned) {
    raw->watch.cancel();
    const std::function<void()> tell = std::move(raw->ended);
    tell();
  });
  return watch;
}

DesktopWorkspace::DesktopWorkspace(dispatch::MainLoop& loop, DesktopEntryDirectories directories,
                                   std::string locale, std::shared_ptr<LaunchRegistry> launches)
    : loop_(loop),
      directories_(std::move(directories)),
      locale_(std::move(locale)),
      launches_(std::move(launches)) {}

DesktopWorkspace::~DesktopWorkspace() = default;

std::optional<base::Url> DesktopWorkspace::urlForApplication(std::string_view bundleIdentifier) {
  // A program without a desktop entry is named by its executable's path.
  if (bundleIdentifier.starts_with('/')) {
    const std::string path(bundleIdentifier);
    if (!isExecutableFile(path)) return std::nullopt;
    return base::Url::fromFilePath(path);
  }
  const std::optional<std::string> path = directories_.pathForId(bundleIdentifier);
  if (!path) return std::nullopt;
  base::Result<DesktopApplication> app =
      readDesktopApplication(directories_.entries(), *path, std::string(bundleIdentifier), locale_);
  if (!app || !app->installed()) return std::nullopt;
  return base::Url::fromFilePath(*path);
}

void DesktopWorkspace::openApplication(const base::Url& applicationURL, OpenCompletion completion) {
  complete(std::move(completion), launch(applicationURL, {}));
}

void DesktopWorkspace::openURLs(const std::vector<base::Url>& urls, const base::Url& applicationURL,
                                OpenCompletion completion) {
  complete(std::move(completion), launch(applicationURL, urls));
}

void DesktopWorkspace::reopenApplication(const base::Url& applicationURL,
                                         OpenCompletion completion) {
  complete(std::move(completion), launch(applicationURL, {}, /*newWindow=*/true));
}

void DesktopWorkspace::complete(OpenCompletion completion,
                                base::Result<LaunchedApplication> result) {
  // Even an immediate failure reaches the completion on a later loop turn; an empty completion is
  // skipped.
  loop_.post([completion = std::move(completion), result = std::move(result)] {
    if (!completion) return;
    if (result) {
      completion(*result, std::nullopt);
    } else {
      completion(std::nullopt, result.error());
    }
  });
}

base::Result<LaunchedApplication> DesktopWorkspace::launch(const base::Url& applicationURL,
                                                           const std::vector<base::Url>& documents,
                                                           bool newWindow) {
  const std::optional<std::string> path = applicationURL.filePath();
  // Only file URLs can name an application.
  if (!path) return noApplication(applicationURL);

  std::vector<std::vector<std::string>> commands;
  std::optional<std::string> workingDirectory;
  LaunchedApplication launched;
  launched.bundleURL = applicationURL;

  // A hidden entry is refused, an entry without a usable Exec cannot launch, and reopen uses the
  // entry's new-window Exec when it has one.
  if (std::optional<std::string> id = directories_.idForPath(*path)) {
    base::Result<DesktopApplication> app =
        readDesktopApplication(directories_.entries(), *path, *id, locale_);
    if (!app) return noApplication(applicationURL, app.error().description);
    if (app->hidden) return noApplication(applicationURL, "The desktop entry is hidden.");
    if (!app->exec) return cannotLaunch(app->exec.error());
    const ExecLine& line = newWindow && app->newWindowExec ? *app->newWindowExec : *app->exec;
    // One Exec line may expand to several commands; each is spawned below.
    base::Result<std::vector<std::vector<std::string>>> expanded =
        line.expand(ExecLine::Context{documents, app->icon, app->name, app->path});
    if (!expanded) return cannotLaunch(expanded.error());
    commands = std::move(*expanded);
    workingDirectory = app->workingDirectory;
    launched.bundleIdentifier = app->id;
  } else {
    // A plain executable takes the documents as arguments: local paths for
    // file URLs, the URL text otherwise.
    if (!isExecutableFile(*path)) return noApplication(applicationURL);
    launched.bundleIdentifier = *path;
    std::vector<std::string> argv{*path};
    for (const base::Url& url : documents) {
      argv.push_back(url.filePath().value_or(url.absoluteString()));
    }
    commands.push_back(std::move(argv));
  }

  // A spawn failure returns its error at once; commands already spawned keep running and stay
  // watched. Only the first pid is reported.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    base::Result<pid_t> pid = spawnProcess(commands[i], workingDirectory);
    if (!pid) return pid.error();
    if (i == 0) launched.processIdentifier = *pid;
    // Path-named programs are not recorded in the launch registry.
    if (launched.bundleIdentifier && !launched.bundleIdentifier->starts_with('/') && launches_) {
      launches_->recordLaunch(*pid, *launched.bundleIdentifier);
    }
    watchChild(*pid, launched.bundleIdentifier.value_or(""));
  }
  return launched;
}

void DesktopWorkspace::watchChild(pid_t pid, std::string bundleIdentifier) {
  // The processes found starting change with it.
  snapshot_->reset();
  auto child = std::make_unique<Child>();
  child->bundleIdentifier = std::move(bundleIdentifier);
  auto pidfd = base::openPidfd(pid);
  if (!pidfd.ok()) {
    // Already gone and reaped elsewhere. Without pidfd support (ENOSYS) the
    // process runs on unwatched and stays recorded.
    if (pidfd.error().is(base::kErrnoDomain, ESRCH) && launches_) launches_->recordExit(pid);
    return;
  }
  child->pidfd = std::move(pidfd.value());
  // The callback captures this; children_ owns the Child, whose destructor cancels the watch.
  child->watch = loop_.watch(child->pidfd.get(), dispatch::MainLoop::kReadable,
                             [this, pid](unsigned) { childEnded(pid); });
  children_[pid] = std::move(child);
}

void DesktopWorkspace::childEnded(pid_t pid) {
  auto it = children_.find(pid);
  if (it == children_.end()) return;
  siginfo_t info{};
  // waitid with WNOHANG returns 0 and leaves si_pid 0 while the process still runs, so an early
  // wake keeps the watch; any other outcome, an error included, counts as ended.
  if (::waitid(P_PIDFD, static_cast<id_t>(it->second->pidfd.get()), &info, WEXITED | WNOHANG) ==
          0 &&
      info.si_pid == 0) {
    return;  // not ended yet
  }
  // Reaped now, or by someone else (ECHILD): either way it has ended.
  children_.erase(it);
  if (launches_) launches_->recordExit(pid);
}

}  // namespace platform
