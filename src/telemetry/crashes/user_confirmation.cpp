/*
 * Holds the application's confirmation handler behind a mutex, reads and writes the stored "always
 * send" answer in the settings, and runs the handler on the main thread when asked.
 */
#include "telemetry/crashes/user_confirmation.h"

#include <unistd.h>

#include <semaphore>
#include <utility>

namespace tlm {

TLMCrashesUserConfirmation::TLMCrashesUserConfirmation(
    std::shared_ptr<TLMDarAvevedUserDefaults> settings, std::shared_ptr<dispatch::Queue> mainQueue,
    std::function<bool()> isMainThread)
    : settings_(std::move(settings)),
      mainQueue_(std::move(mainQueue)),
      isMainThread_(std::move(isMainThread)) {}

TLMUserConfirmationHandler TLMCrashesUserConfirmation::handler() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the handler is called without the mutex held.
  return handler_;
}

void TLMCrashesUserConfirmation::setHandler(TLMUserConfirmationHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

bool TLMCrashesUserConfirmation::alwaysSend() const {
  const auto stored = settings_->objectForKey(kSettingKey);
  // Only a stored boolean true counts; a missing key or a value of another type reads as false.
  const bool* flag = stored ? stored->getIf<bool>() : nullptr;
  return flag && *flag;
}

void TLMCrashesUserConfirmation::storeAlwaysSend() {
  settings_->setObject(true, kSettingKey);
}

bool TLMCrashesUserConfirmation::askUser(
    const std::vector<std::shared_ptr<TLMErrorReport>>& reports) const {
  const TLMUserConfirmationHandler handler = this->handler();
  if (!handler) return false;
  const bool onMain = isMainThread_ ? isMainThread_() : ::gettid() == ::getpid();
  if (onMain) return handler(reports);
  // The handler runs on the main queue while this thread waits for it.
  auto done = std::make_shared<std::binary_semaphore>(0);
  // These are shared with the task, so both outlive this frame if the task is still releasing the
  // semaphore when the wait returns.
  auto answer = std::make_shared<bool>(false);
  mainQueue_->async([handler, reports, done, answer] {
    *answer = handler(reports);
    done->release();
  });
  done->acquire();
  return *answer;
}

}  // namespace tlm
