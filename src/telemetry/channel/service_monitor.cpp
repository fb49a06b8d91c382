#include "telemetry/channel/service_monitor.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <utility>

namespace tlm {

namespace {

// Per thread: the service monitors held (a recursive hold counts each time)
// and the work waiting for the last one to be released.
struct HeldMonitors {
  int count = 0;
  bool running = false;
  std::deque<std::function<void()>> afterUnlocked;
};

HeldMonitors& heldMonitors() {
  thread_local HeldMonitors held;
  return held;
}

// Runs the handed-over work, including what it hands over itself, unless an
// outer call on this thread already does.
void runAfterUnlocked(HeldMonitors& held) {
  if (held.running) return;
  held.running = true;
  while (held.count == 0 && !held.afterUnlocked.empty()) {
    auto work = std::move(held.afterUnlocked.front());
    held.afterUnlocked.pop_front();
    work();
  }
  held.running = false;
}

}  // namespace

void TLMServiceMonitor::lock() {
  mutex_.lock();
  ++heldMonitors().count;
}

bool TLMServiceMonitor::try_lock() {
  if (!mutex_.try_lock()) return false;
  ++heldMonitors().count;
  return true;
}

void TLMServiceMonitor::unlock() {
  mutex_.unlock();
  auto& held = heldMonitors();
  if (--held.count == 0) runAfterUnlocked(held);
}

bool TLMServiceMonitor::heldByThisThread() {
  return heldMonitors().count > 0;
}

void TLMServiceMonitor::afterUnlocked(std::function<void()> work) {
  auto& held = heldMonitors();
  held.afterUnlocked.push_back(std::move(work));
  if (held.count == 0) runAfterUnlocked(held);
}

void TLMServiceMonitor::checkMayWait([[maybe_unused]] const char* where) {
#ifndef NDEBUG
  if (!heldByThisThread()) return;
  std::fprintf(stderr,
               "%s: a thread that holds a service monitor would wait for a channel; release "
               "the monitor before enqueueing\n",
               where);
  std::fflush(stderr);
  std::abort();
#endif
}

}  // namespace tlm
