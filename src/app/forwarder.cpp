// `wendrix [URL...]`: hands the URLs to the agent running on the user's X
// display (DISPLAY) and exits with its answer, loading nothing but the socket
// client.
// When no agent runs, it starts one once the display answers: the agent
// program installed beside it. Given URLs, it starts the agent in the
// background (its output to its log), hands the URLs over once the agent
// serves and exits with their status, so that a caller such as xdg-open
// returns. Without URLs (or for an option) it becomes the agent: it executes
// the agent program with the same arguments, which takes the instance lock
// (waiting for an instance that is starting or quitting) and serves.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/handoff/agent_start.h"
#include "app/handoff/display_probe.h"
#include "app/handoff/url_handoff.h"
#include "base/executable_path.h"

namespace {

// The agent program: beside this one.
std::filesystem::path agentProgram() {
  const auto self = base::executablePath();
  if (!self.ok()) return WENDRIX_AGENT_NAME;
  return self->parent_path() / WENDRIX_AGENT_NAME;
}

int becomeAgent(char** argv) {
  const auto agent = agentProgram();
  ::execv(agent.c_str(), argv);
  std::fprintf(stderr, "wendrix: cannot start the agent %s: %s\n", agent.c_str(),
               std::strerror(errno));
  return 1;
}

}  // namespace

// An exception out of main ends the program through std::terminate, as it
// should.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Options, known or not, are the agent's to answer.
    if (argument.starts_with('-')) return becomeAgent(argv);
    urls.emplace_back(argument);
  }
  const char* display = std::getenv("DISPLAY");
  const auto paths =
      wendrix::InstancePaths::fromEnvironment(WENDRIX_BUNDLE_IDENTIFIER, display ? display : "");
  if (auto ready = paths.preparePrivateFolder(); !ready.ok()) {
    std::fprintf(stderr, "wendrix: %s\n", ready.error().description.c_str());
    return 1;
  }
  auto sent = wendrix::sendURLsToInstance(paths.socket, urls);
  if (sent.ok() && !sent.value()) {
    // An agent would only load to say that the display does not answer.
    if (display && *display && wendrix::displayAnswers(display) == false) {
      std::fputs(wendrix::unreachableDisplayMessage(display).c_str(), stderr);
      return 1;
    }
    if (urls.empty()) return becomeAgent(argv);
    if (auto started =
            wendrix::startAgentInBackground({agentProgram(), paths.log, paths.socket, paths.lock});
        !started.ok()) {
      std::fprintf(stderr, "wendrix: %s\n", started.error().description.c_str());
      return 1;
    }
    sent = wendrix::sendURLsToInstance(paths.socket, urls);
    if (sent.ok() && !sent.value()) {
      std::fprintf(stderr,
                   "wendrix: the agent ended before it took the URLs; its output is in %s\n",
                   paths.log.c_str());
      return 1;
    }
  }
  if (!sent.ok()) {
    std::fprintf(stderr, "wendrix: %s\n", sent.error().description.c_str());
    return 1;
  }
  if (urls.empty()) std::fprintf(stderr, "wendrix: already running\n");
  return 0;
}
