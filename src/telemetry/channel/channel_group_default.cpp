/*
 * Implements the default channel group. It holds one ingestion, one storage, one serial dispatch
 * queue and one store refusal, and makes channel units that share all four. The group registers
 * itself as a delegate of every unit it makes and forwards each unit event to its own delegates,
 * so analytics targets and the session tracker see logs from all units. Group-wide switches reach
 * the ingestion first and then each unit; the ingestion's effective state combines the last
 * requested switch with a separate ingestion-disabled flag. A storage size limit, once the storage
 * accepts it, also applies to the log spill held by the refusal. The unit list, that limit and
 * both ingestion flags share mutex_.
 */
#include "telemetry/channel/channel_group_default.h"

#include <algorithm>
#include <utility>

#include "dispatch/serial_queue.h"
#include "telemetry/channel/log_spill.h"
#include "telemetry/ingestion/dar_aveved_ingestion.h"
#include "telemetry/storage/log_db_storage.h"

namespace tlm {

// refusal_ is built from the member queue_, so it must be declared after queue_.
TLMChannelGroupDefault::TLMChannelGroupDefault(std::shared_ptr<TLMIngestionProtocol> ingestion,
                                               std::shared_ptr<TLMStorage> storage,
                                               std::shared_ptr<dispatch::Queue> logsDispatchQueue,
                                               TLMChannelEnvironment environment)
    : ingestion_(std::move(ingestion)),
      storage_(std::move(storage)),
      queue_(std::move(logsDispatchQueue)),
      environment_(std::move(environment)),
      refusal_(std::make_shared<TLMStoreRefusal>(queue_)) {}

// Default wiring: HTTP ingestion from the client, log URL and install id, a log database in the
// data directory, and a serial queue labelled kQueueLabel.
std::shared_ptr<TLMChannelGroupDefault> TLMChannelGroupDefault::make(
    std::shared_ptr<TLMHttpClientProtocol> httpClient, const std::string& installId,
    const std::string& logUrl, const std::filesystem::path& dataDirectory,
    std::shared_ptr<TLMTargetTokenEncrypter> targetTokenEncrypter,
    TLMChannelEnvironment environment) {
  auto ingestion = TLMDarAvevedIngestion::make(std::move(httpClient), logUrl, installId);
  auto storage = std::make_shared<TLMLogDBStorage>(dataDirectory, std::move(targetTokenEncrypter));
  auto queue = std::make_shared<dispatch::SerialQueue>(kQueueLabel);
  return std::make_shared<TLMChannelGroupDefault>(std::move(ingestion), std::move(storage),
                                                  std::move(queue), std::move(environment));
}

// Units.

std::shared_ptr<TLMChannelUnitProtocol> TLMChannelGroupDefault::addChannelUnitWithConfiguration(
    const TLMChannelUnitConfiguration& configuration) {
  // A null ingestion means the group's own.
  return addChannelUnitWithConfiguration(configuration, nullptr);
}

std::shared_ptr<TLMChannelUnitProtocol> TLMChannelGroupDefault::addChannelUnitWithConfiguration(
    const TLMChannelUnitConfiguration& configuration,
    std::shared_ptr<TLMIngestionProtocol> ingestion) {
  if (!ingestion) ingestion = ingestion_;
  // Every unit shares the storage, queue, environment and refusal; only the ingestion can differ.
  auto unit = std::make_shared<TLMChannelUnitDefault>(std::move(ingestion), storage_, configuration,
                                                      queue_, environment_, refusal_);
  // Registered at once, not through the queue: a log enqueued right after
  // must already be prepared and routed by the group's delegates.
  unit->addDelegate(shared_from_this());
  std::weak_ptr<TLMChannelUnitDefault> weak = unit;
  // Stored logs are checked later on the queue; the weak capture skips a unit dropped before the
  // task runs.
  queue_->async([weak] {
    if (auto live = weak.lock()) live->checkStoredLogs();
  });
  {
    std::lock_guard lock(mutex_);
    channels_.push_back(unit);
  }
  // Outside the lock: a delegate may add further units from here.
  delegates_.forEach(
      [&](TLMChannelDelegate& delegate) { delegate.didAddChannelUnit(*this, unit); });
  return unit;
}

std::shared_ptr<TLMChannelUnitProtocol> TLMChannelGroupDefault::channelUnitForGroupId(
    const std::string& groupId) const {
  std::lock_guard lock(mutex_);
  for (const auto& unit : channels_) {
    // The first unit with the group id wins; the result is null when none has it.
    if (unit->configuration().groupId() == groupId) return unit;
  }
  return nullptr;
}

std::vector<std::shared_ptr<TLMChannelUnitDefault>> TLMChannelGroupDefault::channels() const {
  std::lock_guard lock(mutex_);
  // Returns a copy so callers such as quit and setEnabled iterate without holding mutex_.
  return channels_;
}

void TLMChannelGroupDefault::setMaxStorageSize(std::int64_t sizeInBytes,
                                               std::function<void(bool)> completionHandler) {
  std::weak_ptr<TLMChannelGroupDefault> weak = shared_from_this();
  // The storage pointer is captured by value; a group without storage reports false.
  queue_->async([weak, storage = storage_, sizeInBytes, handler = std::move(completionHandler)] {
    if (!storage) {
      if (handler) handler(false);
      return;
    }
    // The limit is recorded and passed to the spill only when the storage accepted it and the
    // group still exists.
    storage->setMaxStorageSize(sizeInBytes, [weak, sizeInBytes, handler](bool set) {
      // Logs kept on disk never take more room than the store may.
      if (const auto self = weak.lock(); self && set) {
        std::shared_ptr<TLMLogSpill> spill;
        {
          std::lock_guard lock(self->mutex_);
          self->storageSizeLimit_ = sizeInBytes;
        }
        spill = self->refusal_->logSpill();
        // Negative sizes clamp to 0 for the spill; for example, -5 becomes 0.
        if (spill)
          spill->setBytesLimit(static_cast<std::uint64_t>(std::max<std::int64_t>(0, sizeInBytes)));
      }
      // Reached even when the group is gone or the storage refused, and passes on the storage's
      // answer.
      if (handler) handler(set);
    });
  });
}

void TLMChannelGroupDefault::setLogSpill(const std::shared_ptr<TLMLogSpill>& spill) {
  // The new spill first gets the limit last accepted by the storage and is then handed to the
  // refusal; a null spill is passed on as well.
  std::int64_t limit = 0;
  {
    std::lock_guard lock(mutex_);
    limit = storageSizeLimit_;
  }
  if (spill) spill->setBytesLimit(static_cast<std::uint64_t>(std::max<std::int64_t>(0, limit)));
  refusal_->setLogSpill(spill);
}

void TLMChannelGroupDefault::quit() {
  for (const auto& unit : channels())
    unit->quit();
}

std::string TLMChannelGroupDefault::logUrl() const {
  // Empty when the ingestion is not HTTP.
  const auto http = std::dynamic_pointer_cast<TLMHttpIngestion>(ingestion_);
  return http ? http->baseURL() : std::string();
}

void TLMChannelGroupDefault::setLogUrl(const std::string& logUrl) {
  if (const auto http = std::dynamic_pointer_cast<TLMHttpIngestion>(ingestion_))
    http->setBaseURL(logUrl);
}

std::string TLMChannelGroupDefault::appSecret() const {
  // Only this ingestion type has an app secret; any other yields an empty string.
  const auto own = std::dynamic_pointer_cast<TLMDarAvevedIngestion>(ingestion_);
  return own ? own->appSecret() : std::string();
}

void TLMChannelGroupDefault::setAppSecret(const std::string& appSecret) {
  if (const auto own = std::dynamic_pointer_cast<TLMDarAvevedIngestion>(ingestion_))
    own->setAppSecret(appSecret);
}

// Group-wide switches.

void TLMChannelGroupDefault::addDelegate(const std::shared_ptr<TLMChannelDelegate>& delegate) {
  delegates_.add(delegate);
}

void TLMChannelGroupDefault::removeDelegate(const std::shared_ptr<TLMChannelDelegate>& delegate) {
  delegates_.remove(delegate);
}

void TLMChannelGroupDefault::setIngestionDisabled(bool disabled) {
  // Its sends are dropped unanswered: the units keep their logs stored and
  // stop at their limit of unanswered batches, without an error each time.
  if (const auto http = std::dynamic_pointer_cast<TLMHttpIngestion>(ingestion_))
    http->setDropsSendsWhileDisabled(disabled);
  // Re-applies the last requested state. Requested on with the flag set gives the ingestion off;
  // clearing the flag later turns it back on.
  bool requested = false;
  {
    std::lock_guard lock(mutex_);
    ingestionDisabled_ = disabled;
    requested = ingestionRequested_;
  }
  switchIngestion(requested, false);
}

// Records the request even when the disabled flag blocks it, so that clearing the flag can restore
// it.
void TLMChannelGroupDefault::switchIngestion(bool enabled, bool deleteDataOnDisabled) {
  bool disabled = false;
  {
    std::lock_guard lock(mutex_);
    ingestionRequested_ = enabled;
    disabled = ingestionDisabled_;
  }
  // Without an ingestion, the request is only recorded.
  if (ingestion_) ingestion_->setEnabled(enabled && !disabled, deleteDataOnDisabled);
}

void TLMChannelGroupDefault::setEnabled(bool enabled, bool deleteDataOnDisabled) {
  // The ingestion switches first, then each unit, and then the delegates are told.
  switchIngestion(enabled, deleteDataOnDisabled);
  for (const auto& unit : channels())
    unit->setEnabled(enabled, deleteDataOnDisabled);
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didSetEnabled(*this, enabled, deleteDataOnDisabled);
  });
}

void TLMChannelGroupDefault::pauseWithIdentifyingObject(const TLMIdentifyingObject& object) {
  // Turns the shared ingestion off for the whole group, not only for the object's logs; each unit
  // then pauses the object.
  switchIngestion(false, false);
  for (const auto& unit : channels())
    unit->pauseWithIdentifyingObject(object);
}

void TLMChannelGroupDefault::resumeWithIdentifyingObject(const TLMIdentifyingObject& object) {
  // Turns the ingestion back on unless the disabled flag holds it off.
  switchIngestion(true, false);
  for (const auto& unit : channels())
    unit->resumeWithIdentifyingObject(object);
}

// Forwarding of unit events.

void TLMChannelGroupDefault::prepareLog(TLMChannelProtocol& channel, const TLMLogPtr& log) {
  // Each unit event reaches every group delegate in turn.
  delegates_.forEach([&](TLMChannelDelegate& delegate) { delegate.prepareLog(channel, log); });
}

void TLMChannelGroupDefault::didPrepareLog(TLMChannelProtocol& channel, const TLMLogPtr& log,
                                           const std::string& internalId, std::uint64_t flags) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didPrepareLog(channel, log, internalId, flags);
  });
}

void TLMChannelGroupDefault::didCompleteEnqueueingLog(TLMChannelProtocol& channel,
                                                      const TLMLogPtr& log,
                                                      const std::string& internalId,
                                                      TLMLogOutcome outcome) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didCompleteEnqueueingLog(channel, log, internalId, outcome);
  });
}

void TLMChannelGroupDefault::willSendLog(TLMChannelProtocol& channel, const TLMLogPtr& log) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) { delegate.willSendLog(channel, log); });
}

void TLMChannelGroupDefault::didSucceedSendingLog(TLMChannelProtocol& channel,
                                                  const TLMLogPtr& log) {
  delegates_.forEach(
      [&](TLMChannelDelegate& delegate) { delegate.didSucceedSendingLog(channel, log); });
}

void TLMChannelGroupDefault::didFailSendingLog(TLMChannelProtocol& channel, const TLMLogPtr& log,
                                               const std::optional<base::Error>& error) {
  delegates_.forEach(
      [&](TLMChannelDelegate& delegate) { delegate.didFailSendingLog(channel, log, error); });
}

void TLMChannelGroupDefault::didSetEnabled(TLMChannelProtocol& channel, bool enabled,
                                           bool deleteDataOnDisabled) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didSetEnabled(channel, enabled, deleteDataOnDisabled);
  });
}

void TLMChannelGroupDefault::didPauseWithIdentifyingObject(TLMChannelProtocol& channel,
                                                           const TLMIdentifyingObject& object) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didPauseWithIdentifyingObject(channel, object);
  });
}

void TLMChannelGroupDefault::didResumeWithIdentifyingObject(TLMChannelProtocol& channel,
                                                            const TLMIdentifyingObject& object) {
  delegates_.forEach([&](TLMChannelDelegate& delegate) {
    delegate.didResumeWithIdentifyingObject(channel, object);
  });
}

bool TLMChannelGroupDefault::willStoreLogs(TLMChannelUnitProtocol& unit) {
  // With no agreement the unit is told no; otherwise the delegates returned are kept so that
  // didStoreLogs reaches exactly them.
  auto agreed = TLMAskWillStoreLogs(delegates_.snapshot(), unit);
  if (!agreed) return false;
  storing_ = std::move(*agreed);
  return true;
}

void TLMChannelGroupDefault::didStoreLogs(TLMChannelUnitProtocol& unit) {
  // std::exchange empties storing_ first, so each kept delegate hears once and a repeated call
  // reaches none.
  for (const auto& delegate : std::exchange(storing_, {}))
    delegate->didStoreLogs(unit);
}

bool TLMChannelGroupDefault::shouldFilterLog(TLMChannelUnitProtocol& unit, const TLMLogPtr& log) {
  // The first delegate that filters decides, and later ones are not asked.
  for (const auto& delegate : delegates_.snapshot()) {
    if (delegate->shouldFilterLog(unit, log)) return true;
  }
  return false;
}

}  // namespace tlm
