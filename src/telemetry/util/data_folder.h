#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace tlm {

// The SDK's private data folder and the file operations inside it.
//
// Every component is relative to the folder
// "$XDG_DATA_HOME/<bundle id>/com.zodoradud.daraveved", the bundle id being the
// installed platform::AppIdentity's. An empty component stands for "none"; a
// component that is absolute or climbs out with ".." is refused like none, so
// no caller can reach outside the folder. File operations are serialised on
// one process-wide lock.
// What the name of an item moved aside ends with (before any "-n").
inline constexpr std::string_view kTLMMovedAsideSuffix = ".unreadable";

class TLMDataFolder {
 public:
  // The folder, worked out once per process from the environment and created
  // (with intermediate folders) then; a failure to create it is logged once
  // and not retried.
  static std::filesystem::path path();
  // Forgets the folder so the next use works it out again (tests point
  // XDG_DATA_HOME at a temporary folder).
  static void resetForTesting();

  // Writes `data` (empty for none) to the component, atomically when asked,
  // after creating its folder. When something exists there and
  // `forceOverwrite` is false, answers its path without writing.
  static std::optional<std::filesystem::path> createFile(std::string_view component,
                                                         std::span<const std::uint8_t> data,
                                                         bool atomically, bool forceOverwrite);
  // Removes the file or folder (with its contents).
  static bool deleteItem(std::string_view component);
  // Removes the file or folder at an absolute path.
  static bool deleteItemAtPath(const std::filesystem::path& path);
  // Creates the folder with intermediates; an existing folder is fine.
  static std::optional<std::filesystem::path> createDirectory(std::string_view component);
  static std::optional<base::Bytes> loadData(std::string_view component);
  // The same for a file read at start: one that is there but cannot be read
  // (a folder, a FIFO, a read error) is moved aside to
  // "<name>.unreadable[-n]", with one line on stderr, so that later starts do
  // not meet it again.
  static std::optional<base::Bytes> loadDataOrMoveAside(std::string_view component);
  // Moves what is at the component aside in the same way, the line saying
  // `why`: for an item that is readable but cannot be what belongs there.
  // Answers where it went; none when it could not be moved.
  static std::optional<std::filesystem::path> moveAside(std::string_view component,
                                                        std::string_view why);
  // The entries of a folder, sorted by name; none when it cannot be listed.
  static std::optional<std::vector<std::filesystem::path>> contentsOfDirectory(
      std::string_view component);
  static bool fileExists(std::string_view component);
  static std::optional<std::filesystem::path> fullPath(std::string_view component);
  // Creates the folder at an absolute path with intermediates and marks it as
  // excluded from backups.
  static bool createDirectoryAtPath(const std::filesystem::path& path);
  // Marks the item with the desktop's backup-exclusion attribute
  // ("user.xdg.robots.backup"); a file system without user attributes has no
  // backups to exclude from and counts as success.
  static bool excludeFromBackup(const std::filesystem::path& path);
};

}  // namespace tlm
