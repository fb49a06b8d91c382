#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/queue.h"
#include "telemetry/channel/channel_protocols.h"
#include "telemetry/channel/log_spill.h"

namespace tlm {

class TLMWaitingLogs;

// What the channel does while the log store refuses logs for a reason that
// passes (busy or locked, read-only, an I/O error, no space): one per store,
// shared by the units that store in it.
//
// After a refusal no store work is tried until the next try, after a
// back-off of 1 s doubling to kLongestRetryDelay; then the units that keep
// logs are asked to try, in turn, until one is refused again. In a stall (the
// store refuses, or a producer waited kStallLimit for room) no producer waits
// for room: a log without room is kept on disk through the log spill, and
// past the spill's bound dropped and counted, in one warning line per stall.
// The stall ends when the store takes logs, and what was kept on disk is
// stored then. A quit ends the tries and the waits for good.
//
// The tries run on the units' queue; the stall, the quit, the spill and the
// drop count may be used from any thread. Own it through std::shared_ptr.
class TLMStoreRefusal : public std::enable_shared_from_this<TLMStoreRefusal> {
 public:
  // The longest wait between two tries of a store that refuses logs.
  static constexpr std::chrono::seconds kLongestRetryDelay{60};
  // The longest a producer waits for room over a whole stall.
  static constexpr std::chrono::seconds kStallLimit{5};

  explicit TLMStoreRefusal(std::shared_ptr<dispatch::Queue> queue);
  TLMStoreRefusal(const TLMStoreRefusal&) = delete;
  TLMStoreRefusal& operator=(const TLMStoreRefusal&) = delete;

  // On the queue. Whether store work is to be skipped: the store refused and
  // the next try has not come (or a quit came).
  bool refusing() const;
  // The store refused logs: the next try comes after the back-off, which
  // doubles on each refusal in a row; a stall starts.
  void refused();
  // The store took logs: the back-off starts over and a stall ends, with its
  // line; what was kept on disk in it is stored now.
  void took();
  // The wait until the next try (zero while the store is not refusing).
  std::chrono::seconds retryDelay() const { return retryDelay_; }
  // `tryAgain` runs at each try, in the order given, while it answers true
  // and the store is not refusing again; answering false drops it (its
  // owner is gone).
  void addTryListener(std::function<bool()> tryAgain);

  // Any thread. Producers of `waiting` stop waiting when a stall starts or
  // a quit comes. Held weakly.
  void addWaitingLogs(const std::weak_ptr<TLMWaitingLogs>& waiting);
  // No producer waits for room now.
  bool stalled() const { return stalled_.load() || quitting_.load(); }
  // A producer waited kStallLimit for room: a stall starts.
  void producerStalled();
  // From now on nothing waits and nothing is tried again.
  void quit();
  bool quitting() const { return quitting_.load(); }

  // Any thread. Where logs without room go in a stall; held weakly, as its
  // owner (a service) holds the channel.
  void setLogSpill(const std::shared_ptr<TLMLogSpill>& spill);
  std::shared_ptr<TLMLogSpill> logSpill() const;
  // Keeps the log on disk, or drops and counts it: answers which.
  TLMLogOutcome keepOnDisk(const TLMLogPtr& log, const std::string& internalId, std::uint64_t flags,
                           const std::string& groupId);
  // Writes the line of the logs dropped so far, if any, and counts anew.
  void noteDropped();

 private:
  void startStall();
  void wakeProducers();
  void tryAgain();

  const std::shared_ptr<dispatch::Queue> queue_;
  // Queue-confined.
  bool refusing_ = false;
  std::chrono::seconds retryDelay_{0};
  dispatch::TimerHandle retryTimer_;
  std::vector<std::function<bool()>> tryListeners_;
  // Any thread.
  std::atomic<bool> stalled_{false};
  std::atomic<bool> quitting_{false};
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<TLMWaitingLogs>> waitingLogs_;
  std::weak_ptr<TLMLogSpill> spill_;
  std::size_t dropped_ = 0;
  std::string dropReason_;
};

}  // namespace tlm
