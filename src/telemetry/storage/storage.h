#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "telemetry/model/abstract_log.h"

namespace tlm {

// Called before a load returns with the loaded logs in order and their batch
// id (none, with no logs, when nothing was loaded).
using TLMLoadLogsCompletionHandler = std::function<void(
    std::vector<std::shared_ptr<TLMAbstractLog>> logs, std::optional<std::string> batchId)>;

// What became of a log handed to the store.
enum class TLMStoreResult : std::uint8_t {
  stored,
  // Its group holds a log with its store-once key already.
  alreadyStored,
  // It cannot be stored as it is: it cannot be archived, it is too large, or
  // the store is full of logs that rank as high.
  refused,
  // The store cannot take logs now: busy or locked by another program past
  // the busy timeout, read-only, an I/O error, no space on the device, or it
  // cannot be opened. The same log may be taken later.
  unavailable,
};

// Where channel units keep the logs they accepted until delivered. Every call
// comes from the channel group's serial queue.
class TLMStorage {
 public:
  virtual ~TLMStorage() = default;

  // Stores the log for the group; the low 8 bits of `flags` are its
  // priority. True when it was stored.
  virtual bool saveLog(const std::shared_ptr<TLMAbstractLog>& log, const std::string& groupId,
                       std::uint64_t flags) = 0;
  // A log to store with its flags, as saveLog takes them, and, when not
  // empty, its stored text, made ahead by storedTextOfLog.
  struct LogToSave {
    std::shared_ptr<TLMAbstractLog> log;
    std::uint64_t flags = 0;
    std::string storedText = {};
  };
  // Stores the group's logs in order, each as saveLog stores it; a store may
  // make them durable together, before it returns. Answers, for each log,
  // what became of it.
  virtual std::vector<TLMStoreResult> saveLogs(std::span<const LogToSave> logs,
                                               const std::string& groupId) {
    std::vector<TLMStoreResult> results;
    results.reserve(logs.size());
    for (const LogToSave& log : logs)
      results.push_back(saveLog(log.log, groupId, log.flags) ? TLMStoreResult::stored
                                                             : TLMStoreResult::refused);
    return results;
  }
  // From `delay` on, no store work waits for a lock that another
  // connection holds (the work waiting then gives up too): it fails at once,
  // as a store that cannot take logs now. For a quit. Any thread.
  virtual void endLockWaitsAfter(std::chrono::milliseconds /*delay*/) {}
  // The text a log is stored as (its archive in base64); none when it
  // cannot be archived. Any thread.
  static std::optional<std::string> storedTextOfLog(const TLMAbstractLog& log);
  // A log's priority in the store: the low 8 bits of its flags. A full
  // store makes room by evicting logs of the new log's priority or lower,
  // lowest priority first, then oldest; loads hand out the highest first.
  static constexpr std::uint8_t priorityOfFlags(std::uint64_t flags) {
    return static_cast<std::uint8_t>(flags & 0xFF);
  }
  // All stored logs of every group.
  virtual std::uint64_t countLogs() = 0;
  // The stored logs of the group.
  virtual std::uint64_t countLogsWithGroupId(const std::string& groupId) = 0;
  // Deletes the group's logs and forgets its batches; answers the logs.
  virtual std::vector<std::shared_ptr<TLMAbstractLog>> deleteLogsWithGroupId(
      const std::string& groupId) = 0;
  // Deletes the logs of a batch handed out for the group; unknown batches are
  // ignored.
  virtual void deleteLogsWithBatchId(const std::string& batchId, const std::string& groupId) = 0;
  // Hands out up to `limit` logs of the group not yet handed out, skipping
  // logs of the excluded target keys, highest priority first, then oldest.
  // The handler runs before the call returns. True when more logs wait.
  virtual bool loadLogsWithGroupId(const std::string& groupId, std::uint64_t limit,
                                   const std::vector<std::string>& excludedTargetKeys,
                                   const TLMLoadLogsCompletionHandler& completionHandler) = 0;
  // Bounds the store's size; the handler gets the outcome.
  virtual void setMaxStorageSize(std::int64_t sizeInBytes,
                                 const std::function<void(bool)>& completionHandler) = 0;
};

}  // namespace tlm
