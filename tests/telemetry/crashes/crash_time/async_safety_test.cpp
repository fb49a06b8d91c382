// The crash-time buffer's library runs inside the signal handler: it may call
// only what is safe there.

#include "crashcapture/async_safety.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CrashTimeBufferAsyncSafetyTest, TheLibraryCallsOnlyAsyncSignalSafeFunctions) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer instruments the library with calls into its runtime";
#endif
  using namespace tlcrash::testing;
  const auto calls = callsOutside(TLM_CRASH_TIME_LIBRARY, {TLCRASH_ASYNC_LIBRARY});
  ASSERT_TRUE(calls) << "nm gave no symbols for " << TLM_CRASH_TIME_LIBRARY;
  for (const std::string& name : *calls) {
    // The buffer's files: made or truncated, and a stale token file removed.
    const bool fileCall = name == "open" || name == "unlink";
    // The wait for a store of logs in progress (async-signal-safe).
    const bool waitCall = name == "nanosleep";
    EXPECT_TRUE(isAsyncSignalSafeCall(name) || fileCall || waitCall)
        << TLM_CRASH_TIME_LIBRARY << ": " << name;
  }
}

}  // namespace
