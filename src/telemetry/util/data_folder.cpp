/*
 * Keeps one data folder per process, worked out lazily under a process-wide lock, and maps every
 * relative component onto it through resolve. resolve refuses empty, absolute, climbing or
 * self-naming components. Each public call takes the lock, resolves the component, and then reads,
 * writes, lists or removes at the resulting path. The folder path is cached in a function-local
 * static until resetForTesting clears it. Files are written with mode 0600 and folders are made
 * private and tagged with a backup-exclusion attribute. A file that exists but cannot be read is
 * renamed aside, with a line on stderr.
 */
#include "telemetry/util/data_folder.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/file_io.h"
#include "base/private_files.h"
#include "platform/bundle/app_identity.h"
#include "platform/paths/paths.h"
#include "telemetry/core/logger.h"

namespace tlm {
namespace fs = std::filesystem;

namespace {

constexpr const char* kSdkFolderName = "com.zodoradud.daraveved";

struct DirectoryState {
  // Recursive, so a thread that already holds it may take it again; every public entry point locks
  // it before touching the cached path.
  std::recursive_mutex mutex;  // the class lock of the file operations
  // Empty until first use and again after resetForTesting; once set, it is kept even if creating
  // the folder failed.
  std::optional<fs::path> directory;
};

DirectoryState& directoryState() {
  static DirectoryState state;
  return state;
}

// The data directory, worked out and created on first use. Call under the lock.
const fs::path& directoryLocked() {
  auto& state = directoryState();
  // The path is stored before the folder is made, so a failed creation is logged once here and not
  // retried in this process.
  if (!state.directory) {
    state.directory = platform::paths::dataHome() /
                      platform::AppIdentity::current().bundleIdentifier / kSdkFolderName;
    TLMDataFolder::createDirectoryAtPath(*state.directory);
  }
  return *state.directory;
}

// The absolute path of a component, or none for an empty, absolute or
// climbing one.
std::optional<fs::path> resolve(std::string_view component) {
  if (component.empty()) return std::nullopt;
  const fs::path relative(component);
  if (relative.is_absolute()) return std::nullopt;
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  // "." and the like name the directory itself, which no caller may replace.
  if (const auto normal = relative.lexically_normal(); normal.empty() || normal == ".")
    return std::nullopt;
  return (directoryLocked() / relative).lexically_normal();
}

// With the lock held.
std::optional<fs::path> moveAsideLocked(const fs::path& path, std::string_view why) {
  auto aside = base::moveAside(path, kTLMMovedAsideSuffix);
  // The reason is printed with %.*s because a string_view need not end in a NUL.
  std::fprintf(stderr, "%.*s; %s%s%s\n", static_cast<int>(why.size()), why.data(),
               aside ? "moved it to \"" : "it could not be moved aside either",
               aside ? aside.value().c_str() : "", aside ? "\"" : "");
  if (!aside) return std::nullopt;
  return std::move(aside).value();
}

std::string errnoText(int error) {
  return std::strerror(error);
}

bool writeAll(int fd, std::span<const std::uint8_t> data) {
  // Loops because write may take only part of the span; EINTR retries the same bytes, and any
  // other error gives up.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool writeInPlace(const fs::path& path, std::span<const std::uint8_t> data) {
  // O_TRUNC drops the old content first; the 0600 mode applies only when the file is created, so
  // an existing file keeps its mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = writeAll(fd, data);
  // The descriptor is closed even after a failed write, and a failing close also counts as a
  // failed write.
  return (::close(fd) == 0) && ok;
}

bool removeItem(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still counts as present and
  // remove_all removes the link, not its target; a missing item answers false with a not-found
  // message.
  if (!fs::exists(fs::symlink_status(path, ec))) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else {
    fs::remove_all(path, ec);
  }
  if (ec) {
    TLM_LOG_DEBUG(kTLMLogTag, "Couldn't remove item at ", path.string(), ": ", ec.message());
    return false;
  }
  return true;
}

}  // namespace

fs::path TLMDataFolder::path() {
  std::lock_guard lock(directoryState().mutex);
  return directoryLocked();
}

void TLMDataFolder::resetForTesting() {
  std::lock_guard lock(directoryState().mutex);
  directoryState().directory.reset();
}

std::optional<fs::path> TLMDataFolder::createFile(std::string_view component,
                                                  std::span<const std::uint8_t> data,
                                                  bool atomically, bool forceOverwrite) {
  std::lock_guard lock(directoryState().mutex);
  auto path = resolve(component);
  if (!path) return std::nullopt;
  std::error_code ec;
  // An error while checking counts as absent, so the write goes ahead.
  if (!forceOverwrite && fs::exists(*path, ec)) return path;

  // Its result is not checked, so a parent folder that could not be made shows up as the write
  // failing.
  createDirectoryAtPath(path->parent_path());
  // SDK files are private to the user (mode 0600), however they are written.
  const bool written =
      atomically ? base::writeFileAtomically(*path, data, 0600).ok() : writeInPlace(*path, data);
  if (!written) {
    TLM_LOG_ERROR(kTLMLogTag, "Couldn't create new file at path ", path->string());
    return std::nullopt;
  }
  return path;
}

bool TLMDataFolder::deleteItem(std::string_view component) {
  std::lock_guard lock(directoryState().mutex);
  const auto path = resolve(component);
  return path && removeItem(*path);
}

bool TLMDataFolder::deleteItemAtPath(const fs::path& path) {
  std::lock_guard lock(directoryState().mutex);
  // Unlike deleteItem, the path is not resolved, so any non-empty path is removed, still under the
  // lock.
  return !path.empty() && removeItem(path);
}

std::optional<fs::path> TLMDataFolder::createDirectory(std::string_view component) {
  std::lock_guard lock(directoryState().mutex);
  auto path = resolve(component);
  if (!path || !createDirectoryAtPath(*path)) return std::nullopt;
  return path;
}

std::optional<base::Bytes> TLMDataFolder::loadData(std::string_view component) {
  std::lock_guard lock(directoryState().mutex);
  const auto path = resolve(component);
  if (!path) return std::nullopt;
  auto data = base::readRegularFile(*path);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

std::optional<base::Bytes> TLMDataFolder::loadDataOrMoveAside(std::string_view component) {
  std::lock_guard lock(directoryState().mutex);
  const auto path = resolve(component);
  if (!path) return std::nullopt;
  auto data = base::readRegularFile(*path);
  if (data) return std::move(data).value();
  // A missing file is simply absent; only a file that exists but cannot be read is moved aside,
  // with the read error as the reason.
  if (data.error().code == ENOENT) return std::nullopt;
  moveAsideLocked(*path, data.error().description);
  return std::nullopt;
}

std::optional<fs::path> TLMDataFolder::moveAside(std::string_view component, std::string_view why) {
  std::lock_guard lock(directoryState().mutex);
  const auto path = resolve(component);
  return path ? moveAsideLocked(*path, why) : std::nullopt;
}

std::optional<std::vector<fs::path>> TLMDataFolder::contentsOfDirectory(
    std::string_view component) {
  std::lock_guard lock(directoryState().mutex);
  const auto path = resolve(component);
  if (!path) return std::nullopt;
  std::error_code ec;
  std::vector<fs::path> entries;
  // An error at any entry ends the loop and drops the partial listing.
  for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec) {
    TLM_LOG_DEBUG(kTLMLogTag, "Couldn't get files in the directory \"", component,
                  "\": ", ec.message());
    return std::nullopt;
  }
  // Sorted so callers see the same order whatever order the iteration yields.
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool TLMDataFolder::fileExists(std::string_view component) {
  std::lock_guard lock(directoryState().mutex);
  const auto path = resolve(component);
  std::error_code ec;
  // A refused component answers false, as does an error while checking.
  return path && fs::exists(*path, ec);
}

std::optional<fs::path> TLMDataFolder::fullPath(std::string_view component) {
  std::lock_guard lock(directoryState().mutex);
  return resolve(component);
}

bool TLMDataFolder::createDirectoryAtPath(const fs::path& path) {
  // An empty path is refused before anything is created or logged.
  if (path.empty()) return false;
  // SDK folders hold user ids and event properties: private to the user.
  if (const base::Status made = base::createPrivateDirectories(path); !made) {
    TLM_LOG_ERROR(kTLMLogTag, "Couldn't create directory at ", path.string(), ": ",
                  errnoText(static_cast<int>(made.error().code)));
    return false;
  }
  // The result of the backup marking is ignored: the folder counts as made even when tagging
  // fails.
  excludeFromBackup(path);
  return true;
}

bool TLMDataFolder::excludeFromBackup(const fs::path& path) {
  static constexpr char kAttribute[] = "user.xdg.robots.backup";
  static constexpr char kNo[] = "false";
  // EINVAL is the error logged for an empty path, which never reaches setxattr.
  int error = EINVAL;
  if (!path.empty()) {
    // sizeof kNo - 1 leaves the terminating NUL out of the stored value.
    if (::setxattr(path.c_str(), kAttribute, kNo, sizeof kNo - 1, 0) == 0) return true;
    error = errno;
    // ENOTSUP means the file system keeps no user attributes, which counts as success.
    if (error == ENOTSUP) return true;
  }
  TLM_LOG_ERROR(kTLMLogTag, "Error excluding ", path.string(), " from iCloud backup ",
                errnoText(error));
  return false;
}

}  // namespace tlm
