#include "base/pidfd.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace base {

Result<UniqueFd> openPidfd(pid_t pid) {
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without
  // C linkage for C++.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errnoError("cannot follow process " + std::to_string(pid), errno);
  return UniqueFd(fd);
}

}  // namespace base
