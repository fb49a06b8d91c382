/*
 * Stands in for a workspace, using in-memory maps filled by the caller. The three open calls each
 * build a Request and pass it through dispatch, which records it and hands it to the handler or
 * fails at once. Each watch owns its callback while the fake holds it only weakly, so dropping a
 * watch silences it. endProcess removes the pid from the starting lists and calls the watches
 * still alive.
 */
#include "platform/workspace/fake/fake_workspace.h"

#include <algorithm>
#include <utility>

namespace platform {

std::optional<base::Url> FakeWorkspace::urlForApplication(std::string_view bundleIdentifier) {
  auto it = installed_.find(bundleIdentifier);
  if (it == installed_.end()) return std::nullopt;
  return it->second;
}

void FakeWorkspace::openApplication(const base::Url& applicationURL, OpenCompletion completion) {
  dispatch(Request{applicationURL, std::nullopt}, std::move(completion));
}

void FakeWorkspace::openURLs(const std::vector<base::Url>& urls, const base::Url& applicationURL,
                             OpenCompletion completion) {
  dispatch(Request{applicationURL, urls}, std::move(completion));
}

void FakeWorkspace::reopenApplication(const base::Url& applicationURL, OpenCompletion completion) {
  dispatch(Request{applicationURL, std::nullopt, true}, std::move(completion));
}

std::vector<StartingProcess> FakeWorkspace::startingProcesses(std::string_view bundleIdentifier,
                                                              std::chrono::milliseconds recent) {
  auto it = starting_.find(bundleIdentifier);
  if (it == starting_.end()) return {};
  std::vector<StartingProcess> found;
  for (const StartingProcess& process : it->second) {
    // Processes launched here are kept whatever their age; others only when age <= recent.
    if (process.launchedHere || process.age <= recent) found.push_back(process);
  }
  return found;
}

void FakeWorkspace::setStartingProcesses(std::string bundleIdentifier,
                                         std::vector<StartingProcess> processes) {
  // A second call replaces the whole list.
  starting_.insert_or_assign(std::move(bundleIdentifier), std::move(processes));
}

namespace {

struct FakeEndWatch final : ProcessEndWatch {
  // The workspace keeps only a weak reference, so destroying this watch expires its entry.
  std::shared_ptr<std::function<void()>> ended;
};

}  // namespace

std::unique_ptr<ProcessEndWatch> FakeWorkspace::watchProcessEnd(std::int32_t pid,
                                                                std::function<void()> ended) {
  auto watch = std::make_unique<FakeEndWatch>();
  watch->ended = std::make_shared<std::function<void()>>(std::move(ended));
  watchers_.push_back(Watcher{pid, watch->ended});
  return watch;
}

void FakeWorkspace::endProcess(std::int32_t pid) {
  for (auto& [id, processes] : starting_) {
    std::erase_if(processes, [pid](const StartingProcess& p) { return p.pid == pid; });
  }
  std::vector<std::shared_ptr<std::function<void()>>> told;
  // Entries for other pids are pruned only when expired; the pid's live callbacks are locked and
  // collected, and every entry for the pid is removed.
  std::erase_if(watchers_, [&](const Watcher& w) {
    if (w.pid != pid) return w.ended.expired();
    if (auto ended = w.ended.lock()) told.push_back(std::move(ended));
    return true;
  });
  // Callbacks run after the erase, so one that watches or ends a process does not change watchers_
  // mid-erase; the held shared_ptrs keep each callback alive while it runs.
  for (const auto& ended : told)
    (*ended)();
}

std::size_t FakeWorkspace::watchesOf(std::int32_t pid) const {
  return static_cast<std::size_t>(
      std::count_if(watchers_.begin(), watchers_.end(),
                    [pid](const Watcher& w) { return w.pid == pid && !w.ended.expired(); }));
}

void FakeWorkspace::install(std::string bundleIdentifier, base::Url url) {
  installed_.insert_or_assign(std::move(bundleIdentifier), std::move(url));
}

void FakeWorkspace::uninstall(const std::string& bundleIdentifier) {
  installed_.erase(bundleIdentifier);
}

base::Error FakeWorkspace::noApplicationError(const base::Url& url) {
  return base::Error("Wendrix.WorkspaceError", 1,
                     "No application at " + url.absoluteString() + ".");
}

// Recorded before handling, so requests() lists failed requests too; with no handler the
// completion runs synchronously with noApplicationError.
void FakeWorkspace::dispatch(const Request& request, OpenCompletion completion) {
  requests_.push_back(request);
  if (handler_) {
    handler_(request, std::move(completion));
    return;
  }
  completion(std::nullopt, noApplicationError(request.applicationURL));
}

}  // namespace platform
