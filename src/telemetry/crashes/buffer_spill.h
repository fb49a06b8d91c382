#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "telemetry/channel/log_spill.h"
#include "telemetry/crashes/buffer_folders.h"
#include "telemetry/security/encrypter.h"

namespace tlm {

class TLMCrashesBufferSlots;

// Keeps on disk the logs the channel units have no room for while the store
// refuses them, in the crash-time buffer's own form, in the buffer's folders
// (TLMBufferFolders), each with the group and flags it was enqueued with. So
// the buffer's replay stores each exactly once by its key, on its own unit
// with its own priority, when the store takes logs again or at the next
// start, whichever comes first, and deletes its files then.
//
// At most the bytes limit (the store's size limit) waits on disk, counting
// every file there, whichever process wrote it; past it a log is refused,
// and the unit drops it. Any thread.
class TLMCrashesBufferSpill final : public TLMLogSpill {
 public:
  static constexpr std::uint64_t kDefaultBytesLimit = std::uint64_t{10} << 20;

  // `slots` and `folders` are the owning service's and outlive the spill.
  TLMCrashesBufferSpill(TLMCrashesBufferSlots& slots, TLMBufferFolders& folders,
                        std::shared_ptr<TLMEncrypter> encrypter);

  std::optional<std::string> keep(const TLMLogPtr& log, const std::string& internalId,
                                  std::uint64_t flags, const std::string& groupId) override;
  void setBytesLimit(std::uint64_t bytes) override;
  void storeKept() override;
  void dropKept(const std::string& groupId) override;

 private:
  TLMCrashesBufferSlots& slots_;
  TLMBufferFolders& folders_;
  const std::shared_ptr<TLMEncrypter> encrypter_;
  std::atomic<std::uint64_t> limit_{kDefaultBytesLimit};
};

}  // namespace tlm
