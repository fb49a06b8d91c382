#pragma once

#include <chrono>
#include <memory>

#include "dispatch/clock.h"
#include "dispatch/queue.h"
#include "rx/disposable.h"

namespace wendrix {

class DefaultsStorage;

// Writes the changes of the layouts kept for the run as soon as the store
// takes them: while any are kept, tries every `interval` on the main queue,
// and stops once none are (an idle agent has no timer). A try that fails
// again tells nobody: the user heard of it at the change. Main thread only.
class KeptLayoutsRetry {
 public:
  static constexpr dispatch::Duration kInterval = std::chrono::seconds(10);

  // Follows the saved layouts of `storage` from now on.
  KeptLayoutsRetry(dispatch::Queue& mainQueue, std::shared_ptr<DefaultsStorage> storage,
                   dispatch::Duration interval = kInterval);
  ~KeptLayoutsRetry();
  KeptLayoutsRetry(const KeptLayoutsRetry&) = delete;
  KeptLayoutsRetry& operator=(const KeptLayoutsRetry&) = delete;

  // Whether a try is due.
  bool isScheduled() const { return timer_.valid() && !timer_.cancelled(); }

 private:
  // Each write of the layouts, taken or refused: starts or stops the tries.
  void layoutsWritten();
  void schedule();
  void retry();

  dispatch::Queue& mainQueue_;
  std::shared_ptr<DefaultsStorage> storage_;
  dispatch::Duration interval_;
  dispatch::TimerHandle timer_;
  rx::Disposable subscription_;
};

}  // namespace wendrix
