/*
 * Wraps a platform user-defaults store so that each key read, written or removed through
 * objectForKey, setObject and removeObjectForKey gets kTLMUserDefaultsPrefix put in front of it.
 * shared() answers one process-wide instance over the platform's standard store, and
 * setSharedForTesting swaps that instance. Failed writes and removals are logged, not returned.
 * migrateKeys moves values from old keys to the new names in its map through swapKeys, then stores
 * a marker so that later calls for the same service return at once.
 */
#include "telemetry/core/sdk_user_defaults.h"

#include "base/shared_slot.h"
#include "telemetry/core/logger.h"

namespace tlm {
namespace {

// A function-local static, built on first use, so shared() and setSharedForTesting always work on
// the same slot.
base::SharedSlot<TLMDarAvevedUserDefaults>& sharedSlot() {
  static base::SharedSlot<TLMDarAvevedUserDefaults> slot;
  return slot;
}

}  // namespace

TLMDarAvevedUserDefaults::TLMDarAvevedUserDefaults(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

std::shared_ptr<TLMDarAvevedUserDefaults> TLMDarAvevedUserDefaults::shared() {
  // The factory builds the instance over the platform's standard store.
  return sharedSlot().getOrMake([] {
    return std::make_shared<TLMDarAvevedUserDefaults>(platform::UserDefaults::standard());
  });
}

void TLMDarAvevedUserDefaults::setSharedForTesting(
    std::shared_ptr<TLMDarAvevedUserDefaults> instance) {
  // From here on, shared() answers the given instance.
  sharedSlot().exchange(std::move(instance));
}

std::string TLMDarAvevedUserDefaults::getDarAvevedKeyFrom(std::string_view key) {
  // The prefix is put in front as it stands, with no separator: key "x" becomes the prefix
  // followed directly by "x".
  return std::string(kTLMUserDefaultsPrefix) + std::string(key);
}

std::optional<coding::Value> TLMDarAvevedUserDefaults::objectForKey(std::string_view key) const {
  return defaults_->get(getDarAvevedKeyFrom(key));
}

void TLMDarAvevedUserDefaults::setObject(coding::Value value, std::string_view key) {
  const std::string fullKey = getDarAvevedKeyFrom(key);
  if (auto status = defaults_->set(fullKey, std::move(value)); !status) {
    TLM_LOG_ERROR(kTLMLogTag, "Couldn't store the setting ", fullKey, ": ",
                  status.error().description);
  }
}

void TLMDarAvevedUserDefaults::removeObjectForKey(std::string_view key) {
  const std::string fullKey = getDarAvevedKeyFrom(key);
  if (auto status = defaults_->remove(fullKey); !status) {
    TLM_LOG_ERROR(kTLMLogTag, "Couldn't remove the setting ", fullKey, ": ",
                  status.error().description);
  }
}

void TLMDarAvevedUserDefaults::migrateKeys(
    const std::map<std::string, TLMMigrationOldKey>& migratedKeys, std::string_view service) {
  // The marker is read and written through objectForKey and setObject, so it carries the prefix,
  // unlike the migrated keys.
  const std::string doneKey = "310" + std::string(service) + "UserDefaultsMigratedKey";
  // Only presence is tested, so any stored value marks the migration as done.
  if (objectForKey(doneKey)) return;
  // Log text kept word for word as specified, class names included.
  // The text is kept identical to the SDK's on its other platforms.
  TLM_LOG_VERBOSE(kTLMLogTag, "Migrating the old NSDefaults keys to new ones.");
  for (const auto& [newKey, oldKey] : migratedKeys) {
    // An exact old key is moved to newKey; the other alternative is a key prefix, handled below.
    if (const auto* key = std::get_if<std::string>(&oldKey)) {
      // The old key is read unprefixed, and swapKeys does nothing when it has no value.
      swapKeys(*key, newKey, defaults_->get(*key));
      continue;
    }
    const std::string& prefix = std::get<TLMUserDefaultsPrefixKey>(oldKey).keyPrefix;
    for (const auto& key : defaults_->keys()) {
      // With prefix "old." and key "old.a", the value moves to newKey followed by "a".
      if (key.size() < prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
      swapKeys(key, newKey + key.substr(prefix.size()), defaults_->get(key));
    }
  }
  // The marker is set even when some swaps failed, so those keys are not tried again.
  setObject(true, doneKey);
}

void TLMDarAvevedUserDefaults::swapKeys(std::string_view oldKey, std::string_view newKey,
                                        const std::optional<coding::Value>& value) {
  if (!value) return;
  // The new key is written first, so a failed write leaves the old key and its value in place.
  if (auto status = defaults_->set(newKey, *value); !status) {
    TLM_LOG_ERROR(kTLMLogTag, "Couldn't migrate key ", oldKey, " -> ", newKey, ": ",
                  status.error().description);
    return;
  }
  // If the removal fails, both keys hold the value; that is only logged.
  if (auto status = defaults_->remove(oldKey); !status) {
    TLM_LOG_ERROR(kTLMLogTag, "Couldn't remove the migrated key ", oldKey, ": ",
                  status.error().description);
  }
  TLM_LOG_VERBOSE(kTLMLogTag, "Migrating key ", oldKey, " -> ", newKey);
}

}  // namespace tlm
