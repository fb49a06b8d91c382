/*
 * Turns a log into the text the store keeps: its keyed archive, encoded in base64.
 */
#include "telemetry/storage/storage.h"

#include "base/base64.h"
#include "telemetry/core/archive.h"

namespace tlm {

std::optional<std::string> TLMStorage::storedTextOfLog(const TLMAbstractLog& log) {
  const auto archive = archiveKeyedData(&log);
  if (!archive) return std::nullopt;
  return base::base64Encode(*archive);
}

}  // namespace tlm
