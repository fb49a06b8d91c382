/*
 * Builds the crash service from its parts and routes its calls to them. The constructor carries
 * over old setting keys and archive class names, then makes each part after every part it is
 * handed by reference. Starting and reconfiguring schedule a replay of earlier crashes' buffer
 * files for when the monitor is released. Enabling arms the reporter around taking aside the
 * previous crash; disabling stops memory watching and deletes stored crash data. The static
 * operations act on the shared instance, not on the object they are called through.
 */
#include "telemetry/crashes/crashes.h"

#include <mutex>
#include <utility>

#include "telemetry/core/logger.h"
#include "telemetry/crashes/wrapper_exceptions.h"
#include "telemetry/util/build_environment.h"

namespace tlm {

// Forwards the parts' questions to the service it was made with; it holds a plain reference and is
// owned by the service through owner_.
class TLMCrashes::Owner final : public TLMCrashesOwner {
 public:
  explicit Owner(TLMCrashes& service) : service_(service) {}

  TLMCrashes& service() const override { return service_; }
  // Empty while no shared_ptr owns the service, as during construction; make gives it one.
  std::weak_ptr<TLMCrashes> weakService() const override { return service_.weak_from_this(); }
  bool isEnabled() const override { return service_.isEnabled(); }
  std::shared_ptr<TLMChannelUnitProtocol> channelUnit() const override {
    return service_.channelUnit();
  }
  std::optional<std::shared_ptr<TLMChannelUnitProtocol>> usableChannelUnit() const override {
    // The monitor makes the usability check, the enabled check and the unit read one consistent
    // step; nullopt when either check fails.
    std::lock_guard lock(service_.monitor());
    if (!service_.canBeUsed() || !service_.isEnabled()) return std::nullopt;
    return service_.channelUnit();
  }

 private:
  TLMCrashes& service_;
};

// The base is built first, from environment.settings, before dependencies_ moves the environment
// away; every part after owner_ is still null here and is made in the body.
TLMCrashes::TLMCrashes(TLMCrashesEnvironment environment)
    : TLMServiceAbstract(environment.settings),
      dependencies_(std::move(environment)),
      owner_(std::make_unique<Owner>(*this)) {
  // Each pair names a current key (first) and the older key name (second) whose value is carried
  // over under this service's name.
  settings()->migrateKeys(
      {{TLMDarAvevedUserDefaults::getDarAvevedKeyFrom(isEnabledKey()),
        std::string("kTLCrashesIsEnabledKey")},
       {TLMDarAvevedUserDefaults::getDarAvevedKeyFrom(kAppDidReceiveMemoryWarningKey),
        std::string("TLAppDidReceiveMemoryWarning")},
       {TLMDarAvevedUserDefaults::getDarAvevedKeyFrom(kUserConfirmationKey),
        std::string("TLUserConfirmation")}},
      kServiceName);
  registerErrorLogArchiveClasses();
  // Archives written with the class name on the left decode as the class on the right.
  addMigrationClasses({{"TLAppleErrorLog", "TLMAppleErrorLog"},
                       {"TLThread", "TLMThread"},
                       {"TLWrapperException", "TLMWrapperException"},
                       {"TLAbstractErrorLog", "TLMAbstractErrorLog"},
                       {"TLHandledErrorLog", "TLMHandledErrorLog"},
                       {"TLException", "TLMException"},
                       {"TLStackFrame", "TLMStackFrame"},
                       {"TLBinary", "TLMBinary"},
                       {"TLErrorAttachmentLog", "TLMErrorAttachmentLog"},
                       {"TLErrorReport", "TLMErrorReport"}});
  // Made first because the exception routes, the pending report and report processing are all
  // handed it by reference.
  reporterSetup_ =
      std::make_unique<TLMCrashReporterSetup>(dependencies_.environment().makeCrashReporter);
  // The application's forwarding is process-wide: it reports to the shared
  // service.
  exceptionRouting_ = std::make_unique<TLMCrashesExceptionRouting>(
      *reporterSetup_, dependencies_, &TLMCrashes::applicationDidReportException);
  pendingReport_ = std::make_unique<TLMPendingCrashReport>(*reporterSetup_, dependencies_);
  memoryWarnings_ = std::make_unique<TLMCrashesMemoryWarnings>(settings());
  bufferFolders_ = std::make_unique<TLMBufferFolders>();
  // The lambda captures this; the slots can use it safely because the service owns them and so
  // outlives them.
  bufferSlots_ = std::make_unique<TLMCrashesBufferSlots>(
      [this] { return isEnabled(); }, dependencies_.targetTokenEncrypter(), *bufferFolders_,
      dependencies_.bufferFileQueue(), dependencies_.clock());
  bufferSpill_ = std::make_unique<TLMCrashesBufferSpill>(*bufferSlots_, *bufferFolders_,
                                                         dependencies_.targetTokenEncrypter());
  // The callbacks need the buffer slots, and processing needs the callbacks, the user confirmation
  // and the pending report, so these statements keep their order.
  callbacks_ = std::make_unique<TLMCrashesCallbacks>(*owner_, *bufferSlots_, dependencies_);
  userConfirmation_ = std::make_unique<TLMCrashesUserConfirmation>(
      settings(), dependencies_.mainQueue(), dependencies_.environment().isMainThread);
  processing_ = std::make_unique<TLMCrashReportProcessing>(
      *owner_, dependencies_, *reporterSetup_, *userConfirmation_, *callbacks_, *pendingReport_);
  handledErrors_ = std::make_unique<TLMHandledErrors>(*owner_, *processing_, dependencies_);
  // Asking for the names makes the folders.
  TLMCrashesUtil::crashesDir();
  TLMCrashesUtil::logBufferDir();
}

TLMCrashes::~TLMCrashes() = default;

// Uses new because the constructor is private; owning the service through a shared_ptr is what
// makes shared_from_this and weak_from_this work later.
std::shared_ptr<TLMCrashes> TLMCrashes::make(TLMCrashesEnvironment environment) {
  return std::shared_ptr<TLMCrashes>(new TLMCrashes(std::move(environment)));
}

std::shared_ptr<TLMCrashes> TLMCrashes::sharedInstance() {
  return TLMCrashesShared::instance();
}

TLMServiceClass TLMCrashes::serviceClass() {
  return TLMServiceClass::of<TLMCrashes>(std::string(kClassName));
}

std::optional<TLMChannelUnitConfiguration> TLMCrashes::channelUnitConfiguration() const {
  return TLMChannelUnitConfiguration(std::string(kServiceName), 2, 1, 1, 3);
}

// ---- class operations

void TLMCrashes::generateTestCrash() {
  const auto service = sharedInstance();
  std::lock_guard lock(service->monitor());
  // An unusable service ignores the call; in every other case the monitor is still held when the
  // trap ends the process.
  if (!service->canBeUsed()) return;
  // A store build (environment 0) ignores the call; never taken in this build (99).
  if (TLMBuildEnvironment::currentAppEnvironment() == 0) {
    TLM_LOG_WARNING(kTLMCrashesLogTag,
                    "GenerateTestCrash was just called in an App Store environment. The call will "
                    "be ignored.");
    return;
  }
  if (service->dependencies_.isDebuggerAttached()) {
    TLM_LOG_WARNING(kTLMCrashesLogTag,
                    "The debugger is attached. The following crash cannot be detected by the SDK!");
  }
  __builtin_trap();
}

bool TLMCrashes::hasCrashedInLastSession() {
  return sharedInstance()->pendingReport_->didCrashInLastSession();
}

bool TLMCrashes::hasReceivedMemoryWarningInLastSession() {
  return sharedInstance()->memoryWarnings_->receivedInLastSession();
}

std::shared_ptr<TLMErrorReport> TLMCrashes::lastSessionCrashReport() {
  return sharedInstance()->pendingReport_->lastSessionCrashReport();
}

void TLMCrashes::disableMachExceptionHandler() {
  sharedInstance()->reporterSetup_->setEnableMachExceptionHandler(false);
}

void TLMCrashes::applicationDidReportException(const std::exception& exception) {
  sharedInstance()->exceptionRouting_->applicationDidReportException(exception);
}

// ---- start, enabling, configuration

void TLMCrashes::startWithChannelGroup(std::shared_ptr<TLMChannelGroupProtocol> channelGroup,
                                       std::optional<std::string> appSecret,
                                       std::optional<std::string> transmissionTargetToken,
                                       bool fromApplication) {
  // Holding the monitor keeps enabling or disabling from running between the base start and the
  // delegate and spill set-up.
  std::lock_guard lock(monitor());
  TLMServiceAbstract::startWithChannelGroup(channelGroup, std::move(appSecret),
                                            std::move(transmissionTargetToken), fromApplication);
  // Shares the service's ownership: the group holds it weakly, as it would
  // the service.
  if (channelGroup)
    channelGroup->addDelegate(
        std::shared_ptr<TLMChannelDelegate>(shared_from_this(), callbacks_.get()));
  // Only schedules the replay, because it enqueues logs, which must not happen under the monitor.
  replayAfterCrashUnlocked();
  // Logs the units have no room for while the store refuses them wait with
  // the buffer's files; the group holds the spill weakly, as part of the
  // service.
  if (channelGroup)
    channelGroup->setLogSpill(std::shared_ptr<TLMLogSpill>(shared_from_this(), bufferSpill_.get()));
  if (isEnabled()) memoryWarnings_->takeLastSession();
  TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Started crash service.");
}

void TLMCrashes::updateConfigurationWithAppSecret(
    std::optional<std::string> appSecret, std::optional<std::string> transmissionTargetToken) {
  std::lock_guard lock(monitor());
  // Scheduled before the base takes the new secret, but it runs only once the monitor is released,
  // by which time the new configuration is in place.
  replayAfterCrashUnlocked();
  TLMServiceAbstract::updateConfigurationWithAppSecret(std::move(appSecret),
                                                       std::move(transmissionTargetToken));
}

void TLMCrashes::replayAfterCrashUnlocked() {
  // The group is captured when the replay is scheduled; the weak pointer lets a service destroyed
  // before the replay runs skip it instead of being kept alive.
  TLMServiceMonitor::afterUnlocked([weak = weak_from_this(), group = channelGroup()] {
    const auto service = weak.lock();
    if (!service) return;
    service->bufferSlots_->replayAfterCrash(group);
    // Kept logs whose unit was not added by then: it is gone, they come
    // back on the buffer's unit.
    service->dependencies_.bufferFileQueue()->after(kOwnUnitWait, [weak] {
      if (const auto later = weak.lock()) later->bufferSlots_->replayKept();
    });
  });
}

void TLMCrashes::takeAsideThePreviousCrash(bool switchedOn) {
  // A crash of the time the service was off is not reported.
  if (switchedOn) pendingReport_->purge();
  // The caller has made the reporter but not armed it yet, so neither the report taken here nor
  // the buffer files set aside can come from this run.
  pendingReport_->takeFromReporter();
  bufferSlots_->setUp();
}

void TLMCrashes::applyEnabledState(bool isEnabled) {
  std::lock_guard lock(monitor());
  TLMServiceAbstract::applyEnabledState(isEnabled);
  if (isEnabled) {
    // Switched on now (the new state is stored after this): a crash of the
    // time it was off is not reported.
    const bool switchedOn = !TLMServiceAbstract::isEnabled();
    // Made here and armed only after the take-aside, so no crash of this run can reach the
    // reporter while the previous one is moved out.
    const auto arming = exceptionRouting_->makeReporter();
    takeAsideThePreviousCrash(switchedOn);
    exceptionRouting_->armReporter(arming);
    // With a weak capture, a warning that arrives after the service is gone is dropped.
    memoryWarnings_->watch(*dependencies_.memoryPressure(), [weak = weak_from_this()] {
      if (const auto service = weak.lock()) service->memoryWarnings_->record();
    });
    processing_->handleStoredReports();
    if (dependencies_.isDebuggerAttached()) {
      TLM_LOG_INFO(kTLMCrashesLogTag,
                   "Crashes service has been enabled but the service cannot detect crashes due "
                   "to running the application with a debugger attached.");
    } else {
      TLM_LOG_INFO(kTLMCrashesLogTag, "Crashes service has been enabled.");
    }
    return;
  }

  // Watching stops before any data is deleted; context history is cleared except for the current
  // session.
  memoryWarnings_->stopWatching();
  TLM_LOG_DEBUG(kTLMCrashesLogTag, "Cleaning up all crash files.");
  TLMWrapperExceptionManager::deleteAllWrapperExceptions();
  processing_->discardAll();
  bufferSlots_->emptyFiles();
  dependencies_.clearContextHistoryAndKeepCurrentSession();
  memoryWarnings_->forget();
  TLM_LOG_INFO(kTLMCrashesLogTag, "Crashes service has been disabled.");
}

}  // namespace tlm
