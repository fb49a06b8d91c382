/*
 * Implements a channel unit. Logs enqueued on any thread are checked, prepared by the delegates
 * and admitted to a bounded waiting list. On the serial queue they are filtered, saved in groups
 * within the delegates' store bracket, and later loaded from the store in batches and sent through
 * the ingestion. Apart from the waiting list, the unit's state is touched only on the queue;
 * public calls reach it through `onQueue`, which first stores the logs enqueued before the call.
 * Logs the store cannot take wait in `retrying_` until the shared refusal's try listener replays
 * them ahead of newer logs. At quit or destruction, whatever is left goes to the log spill.
 */
#include "telemetry/channel/channel_unit_default.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

#include "coding/value.h"
#include "telemetry/channel/service_monitor.h"
#include "telemetry/core/logger.h"
#include "telemetry/http/http_util.h"
#include "telemetry/ingestion/http_ingestion.h"
#include "telemetry/schema/string_formatting.h"

namespace tlm {
namespace {

// The flush interval at which a full batch flushes at once, and above which
// the start of the wait is kept across launches.
constexpr std::uint64_t kImmediateFlushInterval = 3;

// Longest timer the queue can represent comfortably (about 100 years).
constexpr std::uint64_t kMaxTimerSeconds = 100ull * 365 * 24 * 3600;

// Gives optional log text for messages, with "(null)" when it is absent.
std::string textOr(const std::optional<std::string>& text) {
  return text.value_or("(null)");
}

// Gives the object's address as text, for the verbose pause-lane messages.
std::string objectText(const TLMIdentifyingObject& object) {
  std::ostringstream out;
  out << object.get();
  return out.str();
}

// Compares by control block, not by pointer value: this still works on expired weak pointers, and
// two pointers that share an owner count as equal.
bool sameOwner(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// Without a shared refusal the unit makes its own on the same queue, so a lone unit still has one.
// The waiting list uses the queue's clock and that refusal.
TLMChannelUnitDefault::TLMChannelUnitDefault(std::shared_ptr<TLMIngestionProtocol> ingestion,
                                             std::shared_ptr<TLMStorage> storage,
                                             TLMChannelUnitConfiguration configuration,
                                             std::shared_ptr<dispatch::Queue> logsDispatchQueue,
                                             TLMChannelEnvironment environment,
                                             std::shared_ptr<TLMStoreRefusal> refusal)
    : configuration_(std::move(configuration)),
      queue_(std::move(logsDispatchQueue)),
      ingestion_(std::move(ingestion)),
      storage_(std::move(storage)),
      environment_(std::move(environment)),
      refusal_(refusal ? std::move(refusal) : std::make_shared<TLMStoreRefusal>(queue_)),
      waiting_(
          std::make_shared<TLMWaitingLogs>(kDefaultWaitingBytesLimit, queue_->clock(), refusal_)) {
  // Lets the refusal reach this unit's waiting list, which it shares with the other units' lists.
  refusal_->addWaitingLogs(waiting_);
}

// Logs the store could not take yet are handed on before the waiting ones, which keeps the oldest
// first. `close()` ends the waiting list, so a producer still blocked in `admit` gets `closed`.
TLMChannelUnitDefault::~TLMChannelUnitDefault() {
  const auto spill = logSpill();
  // What still waits for the store goes to disk when it can.
  const auto keepOrDrop = [&](const Waiting& gone, const char* what) {
    if (spill && !spill->keep(gone.log, gone.internalId, gone.flags, configuration_.groupId()))
      return;
    TLM_LOG_WARNING(kTLMLogTag, "Dropped a log of type '", textOr(gone.log->type), "' ", what,
                    ": its channel unit ", configuration_.groupId(), " is gone.");
  };
  for (const Waiting& gone : retrying_)
    keepOrDrop(gone, "the store could not take yet");
  for (const Waiting& gone : waiting_->close())
    keepOrDrop(gone, "waiting to be stored");
}

// `upTo` is taken when the work is posted, not when it runs. If five logs were admitted before
// this call, those five are stored before `work`; a log admitted later waits for its own pass. A
// unit that is gone by then drops the work.
void TLMChannelUnitDefault::onQueue(std::function<void(TLMChannelUnitDefault&)> work) {
  const std::uint64_t upTo = waiting_->nextSequence();
  std::weak_ptr<TLMChannelUnitDefault> weak = weak_from_this();
  queue_->async([weak, upTo, work = std::move(work)] {
    if (auto self = weak.lock()) {
      // Logs enqueued before this work are stored before it runs.
      self->storeWaiting(upTo);
      work(*self);
    }
  });
}

// Gives each group id its own saved start of the flush wait.
std::string TLMChannelUnitDefault::oldestPendingLogTimestampKey() const {
  return std::string(kStartTimerKey) + ":" + configuration_.groupId();
}

// Delegates.

void TLMChannelUnitDefault::addDelegate(const std::shared_ptr<TLMChannelDelegate>& delegate) {
  delegates_.add(delegate);
}

void TLMChannelUnitDefault::removeDelegate(const std::shared_ptr<TLMChannelDelegate>& delegate) {
  delegates_.remove(delegate);
}

// A log that never reaches the ingestion still gives every delegate the
// `willSendLog`/`didFailSendingLog` pair, in that order.
void TLMChannelUnitDefault::notifyFailureBeforeSendingForItem(const TLMLogPtr& log,
                                                              const base::Error& error) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.willSendLog(*this, log);
    delegate.didFailSendingLog(*this, log, error);
  });
}

// Enqueueing.

void TLMChannelUnitDefault::enqueueItem(const TLMLogPtr& log, std::uint64_t flags,
                                        TLMEnqueueHandlers handlers) {
  // An invalid log gets only its `done(invalid)` answer, on the queue. It gets no internal id and
  // the delegates never hear of it.
  const auto refuse = [&] {
    TLM_LOG_WARNING(kTLMLogTag, "Log is not valid.");
    if (handlers.done)
      queue_->async([done = std::move(handlers.done)] { done(TLMLogOutcome::invalid); });
  };
  if (!log) return refuse();
  // Missing timestamp and device are filled in before `isValid`, so the check sees the completed
  // log.
  if (!log->timestamp) log->timestamp = queue_->clock().now();
  if (!log->device && environment_.currentDevice) log->device = environment_.currentDevice();
  if (!log->isValid()) return refuse();
  // The id is made once, before the delegates run, so `didPrepareLog` and `handlers.prepared`
  // receive the same id.
  const std::string internalId = TLMMakeUUIDString();
  delegates_.forEach([&](TLMChannelDelegate& delegate) { delegate.prepareLog(*this, log); });
  delegates_.forEach(
      [&](TLMChannelDelegate& delegate) { delegate.didPrepareLog(*this, log, internalId, flags); });
  if (handlers.prepared) handlers.prepared(internalId);

  // The log waits for the queue with the text it will be stored as, made
  // here rather than on the queue. Elsewhere than on the queue, the caller
  // waits for room; the queue, which makes the room, stores at once.
  Waiting waiting{log, internalId, flags, {}, std::move(handlers.done)};
  // When `storedTextOfLog` gives nothing, `storedText` stays empty.
  if (auto text = TLMStorage::storedTextOfLog(*log)) waiting.storedText = std::move(*text);
  // On the queue, `admit` is told not to wait, since waiting there would block the only thread
  // that frees room. Any other thread is first checked against holding a service monitor.
  const bool onTheQueue = queue_->isCurrentThread();
  if (!onTheQueue) TLMServiceMonitor::checkMayWait("enqueueItem");
  const std::shared_ptr<TLMWaitingLogs> list = waiting_;
  const auto answer = list->admit(waiting, !onTheQueue);
  switch (answer.admission) {
    // Neither the delegates nor `done` hear of a log dropped this way.
    case TLMWaitingLogs::Admission::closed:
      // The unit went while the caller waited: only what the caller holds is
      // touched.
      TLM_LOG_WARNING(kTLMLogTag, "Dropped a log of type '", textOr(log->type),
                      "': its channel unit went while the log waited for room.");
      return;
    // There was no room, and the store is refusing logs, so the log goes straight to the spill.
    case TLMWaitingLogs::Admission::keepOnDisk:
      keepOnDisk(std::move(waiting));
      return;
    case TLMWaitingLogs::Admission::admitted:
      break;
  }
  // `postTake` asks for a store pass to be posted to the queue.
  if (answer.postTake) postStoreWaiting();
  // On the queue no posted pass would run before the caller goes on, so a list over its bound is
  // stored now. `storingWaiting_` prevents this when the enqueue comes from inside a running
  // `storeWaiting`, such as from a delegate.
  if (onTheQueue && answer.overBound && !storingWaiting_)
    storeWaiting(std::numeric_limits<std::uint64_t>::max());
}

// The refusal gives `keptOnDisk` or `dropped`. The enqueuer's `done` gets that outcome on the
// queue, directly when already there.
void TLMChannelUnitDefault::keepOnDisk(Waiting waiting) {
  const TLMLogOutcome outcome = refusal_->keepOnDisk(waiting.log, waiting.internalId, waiting.flags,
                                                     configuration_.groupId());
  // Only the enqueuer's answer waits for the queue, not the log. On the
  // queue it is given at once (a stopping queue takes no more work).
  if (!waiting.done) return;
  if (queue_->isCurrentThread()) {
    waiting.done(outcome);
  } else {
    queue_->async([done = std::move(waiting.done), outcome] { done(outcome); });
  }
}

void TLMChannelUnitDefault::clockMoved() {
  waiting_->wake();
}

// The refusal stops first. Then lock waits are bounded, so the task running now can finish.
// `finishAtQuit` is queued behind it.
void TLMChannelUnitDefault::quit() {
  refusal_->quit();
  // The task running now may be waiting for another connection's lock.
  if (storage_) storage_->endLockWaitsAfter(kQuitLockWait);
  std::weak_ptr<TLMChannelUnitDefault> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->finishAtQuit();
  });
}

// Each log leaving here releases its bytes, so producers blocked in `admit` are freed. What is
// left is taken in chunks of `kTransactionBytesLimit` until the list is empty. `noteDropped` runs
// once, at the end.
void TLMChannelUnitDefault::finishAtQuit() {
  // Tried once at most over all units: a store that refused is not tried
  // again.
  if (!refusal_->refusing()) storeWaiting(std::numeric_limits<std::uint64_t>::max());
  for (Waiting& waiting : std::exchange(retrying_, {})) {
    // The byte count is read before `waiting` is moved into `keepOnDisk`.
    const std::size_t bytes = waiting.bytes;
    keepOnDisk(std::move(waiting));
    waiting_->release(bytes);
  }
  // What still waits goes to disk, as the store may refuse for long.
  for (;;) {
    std::vector<Waiting> left =
        waiting_->take(std::numeric_limits<std::uint64_t>::max(), kTransactionBytesLimit);
    if (left.empty()) break;
    for (Waiting& waiting : left) {
      const std::size_t bytes = waiting.bytes;
      keepOnDisk(std::move(waiting));
      waiting_->release(bytes);
    }
  }
  refusal_->noteDropped();
}

void TLMChannelUnitDefault::setWaitingBytesLimit(std::size_t bytes) {
  waiting_->setBytesLimit(bytes);
}

std::size_t TLMChannelUnitDefault::waitingBytes() const {
  return waiting_->bytes();
}

// The bound comes from `takeStarted` when the task runs, not when it is posted.
void TLMChannelUnitDefault::postStoreWaiting() {
  std::weak_ptr<TLMChannelUnitDefault> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->storeWaiting(self->waiting_->takeStarted());
  });
}

// Each round takes logs below `upTo`, up to `kTransactionBytesLimit` bytes, runs them through the
// acceptance checks, and saves the accepted ones in one call. Rounds stop when nothing is left, or
// when a save puts logs into `retrying_`. Only the outermost call clears `storingWaiting_`, so
// nested calls do not end the guard early.
void TLMChannelUnitDefault::storeWaiting(std::uint64_t upTo) {
  // While the store cannot take logs, newer ones wait for the retry where
  // they are.
  if (!retrying_.empty()) return;
  const bool outer = !std::exchange(storingWaiting_, true);
  while (retrying_.empty()) {
    std::vector<Waiting> taken = waiting_->take(upTo, kTransactionBytesLimit);
    if (taken.empty()) break;
    for (Waiting& waiting : taken)
      acceptOnQueue(std::move(waiting));
    savePending();
  }
  if (outer) storingWaiting_ = false;
}

// The order is delegates, then the enqueuer's `done`, then the release of bytes, so room frees
// only after the log has been reported. `exchange` makes both `done` and the release happen at
// most once, even if this is called twice.
void TLMChannelUnitDefault::complete(Waiting& waiting, TLMLogOutcome outcome) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didCompleteEnqueueingLog(*this, waiting.log, waiting.internalId, outcome);
  });
  if (const auto done = std::exchange(waiting.done, {})) done(outcome);
  waiting_->release(std::exchange(waiting.bytes, 0));
}

// The checks run in order: filter, ingestion readiness, discard mode, then store. A log that
// passes them all joins `pendingSaves_` and is saved together with the rest of its round.
void TLMChannelUnitDefault::acceptOnQueue(Waiting waiting) {
  const TLMLogPtr& log = waiting.log;
  const std::uint64_t flags = waiting.flags;
  // Earlier logs waiting to be stored complete first.
  const auto completed = [&](TLMLogOutcome outcome) {
    savePending();
    complete(waiting, outcome);
  };

  bool filtered = false;
  for (const auto& delegate : delegates_.snapshot()) {
    if (delegate->shouldFilterLog(*this, log)) {
      filtered = true;
      break;
    }
  }
  if (filtered) {
    TLM_LOG_DEBUG(kTLMLogTag, "Log of type '", textOr(log->type),
                  "' was filtered out by delegate(s)");
    completed(TLMLogOutcome::filtered);
    return;
  }
  if (!ingestion_ || !ingestion_->isReadyToSend()) {
    TLM_LOG_DEBUG(kTLMLogTag, "Log of type '", textOr(log->type),
                  "' was not filtered out by delegate(s) but ingestion is not ready to send it.");
    completed(TLMLogOutcome::ingestionNotReady);
    return;
  }
  if (discardLogs_) {
    TLM_LOG_WARNING(kTLMLogTag, "Channel ", configuration_.groupId(),
                    " disabled in log discarding mode, discard this log.");
    notifyFailureBeforeSendingForItem(log, TLMConnectionPausedError());
    completed(TLMLogOutcome::discarded);
    return;
  }
  TLM_LOG_DEBUG(kTLMLogTag, "Saving log, type: ", textOr(log->type), ", flags: ", flags, ".");
  if (!storage_) {
    completed(TLMLogOutcome::refused);
    return;
  }
  pendingSaves_.push_back(std::move(waiting));
}

void TLMChannelUnitDefault::savePending() {
  if (pendingSaves_.empty()) return;
  // Behind the logs the store could not take, in order; while the store
  // refuses, none is tried.
  if (!retrying_.empty() || refusal_->refusing()) {
    keepForNextTry();
    return;
  }
  const auto agreed = TLMAskWillStoreLogs(delegates_.snapshot(), *this);
  // The held logs stay in `pendingSaves_`; only their bytes are released.
  if (!agreed) {
    // Held back while a crash is written: the process ends, and producers
    // must not wait for it.
    for (Waiting& held : pendingSaves_)
      waiting_->release(std::exchange(held.bytes, 0));
    return;
  }
  std::vector<Waiting> pending = std::exchange(pendingSaves_, {});
  std::vector<TLMStorage::LogToSave> logs;
  logs.reserve(pending.size());
  for (Waiting& save : pending)
    logs.push_back({save.log, save.flags, std::move(save.storedText)});
  const std::vector<TLMStoreResult> results = storage_->saveLogs(logs, configuration_.groupId());
  // Every delegate hears of every log stored or refused for good before
  // anything else runs, within the delegates' store bracket: the crash-time
  // buffer keeps a copy of each until then, and of each log kept for the
  // next try.
  std::size_t stored = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // Missing results count as refused. For example, with three logs and two results, the third is
    // completed as refused.
    const TLMStoreResult result = i < results.size() ? results[i] : TLMStoreResult::refused;
    switch (result) {
      case TLMStoreResult::unavailable:
        // The text was moved into `logs`, so it is moved back for the retry.
        pending[i].storedText = std::move(logs[i].storedText);
        retrying_.push_back(std::move(pending[i]));
        break;
      case TLMStoreResult::stored:
        ++stored;
        complete(pending[i], TLMLogOutcome::stored);
        break;
      case TLMStoreResult::alreadyStored:
        complete(pending[i], TLMLogOutcome::alreadyStored);
        break;
      case TLMStoreResult::refused:
        complete(pending[i], TLMLogOutcome::refused);
        break;
    }
  }
  for (const auto& delegate : *agreed)
    delegate->didStoreLogs(*this);
  // The refusal learns the result only after every delegate has closed its bracket.
  if (!retrying_.empty()) {
    refusal_->refused();
    startedKeeping();
  } else {
    refusal_->took();
  }
  // The batch threshold is checked after each stored log. For example, with a flush interval of 3,
  // a batch size of 50, a count of 48 and three logs stored, the flush starts when the count
  // reaches 50, `flushQueue` sets it to 0, and the third log makes it 1.
  for (std::size_t i = 0; i < stored; ++i) {
    ++itemsCount_;
    checkPendingLogs();
  }
}

// Keeps the order of the logs. Only the first log kept after an empty `retrying_` logs the warning
// and may register the listener.
void TLMChannelUnitDefault::keepForNextTry() {
  const bool first = retrying_.empty();
  std::move(pendingSaves_.begin(), pendingSaves_.end(), std::back_inserter(retrying_));
  pendingSaves_.clear();
  if (first) startedKeeping();
}

void TLMChannelUnitDefault::startedKeeping() {
  TLM_LOG_WARNING(kTLMLogTag, "The store cannot take logs of ", configuration_.groupId(),
                  " now; they are kept and tried again in ", refusal_->retryDelay().count(), " s.");
  // The listener is registered once per unit. It answers false once the unit is gone.
  if (std::exchange(followsTries_, true)) return;
  refusal_->addTryListener([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (self) self->retryStoring();
    return self != nullptr;
  });
}

// Retried logs go ahead of logs accepted since. Only when all of them are saved does storing
// resume from the waiting list.
void TLMChannelUnitDefault::retryStoring() {
  if (retrying_.empty()) return;
  // Before any log accepted since.
  std::vector<Waiting> retry = std::exchange(retrying_, {});
  std::move(pendingSaves_.begin(), pendingSaves_.end(), std::back_inserter(retry));
  pendingSaves_ = std::move(retry);
  savePending();
  if (!retrying_.empty() || !pendingSaves_.empty()) return;
  TLM_LOG_DEBUG(kTLMLogTag, "The store takes logs of ", configuration_.groupId(), " again.");
  storeWaiting(std::numeric_limits<std::uint64_t>::max());
}

// Deciding when to send.

void TLMChannelUnitDefault::checkPendingLogs() {
  // With the immediate interval, a full batch flushes at once, without a timer.
  if (!paused_ && configuration_.flushInterval() == kImmediateFlushInterval &&
      itemsCount_ >= configuration_.batchSizeLimit()) {
    flushQueue();
    return;
  }
  if (itemsCount_ == 0) return;
  // The interval is resolved before the pause check, so a paused unit still records when its wait
  // began.
  const std::uint64_t interval = resolveFlushInterval();
  if (paused_) return;
  // An interval of 0 means the wait has already passed.
  if (interval > 0) {
    startTimer(interval);
  } else {
    flushQueue();
  }
}

// Adds the logs already in the store for this group to the running count.
void TLMChannelUnitDefault::checkStoredLogs() {
  if (storage_) itemsCount_ += storage_->countLogsWithGroupId(configuration_.groupId());
  checkPendingLogs();
}

// Intervals of 3 seconds or less, and units without settings, use the interval as given. Otherwise
// the start is read from settings; a missing or future start is reset to now and the full interval
// is returned. For example, with an interval of 60 and a start 45 s ago, it returns 15. At 60.5 s
// it returns 0 and removes the key. At exactly 60 s it also returns 0, but the key stays.
std::uint64_t TLMChannelUnitDefault::resolveFlushInterval() {
  const std::uint64_t interval = configuration_.flushInterval();
  if (interval <= kImmediateFlushInterval || !environment_.settings) return interval;

  const std::string key = oldestPendingLogTimestampKey();
  const auto now = queue_->clock().now();
  const auto stored = environment_.settings->objectForKey(key);
  const base::Time* start = stored ? stored->getIf<base::Time>() : nullptr;
  if (!start || now < *start) {
    environment_.settings->setObject(coding::Value(now), key);
    return interval;
  }
  const auto elapsed = now - *start;
  const auto elapsedSeconds =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  const bool passed = elapsedSeconds > interval ||
                      (elapsedSeconds == interval && elapsed > std::chrono::seconds(interval));
  if (passed) {
    environment_.settings->removeObjectForKey(key);
    return 0;
  }
  return interval - elapsedSeconds;
}

void TLMChannelUnitDefault::startTimer(std::uint64_t seconds) {
  // A disabled unit starts no timer.
  if (!enabled_) return;
  resetTimer();
  std::weak_ptr<TLMChannelUnitDefault> weak = weak_from_this();
  // Very long intervals are capped at `kMaxTimerSeconds`.
  const auto delay = std::chrono::seconds(std::min(seconds, kMaxTimerSeconds));
  timer_ = queue_->after(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // When the timer fires, waiting logs are stored first so they count toward the flush. The
    // saved start is then cleared, so the next wait begins afresh.
    self->storeWaiting(std::numeric_limits<std::uint64_t>::max());
    if (self->itemsCount_ > 0) self->flushQueue();
    self->resetTimer();
    if (self->environment_.settings)
      self->environment_.settings->removeObjectForKey(self->oldestPendingLogTimestampKey());
  });
}

void TLMChannelUnitDefault::resetTimer() {
  timer_.cancel();
}

// Sending.

void TLMChannelUnitDefault::flushQueue() {
  // A loop rather than a flush per batch, so that many waiting batches do not
  // nest calls.
  for (;;) {
    if (!ingestion_ || !enabled_ || !ingestion_->isReadyToSend()) return;
    resetTimer();
    // While paused, or while as many batches are in flight as allowed, a full count is turned into
    // `availableBatchFromStorage_`, so a later answer can resume the flush.
    if (paused_ || pendingBatchQueueFull_) {
      if (itemsCount_ >= configuration_.batchSizeLimit()) {
        availableBatchFromStorage_ = true;
        itemsCount_ = 0;
      }
      return;
    }
    itemsCount_ = 0;
    if (!storage_) return;

    bool sent = false;
    // Logs of paused targets are left out of the load.
    const std::vector<std::string> excluded(pausedTargetKeys_.begin(), pausedTargetKeys_.end());
    // The load's result decides whether the loop tries again. The callback sends at most one
    // container per call.
    availableBatchFromStorage_ = storage_->loadLogsWithGroupId(
        configuration_.groupId(), configuration_.batchSizeLimit(), excluded,
        [&](std::vector<TLMLogPtr> logs, std::optional<std::string> batchId) {
          if (logs.empty()) return;
          sent = true;
          sendLogContainer(std::make_shared<TLMLogContainer>(std::move(batchId), std::move(logs)));
        });
    // A load that handed out nothing (a batch size of 0, say) would only
    // repeat itself.
    if (!sent || !availableBatchFromStorage_ || pendingBatchQueueFull_) return;
  }
}

void TLMChannelUnitDefault::sendLogContainer(const std::shared_ptr<TLMLogContainer>& container) {
  // A container without a batch id is tracked under the empty string.
  const std::string batchId = container->batchId.value_or(std::string());
  pendingBatchIds_.push_back(batchId);
  // For example, with a limit of 3, the third batch in flight sets the full flag.
  if (pendingBatchIds_.size() >= configuration_.pendingBatchesLimit())
    pendingBatchQueueFull_ = true;

  // Payloads are serialized only when the debug level is enabled.
  if (static_cast<std::uint32_t>(TLMLogger::currentLogLevel()) <=
      static_cast<std::uint32_t>(TLMLogLevel::Debug)) {
    const std::size_t count = container->logs.size();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& log = container->logs[i];
      TLM_LOG_DEBUG(kTLMLogTag, "Sending ", i + 1, "/", count,
                    " log, group Id: ", configuration_.groupId(), ", batch Id: ", batchId,
                    ", session Id: ", textOr(log->sid), ", payload:\n",
                    textOr(log->serializeLogWithPrettyPrinting(true)));
    }
  }

  for (const auto& delegate : delegates_.snapshot()) {
    for (const auto& log : container->logs)
      delegate->willSendLog(*this, log);
  }

  std::weak_ptr<TLMChannelUnitDefault> weak = weak_from_this();
  ingestion_->sendAsync(
      container.get(), [weak, container](const std::string& answeredBatchId,
                                         const std::optional<TLMHttpResponse>& response,
                                         const std::optional<std::string>& /*body*/,
                                         const std::optional<base::Error>& error) {
        // Answers come on any thread; the unit's state is only touched on its queue.
        if (auto self = weak.lock()) {
          // Through `onQueue`, logs enqueued before the answer are stored before it is handled.
          self->onQueue([container, answeredBatchId, response, error](TLMChannelUnitDefault& unit) {
            unit.batchAnswered(answeredBatchId, container, response, error);
          });
        }
      });
}

void TLMChannelUnitDefault::batchAnswered(const std::string& batchId,
                                          const std::shared_ptr<TLMLogContainer>& container,
                                          const std::optional<TLMHttpResponse>& response,
                                          const std::optional<base::Error>& error) {
  // An id no longer pending is ignored. This happens, for example, after a deletion has cleared
  // `pendingBatchIds_`.
  const auto pending = std::find(pendingBatchIds_.begin(), pendingBatchIds_.end(), batchId);
  if (pending == pendingBatchIds_.end()) {
    TLM_LOG_WARNING(kTLMLogTag, "Batch Id ", batchId, " not expected, ignore.");
    return;
  }
  // With no response the status is 0, and it is reported as a failure.
  const std::int64_t status = response ? response->statusCode : 0;
  const auto snapshot = delegates_.snapshot();
  if (status == 200) {
    TLM_LOG_DEBUG(kTLMLogTag, "Log(s) sent with success, batch Id:", batchId, ".");
    for (const auto& delegate : snapshot) {
      for (const auto& log : container->logs)
        delegate->didSucceedSendingLog(*this, log);
    }
    if (storage_) storage_->deleteLogsWithBatchId(batchId, configuration_.groupId());
  } else {
    TLM_LOG_ERROR(kTLMLogTag, "Log(s) sent with failure, batch Id:", batchId,
                  ", status code:", status);
    for (const auto& delegate : snapshot) {
      for (const auto& log : container->logs)
        delegate->didFailSendingLog(*this, log, error);
    }
    // An unrecoverable status disables the unit and deletes its data. That deletion also clears
    // `pendingBatchIds_`, so the erase below is skipped.
    if (!TLMHttpUtil::isRecoverableError(status)) {
      TLM_LOG_ERROR(kTLMLogTag,
                    "Fatal error encountered; shutting down channel unit with group ID ",
                    configuration_.groupId());
      setEnabledSync(false, true);
      return;
    }
  }
  pendingBatchIds_.erase(std::find(pendingBatchIds_.begin(), pendingBatchIds_.end(), batchId));
  // The flush resumes only after a successful answer and only when the store still holds a batch.
  // A failed answer just lowers the full flag.
  if (pendingBatchQueueFull_ && pendingBatchIds_.size() < configuration_.pendingBatchesLimit()) {
    pendingBatchQueueFull_ = false;
    if (status == 200 && availableBatchFromStorage_) flushQueue();
  }
}

// Enabling, pausing, deleting.

void TLMChannelUnitDefault::setEnabled(bool enabled, bool deleteDataOnDisabled) {
  onQueue([enabled, deleteDataOnDisabled](TLMChannelUnitDefault& self) {
    self.setEnabledSync(enabled, deleteDataOnDisabled);
  });
}

// Disabling is a pause whose identifying object is the unit itself, so enabling ends only that
// pause. Deletion clears the store, the spill, the retry list and the flush state. `discardLogs_`
// then makes `acceptOnQueue` discard every new log until the unit is enabled again. Delegates hear
// every call, even when nothing changed.
void TLMChannelUnitDefault::setEnabledSync(bool enabled, bool deleteDataOnDisabled) {
  if (enabled != enabled_) {
    enabled_ = enabled;
    // Disabling is a pause held by the unit itself.
    const TLMIdentifyingObject self = shared_from_this();
    if (enabled) {
      resumeWithIdentifyingObjectSync(self);
    } else {
      pauseWithIdentifyingObjectSync(self);
    }
  }
  if (!enabled_ && deleteDataOnDisabled) {
    TLM_LOG_DEBUG(kTLMLogTag, "Delete all logs for group Id ", configuration_.groupId());
    deleteAllLogsWithErrorSync(TLMConnectionPausedError());
    if (const auto spill = logSpill()) spill->dropKept(configuration_.groupId());
    // The user's choice: what waits for the store goes too.
    for (Waiting& gone : std::exchange(retrying_, {})) {
      notifyFailureBeforeSendingForItem(gone.log, TLMConnectionPausedError());
      complete(gone, TLMLogOutcome::discarded);
    }
    itemsCount_ = 0;
    availableBatchFromStorage_ = false;
    pendingBatchQueueFull_ = false;
    if (environment_.settings)
      environment_.settings->removeObjectForKey(oldestPendingLogTimestampKey());
    discardLogs_ = true;
  } else {
    discardLogs_ = false;
  }
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didSetEnabled(*this, enabled, deleteDataOnDisabled);
  });
}

void TLMChannelUnitDefault::pauseWithIdentifyingObject(const TLMIdentifyingObject& object) {
  onQueue([object](TLMChannelUnitDefault& self) { self.pauseWithIdentifyingObjectSync(object); });
}

void TLMChannelUnitDefault::resumeWithIdentifyingObject(const TLMIdentifyingObject& object) {
  onQueue([object](TLMChannelUnitDefault& self) { self.resumeWithIdentifyingObjectSync(object); });
}

// Objects that died without resuming no longer count. `paused_` itself changes only on a resume
// call.
bool TLMChannelUnitDefault::pauseLaneHoldsLiveObject() {
  std::erase_if(pausedIdentifyingObjects_, [](const auto& weak) { return weak.expired(); });
  return !pausedIdentifyingObjects_.empty();
}

void TLMChannelUnitDefault::pauseWithIdentifyingObjectSync(const TLMIdentifyingObject& object) {
  if (!object) return;
  const std::weak_ptr<const void> weak = object;
  pauseLaneHoldsLiveObject();  // drops the dead
  // Pausing twice with the same object keeps one entry, but the delegates are told both times.
  if (std::none_of(pausedIdentifyingObjects_.begin(), pausedIdentifyingObjects_.end(),
                   [&](const auto& entry) { return sameOwner(entry, weak); }))
    pausedIdentifyingObjects_.push_back(weak);
  TLM_LOG_VERBOSE(kTLMLogTag, "Identifying object ", objectText(object),
                  " added to pause lane for channel ", configuration_.groupId(), ".");
  if (!paused_) {
    TLM_LOG_DEBUG(kTLMLogTag, "Pause channel ", configuration_.groupId(), ".");
    paused_ = true;
    resetTimer();
  }
  delegates_.forEach(
      [&](TLMChannelDelegate& delegate) { delegate.didPauseWithIdentifyingObject(*this, object); });
}

void TLMChannelUnitDefault::resumeWithIdentifyingObjectSync(const TLMIdentifyingObject& object) {
  if (!object) return;
  const std::weak_ptr<const void> weak = object;
  std::erase_if(pausedIdentifyingObjects_,
                [&](const auto& entry) { return sameOwner(entry, weak); });
  TLM_LOG_VERBOSE(kTLMLogTag, "Identifying object ", objectText(object),
                  " removed from pause lane for channel ", configuration_.groupId(), ".");
  // The unit resumes only when no other live object still holds it, and then checks at once for
  // logs to send.
  if (!pauseLaneHoldsLiveObject()) {
    TLM_LOG_DEBUG(kTLMLogTag, "Resume channel ", configuration_.groupId(), ".");
    paused_ = false;
    checkPendingLogs();
  }
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didResumeWithIdentifyingObject(*this, object);
  });
}

void TLMChannelUnitDefault::pauseSendingLogsWithToken(const std::string& token) {
  // The token is parsed on the caller's thread; only the key set is changed on the queue.
  const auto targetKey = TLMUtility_StringFormatting::targetKeyFromTargetToken(token);
  if (!targetKey) {
    TLM_LOG_WARNING(kTLMLogTag, "The token has no target key; there is nothing to pause.");
    return;
  }
  onQueue([key = *targetKey](TLMChannelUnitDefault& self) {
    TLM_LOG_DEBUG(kTLMLogTag, "Pause channel for target key ", key, ".");
    self.pausedTargetKeys_.insert(key);
  });
}

void TLMChannelUnitDefault::resumeSendingLogsWithToken(const std::string& token) {
  const auto targetKey = TLMUtility_StringFormatting::targetKeyFromTargetToken(token);
  if (!targetKey) {
    TLM_LOG_WARNING(kTLMLogTag, "The token has no target key; there is nothing to resume.");
    return;
  }
  onQueue([key = *targetKey](TLMChannelUnitDefault& self) {
    TLM_LOG_DEBUG(kTLMLogTag, "Resume channel for target key ", key, ".");
    self.pausedTargetKeys_.erase(key);
    // The count is rebuilt from the store before checking, since logs of the resumed target were
    // left out of earlier loads.
    self.itemsCount_ = self.storage_ ? self.storage_->countLogs() : 0;
    self.checkPendingLogs();
  });
}

void TLMChannelUnitDefault::deleteAllLogsWithError(const base::Error& error) {
  onQueue([error](TLMChannelUnitDefault& self) { self.deleteAllLogsWithErrorSync(error); });
}

// Logs of batches in flight are deleted, and their ids cleared, so late answers are ignored as
// unexpected. Each log deleted by group id is reported to the delegates as failed with `error`.
void TLMChannelUnitDefault::deleteAllLogsWithErrorSync(const base::Error& error) {
  if (storage_) {
    for (const auto& batchId : pendingBatchIds_)
      storage_->deleteLogsWithBatchId(batchId, configuration_.groupId());
  }
  pendingBatchIds_.clear();
  if (!storage_) return;
  for (const auto& log : storage_->deleteLogsWithGroupId(configuration_.groupId()))
    notifyFailureBeforeSendingForItem(log, error);
}

}  // namespace tlm
