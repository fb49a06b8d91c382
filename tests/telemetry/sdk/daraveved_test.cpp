/*
 * Drives the static TLMDarAveved entry points against a fake SDK (ScopedFakeTelemetrySdk) and
 * asserts on what they leave behind. That fake exposes the channel group, its units, the logs each
 * unit enqueued, the enabled switches, and the settings and defaults stores. The fixture unsets
 * the service-disable environment variable, captures logs from Verbose up, and creates one
 * analytics and one crashes test service class. Tests seed settings before calling start, because
 * start reads them. sdk.restart() is used to begin again as if the SDK had never been configured,
 * and the services then have to be recreated. The last pair of tests re-runs the test binary as a
 * traced child to check debugger detection.
 */
#include "telemetry/sdk/daraveved.h"

#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_environment.h"
#include "support/telemetry_fake_pipeline.h"
#include "support/telemetry_log_capture.h"
#include "telemetry/ingestion/http_ingestion.h"
#include "telemetry/model/custom_properties.h"
#include "telemetry/model/start_service_log.h"
#include "telemetry/sdk/daraveved_instance.h"
#include "telemetry/sdk/test_services.h"

namespace tlm {
namespace {

using testing::FakeChannelUnit;
using testing::LogCapture;
using Names = std::vector<std::string>;
using Switches = std::vector<std::pair<bool, bool>>;

class DarAvevedTest : public ::testing::Test {
 protected:
  // The services named by the start-service logs of the core unit, one list per log.
  std::vector<Names> announced() const {
    // Collects the service lists of start-service logs enqueued on the core unit "DarAveved". Only
    // entries enqueued with flags equal to 1 count, and a log with no services list contributes an
    // empty list. If there is no group or no core unit, the result is empty.
    std::vector<Names> out;
    const auto unit = sdk.group() ? sdk.group()->unit("DarAveved") : nullptr;
    if (!unit) return out;
    for (const auto& item : unit->enqueued()) {
      const auto log = std::dynamic_pointer_cast<TLMStartServiceLog>(item.log);
      if (log && item.flags == 1) out.push_back(log->services.value_or(Names{}));
    }
    return out;
  }
  std::optional<coding::Value> stored(const std::string& key) {
    // Reads the raw defaults store under the "TLDarAveved" prefix, so stored("InstallId") looks up
    // "TLDarAvevedInstallId". An absent key gives nullopt.
    return sdk.defaults().get("TLDarAveved" + key);
  }

  testing::ScopedFakeTelemetrySdk sdk;
  // Unset for every test so that a value in the surrounding environment cannot keep services from
  // starting.
  support::ScopedEnvironment environment{{TLMDarAveved::kDisableEnvironmentVariable, std::nullopt}};
  LogCapture logs{TLMLogLevel::Verbose};
  testing::TestServiceClass analytics = testing::testAnalytics();
  testing::TestServiceClass crashes = testing::testCrashes();
};

// Analytics is passed first, yet Crashes gets its unit and its announcement first. Start order
// therefore follows service priority and not argument order. Both services share one start-service
// log, and Analytics' unit receives a single enabled call of {true, true}.
TEST_F(DarAvevedTest, StartBuildsThePipelineStartsServicesByPriorityAndAnnouncesThem) {
  TLMDarAveved::start("secret-1", {analytics.serviceClass, crashes.serviceClass});

  EXPECT_TRUE(TLMDarAveved::isConfigured());
  const auto group = sdk.group();
  ASSERT_TRUE(group);
  EXPECT_EQ(group->installId(), TLMDarAveved::installId());
  EXPECT_EQ(group->logUrl(), TLMDarAveved::kDefaultLogUrl);
  EXPECT_EQ(group->appSecret(), "secret-1");
  // The core unit, then each service's own, crashes first.
  EXPECT_EQ(group->unitGroupIds(), (Names{"DarAveved", "Crashes", "Analytics"}));
  EXPECT_EQ(crashes.service->appSecret(), "secret-1");
  EXPECT_EQ(analytics.service->appSecret(), "secret-1");
  EXPECT_TRUE(analytics.service->isStartedFromApplication());
  EXPECT_EQ(group->unit("Analytics")->enabledCalls(), (Switches{{true, true}}));
  EXPECT_EQ(announced(), (std::vector<Names>{{"Crashes", "Analytics"}}));
  EXPECT_TRUE(logs.has(TLMLogLevel::Verbose,
                       "Start services TLMCrashes, TLMAnalytics from an application"));
  EXPECT_TRUE(logs.has(TLMLogLevel::Info, "Dar Aveved SDK configured successfully."));
}

// A second start from the application logs two Assert messages and changes nothing. The secret
// stays "secret-1" and analytics is not started.
TEST_F(DarAvevedTest, SecondStartFromTheApplicationIsRefusedAndStartsNothing) {
  TLMDarAveved::start("secret-1", {crashes.serviceClass});
  TLMDarAveved::start("secret-2", {analytics.serviceClass});

  EXPECT_EQ(logs.at(TLMLogLevel::Assert), (Names{"Dar Aveved SDK has already been configured.",
                                                 "Dar Aveved SDK configuration failed."}));
  EXPECT_FALSE(analytics.service->isStarted());
  EXPECT_EQ(TLMDarAveved::appSecret(), "secret-1");
  EXPECT_EQ(announced(), (std::vector<Names>{{"Crashes"}}));

  // A service joins later through startService, with the stored secret.
  TLMDarAveved::startService(analytics.serviceClass);
  EXPECT_EQ(analytics.service->appSecret(), "secret-1");
  EXPECT_EQ(announced(), (std::vector<Names>{{"Crashes"}, {"Analytics"}}));
  EXPECT_EQ(TLMDarAveved::sharedInstance()->services(),
            (std::vector<TLMServiceClass>{crashes.serviceClass, analytics.serviceClass}));
}

TEST_F(DarAvevedTest, RunningServiceStartedAgainFromTheApplicationIsIgnoredFromALibraryCounts) {
  TLMDarAveved::start("secret", {analytics.serviceClass});
  const auto sdkObject = TLMDarAveved::sharedInstance();
  logs.clear();

  // The fourth argument marks a start from the application. A running service started again from
  // the application returns false and logs nothing.
  EXPECT_FALSE(sdkObject->startService(analytics.serviceClass, "secret", std::nullopt, true));
  EXPECT_TRUE(logs.lines().empty());
  // The same call from a library returns true, but the service is neither started again nor
  // updated.
  EXPECT_TRUE(sdkObject->startService(analytics.serviceClass, "secret", std::nullopt, false));
  EXPECT_EQ(analytics.service->starts, 1);
  EXPECT_EQ(analytics.service->updates, 0);
}

// A disabled service is not "available", yet it runs: started again it must
// not get a second unit.
TEST_F(DarAvevedTest, DisabledServiceStartedByALibraryThenTheApplicationKeepsOneUnit) {
  // AnalyticsIsEnabled is stored as false before anything starts, so the service begins disabled.
  // The library starts it once, and the application's start then only updates it (updates == 1),
  // so one Analytics unit remains.
  sdk.settings().setObject(false, "AnalyticsIsEnabled");
  TLMDarAveved::startFromLibraryWithServices({analytics.serviceClass});
  TLMDarAveved::start("secret", {analytics.serviceClass});

  EXPECT_EQ(analytics.service->starts, 1);
  EXPECT_EQ(analytics.service->updates, 1);
  EXPECT_TRUE(analytics.service->isStartedFromApplication());
  EXPECT_EQ(sdk.group()->unitGroupIds(), (Names{"DarAveved", "Analytics"}));
  // The library's start announces nothing; the application's update does.
  EXPECT_EQ(announced(), (std::vector<Names>{{"Analytics"}}));
}

TEST_F(DarAvevedTest, ServicesThatCannotStartAreRefusedWithTheirReason) {
  // Before any configuration, adding a service does nothing, silently.
  TLMDarAveved::startService(crashes.serviceClass);
  EXPECT_TRUE(logs.lines().empty());

  // Without a secret only the service that needs none starts.
  TLMDarAveved::startWithServices(
      {TLMServiceClass(), crashes.serviceClass, analytics.serviceClass});
  // A default-constructed service class is reported as "(null)". Crashes is refused because
  // startWithServices supplies no secret, while analytics still starts and is announced alone.
  EXPECT_TRUE(logs.has(TLMLogLevel::Error, "Cannot start service (null). Provided value is nil"));
  EXPECT_TRUE(logs.has(TLMLogLevel::Error,
                       "Cannot start service TLMCrashes. Dar Aveved was started without app "
                       "secret, but the service requires it."));
  EXPECT_FALSE(crashes.service->isStarted());
  EXPECT_TRUE(analytics.service->isStarted());
  EXPECT_EQ(announced(), (std::vector<Names>{{"Analytics"}}));
}

TEST_F(DarAvevedTest, LibraryConfigurationDoesNotLetTheApplicationsServicesStart) {
  // A library-only start leaves isConfigured false, so a start marked as coming from the
  // application fails with an Error.
  TLMDarAveved::startFromLibraryWithServices({});
  EXPECT_FALSE(TLMDarAveved::isConfigured());
  EXPECT_FALSE(TLMDarAveved::sharedInstance()->startService(crashes.serviceClass, "secret",
                                                            std::nullopt, true));
  EXPECT_TRUE(logs.has(TLMLogLevel::Error,
                       "Dar Aveved has not been configured so it couldn't start the service."));
}

TEST_F(DarAvevedTest, EnvironmentSwitchKeepsNamedServicesFromStarting) {
  struct Case {
    const char* value;
    Names started;
  };
  // The variable is a comma-separated list of names with spaces trimmed, and "All" disables every
  // service. Lowercase "all" does not match, so both services start. A trailing comma still
  // disables Analytics only.
  const Case cases[] = {
      {" Crashes , Analytics ", {}},     {"All", {}},
      {"all", {"Crashes", "Analytics"}}, {"Analytics", {"Crashes"}},
      {"Analytics,", {"Crashes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case needs a fresh SDK and fresh service objects, because services started in the
    // previous case would still be running.
    sdk.restart();
    auto analyticsNow = testing::testAnalytics();
    auto crashesNow = testing::testCrashes();
    environment.set(TLMDarAveved::kDisableEnvironmentVariable, c.value);
    TLMDarAveved::start("secret", {analyticsNow.serviceClass, crashesNow.serviceClass});
    Names started;
    // services() returns the services in start order, which is Crashes before Analytics, as the
    // expected lists show.
    for (const auto& service : TLMDarAveved::sharedInstance()->services())
      started.push_back(service.serviceName());
    EXPECT_EQ(started, c.started);
  }
  // Logged by the cases that named Analytics in the variable.
  EXPECT_TRUE(logs.has(TLMLogLevel::Debug,
                       "Environment variable to disable service has been set; not starting "
                       "service TLMAnalytics"));
}

TEST_F(DarAvevedTest, EnabledSwitchIsPersistedAndAppliedToTheGroupAndEveryService) {
  // Before configuration the switch cannot be used.
  TLMDarAveved::setEnabled(false);
  EXPECT_FALSE(TLMDarAveved::isEnabled());
  EXPECT_FALSE(stored("DarAvevedIsEnabled"));
  EXPECT_TRUE(logs.has(TLMLogLevel::Error, "Dar Aveved SDK hasn't been configured."));

  TLMDarAveved::start("secret", {analytics.serviceClass, crashes.serviceClass});
  const auto group = sdk.group();
  // Disabling stores false for the SDK and for each service. It also sends {false, true} to the
  // group and to each service's unit, after the {true, true} sent at start.
  TLMDarAveved::setEnabled(false);
  EXPECT_FALSE(TLMDarAveved::isEnabled());
  EXPECT_EQ(stored("DarAvevedIsEnabled"), coding::Value(false));
  EXPECT_EQ(stored("AnalyticsIsEnabled"), coding::Value(false));
  EXPECT_EQ(stored("CrashesIsEnabled"), coding::Value(false));
  // Disabling deletes every stored log.
  EXPECT_EQ(group->enabledCalls(), (Switches{{true, true}, {false, true}}));
  EXPECT_EQ(group->unit("Analytics")->enabledCalls(), (Switches{{true, true}, {false, true}}));
  EXPECT_TRUE(logs.has(TLMLogLevel::Info, "Dar Aveved SDK disabled."));

  // A service cannot be switched on alone while the SDK is off.
  logs.clear();
  // A service cannot be switched on by itself while the SDK is off. It stays disabled and one
  // Error is logged.
  analytics.serviceClass.setEnabled(true);
  EXPECT_EQ(logs.at(TLMLogLevel::Error),
            (Names{"The SDK is disabled. Re-enable the whole SDK from DarAveved first before "
                   "enabling Analytics service."}));
  EXPECT_FALSE(analytics.serviceClass.isEnabled());

  // Re-enabling the SDK turns every service back on and stores true again.
  TLMDarAveved::setEnabled(true);
  EXPECT_TRUE(analytics.serviceClass.isEnabled());
  EXPECT_TRUE(crashes.serviceClass.isEnabled());
  EXPECT_EQ(group->enabledCalls().back(), (std::pair{true, true}));
  EXPECT_EQ(stored("DarAvevedIsEnabled"), coding::Value(true));
}

TEST_F(DarAvevedTest, ServicesStartedWhileDisabledAreSwitchedOffAndAnnouncedOnEnabling) {
  // The SDK is stored as disabled before start. Services started while it is off are switched off
  // and not announced, and the group receives only {false, true}.
  sdk.settings().setObject(false, "DarAvevedIsEnabled");
  TLMDarAveved::start("secret", {analytics.serviceClass});
  TLMDarAveved::startService(crashes.serviceClass);

  EXPECT_EQ(sdk.group()->enabledCalls(), (Switches{{false, true}}));
  EXPECT_FALSE(analytics.service->isEnabled());
  EXPECT_FALSE(crashes.service->isEnabled());
  EXPECT_TRUE(announced().empty());

  // Enabling announces every service started while disabled in one log, in their start order.
  TLMDarAveved::setEnabled(true);
  EXPECT_TRUE(analytics.service->isEnabled());
  EXPECT_TRUE(crashes.service->isEnabled());
  EXPECT_EQ(announced(), (std::vector<Names>{{"Analytics", "Crashes"}}));
}

TEST_F(DarAvevedTest, LogUrlBeforeAndAfterStart) {
  // A URL set before start is kept and handed to the group when start runs.
  TLMDarAveved::setLogUrl("http://127.0.0.1:1/before");
  EXPECT_EQ(TLMDarAveved::logUrl(), "http://127.0.0.1:1/before");
  TLMDarAveved::start("secret", {});
  EXPECT_EQ(sdk.group()->logUrl(), "http://127.0.0.1:1/before");

  // After start, the URL goes straight to the group and the change is logged at Info.
  TLMDarAveved::setLogUrl("http://127.0.0.1:1/after");
  EXPECT_EQ(sdk.group()->logUrl(), "http://127.0.0.1:1/after");
  EXPECT_TRUE(
      logs.has(TLMLogLevel::Info,
               "The log url of Dar Aveved endpoint was changed to http://127.0.0.1:1/after"));
}

TEST_F(DarAvevedTest, WithoutASecretTheLogUrlIsTheCollectorsBeforeAndAfterStart) {
  // Finds the collector's ingestion and reads its base URL. The cast assumes that ingestion is a
  // TLMHttpIngestion.
  const auto collectorUrl = [] {
    const auto collector = TLMDarAveved::sharedInstance()->collectorChannelDelegate();
    return std::dynamic_pointer_cast<TLMHttpIngestion>(collector->collectorIngestion())->baseURL();
  };
  TLMDarAveved::setLogUrl("http://127.0.0.1:1/before");
  TLMDarAveved::startWithServices({});
  EXPECT_EQ(collectorUrl(), "http://127.0.0.1:1/before");

  TLMDarAveved::setLogUrl("http://127.0.0.1:1/after");
  EXPECT_EQ(collectorUrl(), "http://127.0.0.1:1/after");
  EXPECT_EQ(sdk.group()->logUrl(), "http://127.0.0.1:1/before");
  EXPECT_TRUE(
      logs.has(TLMLogLevel::Info,
               "The log url of Collector endpoint was changed to http://127.0.0.1:1/after"));
}

TEST_F(DarAvevedTest, MaxStorageSizeIsKeptForTheGroupAndRefusedWhenTooSmallRepeatedOrLate) {
  std::vector<std::string> answers;
  // Records each answer and whether any Warning is already in the capture at the time the handler
  // runs.
  const auto handler = [&](bool accepted) {
    // The handler of a refusal runs before the warning is logged.
    answers.push_back(std::string(accepted ? "true" : "false") +
                      (logs.at(TLMLogLevel::Warning).empty() ? "" : " after warning"));
  };
  // 24575 is one byte below the minimum of 24576 and is refused at once. The handler answers false
  // before the warning is logged, so the first answer has no suffix.
  TLMDarAveved::setMaxStorageSize(24575, handler);
  EXPECT_TRUE(logs.has(TLMLogLevel::Warning,
                       "Cannot set storage size to 24575 bytes, minimum value is 24576 bytes"));
  // The accepted size is held until start, so no answer is given yet, as the next line shows.
  TLMDarAveved::setMaxStorageSize(24576, handler);
  EXPECT_EQ(answers, (Names{"false"}));

  TLMDarAveved::start("secret", {});
  // start passes the size to the group once, and only then answers true.
  EXPECT_EQ(sdk.group()->maxStorageSizes(), (std::vector<std::int64_t>{24576}));
  EXPECT_EQ(answers, (Names{"false", "true after warning"}));

  // A second call in the same launch is refused with a warning, and its answer is false.
  TLMDarAveved::setMaxStorageSize(30000, handler);
  EXPECT_TRUE(logs.has(TLMLogLevel::Warning,
                       "setMaxStorageSize:completionHandler: may only be called once per app "
                       "launch"));

  sdk.restart();
  TLMDarAveved::start("secret", {});
  // After restart, the size is set only after the application has configured the SDK, so it is
  // refused and the group receives no size.
  TLMDarAveved::setMaxStorageSize(30000, handler);
  EXPECT_TRUE(logs.has(TLMLogLevel::Warning,
                       "Unable to set storage size after the application has configured Dar "
                       "Aveved"));
  EXPECT_TRUE(sdk.group()->maxStorageSizes().empty());
  EXPECT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[2], "false after warning");
  EXPECT_EQ(answers[3], "false after warning");
}

TEST_F(DarAvevedTest, InstallIdIsStoredOnceAndACorruptOneIsReplaced) {
  // The first read creates the install id and stores it, and the id is kept across a restart.
  const std::string first = TLMDarAveved::installId();
  EXPECT_EQ(stored("InstallId"), coding::Value(first));
  sdk.restart();
  EXPECT_EQ(TLMDarAveved::installId(), first);

  // A stored value that is not a UUID is replaced on the next launch by a new 36-character id,
  // which is stored in its place.
  sdk.settings().setObject("not-a-uuid", "InstallId");
  sdk.restart();
  const std::string replaced = TLMDarAveved::installId();
  EXPECT_NE(replaced, first);
  EXPECT_EQ(replaced.size(), 36u);
  EXPECT_EQ(stored("InstallId"), coding::Value(replaced));
}

TEST_F(DarAvevedTest, SettingsOfOlderVersionsMoveUnderTheirNewKeys) {
  // Settings still under their old keys: no migration has been done yet.
  sdk.settings().removeObjectForKey("310DarAvevedUserDefaultsMigratedKey");
  (void)sdk.defaults().set("TLInstallId", "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  (void)sdk.defaults().set("TLDarAvevedIsEnabled", false);
  (void)sdk.defaults().set("TLChannelStartTimer:Analytics", std::int64_t{5});
  sdk.restart();
  // The migrated id comes back in upper case, and the old key is deleted.
  EXPECT_EQ(TLMDarAveved::installId(), "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
  EXPECT_EQ(stored("DarAvevedIsEnabled"), coding::Value(false));
  EXPECT_EQ(stored("ChannelStartTimer:Analytics"), coding::Value(std::int64_t{5}));
  EXPECT_FALSE(sdk.defaults().get("TLInstallId"));
}

TEST_F(DarAvevedTest, UserIdNeedsTheApplicationsConfigurationWithASecret) {
  // Before any configuration, setUserId is refused as a library call.
  TLMDarAveved::setUserId("alice");
  EXPECT_TRUE(logs.has(TLMLogLevel::Error,
                       "DarAveved must be configured from application, libraries cannot call "
                       "setUserId."));
  // configure() supplies no secret, so setUserId is still refused and no user id is kept.
  TLMDarAveved::configure();
  TLMDarAveved::setUserId("alice");
  EXPECT_TRUE(logs.has(TLMLogLevel::Error,
                       "DarAveved must be configured with a secret from application to call "
                       "setUserId."));
  EXPECT_FALSE(TLMDarAveved::userId());

  sdk.restart();
  TLMDarAveved::configureWithAppSecret("secret");
  TLMDarAveved::setUserId("alice");
  EXPECT_EQ(TLMDarAveved::userId(), "alice");
  // Passing nullopt clears the user id again.
  TLMDarAveved::setUserId(std::nullopt);
  EXPECT_FALSE(TLMDarAveved::userId());
}

TEST_F(DarAvevedTest, CustomPropertiesGoToTheCoreUnitOnceConfigured) {
  TLMCustomProperties properties;
  properties.setString("blue", "color");
  // There is no core unit before start, so this set is dropped without an Error, enqueues nothing
  // and logs nothing.
  TLMDarAveved::setCustomProperties(&properties);  // no core unit yet: dropped
  TLMDarAveved::start("secret", {});
  // A null pointer and an empty properties object are both refused with the same Error.
  TLMDarAveved::setCustomProperties(nullptr);
  TLMCustomProperties empty;
  TLMDarAveved::setCustomProperties(&empty);
  EXPECT_EQ(logs.at(TLMLogLevel::Error), (Names{"Custom properties may not be null or empty",
                                                "Custom properties may not be null or empty"}));

  // Exactly one TLMCustomPropertiesLog reaches the core unit: the one from this call. The value
  // "blue" is stored under the key "color".
  TLMDarAveved::setCustomProperties(&properties);
  const auto enqueued = sdk.group()->unit("DarAveved")->enqueued();
  ASSERT_EQ(enqueued.size(), 1u);
  const auto log = std::dynamic_pointer_cast<TLMCustomPropertiesLog>(enqueued[0].log);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->properties, (TLMCustomPropertyMap{{"color", std::string("blue")}}));
}

TEST_F(DarAvevedTest, ConfiguredTheSdkReportsWarningsUnlessTheApplicationChoseALevel) {
  // The user-defined flag is cleared so that start may pick the level itself. Before start the
  // level stays at Verbose.
  TLMLogger::setIsUserDefinedLogLevel(false);
  EXPECT_EQ(TLMDarAveved::logLevel(), TLMLogLevel::Verbose);
  TLMDarAveved::start("secret", {});
  EXPECT_EQ(TLMDarAveved::logLevel(), TLMLogLevel::Warning);

  sdk.restart();
  // Choosing a level before start keeps start from lowering it to Warning.
  TLMDarAveved::setLogLevel(TLMLogLevel::Debug);
  TLMDarAveved::start("secret", {});
  EXPECT_EQ(TLMDarAveved::logLevel(), TLMLogLevel::Debug);
}

TEST_F(DarAvevedTest, TestCloudIsRecognisedByItsVariable) {
  // "1" is recognised, while "0" and an unset variable are not.
  for (const auto& [value, expected] :
       std::vector<std::pair<const char*, bool>>{{"1", true}, {"0", false}, {nullptr, false}}) {
    environment.set(TLMDarAveved::kTestCloudEnvironmentVariable, value);
    EXPECT_EQ(TLMDarAveved::isRunningInDarAvevedTestCloud(), expected) << (value ? value : "unset");
  }
}

// Tells the re-run binary that it was started by ATracedProcessSeesItsDebugger and should do the
// traced check.
constexpr const char* kTracedVariable = "WENDRIX_SDK_TRACED_PROGRAM";

// The program the test below starts: it asks its parent to trace it, then
// asks whether a debugger is attached (0 yes, 1 no, 2 tracing refused).
TEST(DarAvevedDebuggerTest, DISABLED_TracedProgram) {
  // The DISABLED_ prefix keeps this out of normal runs. Without the variable it skips even when
  // disabled tests are run on purpose.
  if (std::getenv(kTracedVariable) == nullptr)
    GTEST_SKIP() << "started by ATracedProcessSeesItsDebugger";
  // The parent becomes this process's tracer. If tracing is refused, exit code 2 reports that.
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
  // _exit hands the answer to the parent as the exit status without running gtest's normal
  // shutdown.
  _exit(TLMDarAveved::isDebuggerAttached() ? 0 : 1);
}

TEST(DarAvevedDebuggerTest, ATracedProcessSeesItsDebugger) {
  // The answer is kept for the process's life, so it is asked in a program of
  // its own: a forked child would inherit an answer given here before.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child re-runs this same binary through /proc/self/exe with only the traced test selected,
  // and it lets disabled tests run.
  if (child == 0) {
    ::setenv(kTracedVariable, "1", 1);
    ::execl("/proc/self/exe", "test_telemetry_sdk",
            "--gtest_filter=DarAvevedDebuggerTest.DISABLED_TracedProgram",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    // Reached only if execl fails.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended with status " << status;
  // Exit code 2 means ptrace was refused, so the check cannot run here and the test is skipped.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "ptrace is not allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent itself is not traced, so it must report no debugger.
  EXPECT_FALSE(TLMDarAveved::isDebuggerAttached());
}

}  // namespace
}  // namespace tlm
