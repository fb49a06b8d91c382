#pragma once

#include <string_view>

#include "telemetry/core/sdk_identity.h"

namespace tlm {

// The build the SDK runs in, and the SDK's own name and version.
class TLMBuildEnvironment {
 public:
  // Always 99 (neither store nor test flight).
  static int currentAppEnvironment() { return 99; }
  // Answered for the SDK's interface: a desktop build has no provisioning profile or store receipt.
  static bool hasEmbeddedMobileProvision() { return false; }
  static bool isAppStoreReceiptSandbox() { return false; }

  static std::string_view sdkName() { return kTLMSdkName; }
  static std::string_view sdkVersion() { return kTLMSdkVersion; }
};

}  // namespace tlm
