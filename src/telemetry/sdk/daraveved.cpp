/*
 * Static facade of the telemetry SDK. Most calls fetch the process-wide `TLMDarAvevedInstance`
 * from a function-local slot, which builds it with the standard dependencies when empty, and
 * forward to it. Log level, log handler, wrapper SDK and country code go straight to `TLMLogger`
 * and `TLMDeviceTracker`, and `userId` reads `TLMUserIdContext`. The three start variants differ
 * only in whether a secret is passed and in the from-application flag. `shutDown` looks the
 * instance up without building one. Debugger detection parses the process status file once and
 * caches the answer for the whole run.
 */
#include "telemetry/sdk/daraveved.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "base/shared_slot.h"
#include "dispatch/serial_queue.h"
#include "telemetry/context/device_tracker.h"
#include "telemetry/context/user_id_context.h"
#include "telemetry/http/http_client.h"
#include "telemetry/schema/string_formatting.h"
#include "telemetry/sdk/app_delegate_forwarder.h"
#include "telemetry/sdk/daraveved_instance.h"
#include "telemetry/util/build_environment.h"

namespace tlm {
namespace {

base::SharedSlot<TLMDarAvevedInstance>& instanceSlot() {
  static base::SharedSlot<TLMDarAvevedInstance> slot;
  return slot;
}

// Whether a tracer (a debugger) is attached: the "TracerPid:" line of the
// process's status file is non-zero. None when the file cannot be read.
std::optional<bool> tracerAttached() {
  // This is the Linux procfs status file; failing to open it yields nullopt, so the caller falls
  // back to "not attached".
  std::ifstream status("/proc/self/status");
  if (!status) return std::nullopt;
  std::string line;
  while (std::getline(status, line)) {
    constexpr std::string_view kField = "TracerPid:";
    // Only the line starting with `TracerPid:` is parsed; every other line is skipped.
    if (!line.starts_with(kField)) continue;
    // `strtol` skips the whitespace after the colon. For example, `"TracerPid:\t0"` gives 0 (not
    // traced) and `"TracerPid:\t4321"` gives true. Text that does not parse also gives 0.
    const long pid = std::strtol(line.c_str() + kField.size(), nullptr, 10);
    return pid != 0;
  }
  // A status file without the field is treated the same as an unreadable one.
  return std::nullopt;
}

}  // namespace

std::shared_ptr<TLMDarAvevedInstance> TLMDarAveved::sharedInstance() {
  return instanceSlot().getOrMake(
      [] { return std::make_shared<TLMDarAvevedInstance>(TLMDarAvevedDependencies::standard()); });
}

void TLMDarAveved::setSharedForTesting(std::shared_ptr<TLMDarAvevedInstance> instance) {
  instanceSlot().exchange(std::move(instance));
}

void TLMDarAveved::start(std::string_view secretString,
                         const std::vector<TLMServiceClass>& services) {
  // The view is copied into a `std::string` because the instance takes an owned optional. Passing
  // true marks an application start: a second such start is refused, and a successful one sends a
  // start-service log.
  sharedInstance()->start(std::string(secretString), services, true);
}

void TLMDarAveved::startWithServices(const std::vector<TLMServiceClass>& services) {
  sharedInstance()->start(std::nullopt, services, true);
}

void TLMDarAveved::startFromLibraryWithServices(const std::vector<TLMServiceClass>& services) {
  // Passing false makes this a library start. It is accepted before or after other configurations
  // and never sends the start-service log.
  sharedInstance()->start(std::nullopt, services, false);
}

void TLMDarAveved::startService(const TLMServiceClass& service) {
  // A nil class returns before anything is touched, so this call alone does not build the
  // instance.
  if (service.isNil()) return;
  const auto instance = sharedInstance();
  // The secret and token stored by an earlier configuration are reused. So a service that requires
  // a secret is refused when the SDK was configured without one.
  instance->startServices({service}, instance->appSecret(),
                          instance->defaultTransmissionTargetToken(), true);
}

void TLMDarAveved::configureWithAppSecret(std::string_view secretString) {
  // Both parts are split from the same string. `configure` keeps a secret or token already stored,
  // so a second call cannot replace them.
  sharedInstance()->configure(
      TLMUtility_StringFormatting::appSecretFrom(secretString),
      TLMUtility_StringFormatting::transmissionTargetTokenFrom(secretString), true);
}

void TLMDarAveved::configure() {
  sharedInstance()->configure(std::nullopt, std::nullopt, true);
}

bool TLMDarAveved::isConfigured() {
  const auto instance = sharedInstance();
  // When the SDK was configured only by libraries, this returns false while `isSdkConfigured`
  // returns true.
  return instance->isSdkConfigured() && instance->isConfiguredFromApplication();
}

bool TLMDarAveved::isSdkConfigured() {
  return sharedInstance()->isSdkConfigured();
}

bool TLMDarAveved::isRunningInDarAvevedTestCloud() {
  const char* value = std::getenv(kTestCloudEnvironmentVariable);
  // Only the exact value "1" counts; "true" or "01" give false, and so does an unset variable.
  return value != nullptr && std::string_view(value) == "1";
}

bool TLMDarAveved::isDebuggerAttached() {
  // The lambda runs once, under the language's thread-safe static initialization. A debugger
  // attached later in the run is not noticed.
  static const bool attached = [] {
    if (const auto traced = tracerAttached()) return *traced;
    std::fputs("[TLMCrashes] ERROR: Checking for a running debugger via sysctl() failed.\n",
               stderr);
    // An unreadable answer is reported on stderr and then counted as not attached.
    return false;
  }();
  return attached;
}

void TLMDarAveved::shutDown() {
  // An instance never made has nothing to stop; making one needs the
  // program's identity, which a run that ends early may not have.
  if (const auto instance = instanceSlot().get()) instance->shutDown();
  // The HTTP retry queue is stopped only when it is a `dispatch::SerialQueue`. This happens even
  // when no instance was ever made.
  if (auto* retries = dynamic_cast<dispatch::SerialQueue*>(&TLMHttpClient::defaultRetryQueue())) {
    retries->stop();
  }
}

void TLMDarAveved::setLogUrl(std::string logUrl) {
  sharedInstance()->setLogUrl(std::move(logUrl));
}

std::optional<std::string> TLMDarAveved::logUrl() {
  return sharedInstance()->logUrl();
}

void TLMDarAveved::setIngestionDisabled(bool disabled) {
  sharedInstance()->setIngestionDisabled(disabled);
}

bool TLMDarAveved::isIngestionDisabled() {
  return sharedInstance()->isIngestionDisabled();
}

void TLMDarAveved::setEnabled(bool enabled) {
  sharedInstance()->setEnabled(enabled);
}

bool TLMDarAveved::isEnabled() {
  const auto instance = sharedInstance();
  // The instance's monitor is held so the configured state and the switch are read together.
  // `canBeUsed` logs an error and yields false before configuration, so this reports disabled
  // until then.
  std::lock_guard lock(instance->monitor());
  return instance->canBeUsed() && instance->isEnabled();
}

bool TLMDarAveved::isAppDelegateForwarderEnabled() {
  return TLMAppDelegateForwarder::sharedInstance()->isEnabled();
}

std::string TLMDarAveved::installId() {
  return sharedInstance()->installId();
}

void TLMDarAveved::setLogLevel(TLMLogLevel level) {
  TLMLogger::setCurrentLogLevel(level);
  // Changing the level also flushes the traces the delegate forwarders buffered, so they appear at
  // the new level.
  TLMDelegateForwarder::flushTraceBuffer();
}

TLMLogLevel TLMDarAveved::logLevel() {
  return TLMLogger::currentLogLevel();
}

void TLMDarAveved::setLogHandler(TLMLogHandler handler) {
  TLMLogger::setLogHandler(std::move(handler));
}

TLMLogHandler TLMDarAveved::logHandler() {
  return TLMLogger::logHandler();
}

void TLMDarAveved::setWrapperSdk(std::optional<TLMWrapperSdk> wrapperSdk) {
  TLMDeviceTracker::sharedInstance()->setWrapperSdk(std::move(wrapperSdk));
}

std::optional<TLMWrapperSdk> TLMDarAveved::wrapperSdk() {
  return TLMDeviceTracker::sharedInstance()->wrapperSdk();
}

void TLMDarAveved::setCountryCode(std::optional<std::string> countryCode) {
  TLMDeviceTracker::sharedInstance()->setCountryCode(std::move(countryCode));
}

std::optional<std::string> TLMDarAveved::countryCode() {
  return TLMDeviceTracker::sharedInstance()->countryCode();
}

void TLMDarAveved::setUserId(std::optional<std::string> userId) {
  sharedInstance()->setUserId(std::move(userId));
}

std::optional<std::string> TLMDarAveved::userId() {
  // Read from the user-id context directly, without the configuration checks that `setUserId`
  // applies through the instance.
  return TLMUserIdContext::sharedInstance()->userId();
}

void TLMDarAveved::setCustomProperties(const TLMCustomProperties* customProperties) {
  sharedInstance()->setCustomProperties(customProperties);
}

void TLMDarAveved::setMaxStorageSize(std::int64_t sizeInBytes,
                                     const std::function<void(bool)>& completionHandler) {
  sharedInstance()->setMaxStorageSize(sizeInBytes, completionHandler);
}

std::string_view TLMDarAveved::sdkVersion() {
  return TLMBuildEnvironment::sdkVersion();
}

std::string TLMDarAveved::appSecret() {
  // A missing secret comes back as an empty string, so "no secret" and "empty secret" look the
  // same to the caller.
  return sharedInstance()->appSecret().value_or(std::string());
}

}  // namespace tlm
