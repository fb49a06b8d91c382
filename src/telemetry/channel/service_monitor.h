#pragma once

#include <functional>
#include <mutex>

namespace tlm {

// The recursive monitor of a telemetry service (and of the SDK instance).
//
// The rule: no thread waits for a channel while it holds a service monitor.
// A unit's `enqueueItem` may wait for room among the logs waiting for its
// queue, and the queue, to make that room, calls delegates that take these
// monitors. So a service takes what it needs under its monitor, releases it,
// and then enqueues; work that comes up while a monitor is held (a log made
// during a start or an enabling) is handed to `afterUnlocked`.
//
// Each thread counts the service monitors it holds; a debug build (NDEBUG not
// defined) ends the process at once when a thread that holds one calls
// `enqueueItem` where it may wait (`checkMayWait`).
class TLMServiceMonitor {
 public:
  TLMServiceMonitor() = default;
  TLMServiceMonitor(const TLMServiceMonitor&) = delete;
  TLMServiceMonitor& operator=(const TLMServiceMonitor&) = delete;

  void lock();
  bool try_lock();
  // The thread's last service monitor released: runs what was handed to
  // `afterUnlocked` meanwhile, in order.
  void unlock();

  // Whether this thread holds any service monitor.
  static bool heldByThisThread();
  // Runs `work` once this thread holds no service monitor: now when it holds
  // none, else when it releases the last one. Work runs in the order it was
  // handed over; work handed over by running work runs after it.
  static void afterUnlocked(std::function<void()> work);
  // Called where a thread may wait for a channel: in a debug build, a thread
  // that holds a service monitor ends the process with a message naming
  // `where`.
  static void checkMayWait(const char* where);

 private:
  std::recursive_mutex mutex_;
};

}  // namespace tlm
