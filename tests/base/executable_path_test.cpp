/*
 * Checks that executablePath gives an absolute path named test_base that is the same file as
 * /proc/self/exe, compared by inode and device rather than by the text of the path.
 */
#include "base/executable_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace base {
namespace {

// The file this test program was loaded from.
TEST(ExecutablePath, IsTheRunningProgramsFile) {
  const auto path = executablePath();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(path->is_absolute()) << *path;
  EXPECT_EQ(path->filename(), "test_base");
  struct stat self {};
  struct stat found {};
  ASSERT_EQ(::stat("/proc/self/exe", &self), 0);
  ASSERT_EQ(::stat(path->c_str(), &found), 0);
  EXPECT_EQ(self.st_ino, found.st_ino);
  EXPECT_EQ(self.st_dev, found.st_dev);
}

}  // namespace
}  // namespace base
