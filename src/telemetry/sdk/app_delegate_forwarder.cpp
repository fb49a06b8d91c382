/*
 * Holds one process-wide application-delegate forwarder in a function-local static slot, so tests
 * can swap it. The forwarder is built from the current app identity when `sharedInstance` is first
 * asked and the slot is empty. Its constructor reads the enable switch under `kEnabledKey` from
 * that identity. Both hooks hand their call to the registered `TLMCustomApplicationDelegate`s
 * through the base class's `forward` template.
 */
#include "telemetry/sdk/app_delegate_forwarder.h"

#include <utility>

#include "base/shared_slot.h"

namespace tlm {
namespace {

// A function-local static is built on the first call, so the slot exists before any other static
// object asks for the forwarder.
base::SharedSlot<TLMAppDelegateForwarder>& forwarderSlot() {
  static base::SharedSlot<TLMAppDelegateForwarder> slot;
  return slot;
}

}  // namespace

TLMAppDelegateForwarder::TLMAppDelegateForwarder(const platform::AppIdentity& identity) {
  setEnabledFromPlistForKey(identity, kEnabledKey);
}

std::shared_ptr<TLMAppDelegateForwarder> TLMAppDelegateForwarder::sharedInstance() {
  return forwarderSlot().getOrMake(
      [] { return std::make_shared<TLMAppDelegateForwarder>(platform::AppIdentity::current()); });
}

void TLMAppDelegateForwarder::setSharedForTesting(
    std::shared_ptr<TLMAppDelegateForwarder> forwarder) {
  forwarderSlot().exchange(std::move(forwarder));
}

void TLMAppDelegateForwarder::applicationHandleURLs(const std::vector<std::string>& urls) {
  forward<TLMCustomApplicationDelegate>(
      [&](TLMCustomApplicationDelegate& delegate) { delegate.applicationHandleURLs(urls); });
}

void TLMAppDelegateForwarder::applicationDidBecomeActive() {
  forward<TLMCustomApplicationDelegate>(
      [](TLMCustomApplicationDelegate& delegate) { delegate.applicationDidBecomeActive(); });
}

}  // namespace tlm
