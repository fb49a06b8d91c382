#pragma once

// The crash-time log buffer's updates: puts the archives of the logs in
// flight (between their preparation and their storage) into the slots of
// crash_time/crash_time_buffer.h, frees them again, and names their files.
// Process-wide, as the crash path can only reach statics.
//
// Updates are serialised by the caller (the crash service's buffer slots).
// Each one publishes a new entry, so the crash callback, which takes no lock,
// sees a slot either before or after an update, never in between.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "telemetry/crashes/crash_time/crash_time_buffer.h"

namespace tlm {

class TLMCrashesBuffer {
 public:
  // Slot i gets the paths "<directory>/<i>.tlmcrasheslogbuffer" and
  // "<directory>/<i>.targettoken" and is emptied.
  static void setPaths(const std::string& directory);
  // The token file of a buffer file: every "tlmcrasheslogbuffer" replaced.
  static std::string tokenPathForBufferPath(std::string bufferPath);

  // Puts a log into the first free slot, else over the oldest (the lowest
  // index among equal times). Answers the slot's index. `replayedFrom`: the
  // file of an earlier crash the log was read from (see the entry's field).
  static std::size_t store(std::span<const std::uint8_t> logData, std::string encryptedToken,
                           std::string internalId, double now, std::string replayedFrom = {});
  // Frees every slot holding `internalId`, deleting the file a replayed log
  // came from first unless it is to be kept; answers their indexes.
  static std::vector<std::size_t> remove(const std::string& internalId,
                                         bool keepReplayedFile = false);

  // Whether the crash callback has run in this process.
  static bool wasWrittenAtCrash();

  // The entry of slot `index`; null when it is free.
  static const TLMCrashesBufferEntry* slot(std::size_t index);
  // The files of slot `index` (at most PATH_MAX - 1 bytes); empty before
  // set-up.
  static std::string filePath(std::size_t index);
  static std::string tokenFilePath(std::size_t index);
  // Every slot empty, no paths, not written at crash.
  static void resetForTesting();
};

}  // namespace tlm
