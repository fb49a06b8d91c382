/*
 * Maps the pids of launched processes to the desktop-file ids they were started from and tells
 * listeners of each launch and exit. Lookups of a process fall back to its ancestors through the
 * parent pid that readProcessStat reports.
 */
#include "platform/bundle/linux/launch_registry.h"

#include <vector>

#include "platform/process/process_facts.h"

namespace platform {

void LaunchRegistry::recordLaunch(std::int32_t pid, std::string desktopId) {
  {
    std::lock_guard lock(mutex_);
    // A pid recorded again takes the new id, and listeners hear of the launch again.
    running_.insert_or_assign(pid, desktopId);
  }
  // Listeners run after the lock is released, so one can call back into the registry.
  notify(pid, desktopId, true);
}

void LaunchRegistry::recordExit(std::int32_t pid) {
  std::string desktopId;
  {
    std::lock_guard lock(mutex_);
    auto it = running_.find(pid);
    // The exit of a pid that was never recorded tells no listener.
    if (it == running_.end()) return;
    desktopId = std::move(it->second);
    running_.erase(it);
  }
  notify(pid, desktopId, false);
}

std::optional<std::string> LaunchRegistry::desktopIdOf(std::int32_t pid) const {
  std::lock_guard lock(mutex_);
  auto it = running_.find(pid);
  if (it == running_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> LaunchRegistry::desktopIdOfProcessOrAncestor(std::int32_t pid) const {
  {
    std::lock_guard lock(mutex_);
    // An empty registry answers without reading any parent process.
    if (running_.empty()) return std::nullopt;
  }
  // Bounded, so a process tree that changes while it is read cannot loop.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    if (auto id = desktopIdOf(pid)) return id;
    std::optional<std::int32_t> parent = parentProcessId(pid);
    // A parent that cannot be read ends the search with no id.
    if (!parent) return std::nullopt;
    pid = *parent;
  }
  return std::nullopt;
}

std::uint64_t LaunchRegistry::addListener(Listener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextListener_++;
  listeners_.emplace(id, std::make_shared<Listener>(std::move(listener)));
  return id;
}

void LaunchRegistry::removeListener(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void LaunchRegistry::notify(std::int32_t pid, const std::string& desktopId, bool running) {
  // Listeners are copied as shared pointers under the lock, so one that is removed while others
  // run stays alive until its call returns.
  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_)
      listeners.push_back(listener);
  }
  for (const auto& listener : listeners)
    (*listener)(pid, desktopId, running);
}

std::optional<std::int32_t> parentProcessId(std::int32_t pid) {
  const std::optional<ProcessStat> stat = readProcessStat(pid);
  if (!stat) return std::nullopt;
  return stat->parent;
}

}  // namespace platform
