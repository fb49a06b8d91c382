/*
 * Routes exceptions to the crash reporter's uncaught-exception handler. Enabling takes two calls,
 * in order: makeReporter asks the wrapper's set-up delegate and builds the reporter, then
 * armReporter configures it and notifies the delegate. Exceptions the application reports go to
 * the handler kept by reporterSetup_. Uncaught C++ exceptions reach the static handler, which uses
 * the process-wide handler and then aborts.
 */
#include "telemetry/crashes/exception_routing.h"

#include <cstdint>
#include <cstdlib>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/exceptions/uncaught_exception.h"
#include "telemetry/crashes/crash_handler_setup.h"

namespace tlm {

TLMCrashesExceptionRouting::TLMCrashesExceptionRouting(
    TLMCrashReporterSetup& reporterSetup, const TLMCrashesDependencies& dependencies,
    TLMApplicationExceptionEntries::ReportException reportToService)
    : reporterSetup_(reporterSetup),
      dependencies_(dependencies),
      reportToService_(std::move(reportToService)) {}

TLMCrashesExceptionRouting::Arming TLMCrashesExceptionRouting::makeReporter() {
  Arming arming;
  arming.setupDelegate = TLMCrashHandlerSetup::delegate();
  const auto& setupDelegate = arming.setupDelegate;
  // Each delegate hook is optional. With no delegate, or a delegate that lacks the hook, the
  // Arming default of true keeps the uncaught-exception handler enabled.
  if (setupDelegate && setupDelegate->shouldEnableUncaughtExceptionHandler)
    arming.enableUncaughtExceptionHandler = setupDelegate->shouldEnableUncaughtExceptionHandler();
  if (setupDelegate && setupDelegate->willSetUpCrashHandlers)
    setupDelegate->willSetUpCrashHandlers();
  reporterSetup_.makeReporter(arming.enableUncaughtExceptionHandler);
  return arming;
}

void TLMCrashesExceptionRouting::armReporter(const Arming& arming) {
  reporterSetup_.configure(
      arming.enableUncaughtExceptionHandler, [this] { return dependencies_.isDebuggerAttached(); },
      &TLMCrashesExceptionRouting::uncaughtCXXExceptionHandler, reportToService_);
  if (arming.setupDelegate && arming.setupDelegate->didSetUpCrashHandlers)
    arming.setupDelegate->didSetUpCrashHandlers();
}

void TLMCrashesExceptionRouting::applicationDidReportException(
    const std::exception& exception) const {
  // Under a debugger, or before the reporter has a handler, the exception is not reported at all.
  if (dependencies_.isDebuggerAttached()) return;
  const platform::UncaughtExceptionHandler handler = reporterSetup_.exceptionHandler();
  if (!handler) return;
  std::vector<std::uint64_t> frames;
  // The stack of the exception's throw, when it was the thread's last one.
  if (const TLMCXXThrowRecord* record =
          TLMCrashesUncaughtCXXExceptionHandlerManager::currentThrowRecord();
      record && record->exception == static_cast<const void*>(&exception) &&
      record->frameCount > 1) {
    // The record is used only if it points at this exact exception object, so a stale record from
    // another throw is never attached. Frame 0 is left out: with frameCount 5, frames 1 to 4 are
    // copied.
    frames.assign(record->frames + 1, record->frames + record->frameCount);
  }
  handler({demangledTypeName(typeid(exception).name()), exception.what(), std::move(frames)});
}

void TLMCrashesExceptionRouting::uncaughtCXXExceptionHandler(
    const TLMCXXExceptionInfoRecord* info) {
  const TLMCrashesCXXExceptionWrapperException wrapper(info);
  // A static function has no object, so it reads the process-wide handler. The process aborts even
  // when there is no handler.
  if (const auto handler = platform::getUncaughtExceptionHandler())
    handler(wrapper.toUncaughtException());
  std::abort();
}

}  // namespace tlm
