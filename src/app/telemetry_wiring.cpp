/*
 * Wires the telemetry SDK into the program: global configuration of the device probe, transport,
 * log URL, HTTP client and crash reporter; an ordered shutdown; the list of services; and hooks
 * that forward application events to the SDK. MainQueueRelay lets long-lived SDK code post to the
 * main queue. Its mutex guards the pointer that detach clears, after which posts are dropped.
 * TelemetryForwarderHooks connects four application signals in its constructor and disconnects
 * them in its destructor, clearing the analytics category's main queue last.
 */
#include "app/telemetry_wiring.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <typeinfo>
#include <vector>

#include "platform/device/linux/linux_device_probe.h"
#include "telemetry/analytics/analytics_category.h"
#include "telemetry/analytics/analytics_service.h"
#include "telemetry/context/device_tracker.h"
#include "telemetry/crashes/crashes.h"
#include "telemetry/crashes/linux/linux_crash_reporter.h"
#include "telemetry/http/http_client.h"
#include "telemetry/http/linux/curl_transport.h"
#include "telemetry/http/linux/netlink_reachability.h"
#include "telemetry/sdk/app_delegate_forwarder.h"
#include "telemetry/sdk/daraveved.h"
#include "telemetry/util/data_folder.h"
#include "telemetry/util/notification_center.h"

namespace wendrix {

MainQueueRelay::MainQueueRelay(dispatch::Queue& queue) : queue_(&queue) {}

void MainQueueRelay::async(dispatch::Task task) {
  std::lock_guard lock(mutex_);
  // A detached relay drops the task without error. The lock keeps detach from clearing the pointer
  // in the middle of a post.
  if (queue_) queue_->async(std::move(task));
}

dispatch::TimerHandle MainQueueRelay::after(dispatch::Duration delay, dispatch::Task task) {
  std::lock_guard lock(mutex_);
  if (queue_) return queue_->after(delay, std::move(task));
  return dispatch::TimerHandle::wrap({}).first;
}

const dispatch::Clock& MainQueueRelay::clock() const {
  std::lock_guard lock(mutex_);
  return queue_ ? queue_->clock() : dispatch::SystemClock::instance();
}

void MainQueueRelay::detach() {
  std::lock_guard lock(mutex_);
  queue_ = nullptr;
}

void configureTelemetry(const std::string& logUrl, std::shared_ptr<dispatch::Queue> mainQueue,
                        std::ostream& notices) {
  tlm::TLMDeviceTracker::configureShared(std::make_shared<platform::LinuxDeviceProbe>());
  tlm::TLMDependencyConfiguration::setHttpTransportFactory(tlm::TLMCurlTransportFactory());
  // An empty URL switches ingestion off explicitly and tells the user where the logs stay. A
  // non-empty URL switches it back on, so a repeated call follows the latest URL.
  if (logUrl.empty()) {
    tlm::TLMDarAveved::setIngestionDisabled(true);
    notices << "wendrix: this build has no log URL: usage and error logs are kept locally in "
            << tlm::TLMDataFolder::path().string() << " and never sent\n";
  } else {
    tlm::TLMDarAveved::setIngestionDisabled(false);
    tlm::TLMDarAveved::setLogUrl(logUrl);
  }
  tlm::TLMDependencyConfiguration::setHttpClient(std::make_shared<tlm::TLMHttpClient>(
      tlm::TLMHttpClient::defaultRetryQueue(), tlm::TLMCurlTransportFactory(),
      std::make_shared<tlm::TLMNetlinkReachability>()));
  tlm::TLMCrashesEnvironment crashes;
  crashes.makeCrashReporter = tlm::TLMLinuxCrashReporter::factory();
  crashes.mainQueue = std::move(mainQueue);
  tlm::TLMCrashesShared::configure(std::move(crashes));
}

void shutDownTelemetry() {
  // Analytics shuts down first, and only then are the crash service's process queues stopped.
  tlm::TLMDarAveved::shutDown();
  tlm::TLMCrashesShared::stopProcessQueues();
}

std::vector<tlm::TLMServiceClass> programTelemetryServices() {
  return {tlm::TLMAnalyticsService::serviceClass(), tlm::TLMCrashes::serviceClass()};
}

TelemetryForwarderHooks::TelemetryForwarderHooks(toolkit::Application& application)
    : application_(application) {
  const auto forwarder = tlm::TLMAppDelegateForwarder::sharedInstance();
  urlsHandled_ =
      application_.urlsHandled.connect([forwarder](const std::vector<std::string>& urls) {
        forwarder->applicationHandleURLs(urls);
      });
  // The will-become-active notification is posted before the forwarder hears of the activation, so
  // observers of the notification center see it first.
  didBecomeActive_ = application_.didBecomeActive.connect([forwarder] {
    tlm::TLMNotificationCenter::defaultCenter()->post(
        tlm::TLMNotificationCenter::kApplicationWillBecomeActive);
    forwarder->applicationDidBecomeActive();
  });
  didResignActive_ = application_.didResignActive.connect([] {
    tlm::TLMNotificationCenter::defaultCenter()->post(
        tlm::TLMNotificationCenter::kApplicationDidResignActive);
  });
  // The toolkit reports an appearance after the controller's own handler ran.
  tlm::TLMAnalyticsCategory::setMainQueue(&application_.mainQueue());
  viewControllerDidAppear_ =
      application_.viewControllerDidAppear.connect([](toolkit::ViewController& controller) {
        tlm::TLMAnalyticsCategory::viewControllerWillAppear(viewControllerClassName(controller));
      });
}

TelemetryForwarderHooks::~TelemetryForwarderHooks() {
  application_.urlsHandled.disconnect(urlsHandled_);
  application_.didBecomeActive.disconnect(didBecomeActive_);
  application_.didResignActive.disconnect(didResignActive_);
  application_.viewControllerDidAppear.disconnect(viewControllerDidAppear_);
  tlm::TLMAnalyticsCategory::setMainQueue(nullptr);
}

std::string viewControllerClassName(const toolkit::ViewController& controller) {
  const char* mangled = typeid(controller).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // If demangling fails (nonzero status or a null buffer), the raw typeid name is used. free runs
  // either way, because freeing a null pointer does nothing.
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

}  // namespace wendrix
