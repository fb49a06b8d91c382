#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/channel/channel_protocols.h"

namespace tlm {

// The logs enqueued on a unit and not yet taken by its queue, oldest first,
// with the memory they hold counted against a bound. Memory stays bounded by
// making producers wait for room, never by dropping a log: the queue takes
// them a transaction's worth at a time and every take wakes the waiters.
// Guarded by its own lock; any thread.
class TLMWaitingLogs {
 public:
  // A log waiting for the queue, with the text it will be stored as.
  struct Entry {
    TLMLogPtr log;
    std::string internalId;
    std::uint64_t flags = 0;
    std::string storedText;
    std::function<void(TLMLogOutcome outcome)> done;
    std::size_t bytes = 0;
    std::uint64_t sequence = 0;
  };
  struct Admitted {
    // The first log since the last `takeStarted`: the caller queues a take.
    bool postTake = false;
    // The waiting logs hold more than the bound (a log admitted without
    // waiting, on the queue itself): the caller stores them now.
    bool overBound = false;
  };

  // How long a producer waits while the queue takes nothing before it goes
  // past the bound (the queue stopped, or is stuck behind the producer).
  static constexpr std::chrono::seconds kStallLimit{5};

  explicit TLMWaitingLogs(std::size_t bytesLimit) : bytesLimit_(bytesLimit) {}

  // Adds `entry`, first waiting for room when `mayWait`. None once closed:
  // the entry comes back and the caller drops it. The entry counts as its
  // object and twice its text (the text and the store's copy of it), up to
  // the whole bound.
  std::optional<Admitted> admit(Entry& entry, bool mayWait);
  // Starts a queued take: answers the sequence it takes up to (the logs
  // admitted so far).
  std::uint64_t takeStarted();
  // The oldest logs admitted before sequence `upTo`, at least one and at
  // most `bytes` worth; they no longer count against the bound.
  std::vector<Entry> take(std::uint64_t upTo, std::size_t bytes);
  // The sequence the next admitted log gets.
  std::uint64_t nextSequence() const;
  // Wakes every waiting producer and refuses later logs; answers what still
  // waits.
  std::vector<Entry> close();

  void setBytesLimit(std::size_t bytes);
  std::size_t bytes() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  std::size_t bytesLimit_;
  std::uint64_t nextSequence_ = 0;
  std::uint64_t takes_ = 0;
  bool takePosted_ = false;
  // The queue took nothing for kStallLimit while a producer waited: no one
  // waits until it takes again.
  bool stalled_ = false;
  bool closed_ = false;
};

}  // namespace tlm
