// The crash path may call only what is safe inside a signal handler. This
// checks the library's undefined symbols against the short list of calls it
// is allowed to make.

#include "crashcapture/async_safety.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AsyncSafetyTest, TheLibraryCallsOnlyAsyncSignalSafeFunctions) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer instruments the library with calls into its runtime";
#endif
  using namespace tlcrash::testing;
  const auto calls = callsOutside(TLCRASH_ASYNC_LIBRARY, {});
  ASSERT_TRUE(calls) << "nm gave no symbols for " << TLCRASH_ASYNC_LIBRARY;
  for (const std::string& name : *calls)
    EXPECT_TRUE(isAsyncSignalSafeCall(name)) << name;
}

}  // namespace
