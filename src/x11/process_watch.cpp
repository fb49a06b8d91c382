/*
 * Watches for a process to end: start() opens its pidfd and registers it on the main loop, calling
 * onExit once it turns readable. The destructor cancels that registration.
 */
#include "x11/process_watch.h"

#include "base/pidfd.h"

namespace wendrix::x11::detail {

std::unique_ptr<ProcessWatch> ProcessWatch::start(dispatch::MainLoop& loop, std::int32_t pid,
                                                  std::function<void()> onExit) {
  auto fd = base::openPidfd(pid);
  // If the pidfd cannot be opened, there is no watch.
  if (!fd.ok()) return nullptr;
  std::unique_ptr<ProcessWatch> watch(new ProcessWatch(pid, std::move(fd.value())));
  watch->watch_ = loop.watch(watch->fd_.get(), dispatch::MainLoop::kReadable,
                             [onExit = std::move(onExit)](unsigned) { onExit(); });
  return watch;
}

ProcessWatch::~ProcessWatch() {
  watch_.cancel();
}

}  // namespace wendrix::x11::detail
