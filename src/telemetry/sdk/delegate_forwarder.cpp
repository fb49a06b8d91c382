/*
 * Keeps a set of custom delegates as weak pointers behind a monitor, plus one process-wide buffer
 * of trace blocks. Disabling the forwarder drops every delegate, and while it is disabled, adds
 * and removes do nothing. Trace blocks added before the first flushTraceBuffer wait in the buffer,
 * behind a start marker added once, and run in order at the flush. Blocks added after the flush
 * run at once. forwardingLock is a single recursive mutex shared by every caller.
 */
#include "telemetry/sdk/delegate_forwarder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "telemetry/core/logger.h"

namespace tlm {
namespace {

// The process-wide trace buffer: none once flushed.
// Recursive, so that a block may add a trace while the buffer is flushed.
struct TraceBuffer {
  std::recursive_mutex mutex;
  // Engaged from the start, so traces are buffered until the first flush, which empties the
  // optional for good.
  std::optional<std::vector<TLMDelegateForwarder::TLMTraceBlock>> blocks{std::in_place};
  bool started = false;
};

TraceBuffer& traceBuffer() {
  static TraceBuffer buffer;
  return buffer;
}

}  // namespace

TLMDelegateForwarder::TLMDelegateForwarder() = default;
TLMDelegateForwarder::~TLMDelegateForwarder() = default;

void TLMDelegateForwarder::addDelegate(const std::shared_ptr<TLMCustomDelegate>& delegate) {
  if (!delegate) return;
  std::lock_guard lock(monitor_);
  if (!enabled_) return;
  for (const auto& held : delegates_) {
    // An expired entry locks to null and so never matches the non-null delegate; this check keeps
    // one entry per live delegate.
    if (held.lock() == delegate) return;
  }
  delegates_.push_back(delegate);
}

void TLMDelegateForwarder::removeDelegate(const std::shared_ptr<TLMCustomDelegate>& delegate) {
  std::lock_guard lock(monitor_);
  if (!enabled_) return;
  // Removal also sweeps out every expired entry along the way.
  std::erase_if(delegates_, [&](const std::weak_ptr<TLMCustomDelegate>& held) {
    const auto live = held.lock();
    return !live || live == delegate;
  });
}

void TLMDelegateForwarder::setEnabled(bool enabled) {
  std::lock_guard lock(monitor_);
  enabled_ = enabled;
  // Because addDelegate returns early while disabled, enabling again starts from an empty list.
  if (!enabled) delegates_.clear();
}

bool TLMDelegateForwarder::isEnabled() const {
  std::lock_guard lock(monitor_);
  return enabled_;
}

void TLMDelegateForwarder::setEnabledFromPlistForKey(const platform::AppIdentity& identity,
                                                     std::string_view key) {
  const bool enabled = identity.switchOn(key, true);
  setEnabled(enabled);
  // The key is copied because the block may wait in the buffer until the flush, beyond the life of
  // the string_view.
  addTraceBlock([key = std::string(key), enabled] {
    if (enabled) {
      // The text is kept identical to the SDK's on its other platforms.
      TLM_LOG_DEBUG(kTLMLogTag, "Delegate forwarder for info.plist key '", key,
                    "' enabled. It may use swizzling.");
    } else {
      // The text is kept identical to the SDK's on its other platforms.
      TLM_LOG_DEBUG(kTLMLogTag, "Delegate forwarder for info.plist key '", key,
                    "' disabled. It won't use swizzling.");
    }
  });
}

// The snapshot is taken under the monitor so callers can invoke delegates without holding it;
// expired entries are skipped here but not removed.
std::vector<std::shared_ptr<TLMCustomDelegate>> TLMDelegateForwarder::liveDelegates() const {
  std::lock_guard lock(monitor_);
  std::vector<std::shared_ptr<TLMCustomDelegate>> out;
  for (const auto& held : delegates_) {
    if (auto live = held.lock()) out.push_back(std::move(live));
  }
  return out;
}

std::recursive_mutex& TLMDelegateForwarder::forwardingLock() {
  static std::recursive_mutex lock;
  return lock;
}

void TLMDelegateForwarder::addTraceBlock(TLMTraceBlock block) {
  if (!block) return;
  TraceBuffer& buffer = traceBuffer();
  {
    std::lock_guard lock(buffer.mutex);
    if (buffer.blocks) {
      // The start marker goes in only before the first buffered trace of each buffering period.
      if (!buffer.started) {
        buffer.started = true;
        buffer.blocks->push_back([] { TLM_LOG_VERBOSE(kTLMLogTag, "Start buffering traces."); });
      }
      buffer.blocks->push_back(std::move(block));
      return;
    }
  }
  // Runs only once the buffer is flushed, and outside its lock.
  block();
}

void TLMDelegateForwarder::flushTraceBuffer() {
  TraceBuffer& buffer = traceBuffer();
  std::lock_guard lock(buffer.mutex);
  if (!buffer.blocks) return;
  // By index and by copy: a block may add to the buffer while it runs.
  for (std::size_t i = 0; i < buffer.blocks->size(); ++i) {
    const auto block = (*buffer.blocks)[i];
    // A block that adds a trace re-enters the recursive mutex on this thread, finds the buffer
    // still engaged, and is appended, so this same loop runs it later.
    block();
  }
  buffer.blocks.reset();
  TLM_LOG_VERBOSE(kTLMLogTag, "Stop buffering traces, flushed.");
}

void TLMDelegateForwarder::resetTraceBufferForTesting() {
  TraceBuffer& buffer = traceBuffer();
  std::lock_guard lock(buffer.mutex);
  // Re-engages an empty buffer and re-arms the start marker.
  buffer.blocks.emplace();
  buffer.started = false;
}

}  // namespace tlm
