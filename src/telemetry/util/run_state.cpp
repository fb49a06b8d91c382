#include "telemetry/util/run_state.h"

#include <unistd.h>

#include <cstddef>

namespace tlm {

TLMApplicationState TLMRunState::applicationState() {
  char exe[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string_view executable(exe, n > 0 ? static_cast<std::size_t>(n) : 0);
  // The agent has no hidden state of its own: it lives in the tray.
  return applicationStateFor(executable, ::gettid() == ::getpid(), /*hidden=*/false);
}

TLMApplicationState TLMRunState::applicationStateFor(std::string_view executablePath,
                                                     bool onMainThread, bool hidden) {
  if (executablePath.find(".appex/") != std::string_view::npos || !onMainThread)
    return TLMApplicationState::Unknown;
  return hidden ? TLMApplicationState::Background : TLMApplicationState::Active;
}

}  // namespace tlm
