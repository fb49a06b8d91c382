#pragma once

// The crash-time log buffer as the crash callback sees it: 60 slots, each
// pointing to the entry of one log in flight or to nothing, and the files the
// callback writes them to with nothing but open, write, close and unlink.
//
// An entry is never changed once published, and is freed only when the crash
// callback cannot be reading it: a slot is updated by publishing a whole new
// entry in one atomic exchange, and the entry it replaced is freed only while
// no crash has started. So the callback, which other threads keep running
// beside, writes each slot's log whole (the one before an update or the one
// after it) and never reads freed memory.

#include <limits.h>
#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tlm {

inline constexpr std::size_t kTLMCrashesBufferSlotCount = 60;
inline constexpr std::string_view kTLMBufferFileExtension = "tlmcrasheslogbuffer";
inline constexpr std::string_view kTLMTargetTokenFileExtension = "targettoken";

// What one slot holds; immutable once published.
struct TLMCrashesBufferEntry {
  // The log's archive; never empty.
  std::vector<std::uint8_t> logData;
  // One target token of the log, encrypted (Base64 text); empty for none.
  std::string encryptedToken;
  // The channel's id of the log.
  std::string internalId;
  // Seconds since 1970 when the slot was filled.
  double timestamp = 0;
  // The file an earlier crash left this log in, when it is one replayed:
  // removed once the slot is written, so that one copy of the log stays.
  std::string replayedFrom;
};

class TLMCrashTimeBuffer {
 public:
  // The entry an update replaced. `mayBeRead`: the crash callback has started
  // and may be writing it, so the caller keeps it (the process is ending);
  // otherwise nothing can read it any more and the caller frees it.
  struct Replaced {
    const TLMCrashesBufferEntry* entry = nullptr;
    bool mayBeRead = false;
  };

  // The entry of slot `index` (below kTLMCrashesBufferSlotCount, as for every
  // index here); null when the slot is free.
  static const TLMCrashesBufferEntry* entry(std::size_t index);
  // Publishes `entry` (null frees the slot) in slot `index`. Updates are
  // serialised by the caller.
  static Replaced publish(std::size_t index, const TLMCrashesBufferEntry* entry);

  // Sets what the slots' buffer and token file paths begin with (each cut to
  // PATH_MAX - 1 bytes); empty: no files.
  static void setPathFronts(const char* bufferFront, const char* tokenFront);
  // "<front><index>.<extension>" of slot `index`'s buffer file (or token file)
  // into `path`, cut to PATH_MAX - 1 bytes; empty before the fronts are set.
  // Async-signal-safe.
  static void bufferFilePath(char (&path)[PATH_MAX], std::size_t index);
  static void tokenFilePath(char (&path)[PATH_MAX], std::size_t index);

  // Around storing logs that may be in slots, up to freeing their slots.
  // False: a crash has started, the logs must not be stored (the callback
  // writes them). The callback waits for a store in progress (up to a
  // second) before it reads the slots, so that a log is either stored or
  // written at crash, not both.
  static bool beginStoring();
  static void endStoring();
  // Whether the crash callback has started in this process.
  static bool crashStarted();
  // The crash callback: writes every slot's log to its buffer file (free
  // slots leave empty files) and its token, if any, to its token file (a
  // token file of no token is removed), then removes the file a replayed log
  // came from. Async-signal-safe.
  static void writeAtCrash(siginfo_t* info, ucontext_t* userContext, void* context);

  // No paths, no crash started, no store in progress. The slots must be free
  // (entries are the caller's to free).
  static void resetForTesting();
};

}  // namespace tlm
