#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "telemetry/channel/channel_protocols.h"

namespace tlm {

// Where channel units keep the logs that cannot wait in memory while the
// store refuses them: on disk, up to a bound, in a form that a later start
// stores exactly once. Given to the units by whoever owns that place (the
// channel reaches the disk only through it). Any thread.
class TLMLogSpill {
 public:
  virtual ~TLMLogSpill() = default;

  // Keeps a prepared log of the unit of `groupId` on disk, with its flags,
  // to come back on that unit with them; answers why, when it could not (the
  // disk bound is reached, the write failed), and the log is dropped.
  // Either way the unit is through with the log: its delegates hear nothing
  // more of it, so what they hold of it (the crash-time copy) is the spill's
  // to settle here.
  virtual std::optional<std::string> keep(const TLMLogPtr& log, const std::string& internalId,
                                          std::uint64_t flags, const std::string& groupId) = 0;
  // The most bytes kept on disk, by any process: at most the store's size
  // limit.
  virtual void setBytesLimit(std::uint64_t bytes) = 0;
  // The store took logs again after refusing them: what was kept is
  // enqueued again, to be stored now. On the units' queue.
  virtual void storeKept() = 0;
  // The unit of `groupId` was disabled with data deletion: what it kept on
  // disk goes too. On the units' queue.
  virtual void dropKept(const std::string& groupId) = 0;
};

}  // namespace tlm
