#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dispatch/queue.h"
#include "telemetry/channel/channel_environment.h"
#include "telemetry/channel/channel_protocols.h"
#include "telemetry/channel/log_spill.h"
#include "telemetry/channel/store_refusal.h"
#include "telemetry/channel/waiting_logs.h"
#include "telemetry/ingestion/ingestion_protocol.h"
#include "telemetry/model/log_container.h"
#include "telemetry/storage/storage.h"

namespace tlm {

// The conveyor of one group: completes each log, lets the delegates prepare,
// veto and follow it, stores it, and later loads stored logs in batches and
// hands them to the ingestion, at most `pendingBatchesLimit` at a time. A log
// the store cannot take now (busy or locked past its timeout, read-only, an
// I/O error, no space) is kept, with the logs after it, until the store's
// refusal (TLMStoreRefusal, shared by the units of one store) says to try
// again; meanwhile no log of the unit is tried, and a log without room in
// memory goes where the refusal keeps it. Only a log stored or refused for
// good is completed. A batch answered 200 is deleted; a recoverable failure
// leaves it stored for the next launch; any other answer disables the unit
// and deletes its logs.
//
// All state lives on `logsDispatchQueue`: the public operations may be called
// from any thread and queue their work, except `checkPendingLogs`,
// `flushQueue` and the state getters, which belong to the queue. Own units
// through std::shared_ptr (queued work holds the unit weakly).
class TLMChannelUnitDefault final : public TLMChannelUnitProtocol,
                                    public std::enable_shared_from_this<TLMChannelUnitDefault> {
 public:
  static constexpr const char* kStartTimerKey = "ChannelStartTimer";

  TLMChannelUnitDefault(std::shared_ptr<TLMIngestionProtocol> ingestion,
                        std::shared_ptr<TLMStorage> storage,
                        TLMChannelUnitConfiguration configuration,
                        std::shared_ptr<dispatch::Queue> logsDispatchQueue,
                        TLMChannelEnvironment environment,
                        std::shared_ptr<TLMStoreRefusal> refusal = nullptr);
  // Wakes producers waiting for room; logs still waiting are kept on disk
  // (without a spill: dropped, each with a line that says so).
  ~TLMChannelUnitDefault() override;

  // TLMEnable, TLMChannelProtocol, TLMChannelUnitProtocol.
  void setEnabled(bool enabled, bool deleteDataOnDisabled) override;
  // Synchronous, so that a log enqueued right after reaches the delegate.
  void addDelegate(const std::shared_ptr<TLMChannelDelegate>& delegate) override;
  void removeDelegate(const std::shared_ptr<TLMChannelDelegate>& delegate) override;
  void pauseWithIdentifyingObject(const TLMIdentifyingObject& object) override;
  void resumeWithIdentifyingObject(const TLMIdentifyingObject& object) override;
  // Producers wait while the logs waiting to be stored hold the waiting
  // bound, at most TLMStoreRefusal::kStallLimit over a stall; on the unit's
  // queue the log is stored at once instead. Without room in a stall the log
  // is kept on disk or dropped (its `done` says which).
  void enqueueItem(const TLMLogPtr& log, std::uint64_t flags,
                   TLMEnqueueHandlers handlers = {}) override;
  void pauseSendingLogsWithToken(const std::string& token) override;
  void resumeSendingLogsWithToken(const std::string& token) override;
  void checkPendingLogs() override;
  const TLMChannelUnitConfiguration& configuration() const override { return configuration_; }
  const std::shared_ptr<dispatch::Queue>& logsDispatchQueue() const override { return queue_; }

  // Counts what the store already holds for the group (logs of earlier runs
  // that could not be sent), then checks pending logs: they go out without
  // waiting for a new log. Once, when the unit is added. On the queue.
  void checkStoredLogs();
  // Loads and sends batches until the store has no more or the in-flight
  // limit is reached. On the queue.
  void flushQueue();
  // Deletes the in-flight batches and the group's stored logs, reporting each
  // stored log to the delegates as failed with `error`. Queued.
  void deleteAllLogsWithError(const base::Error& error);

  // "ChannelStartTimer:<group id>".
  std::string oldestPendingLogTimestampKey() const;
  const std::shared_ptr<TLMIngestionProtocol>& ingestion() const { return ingestion_; }
  const std::shared_ptr<TLMStorage>& storage() const { return storage_; }

  // Logs the store could not take yet, kept for the next try. On the queue.
  std::size_t retryingCount() const { return retrying_.size(); }

  // Most memory, in bytes, that logs enqueued and not yet stored may hold;
  // producers wait for room above it.
  static constexpr std::size_t kDefaultWaitingBytesLimit = std::size_t{4} << 20;
  // Most of that stored in one transaction.
  static constexpr std::size_t kTransactionBytesLimit = std::size_t{1} << 20;
  void setWaitingBytesLimit(std::size_t bytes);
  // The refusal the unit follows (its own unless given one).
  const std::shared_ptr<TLMStoreRefusal>& storeRefusal() const { return refusal_; }
  // For a quit: from now on no producer waits, a wait for another
  // connection's lock ends kQuitLockWait after, and a last task stores what
  // waits or, while the store refuses, keeps it on disk. Any thread.
  void quit();
  static constexpr std::chrono::milliseconds kQuitLockWait{250};
  // Virtual time moved: producers waiting for room look at the clock again.
  void clockMoved();
  const TLMWaitingLogs& waitingLogs() const { return *waiting_; }
  // Memory held by logs enqueued and not yet taken by the queue, as counted
  // against the limit. Any thread.
  std::size_t waitingBytes() const;

  // State, read on the queue.
  bool isEnabled() const { return enabled_; }
  bool isPaused() const { return paused_; }
  bool discardLogs() const { return discardLogs_; }
  std::uint64_t itemsCount() const { return itemsCount_; }
  const std::vector<std::string>& pendingBatchIds() const { return pendingBatchIds_; }
  bool availableBatchFromStorage() const { return availableBatchFromStorage_; }
  bool pendingBatchQueueFull() const { return pendingBatchQueueFull_; }
  const std::set<std::string>& pausedTargetKeys() const { return pausedTargetKeys_; }

 private:
  using Waiting = TLMWaitingLogs::Entry;

  // Runs `work` on the queue while the unit lives, after the logs enqueued
  // before it.
  void onQueue(std::function<void(TLMChannelUnitDefault&)> work);

  // Stores the logs enqueued before sequence `upTo`, in transactions of at
  // most kTransactionBytesLimit. On the queue.
  void storeWaiting(std::uint64_t upTo);
  // Queues a task that stores what waits.
  void postStoreWaiting();
  // Completes a log the unit is through with: the delegates, then its
  // enqueuer; its room is free.
  void complete(Waiting& waiting, TLMLogOutcome outcome);
  // Keeps a log without room on disk, or drops and counts it; its enqueuer
  // hears on the queue. Any thread.
  void keepOnDisk(Waiting waiting);
  // The quit's last task. On the queue.
  void finishAtQuit();
  std::shared_ptr<TLMLogSpill> logSpill() const { return refusal_->logSpill(); }
  // Filters the log, or adds it to the logs to store.
  void acceptOnQueue(Waiting waiting);
  // Stores the logs accepted since the last call, together, then completes
  // their enqueueing in order. Those the store cannot take now wait for the
  // next try, and so do all accepted after them until it succeeds.
  void savePending();
  // Moves the logs accepted to those kept for the next try.
  void keepForNextTry();
  // The unit began to keep logs for the next try: says so, and follows the
  // refusal's tries.
  void startedKeeping();
  // The refusal's try: the kept logs first, then what waits.
  void retryStoring();
  std::uint64_t resolveFlushInterval();
  void startTimer(std::uint64_t seconds);
  void resetTimer();
  void sendLogContainer(const std::shared_ptr<TLMLogContainer>& container);
  void batchAnswered(const std::string& batchId, const std::shared_ptr<TLMLogContainer>& container,
                     const std::optional<TLMHttpResponse>& response,
                     const std::optional<base::Error>& error);
  void setEnabledSync(bool enabled, bool deleteDataOnDisabled);
  void pauseWithIdentifyingObjectSync(const TLMIdentifyingObject& object);
  void resumeWithIdentifyingObjectSync(const TLMIdentifyingObject& object);
  void deleteAllLogsWithErrorSync(const base::Error& error);
  void notifyFailureBeforeSendingForItem(const TLMLogPtr& log, const base::Error& error);
  // True while an object in the pause lane is alive (dead ones are dropped).
  bool pauseLaneHoldsLiveObject();

  const TLMChannelUnitConfiguration configuration_;
  const std::shared_ptr<dispatch::Queue> queue_;
  const std::shared_ptr<TLMIngestionProtocol> ingestion_;
  const std::shared_ptr<TLMStorage> storage_;
  const TLMChannelEnvironment environment_;
  const std::shared_ptr<TLMStoreRefusal> refusal_;
  TLMChannelDelegateSet delegates_;

  // Queue-confined state.
  dispatch::TimerHandle timer_;
  // Logs accepted on the queue and not yet stored: those enqueued one after
  // another are stored in one go, before any other work of the unit runs.
  std::vector<Waiting> pendingSaves_;
  // In storeWaiting: a log enqueued on the queue meanwhile waits for it.
  bool storingWaiting_ = false;
  // Accepted logs the store could not take yet, oldest first. While there
  // are any, newer logs stay among the waiting ones, within their bound.
  std::vector<Waiting> retrying_;
  // The refusal asks this unit to try: it kept logs once.
  bool followsTries_ = false;
  // Logs enqueued and not yet taken by the queue (any thread). Shared with
  // the producers waiting in it, which the unit's end wakes.
  const std::shared_ptr<TLMWaitingLogs> waiting_;
  std::uint64_t itemsCount_ = 0;
  std::vector<std::string> pendingBatchIds_;
  bool availableBatchFromStorage_ = false;
  bool pendingBatchQueueFull_ = false;
  bool enabled_ = true;
  bool paused_ = false;
  bool discardLogs_ = false;
  std::vector<std::weak_ptr<const void>> pausedIdentifyingObjects_;
  std::set<std::string> pausedTargetKeys_;
};

}  // namespace tlm
