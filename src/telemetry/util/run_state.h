#pragma once

#include <string>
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
  // The running program's path; empty when it cannot be read.
  static std::string executablePath();
  // Whether the program at `executablePath` is an application extension.
  static bool isAppExtension(std::string_view executablePath);
  // The rule behind `applicationState`, on given facts.
  static TLMApplicationState applicationStateFor(std::string_view executablePath, bool onMainThread,
                                                 bool hidden);
};

}  // namespace tlm
