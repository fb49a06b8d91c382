#pragma once

// Starting the agent of a display in the background, for `wendrix URL...`
// run where no agent runs: the command hands its URLs to the agent once it
// serves and exits with their status, instead of becoming the agent itself.

#include <chrono>
#include <filesystem>

#include "base/result.h"

namespace wendrix {

// How long a start may wait for an agent of its display to answer: loading
// the agent on a busy machine takes seconds, and an agent that is quitting
// ends within seconds too.
inline constexpr std::chrono::milliseconds kAgentStartLimit = std::chrono::seconds(60);

struct BackgroundAgent {
  // The agent program, started without arguments.
  std::filesystem::path program;
  // Its output goes to the end of this file (begun anew once it is over a
  // size limit); a missing folder is made, private.
  std::filesystem::path log;
  // Where the agent listens once it serves, and the lock it holds from its
  // start on.
  std::filesystem::path socket;
  std::filesystem::path lock;
  // How long its start may take until it answers there.
  std::chrono::milliseconds ready = kAgentStartLimit;
};

// Starts `agent.program` in a session of its own (it outlives the caller and
// the caller's terminal), its input from /dev/null and its output to its log,
// and waits until an agent answers at `agent.socket`: the started one (which
// first waits for an agent that is quitting to end), or one that started
// meanwhile (then the started one ends). Fails, naming the log, when the
// program cannot be started, ends while no other agent holds the lock, or no
// agent answers in time.
base::Status startAgentInBackground(const BackgroundAgent& agent);

}  // namespace wendrix
