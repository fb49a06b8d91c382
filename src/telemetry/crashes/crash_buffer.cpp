#include "telemetry/crashes/crash_buffer.h"

#include <limits.h>
#include <unistd.h>

#include <limits>
#include <memory>
#include <utility>

#include "telemetry/core/logger.h"
#include "telemetry/crashes/error_log_formatter.h"

namespace tlm {
namespace {

// Entries replaced after the crash callback started, which it may still be
// writing: kept until the process ends (or a test resets the buffer).
// Guarded by the callers' serialisation of updates.
std::vector<std::unique_ptr<const TLMCrashesBufferEntry>> gKeptForCrash;

// Puts `entry` (null: none) into slot `index` and frees the entry it
// replaced, unless the crash callback may be reading that one.
void replace(std::size_t index, std::unique_ptr<const TLMCrashesBufferEntry> entry) {
  const auto replaced = TLMCrashTimeBuffer::publish(index, entry.release());
  if (replaced.entry == nullptr) return;
  if (replaced.mayBeRead)
    gKeptForCrash.emplace_back(replaced.entry);
  else
    delete replaced.entry;
}

}  // namespace

void TLMCrashesBuffer::setPaths(const std::string& directory) {
  // The extension never spans the "/", so replacing it in the front alone
  // gives the token paths of the whole buffer paths.
  TLMCrashTimeBuffer::setPathFronts((directory + "/").c_str(),
                                    tokenPathForBufferPath(directory + "/").c_str());
  for (std::size_t i = 0; i < kTLMCrashesBufferSlotCount; ++i)
    replace(i, nullptr);
}

std::string TLMCrashesBuffer::tokenPathForBufferPath(std::string bufferPath) {
  const std::string_view from = kTLMBufferFileExtension;
  const std::string_view to = kTLMTargetTokenFileExtension;
  for (std::size_t at = bufferPath.find(from); at != std::string::npos;
       at = bufferPath.find(from, at + to.size()))
    bufferPath.replace(at, from.size(), to);
  return bufferPath;
}

std::size_t TLMCrashesBuffer::store(std::span<const std::uint8_t> logData,
                                    std::string encryptedToken, std::string internalId, double now,
                                    std::string replayedFrom) {
  auto entry = std::make_unique<TLMCrashesBufferEntry>();
  entry->logData.assign(logData.begin(), logData.end());
  entry->encryptedToken = std::move(encryptedToken);
  entry->internalId = std::move(internalId);
  entry->timestamp = now;
  entry->replayedFrom = std::move(replayedFrom);
  double oldest = std::numeric_limits<double>::max();
  std::size_t oldestIndex = 0;
  for (std::size_t i = 0; i < kTLMCrashesBufferSlotCount; ++i) {
    const TLMCrashesBufferEntry* const held = TLMCrashTimeBuffer::entry(i);
    if (held == nullptr) {
      replace(i, std::move(entry));
      TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Found an empty buffer position.");
      return i;
    }
    if (held->timestamp < oldest) {
      oldest = held->timestamp;
      oldestIndex = i;
      TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Remembering index ", i, " for oldest timestamp ",
                      std::to_string(oldest), ".");
    }
  }
  TLM_LOG_VERBOSE(kTLMCrashesLogTag,
                  "Reached end of buffer. Next step is overwriting the oldest one.");
  replace(oldestIndex, std::move(entry));
  TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Overwrote buffered log at index ", oldestIndex, ".");
  return oldestIndex;
}

std::vector<std::size_t> TLMCrashesBuffer::remove(const std::string& internalId,
                                                  bool keepReplayedFile) {
  std::vector<std::size_t> freed;
  for (std::size_t i = 0; i < kTLMCrashesBufferSlotCount; ++i) {
    const TLMCrashesBufferEntry* const held = TLMCrashTimeBuffer::entry(i);
    if (held == nullptr || held->internalId.empty() || held->internalId != internalId) continue;
    TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Deleting a log from buffer with id ", internalId);
    // The log is through the channel: the copy an earlier crash left of it
    // goes before the slot is freed, so that a crash from here on finds the
    // log in the slot (and removes the copy itself) or the copy gone.
    if (!held->replayedFrom.empty() && !keepReplayedFile) ::unlink(held->replayedFrom.c_str());
    replace(i, nullptr);
    freed.push_back(i);
  }
  return freed;
}

bool TLMCrashesBuffer::wasWrittenAtCrash() {
  return TLMCrashTimeBuffer::crashStarted();
}

const TLMCrashesBufferEntry* TLMCrashesBuffer::slot(std::size_t index) {
  return TLMCrashTimeBuffer::entry(index);
}

std::string TLMCrashesBuffer::filePath(std::size_t index) {
  char path[PATH_MAX];
  TLMCrashTimeBuffer::bufferFilePath(path, index);
  return path;
}

std::string TLMCrashesBuffer::tokenFilePath(std::size_t index) {
  char path[PATH_MAX];
  TLMCrashTimeBuffer::tokenFilePath(path, index);
  return path;
}

void TLMCrashesBuffer::resetForTesting() {
  // No crash callback runs now: every entry can go.
  for (std::size_t i = 0; i < kTLMCrashesBufferSlotCount; ++i)
    delete TLMCrashTimeBuffer::publish(i, nullptr).entry;
  gKeptForCrash.clear();
  TLMCrashTimeBuffer::resetForTesting();
}

}  // namespace tlm
