#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "telemetry/crashes/taken_folders.h"

namespace tlm {

// The folders where logs wait on disk to be stored at a later time:
// "crasheslogbuffer.taken/<n>", each holding logs in the crash-time buffer's
// form, "<i>.tlmcrasheslogbuffer" (the archive) with "<i>.targettoken" (its
// encrypted target token, if any) and, for a log the channel kept while the
// store refused it, "<i>.tlmkeptlog" (the group and flags it was enqueued
// with). The files a crash wrote have no such file.
//
// The one owner of those folders: their numbering, the names of their files,
// writing and deleting them, and the bytes they hold, counted once per
// process (at the first use of the count) and kept current by every write and
// deletion made here. Guarded by its own lock; any thread.
//
// A folder that is being filled is locked (flock) by its writer as long as
// it fills it, so a listing, here or in another process, removes what a cut
// write left (".writing" files, a token or group file without its log) only
// in folders that no live writer holds.
class TLMBufferFolders {
 public:
  static constexpr std::string_view kDoorExtension = "tlmkeptlog";

  // The unit a kept log belongs to, and its flags (the low byte: its
  // persistence priority).
  struct Door {
    std::string groupId;
    std::uint64_t flags = 1;
  };
  using Folder = TLMTakenFolders::Folder;

  TLMBufferFolders();
  ~TLMBufferFolders();
  TLMBufferFolders(const TLMBufferFolders&) = delete;
  TLMBufferFolders& operator=(const TLMBufferFolders&) = delete;

  // Moves the folder a crash wrote into (a data folder component) aside,
  // under the next number.
  base::Result<Folder> takeAside(std::string_view component);
  // Writes a log to keep, each file under another name then renamed, the log
  // itself last, so that a replay never meets half a log. Answers why not:
  // the bytes on disk would pass `bytesLimit`, or the write failed.
  std::optional<std::string> keep(std::span<const std::uint8_t> archive,
                                  const std::string& encryptedToken, const Door& door,
                                  std::uint64_t bytesLimit);
  // The numbered folders, oldest first, leftovers of cut writes removed from
  // those no writer holds.
  std::vector<Folder> oldestFirst();
  // The log files of `folder`, in listing order.
  std::vector<std::filesystem::path> logFilesIn(const Folder& folder) const;
  static std::filesystem::path tokenFileOf(const std::filesystem::path& logFile);
  // The group and flags of a kept log; none for a file a crash wrote (or a
  // group file that cannot be read).
  static std::optional<Door> doorOf(const std::filesystem::path& logFile);
  // Deletes a log file with its token and group files, then its folder and
  // the root when they are empty.
  void forget(const std::filesystem::path& logFile);
  void forgetIfEmpty(const Folder& folder);
  // Deletes every kept log of the group.
  void forgetGroup(const std::string& groupId);
  // Deletes every folder.
  void dropAll();
  // The bytes in the folders.
  std::uint64_t bytesOnDisk();

 private:
  struct Writer {
    std::string component;
    int lockFd = -1;
    std::uint64_t next = 0;
  };

  std::uint64_t bytesLocked();
  // Deletes `path`, counting its bytes out.
  void unlinkLocked(const std::filesystem::path& path);
  void forgetLocked(const std::filesystem::path& logFile);
  // Removes what cut writes left in `folder`, unless a writer holds it.
  void removeLeftoversLocked(const Folder& folder);
  // A new numbered folder, locked; false when none could be made.
  bool openWriterLocked();
  void closeWriterLocked();
  // Writes the files of one log into the writer's folder; the bytes written.
  std::optional<std::uint64_t> writeLocked(std::span<const std::uint8_t> archive,
                                           const std::string& encryptedToken,
                                           const std::string& door);

  mutable std::mutex mutex_;
  // Guarded by the mutex.
  TLMTakenFolders taken_;
  std::optional<std::uint64_t> bytes_;
  std::optional<Writer> writer_;
};

}  // namespace tlm
