#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "telemetry/channel/log_spill.h"
#include "telemetry/crashes/taken_folders.h"
#include "telemetry/security/encrypter.h"

namespace tlm {

class TLMCrashesBufferSlots;

// Keeps on disk the logs the channel units have no room for while the store
// refuses them, in the crash-time buffer's own form: in a numbered folder of
// "crasheslogbuffer.taken" (taken aside empty, then filled), log i as
// "<i>.tlmcrasheslogbuffer" (its archive) and, with a target token,
// "<i>.targettoken". So the buffer's replay stores each exactly once by its
// key, when the store takes logs again or at the next start, whichever comes
// first, and deletes its files then.
//
// Each file is written under another name and renamed, the token first, so
// that a replay never meets half a log. At most the bytes limit (the store's
// size limit) waits on disk; past it a log is refused, and the unit drops
// it. Any thread.
class TLMCrashesBufferSpill final : public TLMLogSpill {
 public:
  static constexpr std::string_view kSpillingFolder = "crasheslogbuffer.spilling";
  static constexpr std::uint64_t kDefaultBytesLimit = std::uint64_t{10} << 20;

  TLMCrashesBufferSpill(TLMCrashesBufferSlots& slots, std::shared_ptr<TLMEncrypter> encrypter);

  std::optional<std::string> keep(const TLMLogPtr& log, const std::string& internalId,
                                  std::uint64_t flags) override;
  void setBytesLimit(std::uint64_t bytes) override;
  void storeKept() override;

  // Writes `data` to the component through a temporary name; no sync (a
  // process that dies keeps it, as with the crash-time files).
  static bool writeFile(const std::string& component, std::span<const std::uint8_t> data);

 private:
  // A new numbered folder to fill; none when it cannot be made.
  std::optional<std::string> openFolder();
  // The bytes waiting on disk, counted again at most once a second.
  std::uint64_t bytesOnDisk();

  TLMCrashesBufferSlots& slots_;
  const std::shared_ptr<TLMEncrypter> encrypter_;
  std::mutex mutex_;
  // Guarded by the mutex.
  std::uint64_t limit_ = kDefaultBytesLimit;
  std::uint64_t bytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> counted_;
  // The folder being filled and the number of its next log.
  std::optional<std::string> folder_;
  std::uint64_t next_ = 0;
};

}  // namespace tlm
