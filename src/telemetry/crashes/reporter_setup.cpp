/*
 * Makes the crash reporter once from the factory, with a config chosen from the Mach flag and the
 * uncaught-exception flag, and arms it once in `configure`. `makeReporter` may run first so that
 * the previous run's report can be moved out before arming. Arming hooks the crash-time buffer
 * into the reporter and enables it. It then works out which uncaught-exception handler the
 * reporter installed by comparing the installed handler before and after, and finally adds C++
 * exception capture and the application's forwarding. All state is guarded by `mutex_`.
 */
#include "telemetry/crashes/reporter_setup.h"

#include <utility>

#include "telemetry/core/logger.h"
#include "telemetry/crashes/crash_time/crash_time_buffer.h"
#include "telemetry/crashes/error_log_formatter.h"

namespace tlm {

TLMCrashReporterSetup::TLMCrashReporterSetup(TLMCrashReporterFactory makeReporter)
    : makeReporter_(std::move(makeReporter)) {}

bool TLMCrashReporterSetup::isMachExceptionHandlerEnabled() const {
  std::lock_guard lock(mutex_);
  return enableMachExceptionHandler_;
}

void TLMCrashReporterSetup::setEnableMachExceptionHandler(bool enabled) {
  std::lock_guard lock(mutex_);
  enableMachExceptionHandler_ = enabled;
}

std::shared_ptr<ICrashReporter> TLMCrashReporterSetup::reporter() const {
  std::lock_guard lock(mutex_);
  return reporter_;
}

platform::UncaughtExceptionHandler TLMCrashReporterSetup::exceptionHandler() const {
  std::lock_guard lock(mutex_);
  return exceptionHandler_;
}

void TLMCrashReporterSetup::makeReporter(bool enableUncaughtExceptionHandler) {
  std::lock_guard lock(mutex_);
  makeReporterLocked(enableUncaughtExceptionHandler);
}

void TLMCrashReporterSetup::makeReporterLocked(bool enableUncaughtExceptionHandler) {
  // A no-op once made or configured, so the first call's flag wins; `configure`'s flag is ignored
  // when `makeReporter` ran first.
  if (made_ || configured_) return;
  made_ = true;
  if (enableUncaughtExceptionHandler) {
    // The text is kept identical to the SDK's on its other platforms.
    TLM_LOG_DEBUG(kTLMCrashesLogTag, "EnableUncaughtExceptionHandler is set to YES");
  } else {
    // The text is kept identical to the SDK's on its other platforms.
    TLM_LOG_DEBUG(kTLMCrashesLogTag,
                  "EnableUncaughtExceptionHandler is set to NO, we're running in a Xamarin "
                  "runtime.");
  }
  TLMCrashReporterConfig config;
  // The type is 0 by default and 1 when the Mach flag is set, which it is unless turned off.
  config.signalHandlerType = 0;
  if (enableMachExceptionHandler_) {
    config.signalHandlerType = 1;
    TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Enabled Mach exception handler.");
  }
  config.symbolicationStrategy = 0;
  config.shouldRegisterUncaughtExceptionHandler = enableUncaughtExceptionHandler;
  // With an empty factory `reporter_` stays null, and `configure` logs that there is no reporter.
  if (makeReporter_) reporter_ = makeReporter_(config);
}

void TLMCrashReporterSetup::configure(
    bool enableUncaughtExceptionHandler, const std::function<bool()>& isDebuggerAttached,
    TLMCXXExceptionHandler cxxHandler,
    TLMApplicationExceptionEntries::ReportException reportToService) {
  std::lock_guard lock(mutex_);
  if (configured_) {
    TLM_LOG_DEBUG(kTLMCrashesLogTag, "Already configured TLCrashReporter.");
    return;
  }
  makeReporterLocked(enableUncaughtExceptionHandler);
  configured_ = true;

  // `configured_` is already true, so with a debugger attached nothing is ever armed in this part:
  // no enabling, no handler and no forwarding.
  if (isDebuggerAttached()) {
    TLM_LOG_WARNING(kTLMCrashesLogTag,
                    "Detecting crashes is NOT enabled due to running the app with a debugger "
                    "attached.");
    return;
  }

  // Taken before enabling so that any later change can be credited to the reporter.
  const platform::UncaughtExceptionHandler previous = platform::getUncaughtExceptionHandler();
  if (reporter_) {
    reporter_->setCrashCallbacks({0, nullptr, &TLMCrashTimeBuffer::writeAtCrash});
    if (const base::Status enabled = reporter_->enableCrashReporter(); !enabled) {
      TLM_LOG_ERROR(kTLMCrashesLogTag,
                    "Could not enable crash reporter: ", enabled.error().description);
    }
  } else {
    TLM_LOG_ERROR(kTLMCrashesLogTag,
                  "Could not enable crash reporter: There is no crash reporter in this process.");
  }

  const platform::UncaughtExceptionHandler current = platform::getUncaughtExceptionHandler();
  // A new, non-null handler appeared, so it is the reporter's and is recorded.
  if (current && current != previous) {
    exceptionHandler_ = current;
    TLM_LOG_DEBUG(kTLMCrashesLogTag, "Exception handler successfully initialized.");
  } else if (enableUncaughtExceptionHandler || !current) {
    TLM_LOG_ERROR(kTLMCrashesLogTag,
                  "Exception handler could not be set. Make sure there is no other exception "
                  "handler set up!");
  } else {
    // Registration was off and an existing handler stayed unchanged; that handler is still
    // recorded for the check in processing.
    exceptionHandler_ = current;
    TLM_LOG_DEBUG(kTLMCrashesLogTag,
                  "Exception handler successfully initialized but it has not been registered due "
                  "to the wrapper SDK.");
  }
  TLMCrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(cxxHandler);
  TLMApplicationForwarder::registerForwarding(std::move(reportToService));
}

}  // namespace tlm
