/*
 * Holds the process-wide implementations of two entry points, exception reporting and event
 * dispatch, behind one mutex in Entries. Each entry call copies the current function under the
 * lock and runs it outside, so an implementation may call back into the entries.
 * registerForwarding, when the info switch and the user default allow it, wraps each entry at most
 * once per process: dispatch then catches a std::exception and reports it, and a report reaches
 * the service route before the previous behaviour. The two resetForTesting functions undo separate
 * halves: one restores the implementations, the other the once-only flags.
 */
#include "telemetry/crashes/application_forwarder.h"

#include <mutex>
#include <utility>

#include "platform/bundle/app_identity.h"
#include "telemetry/core/logger.h"
#include "telemetry/core/sdk_user_defaults.h"
#include "telemetry/crashes/error_log_formatter.h"

namespace tlm {
namespace {

// Default report: logging only.
void defaultReportException(const std::exception& exception) {
  TLM_LOG_ERROR(kTLMCrashesLogTag, "Uncaught exception in an event handler: ", exception.what());
}

// An empty handler is skipped; any exception from the handler passes to the caller.
void defaultSendEvent(const std::function<void()>& handleEvent) {
  if (handleEvent) handleEvent();
}

// The two flags are set only by registerForwarding; replaceReportException and replaceSendEvent
// leave them alone.
struct Entries {
  std::mutex mutex;
  TLMApplicationExceptionEntries::ReportException reportException = &defaultReportException;
  TLMApplicationExceptionEntries::SendEvent sendEvent = &defaultSendEvent;
  bool reportExceptionReplaced = false;
  bool sendEventReplaced = false;
};

Entries& entries() {
  static Entries state;
  return state;
}

}  // namespace

void TLMApplicationExceptionEntries::reportException(const std::exception& exception) {
  // A copy is taken under the lock and then called without it: the forwarded sendEvent calls
  // reportException, which takes the same non-recursive mutex, so calling under the lock would
  // deadlock.
  ReportException implementation;
  {
    std::lock_guard lock(entries().mutex);
    implementation = entries().reportException;
  }
  if (implementation) implementation(exception);
}

void TLMApplicationExceptionEntries::sendEvent(const std::function<void()>& handleEvent) {
  SendEvent implementation;
  {
    std::lock_guard lock(entries().mutex);
    implementation = entries().sendEvent;
  }
  if (implementation) implementation(handleEvent);
}

TLMApplicationExceptionEntries::ReportException
TLMApplicationExceptionEntries::replaceReportException(ReportException implementation) {
  std::lock_guard lock(entries().mutex);
  // The previous implementation is answered, so a caller can chain to it or restore it.
  return std::exchange(entries().reportException, std::move(implementation));
}

TLMApplicationExceptionEntries::SendEvent TLMApplicationExceptionEntries::replaceSendEvent(
    SendEvent implementation) {
  std::lock_guard lock(entries().mutex);
  return std::exchange(entries().sendEvent, std::move(implementation));
}

// The replaced flags stay set, so registerForwarding will not wrap again until
// TLMApplicationForwarder::resetForTesting runs.
void TLMApplicationExceptionEntries::resetForTesting() {
  std::lock_guard lock(entries().mutex);
  entries().reportException = &defaultReportException;
  entries().sendEvent = &defaultSendEvent;
}

void TLMApplicationForwarder::registerForwarding(
    TLMApplicationExceptionEntries::ReportException reportToService) {
  // The switch defaults to true, so a missing key counts as enabled.
  if (!platform::AppIdentity::current().switchOn(kEnabledKey, true)) {
    // The text is kept identical to the SDK's on its other platforms.
    TLM_LOG_DEBUG(kTLMCrashesLogTag, "Application forwarder for info.plist key '", kEnabledKey,
                  "' disabled. It won't use swizzling.");
    return;
  }
  // The text is kept identical to the SDK's on its other platforms.
  TLM_LOG_DEBUG(kTLMCrashesLogTag, "Application forwarder for info.plist key '", kEnabledKey,
                "' enabled. It may use swizzling.");
  const auto crashOnExceptions =
      TLMDarAvevedUserDefaults::shared()->standardDefaults().getBool(kCrashOnExceptionsKey);
  // An absent user default counts as false.
  if (!crashOnExceptions.value_or(false)) {
    TLM_LOG_INFO(kTLMCrashesLogTag,
                 "Catching uncaught exceptions thrown on the main thread disabled. Set `",
                 kCrashOnExceptionsKey,
                 "` flag before SDK initialization, to allow crash on uncaught exceptions and the "
                 "SDK can report them.");
    return;
  }
  auto& state = entries();
  // The lock is held through both replacements, so concurrent registrations cannot both wrap the
  // same entry.
  std::unique_lock lock(state.mutex);
  if (!state.reportExceptionReplaced) {
    state.reportExceptionReplaced = true;
    // The current implementation is captured by value; the wrapper calls the service route first,
    // then this one, which by default logs.
    auto previous = std::move(state.reportException);
    state.reportException =
        [previous, reportToService = std::move(reportToService)](const std::exception& exception) {
          if (reportToService) reportToService(exception);
          if (previous) previous(exception);
        };
    // The text is kept identical to the SDK's on its other platforms.
    TLM_LOG_DEBUG(kTLMCrashesLogTag,
                  "Selector 'reportException:' of class 'NSApplication' is swizzled.");
  }
  if (!state.sendEventReplaced) {
    state.sendEventReplaced = true;
    auto previous = std::move(state.sendEvent);
    // The caught exception is reported and the call returns normally, instead of letting it
    // escape.
    state.sendEvent = [previous](const std::function<void()>& handleEvent) {
      try {
        if (previous) previous(handleEvent);
      } catch (const std::exception& exception) {
        // This goes through the public entry, so it reaches whatever report implementation is
        // current, normally the wrapper above.
        TLMApplicationExceptionEntries::reportException(exception);
      }
    };
    // The text is kept identical to the SDK's on its other platforms.
    TLM_LOG_DEBUG(kTLMCrashesLogTag, "Selector 'sendEvent:' of class 'NSApplication' is swizzled.");
  }
}

// Implementations are not restored; another registerForwarding after this wraps the current
// wrappers again.
void TLMApplicationForwarder::resetForTesting() {
  std::lock_guard lock(entries().mutex);
  entries().reportExceptionReplaced = false;
  entries().sendEventReplaced = false;
}

}  // namespace tlm
