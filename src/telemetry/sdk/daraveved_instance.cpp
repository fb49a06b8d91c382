/*
 * Keeps the SDK's process-wide state. It stores the app secret and the default transmission-target
 * token, and builds the collector delegate, the channel group and the core channel unit on
 * configuration. It starts services in priority order and keeps the persisted enabled switch and
 * install id in the settings store. Calls flow start → `configure` → `startServices` →
 * `startService` per class. Configuration from the application is accepted once; library
 * configurations may repeat. Settings made before configuration (log URL, ingestion switch,
 * storage size) sit in fields until `initializeChannelGroup` replays them. The enabled switch
 * cascades into the pipeline, the context singletons and every started service. Start-service logs
 * are held back while the SDK is disabled.
 */
#include "telemetry/sdk/daraveved_instance.h"

// Design note. Everything here runs under the instance's recursive monitor,
// which the services' class switches re-enter on the same thread while the
// SDK cascades its switch. The pipeline is made once, at the first
// configuration, and reused by later ones; what was set before it existed
// (log URL, storage size) is kept and handed to it then.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "base/uuid.h"
#include "dispatch/serial_queue.h"
#include "telemetry/channel/channel_group_default.h"
#include "telemetry/context/device_tracker.h"
#include "telemetry/context/session_context.h"
#include "telemetry/context/user_id_context.h"
#include "telemetry/core/archive.h"
#include "telemetry/core/logger.h"
#include "telemetry/model/start_service_log.h"
#include "telemetry/schema/string_formatting.h"
#include "telemetry/sdk/daraveved.h"
#include "telemetry/sdk/service_abstract.h"
#include "telemetry/util/build_environment.h"

namespace tlm {
namespace {

// Settings key of the persisted SDK switch; a missing value means enabled (see `isEnabled`).
constexpr std::string_view kEnabledKey = "DarAvevedIsEnabled";
// Settings key under which the install id persists across launches.
constexpr std::string_view kInstallIdKey = "InstallId";
// Flags passed to `enqueueItem` for every log this file sends.
constexpr std::uint64_t kNormalFlags = 1;

// Strips whitespace from both ends of each entry of the disable variable. For example, `" Foo ,
// Bar"` yields "Foo" and "Bar"; a blank entry becomes empty.
std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && blank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Spliced into log messages, so an application configuration reads "configured successfully" and a
// library one reads "configured from a library successfully".
std::string_view originText(bool fromApplication) {
  return fromApplication ? "" : "from a library ";
}

// `toupper` is given an `unsigned char` so bytes above 127 do not reach it as negative values.
std::string upperCase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Key migrations and archive class renames run in the constructor, so they come before any other
// member call on this instance.
TLMDarAvevedInstance::TLMDarAvevedInstance(TLMDarAvevedDependencies dependencies)
    : dependencies_(std::move(dependencies)) {
  settings()->migrateKeys(
      {
          {"TLDarAvevedChannelStartTimer", TLMUserDefaultsPrefixKey{"TLChannelStartTimer"}},
          {"TLDarAvevedPastDevices", std::string("pastDevicesKey")},
          {"TLDarAvevedInstallId", std::string("TLInstallId")},
          {"TLDarAvevedDarAvevedIsEnabled", std::string("TLDarAvevedIsEnabled")},
          {"TLDarAvevedEncryptionKeyMetadata", std::string("TLEncryptionKeyMetadata")},
          {"TLDarAvevedSessionIdHistory", std::string("SessionIdHistory")},
          {"TLDarAvevedUserIdHistory", std::string("UserIdHistory")},
      },
      TLMDarAveved::kGroupId);
  addMigrationClasses({
      {"TLDeviceHistoryInfo", "TLMDeviceHistoryInfo"},
      {"TLDevice", "TLMDevice"},
      {"TLStartServiceLog", "TLMStartServiceLog"},
      {"TLSessionHistoryInfo", "TLMSessionHistoryInfo"},
      {"TLUserIdHistoryInfo", "TLMUserIdHistoryInfo"},
      {"TLLogWithProperties", "TLMLogWithProperties"},
      {"TLLogContainer", "TLMLogContainer"},
      {"TLWrapperSdk", "TLMWrapperSdk"},
      {"TLAbstractLog", "TLMAbstractLog"},
      {"TLCustomProperties", "TLMCustomProperties"},
  });
}

TLMDarAvevedInstance::~TLMDarAvevedInstance() = default;

// Injected settings take precedence; otherwise the shared store is fetched again on each call.
std::shared_ptr<TLMDarAvevedUserDefaults> TLMDarAvevedInstance::settings() const {
  return dependencies_.settings ? dependencies_.settings : TLMDarAvevedUserDefaults::shared();
}

// Start and configuration.

void TLMDarAvevedInstance::start(std::optional<std::string> secretString,
                                 const std::optional<std::vector<TLMServiceClass>>& services,
                                 bool fromApplication) {
  // Without a secret string both stay nullopt, and `configure` keeps whatever an earlier call
  // stored.
  std::optional<std::string> appSecret;
  std::optional<std::string> token;
  if (secretString) {
    appSecret = TLMUtility_StringFormatting::appSecretFrom(*secretString);
    token = TLMUtility_StringFormatting::transmissionTargetTokenFrom(*secretString);
  }
  // Services start only after a successful configure, so a refused second application start starts
  // nothing.
  if (configure(appSecret, token, fromApplication) && services)
    startServices(*services, appSecret, token, fromApplication);
}

bool TLMDarAvevedInstance::configure(std::optional<std::string> appSecret,
                                     std::optional<std::string> transmissionTargetToken,
                                     bool fromApplication) {
  // The monitor is recursive: `initializeChannelGroup` and `applyPipelineEnabledState` lock it
  // again on this same thread.
  std::lock_guard lock(monitor_);
  // Only a repeat from the application is refused. Library configurations repeat freely, and an
  // application configuration may follow them.
  if (fromApplication && configuredFromApplication_) {
    TLM_LOG_ASSERT(kTLMLogTag, "Dar Aveved SDK has already been configured.");
    TLM_LOG_ASSERT(kTLMLogTag, "Dar Aveved SDK configuration ", originText(fromApplication),
                   "failed.");
    return false;
  }
  // A secret or token once stored is never replaced.
  if (!appSecret_) {
    appSecret_ = std::move(appSecret);
    TLMSessionContext::sharedInstance()->setSessionId(std::nullopt);
  }
  if (!defaultTransmissionTargetToken_)
    defaultTransmissionTargetToken_ = std::move(transmissionTargetToken);
  // Loads the user-id history.
  TLMUserIdContext::sharedInstance();
  initializeChannelGroup();
  // The persisted switch is pushed into the pipeline on every configuration. When it is off, this
  // also clears the device, session and user-id histories.
  applyPipelineEnabledState(isEnabled());
  // Set only after the group exists, so a configured SDK always has `channelGroup_`.
  sdkConfigured_ = true;
  configuredFromApplication_ = configuredFromApplication_ || fromApplication;
  // Once configured, warnings and worse show unless the application chose a
  // level (or a handler) itself.
  if (!TLMLogger::isUserDefinedLogLevel() && TLMBuildEnvironment::currentAppEnvironment() == 99) {
    TLMLogger::setCurrentLogLevel(TLMLogLevel::Warning);
    // The flag is reset right after the level is set, so the SDK's own choice is not taken as the
    // application's.
    TLMLogger::setIsUserDefinedLogLevel(false);
  }
  TLM_LOG_INFO(kTLMLogTag, "Dar Aveved SDK configured ", originText(fromApplication),
               "successfully.");
  return true;
}

void TLMDarAvevedInstance::initializeChannelGroup() {
  std::lock_guard lock(monitor_);
  // Read once here so the collector delegate and the group get the same id. This may also generate
  // and persist the id.
  const std::string installId = this->installId();
  if (!collectorChannelDelegate_) {
    // Built once. It receives the stored log URL only when no secret was stored at this point; a
    // secret arriving later does not rebuild it.
    collectorChannelDelegate_ = std::make_shared<TLMCollectorChannelDelegate>(
        dependencies_.makeHttpClient(), installId, appSecret_ ? std::nullopt : logUrl_);
  }
  if (!channelGroup_) {
    // An HTTP client set through the dependency configuration wins; otherwise the dependencies'
    // factory makes one.
    auto httpClient = TLMDependencyConfiguration::httpClient();
    if (!httpClient) httpClient = dependencies_.makeHttpClient();
    channelGroup_ =
        dependencies_.makeChannelGroup(std::move(httpClient), installId,
                                       logUrl_.value_or(std::string(TLMDarAveved::kDefaultLogUrl)));
    channelGroup_->addDelegate(collectorChannelDelegate_);
    // Replays an ingestion switch set before the group existed.
    if (ingestionDisabled_) {
      channelGroup_->setIngestionDisabled(true);
      collectorChannelDelegate_->setIngestionDisabled(true);
    }
    // Replays a storage-size request made before the group existed, with its completion handler.
    if (requestedMaxStorageSizeInBytes_) {
      channelGroup_->setMaxStorageSize(*requestedMaxStorageSizeInBytes_,
                                       maxStorageSizeCompletionHandler_);
    }
  }
  // Runs on every configuration so a secret stored later still reaches the group; none is passed
  // as an empty string.
  channelGroup_->setAppSecret(appSecret_.value_or(std::string()));
  // The core unit is added only once and is reused by later configurations.
  if (!channelUnit_) {
    channelUnit_ = channelGroup_->addChannelUnitWithConfiguration(
        TLMChannelUnitConfiguration(std::string(TLMDarAveved::kGroupId)));
  }
}

// Services.

void TLMDarAvevedInstance::startServices(const std::vector<TLMServiceClass>& services,
                                         const std::optional<std::string>& appSecret,
                                         const std::optional<std::string>& transmissionTargetToken,
                                         bool fromApplication) {
  // Before configuration nothing is started or logged.
  if (!isSdkConfigured()) return;
  // Highest priority first; equal priorities keep the caller's order.
  std::vector<std::pair<std::int64_t, TLMServiceClass>> ranked;
  for (const auto& service : services) {
    const auto instance = service.sharedInstance();
    // A class without an instance ranks at priority 0 and is rejected with an error in
    // `startService`.
    ranked.emplace_back(instance ? instance->initializationPriority() : 0, service);
  }
  // For example, A=10, B=0, C=10 given as [A, B, C] start in the order A, C, B.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });

  std::string classNames;
  for (const auto& [priority, service] : ranked) {
    if (!classNames.empty()) classNames += ", ";
    classNames += service.className();
  }
  // The verbose line names every requested class, including ones refused below.
  TLM_LOG_VERBOSE(kTLMLogTag, "Start services ", classNames, " from ",
                  fromApplication ? "an application" : "a library");

  std::vector<std::string> started;
  for (const auto& [priority, service] : ranked) {
    if (startService(service, appSecret, transmissionTargetToken, fromApplication))
      started.push_back(service.serviceName());
  }
  // The start-service log goes out only for application starts with at least one success.
  if (started.empty()) {
    TLM_LOG_DEBUG(kTLMLogTag, "No services have been started.");
  } else if (fromApplication) {
    sendStartServiceLog(started);
  }
}

// A service counts as running once started, enabled or not: starting a
// disabled service again would give it a second unit of the same group.
bool TLMDarAvevedInstance::startService(const TLMServiceClass& service,
                                        const std::optional<std::string>& appSecret,
                                        const std::optional<std::string>& transmissionTargetToken,
                                        bool fromApplication) {
  // The configuration state is checked again under the monitor, because `startServices` checked it
  // without holding it.
  std::lock_guard lock(monitor_);
  const auto instance = service.sharedInstance();
  if (!instance) {
    TLM_LOG_ERROR(kTLMLogTag, "Cannot start service ", service.className(),
                  ". Provided value is nil or invalid.");
    return false;
  }
  // An application start needs an application configuration; a library start accepts a
  // library-only one.
  if (!isSdkConfigured() || (fromApplication && !configuredFromApplication_)) {
    TLM_LOG_ERROR(kTLMLogTag,
                  "Dar Aveved has not been configured so it couldn't start the service.");
    return false;
  }
  // A service already started by the application is skipped without a log and is not counted as
  // started.
  if (fromApplication && instance->isStarted() && instance->isStartedFromApplication())
    return false;
  // A nullopt secret and an empty secret are both refused.
  if (instance->isAppSecretRequired() && appSecret.value_or("").empty()) {
    TLM_LOG_ERROR(kTLMLogTag, "Cannot start service ", service.className(),
                  ". Dar Aveved was started without app secret, but the service requires it.");
    return false;
  }
  if (shouldDisable(instance->serviceName())) {
    TLM_LOG_DEBUG(kTLMLogTag,
                  "Environment variable to disable service has been set; not starting service ",
                  service.className());
    return false;
  }
  // Only a first start records the class in `services_` and attaches it to the group. A later
  // application start updates its secret and token. A later library start does nothing but still
  // counts as started.
  if (!instance->isStarted()) {
    services_.push_back(service);
    instance->startWithChannelGroup(channelGroup_, appSecret, transmissionTargetToken,
                                    fromApplication);
    // A new service that is enabled while the SDK is off gets switched off.
    // `enabledStateUpdating_` is raised around the call and can be read through
    // `isEnabledStateUpdating`.
    if (service.isEnabled() && !isEnabled()) {
      enabledStateUpdating_ = true;
      service.setEnabled(false);
      enabledStateUpdating_ = false;
    }
  } else if (fromApplication) {
    instance->updateConfigurationWithAppSecret(appSecret, transmissionTargetToken);
  }
  return true;
}

bool TLMDarAvevedInstance::shouldDisable(std::string_view serviceName) {
  // The variable is read on every call, so a change made during the run takes effect.
  const char* value = std::getenv(TLMDarAveved::kDisableEnvironmentVariable);
  if (value == nullptr) return false;
  std::string_view rest(value);
  // Walks comma-separated entries. For example, `"Foo, All"` disables every service; `"Foo,,Bar"`
  // checks an empty entry in between.
  while (true) {
    const auto comma = rest.find(',');
    const auto part = trim(rest.substr(0, comma));
    if (part == serviceName || part == "All") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Returns a copy under the lock so callers can iterate without holding it.
std::vector<TLMServiceClass> TLMDarAvevedInstance::services() const {
  std::lock_guard lock(monitor_);
  return services_;
}

// Logs of the core unit.

void TLMDarAvevedInstance::sendStartServiceLog(const std::vector<std::string>& serviceNames) {
  // The unit is captured under the lock, and the log is enqueued outside it.
  std::shared_ptr<TLMChannelUnitProtocol> unit;
  {
    std::lock_guard lock(monitor_);
    // While disabled, names accumulate across calls; `applyPipelineEnabledState` sends them when
    // the SDK is enabled.
    if (!isEnabled()) {
      if (!startedServiceNames_) startedServiceNames_.emplace();
      startedServiceNames_->insert(startedServiceNames_->end(), serviceNames.begin(),
                                   serviceNames.end());
      return;
    }
    unit = channelUnit_;
  }
  // With no core unit, the log is dropped.
  if (!unit) return;
  auto log = std::make_shared<TLMStartServiceLog>();
  log->services = serviceNames;
  // Enabling sends the names kept meanwhile under the monitor: the log waits
  // for it to be released.
  TLMServiceMonitor::afterUnlocked([unit, log] { unit->enqueueItem(log, kNormalFlags); });
}

void TLMDarAvevedInstance::sendCustomPropertiesLog(const TLMCustomPropertyMap& properties) {
  auto log = std::make_shared<TLMCustomPropertiesLog>();
  log->properties = properties;
  // Before configuration there is no unit and the log is dropped silently.
  if (const auto unit = channelUnit()) unit->enqueueItem(log, kNormalFlags);
}

void TLMDarAvevedInstance::setCustomProperties(const TLMCustomProperties* customProperties) {
  // A null pointer becomes an empty map, so null and empty both hit the same error.
  const auto properties =
      customProperties ? customProperties->propertiesImmutableCopy() : TLMCustomPropertyMap();
  if (properties.empty()) {
    TLM_LOG_ERROR(kTLMLogTag, "Custom properties may not be null or empty");
    return;
  }
  sendCustomPropertiesLog(properties);
}

// The switch.

bool TLMDarAvevedInstance::isEnabled() const {
  // A missing value, or one of any other type, counts as enabled. A stored integer 0 counts as
  // disabled.
  const auto stored = settings()->objectForKey(kEnabledKey);
  if (!stored) return true;
  if (const auto* flag = stored->getIf<bool>()) return *flag;
  if (const auto* number = stored->getIf<std::int64_t>()) return *number != 0;
  if (const auto* number = stored->getIf<std::uint64_t>()) return *number != 0;
  return true;
}

void TLMDarAvevedInstance::setEnabled(bool enabled) {
  std::lock_guard lock(monitor_);
  // Before configuration `canBeUsed` logs an error and the switch is left as it is.
  if (!canBeUsed()) return;
  enabledStateUpdating_ = true;
  // The setting is written and the pipeline updated only on a real change.
  if (isEnabled() != enabled) {
    settings()->setObject(enabled, kEnabledKey);
    applyPipelineEnabledState(enabled);
  }
  // Every service follows, even when the SDK's own state did not change.
  for (const auto& service : services_)
    service.setEnabled(enabled);
  enabledStateUpdating_ = false;
  TLM_LOG_INFO(kTLMLogTag, "Dar Aveved SDK ", enabled ? "enabled" : "disabled", ".");
}

// The context histories are cleared before the group is disabled. Callers already hold the
// monitor, which this method locks again.
void TLMDarAvevedInstance::applyPipelineEnabledState(bool enabled) {
  if (!enabled) {
    TLMDeviceTracker::sharedInstance()->clearDevices();
    TLMSessionContext::sharedInstance()->clearSessionHistoryAndKeepCurrentSession(false);
    TLMUserIdContext::sharedInstance()->clearUserIdHistory();
  }
  std::lock_guard lock(monitor_);
  // Disabling deletes every stored log of every unit.
  if (channelGroup_) channelGroup_->setEnabled(enabled, true);
  // On enable, the pending names are moved out and reset before sending. `sendStartServiceLog` now
  // sees the SDK enabled, so the names are sent once and not queued again.
  if (enabled && startedServiceNames_) {
    const auto names = std::move(*startedServiceNames_);
    startedServiceNames_.reset();
    sendStartServiceLog(names);
  }
}

// Settings.

std::string TLMDarAvevedInstance::installId() {
  std::lock_guard lock(monitor_);
  // Cached after the first call, so the settings store is read at most once per instance.
  if (installId_) return *installId_;
  const auto stored = settings()->objectForKey(kInstallIdKey);
  const auto* text = stored ? stored->getIf<std::string>() : nullptr;
  // A stored UUID is upper-cased in memory but not rewritten. A missing or invalid value is
  // replaced by a new UUID, which is persisted.
  if (text && base::isUuidString(*text)) {
    installId_ = upperCase(*text);
  } else {
    installId_ = base::makeUuidString();
    settings()->setObject(*installId_, kInstallIdKey);
  }
  return *installId_;
}

std::optional<std::string> TLMDarAvevedInstance::logUrl() const {
  std::lock_guard lock(monitor_);
  return logUrl_;
}

void TLMDarAvevedInstance::setLogUrl(std::string logUrl) {
  std::lock_guard lock(monitor_);
  // Kept even before the group exists; `initializeChannelGroup` picks it up later.
  logUrl_ = logUrl;
  if (!channelGroup_) return;
  // With a secret stored the group's URL changes; otherwise the collector delegate's does.
  if (appSecret_) {
    TLM_LOG_INFO(kTLMLogTag, "The log url of Dar Aveved endpoint was changed to ", logUrl);
    channelGroup_->setLogUrl(logUrl);
  } else {
    TLM_LOG_INFO(kTLMLogTag, "The log url of Collector endpoint was changed to ", logUrl);
    if (collectorChannelDelegate_) collectorChannelDelegate_->setLogUrl(logUrl);
  }
}

void TLMDarAvevedInstance::setIngestionDisabled(bool disabled) {
  std::lock_guard lock(monitor_);
  // Kept so a group built later gets it from `initializeChannelGroup`.
  ingestionDisabled_ = disabled;
  if (channelGroup_) channelGroup_->setIngestionDisabled(disabled);
  if (collectorChannelDelegate_) collectorChannelDelegate_->setIngestionDisabled(disabled);
}

bool TLMDarAvevedInstance::isIngestionDisabled() const {
  std::lock_guard lock(monitor_);
  return ingestionDisabled_;
}

void TLMDarAvevedInstance::setMaxStorageSize(std::int64_t sizeInBytes,
                                             const std::function<void(bool)>& completionHandler) {
  // A size below the minimum is refused before the once-per-launch flag is set, so the caller may
  // retry with a larger size.
  if (sizeInBytes < kMinAllowedStorageSizeInBytes) {
    if (completionHandler) completionHandler(false);
    TLM_LOG_WARNING(kTLMLogTag, "Cannot set storage size to ", sizeInBytes,
                    " bytes, minimum value is ", kMinAllowedStorageSizeInBytes, " bytes");
    return;
  }
  // Failures are reported after the lock is released, so the handler runs outside the monitor.
  bool failed = false;
  {
    std::lock_guard lock(monitor_);
    if (setMaxStorageSizeHasBeenCalled_) {
      TLM_LOG_WARNING(
          kTLMLogTag,
          "setMaxStorageSize:completionHandler: may only be called once per app launch");
      failed = true;
    } else {
      // The flag is set even when the configuration check below then fails, so any later call
      // fails too.
      setMaxStorageSizeHasBeenCalled_ = true;
      if (configuredFromApplication_) {
        TLM_LOG_WARNING(kTLMLogTag,
                        "Unable to set storage size after the application has configured Dar "
                        "Aveved");
        failed = true;
      } else {
        requestedMaxStorageSizeInBytes_ = sizeInBytes;
        maxStorageSizeCompletionHandler_ = completionHandler;
        // When a library configuration already built the group, the size and handler go to it at
        // once; this path does not call the handler itself.
        if (channelGroup_) channelGroup_->setMaxStorageSize(sizeInBytes, completionHandler);
      }
    }
  }
  // Both once-per-launch refusals report false here.
  if (failed && completionHandler) completionHandler(false);
}

void TLMDarAvevedInstance::setUserId(std::optional<std::string> userId) {
  std::optional<std::string> appSecret;
  std::optional<std::string> token;
  {
    std::lock_guard lock(monitor_);
    // A library-only configuration is refused.
    if (!configuredFromApplication_) {
      TLM_LOG_ERROR(kTLMLogTag,
                    "DarAveved must be configured from application, libraries cannot call "
                    "setUserId.");
      return;
    }
    appSecret = appSecret_;
    token = defaultTransmissionTargetToken_;
  }
  // Without a secret or a token there is nothing the id could apply to.
  if (!appSecret && !token) {
    TLM_LOG_ERROR(kTLMLogTag,
                  "DarAveved must be configured with a secret from application to call "
                  "setUserId.");
    return;
  }
  // A nullopt id skips validation and is passed on. When both a secret and a token are stored, the
  // id must pass both checks.
  if (userId) {
    if (appSecret && !TLMUserIdContext::isUserIdValidForDarAveved(userId)) return;
    if (token && !TLMUserIdContext::isUserIdValidForCollector(userId)) return;
  }
  TLMUserIdContext::sharedInstance()->setUserId(std::move(userId));
}

// State.

bool TLMDarAvevedInstance::canBeUsed() const {
  // Logs the error on every call made before configuration.
  if (isSdkConfigured()) return true;
  TLM_LOG_ERROR(kTLMLogTag,
                "Dar Aveved SDK hasn't been configured. You need to call [TLMDarAveved "
                "start:YOUR_APP_SECRET withServices:LIST_OF_SERVICES] first.");
  return false;
}

bool TLMDarAvevedInstance::isConfiguredFromApplication() const {
  std::lock_guard lock(monitor_);
  return configuredFromApplication_;
}

bool TLMDarAvevedInstance::isEnabledStateUpdating() const {
  std::lock_guard lock(monitor_);
  return enabledStateUpdating_;
}

std::optional<std::string> TLMDarAvevedInstance::appSecret() const {
  std::lock_guard lock(monitor_);
  return appSecret_;
}

std::optional<std::string> TLMDarAvevedInstance::defaultTransmissionTargetToken() const {
  std::lock_guard lock(monitor_);
  return defaultTransmissionTargetToken_;
}

void TLMDarAvevedInstance::shutDown() {
  // A group that was never built means the SDK was never configured, so there is nothing to stop.
  const auto group = channelGroup();
  if (!group) return;
  // No send starts from here; the units keep their logs stored.
  group->pauseWithIdentifyingObject(std::make_shared<int>(0));
  // The queue runs what is queued (logs being stored among it), then ends.
  auto* pipeline = dynamic_cast<TLMChannelGroupDefault*>(group.get());
  if (!pipeline) return;
  // What waits is stored, or kept on disk while the store refuses it, and
  // no one waits for room any more: the quit does not wait on the store.
  pipeline->quit();
  // Only a logs queue that is a `dispatch::SerialQueue` is stopped, and only after `quit`.
  if (auto* queue = dynamic_cast<dispatch::SerialQueue*>(pipeline->logsDispatchQueue().get())) {
    queue->stop();
  }
}

std::shared_ptr<TLMChannelGroupProtocol> TLMDarAvevedInstance::channelGroup() const {
  std::lock_guard lock(monitor_);
  return channelGroup_;
}

std::shared_ptr<TLMChannelUnitProtocol> TLMDarAvevedInstance::channelUnit() const {
  std::lock_guard lock(monitor_);
  return channelUnit_;
}

std::shared_ptr<TLMCollectorChannelDelegate> TLMDarAvevedInstance::collectorChannelDelegate()
    const {
  std::lock_guard lock(monitor_);
  return collectorChannelDelegate_;
}

}  // namespace tlm
