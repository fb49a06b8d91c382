/*
 * Holds channel delegates weakly under the set's own lock and drops dead entries on every add,
 * remove and snapshot. Also runs the all-or-nothing `willStoreLogs` poll, in which every delegate
 * that agreed is later answered with exactly one `didStoreLogs`.
 */
#include "telemetry/channel/channel_protocols.h"

#include <algorithm>

#include "telemetry/http/http_types.h"

namespace tlm {

base::Error TLMConnectionPausedError() {
  return {kTLMErrorDomain, kTLMConnectionPausedErrorCode, kTLMConnectionPausedErrorDesc};
}

void TLMChannelDelegateSet::add(const std::shared_ptr<TLMChannelDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard lock(mutex_);
  // Expired entries go first, so a delegate that died cannot make the list grow or hide a live
  // duplicate.
  std::erase_if(delegates_, [](const auto& weak) { return weak.expired(); });
  for (const auto& weak : delegates_) {
    // A second add of the same delegate is ignored, and it keeps the place of its first add.
    if (weak.lock() == delegate) return;
  }
  delegates_.push_back(delegate);
}

void TLMChannelDelegateSet::remove(const std::shared_ptr<TLMChannelDelegate>& delegate) {
  std::lock_guard lock(mutex_);
  std::erase_if(delegates_, [&](const auto& weak) {
    const auto live = weak.lock();
    return !live || live == delegate;
  });
}

std::vector<std::shared_ptr<TLMChannelDelegate>> TLMChannelDelegateSet::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<TLMChannelDelegate>> live;
  live.reserve(delegates_.size());
  // Pruning happens while the snapshot is collected, which is why `delegates_` is mutable in a
  // const method.
  std::erase_if(delegates_, [&](const auto& weak) {
    auto delegate = weak.lock();
    if (!delegate) return true;
    live.push_back(std::move(delegate));
    return false;
  });
  return live;
}

void TLMChannelDelegateSet::forEach(const std::function<void(TLMChannelDelegate&)>& block) const {
  // The calls run on a copy, outside the lock.
  for (const auto& delegate : snapshot())
    block(*delegate);
}

std::optional<std::vector<std::shared_ptr<TLMChannelDelegate>>> TLMAskWillStoreLogs(
    std::vector<std::shared_ptr<TLMChannelDelegate>> delegates, TLMChannelUnitProtocol& unit) {
  for (std::size_t i = 0; i < delegates.size(); ++i) {
    if (delegates[i]->willStoreLogs(unit)) continue;
    // Only delegates before `i` have answered true. For example, with three delegates where the
    // second answers false, the first gets `didStoreLogs` and the third is never asked.
    for (std::size_t agreed = 0; agreed < i; ++agreed)
      delegates[agreed]->didStoreLogs(unit);
    return std::nullopt;
  }
  return delegates;
}

}  // namespace tlm
