#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/clock.h"
#include "telemetry/channel/channel_protocols.h"
#include "telemetry/channel/store_refusal.h"

namespace tlm {

// The logs enqueued on a unit and not yet through with the store, oldest
// first, with the memory they hold counted against a bound until they leave
// (stored, refused, or kept on disk). Producers wait for room while the
// queue makes it, unless the store's refusal is in a stall or a quit came
// (then a log without room is kept on disk instead); a producer that waited
// TLMStoreRefusal::kStallLimit starts a stall. So memory stays within the
// bound, and a producer waits at most the stall limit over a whole stall.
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
  enum class Admission {
    // In memory: `postTake` and `overBound` say what the caller does next.
    admitted,
    // No room, in a stall: the caller keeps the log on disk.
    keepOnDisk,
    // The unit went: the caller drops the log.
    closed,
  };
  struct Answer {
    Admission admission = Admission::admitted;
    // The first log since the last `takeStarted`: the caller queues a take.
    bool postTake = false;
    // The waiting logs hold more than the bound (a log admitted without
    // waiting, on the queue itself): the caller stores them now.
    bool overBound = false;
  };

  // `clock` measures the producers' waits (virtual in tests, which wake
  // them by `wake`); `refusal` says when no producer waits.
  TLMWaitingLogs(std::size_t bytesLimit, const dispatch::Clock& clock,
                 std::shared_ptr<TLMStoreRefusal> refusal)
      : bytesLimit_(bytesLimit), clock_(clock), refusal_(std::move(refusal)) {}

  // Adds `entry`, first waiting for room when `mayWait` and not in a stall.
  // The entry counts as its object and twice its text (the text and the
  // store's copy of it), up to the whole bound. Unless admitted, the entry
  // stays with the caller.
  Answer admit(Entry& entry, bool mayWait);
  // Starts a queued take: answers the sequence it takes up to (the logs
  // admitted so far).
  std::uint64_t takeStarted();
  // The oldest logs admitted before sequence `upTo`, at least one and at
  // most `bytes` worth. They count against the bound until `release`d.
  std::vector<Entry> take(std::uint64_t upTo, std::size_t bytes);
  // Logs taken are through with the store (or kept on disk): their room is free.
  void release(std::size_t bytes);
  // The sequence the next admitted log gets.
  std::uint64_t nextSequence() const;
  // Wakes every waiting producer and refuses later logs; answers what still
  // waits.
  std::vector<Entry> close();

  // Waiting producers look at the refusal and the clock again.
  void wake();

  void setBytesLimit(std::size_t bytes);
  std::size_t bytes() const;
  // How often a waiting producer looked at the clock, so far: lets a test
  // move virtual time one step at a time as the producers see it.
  std::uint64_t clockLooks() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  std::size_t bytesLimit_;
  const dispatch::Clock& clock_;
  std::uint64_t nextSequence_ = 0;
  const std::shared_ptr<TLMStoreRefusal> refusal_;
  bool takePosted_ = false;
  std::uint64_t clockLooks_ = 0;
  bool closed_ = false;
};

}  // namespace tlm
