/*
 * Keeps the process's set-up delegate in one function-local static slot, made on first use. Its
 * mutex guards both setting and reading the delegate.
 */
#include "telemetry/crashes/crash_handler_setup.h"

#include <mutex>

namespace tlm {
namespace {

struct SetupDelegateSlot {
  std::mutex mutex;
  std::weak_ptr<TLMCrashHandlerSetupDelegate> delegate;
};

SetupDelegateSlot& setupDelegateSlot() {
  static SetupDelegateSlot slot;
  return slot;
}

}  // namespace

void TLMCrashHandlerSetup::setDelegate(
    const std::shared_ptr<TLMCrashHandlerSetupDelegate>& delegate) {
  std::lock_guard lock(setupDelegateSlot().mutex);
  setupDelegateSlot().delegate = delegate;
}

std::shared_ptr<TLMCrashHandlerSetupDelegate> TLMCrashHandlerSetup::delegate() {
  std::lock_guard lock(setupDelegateSlot().mutex);
  // Answers null once the delegate's owner has released it.
  return setupDelegateSlot().delegate.lock();
}

}  // namespace tlm
