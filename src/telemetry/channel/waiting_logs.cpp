#include "telemetry/channel/waiting_logs.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tlm {

TLMWaitingLogs::Answer TLMWaitingLogs::admit(Entry& entry, bool mayWait) {
  constexpr std::size_t kLogObjectBytes = 256;
  // A waiting producer looks at the clock this often: the clock may be
  // virtual, and a wait is measured on it.
  constexpr std::chrono::milliseconds kClockLook{50};
  std::unique_lock lock(mutex_);
  entry.bytes = std::min(2 * entry.storedText.size() + kLogObjectBytes, bytesLimit_);
  const auto hasRoom = [&] { return bytes_ == 0 || bytes_ + entry.bytes <= bytesLimit_; };
  const auto noWait = [&] { return closed_ || refusal_->stalled() || hasRoom(); };
  if (mayWait && !noWait()) {
    const auto deadline = clock_.now() + TLMStoreRefusal::kStallLimit;
    while (!noWait()) {
      ++clockLooks_;
      if (clock_.now() >= deadline) {
        // Other producers, of this list too, are woken by the refusal.
        lock.unlock();
        refusal_->producerStalled();
        lock.lock();
        continue;
      }
      room_.wait_for(lock, kClockLook, noWait);
    }
  }
  Answer answer;
  if (closed_) {
    answer.admission = Admission::closed;
    return answer;
  }
  // The queue itself cannot wait for room it makes: its log goes over the
  // bound and is stored at once, unless the store refuses.
  if (!hasRoom() && (mayWait || refusal_->stalled())) {
    answer.admission = Admission::keepOnDisk;
    return answer;
  }
  entry.sequence = nextSequence_++;
  bytes_ += entry.bytes;
  entries_.push_back(std::move(entry));
  answer.postTake = !std::exchange(takePosted_, true);
  answer.overBound = bytes_ > bytesLimit_;
  return answer;
}

std::uint64_t TLMWaitingLogs::takeStarted() {
  std::lock_guard lock(mutex_);
  takePosted_ = false;
  return nextSequence_;
}

std::vector<TLMWaitingLogs::Entry> TLMWaitingLogs::take(std::uint64_t upTo, std::size_t bytes) {
  std::vector<Entry> taken;
  std::lock_guard lock(mutex_);
  std::size_t takenBytes = 0;
  while (!entries_.empty() && entries_.front().sequence < upTo &&
         (taken.empty() || takenBytes + entries_.front().bytes <= bytes)) {
    takenBytes += entries_.front().bytes;
    taken.push_back(std::move(entries_.front()));
    entries_.pop_front();
  }
  return taken;
}

void TLMWaitingLogs::release(std::size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard lock(mutex_);
    bytes_ -= std::min(bytes, bytes_);
  }
  room_.notify_all();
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

void TLMWaitingLogs::wake() {
  // Taken, so that a producer between its look and its wait hears it.
  { std::lock_guard lock(mutex_); }
  room_.notify_all();
}

void TLMWaitingLogs::setBytesLimit(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    bytesLimit_ = bytes;
  }
  room_.notify_all();
}

std::uint64_t TLMWaitingLogs::clockLooks() const {
  std::lock_guard lock(mutex_);
  return clockLooks_;
}

std::size_t TLMWaitingLogs::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tlm
