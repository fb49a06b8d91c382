/*
 * Tracks a log store that refuses logs. Each refusal schedules a retry on the queue with a
 * doubling back-off and starts a stall. Each success resets the back-off and ends the stall. At a
 * retry, the registered try listeners run in order until one leads to another refusal, and any
 * listener that answers false is removed. Starting a stall wakes every registered waiting-logs
 * list so its producers stop waiting. Logs without room go to the log spill, and drops are counted
 * and reported in one line when the stall ends.
 */
#include "telemetry/channel/store_refusal.h"

#include <algorithm>
#include <utility>

#include "telemetry/channel/waiting_logs.h"
#include "telemetry/core/logger.h"

namespace tlm {

TLMStoreRefusal::TLMStoreRefusal(std::shared_ptr<dispatch::Queue> queue)
    : queue_(std::move(queue)) {}

bool TLMStoreRefusal::refusing() const {
  // After a quit, this stays true while a back-off is pending, even though no retry will clear it.
  return refusing_ || (quitting_.load() && retryDelay_.count() > 0);
}

void TLMStoreRefusal::refused() {
  refusing_ = true;
  const bool first = retryDelay_.count() == 0;
  // Successive refusals give 1, 2, 4, 8, 16, 32 s, then 60 s from there on.
  retryDelay_ = first ? std::chrono::seconds(1) : std::min(2 * retryDelay_, kLongestRetryDelay);
  startStall();
  if (!first) {
    TLM_LOG_DEBUG(kTLMLogTag, "The store still cannot take logs; next try in ", retryDelay_.count(),
                  " s.");
  }
  // Holds the object weakly, so a pending timer does not keep it alive. If the object is gone, the
  // timer does nothing.
  retryTimer_ = queue_->after(retryDelay_, [weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->tryAgain();
  });
}

void TLMStoreRefusal::tryAgain() {
  if (quitting_.load()) return;
  refusing_ = false;
  std::vector<std::function<bool()>> listeners;
  {
    std::lock_guard lock(mutex_);
    // Copied so the listeners run without the mutex and may themselves add listeners.
    listeners = tryListeners_;
  }
  std::vector<std::size_t> gone;
  // Stops as soon as a listener's work calls refused() and sets refusing_ again.
  for (std::size_t i = 0; i < listeners.size() && !refusing_; ++i)
    if (!listeners[i]()) gone.push_back(i);
  if (gone.empty()) return;
  // Listeners added meanwhile stay, after these.
  std::lock_guard lock(mutex_);
  // Erases from the back so the earlier indices stay valid. Listeners are only appended, so the
  // indices into the copy still match the list.
  for (auto i = gone.rbegin(); i != gone.rend(); ++i)
    tryListeners_.erase(tryListeners_.begin() + static_cast<std::ptrdiff_t>(*i));
}

void TLMStoreRefusal::took() {
  retryDelay_ = std::chrono::seconds(0);
  refusing_ = false;
  retryTimer_.cancel();
  // Only the took() that ends a stall reports drops and has the spill store what it kept.
  if (!stalled_.exchange(false)) return;
  noteDropped();
  // What was kept on disk meanwhile is stored now.
  if (const auto spill = logSpill()) queue_->async([spill] { spill->storeKept(); });
}

void TLMStoreRefusal::addTryListener(std::function<bool()> tryAgain) {
  std::lock_guard lock(mutex_);
  tryListeners_.push_back(std::move(tryAgain));
}

void TLMStoreRefusal::addWaitingLogs(const std::weak_ptr<TLMWaitingLogs>& waiting) {
  std::lock_guard lock(mutex_);
  std::erase_if(waitingLogs_, [](const auto& weak) { return weak.expired(); });
  waitingLogs_.push_back(waiting);
}

void TLMStoreRefusal::producerStalled() {
  startStall();
}

void TLMStoreRefusal::startStall() {
  // The exchange ensures only the call that starts a stall wakes the producers.
  if (!stalled_.exchange(true)) wakeProducers();
}

void TLMStoreRefusal::quit() {
  quitting_ = true;
  wakeProducers();
}

void TLMStoreRefusal::wakeProducers() {
  std::vector<std::shared_ptr<TLMWaitingLogs>> lists;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : waitingLogs_)
      if (auto list = weak.lock()) lists.push_back(std::move(list));
  }
  for (const auto& list : lists)
    list->wake();
}

void TLMStoreRefusal::setLogSpill(const std::shared_ptr<TLMLogSpill>& spill) {
  std::lock_guard lock(mutex_);
  spill_ = spill;
}

std::shared_ptr<TLMLogSpill> TLMStoreRefusal::logSpill() const {
  std::lock_guard lock(mutex_);
  return spill_.lock();
}

TLMLogOutcome TLMStoreRefusal::keepOnDisk(const TLMLogPtr& log, const std::string& internalId,
                                          std::uint64_t flags, const std::string& groupId) {
  const auto spill = logSpill();
  // Without a spill, every log reaching this point is dropped with this reason.
  std::optional<std::string> why = "no place on disk is given for them";
  if (spill) why = spill->keep(log, internalId, flags, groupId);
  if (!why) return TLMLogOutcome::keptOnDisk;
  std::lock_guard lock(mutex_);
  ++dropped_;
  // Only the latest reason is kept, so the warning line names the last one.
  dropReason_ = std::move(*why);
  return TLMLogOutcome::dropped;
}

void TLMStoreRefusal::noteDropped() {
  std::size_t dropped = 0;
  std::string why;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(dropped_, 0);
    why = dropReason_;
  }
  if (dropped == 0) return;
  TLM_LOG_WARNING(kTLMLogTag, "Dropped ", dropped,
                  " log(s) while the store refused logs: no room was left in memory, and on "
                  "disk ",
                  why, ".");
}

}  // namespace tlm
