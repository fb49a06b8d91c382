/*
 * Writes and reads the history entries (a timestamp plus a session id, user id or device record)
 * through the keyed archiver, and loads and stores whole history arrays in the settings store.
 * Each subclass encodes the base timestamp first and then its own field under a key of its own.
 * The four entry types are registered by class name during static initialization, so archived
 * arrays naming them can be rebuilt as objects.
 */
#include "telemetry/context/history_info.h"

#include "telemetry/core/logger.h"

namespace tlm {
namespace {

constexpr std::string_view kTimestampKey = "timestampKey";
constexpr std::string_view kSessionIdKey = "sessionIdKey";
constexpr std::string_view kUserIdKey = "userIdKey";
constexpr std::string_view kDeviceKey = "deviceKey";

// Runs once during static initialization; the registry in archive.cpp is built on first use, so
// this works whatever order files are initialized in.
[[maybe_unused]] const bool kRegistered = [] {
  registerArchiveClass<TLMHistoryInfo>("TLMHistoryInfo");
  registerArchiveClass<TLMSessionHistoryInfo>("TLMSessionHistoryInfo");
  registerArchiveClass<TLMUserIdHistoryInfo>("TLMUserIdHistoryInfo");
  registerArchiveClass<TLMDeviceHistoryInfo>("TLMDeviceHistoryInfo");
  return true;
}();

}  // namespace

void TLMHistoryInfo::encodeWithCoder(TLMKeyedArchiver& coder) const {
  coder.encodeDate(kTimestampKey, timestamp);
}

void TLMHistoryInfo::initWithCoder(const TLMKeyedUnarchiver& coder) {
  timestamp = coder.decodeDate(kTimestampKey);
}

void TLMSessionHistoryInfo::encodeWithCoder(TLMKeyedArchiver& coder) const {
  TLMHistoryInfo::encodeWithCoder(coder);
  coder.encodeString(kSessionIdKey, sessionId);
}

void TLMSessionHistoryInfo::initWithCoder(const TLMKeyedUnarchiver& coder) {
  TLMHistoryInfo::initWithCoder(coder);
  sessionId = coder.decodeString(kSessionIdKey);
}

void TLMUserIdHistoryInfo::encodeWithCoder(TLMKeyedArchiver& coder) const {
  TLMHistoryInfo::encodeWithCoder(coder);
  coder.encodeString(kUserIdKey, userId);
}

void TLMUserIdHistoryInfo::initWithCoder(const TLMKeyedUnarchiver& coder) {
  TLMHistoryInfo::initWithCoder(coder);
  userId = coder.decodeString(kUserIdKey);
}

void TLMDeviceHistoryInfo::encodeWithCoder(TLMKeyedArchiver& coder) const {
  TLMHistoryInfo::encodeWithCoder(coder);
  // A null device writes nothing under the key.
  coder.encodeObject(kDeviceKey, device.get());
}

void TLMDeviceHistoryInfo::initWithCoder(const TLMKeyedUnarchiver& coder) {
  TLMHistoryInfo::initWithCoder(coder);
  device = coder.decodeObjectOf<TLMDevice>(kDeviceKey);
}

namespace context_detail {

std::optional<std::vector<std::shared_ptr<TLMArchivable>>> loadArchivedArray(
    const TLMDarAvevedUserDefaults& settings, std::string_view key) {
  const auto value = settings.objectForKey(key);
  // An unset key gives none without logging; only a value of the wrong type is reported.
  if (!value) return std::nullopt;
  const auto* bytes = value->getIf<base::Bytes>();
  if (!bytes) {
    // Log text kept word for word as specified, class names included.
    // The text is kept identical to the SDK's on its other platforms.
    TLM_LOG_ERROR(kTLMLogTag, "Unarchiving NSData failed with error: the setting ", key,
                  " holds no archive");
    return std::nullopt;
  }
  // Parse and shape failures are logged inside unarchiveKeyedArray.
  return unarchiveKeyedArray(*bytes);
}

void storeHistory(TLMDarAvevedUserDefaults& settings, std::string_view key,
                  const std::vector<std::shared_ptr<const TLMArchivable>>& history) {
  // When archiving fails, the previously stored value is left in place.
  if (auto data = archiveKeyedArray(history)) settings.setObject(std::move(*data), key);
}

}  // namespace context_detail

}  // namespace tlm
