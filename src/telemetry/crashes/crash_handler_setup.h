#pragma once

#include <functional>
#include <memory>

namespace tlm {

// Each member is optional; an empty one counts as not implemented.
struct TLMCrashHandlerSetupDelegate {
  // Before the crash reporter is configured.
  std::function<void()> willSetUpCrashHandlers;
  // False keeps the wrapper's own uncaught-exception handler; not
  // implemented: true.
  std::function<bool()> shouldEnableUncaughtExceptionHandler;
  // After the crash reporter is configured.
  std::function<void()> didSetUpCrashHandlers;
};

// The process's crash-handler set-up delegate, which a wrapper SDK sets and
// the crash service asks when it arms the reporter. Held weakly.
// Thread-safe.
class TLMCrashHandlerSetup {
 public:
  static void setDelegate(const std::shared_ptr<TLMCrashHandlerSetupDelegate>& delegate);
  static std::shared_ptr<TLMCrashHandlerSetupDelegate> delegate();
};

}  // namespace tlm
