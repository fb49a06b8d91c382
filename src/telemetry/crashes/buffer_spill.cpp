#include "telemetry/crashes/buffer_spill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "telemetry/core/archive.h"
#include "telemetry/crashes/buffer_slots.h"
#include "telemetry/crashes/crash_time/crash_time_buffer.h"
#include "telemetry/crashes/wrapper_exceptions.h"
#include "telemetry/util/data_folder.h"

namespace tlm {
namespace fs = std::filesystem;

namespace {

std::string takenRoot() {
  return TLMCrashesUtil::logBufferDir() + ".taken";
}

}  // namespace

TLMCrashesBufferSpill::TLMCrashesBufferSpill(TLMCrashesBufferSlots& slots,
                                             std::shared_ptr<TLMEncrypter> encrypter)
    : slots_(slots), encrypter_(std::move(encrypter)) {}

bool TLMCrashesBufferSpill::writeFile(const std::string& component,
                                      std::span<const std::uint8_t> data) {
  const auto path = TLMDataFolder::fullPath(component);
  if (!path) return false;
  const std::string temporary = path->string() + ".writing";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  if (written == data.size() && closed && std::rename(temporary.c_str(), path->c_str()) == 0)
    return true;
  ::unlink(temporary.c_str());
  return false;
}

std::optional<std::string> TLMCrashesBufferSpill::openFolder() {
  TLMDataFolder::deleteItem(kSpillingFolder);
  if (!TLMDataFolder::createDirectory(kSpillingFolder)) return std::nullopt;
  auto folder = TLMTakenFolders(takenRoot()).takeAside(kSpillingFolder);
  if (!folder) {
    TLMDataFolder::deleteItem(kSpillingFolder);
    return std::nullopt;
  }
  return folder.value().component;
}

std::optional<std::string> TLMCrashesBufferSpill::keep(const TLMLogPtr& log,
                                                       const std::string& internalId,
                                                       std::uint64_t /*flags*/) {
  // A log replayed from the buffer's files is there still.
  if (slots_.keptOnDisk(internalId)) return std::nullopt;
  const auto archive = archiveKeyedData(*log);
  if (!archive || archive->empty()) return "it could not be archived";
  std::string token;
  if (const auto tokens = log->transmissionTargetTokens(); !tokens.empty())
    token = encrypter_->encryptString(*tokens.begin()).value_or("");
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t size = archive->size() + token.size();
    if (bytes_ + size > limit_ && bytesOnDisk() + size > limit_)
      return "the bound of " + std::to_string(limit_) +
             " bytes (the store's size limit) is reached";
    const auto write = [&](const std::string& folder) {
      // The replay removes a folder it emptied: it is made again.
      if (!TLMDataFolder::createDirectory(folder)) return false;
      const std::string name = folder + "/" + std::to_string(next_) + ".";
      return (token.empty() ||
              writeFile(
                  name + std::string(kTLMTargetTokenFileExtension),
                  std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()))) &&
             writeFile(name + std::string(kTLMBufferFileExtension), *archive);
    };
    bool written = folder_ && write(*folder_);
    if (!written) {
      // A folder of its own, the first time or when the last one failed.
      folder_ = openFolder();
      next_ = 0;
      written = folder_ && write(*folder_);
    }
    if (!written) return "it could not be written";
    ++next_;
    bytes_ += size;
  }
  // On disk now: the crash-time copy can go.
  slots_.remove(log, internalId);
  return std::nullopt;
}

void TLMCrashesBufferSpill::setBytesLimit(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  limit_ = bytes;
}

void TLMCrashesBufferSpill::storeKept() {
  slots_.replayKept();
}

std::uint64_t TLMCrashesBufferSpill::bytesOnDisk() {
  const auto now = std::chrono::steady_clock::now();
  if (counted_ && now - *counted_ < std::chrono::seconds(1)) return bytes_;
  counted_ = now;
  bytes_ = 0;
  const auto root = TLMDataFolder::fullPath(takenRoot());
  std::error_code ec;
  if (!root || !fs::is_directory(*root, ec)) return bytes_;
  for (auto it = fs::recursive_directory_iterator(*root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) bytes_ += it->file_size(sizeError);
  }
  return bytes_;
}

}  // namespace tlm
