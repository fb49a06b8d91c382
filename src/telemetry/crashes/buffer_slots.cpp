#include "telemetry/crashes/buffer_slots.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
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

bool hasExtension(const fs::path& path, std::string_view extension) {
  return path.extension() == "." + std::string(extension);
}

bool isBufferFile(const fs::path& path) {
  return hasExtension(path, kTLMBufferFileExtension);
}

// Where the files of earlier crashes wait for their replay.
std::string takenDir() {
  return TLMCrashesUtil::logBufferDir() + ".taken";
}

// The moved-aside folders, oldest first.
std::vector<fs::path> takenFolders() {
  auto entries = TLMDataFolder::contentsOfDirectory(takenDir());
  if (!entries) return {};
  std::vector<std::pair<unsigned long, fs::path>> numbered;
  for (const fs::path& entry : *entries) {
    const std::string name = entry.filename().string();
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    numbered.emplace_back(std::stoul(name), entry);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<fs::path> folders;
  folders.reserve(numbered.size());
  for (auto& [number, folder] : numbered)
    folders.push_back(std::move(folder));
  return folders;
}

// Moves the buffer folder aside when a crash wrote a log into it.
void takeAsideWhatACrashWrote(const std::string& directory) {
  const auto full = TLMDataFolder::fullPath(directory);
  const auto entries = TLMDataFolder::contentsOfDirectory(directory);
  if (!full || !entries) return;
  const bool written = std::any_of(entries->begin(), entries->end(), [](const fs::path& path) {
    std::error_code ec;
    return isBufferFile(path) && fs::file_size(path, ec) > 0 && !ec;
  });
  if (!written) return;
  const auto root = TLMDataFolder::createDirectory(takenDir());
  if (!root) return;
  const auto folders = takenFolders();
  const unsigned long next =
      folders.empty() ? 1 : std::stoul(folders.back().filename().string()) + 1;
  std::error_code ec;
  fs::rename(*full, *root / std::to_string(next), ec);
  if (ec) {
    TLM_LOG_ERROR(kTLMCrashesLogTag, "Couldn't move the crash buffer aside: ", ec.message());
  }
}

}  // namespace

TLMCrashesBufferSlots::TLMCrashesBufferSlots(std::function<bool()> isServiceEnabled,
                                             std::shared_ptr<TLMEncrypter> encrypter,
                                             std::shared_ptr<dispatch::Queue> fileQueue,
                                             const dispatch::Clock& clock)
    : isServiceEnabled_(std::move(isServiceEnabled)),
      encrypter_(std::move(encrypter)),
      fileQueue_(std::move(fileQueue)),
      clock_(clock) {}

void TLMCrashesBufferSlots::setUp() {
  std::lock_guard lock(mutex_);
  const std::string directory = TLMCrashesUtil::logBufferDir();
  takeAsideWhatACrashWrote(directory);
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

void TLMCrashesBufferSlots::store(const TLMLogPtr& log, const std::string& internalId,
                                  std::string replayedFrom) {
  if (!log || !isServiceEnabled_()) return;
  if (dynamic_cast<const TLMAppleErrorLog*>(log.get()) ||
      dynamic_cast<const TLMErrorAttachmentLog*>(log.get()))
    return;
  std::lock_guard lock(mutex_);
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

void TLMCrashesBufferSlots::remove(const TLMLogPtr& log, const std::string& internalId) {
  std::lock_guard lock(mutex_);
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
    channelUnit_ = unit;
  }
  const auto folders = takenFolders();
  if (folders.empty()) return;
  std::error_code ec;
  for (const fs::path& folder : folders) {
    const std::string component = takenDir() + "/" + folder.filename().string();
    if (replayFolder(*unit, component)) fs::remove(folder, ec);  // only when empty
  }
  fs::remove(folders.front().parent_path(), ec);
}

bool TLMCrashesBufferSlots::replayFolder(TLMChannelUnitProtocol& unit, const std::string& folder) {
  const auto entries = TLMDataFolder::contentsOfDirectory(folder);
  if (!entries) return false;
  bool empty = true;
  for (const fs::path& path : *entries) {
    if (!isBufferFile(path)) continue;
    const std::string component = folder + "/" + path.filename().string();
    const std::string tokenComponent = TLMCrashesBuffer::tokenPathForBufferPath(component);
    const auto data = TLMDataFolder::loadDataOrMoveAside(component);
    if (data && !data->empty()) {
      const auto log = unarchiveKeyedDataOf<TLMAbstractLog>(data);
      if (!log) {
        TLM_LOG_ERROR(TLMDarAveved::kLogTag,
                      "Deserialization failed for log: The log deserialized to NULL.");
        empty = false;
        continue;
      }
      if (const auto tokenData = TLMDataFolder::loadData(tokenComponent)) {
        const std::string encrypted(tokenData->begin(), tokenData->end());
        if (const auto token = encrypter_->decryptString(encrypted)) {
          log->addTransmissionTargetToken(*token);
        } else {
          TLM_LOG_ERROR(TLMDarAveved::kLogTag, "Failed to decrypt the target token.");
        }
      }
      TLM_LOG_DEBUG(kTLMCrashesLogTag,
                    "Re-enqueueing buffered log, type: ", log->type.value_or("(null)"), ".");
      unit.enqueueItem(log, kTLMCrashesFlagsNormal,
                       {.prepared = [&](const std::string& internalId) {
                         store(log, internalId, path.string());
                       }});
    }
    // The log is in a slot now (or was refused): this copy goes, unless a
    // crash has started, which may have written the slots before it. (Put in
    // the slot first, the log is either seen by the crash, which then removes
    // this file itself, or sees the crash here.)
    if (TLMCrashesBuffer::wasWrittenAtCrash()) return false;
    TLMDataFolder::deleteItem(component);
    TLMDataFolder::deleteItem(tokenComponent);
  }
  // Token files whose log is gone (a crash removed it after writing its slot).
  for (const fs::path& path : *entries) {
    if (!hasExtension(path, kTLMTargetTokenFileExtension)) continue;
    fs::path buffer = path;
    buffer.replace_extension(kTLMBufferFileExtension);
    std::error_code ec;
    if (!fs::exists(buffer, ec)) TLMDataFolder::deleteItem(folder + "/" + path.filename().string());
  }
  return empty;
}

void TLMCrashesBufferSlots::emptyFiles() {
  TLMDataFolder::deleteItem(takenDir());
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
