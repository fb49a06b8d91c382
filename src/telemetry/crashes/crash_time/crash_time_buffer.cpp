#include "telemetry/crashes/crash_time/crash_time_buffer.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "crashcapture/readers/core/safe_string.h"

namespace tlm {
namespace {

// Zero at load: every slot free. Only pointers, so the array stays small
// whatever the size of the logs.
std::array<std::atomic<const TLMCrashesBufferEntry*>, kTLMCrashesBufferSlotCount> gSlots{};
std::atomic<bool> gCrashStarted{false};
// Stores of logs in progress (beginStoring to endStoring).
std::atomic<int> gStoring{0};
// How long the crash callback waits for a store in progress: the storing
// thread may be the one that crashed.
constexpr long kStoreWaitNanoseconds = 1'000'000;
constexpr int kStoreWaitRounds = 1000;
// Set once at set-up: what every slot's buffer file path and token file path
// begin with; empty before. The slots' paths are made from them when needed,
// so that sixty pairs of PATH_MAX buffers are not kept for the crash path.
char gBufferPathFront[PATH_MAX];
char gTokenPathFront[PATH_MAX];

void copyPath(char (&to)[PATH_MAX], const char* from) {
  std::size_t n = std::strlen(from);
  if (n > PATH_MAX - 1) n = PATH_MAX - 1;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// "<front><index>.<extension>" into `path`, cut to PATH_MAX - 1 bytes; empty
// when `front` is. Async-signal-safe.
void slotPath(char (&path)[PATH_MAX], const char* front, std::size_t index,
              std::string_view extension) {
  std::size_t length = 0;
  auto append = [&](char c) {
    if (length < PATH_MAX - 1) path[length++] = c;
  };
  if (front[0] != '\0') {
    for (const char* c = front; *c != '\0'; ++c)
      append(*c);
    length += tlcrash::tlcrash_async_format_decimal(static_cast<long long>(index), path + length,
                                                    PATH_MAX - 1 - length);
    append('.');
    for (const char c : extension)
      append(c);
  }
  path[length] = '\0';
}

// open, one write, close: nothing else is safe here.
void writeFile(const char* path, const void* data, std::size_t length) {
  if (path[0] == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  if (length > 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, data, length);
  }
  ::close(fd);
}

}  // namespace

const TLMCrashesBufferEntry* TLMCrashTimeBuffer::entry(std::size_t index) {
  return gSlots[index].load();
}

TLMCrashTimeBuffer::Replaced TLMCrashTimeBuffer::publish(std::size_t index,
                                                         const TLMCrashesBufferEntry* entry) {
  // The exchange comes before the look at the flag, and the callback sets the
  // flag before it reads any slot (all sequentially consistent). So when the
  // flag is still unset here, the callback's reads of this slot all come after
  // the exchange and see the new entry: the replaced one is nobody's. When it
  // is set, the callback may have read the replaced entry before the exchange.
  Replaced replaced;
  replaced.entry = gSlots[index].exchange(entry);
  replaced.mayBeRead = gCrashStarted.load();
  return replaced;
}

void TLMCrashTimeBuffer::setPathFronts(const char* bufferFront, const char* tokenFront) {
  copyPath(gBufferPathFront, bufferFront);
  copyPath(gTokenPathFront, tokenFront);
}

void TLMCrashTimeBuffer::bufferFilePath(char (&path)[PATH_MAX], std::size_t index) {
  slotPath(path, gBufferPathFront, index, kTLMBufferFileExtension);
}

void TLMCrashTimeBuffer::tokenFilePath(char (&path)[PATH_MAX], std::size_t index) {
  slotPath(path, gTokenPathFront, index, kTLMTargetTokenFileExtension);
}

bool TLMCrashTimeBuffer::beginStoring() {
  // With the callback's store of gCrashStarted before its load of gStoring
  // (both sequentially consistent), either this sees the crash or the
  // callback sees this store.
  gStoring.fetch_add(1);
  if (!gCrashStarted.load()) return true;
  gStoring.fetch_sub(1);
  return false;
}

void TLMCrashTimeBuffer::endStoring() {
  gStoring.fetch_sub(1);
}

bool TLMCrashTimeBuffer::crashStarted() {
  return gCrashStarted.load();
}

void TLMCrashTimeBuffer::writeAtCrash(siginfo_t*, ucontext_t*, void*) {
  // Before any slot is read: from here on no replaced entry is freed, and no
  // store of logs begins.
  gCrashStarted.store(true);
  // A store in progress frees the slots of the logs it stored: they are
  // read once it is done.
  for (int round = 0; round < kStoreWaitRounds && gStoring.load() > 0; ++round) {
    const timespec pause{0, kStoreWaitNanoseconds};
    ::nanosleep(&pause, nullptr);
  }
  char filePath[PATH_MAX];
  char tokenFilePath[PATH_MAX];
  for (std::size_t i = 0; i < gSlots.size(); ++i) {
    const TLMCrashesBufferEntry* const entry = gSlots[i].load();
    bufferFilePath(filePath, i);
    TLMCrashTimeBuffer::tokenFilePath(tokenFilePath, i);
    if (entry != nullptr)
      writeFile(filePath, entry->logData.data(), entry->logData.size());
    else
      writeFile(filePath, nullptr, 0);
    if (entry != nullptr && !entry->encryptedToken.empty())
      writeFile(tokenFilePath, entry->encryptedToken.data(), entry->encryptedToken.size());
    else if (tokenFilePath[0] != '\0')
      // A token left by an earlier crash must not join this slot's log.
      ::unlink(tokenFilePath);
    // Written above, the log no longer needs the copy it was replayed from.
    if (entry != nullptr && !entry->replayedFrom.empty()) ::unlink(entry->replayedFrom.c_str());
  }
}

void TLMCrashTimeBuffer::resetForTesting() {
  gStoring.store(0);
  gBufferPathFront[0] = '\0';
  gTokenPathFront[0] = '\0';
  gCrashStarted.store(false);
}

}  // namespace tlm
