#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/exceptions/uncaught_exception.h"
#include "telemetry/crashes/application_forwarder.h"
#include "telemetry/crashes/crash_reporter_interface.h"
#include "telemetry/crashes/cxx_exception_capture.h"

namespace tlm {

// The crash service's arming of the crash reporter: makes it once, hooks the
// crash-time buffer into its callback, enables it, and keeps the
// uncaught-exception handler it installed; then C++ exception capture and the
// application's exception forwarding. Its state is guarded by its own lock,
// which `configure` holds throughout.
class TLMCrashReporterSetup {
 public:
  // `makeReporter` empty: there is no reporter, and crashes are not detected.
  explicit TLMCrashReporterSetup(TLMCrashReporterFactory makeReporter);

  bool isMachExceptionHandlerEnabled() const;
  void setEnableMachExceptionHandler(bool enabled);
  std::shared_ptr<ICrashReporter> reporter() const;
  platform::UncaughtExceptionHandler exceptionHandler() const;

  // Makes the reporter, once per part, without arming it: its pending report
  // can then be moved out of the way of a new crash before `configure`.
  void makeReporter(bool enableUncaughtExceptionHandler);
  // Once per part; makes the reporter first when `makeReporter` did not.
  // With a debugger attached the reporter is made but nothing is enabled; otherwise `cxxHandler`
  // gets the uncaught C++ exceptions and the application's forwarding hands its exceptions to
  // `reportToService`. None of them may call this part.
  void configure(bool enableUncaughtExceptionHandler,
                 const std::function<bool()>& isDebuggerAttached, TLMCXXExceptionHandler cxxHandler,
                 TLMApplicationExceptionEntries::ReportException reportToService);

 private:
  // With the lock held.
  void makeReporterLocked(bool enableUncaughtExceptionHandler);

  const TLMCrashReporterFactory makeReporter_;
  mutable std::mutex mutex_;
  // Guarded by the mutex.
  bool enableMachExceptionHandler_ = true;
  bool made_ = false;
  bool configured_ = false;
  std::shared_ptr<ICrashReporter> reporter_;
  platform::UncaughtExceptionHandler exceptionHandler_ = nullptr;
};

}  // namespace tlm
