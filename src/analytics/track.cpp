/*
 * Sends usage events to the telemetry analytics service, filling a fresh TLMEventProperties for
 * each call with keys and values from the shared vocabulary. error, errorWithLocation and
 * errorWithLocationAsIs check a thread-local counter and send nothing while any QuietErrors lives
 * on the calling thread. Descriptions that pass through sendError have the home folder and login
 * name anonymized; errorWithLocationAsIs sends its description unchanged. The timed events measure
 * seconds from a given start time using the supplied clock.
 */
#include "analytics/track.h"

#include <chrono>

#include "base/home_paths.h"
#include "platform/paths/paths.h"
#include "telemetry/analytics/analytics.h"

namespace wendrix {

using tlm::TLMAnalytics;
using tlm::TLMEventProperties;

namespace {

// `description` without the user's home folder, login name or any user name.
std::string anonymized(std::string_view description) {
  // A home folder or login name that cannot be found is passed on as nullopt.
  const auto home = platform::paths::knownHomeDirectory();
  const auto login = platform::paths::loginName();
  return base::anonymizeHomePaths(
      description, home ? std::optional<std::string_view>(home->native()) : std::nullopt,
      login ? std::optional<std::string_view>(*login) : std::nullopt);
}

// How many QuietErrors live on this thread.
thread_local int quietErrors = 0;

}  // namespace

// The guard is a count, not a flag, so guards nest. With two nested guards the count is 2, and
// after the inner one ends it is 1, so errors stay quiet until the outer guard ends too.
Track::QuietErrors::QuietErrors() {
  ++quietErrors;
}

Track::QuietErrors::~QuietErrors() {
  --quietErrors;
}

void Track::error(const base::Error& error) {
  sendError(error.description, std::nullopt);
}

void Track::errorWithLocation(const base::Error& error, std::string_view location,
                              const AnonymizingReplacements& replacements) {
  // The description is anonymized twice: first with the caller's replacements, then by sendError's
  // home-folder and login-name step.
  sendError(anonymize(error.description, replacements), location);
}

void Track::errorWithLocationAsIs(const base::Error& error, std::string_view location) {
  // This path bypasses sendError, so it repeats the QuietErrors check itself.
  if (quietErrors > 0) return;
  TLMEventProperties properties;
  properties.setString(keys::kErrorDescription, error.description);
  properties.setString(keys::kErrorLocation, location);
  TLMAnalytics::trackEvent(events::kError, properties);
}

// Unlike the other error senders, this one does not check QuietErrors. Its description is a fixed
// vocabulary value, so nothing is anonymized.
void Track::tooManyWindowsRestored(std::int64_t expected, std::int64_t actual,
                                   std::int64_t opened) {
  TLMEventProperties properties;
  properties.setInt64(keys::kExpected, expected)
      .setInt64(keys::kActual, actual)
      .setInt64(keys::kOpened, opened)
      .setString(keys::kErrorDescription, values::kTooManyWindowsRestored);
  TLMAnalytics::trackEvent(events::kError, properties);
}

void Track::sendError(std::string_view description, std::optional<std::string_view> location) {
  if (quietErrors > 0) return;
  TLMEventProperties properties;
  properties.setString(keys::kErrorDescription, anonymized(description));
  if (location) properties.setString(keys::kErrorLocation, *location);
  TLMAnalytics::trackEvent(events::kError, properties);
}

void Track::layoutSaved(dispatch::WallTime start, const dispatch::Clock& clock) {
  // The clock difference becomes fractional seconds. A start 1.5 s before now gives 1.5, and a
  // start later than now gives a negative value.
  const std::chrono::duration<double> elapsed = clock.now() - start;
  TLMEventProperties properties;
  properties.setDouble(keys::kTimeInSec, elapsed.count());
  TLMAnalytics::trackEvent(events::kLayoutSaved, properties);
}

void Track::restored(std::string_view event, const RestoreStatistics& statistics,
                     dispatch::WallTime start, const dispatch::Clock& clock) {
  const std::chrono::duration<double> elapsed = clock.now() - start;
  // The statistics supply the base property map, and the elapsed time is added on top of it.
  TLMEventProperties properties = statistics.eventProperties();
  properties.setDouble(keys::kTimeInSec, elapsed.count());
  TLMAnalytics::trackEvent(event, properties);
}

void Track::restoredWithAddon() {
  TLMAnalytics::trackEvent(events::kRestoredWithAddon);
}

void Track::menuOpen(std::optional<double> secondsClosed) {
  TLMEventProperties properties;
  // When the duration is unknown, the key is left out entirely rather than sent as zero.
  if (secondsClosed) properties.setDouble(keys::kTimeClosedInSec, *secondsClosed);
  TLMAnalytics::trackEvent(events::kMenuOpen, properties);
}

void Track::menuClose(std::optional<double> secondsOpen) {
  TLMEventProperties properties;
  if (secondsOpen) properties.setDouble(keys::kTimeOpenInSec, *secondsOpen);
  TLMAnalytics::trackEvent(events::kMenuClose, properties);
}

void Track::newFeatureHighlight() {
  TLMEventProperties properties;
  properties.setString(keys::kFeatureName, values::kEditLayoutsWindow);
  TLMAnalytics::trackEvent(events::kNewFeatureHighlight, properties);
}

void Track::urlHandled(std::string_view source) {
  TLMEventProperties properties;
  properties.setString(keys::kSource, source);
  TLMAnalytics::trackEvent(events::kURLHandled, properties);
}

void Track::dataExported() {
  TLMAnalytics::trackEvent(events::kDataExported);
}

void Track::dataImported() {
  TLMAnalytics::trackEvent(events::kDataImported);
}

void Track::closedLayoutApps(std::int64_t count) {
  closedApps(count, values::kCloseLayoutApps);
}

void Track::closedOtherApps(std::int64_t count) {
  closedApps(count, values::kCloseOtherApps);
}

void Track::closedAppsAutomatically(std::int64_t count) {
  closedApps(count, values::kAutoClose);
}

// Shared by the three public close counters, which differ only in the source value they pass.
void Track::closedApps(std::int64_t count, std::string_view source) {
  TLMEventProperties properties;
  properties.setInt64(keys::kNumberOfAppsClosed, count).setString(keys::kCloseAppsSource, source);
  TLMAnalytics::trackEvent(events::kClosedApps, properties);
}

void Track::toggleAutoCloseApps(bool value) {
  TLMEventProperties properties;
  properties.setBool(keys::kSettingsValue, value);
  TLMAnalytics::trackEvent(events::kToggleAutoCloseApps, properties);
}

void Track::buttonClick(ButtonName name, ButtonClickSource source) {
  TLMEventProperties properties;
  // The enums are sent as their vocabulary strings through text().
  properties.setString(keys::kButtonName, text(name)).setString(keys::kButtonSource, text(source));
  TLMAnalytics::trackEvent(events::kButtonClick, properties);
}

void Track::settingChanged(SettingsName name, bool value) {
  TLMEventProperties properties;
  properties.setString(keys::kSettingsName, text(name)).setBool(keys::kSettingsValue, value);
  TLMAnalytics::trackEvent(events::kSettingChanged, properties);
}

void Track::openEditWindow(EditWindowSource source) {
  TLMEventProperties properties;
  properties.setString(keys::kSource, text(source));
  TLMAnalytics::trackEvent(events::kOpenEditWindow, properties);
}

void Track::unsupportedMultipleWindows(std::string_view appName,
                                       std::optional<std::string_view> windowType) {
  TLMEventProperties properties;
  properties.setString(keys::kAppName, appName);
  if (windowType) properties.setString(keys::kWindowType, *windowType);
  TLMAnalytics::trackEvent(events::kUnsupportedMultipleWindows, properties);
}

}  // namespace wendrix
