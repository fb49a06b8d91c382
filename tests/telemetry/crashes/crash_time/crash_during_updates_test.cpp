// Crashes while other threads keep storing and removing logs: a child
// process fills the buffer from several threads and faults on its main
// thread, whose signal handler runs the crash callback. Every file the
// callback wrote must hold one whole log (or nothing), never a mix of two or
// bytes of freed memory.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "telemetry/crashes/crash_buffer.h"
#include "telemetry/crashes/crash_time/crash_time_buffer.h"

namespace tlm::testing {
namespace {

// ThreadSanitizer makes each crash many times slower; a few dozen still
// show it any unordered read of a slot.
#if defined(__SANITIZE_THREAD__)
constexpr int kCrashes = 30;
#else
constexpr int kCrashes = 200;
#endif
constexpr int kUpdatingThreads = 3;
// Enough for the threads to go on past the crash callback's end, few enough
// to keep the test short.
constexpr std::size_t kStoresPerThread = 40;
// The exit status of a child whose crash callback ran to its end.
constexpr int kCallbackFinished = 42;

struct BufferedLog {
  std::vector<std::uint8_t> data;
  std::string token;
};

constexpr std::size_t kLargeLog = 256 * 1024;
// The first kLargeLogs logs are the large ones.
constexpr std::size_t kLargeLogs = 2;

// Logs of a few bytes to several hundred KiB. Byte j of log k differs from
// byte j of every other log, so a file mixing two logs matches none; every
// other log has a token.
std::vector<BufferedLog> makeLogs() {
  const std::size_t sizes[] = {kLargeLog, 384 * 1024, 17, 900,  3000, 20,   8000, 200,  1500, 50,
                               4096,      700,        60, 2500, 333,  5000, 90,   1200, 16,   6000};
  std::vector<BufferedLog> logs;
  for (std::size_t k = 0; k < std::size(sizes); ++k) {
    BufferedLog log;
    log.data.resize(sizes[k]);
    for (std::size_t j = 0; j < log.data.size(); ++j)
      log.data[j] = static_cast<std::uint8_t>(j * 7 + (j >> 8) + k * 29);
    if (k % 2 == 0) log.token = "token-" + std::to_string(k);
    logs.push_back(std::move(log));
  }
  return logs;
}

void runCrashCallback(int, siginfo_t* info, void* userContext) {
  TLMCrashTimeBuffer::writeAtCrash(info, static_cast<ucontext_t*>(userContext), nullptr);
  ::_exit(kCallbackFinished);
}

// The child: threads store and remove logs (one at a time, as the crash
// service's monitor has them) until the main thread faults after about
// `storesBeforeCrash` stores.
[[noreturn]]  // A real fault, which the undefined-behaviour checks of the sanitizer build
// would otherwise stop before it happens.
__attribute__((no_sanitize("null"))) void
crashWhileUpdating(const std::vector<BufferedLog>& logs, int storesBeforeCrash) {
  struct sigaction action {};
  action.sa_sigaction = &runCrashCallback;
  action.sa_flags = SA_SIGINFO;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, nullptr);

  static std::mutex monitor;
  static std::atomic<int> stores{0};
  for (int t = 0; t < kUpdatingThreads; ++t) {
    std::thread([&logs, t] {
      for (std::size_t n = 0; n < kStoresPerThread; ++n) {
        const std::string id = std::to_string(t) + "-" + std::to_string(n);
        // Now and then a large log, which stays until it is overwritten
        // (below); small ones otherwise.
        const bool large = n % 16 == 2 && t < 2;
        const BufferedLog& log =
            large ? logs[(n / 16 + t) % kLargeLogs]
                  : logs[kLargeLogs + (n * kUpdatingThreads + t) % (logs.size() - kLargeLogs)];
        {
          std::lock_guard lock(monitor);
          TLMCrashesBuffer::store(log.data, log.token, id, static_cast<double>(stores.load()));
        }
        ++stores;
        // Every other log is stored a little later; the others stay until
        // they are the oldest and overwritten, which starts near the end.
        if (n >= 4 && n % 2 == 1) {
          std::lock_guard lock(monitor);
          TLMCrashesBuffer::remove(std::to_string(t) + "-" + std::to_string(n - 4));
        }
      }
    }).detach();
  }
  while (stores.load() < storesBeforeCrash)
    std::this_thread::yield();
  // Through a pointer the compiler cannot see is null, so that it stays a fault.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
  ::_exit(1);  // not reached
}

// The file's bytes into `contents`, whose room is kept from file to file;
// false when there is no such file.
bool readFile(const std::string& path, std::string& contents) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  contents.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  return static_cast<bool>(in.read(contents.data(), static_cast<std::streamsize>(contents.size())));
}

TEST(CrashDuringUpdatesTest, EveryBufferFileHoldsOneWholeLogOrNothing) {
  const support::TempDir dir("crash-buffer");
  TLMCrashesBuffer::setPaths(dir.path().string());
  const std::vector<BufferedLog> logs = makeLogs();
  int largeLogsWritten = 0;
  std::string written;
  std::string token;

  for (int crash = 0; crash < kCrashes && !::testing::Test::HasFailure(); ++crash) {
    // Crashes from the first stores to a nearly full buffer; the threads
    // go on storing, overwriting and removing while the callback writes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) crashWhileUpdating(logs, 10 + crash % 90);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kCallbackFinished)
        << "crash " << crash << ": the crash callback did not finish (status " << status << ")";

    for (std::size_t i = 0; i < kTLMCrashesBufferSlotCount; ++i) {
      ASSERT_TRUE(readFile(TLMCrashesBuffer::filePath(i), written))
          << "crash " << crash << ": no file for slot " << i;
      const bool hasToken = readFile(TLMCrashesBuffer::tokenFilePath(i), token);
      // The next crash makes them anew: cheaper for the file system than
      // truncating files that hold data.
      ::unlink(TLMCrashesBuffer::filePath(i).c_str());
      ::unlink(TLMCrashesBuffer::tokenFilePath(i).c_str());
      const BufferedLog* match = nullptr;
      for (const BufferedLog& log : logs)
        if (written.size() == log.data.size() &&
            std::memcmp(written.data(), log.data.data(), log.data.size()) == 0)
          match = &log;
      if (written.empty()) {
        EXPECT_FALSE(hasToken) << "crash " << crash << ": a token for free slot " << i;
      } else if (match == nullptr) {
        ADD_FAILURE() << "crash " << crash << ": slot " << i << " wrote " << written.size()
                      << " bytes that are no whole log";
      } else {
        EXPECT_EQ(hasToken ? token : "", match->token) << "crash " << crash << ", slot " << i;
        if (written.size() >= kLargeLog) ++largeLogsWritten;
      }
    }
  }
  // The crashes met logs of several hundred KiB in the slots.
  if (!::testing::Test::HasFailure()) {
    EXPECT_GT(largeLogsWritten, kCrashes);
  }
  TLMCrashesBuffer::resetForTesting();
}

// A log is either stored or written at crash: the callback waits for a store
// in progress to free the slots of what it stored, and no store begins after
// the crash has started.
TEST(CrashTimeBufferTest, ACrashWaitsForAStoreInProgressAndNoStoreBeginsAfterIt) {
  support::TempDir folder{"crash-store"};
  TLMCrashesBuffer::setPaths(folder.path().string());
  const std::uint8_t stored[] = {1, 2, 3};
  TLMCrashesBuffer::store(stored, "", "being stored", 1.0);

  ASSERT_TRUE(TLMCrashTimeBuffer::beginStoring());
  std::thread crash([] { TLMCrashTimeBuffer::writeAtCrash(nullptr, nullptr, nullptr); });
  while (!TLMCrashTimeBuffer::crashStarted())
    std::this_thread::yield();
  EXPECT_FALSE(TLMCrashTimeBuffer::beginStoring());
  // The store in progress ends: its log's slot is free before the callback
  // reads it.
  TLMCrashesBuffer::remove("being stored");
  TLMCrashTimeBuffer::endStoring();
  crash.join();

  std::string written;
  ASSERT_TRUE(readFile(TLMCrashesBuffer::filePath(0), written));
  EXPECT_EQ(written, "");
  TLMCrashesBuffer::resetForTesting();
}

}  // namespace
}  // namespace tlm::testing
