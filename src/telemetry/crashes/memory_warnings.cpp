/*
 * Keeps a memory-warning flag in the settings store across runs. record sets it; takeLastSession
 * reads it into receivedInLastSession_ and removes it; forget removes it without reading. The
 * observation token is held under the mutex, and dropping it ends the watch.
 */
#include "telemetry/crashes/memory_warnings.h"

#include <utility>

#include "telemetry/core/logger.h"
#include "telemetry/crashes/error_log_formatter.h"

namespace tlm {

TLMCrashesMemoryWarnings::TLMCrashesMemoryWarnings(
    std::shared_ptr<TLMDarAvevedUserDefaults> settings)
    : settings_(std::move(settings)) {}

void TLMCrashesMemoryWarnings::watch(TLMMemoryPressureSource& source,
                                     std::function<void()> onWarning) {
  std::lock_guard lock(mutex_);
  token_ = source.observe(std::move(onWarning));
}

void TLMCrashesMemoryWarnings::stopWatching() {
  std::lock_guard lock(mutex_);
  token_.reset();
}

void TLMCrashesMemoryWarnings::record() {
  // No lock is taken, since only settings_ is touched and not the guarded fields.
  settings_->setObject(true, kSettingKey);
}

void TLMCrashesMemoryWarnings::takeLastSession() {
  std::lock_guard lock(mutex_);
  const auto stored = settings_->objectForKey(kSettingKey);
  const bool* flag = stored ? stored->getIf<bool>() : nullptr;
  // A missing key or a value that is not a bool counts as no warning.
  receivedInLastSession_ = flag && *flag;
  if (receivedInLastSession_) {
    TLM_LOG_DEBUG(kTLMCrashesLogTag,
                  "The application received a low memory warning in the last session.");
  }
  // The key is removed whether or not it was set, so the next run sees only warnings recorded
  // during this one.
  settings_->removeObjectForKey(kSettingKey);
}

void TLMCrashesMemoryWarnings::forget() {
  settings_->removeObjectForKey(kSettingKey);
}

bool TLMCrashesMemoryWarnings::receivedInLastSession() const {
  std::lock_guard lock(mutex_);
  return receivedInLastSession_;
}

}  // namespace tlm
