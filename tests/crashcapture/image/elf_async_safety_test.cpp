// The ELF reader runs on the crash path: it may call only what is safe inside
// a signal handler and the checked core readers.

#include <gtest/gtest.h>

#include <string>

#include "crashcapture/async_safety.h"

namespace {

TEST(ElfAsyncSafetyTest, TheElfReaderCallsOnlyAsyncSignalSafeFunctions) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer instruments the library with calls into its runtime";
#endif
  using namespace tlcrash::testing;
  const auto calls = callsOutside(TLCRASH_ELF_LIBRARY, {TLCRASH_ASYNC_LIBRARY});
  ASSERT_TRUE(calls) << "nm gave no symbols for " << TLCRASH_ELF_LIBRARY;
  for (const std::string& name : *calls)
    EXPECT_TRUE(isAsyncSignalSafeCall(name)) << name;
}

}  // namespace
