#include "telemetry/channel/waiting_logs.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "telemetry/core/logger.h"

namespace tlm {

std::optional<TLMWaitingLogs::Admitted> TLMWaitingLogs::admit(Entry& entry, bool mayWait) {
  constexpr std::size_t kLogObjectBytes = 256;
  bool stalledNow = false;
  Admitted admitted;
  {
    std::unique_lock lock(mutex_);
    entry.bytes = std::min(2 * entry.storedText.size() + kLogObjectBytes, bytesLimit_);
    const auto hasRoom = [&] {
      return closed_ || stalled_ || bytes_ == 0 || bytes_ + entry.bytes <= bytesLimit_;
    };
    while (mayWait && !hasRoom()) {
      const std::uint64_t takes = takes_;
      if (!room_.wait_for(lock, kStallLimit, [&] { return hasRoom() || takes_ != takes; })) {
        stalled_ = stalledNow = true;
      }
    }
    if (closed_) return std::nullopt;
    entry.sequence = nextSequence_++;
    bytes_ += entry.bytes;
    entries_.push_back(std::move(entry));
    admitted.postTake = !std::exchange(takePosted_, true);
    admitted.overBound = bytes_ > bytesLimit_;
  }
  if (stalledNow) {
    TLM_LOG_WARNING(kTLMLogTag, "The log queue took no log for ", kStallLimit.count(),
                    " s; logs wait beyond the memory bound until it takes one.");
  }
  return admitted;
}

std::uint64_t TLMWaitingLogs::takeStarted() {
  std::lock_guard lock(mutex_);
  takePosted_ = false;
  return nextSequence_;
}

std::vector<TLMWaitingLogs::Entry> TLMWaitingLogs::take(std::uint64_t upTo, std::size_t bytes) {
  std::vector<Entry> taken;
  {
    std::lock_guard lock(mutex_);
    std::size_t takenBytes = 0;
    while (!entries_.empty() && entries_.front().sequence < upTo &&
           (taken.empty() || takenBytes + entries_.front().bytes <= bytes)) {
      takenBytes += entries_.front().bytes;
      taken.push_back(std::move(entries_.front()));
      entries_.pop_front();
    }
    if (taken.empty()) return taken;
    bytes_ -= takenBytes;
    ++takes_;
    stalled_ = false;
  }
  room_.notify_all();
  return taken;
}

std::uint64_t TLMWaitingLogs::nextSequence() const {
  std::lock_guard lock(mutex_);
  return nextSequence_;
}

std::vector<TLMWaitingLogs::Entry> TLMWaitingLogs::close() {
  std::vector<Entry> left;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    left.assign(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
    entries_.clear();
    bytes_ = 0;
  }
  room_.notify_all();
  return left;
}

void TLMWaitingLogs::setBytesLimit(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    bytesLimit_ = bytes;
  }
  room_.notify_all();
}

std::size_t TLMWaitingLogs::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tlm
