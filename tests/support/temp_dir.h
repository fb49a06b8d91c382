#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

// A fresh folder from mkdtemp in the system's temporary folder ($TMPDIR or
// /tmp), removed with its contents afterwards. Throws when none can be made,
// which fails the test that needs it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "wendrix-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A death test in the "threadsafe" style runs the test again in a new process,
// which dies without removing the folders its fixture made. While one of these
// lives, TMPDIR points into a folder of this process, so those folders are
// made where this process removes them.
class DeathTestTempDirs {
 public:
  DeathTestTempDirs() {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~DeathTestTempDirs() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  DeathTestTempDirs(const DeathTestTempDirs&) = delete;
  DeathTestTempDirs& operator=(const DeathTestTempDirs&) = delete;

 private:
  TempDir dir_{"death-test"};
  std::optional<std::string> old_;
};

}  // namespace support
