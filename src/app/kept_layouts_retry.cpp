#include "app/kept_layouts_retry.h"

#include <utility>

#include "analytics/track.h"
#include "storage/defaults_storage.h"
#include "storage/saved_layouts.h"

namespace wendrix {

KeptLayoutsRetry::KeptLayoutsRetry(dispatch::Queue& mainQueue,
                                   std::shared_ptr<DefaultsStorage> storage,
                                   dispatch::Duration interval)
    : mainQueue_(mainQueue), storage_(std::move(storage)), interval_(interval) {
  // Every change of the layouts, also a refused one, tells the stream once
  // it knows what it kept.
  subscription_ = storage_->savedLayoutsStream().subscribe(
      [this](const std::shared_ptr<const SavedLayouts>&) { layoutsWritten(); });
}

KeptLayoutsRetry::~KeptLayoutsRetry() {
  subscription_.dispose();
  timer_.cancel();
}

void KeptLayoutsRetry::layoutsWritten() {
  if (!storage_->hasKeptChanges()) {
    timer_.cancel();
  } else if (!isScheduled()) {
    schedule();
  }
}

void KeptLayoutsRetry::schedule() {
  // The timer is cancelled when this goes, so the task never outlives it.
  timer_ = mainQueue_.after(interval_, [this] { retry(); });
}

void KeptLayoutsRetry::retry() {
  timer_ = {};
  // The failure, told at the change already, is not sent again. Taken, the
  // stream tells the menus the layouts are stored; refused, it is not told
  // (nothing changed): the next try is set here.
  const Track::QuietErrors quiet;
  if (!storage_->storeKeptChanges()) schedule();
}

}  // namespace wendrix
