#include "telemetry/util/run_state.h"

#include <unistd.h>

#include <cstddef>

namespace tlm {

std::string TLMRunState::executablePath() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

bool TLMRunState::isAppExtension(std::string_view executablePath) {
  return executablePath.find(".appex/") != std::string_view::npos;
}

TLMApplicationState TLMRunState::applicationState() {
  // The agent has no hidden state of its own: it lives in the tray.
  return applicationStateFor(executablePath(), ::gettid() == ::getpid(), /*hidden=*/false);
}

TLMApplicationState TLMRunState::applicationStateFor(std::string_view executablePath,
                                                     bool onMainThread, bool hidden) {
  if (isAppExtension(executablePath) || !onMainThread) return TLMApplicationState::Unknown;
  return hidden ? TLMApplicationState::Background : TLMApplicationState::Active;
}

}  // namespace tlm
