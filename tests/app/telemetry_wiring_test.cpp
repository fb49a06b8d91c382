// Page views of the headless toolkit's view controllers, through the
// program's telemetry wiring.

#include "app/telemetry_wiring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/clock.h"
#include "dispatch/manual_queue.h"
#include "support/scoped_environment.h"
#include "support/telemetry_fake_pipeline.h"
#include "support/temp_dir.h"
#include "telemetry/analytics/analytics.h"
#include "telemetry/analytics/analytics_category.h"
#include "telemetry/analytics/analytics_logs.h"
#include "telemetry/analytics/analytics_service.h"
#include "telemetry/crashes/crashes.h"
#include "telemetry/http/http_client.h"
#include "telemetry/sdk/daraveved.h"
#include "telemetry/util/data_folder.h"
#include "telemetry/util/run_state.h"
#include "toolkit/application.h"
#include "toolkit/containers.h"
#include "toolkit/view.h"
#include "toolkit/window.h"

namespace wendrix::testing {
namespace {

// Counts its own viewDidAppear calls, to show the handler runs whether or not a page is tracked.
class PreferencesViewController final : public toolkit::ViewController {
 public:
  int appearances = 0;

 protected:
  void viewDidAppear() override { ++appearances; }
};

// Differs from the base tab container only in its class name, which makes it report itself as a
// page.
class PanesController final : public toolkit::TabViewController {};

class TelemetryWiringTest : public ::testing::Test {
 protected:
  // Installs a fresh analytics service on the manual queue's clock, always active, as the shared
  // instance, and clears the backend. The destructor resets category, shared service and backend
  // so that tests do not leak state into each other.
  TelemetryWiringTest() {
    tlm::TLMAnalyticsEnvironment environment;
    environment.tracker.clock = &queue.clock();
    environment.tracker.notifications = std::make_shared<tlm::TLMNotificationCenter>();
    environment.tracker.applicationState = [] { return tlm::TLMApplicationState::Active; };
    service = tlm::TLMAnalyticsService::make(std::move(environment));
    tlm::TLMAnalyticsService::setSharedForTesting(service);
    tlm::TLMAnalytics::setBackend(nullptr);
  }
  ~TelemetryWiringTest() override {
    tlm::TLMAnalyticsCategory::resetForTesting();
    tlm::TLMAnalyticsService::setSharedForTesting();
    tlm::TLMAnalytics::setBackend(nullptr);
  }

  // Shows `controller` in a new window.
  void show(std::shared_ptr<toolkit::ViewController> controller) {
    // Windows are kept in the fixture so they outlive the call; ordering the key window front is
    // what makes its content controller appear.
    windows.push_back(
        std::make_unique<toolkit::Window>(application, toolkit::Rect{{0, 0}, {400, 300}}));
    windows.back()->setContentViewController(std::move(controller));
    windows.back()->makeKeyAndOrderFront();
  }
  // Names of the page logs queued for the fake SDK's Analytics unit, in order; other logs are
  // skipped, and a page without a name reads as an empty string.
  std::vector<std::string> pages() {
    std::vector<std::string> out;
    for (const auto& item : sdk.group()->unit("Analytics")->enqueued())
      if (auto page = std::dynamic_pointer_cast<tlm::TLMPageLog>(item.log))
        out.push_back(page->name.value_or(""));
    return out;
  }

  tlm::testing::ScopedFakeTelemetrySdk sdk;
  dispatch::ManualQueue queue;
  toolkit::Application application{queue, {}};
  TelemetryForwarderHooks hooks{application};
  std::shared_ptr<tlm::TLMAnalyticsService> service;
  std::vector<std::unique_ptr<toolkit::Window>> windows;
};

TEST_F(TelemetryWiringTest, AppearingControllersAreTrackedAsPagesOnceSwitchedOn) {
  // The SDK is started, but until the category is activated and auto page tracking is on, an
  // appearing controller is counted and not tracked.
  tlm::TLMDarAveved::start("secret-1", {tlm::TLMAnalyticsService::serviceClass()});
  auto before = std::make_shared<PreferencesViewController>();
  show(before);
  EXPECT_EQ(before->appearances, 1);
  EXPECT_TRUE(pages().empty());

  tlm::TLMAnalyticsCategory::activateCategory();
  tlm::TLMAnalytics::setAutoPageTrackingEnabled(true);
  auto preferences = std::make_shared<PreferencesViewController>();
  show(preferences);
  // A tab container reports only the child it shows; a container of another
  // class name reports itself too.
  auto tabs = std::make_shared<toolkit::TabViewController>();
  tabs->addChild(std::make_shared<PreferencesViewController>());
  show(tabs);
  auto panes = std::make_shared<PanesController>();
  show(panes);
  EXPECT_EQ(preferences->appearances, 1);
  // The first "Preferences" comes from preferences, the second from the tab container's child, and
  // the last from the subclass; the plain tab container adds nothing of its own.
  EXPECT_EQ(pages(), (std::vector<std::string>{"Preferences", "Preferences", "PanesController"}));

  // Switched off: the controller's own handler still runs, nothing is tracked.
  tlm::TLMAnalytics::setAutoPageTrackingEnabled(false);
  auto after = std::make_shared<PreferencesViewController>();
  show(after);
  EXPECT_EQ(after->appearances, 1);
  // Still three pages: the controller appeared, but nothing was queued.
  EXPECT_EQ(pages().size(), 3u);
}

// With tracking on before the SDK starts, only the last page shown is remembered as missed.
// Starting does not send it at once: it is queued, and goes out when the queue runs.
TEST_F(TelemetryWiringTest, APageMissedBeforeTheStartIsTrackedOnTheMainQueue) {
  tlm::TLMAnalyticsCategory::activateCategory();
  tlm::TLMAnalytics::setAutoPageTrackingEnabled(true);
  show(std::make_shared<PanesController>());
  show(std::make_shared<PreferencesViewController>());
  EXPECT_EQ(tlm::TLMAnalyticsCategory::missedPageViewName(), "Preferences");

  tlm::TLMDarAveved::start("secret-1", {tlm::TLMAnalyticsService::serviceClass()});
  EXPECT_TRUE(pages().empty());
  queue.runUntilIdle();
  EXPECT_EQ(pages(), std::vector<std::string>{"Preferences"});
}

// The program's telemetry set-up with and without a log URL: without one, the
// SDK runs with its ingestion kept disabled and one line says logs stay local.
TEST(TelemetryWiringDestination, OnlyABuildGivenALogUrlLetsTheSdkSend) {
  // An empty logUrl means no destination, and ingestion is expected to stay disabled.
  struct Case {
    std::string logUrl;
    bool disabled;
  };
  support::TempDir home{"telemetry-wiring"};
  // Points XDG_DATA_HOME at a temporary folder so the telemetry data folder is created there, and
  // resets that folder for each case and at the end.
  support::ScopedEnvironment environment{{"XDG_DATA_HOME", home.path().string()}};
  for (const Case& c : {Case{"", true}, Case{"https://logs.example.test", false}}) {
    SCOPED_TRACE(c.logUrl);
    tlm::TLMDataFolder::resetForTesting();
    tlm::testing::ScopedFakeTelemetrySdk sdk;
    std::ostringstream notices;
    configureTelemetry(c.logUrl, std::make_shared<dispatch::ManualQueue>(), notices);
    tlm::TLMDarAveved::configureWithAppSecret("secret");
    ASSERT_TRUE(sdk.group());
    EXPECT_EQ(sdk.group()->ingestionDisabled(), c.disabled);
    // The enabled switch, which enables the ingestion otherwise, leaves it so.
    tlm::TLMDarAveved::setEnabled(false);
    tlm::TLMDarAveved::setEnabled(true);
    EXPECT_EQ(sdk.group()->ingestionDisabled(), c.disabled);
    if (c.disabled) {
      const std::string text = notices.str();
      EXPECT_NE(text.find("logs are kept locally"), std::string::npos);
      // Exactly one newline, so the notice is a single line.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    } else {
      EXPECT_EQ(notices.str(), "");
      EXPECT_EQ(sdk.group()->logUrl(), c.logUrl);
    }
    // Clears the global client and crash state the configuration left, before the next case
    // configures again.
    tlm::TLMDependencyConfiguration::setHttpClient(nullptr);
    tlm::TLMCrashesShared::configure({});
    tlm::TLMCrashesShared::setForTesting();
  }
  tlm::TLMDataFolder::resetForTesting();
}

TEST(TelemetryWiringClassName, NamesTheControllersOwnClass) {
  PreferencesViewController controller;
  // The full name of the object's own class, anonymous namespace included.
  EXPECT_EQ(viewControllerClassName(controller),
            "wendrix::testing::(anonymous namespace)::PreferencesViewController");
}

}  // namespace
}  // namespace wendrix::testing
