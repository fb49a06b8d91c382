/*
 * Backs up a stored value that failed to decode under the first free backup key and reports the
 * outcome; write failures are reported to tracking and to an optional handler.
 */
#include "storage/setting_storage.h"

namespace wendrix::detail {

namespace {

constexpr int kMaxBackups = 100;

std::string backupKey(std::string_view key, int n) {
  std::string name = std::string(key) + ".undecodable-backup";
  // Key "k" gives "k.undecodable-backup" for n of 1, then "k.undecodable-backup-2" and so on up to
  // "-100".
  return n == 1 ? name : name + "-" + std::to_string(n);
}

void report(std::string description) {
  Track::errorWithLocation(base::Error("Wendrix.SettingStorage", 2, std::move(description)),
                           error_location::kStorageBackupValue000);
}

}  // namespace

bool keepUndecodableValue(platform::UserDefaults& defaults, std::string_view key,
                          const coding::Value& stored, const base::Error& why) {
  const std::string what = "The stored value of \"" + std::string(key) +
                           "\" could not be decoded (" + why.description + ")";
  for (int n = 1; n <= kMaxBackups; ++n) {
    const std::string backup = backupKey(key, n);
    // A key that already holds a value is skipped, so earlier backups are never overwritten.
    if (defaults.get(backup)) continue;
    const base::Status kept = defaults.set(backup, stored);
    if (!kept) {
      report(what + " nor kept under \"" + backup + "\" (" + kept.error().description +
             "); it was not overwritten");
      // False when the backup cannot be written; the report says the stored value was not
      // overwritten.
      return false;
    }
    report(what + "; kept it under \"" + backup + "\" before overwriting it");
    return true;
  }
  report(what + " and every backup key is taken; it was not overwritten");
  return false;
}

void reportWriteFailure(const base::Error& error,
                        const std::function<void(const base::Error&)>& writeFailed) {
  Track::error(error);
  if (writeFailed) writeFailed(error);
}

bool writeOrReport(platform::UserDefaults& defaults, std::string_view key, coding::Value value,
                   const std::function<void(const base::Error&)>& writeFailed) {
  const base::Status written = defaults.set(key, std::move(value));
  if (!written) reportWriteFailure(written.error(), writeFailed);
  // The result mirrors the store's status, after any failure has been reported.
  return written.ok();
}

}  // namespace wendrix::detail
