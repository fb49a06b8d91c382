#include "telemetry/crashes/buffer_slots.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "telemetry/core/archive.h"
#include "telemetry/core/logger.h"
#include "telemetry/crashes/crash_buffer.h"
#include "telemetry/crashes/error_log_formatter.h"
#include "telemetry/crashes/error_logs.h"
#include "telemetry/crashes/wrapper_exceptions.h"
#include "telemetry/sdk/daraveved.h"
#include "telemetry/util/data_folder.h"

namespace tlm {
namespace fs = std::filesystem;

namespace {

double secondsSince1970(Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

bool isBufferFile(const fs::path& path) {
  return path.extension() == "." + std::string(kTLMBufferFileExtension);
}

// A key for the log a crash-time file holds: the same bytes, the same log.
std::string storeOnceKeyOf(std::span<const std::uint8_t> data) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const std::uint8_t byte : data) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  char key[48];
  std::snprintf(key, sizeof key, "crash-buffer:%zx:%016llx", data.size(),
                static_cast<unsigned long long>(hash));
  return key;
}

// Whether a crash wrote a log into the buffer folder.
bool aCrashWroteInto(const std::string& directory) {
  const auto entries = TLMDataFolder::contentsOfDirectory(directory);
  return entries && std::any_of(entries->begin(), entries->end(), [](const fs::path& path) {
           std::error_code ec;
           return isBufferFile(path) && fs::file_size(path, ec) > 0 && !ec;
         });
}

}  // namespace

TLMCrashesBufferSlots::TLMCrashesBufferSlots(std::function<bool()> isServiceEnabled,
                                             std::shared_ptr<TLMEncrypter> encrypter,
                                             TLMBufferFolders& folders,
                                             std::shared_ptr<dispatch::Queue> fileQueue,
                                             const dispatch::Clock& clock)
    : isServiceEnabled_(std::move(isServiceEnabled)),
      encrypter_(std::move(encrypter)),
      folders_(folders),
      fileQueue_(std::move(fileQueue)),
      clock_(clock) {}

void TLMCrashesBufferSlots::setUp() {
  std::lock_guard lock(mutex_);
  // Once: the slots may hold logs in flight when the service is enabled again.
  if (std::exchange(setUp_, true)) return;
  const std::string directory = TLMCrashesUtil::logBufferDir();
  if (aCrashWroteInto(directory)) {
    // Refused, the files stay in place, kept (below) until a later start
    // can take them aside.
    if (const auto taken = folders_.takeAside(directory); !taken)
      TLM_LOG_ERROR(kTLMCrashesLogTag, "Couldn't move the crash buffer aside: ", taken.error());
  }
  // The crash callback writes into the folder: it must be there before the
  // reporter is armed.
  const auto full = TLMDataFolder::createDirectory(directory);
  if (!full) return;
  TLMCrashesBuffer::setPaths(full->string());
  for (std::size_t i = 0; i < kTLMCrashesBufferSlotCount; ++i) {
    std::string component =
        directory + "/" + std::to_string(i) + "." + std::string(kTLMBufferFileExtension);
    // A file that exists is kept: empty, unless a crash's could not be moved
    // aside. Anything else in its place (a folder) is moved aside, with a
    // line that says so, for the crash-time writer needs a file there.
    fileQueue_->async([component = std::move(component)] {
      if (const auto path = TLMDataFolder::fullPath(component)) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(*path, ec);
        if (fs::exists(status) && !fs::is_regular_file(status))
          static_cast<void>(TLMDataFolder::loadDataOrMoveAside(component));
      }
      TLMDataFolder::createFile(component, {}, /*atomically=*/false,
                                /*forceOverwrite=*/false);
    });
  }
}

void TLMCrashesBufferSlots::store(const TLMLogPtr& log, const std::string& internalId) {
  std::lock_guard lock(mutex_);
  storeLocked(log, internalId, {});
}

void TLMCrashesBufferSlots::storeLocked(const TLMLogPtr& log, const std::string& internalId,
                                        std::string replayedFrom) {
  if (!log || !isServiceEnabled_()) return;
  if (dynamic_cast<const TLMAppleErrorLog*>(log.get()) ||
      dynamic_cast<const TLMErrorAttachmentLog*>(log.get()))
    return;
  const auto archive = archiveKeyedData(*log);
  if (!archive || archive->empty()) return;
  std::string token;
  if (const auto tokens = log->transmissionTargetTokens(); !tokens.empty())
    token = encrypter_->encryptString(*tokens.begin()).value_or("");
  TLM_LOG_VERBOSE(kTLMCrashesLogTag,
                  "Storing a log to Crashes Buffer: (sid: ", log->sid.value_or("(null)"),
                  ", type: ", log->type.value_or("(null)"), ")");
  TLMCrashesBuffer::store(*archive, std::move(token), internalId, secondsSince1970(clock_.now()),
                          std::move(replayedFrom));
}

void TLMCrashesBufferSlots::replayed(const TLMLogPtr& log, const std::string& internalId,
                                     const std::string& file, bool crashTime) {
  std::lock_guard lock(mutex_);
  // Whatever the log, its file goes once the log has a final outcome.
  replayedFiles_[internalId] = file;
  // A file a crash wrote goes when a crash writes its log's slot: one copy
  // stays. A kept file stays through a crash as it is, its group and flags
  // with it.
  if (crashTime) storeLocked(log, internalId, file);
}

std::optional<std::string> TLMCrashesBufferSlots::endReplayLocked(const std::string& internalId) {
  const auto replayed = replayedFiles_.find(internalId);
  if (replayed == replayedFiles_.end()) return std::nullopt;
  std::string file = std::move(replayed->second);
  replayedFiles_.erase(replayed);
  claimed_.erase(file);
  return file;
}

void TLMCrashesBufferSlots::remove(const TLMLogPtr& log, const std::string& internalId,
                                   bool forGood) {
  std::lock_guard lock(mutex_);
  const auto file = endReplayLocked(internalId);
  if (!forGood) {
    static_cast<void>(TLMCrashesBuffer::remove(internalId, /*keepReplayedFile=*/true));
    return;
  }
  // Through the channel: the copy it was replayed from goes, before its
  // slot is freed (so that a crash from here on finds the one or the
  // other), and its folder with the last of them.
  if (file) folders_.forget(*file);
  for (const std::size_t index : TLMCrashesBuffer::remove(internalId)) {
    if (!TLMCrashesBuffer::wasWrittenAtCrash()) continue;
    const std::string path = TLMCrashesBuffer::filePath(index);
    ::unlink(path.c_str());
    TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Deleted a log from Crashes Buffer (sid: ",
                    log && log->sid ? *log->sid : "(null)",
                    ", type: ", log && log->type ? *log->type : "(null)", ")");
    TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Deleted crash buffer file: ", path, ".");
  }
}

void TLMCrashesBufferSlots::replayAfterCrash(
    const std::shared_ptr<TLMChannelGroupProtocol>& group) {
  if (!group) return;
  const auto unit = group->addChannelUnitWithConfiguration(
      TLMChannelUnitConfiguration(std::string(kGroupId), 2, 1, 50, 1));
  {
    std::lock_guard lock(mutex_);
    group_ = group;
    channelUnit_ = unit;
  }
  replayFolders(/*toBufferUnit=*/false);
}

void TLMCrashesBufferSlots::replayOnAddedUnit() {
  if (channelUnit()) replayFolders(/*toBufferUnit=*/false);
}

void TLMCrashesBufferSlots::replayKept() {
  if (channelUnit()) replayFolders(/*toBufferUnit=*/true);
}

void TLMCrashesBufferSlots::replayFolders(bool toBufferUnit) {
  for (const auto& folder : folders_.oldestFirst()) {
    replayFolder(folder, toBufferUnit);
    // Only when empty: else the last file's removal (`remove`) takes it.
    folders_.forgetIfEmpty(folder);
  }
}

bool TLMCrashesBufferSlots::isReplaying(const TLMLogPtr& log) const {
  std::lock_guard lock(mutex_);
  return replaying_.contains(log.get());
}

bool TLMCrashesBufferSlots::keptOnDisk(const std::string& internalId) {
  std::lock_guard lock(mutex_);
  if (!endReplayLocked(internalId)) return false;
  static_cast<void>(TLMCrashesBuffer::remove(internalId, /*keepReplayedFile=*/true));
  return true;
}

void TLMCrashesBufferSlots::replayFolder(const TLMBufferFolders::Folder& folder,
                                         bool toBufferUnit) {
  std::shared_ptr<TLMChannelGroupProtocol> group;
  std::shared_ptr<TLMChannelUnitProtocol> bufferUnit;
  {
    std::lock_guard lock(mutex_);
    group = group_.lock();
    bufferUnit = channelUnit_;
  }
  if (!bufferUnit) return;
  for (const fs::path& path : folders_.logFilesIn(folder)) {
    const auto door = TLMBufferFolders::doorOf(path);
    // A kept log comes back on its own unit; with none yet, it waits for
    // it, unless the store took logs again and its unit is gone.
    auto unit = door ? (group ? group->channelUnitForGroupId(door->groupId) : nullptr) : bufferUnit;
    if (!unit && !toBufferUnit) continue;
    if (!unit) unit = bufferUnit;
    {
      std::lock_guard lock(mutex_);
      // In flight, or taken up by another replay.
      if (!claimed_.insert(path.string()).second) continue;
    }
    const auto unclaim = [&] {
      std::lock_guard lock(mutex_);
      claimed_.erase(path.string());
    };
    const std::string component = folder.component + "/" + path.filename().string();
    const auto data = TLMDataFolder::loadDataOrMoveAside(component);
    if (data && !data->empty()) {
      const auto log = unarchiveKeyedDataOf<TLMAbstractLog>(data);
      if (!log) {
        TLM_LOG_ERROR(TLMDarAveved::kLogTag,
                      "Deserialization failed for log: The log deserialized to NULL.");
        unclaim();
        continue;
      }
      // Stored once, however often a start that died before it could
      // delete this file replays it.
      log->storeOnceKey = storeOnceKeyOf(*data);
      if (const auto tokenData = TLMDataFolder::loadData(
              folder.component + "/" + TLMBufferFolders::tokenFileOf(path).filename().string())) {
        const std::string encrypted(tokenData->begin(), tokenData->end());
        if (const auto token = encrypter_->decryptString(encrypted)) {
          log->addTransmissionTargetToken(*token);
        } else {
          TLM_LOG_ERROR(TLMDarAveved::kLogTag, "Failed to decrypt the target token.");
        }
      }
      TLM_LOG_DEBUG(kTLMCrashesLogTag,
                    "Re-enqueueing buffered log, type: ", log->type.value_or("(null)"), ".");
      bool buffered = false;
      {
        std::lock_guard lock(mutex_);
        replaying_.insert(log.get());
      }
      unit->enqueueItem(log, door ? door->flags : kTLMCrashesFlagsNormal,
                        {.prepared = [&](const std::string& internalId) {
                          buffered = true;
                          replayed(log, internalId, path.string(), !door);
                        }});
      {
        std::lock_guard lock(mutex_);
        replaying_.erase(log.get());
      }
      // Until the log has a final outcome, this file is its only copy on
      // disk: it goes then (`remove`), or with the crash that writes its slot.
      if (buffered) continue;
    }
    unclaim();
    // Nothing was read, or the channel refused the log before it could be
    // prepared: this copy goes, unless a crash has started, which did not
    // write it.
    if (TLMCrashesBuffer::wasWrittenAtCrash()) return;
    folders_.forget(path);
  }
}

void TLMCrashesBufferSlots::emptyFiles() {
  folders_.dropAll();
  const std::string directory = TLMCrashesUtil::logBufferDir();
  const auto entries = TLMDataFolder::contentsOfDirectory(directory);
  if (!entries) {
    TLM_LOG_ERROR(kTLMCrashesLogTag, "Couldn't get files in the directory \"", directory, "\"");
    return;
  }
  for (const fs::path& path : *entries) {
    if (path.extension() != "." + std::string(kTLMBufferFileExtension)) continue;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size == 0) continue;
    TLMDataFolder::createFile(directory + "/" + path.filename().string(), {},
                              /*atomically=*/false, /*forceOverwrite=*/true);
  }
}

std::shared_ptr<TLMChannelUnitProtocol> TLMCrashesBufferSlots::channelUnit() const {
  std::lock_guard lock(mutex_);
  return channelUnit_;
}

}  // namespace tlm
