/*
 * Implements DefaultsStorage over one user-defaults store, plus a process-wide shared instance
 * built lazily from a mutex-guarded configuration. `configureShared` and `resetShared` change that
 * configuration under its lock and then empty the shared slot, so the next `shared()` builds a
 * fresh instance from the new values. Inside an instance, every setting storage and stream is made
 * on first access and kept in a member. All layout operations go through one LayoutsStorage, whose
 * write failures reach the handler set by `setWriteFailureHandler`. Free helpers read stored
 * integers and booleans whatever their stored type, and parse build numbers.
 */
#include "storage/defaults_storage.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "analytics/track.h"
#include "base/shared_slot.h"
#include "coding/plist.h"
#include "storage/layouts_storage.h"

namespace wendrix {

namespace {

// What the shared instance is made from.
struct SharedConfiguration {
  // Guards the three fields below. The factory in `shared()` holds it, as do `configureShared` and
  // `resetShared`.
  std::mutex mutex;
  // Stays false until `configureShared`; `shared()` aborts while it is false.
  bool configured = false;
  // Null means the platform's standard store, which `shared()` fills in here so later rebuilds
  // reuse the same store.
  std::shared_ptr<platform::UserDefaults> defaults;
  std::optional<std::string> bundleVersion;
};

// A function-local static, so it is constructed on first use.
SharedConfiguration& sharedConfiguration() {
  static SharedConfiguration configuration;
  return configuration;
}

// Holds the instance `shared()` returns. `configureShared` and `resetShared` empty it with
// `exchange(nullptr)`.
base::SharedSlot<DefaultsStorage>& sharedSlot() {
  static base::SharedSlot<DefaultsStorage> slot;
  return slot;
}

// The pointer points into the value held by `stored`, so it is valid only while that optional
// lives. It is null when nothing is stored or the value is not bytes.
const base::Bytes* storedBytes(const std::optional<coding::Value>& stored) {
  return stored ? stored->getIf<base::Bytes>() : nullptr;
}

// A signed value is taken as is, and an unsigned one only up to INT64_MAX: a stored unsigned 2^63
// gives nothing rather than a wrapped negative number. Strings, doubles and other types give
// nothing.
std::optional<std::int64_t> storedInteger(const std::optional<coding::Value>& stored) {
  if (!stored) return std::nullopt;
  if (const auto* i = stored->getIf<std::int64_t>()) return *i;
  if (const auto* u = stored->getIf<std::uint64_t>()) {
    if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

}  // namespace

DefaultsStorage::DefaultsStorage(std::shared_ptr<platform::UserDefaults> defaults,
                                 std::optional<std::string> bundleVersion)
    : defaults_(std::move(defaults)), bundleVersion_(std::move(bundleVersion)) {}

DefaultsStorage::~DefaultsStorage() = default;

// The lock covers only the read of the configuration inside the factory. An unconfigured use
// prints to standard error and aborts, with no fallback.
std::shared_ptr<DefaultsStorage> DefaultsStorage::shared() {
  return sharedSlot().getOrMake([] {
    auto& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    if (!configuration.configured) {
      std::fputs("DefaultsStorage::shared() used before configureShared()\n", stderr);
      std::abort();
    }
    if (!configuration.defaults) configuration.defaults = platform::UserDefaults::standard();
    return std::make_shared<DefaultsStorage>(configuration.defaults, configuration.bundleVersion);
  });
}

// The slot is emptied after the lock is released. An instance already handed out stays alive with
// its holders, but `shared()` no longer returns it.
void DefaultsStorage::configureShared(std::shared_ptr<platform::UserDefaults> defaults,
                                      std::optional<std::string> bundleVersion) {
  {
    auto& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    configuration.configured = true;
    configuration.defaults = std::move(defaults);
    configuration.bundleVersion = std::move(bundleVersion);
  }
  sharedSlot().exchange(nullptr);
}

// After this, `shared()` aborts until `configureShared` is called again.
void DefaultsStorage::resetShared() {
  {
    auto& configuration = sharedConfiguration();
    std::lock_guard lock(configuration.mutex);
    configuration.configured = false;
    configuration.defaults.reset();
    configuration.bundleVersion.reset();
  }
  sharedSlot().exchange(nullptr);
}

rx::Observable<std::vector<Layout>> DefaultsStorage::savedStream() {
  return layouts().valueStream();
}

rx::Observable<std::shared_ptr<const SavedLayouts>> DefaultsStorage::savedLayoutsStream() {
  // Built once per instance. Each emission is mapped to a SavedLayouts whose kept names are read
  // from the layouts storage at that moment, so they match the write that caused the emission.
  if (!savedLayoutsStream_) {
    savedLayoutsStream_.emplace(layouts()
                                    .subject()
                                    .asObservable()
                                    .map([this](const std::vector<Layout>& layouts) {
                                      // Told at the emission, as the write left them.
                                      return std::make_shared<const SavedLayouts>(
                                          layouts, layoutsStorage().keptLayoutNames());
                                    })
                                    .share(1));
  }
  return *savedLayoutsStream_;
}

rx::Observable<std::vector<Layout>> DefaultsStorage::layoutListStream() {
  if (!layoutListStream_) {
    // With sameNames, a write that changes only a layout's content, say [A, B] to [A', B], is not
    // passed on. Reordering to [B, A], or renaming, is passed on.
    layoutListStream_.emplace(layouts().valueStream().distinctUntilChanged(sameNames).share(1));
  }
  return *layoutListStream_;
}

const rx::BehaviorSubject<AppSettingsMap>& DefaultsStorage::appSettingsSubject() {
  // The subject is seeded on first access with a read from the store. Later values come only from
  // `saveAppSettings`.
  if (!appSettingsSubject_) appSettingsSubject_.emplace(loadAppSettings());
  return *appSettingsSubject_;
}

rx::Observable<AppSettingsMap> DefaultsStorage::appSettingsStream() {
  if (!appSettingsStream_) appSettingsStream_.emplace(appSettingsSubject().asObservable().share(1));
  return *appSettingsStream_;
}

// Built with the current and the legacy key. The failure callback goes through `writeFailed`,
// which reads the handler at call time, so a handler set after this still applies.
LayoutsStorage& DefaultsStorage::layoutsStorage() {
  if (!layouts_) {
    layouts_ = std::make_unique<LayoutsStorage>(
        defaults_, std::string(defaults_keys::kSaved), std::string(defaults_keys::kLegacySaved),
        [this](const base::Error& error) { writeFailed(error); });
  }
  return *layouts_;
}

EncoderValueStorage<std::vector<Layout>>& DefaultsStorage::layouts() {
  return layoutsStorage().setting();
}

CloseBehaviorStorage& DefaultsStorage::closeBehavior() {
  if (!closeBehavior_) {
    closeBehavior_ = std::make_unique<CloseBehaviorStorage>(
        defaults_, std::string(defaults_keys::kCloseBehavior));
  }
  return *closeBehavior_;
}

// A stored integer, signed or unsigned within int64, counts as a value. Anything else reads as
// nothing, and `applyFirstRunDefaults` treats that as a first run.
RawSettingStorage<std::optional<std::int64_t>>& DefaultsStorage::userSince() {
  if (!userSince_) {
    userSince_ = std::make_unique<RawSettingStorage<std::optional<std::int64_t>>>(
        defaults_, std::string(defaults_keys::kUserSince),
        [](std::string_view key, const platform::UserDefaults& defaults) {
          return storedInteger(defaults.get(key));
        });
  }
  return *userSince_;
}

namespace {

// Both feature flags read their stored value through `storedBool`.
std::unique_ptr<RawSettingStorage<bool>> makeFlag(std::shared_ptr<platform::UserDefaults> defaults,
                                                  std::string_view key) {
  return std::make_unique<RawSettingStorage<bool>>(
      std::move(defaults), std::string(key),
      [](std::string_view k, const platform::UserDefaults& d) { return storedBool(d.get(k)); });
}

}  // namespace

RawSettingStorage<bool>& DefaultsStorage::featureEditWindow() {
  if (!featureEditWindow_)
    featureEditWindow_ = makeFlag(defaults_, defaults_keys::kFeatureEditLayout);
  return *featureEditWindow_;
}

RawSettingStorage<bool>& DefaultsStorage::featureHideLayoutMenuItem() {
  if (!featureHideLayoutMenuItem_) {
    featureHideLayoutMenuItem_ = makeFlag(defaults_, defaults_keys::kFeatureHideLayoutMenuItem);
  }
  return *featureHideLayoutMenuItem_;
}

void DefaultsStorage::setWriteFailureHandler(std::function<void(const base::Error&)> handler) {
  writeFailureHandler_ = std::move(handler);
}

// Without a handler, the error goes no further from here.
void DefaultsStorage::writeFailed(const base::Error& error) {
  if (writeFailureHandler_) writeFailureHandler_(error);
}

std::vector<Layout> DefaultsStorage::loadLayouts() {
  return layoutsStorage().load();
}

base::Status DefaultsStorage::storeLayout(const Layout& layout) {
  return layoutsStorage().storeLayout(layout);
}

base::Status DefaultsStorage::storeReplacedLayout(std::string_view name, const Layout& layout) {
  return layoutsStorage().replaceLayout(name, layout);
}

base::Status DefaultsStorage::storeDeletedLayout(std::string_view name) {
  return layoutsStorage().deleteLayout(name);
}

base::Status DefaultsStorage::storeKeptChanges() {
  return layoutsStorage().storeKeptChanges();
}

bool DefaultsStorage::hasKeptChanges() {
  return layoutsStorage().hasKeptChanges();
}

std::vector<std::string> DefaultsStorage::keptLayoutNames() {
  return layoutsStorage().keptLayoutNames();
}

// A missing key, a value that is not bytes, and a list that does not decode all give an empty map.
AppSettingsMap DefaultsStorage::loadAppSettings() {
  const std::optional<coding::Value> stored = defaults_->get(defaults_keys::kAppSettings);
  const base::Bytes* bytes = storedBytes(stored);
  if (!bytes) return {};
  return coding::fromPropertyList<AppSettingsMap>(*bytes).valueOr(AppSettingsMap{});
}

// On an encoding failure nothing is written and nothing is emitted. Otherwise the write happens
// only when `keepUndecodableBeforeWrite` allows it. The subject then gets what the store holds
// after the attempt, not `settings`, so a refused write emits the old settings.
void DefaultsStorage::saveAppSettings(const AppSettingsMap& settings) {
  auto encoded = coding::toPropertyList(settings, coding::PlistFormat::binary);
  if (!encoded) {
    detail::reportEncodeFailure(encoded.error(), settings);
    return;
  }
  if (keepUndecodableBeforeWrite<AppSettingsMap>(*defaults_, defaults_keys::kAppSettings))
    (void)detail::writeOrReport(*defaults_, defaults_keys::kAppSettings,
                                coding::Value(std::move(encoded).value()), writeFailureHandler_);
  appSettingsSubject().onNext(loadAppSettings());
}

// The edit-window flag is set whenever there are no layouts, even on later runs. Everything after
// it runs only while userSince is empty. The close behaviour becomes quit only when none is stored
// and some saved layout has alwaysCloseOtherApps. If the build number is missing or does not
// parse, an error is tracked and userSince stays empty, so this part runs again at the next start.
void DefaultsStorage::applyFirstRunDefaults() {
  const std::vector<Layout> saved = layouts().value();
  if (saved.empty()) featureEditWindow().setValue(true);

  if (userSince().value()) return;

  if (!closeBehavior().hasStoredValue()) {
    auto it = std::find_if(saved.begin(), saved.end(),
                           [](const Layout& l) { return l.alwaysCloseOtherApps.value_or(false); });
    if (it != saved.end()) closeBehavior().setValue(CloseBehavior::quit);
  }

  if (bundleVersion_) {
    if (auto build = parseBuildNumber(*bundleVersion_)) {
      userSince().setValue(*build);
      return;
    }
  }
  Track::error(base::Error("Wendrix.DefaultsStorage", 1, std::string(kFailedToGetBuildVersion)));
}

// Returns a copy of the match.
std::optional<Layout> layoutNamed(const std::vector<Layout>& layouts, std::string_view name) {
  auto it =
      std::find_if(layouts.begin(), layouts.end(), [&](const Layout& l) { return l.name == name; });
  if (it == layouts.end()) return std::nullopt;
  return *it;
}

// from_chars takes no leading '+', so one is stripped first. "+-5" is then rejected, so only one
// sign is accepted. Worked examples: "+42" gives 42, "-7" gives -7, "12a" stops before the end and
// gives nothing, " 4" fails, and a value beyond int64 reports out of range and gives nothing.
std::optional<std::int64_t> parseBuildNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strings are lowercased before the comparison, then read as integers. "YES" and "1" give true;
// "no", "0" and "2.5" give false, since "2.5" does not parse in full. A double such as 0.5 is
// true.
bool storedBool(const std::optional<coding::Value>& stored) {
  if (!stored) return false;
  if (const auto* b = stored->getIf<bool>()) return *b;
  if (const auto* i = stored->getIf<std::int64_t>()) return *i != 0;
  if (const auto* u = stored->getIf<std::uint64_t>()) return *u != 0;
  if (const auto* d = stored->getIf<double>()) return *d != 0;
  if (const auto* s = stored->getIf<std::string>()) {
    std::string lower;
    for (char c : *s)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "yes" || lower == "true") return true;
    const auto n = parseBuildNumber(*s);
    return n && *n != 0;
  }
  return false;
}

}  // namespace wendrix
