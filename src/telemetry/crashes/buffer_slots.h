#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dispatch/clock.h"
#include "dispatch/queue.h"
#include "telemetry/channel/channel_protocols.h"
#include "telemetry/crashes/buffer_folders.h"
#include "telemetry/security/encrypter.h"

namespace tlm {

// The crash service's side of the crash-time log buffer: makes the slot
// files, keeps a copy of each log in flight until it is persisted, and
// replays the logs waiting in the buffer's folders (TLMBufferFolders): those
// earlier runs' crashes wrote, and those the channel kept on disk while the
// store refused them.
//
// Before the crash reporter can be armed, the files a crash wrote are moved
// aside, folder and all, so that a new crash cannot write over them before
// they are replayed. The replay reads the folders oldest first and keeps
// each file until its log has a final outcome (a crash in between writes a
// crash-time file's slot and removes the file), so a start that dies
// meanwhile loses none; a log replayed again carries the same store-once
// key, and the store keeps it once. A kept log comes back on the unit of its
// group with its own flags (once that unit is added; on the buffer's unit
// only when the store takes logs again and its unit is gone); a file a crash
// wrote, on the buffer's unit with normal priority.
//
// Its state and the crash-time buffer's updates are guarded by its own lock,
// which it never holds while it enqueues a log.
class TLMCrashesBufferSlots {
 public:
  static constexpr std::string_view kGroupId = "CrashesBuffer";

  // `isServiceEnabled` answers the owning service's stored switch; `folders`
  // is the service's and outlives this part.
  TLMCrashesBufferSlots(std::function<bool()> isServiceEnabled,
                        std::shared_ptr<TLMEncrypter> encrypter, TLMBufferFolders& folders,
                        std::shared_ptr<dispatch::Queue> fileQueue, const dispatch::Clock& clock);

  // Moves the files of the previous run's crash aside, points the crash-time
  // writer at the slot files and makes the missing ones on the file queue.
  // Before the reporter is armed; once (later calls do nothing).
  void setUp();
  // Keeps a copy of a log of any other service while it is in flight.
  void store(const TLMLogPtr& log, const std::string& internalId);
  // Forgets the copy of a log the channel is through with, and its files
  // (the slot's, once a crash wrote it, and the one it was replayed from),
  // unless `forGood` is false: a log not stored for a reason that may pass
  // leaves them for a later start.
  void remove(const TLMLogPtr& log, const std::string& internalId, bool forGood = true);
  // Adds the buffer's unit to `group` and re-enqueues what waits in the
  // buffer's folders, oldest first. Each log is in flight with its file once
  // its unit has prepared it; each file goes once its log has a final
  // outcome. Holding no service monitor, as it enqueues; `emptyFiles`
  // meanwhile (a disabling) only makes files it has still to read go
  // missing, which it skips.
  void replayAfterCrash(const std::shared_ptr<TLMChannelGroupProtocol>& group);
  // A unit was added to the group: kept logs of its group come back on it.
  // Holding no service monitor.
  void replayOnAddedUnit();
  // Whether `log` is being enqueued by a replay (which keeps its copy).
  bool isReplaying(const TLMLogPtr& log) const;
  // A replayed log the channel keeps on disk while the store refuses it: its
  // file stays where it is, its slot is freed. False for any other log.
  bool keptOnDisk(const std::string& internalId);
  // Re-enqueues what waits in the buffer's folders and is not in flight
  // (logs kept there while the store refused them): the store takes logs
  // again. A log whose unit is gone comes back on the buffer's unit.
  void replayKept();
  // Empties every non-empty slot file and drops the files moved aside.
  void emptyFiles();
  std::shared_ptr<TLMChannelUnitProtocol> channelUnit() const;

 private:
  // Replays every folder, oldest first; a kept log whose unit is not there
  // waits, unless `toBufferUnit`.
  void replayFolders(bool toBufferUnit);
  void replayFolder(const TLMBufferFolders::Folder& folder, bool toBufferUnit);
  // Puts a copy of the log into a slot; under the lock.
  void storeLocked(const TLMLogPtr& log, const std::string& internalId, std::string replayedFrom);
  // The log replayed from `file` is in flight under `internalId`; a file a
  // crash wrote has its log in a slot meanwhile.
  void replayed(const TLMLogPtr& log, const std::string& internalId, const std::string& file,
                bool crashTime);
  // Ends the replay of a log in flight; answers its file, if it was one.
  std::optional<std::string> endReplayLocked(const std::string& internalId);

  const std::function<bool()> isServiceEnabled_;
  const std::shared_ptr<TLMEncrypter> encrypter_;
  TLMBufferFolders& folders_;
  const std::shared_ptr<dispatch::Queue> fileQueue_;
  const dispatch::Clock& clock_;
  mutable std::mutex mutex_;
  // Guarded by the mutex.
  bool setUp_ = false;
  std::weak_ptr<TLMChannelGroupProtocol> group_;
  std::shared_ptr<TLMChannelUnitProtocol> channelUnit_;
  // The files of replayed logs in flight, by internal id.
  std::map<std::string, std::string> replayedFiles_;
  // The files a replay has taken up, in flight or being enqueued: no other
  // replay takes them up meanwhile.
  std::set<std::string> claimed_;
  // The logs being enqueued by a replay.
  std::set<const TLMAbstractLog*> replaying_;
};

}  // namespace tlm
