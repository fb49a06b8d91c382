/*
 * Keeps on disk, in the crash buffer's folders, the logs a channel unit cannot store, and leaves
 * their later replay to the buffer slots. Each kept log is archived and written with its encrypted
 * target token and the group and flags it was enqueued with. Once it is on disk, its crash-time
 * copy is removed. A log already replayed from those folders is left where it is.
 */
#include "telemetry/crashes/buffer_spill.h"

#include <utility>

#include "telemetry/core/archive.h"
#include "telemetry/crashes/buffer_slots.h"

namespace tlm {

TLMCrashesBufferSpill::TLMCrashesBufferSpill(TLMCrashesBufferSlots& slots,
                                             TLMBufferFolders& folders,
                                             std::shared_ptr<TLMEncrypter> encrypter)
    : slots_(slots), folders_(folders), encrypter_(std::move(encrypter)) {}

std::optional<std::string> TLMCrashesBufferSpill::keep(const TLMLogPtr& log,
                                                       const std::string& internalId,
                                                       std::uint64_t flags,
                                                       const std::string& groupId) {
  // A log replayed from the buffer's files is there still.
  if (slots_.keptOnDisk(internalId)) return std::nullopt;
  // A log whose archive fails or comes back empty is refused with a reason, so nothing is kept for
  // it.
  const auto archive = archiveKeyedData(*log);
  if (!archive || archive->empty()) return "it could not be archived";
  std::string token;
  // Only the first token of the set is kept. With no tokens, or when encryption fails, the token
  // stays empty.
  if (const auto tokens = log->transmissionTargetTokens(); !tokens.empty())
    token = encrypter_->encryptString(*tokens.begin()).value_or("");
  // A reason from the folders, such as the bytes limit being reached, is passed back, and the
  // crash-time copy stays in its slot.
  if (auto why = folders_.keep(*archive, token, {groupId, flags}, limit_)) return why;
  // On disk now: the crash-time copy can go.
  slots_.remove(log, internalId);
  return std::nullopt;
}

void TLMCrashesBufferSpill::setBytesLimit(std::uint64_t bytes) {
  limit_ = bytes;
}

void TLMCrashesBufferSpill::storeKept() {
  slots_.replayKept();
}

void TLMCrashesBufferSpill::dropKept(const std::string& groupId) {
  folders_.forgetGroup(groupId);
}

}  // namespace tlm
