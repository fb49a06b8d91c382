#pragma once

#include <functional>
#include <memory>

#include "telemetry/channel/channel_protocols.h"

namespace tlm {

class TLMCrashes;

// What a part of the crash service asks of the service that owns it. The
// service answers under its monitor, which comes before every part's own lock
// (the order is in crashes.h): a part asks while it holds no lock of its own.
class TLMCrashesOwner {
 public:
  using UnitWork = std::function<void(const std::shared_ptr<TLMChannelUnitProtocol>& unit)>;

  virtual ~TLMCrashesOwner() = default;

  // The service, as the application's delegate is handed it.
  virtual TLMCrashes& service() const = 0;
  // The same, for work that runs later and must not keep it alive.
  virtual std::weak_ptr<TLMCrashes> weakService() const = 0;
  // The service's stored switch.
  virtual bool isEnabled() const = 0;
  // The service's unit; none before the start.
  virtual std::shared_ptr<TLMChannelUnitProtocol> channelUnit() const = 0;
  // When the service can be used and is enabled: runs `work` with the
  // service's unit while starts, enabling and disabling wait, and answers
  // true. Otherwise false, and `work` does not run.
  virtual bool whileUsable(const UnitWork& work) const = 0;
};

}  // namespace tlm
