#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace support {

// Makes a folder read-only for this process until `makeWritable`, as a
// read-only mount of a user's configuration folder is: with the right to
// mount (as root), the folder is bound read-only over itself in a mount
// namespace of the test process's own, so writes fail with "Read-only file
// system"; otherwise its mode forbids writing, which binds other users.
// `error()` is empty when it took.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
      if (::chmod(folder_.c_str(), 0555) != 0) error_ = std::strerror(errno);
      chmodded_ = error_.empty();
      return;
    }
    // Private, so that the mount reaches no other process.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::string("cannot mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      error_ = std::string("cannot remount read-only: ") + std::strerror(errno);
  }
  ~ReadOnlyFolder() { makeWritable(); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  const std::string& error() const { return error_; }

  void makeWritable() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    if (chmodded_) ::chmod(folder_.c_str(), 0700);
    mounted_ = chmodded_ = false;
  }

 private:
  std::filesystem::path folder_;
  std::string error_;
  bool mounted_ = false;
  bool chmodded_ = false;
};

}  // namespace support
