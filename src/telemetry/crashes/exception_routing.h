#pragma once

#include <exception>
#include <memory>

#include "telemetry/crashes/application_forwarder.h"
#include "telemetry/crashes/crash_handler_setup.h"
#include "telemetry/crashes/cxx_exception_capture.h"
#include "telemetry/crashes/dependencies.h"
#include "telemetry/crashes/reporter_setup.h"

namespace tlm {

// The crash service's routes for exceptions besides the fatal signals: the
// reporter is armed around the wrapper SDK's crash-handler set-up delegate,
// and exceptions the application reports and uncaught C++ exceptions go to
// the uncaught-exception handler the reporter installed.
class TLMCrashesExceptionRouting {
 public:
  // `reporterSetup` and `dependencies` are the owning service's and outlive
  // this part. `reportToService` is where the application's forwarding
  // (process-wide) hands the exceptions it reports.
  TLMCrashesExceptionRouting(TLMCrashReporterSetup& reporterSetup,
                             const TLMCrashesDependencies& dependencies,
                             TLMApplicationExceptionEntries::ReportException reportToService);

  // What enabling decided between making the reporter and arming it.
  struct Arming {
    std::shared_ptr<TLMCrashHandlerSetupDelegate> setupDelegate;
    bool enableUncaughtExceptionHandler = true;
  };
  // At enabling, first: asks the wrapper's set-up delegate whether to install
  // the uncaught-exception handler, tells it the set-up begins, and makes the
  // reporter (once) without arming it.
  Arming makeReporter();
  // Then: configures the reporter (once) with this part's C++ exception
  // handler and tells the set-up delegate it is done.
  void armReporter(const Arming& arming);
  // Unless a debugger is attached, hands the exception to the reporter's
  // uncaught-exception handler kept at configuration.
  void applicationDidReportException(const std::exception& exception) const;
  // The service's uncaught C++ exception handler: the exception goes to the
  // current uncaught-exception handler (the reporter's), then the process
  // aborts.
  static void uncaughtCXXExceptionHandler(const TLMCXXExceptionInfoRecord* info);

 private:
  TLMCrashReporterSetup& reporterSetup_;
  const TLMCrashesDependencies& dependencies_;
  const TLMApplicationExceptionEntries::ReportException reportToService_;
};

}  // namespace tlm
