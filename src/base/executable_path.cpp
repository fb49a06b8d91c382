/*
 * Reads the /proc/self/exe symbolic link to find the running program's file, failing with a
 * file-domain error that names that link.
 */
#include "base/executable_path.h"

#include <system_error>

#include "base/file_io.h"

namespace base {

Result<std::filesystem::path> executablePath() {
  const std::filesystem::path link = "/proc/self/exe";
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink(link, error);
  if (error) return fileError("cannot read", link, error.value());
  return path;
}

}  // namespace base
