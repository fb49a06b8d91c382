/*
 * Picks, from one snapshot of the system's processes, those that may be a starting instance of one
 * application: every process the workspace launched, whatever its age, plus those running the
 * query's program that started within the recent window; the asking process never counts.
 */
#include "platform/workspace/linux/starting_processes.h"

#include "base/x_display.h"

namespace platform {

std::vector<StartingProcess> startingProcessesIn(const ProcessSnapshot& snapshot,
                                                 const StartingQuery& query) {
  std::vector<StartingProcess> found;
  for (const ProcessRecord& process : snapshot.processes) {
    const ProcessStat& stat = process.stat;
    if (stat.pid == query.self) continue;
    const auto age = snapshot.ageOf(stat);
    const bool launched = query.launched.count(stat.pid) != 0;
    if (!launched) {
      // Without a program, only launched processes are found.
      if (!query.program || process.executable != query.program) continue;
      if (age > query.recent) continue;
    }
    found.push_back(StartingProcess{
        .pid = stat.pid,
        .launchedHere = launched,
        .age = std::chrono::duration_cast<std::chrono::milliseconds>(age),
        .ending = stat.ending(),
        .sameDisplay =
            launched || (process.display && base::sameDisplay(*process.display, query.display)),
    });
  }
  return found;
}

}  // namespace platform
