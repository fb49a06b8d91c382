#include "app/kept_layouts_retry.h"

#include <utility>

#include "storage/defaults_storage.h"

namespace wendrix {

KeptLayoutsRetry::KeptLayoutsRetry(dispatch::Queue& mainQueue,
                                   std::shared_ptr<DefaultsStorage> storage,
                                   dispatch::Duration interval)
    : mainQueue_(mainQueue), storage_(std::move(storage)), interval_(interval) {}

KeptLayoutsRetry::~KeptLayoutsRetry() {
  timer_.cancel();
}

void KeptLayoutsRetry::writeRefused() {
  // Called inside the refused write, which holds its change kept already.
  if (isScheduled() || !storage_->hasKeptChanges()) return;
  schedule();
}

void KeptLayoutsRetry::schedule() {
  // The timer is cancelled when this goes, so the task never outlives it.
  timer_ = mainQueue_.after(interval_, [this] { retry(); });
}

void KeptLayoutsRetry::retry() {
  timer_ = {};
  // A write that succeeded since took the kept changes with it.
  if (!storage_->hasKeptChanges()) return;
  // Refused again: the next try (the failure handler may have set it
  // already). Else the layouts stream tells the menus they are stored.
  if (!storage_->storeKeptChanges() && !isScheduled()) schedule();
}

}  // namespace wendrix
