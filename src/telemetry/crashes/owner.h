#pragma once

#include <memory>
#include <optional>

#include "telemetry/channel/channel_protocols.h"

namespace tlm {

class TLMCrashes;

// What a part of the crash service asks of the service that owns it. The
// service answers under its monitor, which comes before every part's own lock
// (the order is in crashes.h): a part asks while it holds no lock of its own.
class TLMCrashesOwner {
 public:
  virtual ~TLMCrashesOwner() = default;

  // The service, as the application's delegate is handed it.
  virtual TLMCrashes& service() const = 0;
  // The same, for work that runs later and must not keep it alive.
  virtual std::weak_ptr<TLMCrashes> weakService() const = 0;
  // The service's stored switch.
  virtual bool isEnabled() const = 0;
  // The service's unit; none before the start.
  virtual std::shared_ptr<TLMChannelUnitProtocol> channelUnit() const = 0;
  // When the service can be used and is enabled: its unit (null before the
  // start). Otherwise none. Asked under the monitor, which is released before
  // the answer comes: the caller enqueues holding no lock.
  virtual std::optional<std::shared_ptr<TLMChannelUnitProtocol>> usableChannelUnit() const = 0;
};

}  // namespace tlm
