/*
 * Implements the analytics service, which turns tracked events and pages into logs and enqueues
 * them into a normal or a critical channel unit. The constructor moves old settings and builds the
 * session tracker. `make` then makes the service the tracker's delegate, because
 * `shared_from_this` needs an owning pointer first. Starting builds the normal unit's
 * configuration, the critical unit, an optional default transmission target and a backend that
 * holds the service weakly. Enabling after a start from the application adds the service and its
 * tracker as channel-group delegates, and disabling removes them. All mutable fields are read and
 * written under `monitor()`; logs are enqueued only after it is released.
 */
#include "telemetry/analytics/analytics_service.h"

#include <utility>

#include "base/shared_slot.h"
#include "base/uuid.h"
#include "telemetry/analytics/analytics_category.h"
#include "telemetry/analytics/analytics_validation.h"
#include "telemetry/analytics/transmission_target.h"
#include "telemetry/context/user_id_context.h"
#include "telemetry/core/logger.h"
#include "telemetry/schema/string_formatting.h"
#include "telemetry/sdk/service_class.h"

namespace tlm {
namespace {

// A function-local static, built on the first call; it is the one slot read and replaced by
// `sharedInstance`, `resetSharedInstance` and `setSharedForTesting`.
base::SharedSlot<TLMAnalyticsService>& sharedSlot() {
  static base::SharedSlot<TLMAnalyticsService> slot;
  return slot;
}

// The program's analytics calls, passed to a started service.
class ServiceBackend final : public TLMAnalyticsBackend {
 public:
  // The service is held weakly, so registering this backend never keeps a dropped service alive.
  // `service_` is declared before `serviceClass_`, so it is already set when the lambda copies it;
  // the lambda returns null once the service is gone.
  explicit ServiceBackend(const std::shared_ptr<TLMAnalyticsService>& service)
      : service_(service),
        serviceClass_(std::string(TLMAnalyticsService::kClassName),
                      [weak = service_] { return weak.lock(); }) {}

  // False both when the service no longer exists and when it exists but has not started.
  bool isStarted() const override {
    const auto service = service_.lock();
    return service && service->isStarted();
  }
  // The event is dropped when the service is gone; these calls always use normal persistence.
  void trackEvent(const std::string& name, std::optional<TLMEventProperties> properties) override {
    if (const auto service = service_.lock())
      service->trackEvent(name, properties, TLMAnalyticsService::kFlagsNormal);
  }
  void setEnabled(bool enabled) override { serviceClass_.setEnabled(enabled); }
  bool isEnabled() const override { return serviceClass_.isEnabled(); }

 private:
  std::weak_ptr<TLMAnalyticsService> service_;
  TLMServiceClass serviceClass_;
};

}  // namespace

// The settings are moved before anything reads them. Each pair maps the derived key to the older
// key whose value it takes over.
TLMAnalyticsService::TLMAnalyticsService(TLMAnalyticsEnvironment environment)
    : TLMServiceAbstract(environment.settings) {
  settings()->migrateKeys({{TLMDarAvevedUserDefaults::getDarAvevedKeyFrom(isEnabledKey()),
                            TLMUserDefaultsPrefixKey{"kTLAnalyticsIsEnabledKey"}},
                           {TLMDarAvevedUserDefaults::getDarAvevedKeyFrom("PastSessions"),
                            std::string("pastSessionsKey")}},
                          kServiceName);
  registerAnalyticsArchiveClasses();
  // The tracker shares the service's settings unless the caller gave it its own.
  if (!environment.tracker.settings) environment.tracker.settings = settings();
  sessionTracker_ = std::make_shared<TLMSessionTracker>(std::move(environment.tracker));
}

std::shared_ptr<TLMAnalyticsService> TLMAnalyticsService::make(
    TLMAnalyticsEnvironment environment) {
  // The constructor is private, so `std::make_shared` cannot reach it. The tracker's delegate is
  // set only after the shared pointer owns the service.
  std::shared_ptr<TLMAnalyticsService> service(new TLMAnalyticsService(std::move(environment)));
  service->sessionTracker_->setDelegate(service);
  return service;
}

TLMAnalyticsService::~TLMAnalyticsService() {
  // Unregisters the backend. Its weak pointer would otherwise point at a dead service.
  if (backend_) TLMAnalytics::removeBackend(backend_);
}

std::shared_ptr<TLMAnalyticsService> TLMAnalyticsService::sharedInstance() {
  // The first caller builds the service with the default environment; later callers get the same
  // instance.
  return sharedSlot().getOrMake([] { return make(); });
}

void TLMAnalyticsService::resetSharedInstance() {
  // `exchange` hands back the old service, whose tracker is stopped so it opens no more sessions.
  // Other owners may still keep that service alive.
  if (const auto service = sharedSlot().exchange(nullptr)) service->sessionTracker_->stop();
}

void TLMAnalyticsService::setSharedForTesting(std::shared_ptr<TLMAnalyticsService> service) {
  sharedSlot().exchange(std::move(service));
}

TLMServiceClass TLMAnalyticsService::serviceClass() {
  return TLMServiceClass::of<TLMAnalyticsService>(std::string(kClassName));
}

std::optional<TLMChannelUnitConfiguration> TLMAnalyticsService::channelUnitConfiguration() const {
  std::lock_guard lock(monitor());
  return channelUnitConfiguration_;
}

void TLMAnalyticsService::startWithChannelGroup(
    std::shared_ptr<TLMChannelGroupProtocol> channelGroup, std::optional<std::string> appSecret,
    std::optional<std::string> transmissionTargetToken, bool fromApplication) {
  std::lock_guard lock(monitor());
  // The configuration copies `flushInterval_` at this point; that is why `setTransmissionInterval`
  // refuses to run once the service has started.
  channelUnitConfiguration_.emplace(std::string(kServiceName), flushInterval_);
  // Applies the enabled state before the critical unit exists: only the
  // normal unit is switched then.
  TLMServiceAbstract::startWithChannelGroup(channelGroup, std::move(appSecret),
                                            transmissionTargetToken, fromApplication);
  // The default target comes only from a token given here or, later, through
  // `updateConfigurationWithAppSecret`.
  if (transmissionTargetToken)
    defaultTransmissionTarget_ = createTransmissionTargetForToken(*transmissionTargetToken);
  // Without a channel group there is no critical unit. Critical logs then find no unit in
  // `sendLog` and are dropped.
  if (channelGroup) {
    criticalChannelUnit_ = channelGroup->addChannelUnitWithConfiguration(
        TLMChannelUnitConfiguration(std::string(kCriticalGroupId)));
  }
  TLM_LOG_VERBOSE(TLMAnalytics::kLogTag, "Started Analytics service.");
  // The backend is made once and reused on any later start.
  if (!backend_) backend_ = std::make_shared<ServiceBackend>(shared_from_this());
  // A backend put in place by someone else (a recorder in tests) stays.
  TLMAnalytics::setBackendIfNone(backend_);
}

void TLMAnalyticsService::updateConfigurationWithAppSecret(
    std::optional<std::string> appSecret, std::optional<std::string> transmissionTargetToken) {
  std::lock_guard lock(monitor());
  TLMServiceAbstract::updateConfigurationWithAppSecret(std::move(appSecret),
                                                       transmissionTargetToken);
  // Only the first token that arrives makes the default target; later tokens do not replace it.
  if (transmissionTargetToken && !defaultTransmissionTarget_)
    defaultTransmissionTarget_ = createTransmissionTargetForToken(*transmissionTargetToken);
}

void TLMAnalyticsService::setEnabled(bool isEnabled) {
  std::lock_guard lock(monitor());
  TLMServiceAbstract::setEnabled(isEnabled);
  // Every cached target and the default target get the value, even when the base state did not
  // change.
  for (const auto& [token, target] : transmissionTargets_)
    target->setEnabled(isEnabled);
  if (defaultTransmissionTarget_) defaultTransmissionTarget_->setEnabled(isEnabled);
}

void TLMAnalyticsService::applyEnabledState(bool isEnabled) {
  std::lock_guard lock(monitor());
  TLMServiceAbstract::applyEnabledState(isEnabled);
  // The base call switches only the normal unit, so the critical unit is switched here with the
  // same value.
  if (criticalChannelUnit_) criticalChannelUnit_->setEnabled(isEnabled, true);
  const auto group = channelGroup();
  // Both branches require a start from the application. Otherwise only the units are switched and
  // the change is logged.
  if (isEnabled && isStartedFromApplication()) {
    resume();
    sessionTracker_->start();
    if (group) {
      group->addDelegate(sessionTracker_);
      // As a channel delegate the service filters its logs before they are stored and reports
      // their sending to `delegate_`.
      group->addDelegate(shared_from_this());
    }
    if (autoPageTrackingEnabled_) {
      // Runs later on the main queue. It tracks the page view that automatic tracking recorded as
      // missed, if there is one; an absent or empty name is skipped.
      TLMAnalyticsCategory::dispatchOnMainQueue([] {
        const auto missed = TLMAnalyticsCategory::missedPageViewName();
        if (missed && !missed->empty()) TLMAnalytics::trackPage(*missed);
      });
    }
  } else if (!isEnabled && isStartedFromApplication()) {
    if (group) {
      group->removeDelegate(sessionTracker_);
      group->removeDelegate(shared_from_this());
    }
    sessionTracker_->stop();
    sessionTracker_->context()->clearSessionHistoryAndKeepCurrentSession(false);
  }
  TLM_LOG_INFO(TLMAnalytics::kLogTag, "Analytics service has been ",
               isEnabled ? "enabled." : "disabled.");
}

void TLMAnalyticsService::trackEvent(const std::string& name,
                                     const std::optional<TLMEventProperties>& properties,
                                     std::uint64_t flags) {
  trackEvent(name, properties, nullptr, flags);
}

void TLMAnalyticsService::trackEvent(const std::string& name,
                                     const std::optional<TLMEventProperties>& properties,
                                     const std::shared_ptr<TLMAnalyticsTransmissionTarget>& target,
                                     std::uint64_t flags) {
  std::lock_guard lock(monitor());
  // When the service cannot be used or is disabled, the event is dropped without a log.
  if (!canBeUsed() || !isEnabled()) return;
  const auto chosen = target ? target : defaultTransmissionTarget_;
  // Only the low 8 bits count. For example, flags 0x102 give 2 (critical), while 0x100 gives 0,
  // which is warned about and sent as normal.
  std::uint64_t persistence = flags & 0xFF;
  if (persistence != kFlagsNormal && persistence != kFlagsCritical) {
    TLM_LOG_WARNING(TLMAnalytics::kLogTag, "Invalid flags (", persistence,
                    ") received, using normal as a default.");
    persistence = kFlagsNormal;
  }
  auto log = std::make_shared<TLMEventLog>();
  std::optional<TLMEventProperties> used;
  if (chosen) {
    // A disabled target drops the event after logging an error, even when the service itself is
    // enabled.
    if (!chosen->isEnabled()) {
      TLM_LOG_ERROR(TLMAnalytics::kLogTag, "This transmission target is disabled.");
      return;
    }
    log->addTransmissionTargetToken(chosen->transmissionTargetToken());
    log->tag = chosen;
    if (chosen == defaultTransmissionTarget_)
      log->userId = TLMUserIdContext::sharedInstance()->userId();
    // Properties bound for a target pass through unvalidated; without a target they are held to
    // the validation limits.
    used = properties;
  } else if (properties) {
    used = TLMAnalyticsValidation::validateDarAvevedEventProperties(*properties);
  }
  log->name = name;
  log->eventId = base::makeUuidString();
  // An empty property set is left off the log rather than sent empty.
  if (used && !used->isEmpty()) log->typedProperties = std::move(used);
  // Only the persistence bits reach `sendLog`; any higher bits of `flags` are dropped here.
  sendLog(log, persistence);
}

void TLMAnalyticsService::trackEvent(const std::string& name,
                                     const std::map<std::string, std::string>& properties,
                                     std::uint64_t flags) {
  // Turns the string map into typed properties and goes through the same checks as the typed
  // overload.
  trackEvent(name,
             TLMEventProperties::makeWithStringDictionary({properties.begin(), properties.end()}),
             flags);
}

void TLMAnalyticsService::trackPage(
    const std::string& name, const std::optional<std::map<std::string, std::string>>& properties) {
  std::lock_guard lock(monitor());
  if (!canBeUsed() || !isEnabled()) return;
  auto log = std::make_shared<TLMPageLog>();
  log->name = name;
  // An empty map is treated like no properties.
  if (properties && !properties->empty()) log->properties = properties;
  sendLog(log, kFlagsNormal);
}

void TLMAnalyticsService::sendLog(const TLMLogPtr& log, std::uint64_t flags) {
  // Tests bit value 2: persistence 2 picks the critical unit and 1 the normal one. When the chosen
  // unit is null, the log is dropped.
  const auto unit = (flags & kFlagsCritical) ? criticalChannelUnit() : channelUnit();
  // Tracking, starts and enablings make logs under the monitor: the log is
  // enqueued once this thread has released it.
  if (unit) TLMServiceMonitor::afterUnlocked([unit, log, flags] { unit->enqueueItem(log, flags); });
}

void TLMAnalyticsService::pause() {
  std::lock_guard lock(monitor());
  if (!canBeUsed()) return;
  // The service is the identifying object in both `pause` and `resume`, so a resume releases the
  // hold that this service's pause placed.
  const TLMIdentifyingObject self = shared_from_this();
  if (const auto unit = channelUnit()) unit->pauseWithIdentifyingObject(self);
  if (criticalChannelUnit_) criticalChannelUnit_->pauseWithIdentifyingObject(self);
}

void TLMAnalyticsService::resume() {
  std::lock_guard lock(monitor());
  if (!canBeUsed()) return;
  const TLMIdentifyingObject self = shared_from_this();
  if (const auto unit = channelUnit()) unit->resumeWithIdentifyingObject(self);
  if (criticalChannelUnit_) criticalChannelUnit_->resumeWithIdentifyingObject(self);
}

void TLMAnalyticsService::setTransmissionInterval(std::uint64_t seconds) {
  std::lock_guard lock(monitor());
  // Once started, the unit configuration already holds the old interval, so a change here would
  // have no effect.
  if (isStarted()) {
    TLM_LOG_ERROR(TLMAnalytics::kLogTag,
                  "The transmission interval should be set before the TLMAnalytics service is "
                  "started.");
    return;
  }
  // Both bounds are inclusive: 2 is rejected, while 3 and 86400 are accepted. The error message
  // shows 86400 / 86400 = 1 day.
  if (seconds >= kMinFlushInterval && seconds <= kMaxFlushInterval) {
    flushInterval_ = seconds;
    TLM_LOG_DEBUG(TLMAnalytics::kLogTag, "Transmission interval set to ", seconds, " second(s)");
    return;
  }
  TLM_LOG_ERROR(TLMAnalytics::kLogTag,
                "The transmission interval is not valid, it should be between ", kMinFlushInterval,
                " second(s) and ", kMaxFlushInterval, " second(s) (", kMaxFlushInterval / 86400,
                " day).");
}

void TLMAnalyticsService::setAutoPageTrackingEnabled(bool enabled) {
  std::lock_guard lock(monitor());
  autoPageTrackingEnabled_ = enabled;
}

bool TLMAnalyticsService::isAutoPageTrackingEnabled() const {
  std::lock_guard lock(monitor());
  return autoPageTrackingEnabled_;
}

std::shared_ptr<TLMAnalyticsTransmissionTarget> TLMAnalyticsService::transmissionTargetForToken(
    const std::string& token) {
  std::lock_guard lock(monitor());
  // A cached target is returned as is. The debug log shows the key taken from the token, or
  // "(null)" when none can be taken.
  if (const auto found = transmissionTargets_.find(token); found != transmissionTargets_.end()) {
    TLM_LOG_DEBUG(TLMAnalytics::kLogTag, "Returning transmission target found with id ",
                  TLMUtility_StringFormatting::targetKeyFromTargetToken(token).value_or("(null)"),
                  ".");
    return found->second;
  }
  // New targets are cached under the token, so later calls with the same token return the same
  // object.
  auto target = createTransmissionTargetForToken(token);
  transmissionTargets_[token] = target;
  return target;
}

std::shared_ptr<TLMAnalyticsTransmissionTarget>
TLMAnalyticsService::createTransmissionTargetForToken(const std::string& token) {
  std::lock_guard lock(monitor());
  // The target has no parent and uses the current channel group, which is none before the start.
  auto target = TLMAnalyticsTransmissionTarget::make(token, nullptr, channelGroup());
  TLM_LOG_DEBUG(TLMAnalytics::kLogTag, "Created transmission target with target key ",
                TLMUtility_StringFormatting::targetKeyFromTargetToken(token).value_or("(null)"),
                ".");
  return target;
}

void TLMAnalyticsService::pauseTransmissionTargetForToken(const std::string& token) {
  // Runs without taking the monitor here. If a collector unit has not been found yet, that unit is
  // skipped.
  if (const auto unit = collectorChannelUnit()) unit->pauseSendingLogsWithToken(token);
  if (const auto unit = collectorCriticalChannelUnit()) unit->pauseSendingLogsWithToken(token);
}

void TLMAnalyticsService::resumeTransmissionTargetForToken(const std::string& token) {
  if (const auto unit = collectorChannelUnit()) unit->resumeSendingLogsWithToken(token);
  if (const auto unit = collectorCriticalChannelUnit()) unit->resumeSendingLogsWithToken(token);
}

std::shared_ptr<TLMAnalyticsTransmissionTarget> TLMAnalyticsService::defaultTransmissionTarget()
    const {
  std::lock_guard lock(monitor());
  return defaultTransmissionTarget_;
}

std::shared_ptr<TLMChannelUnitProtocol> TLMAnalyticsService::collectorChannelUnit() {
  std::lock_guard lock(monitor());
  // Only a found unit is cached; a null result is looked up again on the next call.
  if (!collectorChannelUnit_) {
    if (const auto group = channelGroup())
      collectorChannelUnit_ = group->channelUnitForGroupId(std::string(kServiceName) + "/one");
  }
  return collectorChannelUnit_;
}

std::shared_ptr<TLMChannelUnitProtocol> TLMAnalyticsService::collectorCriticalChannelUnit() {
  std::lock_guard lock(monitor());
  if (!collectorCriticalChannelUnit_) {
    if (const auto group = channelGroup())
      collectorCriticalChannelUnit_ =
          group->channelUnitForGroupId(std::string(kCriticalGroupId) + "/one");
  }
  return collectorCriticalChannelUnit_;
}

std::uint64_t TLMAnalyticsService::flushInterval() const {
  std::lock_guard lock(monitor());
  return flushInterval_;
}

void TLMAnalyticsService::setDelegate(std::optional<TLMAnalyticsDelegate> delegate) {
  std::lock_guard lock(monitor());
  delegate_ = std::move(delegate);
}

std::shared_ptr<TLMChannelUnitProtocol> TLMAnalyticsService::criticalChannelUnit() const {
  std::lock_guard lock(monitor());
  return criticalChannelUnit_;
}

// Session logs from the tracker always go to the normal unit.
void TLMAnalyticsService::sessionTracker(TLMSessionTracker& /*tracker*/, const TLMLogPtr& log) {
  sendLog(log, kFlagsNormal);
}

template <class EventCall, class PageCall>
void TLMAnalyticsService::notifyDelegate(const TLMLogPtr& log, EventCall onEvent, PageCall onPage) {
  // The delegate is copied under the monitor, and its callbacks run after the monitor is released.
  std::optional<TLMAnalyticsDelegate> delegate;
  {
    std::lock_guard lock(monitor());
    delegate = delegate_;
  }
  if (!delegate) return;
  // Only event and page logs reach the delegate; other log types, such as session logs, are
  // ignored.
  if (auto event = std::dynamic_pointer_cast<TLMEventLog>(log)) {
    onEvent(*delegate, event);
  } else if (auto page = std::dynamic_pointer_cast<TLMPageLog>(log)) {
    onPage(*delegate, page);
  }
}

void TLMAnalyticsService::willSendLog(TLMChannelProtocol& /*channel*/, const TLMLogPtr& log) {
  notifyDelegate(
      log,
      [this](const TLMAnalyticsDelegate& d, const std::shared_ptr<TLMEventLog>& event) {
        if (d.willSendEventLog) d.willSendEventLog(*this, event);
      },
      [this](const TLMAnalyticsDelegate& d, const std::shared_ptr<TLMPageLog>& page) {
        if (d.willSendPageLog) d.willSendPageLog(*this, page);
      });
}

void TLMAnalyticsService::didSucceedSendingLog(TLMChannelProtocol& /*channel*/,
                                               const TLMLogPtr& log) {
  notifyDelegate(
      log,
      [this](const TLMAnalyticsDelegate& d, const std::shared_ptr<TLMEventLog>& event) {
        if (d.didSucceedSendingEventLog) d.didSucceedSendingEventLog(*this, event);
      },
      [this](const TLMAnalyticsDelegate& d, const std::shared_ptr<TLMPageLog>& page) {
        if (d.didSucceedSendingPageLog) d.didSucceedSendingPageLog(*this, page);
      });
}

void TLMAnalyticsService::didFailSendingLog(TLMChannelProtocol& /*channel*/, const TLMLogPtr& log,
                                            const std::optional<base::Error>& error) {
  notifyDelegate(
      log,
      [this, &error](const TLMAnalyticsDelegate& d, const std::shared_ptr<TLMEventLog>& event) {
        if (d.didFailSendingEventLog) d.didFailSendingEventLog(*this, event, error);
      },
      [this, &error](const TLMAnalyticsDelegate& d, const std::shared_ptr<TLMPageLog>& page) {
        if (d.didFailSendingPageLog) d.didFailSendingPageLog(*this, page, error);
      });
}

bool TLMAnalyticsService::shouldFilterLog(TLMChannelUnitProtocol& /*unit*/, const TLMLogPtr& log) {
  // Hands the decision to the shared validation code; a true result drops the log.
  return TLMAnalyticsValidation::shouldFilterLog(log);
}

}  // namespace tlm
