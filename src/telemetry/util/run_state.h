#pragma once

#include <string_view>

namespace tlm {

// What the SDK knows of the application's run state.
enum class TLMApplicationState : int {
  Active = 0,      // the application is not hidden
  Background = 2,  // the application is hidden
  Unknown = 3,     // an application extension, or asked off the main thread
};

class TLMRunState {
 public:
  // The application's state as seen from the calling thread.
  static TLMApplicationState applicationState();
  // The rule behind `applicationState`, on given facts.
  static TLMApplicationState applicationStateFor(std::string_view executablePath, bool onMainThread,
                                                 bool hidden);
};

}  // namespace tlm
