/*
 * Implements the tree of transmission targets. make wires a new target: it creates its property
 * configurator, stores a disabled switch under a disabled parent, and registers both the
 * configurator and the target as delegates of the channel group, so each target sees every log the
 * group prepares. Enabled switches live in TLMDarAvevedUserDefaults and cascade down through
 * setEnabled under the analytics service's monitor. trackEvent merges default properties up the
 * parent chain before handing off to TLMAnalytics. One provider slot serves all targets and is
 * read in prepareLog to stamp the ticket key hash on common-schema logs.
 */
#include "telemetry/analytics/transmission_target.h"

#include <utility>

#include "base/shared_slot.h"
#include "telemetry/analytics/analytics.h"
#include "telemetry/analytics/analytics_service.h"
#include "telemetry/core/logger.h"
#include "telemetry/core/sdk_user_defaults.h"
#include "telemetry/schema/common_schema_log.h"
#include "telemetry/schema/string_formatting.h"

namespace tlm {
namespace {

// Function-local static, made on first use and shared by every target.
base::SharedSlot<TLMAnalyticsAuthenticationProvider>& providerSlot() {
  static base::SharedSlot<TLMAnalyticsAuthenticationProvider> slot;
  return slot;
}

TLMServiceMonitor& analyticsMonitor() {
  return TLMAnalyticsService::sharedInstance()->monitor();
}

// Tokens from which no target key can be read all share the "(null)" suffix, and so share one
// switch.
std::string enabledKeyFor(const std::string& token) {
  return TLMAnalyticsService::sharedInstance()->isEnabledKey() + "/" +
         TLMUtility_StringFormatting::targetKeyFromTargetToken(token).value_or("(null)");
}

}  // namespace

// isEnabledKey_ reads the moved-in member, which the header declares before it.
TLMAnalyticsTransmissionTarget::TLMAnalyticsTransmissionTarget(
    std::string transmissionTargetToken,
    const std::shared_ptr<TLMAnalyticsTransmissionTarget>& parent,
    const std::shared_ptr<TLMChannelGroupProtocol>& channelGroup)
    : transmissionTargetToken_(std::move(transmissionTargetToken)),
      parent_(parent),
      channelGroup_(channelGroup),
      isEnabledKey_(enabledKeyFor(transmissionTargetToken_)) {}

std::shared_ptr<TLMAnalyticsTransmissionTarget> TLMAnalyticsTransmissionTarget::make(
    std::string transmissionTargetToken,
    const std::shared_ptr<TLMAnalyticsTransmissionTarget>& parent,
    const std::shared_ptr<TLMChannelGroupProtocol>& channelGroup) {
  // Plain new is used because the constructor is private to make.
  std::shared_ptr<TLMAnalyticsTransmissionTarget> target(
      new TLMAnalyticsTransmissionTarget(std::move(transmissionTargetToken), parent, channelGroup));
  // Made after construction, since the configurator takes the target's shared_ptr, which does not
  // exist inside the constructor.
  target->propertyConfigurator_ = std::make_shared<TLMPropertyConfigurator>(target);
  // Only false is written. Under an enabled parent nothing is stored, so a fresh target reads as
  // enabled, but an earlier stored false is kept.
  if (!target->isImmediateParent())
    TLMDarAvevedUserDefaults::shared()->setObject(false, target->isEnabledKey_);
  // With the group gone, the target is still returned, just not registered.
  if (const auto group = target->channelGroup_.lock()) {
    group->addDelegate(target->propertyConfigurator_);
    group->addDelegate(target);
  }
  return target;
}

bool TLMAnalyticsTransmissionTarget::isImmediateParent() const {
  const auto parent = parentTarget();
  return parent ? parent->isEnabled() : TLMAnalyticsService::serviceClass().isEnabled();
}

bool TLMAnalyticsTransmissionTarget::isEnabled() const {
  // A missing or non-bool value reads as enabled.
  const auto stored = TLMDarAvevedUserDefaults::shared()->objectForKey(isEnabledKey_);
  if (!stored) return true;
  if (const auto* flag = stored->getIf<bool>()) return *flag;
  return true;
}

void TLMAnalyticsTransmissionTarget::setEnabled(bool enabled) {
  // The children's calls below take the same monitor while this call holds it.
  std::lock_guard lock(analyticsMonitor());
  if (enabled != isEnabled()) {
    // Returning here also leaves the children untouched.
    if (enabled && !isImmediateParent()) {
      TLM_LOG_WARNING(TLMAnalytics::kLogTag,
                      "Can't enable; parent transmission target and/or Analytics service is "
                      "disabled.");
      return;
    }
    TLMDarAvevedUserDefaults::shared()->setObject(enabled, isEnabledKey_);
    // Resumed only after the store, because resume refuses while the switch reads false.
    if (enabled) resume();
  }
  // Runs even when this target's value did not change; each child's own check now reads this
  // target's new value.
  for (const auto& [token, child] : childTransmissionTargets_)
    child->setEnabled(enabled);
}

std::shared_ptr<TLMAnalyticsTransmissionTarget>
TLMAnalyticsTransmissionTarget::transmissionTargetForToken(const std::string& token) {
  std::lock_guard lock(analyticsMonitor());
  // operator[] makes an empty entry on first use, so repeated tokens return the same child.
  auto& child = childTransmissionTargets_[token];
  // With the channel group gone, the child is made without registering as a delegate.
  if (!child) child = make(token, shared_from_this(), channelGroup_.lock());
  return child;
}

void TLMAnalyticsTransmissionTarget::trackEvent(
    const std::string& name, const std::optional<std::map<std::string, std::string>>& properties,
    std::uint64_t flags) {
  // An absent map stays absent rather than becoming empty properties.
  std::optional<TLMEventProperties> typed;
  if (properties) {
    typed.emplace();
    for (const auto& [key, value] : *properties)
      typed->setString(key, value);
  }
  trackEvent(name, typed, flags);
}

void TLMAnalyticsTransmissionTarget::trackEvent(const std::string& name,
                                                const std::optional<TLMEventProperties>& properties,
                                                std::uint64_t flags) {
  // The nearest target's default of a key wins; the call's own values win
  // over every default.
  TLMEventProperties merged;
  propertyConfigurator_->mergeTypedPropertiesWith(merged);
  for (auto target = parentTarget(); target; target = target->parentTarget())
    target->propertyConfigurator_->mergeTypedPropertiesWith(merged);
  // Call properties, even empty ones, always produce a value; without them, an empty merge sends
  // none.
  std::optional<TLMEventProperties> result;
  if (properties) {
    merged.mergeEventProperties(*properties);
    result = std::move(merged);
  } else if (!merged.isEmpty()) {
    result = std::move(merged);
  }
  // shared_from_this needs the target to be owned by a shared_ptr, which make guarantees.
  TLMAnalytics::trackEvent(name, result, shared_from_this(), flags);
}

void TLMAnalyticsTransmissionTarget::pause() {
  if (!isEnabled()) {
    TLM_LOG_ERROR(TLMAnalytics::kLogTag, "This transmission target is disabled.");
    return;
  }
  TLMAnalytics::pauseTransmissionTargetForToken(transmissionTargetToken_);
}

void TLMAnalyticsTransmissionTarget::resume() {
  if (!isEnabled()) {
    TLM_LOG_ERROR(TLMAnalytics::kLogTag, "This transmission target is disabled.");
    return;
  }
  TLMAnalytics::resumeTransmissionTargetForToken(transmissionTargetToken_);
}

void TLMAnalyticsTransmissionTarget::prepareLog(TLMChannelProtocol& /*channel*/,
                                                const TLMLogPtr& log) {
  // Every target is a group delegate, so logs tagged for other tokens pass by here.
  if (!log->transmissionTargetTokens().contains(transmissionTargetToken_)) return;
  const auto csLog = std::dynamic_pointer_cast<TLMCommonSchemaLog>(log);
  if (!csLog || !isEnabled()) return;
  const auto provider = authenticationProvider();
  if (!provider) return;
  // The ticket keys are replaced by this single hash only when the log has its protocol extension;
  // the expiry check below runs either way.
  if (csLog->ext && csLog->ext->protocolExt)
    csLog->ext->protocolExt->ticketKeys = std::vector<std::string>{provider->ticketKeyHash()};
  provider->checkTokenExpiry();
}

void TLMAnalyticsTransmissionTarget::addAuthenticationProvider(
    const std::shared_ptr<TLMAnalyticsAuthenticationProvider>& authenticationProvider) {
  if (!authenticationProvider) {
    TLM_LOG_ERROR(TLMAnalytics::kLogTag, "Authentication provider may not be null.");
    return;
  }
  // Replaces any earlier provider for all targets.
  providerSlot().exchange(authenticationProvider);
  // Outside the slot's lock: the delegate may answer at once.
  authenticationProvider->acquireTokenAsync();
}

std::shared_ptr<TLMAnalyticsAuthenticationProvider>
TLMAnalyticsTransmissionTarget::authenticationProvider() {
  return providerSlot().get();
}

// Unlike addAuthenticationProvider, this asks for no token; a null provider stops the stamping in
// prepareLog.
void TLMAnalyticsTransmissionTarget::setAuthenticationProvider(
    std::shared_ptr<TLMAnalyticsAuthenticationProvider> authenticationProvider) {
  providerSlot().exchange(std::move(authenticationProvider));
}

}  // namespace tlm
