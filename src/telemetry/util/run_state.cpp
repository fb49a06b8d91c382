/*
 * Works out the application's run state from the executable path and the calling thread: an
 * extension, or a call off the main thread, is Unknown; otherwise being hidden or not picks
 * Background or Active.
 */
#include "telemetry/util/run_state.h"

#include <unistd.h>

#include <filesystem>

#include "base/executable_path.h"

namespace tlm {

std::string TLMRunState::executablePath() {
  return base::executablePath().valueOr(std::filesystem::path()).string();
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
