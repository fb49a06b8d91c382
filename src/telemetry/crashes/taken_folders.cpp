/*
 * Numbers, lists and deletes folders of files that wait for a later start, all under one root in
 * the data folder. `takeAside` and `makeNext` both go through `intoNext`, which picks one more
 * than the largest number that `oldestFirst` finds and moves upward when another process took that
 * number. Listing also moves stray entries aside and trims the set-aside items to the newest
 * `kUnreadableLimit`. The only state is the root's name; everything else is read from the file
 * system on each call.
 */
#include "telemetry/crashes/taken_folders.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/file_io.h"
#include "telemetry/util/data_folder.h"

namespace tlm {
namespace fs = std::filesystem;

namespace {

bool isDirectory(const fs::path& path) {
  std::error_code ec;
  // symlink_status is used, so a symlink to a folder does not count as a folder; a path that
  // cannot be read counts as no folder.
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool isSetAside(const fs::path& path) {
  return path.filename().string().find(kTLMMovedAsideSuffix) != std::string::npos;
}

// A folder's number: its name, decimal digits only, within 64 bits.
std::optional<std::uint64_t> numberOf(const std::string& name) {
  // Allowing digits only rules out signs and spaces. Leading zeros pass ("007" is 7), and a value
  // past 64 bits fails in from_chars ("18446744073709551616" gives none).
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

// Deletes the set-aside items past the bound: `items` are every one there is.
void keepNewestSetAside(std::vector<fs::path> items) {
  if (items.size() <= TLMTakenFolders::kUnreadableLimit) return;
  struct Dated {
    fs::file_time_type time;
    fs::path path;
  };
  std::vector<Dated> dated;
  dated.reserve(items.size());
  for (fs::path& item : items) {
    std::error_code ec;
    const auto time = fs::last_write_time(item, ec);
    // An item whose time cannot be read is dated at the earliest time, so it sorts last and is
    // among the first deleted.
    dated.push_back({ec ? fs::file_time_type::min() : time, std::move(item)});
  }
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    // Sorted newest first, with ties broken by name descending; with 20 items the first 16 stay
    // and the last 4 are deleted.
    return a.time != b.time ? a.time > b.time : a.path > b.path;
  });
  for (std::size_t i = TLMTakenFolders::kUnreadableLimit; i < dated.size(); ++i)
    TLMDataFolder::deleteItemAtPath(dated[i].path);
}

}  // namespace

std::vector<fs::path> TLMTakenFolders::entriesOf(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  // An error while opening leaves the list empty; an error while stepping ends the list with what
  // was read so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  return entries;
}

TLMTakenFolders::TLMTakenFolders(std::string root) : root_(std::move(root)) {}

base::Result<TLMTakenFolders::Folder> TLMTakenFolders::takeAside(std::string_view component) {
  const auto from = TLMDataFolder::fullPath(component);
  if (!from) return base::fileError("cannot take aside", std::string(component), EINVAL);
  return intoNext(*from, [&](const fs::path& to) {
    // Never over a folder another process numbered meanwhile, where the
    // file system can say so.
    if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Any error but EINVAL goes back to `intoNext` as it is, so an EEXIST there moves on to the
    // next number. EINVAL is taken as the flag not being supported, and a plain rename is tried
    // instead.
    if (errno != EINVAL) return errno;
    return std::rename(from->c_str(), to.c_str()) == 0 ? 0 : errno;
  });
}

base::Result<TLMTakenFolders::Folder> TLMTakenFolders::makeNext() {
  return intoNext(root_,
                  [](const fs::path& to) { return ::mkdir(to.c_str(), 0700) == 0 ? 0 : errno; });
}

base::Result<TLMTakenFolders::Folder> TLMTakenFolders::intoNext(
    const fs::path& what, const std::function<int(const fs::path& to)>& make) {
  const auto folders = oldestFirst();
  std::uint64_t next = 1;
  if (!folders.empty()) {
    if (folders.back().number == std::numeric_limits<std::uint64_t>::max())
      return base::fileError("no folder number is left to take aside", what, EOVERFLOW);
    next = folders.back().number + 1;
  }
  const auto root = TLMDataFolder::createDirectory(root_);
  if (!root) return base::fileError("cannot make the folder", root_, EIO);
  int error = EEXIST;
  // Tries up to 16 numbers, moving on only while the answer is EEXIST. With 5 the largest, and 6
  // and 7 taken by another process meanwhile, 6 and 7 fail and 8 is returned.
  for (int tries = 0; tries < 16 && error == EEXIST; ++tries, ++next) {
    error = make(*root / std::to_string(next));
    if (error == 0) return Folder{next, root_ + "/" + std::to_string(next)};
    // Stops at the largest number rather than wrapping round to 0.
    if (next == std::numeric_limits<std::uint64_t>::max()) break;
  }
  return base::fileError("cannot take a folder number for", what, error);
}

std::vector<TLMTakenFolders::Folder> TLMTakenFolders::oldestFirst() {
  const auto root = TLMDataFolder::fullPath(root_);
  std::error_code ec;
  if (!root || !fs::exists(fs::symlink_status(*root, ec))) return {};
  if (!isDirectory(*root)) {
    // It would stop every later take-aside.
    TLMDataFolder::moveAside(root_, "The folder of what waits for a later start is not a folder");
    return {};
  }
  std::vector<Folder> numbered;
  std::vector<fs::path> setAside;
  for (const fs::path& entry : entriesOf(*root)) {
    const std::string name = entry.filename().string();
    if (isSetAside(entry)) {
      setAside.push_back(entry);
      continue;
    }
    if (const auto number = numberOf(name); number && isDirectory(entry)) {
      numbered.push_back({*number, root_ + "/" + name});
      for (const fs::path& inner : entriesOf(entry))
        if (isSetAside(inner)) setAside.push_back(inner);
      continue;
    }
    const auto aside = TLMDataFolder::moveAside(
        root_ + "/" + name,
        "Not a folder of what waits for a later start: \"" + entry.string() + "\"");
    // The moved item's new path joins the list, so it is trimmed with the rest.
    if (aside) setAside.push_back(*aside);
  }
  keepNewestSetAside(std::move(setAside));
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const Folder& a, const Folder& b) { return a.number < b.number; });
  return numbered;
}

void TLMTakenFolders::forget(const fs::path& path) {
  ::unlink(path.c_str());
  const auto root = TLMDataFolder::fullPath(root_);
  const fs::path folder = path.parent_path();
  // The paths are compared as written, so only a file directly in a numbered folder under the
  // root's full path takes its folder and the root with it. The root is tried only when its folder
  // was removed.
  if (!root || folder.parent_path() != *root) return;
  if (::rmdir(folder.c_str()) == 0) ::rmdir(root->c_str());
}

void TLMTakenFolders::forgetIfEmpty(const Folder& folder) {
  const auto path = TLMDataFolder::fullPath(folder.component);
  const auto root = TLMDataFolder::fullPath(root_);
  if (!path || !root) return;
  ::rmdir(path->c_str());
  ::rmdir(root->c_str());
}

void TLMTakenFolders::dropAll() {
  TLMDataFolder::deleteItem(root_);
}

}  // namespace tlm
