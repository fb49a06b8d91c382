#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "dispatch/clock.h"
#include "dispatch/queue.h"
#include "telemetry/channel/channel_protocols.h"
#include "telemetry/crashes/taken_folders.h"
#include "telemetry/security/encrypter.h"

namespace tlm {

// The crash service's side of the crash-time log buffer: makes the slot
// files, keeps a copy of each log in flight until it is persisted, and
// replays what earlier runs' crashes wrote on the unit "CrashesBuffer".
//
// Before the crash reporter can be armed, the files a crash wrote are moved
// aside, folder and all, to "crasheslogbuffer.taken/<n>" (TLMTakenFolders),
// so that a new crash cannot write over them before they are replayed. The
// replay reads them from there, oldest first, and keeps each file until its
// log is stored (a crash in between writes the slot and removes the file),
// so a start that dies meanwhile loses none; a log replayed again carries
// the same store-once key, and the store keeps it once.
//
// Its state and the crash-time buffer's updates are guarded by its own lock,
// which it never holds while it enqueues a log.
class TLMCrashesBufferSlots {
 public:
  static constexpr std::string_view kGroupId = "CrashesBuffer";

  // `isServiceEnabled` answers the owning service's stored switch.
  TLMCrashesBufferSlots(std::function<bool()> isServiceEnabled,
                        std::shared_ptr<TLMEncrypter> encrypter,
                        std::shared_ptr<dispatch::Queue> fileQueue, const dispatch::Clock& clock);

  // Moves the files of the previous run's crash aside, points the crash-time
  // writer at the slot files and makes the missing ones on the file queue.
  // Before the reporter is armed; once (later calls do nothing).
  void setUp();
  // Keeps a copy of a log of any other service while it is in flight;
  // `replayedFrom`: the file of an earlier crash a replayed log came from.
  void store(const TLMLogPtr& log, const std::string& internalId, std::string replayedFrom = {});
  // Forgets the copy of a log the channel is through with, and its files
  // (the slot's, once a crash wrote it, and the one it was replayed from),
  // unless `forGood` is false: a log not stored for a reason that may pass
  // leaves them for a later start.
  void remove(const TLMLogPtr& log, const std::string& internalId, bool forGood = true);
  // Adds the buffer's unit to `group` and re-enqueues what earlier runs'
  // crashes wrote, oldest first. Each log is in a slot again, with its file,
  // once the unit has prepared it; each file goes once its log is stored.
  // Holding no service monitor, as it enqueues; `emptyFiles` meanwhile (a
  // disabling) only makes files it has still to read go missing, which it
  // skips.
  void replayAfterCrash(const std::shared_ptr<TLMChannelGroupProtocol>& group);
  // A replayed log the channel keeps on disk while the store refuses it: its
  // file stays where it is, its slot is freed. False for any other log.
  bool keptOnDisk(const std::string& internalId);
  // Re-enqueues on the buffer's unit what waits in the moved-aside folders
  // and is not in flight (logs kept there while the store refused them):
  // the store takes logs again. Each file goes once its log is stored.
  void replayKept();
  // Empties every non-empty slot file and drops the files moved aside.
  void emptyFiles();
  std::shared_ptr<TLMChannelUnitProtocol> channelUnit() const;

 private:
  struct ReplayedFiles {
    std::string file;
    std::string tokenFile;
  };

  // Replays one moved-aside folder.
  void replayFolder(TLMChannelUnitProtocol& unit, const std::string& folder);
  // Replays every moved-aside folder, oldest first.
  void replayFolders(TLMChannelUnitProtocol& unit);

  const std::function<bool()> isServiceEnabled_;
  const std::shared_ptr<TLMEncrypter> encrypter_;
  const std::shared_ptr<dispatch::Queue> fileQueue_;
  const dispatch::Clock& clock_;
  mutable std::mutex mutex_;
  TLMTakenFolders taken_;
  // Guarded by the mutex.
  bool setUp_ = false;
  std::shared_ptr<TLMChannelUnitProtocol> channelUnit_;
  // The files of replayed logs in flight, by internal id.
  std::map<std::string, ReplayedFiles> replayedFiles_;
};

}  // namespace tlm
