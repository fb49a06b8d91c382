#pragma once

// Which processes of one application may be starting, decided from one
// snapshot of the system's processes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/process/process_facts.h"
#include "platform/workspace/workspace.h"

namespace platform {

// What the application's starting processes are looked for by.
struct StartingQuery {
  // The canonical path of the application's program, if it has one.
  std::optional<std::string> program;
  // The processes the workspace launched for the application, still
  // followed.
  std::set<std::int32_t> launched;
  // The DISPLAY of the asking program: processes of another display belong
  // to another session.
  std::string display;
  // The asking program itself, which never counts.
  std::int32_t self = 0;
  // How long after its start a process that the workspace did not launch
  // still counts.
  std::chrono::microseconds recent{0};
};

// The processes of `snapshot` that may be the application's, in its order:
// those launched (whatever their age), and those running the program (in
// any spelling of it) that started within `recent`; each with whether it is
// ending and whether it runs on the query's display (an unknown display is
// another). Ages are taken as of the snapshot.
std::vector<StartingProcess> startingProcessesIn(const ProcessSnapshot& snapshot,
                                                 const StartingQuery& query);

}  // namespace platform
