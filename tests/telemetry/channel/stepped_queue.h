#pragma once

// A queue on virtual time that any thread may post to, run by the test's
// thread (its own thread, as far as the queue can tell) when the test steps
// it. The clock may be read from any thread; the test can also move it
// without running anything, as if the queue were stuck in a long task.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "dispatch/queue.h"

namespace tlm::channeltest {

class SteppedQueue final : public dispatch::Queue {
 public:
  class AtomicClock final : public dispatch::Clock {
   public:
    dispatch::WallTime now() const override {
      return dispatch::WallTime(dispatch::WallTime::duration(ticks_.load()));
    }
    void advance(dispatch::Duration d) {
      ticks_ += std::chrono::duration_cast<dispatch::WallTime::duration>(d).count();
    }

   private:
    std::atomic<dispatch::WallTime::rep> ticks_{
        std::chrono::duration_cast<dispatch::WallTime::duration>(std::chrono::seconds(1714557600))
            .count()};
  };

  void async(dispatch::Task task) override { after(dispatch::Duration::zero(), std::move(task)); }
  dispatch::TimerHandle after(dispatch::Duration delay, dispatch::Task task) override {
    auto [handle, guarded] = dispatch::TimerHandle::wrap(std::move(task));
    std::lock_guard lock(mutex_);
    const auto due = clock_.now() + std::chrono::duration_cast<dispatch::WallTime::duration>(
                                        std::max(delay, dispatch::Duration::zero()));
    tasks_.emplace(std::make_pair(due, sequence_++), std::move(guarded));
    return handle;
  }
  const dispatch::Clock& clock() const override { return clock_; }
  bool isCurrentThread() const override { return std::this_thread::get_id() == driver_; }

  // Runs what is due now, including what that queues.
  void runUntilIdle() {
    for (;;) {
      dispatch::Task task;
      {
        std::lock_guard lock(mutex_);
        const auto first = tasks_.begin();
        if (first == tasks_.end() || first->first.first > clock_.now()) return;
        task = std::move(first->second);
        tasks_.erase(first);
      }
      task();
    }
  }
  // Moves time on by `d`, running each task at its time.
  void advance(dispatch::Duration d) {
    const auto target = clock_.now() + std::chrono::duration_cast<dispatch::WallTime::duration>(d);
    runUntilIdle();
    for (;;) {
      dispatch::WallTime next;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty() || tasks_.begin()->first.first > target) break;
        next = tasks_.begin()->first.first;
      }
      if (next > clock_.now()) clock_.advance(next - clock_.now());
      runUntilIdle();
    }
    if (target > clock_.now()) clock_.advance(target - clock_.now());
    runUntilIdle();
  }
  // Moves time on without running anything.
  void stall(dispatch::Duration d) { clock_.advance(d); }

 private:
  const std::thread::id driver_ = std::this_thread::get_id();
  AtomicClock clock_;
  std::mutex mutex_;
  std::map<std::pair<dispatch::WallTime, std::uint64_t>, dispatch::Task> tasks_;
  std::uint64_t sequence_ = 0;
};

}  // namespace tlm::channeltest
