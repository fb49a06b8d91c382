/*
 * Tests for a device tracker that builds a device record from a device probe plus application
 * info, and keeps a history of past records in settings. Each test builds trackers with
 * makeTracker over one ContextStore, which supplies settings and a settable clock, and one
 * FakeDeviceProbe whose values the tests change between calls. rebuildAt marks the record stale
 * and calls device(), which rebuilds it and appends a timestamped history entry. The shared
 * tracker is cleared around every test, and the tests that use it also install and remove shared
 * user defaults themselves.
 */
#include "telemetry/context/device_tracker.h"

#include <gtest/gtest.h>

#include "context_fixture.h"
#include "platform/device/fake/fake_device_probe.h"
#include "platform/device/linux/linux_device_probe.h"
#include "support/scoped_app_identity.h"
#include "support/telemetry_log_capture.h"

namespace tlm {
namespace {

using testing::ContextStore;

class DeviceTrackerTest : public ::testing::Test {
 protected:
  // Clearing the shared tracker both before and after each test keeps an instance made by one
  // test, with its probe, country code or wrapper SDK, from reaching the next.
  void SetUp() override { TLMDeviceTracker::setSharedForTesting(); }
  void TearDown() override { TLMDeviceTracker::setSharedForTesting(); }

  // Every call makes a new tracker over the same settings and clock, so a second call behaves like
  // a restart reading the history the first one stored.
  std::unique_ptr<TLMDeviceTracker> makeTracker() {
    return std::make_unique<TLMDeviceTracker>(store.settings, probe, store.clock,
                                              TLMApplicationInfo{"1.2.3", "42", "app.Wendrix"});
  }

  // Rebuilds the record at `seconds` with the model `model`.
  void rebuildAt(TLMDeviceTracker& tracker, int seconds, std::string model) {
    // The clock is set before the rebuild so the new history entry is stamped with `seconds`.
    store.setTime(seconds);
    probe->modelValue = std::move(model);
    // The flag is set through a static call, and the tracker's own device() call on the next line
    // is what rebuilds and appends.
    TLMDeviceTracker::refreshDeviceNextTime();
    tracker.device();
  }

  // Reduces a history to its model names, "-" for an entry without one, so a whole history can be
  // compared in one assertion.
  static std::vector<std::string> models(const std::vector<TLMDeviceHistoryInfo>& history) {
    std::vector<std::string> out;
    for (const auto& entry : history)
      out.push_back(entry.device->model.value_or("-"));
    return out;
  }

  ContextStore store;
  // Held by pointer so a test can change probe values after a tracker is built; the tracker reads
  // them at its next rebuild.
  std::shared_ptr<platform::FakeDeviceProbe> probe = std::make_shared<platform::FakeDeviceProbe>();
};

TEST_F(DeviceTrackerTest, BuildsTheRecordFromTheProbeAndTheApplication) {
  // 19800 s / 60 = 330 minutes, the timeZoneOffset expected in the JSON below.
  probe->utcOffsetSecondsValue = 19800;  // +05:30
  const auto device = makeTracker()->device();
  // The expected text fixes both the field values and the key order of the serialized dictionary.
  EXPECT_EQ(device->serializeToDictionary().dump(),
            R"({"sdkName":"daraveved.linux","sdkVersion":"4.1.0","model":"Fake Model 1",)"
            R"("oemName":"Fake Maker","osName":"Linux","osVersion":"6.1.0",)"
            R"("osBuild":"6.1.0-18-amd64","locale":"en_US","timeZoneOffset":330,)"
            R"("screenSize":"1920x1080","appVersion":"1.2.3","appBuild":"42",)"
            R"("appNamespace":"app.Wendrix"})");
  EXPECT_TRUE(device->isValid());
}

TEST_F(DeviceTrackerTest, UnreadableFactsGiveFallbacksAndAValidRecord) {
  *probe = platform::FakeDeviceProbe{};
  // Starting from a default fake means only the facts nulled here differ from its defaults.
  probe->modelValue = probe->manufacturerValue = probe->osNameValue = std::nullopt;
  probe->osReleaseValue = probe->preferredLanguageValue = probe->currentLocaleValue = std::nullopt;
  probe->screenSizeValue = std::nullopt;
  // -1799 / 60 = -29.98; the expected -29 shows the division truncates toward zero instead of
  // giving -30.
  probe->utcOffsetSecondsValue = -1799;  // just under half an hour west: truncated, not floored
  const auto device = makeTracker()->device();
  // Text facts that cannot be read become "Unknown", the size becomes "0x0" and the locale en_US,
  // and the record still counts as valid.
  EXPECT_EQ(device->model, "Unknown");
  EXPECT_EQ(device->oemName, "Unknown");
  EXPECT_EQ(device->osName, "Linux");
  EXPECT_EQ(device->osBuild, "Unknown");
  EXPECT_EQ(device->locale, "en_US");
  EXPECT_EQ(device->screenSize, "0x0");
  EXPECT_EQ(device->timeZoneOffset, -29);
}

TEST_F(DeviceTrackerTest, LocaleFromPreferredLanguageWithCountryFallback) {
  struct Case {
    std::optional<std::string> preferred, current;
    std::string expected;
  };
  // The rows show the rules: the part after '.' is dropped, "@latin" becomes a script subtag
  // (sr-Latn_RS), case is normalised ("DE" with "fr_ch" gives de_CH), the country comes from the
  // current locale when the preferred language has none, and C, POSIX, nothing, or a one-letter
  // language all give en_US whatever the current locale is.
  const Case cases[] = {
      {"en_US.UTF-8", "en_US.UTF-8", "en_US"},
      {"sr_RS@latin", std::nullopt, "sr-Latn_RS"},
      {"zh-Hans_CN", std::nullopt, "zh-Hans_CN"},
      {"es_419.UTF-8", std::nullopt, "es_419"},
      {"de", "de_AT.ISO-8859-1", "de_AT"},  // country from the locale in effect
      {"DE", "fr_ch", "de_CH"},
      {"de", "C.UTF-8", "de"},  // no country anywhere: the language alone
      {"de", std::nullopt, "de"},
      {"C", "C", "en_US"},
      {"POSIX", "de_DE", "en_US"},
      {std::nullopt, std::nullopt, "en_US"},
      {"x", "de_DE", "en_US"},
  };
  for (const auto& c : cases) {
    // Streaming both inputs names the failing row in the test output.
    EXPECT_EQ(context_detail::deviceLocale(c.preferred, c.current), c.expected)
        << c.preferred.value_or("(none)") << " / " << c.current.value_or("(none)");
  }
}

TEST_F(DeviceTrackerTest, OsVersionIsTheKernelReleaseAsThreeNumbers) {
  struct Case {
    std::string release;
    std::optional<std::string> expected;
  };
  // Missing parts are padded with zeros ("5.15" gives 5.15.0, "6" gives 6.0.0), text after the
  // numbers is cut ("4.19.260+" gives 4.19.260), and a release with no leading number gives
  // nullopt.
  const Case cases[] = {
      {"6.1.0-18-amd64", "6.1.0"}, {"5.15", "5.15.0"}, {"4.19.260+", "4.19.260"}, {"6", "6.0.0"},
      {"rolling", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(context_detail::versionTripleOf(c.release), c.expected) << c.release;

  // When no triple can be read, the record keeps the raw release string as its osVersion.
  probe->osReleaseValue = "rolling";
  EXPECT_EQ(makeTracker()->device()->osVersion, "rolling");
}

TEST_F(DeviceTrackerTest, EachRebuildAddsAnEntryAndTheSixthDropsTheOldest) {
  auto tracker = makeTracker();
  // The new tracker already holds one entry from construction. Its five rebuilds make six, so the
  // oldest is dropped and M1..M5 remain.
  tracker->device();  // up to date: no new entry
  for (int i = 1; i <= 5; ++i)
    rebuildAt(*tracker, i * 10, "M" + std::to_string(i));

  EXPECT_EQ(models(tracker->deviceHistory()),
            (std::vector<std::string>{"M1", "M2", "M3", "M4", "M5"}));
  // The stored archive holds the same five; a restart adds one and drops one.
  store.setTime(100);
  // The restarted tracker reads M1..M5 from settings and adds M6 at 100. M1 (stamped 10) drops
  // out, so the front is M2 at 20 and the back is M6 at 100.
  probe->modelValue = "M6";
  auto restarted = makeTracker();
  const auto history = restarted->deviceHistory();
  EXPECT_EQ(models(history), (std::vector<std::string>{"M2", "M3", "M4", "M5", "M6"}));
  EXPECT_EQ(history.front().timestamp, store.at(20));
  EXPECT_EQ(history.back().timestamp, store.at(100));
}

TEST_F(DeviceTrackerTest, DeviceForTimestampAnswersFromThePreviousRunAfterARestart) {
  // The first run records A at 100 and B at 200, and the second run starts with C at 300.
  store.setTime(100);
  probe->modelValue = "A";
  auto firstRun = makeTracker();
  rebuildAt(*firstRun, 200, "B");
  firstRun.reset();

  store.setTime(300);
  probe->modelValue = "C";
  auto tracker = makeTracker();

  struct Case {
    std::optional<int> seconds;
    std::string model;
  };
  // A time matches the latest entry stamped strictly before it. So 200, B's own stamp, gives A,
  // and 300, C's stamp, gives B. A time at or before the first stamp gives the first entry, and no
  // time gives the current record.
  const Case cases[] = {
      {50, "A"},               // earlier than every entry: the oldest
      {100, "A"},              // equal to the first entry: the first
      {150, "A"}, {200, "A"},  // equal to an entry: the entry before it
      {250, "B"}, {300, "B"},
      {301, "C"}, {std::nullopt, "C"},  // later, or no time: the newest / current
  };
  for (const auto& c : cases) {
    // store.at turns seconds into the same time points the clock used to stamp entries.
    const auto time = c.seconds ? std::optional(store.at(*c.seconds)) : std::nullopt;
    EXPECT_EQ(tracker->deviceForTimestamp(time)->model, c.model)
        << (c.seconds ? std::to_string(*c.seconds) : "none");
  }
}

TEST_F(DeviceTrackerTest, CountryCodeEntersTheRecordAtTheNextDeviceCall) {
  auto tracker = makeTracker();
  store.setTime(10);
  // Setting the country adds no entry on its own; the history stays at the one entry made at
  // construction.
  tracker->setCountryCode("NZ");
  EXPECT_EQ(tracker->deviceHistory().size(), 1u);
  EXPECT_EQ(tracker->countryCode(), "NZ");

  // The next device() call rebuilds with the country and appends an entry stamped at 10. The
  // earlier entry keeps no country.
  EXPECT_EQ(tracker->device()->carrierCountry, "NZ");
  const auto history = tracker->deviceHistory();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.back().timestamp, store.at(10));
  EXPECT_EQ(history.back().device->carrierCountry, "NZ");
  EXPECT_FALSE(history.front().device->carrierCountry);
}

TEST_F(DeviceTrackerTest, WrapperSdkReplacesTheNewestEntry) {
  auto tracker = makeTracker();
  rebuildAt(*tracker, 10, "M1");
  store.setTime(20);
  // The wrapper SDK replaces the newest entry (M1 from 10) with one stamped 20, so the count stays
  // at two and only the older entry lacks a wrapper name.
  tracker->setWrapperSdk(
      TLMWrapperSdk("2.0", "daraveved.wrapper", "17", std::nullopt, std::nullopt, std::nullopt));

  const auto history = tracker->deviceHistory();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_FALSE(history.front().device->wrapperSdkName);
  EXPECT_EQ(history.back().timestamp, store.at(20));
  EXPECT_EQ(history.back().device->wrapperSdkName, "daraveved.wrapper");
  const auto json = tracker->device()->serializeToDictionary();
  // With a wrapper set, the serialized dictionary begins with wrapperSdkVersion and includes the
  // runtime version.
  EXPECT_EQ(json.begin().key(), "wrapperSdkVersion");
  EXPECT_EQ(json["wrapperRuntimeVersion"], "17");
  ASSERT_TRUE(tracker->wrapperSdk());
  EXPECT_EQ(tracker->wrapperSdk()->wrapperSdkVersion, "2.0");
}

TEST_F(DeviceTrackerTest, ClearDevicesKeepsTheNewestEntryAndStoresIt) {
  auto tracker = makeTracker();
  rebuildAt(*tracker, 10, "M1");
  rebuildAt(*tracker, 20, "M2");
  // Only the newest record, M2, survives the clear.
  tracker->clearDevices();
  EXPECT_EQ(models(tracker->deviceHistory()), std::vector<std::string>{"M2"});

  store.setTime(30);
  probe->modelValue = "M3";
  // A restart at 30 finds M2 and then adds M3, which shows the cleared history was written to
  // settings.
  EXPECT_EQ(models(makeTracker()->deviceHistory()), (std::vector<std::string>{"M2", "M3"}));
}

TEST_F(DeviceTrackerTest, UndecodableStoredHistoryStartsEmpty) {
  // Each value sits under the history key but does not decode, so each tracker must log one error
  // and start with only its own entry.
  const coding::Value stored[] = {base::Bytes{0x01, 0x02, 0x03}, coding::Value("not an archive")};
  for (const auto& value : stored) {
    store.settings->setObject(value, TLMDeviceTracker::kPastDevicesKey);
    // The capture is made inside the loop so each pass sees only the lines logged by its own
    // tracker.
    testing::LogCapture logs;
    auto tracker = makeTracker();
    EXPECT_EQ(tracker->deviceHistory().size(), 1u);
    ASSERT_FALSE(logs.lines().empty());
    EXPECT_EQ(logs.lines().front().level, TLMLogLevel::Error);
    EXPECT_TRUE(logs.messages().front().starts_with("Unarchiving NSData failed with error: "));
  }
}

TEST_F(DeviceTrackerTest, ResetSharedInstanceClearsSharedState) {
  // The scoped identity supplies the namespace, version and build checked at 245, and the
  // in-memory defaults replace the shared ones for this test.
  const support::ScopedAppIdentity identity;
  platform::UserDefaults::setSharedForTesting(std::make_shared<platform::MemoryUserDefaults>());
  TLMDarAvevedUserDefaults::setSharedForTesting();

  TLMDeviceTracker::configureShared(std::make_shared<platform::LinuxDeviceProbe>());
  auto shared = TLMDeviceTracker::sharedInstance();
  // Repeated calls return the same pointer until the shared tracker is cleared.
  EXPECT_EQ(TLMDeviceTracker::sharedInstance(), shared);
  shared->setCountryCode("DE");
  shared->setWrapperSdk(
      TLMWrapperSdk("1", "w", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(shared->device()->carrierCountry, "DE");

  // Clearing and configuring again yields a different instance that carries neither the country
  // code nor the wrapper SDK set on the old one.
  TLMDeviceTracker::setSharedForTesting();
  TLMDeviceTracker::configureShared(std::make_shared<platform::LinuxDeviceProbe>());
  auto fresh = TLMDeviceTracker::sharedInstance();
  EXPECT_NE(fresh, shared);
  EXPECT_FALSE(fresh->countryCode());
  EXPECT_FALSE(fresh->wrapperSdk());
  const auto device = fresh->device();
  EXPECT_FALSE(device->carrierCountry);
  EXPECT_FALSE(device->wrapperSdkName);
  // The real probe reports this machine; the application is the identity.
  EXPECT_TRUE(device->isValid());
  EXPECT_EQ(device->appNamespace, "test.Wendrix");
  EXPECT_EQ(device->appVersion, "1.2.3");
  EXPECT_EQ(device->appBuild, "42");
  EXPECT_EQ(device->osName, "Linux");

  // Removes the shared state installed at the start so later tests begin without it.
  TLMDeviceTracker::setSharedForTesting();
  TLMDarAvevedUserDefaults::setSharedForTesting();
  platform::UserDefaults::setSharedForTesting(nullptr);
}

// The shared tracker reads the probe the program configured, and reads
// nothing once that is forgotten.
TEST_F(DeviceTrackerTest, SharedInstanceReadsTheConfiguredProbe) {
  const support::ScopedAppIdentity identity;
  platform::UserDefaults::setSharedForTesting(std::make_shared<platform::MemoryUserDefaults>());
  TLMDarAvevedUserDefaults::setSharedForTesting();

  // An instance exists before any probe is configured, and configuring replaces it (checked next).
  const auto before = TLMDeviceTracker::sharedInstance();
  TLMDeviceTracker::configureShared(probe);
  EXPECT_NE(TLMDeviceTracker::sharedInstance(), before);
  EXPECT_EQ(TLMDeviceTracker::sharedInstance()->device()->model, "Fake Model 1");

  // Clearing forgets the configured probe, so the next shared tracker falls back to "Unknown" and
  // "0x0".
  TLMDeviceTracker::setSharedForTesting();
  const auto unconfigured = TLMDeviceTracker::sharedInstance()->device();
  EXPECT_EQ(unconfigured->model, "Unknown");
  EXPECT_EQ(unconfigured->screenSize, "0x0");

  TLMDeviceTracker::setSharedForTesting();
  TLMDarAvevedUserDefaults::setSharedForTesting();
  platform::UserDefaults::setSharedForTesting(nullptr);
}

// A program that never configured a probe hears of it once, clearly, rather
// than through a bare warning for each log dropped as not valid.
TEST_F(DeviceTrackerTest, AnUnconfiguredSharedTrackerSaysOnceThatItsRecordsAreNotValid) {
  const support::ScopedAppIdentity identity;
  platform::UserDefaults::setSharedForTesting(std::make_shared<platform::MemoryUserDefaults>());
  TLMDarAvevedUserDefaults::setSharedForTesting();
  // The capture keeps warnings and above, so only a single error may show up among them.
  testing::LogCapture logs{TLMLogLevel::Warning};

  // Three unconfigured records are all invalid, yet the error about the missing probe must be
  // logged only once.
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(TLMDeviceTracker::sharedInstance()->device()->isValid());
  const auto errors = logs.at(TLMLogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("No device probe was configured")) << errors[0];

  TLMDeviceTracker::setSharedForTesting();
  TLMDeviceTracker::configureShared(probe);
  // The capture is emptied so only errors from the configured tracker count.
  logs.clear();
  EXPECT_TRUE(TLMDeviceTracker::sharedInstance()->device()->isValid());
  EXPECT_EQ(logs.at(TLMLogLevel::Error), std::vector<std::string>{});

  TLMDeviceTracker::setSharedForTesting();
  TLMDarAvevedUserDefaults::setSharedForTesting();
  platform::UserDefaults::setSharedForTesting(nullptr);
}

}  // namespace
}  // namespace tlm
