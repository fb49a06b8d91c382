#include "base/pidfd.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace base {
namespace {

bool readable(const UniqueFd& fd, int timeoutMs) {
  pollfd p{fd.get(), POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

// A child that runs until the test closes its pipe; the pidfd turns readable
// at its end, before it is reaped, and a reaped process has none.
TEST(PidfdTest, ReadableOnceTheProcessHasEndedAndNoneOnceReaped) {
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    char byte;
    while (::read(gate[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(gate[0]);
  auto opened = openPidfd(child);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Moved, it is still the one descriptor.
  UniqueFd fd = std::move(opened.value());
  EXPECT_EQ(opened.value().get(), -1);
  EXPECT_FALSE(readable(fd, 0));
  ::close(gate[1]);
  EXPECT_TRUE(readable(fd, -1));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  const auto gone = openPidfd(child);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is(kErrnoDomain, ESRCH)) << gone.error();
}

}  // namespace
}  // namespace base
