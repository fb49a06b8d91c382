#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tlm {

// Folders of files moved aside to wait for a later start, in the SDK's data
// folder: "<root>/<n>", n a 64-bit number one more than the largest there,
// so that the lowest number is the oldest: the numbering, listing and
// deleting of such folders for their owner (the crash buffer's folders are
// owned by TLMBufferFolders, which alone uses this for them).
//
// What sits in the root and is not a numbered folder is moved aside to
// "<name>.unreadable[-n]" when listed, so that nothing waits there unseen;
// items set aside so, in the root and in the numbered folders, are kept by
// count: the kUnreadableLimit newest (by modification time, then name) stay
// and older ones are deleted, as nothing reads them again and each start may
// add one.
//
// It keeps no state but the root's name. `forget` and `forgetIfEmpty` may
// run on any thread (each step is one system call that fails harmlessly when
// another got there first); the other calls are serialised by the caller.
class TLMTakenFolders {
 public:
  static constexpr std::size_t kUnreadableLimit = 16;

  struct Folder {
    std::uint64_t number = 0;
    // Relative to the data folder: "<root>/<n>".
    std::string component;
  };

  // `root`: a component of the data folder, e.g. "crasheslogbuffer.taken".
  explicit TLMTakenFolders(std::string root);

  const std::string& root() const { return root_; }

  // Moves the folder `component` (of the data folder) to the next number.
  // An error, the folder left where it is, when the largest number there is
  // the largest there can be, or when the move fails.
  base::Result<Folder> takeAside(std::string_view component);
  // Makes an empty folder under the next number. Another process may number
  // folders there too: a number taken meanwhile is passed over, for this and
  // for `takeAside`.
  base::Result<Folder> makeNext();
  // The numbered folders, oldest first, after moving aside what else is in
  // the root and deleting the set-aside items past the bound.
  std::vector<Folder> oldestFirst();
  // Deletes the file at `path` (in a numbered folder), then its folder and
  // the root when they are empty.
  void forget(const std::filesystem::path& path);
  // Deletes the folder when it is empty, then the root when it is empty.
  void forgetIfEmpty(const Folder& folder);
  // Deletes the root with everything in it.
  void dropAll();
  // The entries of `folder`; none when it cannot be read.
  static std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder);

 private:
  // Runs `make` (answering 0 or an errno) on the next free number's path.
  base::Result<Folder> intoNext(const std::filesystem::path& what,
                                const std::function<int(const std::filesystem::path& to)>& make);

  const std::string root_;
};

}  // namespace tlm
