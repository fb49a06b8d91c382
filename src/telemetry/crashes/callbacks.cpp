/*
 * Acts as the crash service's channel delegate. Each log's preparation and each enqueue outcome go
 * to the buffer slots, and a unit may begin a store only if the crash-time buffer allows it. Send
 * events for crash logs become error reports, which go to the application's delegate on the main
 * queue. The delegate is copied out under the mutex, so no callback runs with the lock held.
 */
#include "telemetry/crashes/callbacks.h"

#include <utility>

#include "telemetry/channel/service_monitor.h"
#include "telemetry/crashes/crash_time/crash_time_buffer.h"
#include "telemetry/crashes/error_log_formatter.h"

namespace tlm {

TLMCrashesCallbacks::TLMCrashesCallbacks(const TLMCrashesOwner& owner,
                                         TLMCrashesBufferSlots& bufferSlots,
                                         const TLMCrashesDependencies& dependencies)
    : owner_(owner), bufferSlots_(bufferSlots), dependencies_(dependencies) {}

void TLMCrashesCallbacks::setDelegate(std::optional<TLMCrashesDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::optional<TLMCrashesDelegate> TLMCrashesCallbacks::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

void TLMCrashesCallbacks::didAddChannelUnit(TLMChannelGroupProtocol&,
                                            const std::shared_ptr<TLMChannelUnitProtocol>&) {
  // Units are added under their service's monitor; the replay enqueues.
  TLMServiceMonitor::afterUnlocked([weak = owner_.weakService(), &slots = bufferSlots_] {
    if (const auto service = weak.lock()) slots.replayOnAddedUnit();
  });
}

void TLMCrashesCallbacks::didPrepareLog(TLMChannelProtocol& channel, const TLMLogPtr& log,
                                        const std::string& internalId, std::uint64_t) {
  const auto replayUnit = bufferSlots_.channelUnit();
  // Logs on the buffer's own unit, or enqueued by a replay, get no slot copy, since their file
  // already stands for them.
  if ((replayUnit && &channel == replayUnit.get()) || bufferSlots_.isReplaying(log)) return;
  bufferSlots_.store(log, internalId);
}

void TLMCrashesCallbacks::didCompleteEnqueueingLog(TLMChannelProtocol&, const TLMLogPtr& log,
                                                   const std::string& internalId,
                                                   TLMLogOutcome outcome) {
  // A non-final outcome passes false, so the copy goes but the files stay for a later start.
  bufferSlots_.remove(log, internalId, TLMIsFinalOutcome(outcome));
}

bool TLMCrashesCallbacks::willStoreLogs(TLMChannelUnitProtocol&) {
  // False means a crash has started, and the unit must not store now.
  return TLMCrashTimeBuffer::beginStoring();
}

void TLMCrashesCallbacks::didStoreLogs(TLMChannelUnitProtocol&) {
  TLMCrashTimeBuffer::endStoring();
}

template <class Member, class Call>
void TLMCrashesCallbacks::notifyDelegate(const TLMLogPtr& log, Member member, Call call) {
  // Only crash logs yield reports; any other log returns here.
  const auto crashLog = std::dynamic_pointer_cast<TLMAppleErrorLog>(log);
  if (!crashLog) return;
  auto delegate = this->delegate();
  // An unset member skips formatting a report that nobody would receive.
  if (!delegate || !((*delegate).*member)) return;
  auto report =
      TLMErrorLogFormatter::errorReportFromLog(*crashLog, dependencies_.formatterSources());
  // The service is captured strongly, so it lives until the main-queue block has run.
  auto self = owner_.weakService().lock();
  if (!self) return;
  dependencies_.mainQueue()->async([self = std::move(self), delegate = std::move(delegate),
                                    report = std::move(report),
                                    call] { call(*self, *delegate, report); });
}

void TLMCrashesCallbacks::willSendLog(TLMChannelProtocol&, const TLMLogPtr& log) {
  notifyDelegate(log, &TLMCrashesDelegate::willSendErrorReport,
                 [](TLMCrashes& self, const TLMCrashesDelegate& delegate,
                    const std::shared_ptr<TLMErrorReport>& report) {
                   delegate.willSendErrorReport(self, report);
                 });
}

void TLMCrashesCallbacks::didSucceedSendingLog(TLMChannelProtocol&, const TLMLogPtr& log) {
  notifyDelegate(log, &TLMCrashesDelegate::didSucceedSendingErrorReport,
                 [](TLMCrashes& self, const TLMCrashesDelegate& delegate,
                    const std::shared_ptr<TLMErrorReport>& report) {
                   delegate.didSucceedSendingErrorReport(self, report);
                 });
}

void TLMCrashesCallbacks::didFailSendingLog(TLMChannelProtocol&, const TLMLogPtr& log,
                                            const std::optional<base::Error>& error) {
  notifyDelegate(log, &TLMCrashesDelegate::didFailSendingErrorReport,
                 [error](TLMCrashes& self, const TLMCrashesDelegate& delegate,
                         const std::shared_ptr<TLMErrorReport>& report) {
                   delegate.didFailSendingErrorReport(self, report, error);
                 });
}

}  // namespace tlm
