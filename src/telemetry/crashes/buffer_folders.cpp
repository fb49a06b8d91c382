/*
 * Keeps logs on disk in numbered folders under the log buffer directory plus ".taken", managed
 * through TLMTakenFolders. Each log is up to three files, each written under a ".writing" name and
 * then renamed, with the log last. One mutex guards everything. bytes_ is computed lazily by one
 * recursive walk and then adjusted by every write and unlink made here. A writer holds an flock on
 * its folder's descriptor, and cleanup removes leftovers only in folders whose lock it can take.
 */
#include "telemetry/crashes/buffer_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "telemetry/crashes/crash_time/crash_time_buffer.h"
#include "telemetry/crashes/wrapper_exceptions.h"
#include "telemetry/util/data_folder.h"

namespace tlm {
namespace fs = std::filesystem;

namespace {

// Added to the whole file name, for example "3.tlmcrasheslogbuffer.writing", and matched by name
// ending in removeLeftoversLocked.
constexpr std::string_view kWritingSuffix = ".writing";

// path.extension() is only the last extension, so "3.tlmkeptlog" matches "tlmkeptlog".
bool hasKeptExtension(const fs::path& path, std::string_view extension) {
  return path.extension() == "." + std::string(extension);
}

// replace_extension swaps only the last extension and adds the dot: "3.tlmcrasheslogbuffer"
// becomes "3.tlmkeptlog".
fs::path keptWithExtension(fs::path path, std::string_view extension) {
  return path.replace_extension(std::string(extension));
}

// Writes `data` to `path` through a temporary name; no sync (a process that
// dies keeps it, as with the crash-time files).
bool writeKeptFile(const fs::path& path, std::span<const std::uint8_t> data) {
  const std::string temporary = path.string() + std::string(kWritingSuffix);
  // O_TRUNC overwrites a temporary left by an earlier cut write.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    // EINTR is retried; zero or any other error stops the loop, leaving written short of the size.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool closed = ::close(fd) == 0;
  // The rename is the only step that makes the file visible under its real name, so readers see no
  // file or the complete one.
  if (written == data.size() && closed && std::rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  ::unlink(temporary.c_str());
  return false;
}

std::span<const std::uint8_t> textBytes(const std::string& text) {
  // The span points into the string, which must outlive it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A folder no live writer holds: its lock is free (and taken until `fd` is
// closed).
bool lockFolderIfFree(int fd) {
  // LOCK_NB fails at once if another open description holds the lock, even in this process,
  // because each open() makes its own description. Closing fd releases the lock.
  return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

// The taken folders live beside the buffer directory, named as that path plus ".taken".
TLMBufferFolders::TLMBufferFolders() : taken_(TLMCrashesUtil::logBufferDir() + ".taken") {}

TLMBufferFolders::~TLMBufferFolders() {
  // Closing the writer's descriptor releases its folder lock.
  closeWriterLocked();
}

base::Result<TLMBufferFolders::Folder> TLMBufferFolders::takeAside(std::string_view component) {
  std::lock_guard lock(mutex_);
  // What it holds is counted from now on, like every other file there.
  auto folder = taken_.takeAside(component);
  // Only an already computed count is adjusted; otherwise the first walk in bytesLocked includes
  // the folder.
  if (folder && bytes_) {
    if (const auto path = TLMDataFolder::fullPath(folder->component)) {
      for (const fs::path& entry : TLMTakenFolders::entriesOf(*path)) {
        std::error_code ec;
        // symlink_status keeps symlinks out of the count.
        if (fs::is_regular_file(fs::symlink_status(entry, ec))) *bytes_ += fs::file_size(entry, ec);
      }
    }
  }
  return folder;
}

std::uint64_t TLMBufferFolders::bytesOnDisk() {
  std::lock_guard lock(mutex_);
  return bytesLocked();
}

std::uint64_t TLMBufferFolders::bytesLocked() {
  // The cached count answers every call after the first walk.
  if (bytes_) return *bytes_;
  bytes_ = 0;
  const auto root = TLMDataFolder::fullPath(taken_.root());
  std::error_code ec;
  // A missing root caches a count of 0.
  if (!root || !fs::is_directory(*root, ec)) return *bytes_;
  for (auto it = fs::recursive_directory_iterator(*root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const auto size = it->file_size(sizeError);
      if (!sizeError) *bytes_ += size;
    }
  }
  return *bytes_;
}

void TLMBufferFolders::unlinkLocked(const fs::path& path) {
  // The size is taken before unlinking, since it cannot be read afterwards.
  struct stat status {};
  const bool sized = ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  // Nothing is counted out for a failed unlink, a non-regular file, or a count not yet computed.
  if (::unlink(path.c_str()) != 0 || !sized || !bytes_) return;
  // The count is clamped at zero: a count of 100 and a file of 150 give 0.
  const auto size = static_cast<std::uint64_t>(status.st_size);
  *bytes_ = *bytes_ > size ? *bytes_ - size : 0;
}

std::optional<std::string> TLMBufferFolders::keep(std::span<const std::uint8_t> archive,
                                                  const std::string& encryptedToken,
                                                  const Door& door, std::uint64_t bytesLimit) {
  // Built before taking the lock; the replace handler substitutes invalid UTF-8 in groupId instead
  // of throwing.
  const std::string doorText =
      nlohmann::json{{"groupId", door.groupId}, {"flags", door.flags}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  // With 900 bytes on disk, a new log of 150 and a limit of 1000, the log is refused.
  const std::uint64_t size = archive.size() + encryptedToken.size() + doorText.size();
  if (bytesLocked() + size > bytesLimit)
    return "the bound of " + std::to_string(bytesLimit) +
           " bytes (the store's size limit) is reached";
  // The current folder is tried first; if it is gone or the write fails, one new folder is opened
  // and the write tried once more.
  auto written = writer_ ? writeLocked(archive, encryptedToken, doorText) : std::nullopt;
  if (!written && openWriterLocked()) written = writeLocked(archive, encryptedToken, doorText);
  // bytes_ has a value here, because bytesLocked ran above.
  if (!written) return "it could not be written";
  *bytes_ += *written;
  return std::nullopt;
}

bool TLMBufferFolders::openWriterLocked() {
  // Releasing the old folder's lock lets listings clean it up and replays take it.
  closeWriterLocked();
  // A folder another listing finds empty may go before it is locked: then
  // one more.
  for (int tries = 0; tries < 3; ++tries) {
    const auto folder = taken_.makeNext();
    if (!folder) return false;
    const auto path = TLMDataFolder::fullPath(folder->component);
    if (!path) return false;
    const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    // The link count is checked after locking: a folder deleted before the lock was taken has zero
    // links.
    if (lockFolderIfFree(fd) && ::fstat(fd, &status) == 0 && status.st_nlink > 0) {
      writer_ = Writer{folder->component, fd, 0};
      return true;
    }
    // Closing releases any lock this descriptor took.
    if (fd >= 0) ::close(fd);
  }
  return false;
}

void TLMBufferFolders::closeWriterLocked() {
  if (writer_ && writer_->lockFd >= 0) ::close(writer_->lockFd);
  writer_.reset();
}

std::optional<std::uint64_t> TLMBufferFolders::writeLocked(std::span<const std::uint8_t> archive,
                                                           const std::string& encryptedToken,
                                                           const std::string& door) {
  // A folder a replay emptied and deleted is not filled again.
  struct stat status {};
  // A zero link count makes keep open a new folder.
  if (::fstat(writer_->lockFd, &status) != 0 || status.st_nlink == 0) return std::nullopt;
  const auto folder = TLMDataFolder::fullPath(writer_->component);
  if (!folder) return std::nullopt;
  // With next equal to 2, the log is "2.tlmcrasheslogbuffer".
  const fs::path log =
      *folder / (std::to_string(writer_->next) + "." + std::string(kTLMBufferFileExtension));
  std::uint64_t written = 0;
  // Only completed files add to written.
  const auto write = [&](const fs::path& path, std::span<const std::uint8_t> data) {
    if (!writeKeptFile(path, data)) return false;
    written += data.size();
    return true;
  };
  // The log last: a replay that sees it sees the rest.
  const bool done =
      (encryptedToken.empty() || write(tokenFileOf(log), textBytes(encryptedToken))) &&
      write(keptWithExtension(log, kDoorExtension), textBytes(door)) && write(log, archive);
  // The number advances even on failure, so a number that was tried is never reused.
  ++writer_->next;
  // Plain unlink fits here because nothing of this log was added to bytes_.
  if (!done) {
    ::unlink(tokenFileOf(log).c_str());
    ::unlink(keptWithExtension(log, kDoorExtension).c_str());
    return std::nullopt;
  }
  return written;
}

std::vector<TLMBufferFolders::Folder> TLMBufferFolders::oldestFirst() {
  std::lock_guard lock(mutex_);
  // Leftovers are removed before the caller sees the folders.
  auto folders = taken_.oldestFirst();
  for (const Folder& folder : folders)
    removeLeftoversLocked(folder);
  return folders;
}

void TLMBufferFolders::removeLeftoversLocked(const Folder& folder) {
  const auto path = TLMDataFolder::fullPath(folder.component);
  if (!path) return;
  const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder a live writer holds is left untouched.
  if (!lockFolderIfFree(fd)) {
    if (fd >= 0) ::close(fd);
    return;
  }
  const auto entries = TLMTakenFolders::entriesOf(*path);
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    const bool writing = name.ends_with(kWritingSuffix);
    // A token or group file whose log is gone: a cut write, or a crash that
    // wrote the log into its slot and removed this copy.
    const bool orphan = (hasKeptExtension(entry, kTLMTargetTokenFileExtension) ||
                         hasKeptExtension(entry, kDoorExtension)) &&
                        !fs::exists(keptWithExtension(entry, kTLMBufferFileExtension));
    // unlinkLocked counts the removed bytes out.
    if (writing || orphan) unlinkLocked(entry);
  }
  ::close(fd);
}

std::vector<fs::path> TLMBufferFolders::logFilesIn(const Folder& folder) const {
  std::vector<fs::path> files;
  const auto entries = TLMDataFolder::contentsOfDirectory(folder.component);
  if (!entries) return files;
  for (const fs::path& entry : *entries)
    if (hasKeptExtension(entry, kTLMBufferFileExtension)) files.push_back(entry);
  return files;
}

fs::path TLMBufferFolders::tokenFileOf(const fs::path& logFile) {
  return keptWithExtension(logFile, kTLMTargetTokenFileExtension);
}

std::optional<TLMBufferFolders::Door> TLMBufferFolders::doorOf(const fs::path& logFile) {
  std::error_code ec;
  const fs::path path = keptWithExtension(logFile, kDoorExtension);
  // A log with no group file was written by a crash.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  // Without exceptions, malformed text gives a discarded value, which fails the is_object test
  // below.
  const auto json = nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
  std::fclose(file);
  // Negative or fractional flags are rejected.
  if (!json.is_object() || !json.contains("groupId") || !json.contains("flags") ||
      !json["groupId"].is_string() || !json["flags"].is_number_unsigned())
    return std::nullopt;
  return Door{json["groupId"].get<std::string>(), json["flags"].get<std::uint64_t>()};
}

void TLMBufferFolders::forget(const fs::path& logFile) {
  std::lock_guard lock(mutex_);
  forgetLocked(logFile);
}

void TLMBufferFolders::forgetLocked(const fs::path& logFile) {
  unlinkLocked(tokenFileOf(logFile));
  unlinkLocked(keptWithExtension(logFile, kDoorExtension));
  unlinkLocked(logFile);
  // Its folder and the root go with their last file.
  taken_.forget(logFile);
}

void TLMBufferFolders::forgetIfEmpty(const Folder& folder) {
  std::lock_guard lock(mutex_);
  taken_.forgetIfEmpty(folder);
}

void TLMBufferFolders::forgetGroup(const std::string& groupId) {
  std::lock_guard lock(mutex_);
  // This calls taken_.oldestFirst directly, not the public oldestFirst, because the mutex is
  // already held and is not recursive, so leftovers are not cleaned here.
  for (const Folder& folder : taken_.oldestFirst()) {
    for (const fs::path& log : logFilesIn(folder)) {
      // Logs a crash wrote have no group file and never match.
      const auto door = doorOf(log);
      if (door && door->groupId == groupId) forgetLocked(log);
    }
  }
}

void TLMBufferFolders::dropAll() {
  std::lock_guard lock(mutex_);
  // The writer closes first, releasing its lock before its folder is deleted.
  closeWriterLocked();
  taken_.dropAll();
  // The count is set to 0, not cleared, so no walk is needed afterwards.
  bytes_ = 0;
}

}  // namespace tlm
