/*
 * Tests TLMAnalyticsService through a fake telemetry SDK. The fixture builds the service on a
 * virtual clock, a session context and a notification center, installs it as the shared instance
 * and clears the facade's backend, so calls to TLMAnalytics reach this service. Each test calls
 * start() first, or deliberately doesn't, and then inspects what the fake units enqueued, which
 * delegates the group holds and which lines the log capture caught. Members are built in
 * declaration order, so everything the constructor wires into the tracker exists before the
 * constructor body runs.
 */
#include "telemetry/analytics/analytics_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/uuid.h"
#include "dispatch/clock.h"
#include "support/telemetry_fake_pipeline.h"
#include "support/telemetry_log_capture.h"
#include "telemetry/analytics/analytics.h"
#include "telemetry/analytics/analytics_logs.h"
#include "telemetry/analytics/fake/recording_analytics_backend.h"
#include "telemetry/sdk/daraveved.h"

namespace tlm {
namespace {

using testing::FakeChannelUnit;
using testing::LogCapture;
using Switches = std::vector<std::pair<bool, bool>>;

// Compared whole against the captured error lines, so any change in wording fails the first test.
constexpr const char* kNotStarted =
    "Analytics service hasn't been started. You need to call [TLMDarAveved "
    "start:YOUR_APP_SECRET withServices:LIST_OF_SERVICES] first.";

class AnalyticsServiceTest : public ::testing::Test {
 protected:
  // The tracker shares the fixture's context, clock and notification center, so tests can read
  // session ids and advance time from outside. The application state is always reported as Active.
  AnalyticsServiceTest() {
    TLMAnalyticsEnvironment environment;
    environment.tracker.context = context;
    environment.tracker.clock = &clock;
    environment.tracker.notifications = notifications;
    environment.tracker.applicationState = [] { return TLMApplicationState::Active; };
    environment.tracker.executablePath = "/usr/bin/wendrix";
    service = TLMAnalyticsService::make(std::move(environment));
    // Makes the facade reach this service; the destructor calls it with no argument, so no test
    // leaks its service into the next.
    TLMAnalyticsService::setSharedForTesting(service);
    // Clears any backend, so facade calls are sent to the service;
    // ABackendAlreadyInPlaceKeepsTheProgramsEvents shows that a backend in place takes them
    // instead.
    TLMAnalytics::setBackend(nullptr);
  }
  ~AnalyticsServiceTest() override { TLMAnalyticsService::setSharedForTesting(); }

  void start() { TLMDarAveved::start("secret-1", {TLMAnalyticsService::serviceClass()}); }
  std::shared_ptr<FakeChannelUnit> unit(const std::string& groupId) {
    // Null before start(), because the fake SDK has no group until then.
    return sdk.group() ? sdk.group()->unit(groupId) : nullptr;
  }
  // The event logs enqueued into a unit, with their flags.
  std::vector<std::pair<std::shared_ptr<TLMEventLog>, std::uint64_t>> events(
      const std::string& groupId) {
    std::vector<std::pair<std::shared_ptr<TLMEventLog>, std::uint64_t>> out;
    // Empty when the unit doesn't exist. Only TLMEventLog items are kept, so session and page logs
    // in the same unit are skipped.
    if (const auto u = unit(groupId)) {
      for (const auto& item : u->enqueued())
        if (auto event = std::dynamic_pointer_cast<TLMEventLog>(item.log))
          out.emplace_back(event, item.flags);
    }
    return out;
  }
  // The group's delegates that are the service or its tracker, in order.
  using Delegates = std::vector<std::shared_ptr<TLMChannelDelegate>>;
  // Keeps the group's own order, so a test can check that the tracker comes before the service.
  // Other delegates in the group are left out.
  Delegates ownDelegates() {
    Delegates out;
    for (const auto& delegate : sdk.group()->delegates()) {
      if (delegate == service->sessionTracker() ||
          delegate == std::static_pointer_cast<TLMChannelDelegate>(service))
        out.push_back(delegate);
    }
    return out;
  }
  // Needs start() first, since it dereferences the "Analytics" unit without checking for null.
  std::vector<std::shared_ptr<TLMStartSessionLog>> sessionLogs() {
    std::vector<std::shared_ptr<TLMStartSessionLog>> out;
    for (const auto& item : unit("Analytics")->enqueued())
      if (auto log = std::dynamic_pointer_cast<TLMStartSessionLog>(item.log)) out.push_back(log);
    return out;
  }

  testing::ScopedFakeTelemetrySdk sdk;
  // Captures every level down to Verbose, so tests can match the Verbose start line and Debug
  // interval lines.
  LogCapture logs{TLMLogLevel::Verbose};
  // Time moves only when a test calls clock.advance, as in the activation test.
  dispatch::VirtualClock clock;
  std::shared_ptr<TLMSessionContext> context =
      std::make_shared<TLMSessionContext>(TLMDarAvevedUserDefaults::shared(), clock);
  std::shared_ptr<TLMNotificationCenter> notifications = std::make_shared<TLMNotificationCenter>();
  std::shared_ptr<TLMAnalyticsService> service;
};

// Both the facade and direct service calls are refused before the start: no group is made, the
// error is logged and no session is opened.
TEST_F(AnalyticsServiceTest, BeforeTheStartNothingIsTracked) {
  TLMAnalytics::trackEvent("Early");
  service->trackEvent("Early", std::nullopt);
  service->trackPage("Early");
  EXPECT_FALSE(sdk.group());
  EXPECT_TRUE(logs.has(TLMLogLevel::Error, kNotStarted));
  EXPECT_FALSE(context->sessionId());
}

// Start registers three unit groups in this order. Only the normal unit receives an enable call,
// (true, true); the critical unit receives none until it is disabled.
TEST_F(AnalyticsServiceTest, StartAddsBothUnitsOpensASessionAndTakesTheProgramsEvents) {
  start();
  EXPECT_EQ(sdk.group()->unitGroupIds(),
            (std::vector<std::string>{"DarAveved", "Analytics", "Analytics_critical"}));
  EXPECT_EQ(unit("Analytics")->configuration().flushInterval(), 3u);
  EXPECT_EQ(unit("Analytics")->enabledCalls(), (Switches{{true, true}}));
  EXPECT_TRUE(unit("Analytics_critical")->enabledCalls().empty());
  EXPECT_EQ(ownDelegates(), (Delegates{service->sessionTracker(), service}));

  // Start opens exactly one session, and its log carries the same id the context now holds.
  const auto sessions = sessionLogs();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]->sid, context->sessionId());
  EXPECT_TRUE(logs.has(TLMLogLevel::Verbose, "Started Analytics service.", "DarAvevedAnalytics"));
  EXPECT_TRUE(
      logs.has(TLMLogLevel::Info, "Analytics service has been enabled.", "DarAvevedAnalytics"));

  // The program's road: the facade reaches the started service.
  TLMEventProperties properties;
  // A double-valued property must come through unchanged; the equality check at the end compares
  // the whole set.
  properties.setDouble("TimeInSec", 1.5);
  TLMAnalytics::trackEvent("Layout_Saved", properties);
  TLMAnalytics::trackEvent("Bare");
  // An empty property set is stored as no properties at all, just like the call without any.
  TLMAnalytics::trackEvent("Empty", TLMEventProperties());
  const auto tracked = events("Analytics");
  ASSERT_EQ(tracked.size(), 3u);
  EXPECT_EQ(tracked[0].first->name, "Layout_Saved");
  // Flag 1 is what the normal unit records, matching the normal cases in FlagsCase.
  EXPECT_EQ(tracked[0].second, 1u);
  // value_or("") makes a missing id fail the UUID check instead of throwing.
  EXPECT_TRUE(base::isUuidString(tracked[0].first->eventId.value_or("")));
  EXPECT_EQ(tracked[0].first->typedProperties, properties);
  EXPECT_FALSE(tracked[1].first->typedProperties);
  EXPECT_FALSE(tracked[2].first->typedProperties);
  EXPECT_TRUE(TLMAnalytics::isEnabled());
}

// Flags passed to trackEvent, the unit that must receive the event, the flags it must record, and
// the single expected warning.
struct FlagsCase {
  std::uint64_t flags;
  const char* unit;
  std::uint64_t enqueuedFlags;
  std::string warning;  // "" for none
};

class AnalyticsFlagsTest : public AnalyticsServiceTest,
                           public ::testing::WithParamInterface<FlagsCase> {};

// Only the low byte counts: 257 is 0x101, so it goes to "Analytics" with flags 1, and 258 (0x102)
// goes to "Analytics_critical" with flags 2. A low byte of 0, 3 or 255 falls back to normal, flags
// 1, with a warning.
TEST_P(AnalyticsFlagsTest, LowByteChoosesTheUnitOtherValuesFallBackToNormal) {
  const auto& c = GetParam();
  start();
  // Drops the start lines, so the warning list holds only what trackEvent logs.
  logs.clear();
  service->trackEvent("E", std::nullopt, c.flags);
  const auto tracked = events(c.unit);
  ASSERT_EQ(tracked.size(), 1u);
  EXPECT_EQ(tracked[0].second, c.enqueuedFlags);
  // The other unit must have received nothing.
  EXPECT_TRUE(
      events(std::string(c.unit) == "Analytics" ? "Analytics_critical" : "Analytics").empty());
  const auto warnings = logs.at(TLMLogLevel::Warning);
  EXPECT_EQ(warnings,
            c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnalyticsFlagsTest,
    ::testing::Values(
        FlagsCase{1, "Analytics", 1, ""}, FlagsCase{2, "Analytics_critical", 2, ""},
        FlagsCase{257, "Analytics", 1, ""}, FlagsCase{258, "Analytics_critical", 2, ""},
        FlagsCase{0, "Analytics", 1, "Invalid flags (0) received, using normal as a default."},
        FlagsCase{3, "Analytics", 1, "Invalid flags (3) received, using normal as a default."},
        FlagsCase{255, "Analytics", 1,
                  "Invalid flags (255) received, using normal as a default."}));

// 25 properties whose keys are "10" to "34" each followed by 130 'k' (132 characters), with values
// of 130 'v'. Only the first 20 survive, in insertion order. The 20th (i = 19, key "29") comes
// back with its key cut to 125 characters ("29" + 123 'k') and its value cut to 125 'v'.
TEST_F(AnalyticsServiceTest, TrackedPropertiesAreHeldToTheirLimits) {
  start();
  logs.clear();
  TLMEventProperties properties;
  for (int i = 0; i < 25; ++i)
    properties.setString(std::to_string(i + 10) + std::string(130, 'k'), std::string(130, 'v'));
  service->trackEvent("E", properties);
  const auto tracked = events("Analytics");
  ASSERT_EQ(tracked.size(), 1u);
  const auto kept = tracked[0].first->typedProperties->properties();
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept[19], (TLMEventProperty{"29" + std::string(123, 'k'), std::string(125, 'v')}));
  EXPECT_TRUE(logs.has(TLMLogLevel::Warning,
                       "Typed properties cannot contain more than 20 items. Skipping other "
                       "properties.",
                       "DarAvevedAnalytics"));
}

// Before the start, 2 and 86401 are outside [3, 86400] and rejected, leaving the value at 3. Both
// bounds and 60 are accepted. The 60 case is last on purpose: it is the value still in place after
// start(). There the setting of 10 is refused, the Analytics unit flushes every 60 seconds, and
// the critical unit keeps 3.
TEST_F(AnalyticsServiceTest, TransmissionIntervalOnlyWithinBoundsAndBeforeTheStart) {
  struct Case {
    std::uint64_t seconds;
    std::uint64_t kept;
    TLMLogLevel level;
    std::string line;
  };
  const std::string invalid =
      "The transmission interval is not valid, it should be between 3 second(s) and 86400 "
      "second(s) (1 day).";
  for (const Case& c :
       {Case{2, 3, TLMLogLevel::Error, invalid}, Case{86401, 3, TLMLogLevel::Error, invalid},
        Case{86400, 86400, TLMLogLevel::Debug, "Transmission interval set to 86400 second(s)"},
        Case{3, 3, TLMLogLevel::Debug, "Transmission interval set to 3 second(s)"},
        Case{60, 60, TLMLogLevel::Debug, "Transmission interval set to 60 second(s)"}}) {
    logs.clear();
    TLMAnalytics::setTransmissionInterval(c.seconds);
    EXPECT_EQ(TLMAnalytics::transmissionInterval(), c.kept) << c.seconds;
    EXPECT_EQ(logs.at(c.level), std::vector<std::string>{c.line}) << c.seconds;
  }
  start();
  logs.clear();
  TLMAnalytics::setTransmissionInterval(10);
  EXPECT_EQ(TLMAnalytics::transmissionInterval(), 60u);
  EXPECT_EQ(logs.at(TLMLogLevel::Error),
            std::vector<std::string>{"The transmission interval should be set before the "
                                     "TLMAnalytics service is started."});
  EXPECT_EQ(unit("Analytics")->configuration().flushInterval(), 60u);
  EXPECT_EQ(unit("Analytics_critical")->configuration().flushInterval(), 3u);
}

// Disabling deletes both units' data, removes the service and tracker delegates, stops the tracker
// and clears the session id and history. Re-enabling restores the delegates and opens a new
// session with a different id.
TEST_F(AnalyticsServiceTest, DisablingDeletesBothUnitsStopsTheTrackerEnablingOpensANewSession) {
  start();
  const auto first = context->sessionId();
  TLMAnalytics::setEnabled(false);
  // back() is used because the normal unit already received (true, true) at the start.
  EXPECT_EQ(unit("Analytics")->enabledCalls().back(), (std::pair{false, true}));
  // This is the critical unit's first call, since start() doesn't switch it.
  EXPECT_EQ(unit("Analytics_critical")->enabledCalls(), (Switches{{false, true}}));
  EXPECT_TRUE(ownDelegates().empty());
  EXPECT_FALSE(service->sessionTracker()->isStarted());
  EXPECT_FALSE(context->sessionId());
  EXPECT_TRUE(context->sessionHistory().empty());
  EXPECT_TRUE(
      logs.has(TLMLogLevel::Info, "Analytics service has been disabled.", "DarAvevedAnalytics"));
  EXPECT_FALSE(TLMAnalytics::isEnabled());
  // Both the facade and the direct page call are dropped while disabled.
  TLMAnalytics::trackEvent("Dropped");
  service->trackPage("Dropped");
  EXPECT_TRUE(events("Analytics").empty());

  TLMAnalytics::setEnabled(true);
  EXPECT_EQ(unit("Analytics_critical")->enabledCalls(), (Switches{{false, true}, {true, true}}));
  EXPECT_EQ(ownDelegates(), (Delegates{service->sessionTracker(), service}));
  const auto sessions = sessionLogs();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_TRUE(context->sessionId());
  EXPECT_NE(context->sessionId(), first);
  EXPECT_EQ(sessions[1]->sid, context->sessionId());
  TLMAnalytics::trackEvent("Kept");
  EXPECT_EQ(events("Analytics").size(), 1u);
}

// Only willSendEventLog and didFailSendingPageLog are set. So of the nine direct callback calls
// below (three logs times three callbacks), exactly two are heard, and the session log is never
// passed on.
TEST_F(AnalyticsServiceTest, DelegateHearsOfEventAndPageLogsOnly) {
  start();
  std::vector<std::string> heard;
  TLMAnalyticsDelegate delegate;
  delegate.willSendEventLog = [&](TLMAnalyticsService&, const std::shared_ptr<TLMEventLog>& log) {
    heard.push_back("will event " + *log->name);
  };
  delegate.didFailSendingPageLog = [&](TLMAnalyticsService&, const std::shared_ptr<TLMPageLog>& log,
                                       const std::optional<base::Error>&) {
    heard.push_back("failed page " + *log->name);
  };
  TLMAnalytics::setDelegate(delegate);
  auto channel = unit("Analytics");
  auto event = std::make_shared<TLMEventLog>();
  event->name = "E";
  auto page = std::make_shared<TLMPageLog>();
  page->name = "P";
  const auto session = std::make_shared<TLMStartSessionLog>();
  for (const TLMLogPtr& log : std::vector<TLMLogPtr>{event, page, session}) {
    // Calls the service's channel-delegate methods directly with the real unit, as the channel
    // would.
    service->willSendLog(*channel, log);
    service->didSucceedSendingLog(*channel, log);
    service->didFailSendingLog(*channel, log, std::nullopt);
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"will event E", "failed page P"}));
}

// Pages go to the normal unit with flags 1. An empty property map is stored as no properties.
TEST_F(AnalyticsServiceTest, PagesGoToTheNormalUnitWithTheirProperties) {
  start();
  TLMAnalytics::trackPage("Preferences", std::map<std::string, std::string>{{"From", "menu"}});
  TLMAnalytics::trackPage("About", std::map<std::string, std::string>{});
  std::vector<std::shared_ptr<TLMPageLog>> pages;
  for (const auto& item : unit("Analytics")->enqueued()) {
    if (auto page = std::dynamic_pointer_cast<TLMPageLog>(item.log)) {
      EXPECT_EQ(item.flags, 1u);
      pages.push_back(page);
    }
  }
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0]->properties, (std::map<std::string, std::string>{{"From", "menu"}}));
  EXPECT_FALSE(pages[1]->properties);
}

// Resigning, then 20 virtual seconds, then becoming active gives a new session id and a second
// start-session log. Before start() the tracker isn't listening.
TEST_F(AnalyticsServiceTest, ActivationNotificationsReachTheTrackerAfterTheStart) {
  start();
  const auto first = context->sessionId();
  notifications->post(TLMNotificationCenter::kApplicationDidResignActive);
  clock.advance(std::chrono::seconds(20));
  notifications->post(TLMNotificationCenter::kApplicationWillBecomeActive);
  EXPECT_NE(context->sessionId(), first);
  EXPECT_EQ(sessionLogs().size(), 2u);
}

// The recording backend is installed before start() and keeps it, so the unit receives no event.
TEST_F(AnalyticsServiceTest, ABackendAlreadyInPlaceKeepsTheProgramsEvents) {
  ScopedRecordingAnalytics recording;
  start();
  TLMAnalytics::trackEvent("Recorded");
  EXPECT_EQ(recording.events().size(), 1u);
  EXPECT_TRUE(events("Analytics").empty());
}

// After the reset the shared instance is a different object and this service's tracker is stopped.
TEST_F(AnalyticsServiceTest, ResetStopsTheTrackerAndForgetsTheService) {
  start();
  TLMAnalytics::resetSharedInstance();
  EXPECT_FALSE(service->sessionTracker()->isStarted());
  EXPECT_NE(TLMAnalyticsService::sharedInstance(), service);
}

// The real service hands what it logs under its monitor to the channel once
// the monitor is released; a thread that enqueues while it holds the monitor
// ends the process in a debug build, as a real unit's check does.
TEST_F(AnalyticsServiceTest, EnqueueingUnderTheServicesMonitorEndsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is in debug builds only";
#else
  // Threadsafe death tests re-run the test binary in a child process, which then executes this
  // whole test up to the death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  start();
  const std::size_t before = events("Analytics").size();
  {
    // The facade call made while the test holds the monitor still ends with exactly one more event
    // once the lock is released, so the death below is caused only by the direct enqueue.
    std::lock_guard lock(service->monitor());
    TLMAnalytics::trackEvent("Under_Monitor");
  }
  EXPECT_EQ(events("Analytics").size(), before + 1);
  // The statement enqueues straight into the unit while holding the monitor; the expected text is
  // matched as a regular expression against the child's stderr.
  EXPECT_DEATH(
      {
        std::lock_guard lock(service->monitor());
        auto event = std::make_shared<TLMEventLog>();
        event->name = "Enqueued_Under_Monitor";
        unit("Analytics")->enqueueItem(event, 1);
      },
      "enqueueItem: a thread that holds a service monitor would wait for a channel");
#endif
}

}  // namespace
}  // namespace tlm
