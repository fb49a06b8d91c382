/*
 * Tests which processes `startingProcessesIn` reports as starting instances of a program. Each
 * case puts one `ProcessRecord` into a `ProcessSnapshot` and builds a `StartingQuery` holding the
 * program path, the pids the agent launched, the agent's display, its own pid and an age limit. It
 * then compares the result with the single `StartingProcess` the case expects: pid, whether the
 * agent launched it, age, whether it is ending, and whether it shares the display. A record's age
 * comes from its start time in ticks measured against the snapshot's uptime.
 */
#include "platform/workspace/linux/starting_processes.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

// Flag bit set by the exiting cases; a listed process carrying it is expected to be reported as
// ending.
constexpr std::uint32_t kExiting = 0x4;
const std::string kProgram = "/usr/bin/featherpad";

// One row of the table. The defaults describe an ordinary match: state 'S', one second old, the
// program's own executable, display ":0", not launched by the agent.
struct ProcessCase {
  const char* name;
  char state = 'S';
  std::uint32_t flags = 0;
  std::chrono::milliseconds age = 1s;
  std::optional<std::string> executable = kProgram;
  std::optional<std::string> display = ":0";
  bool launchedByAgent = false;
  // Whether it is listed, and then what it is told to be.
  bool listed = false;
  // `ending` and `sameDisplay` are compared only when `listed` is true.
  bool ending = false;
  bool sameDisplay = true;
};

// One process at a time in a snapshot taken 100 s after boot, asked for by
// an agent on ":0" with a limit of 8 s. Whether an ending one or one of
// another display holds a restore is the restore's to decide.
TEST(StartingProcessesTest, ProcessesOfTheProgramAreListedWithTheirStateAndDisplay) {
  // The limit is inclusive: 8 s is listed and 8001 ms is not. A 'Z' or 'X' record with no
  // executable is listed only when its pid is in `launched`. Display ":0.0" and "unix:0" count as
  // ":0". An unreadable environment is listed but not as the same display.
  const ProcessCase cases[] = {
      {.name = "started by the user a moment ago", .listed = true},
      {.name = "exiting", .flags = kExiting, .listed = true, .ending = true},
      {.name = "zombie", .state = 'Z', .executable = std::nullopt},
      {.name = "dead", .state = 'X', .executable = std::nullopt},
      {.name = "launched by the agent",
       .age = 60s,
       .display = std::nullopt,
       .launchedByAgent = true,
       .listed = true},
      {.name = "launched by the agent, not yet reaped",
       .state = 'Z',
       .executable = std::nullopt,
       .launchedByAgent = true,
       .listed = true,
       .ending = true},
      {.name = "launched by the agent, exiting",
       .flags = kExiting,
       .launchedByAgent = true,
       .listed = true,
       .ending = true},
      {.name = "display written :0.0", .display = ":0.0", .listed = true},
      {.name = "display written unix:0", .display = "unix:0", .listed = true},
      {.name = "another display", .display = ":1", .listed = true, .sameDisplay = false},
      {.name = "a TCP display", .display = "host:0", .listed = true, .sameDisplay = false},
      {.name = "environment unreadable",
       .display = std::nullopt,
       .listed = true,
       .sameDisplay = false},
      {.name = "a windowless helper of another executable", .executable = "/usr/libexec/helper"},
      {.name = "executable unreadable", .executable = std::nullopt},
      {.name = "older than the limit", .age = 8001ms},
      {.name = "exactly as old as the limit", .age = 8s, .listed = true},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessSnapshot snapshot;
    snapshot.uptime = 100s;
    snapshot.tick = 1ms;
    ProcessRecord record;
    record.stat.pid = 700;
    record.stat.state = c.state;
    record.stat.flags = c.flags;
    // Start tick = (uptime − age) / tick. With the default age of 1 s: (100 s − 1 s) / 1 ms =
    // 99000.
    record.stat.startTicks = static_cast<std::uint64_t>((100s - c.age) / 1ms);
    record.executable = c.executable;
    record.display = c.display;
    snapshot.processes.push_back(record);
    // `self` is 42, not 700, so the agent exclusion does not affect these cases.
    StartingQuery query{
        .program = kProgram, .launched = {}, .display = ":0", .self = 42, .recent = 8s};
    // The case's record has pid 700, so this marks it as launched by the agent.
    if (c.launchedByAgent) query.launched.insert(700);

    const std::vector<StartingProcess> found = startingProcessesIn(snapshot, query);
    if (!c.listed) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    // The expected age is the case's own age, so the tick arithmetic above has to round-trip
    // exactly.
    EXPECT_EQ(
        found,
        (std::vector{StartingProcess{700, c.launchedByAgent, c.age, c.ending, c.sameDisplay}}));
  }
}

// Pid 42 is the query's `self` and is never listed. With `program` reset, no process matches at
// all.
TEST(StartingProcessesTest, NeitherTheAgentNorAProgramOfNoPathCounts) {
  ProcessSnapshot snapshot;
  snapshot.uptime = 100s;
  snapshot.tick = 10ms;
  for (const std::int32_t pid : {42, 700}) {
    ProcessRecord record;
    record.stat.pid = pid;
    // 9950 ticks × 10 ms = 99.5 s after boot, which is 0.5 s before the 100 s uptime.
    record.stat.startTicks = 9950;  // 0.5 s ago
    record.executable = kProgram;
    record.display = ":0";
    snapshot.processes.push_back(record);
  }
  StartingQuery query{
      .program = kProgram, .launched = {}, .display = ":0", .self = 42, .recent = 8s};
  EXPECT_EQ(startingProcessesIn(snapshot, query),
            (std::vector{StartingProcess{700, false, 500ms}}));
  query.program.reset();
  EXPECT_TRUE(startingProcessesIn(snapshot, query).empty());
}

}  // namespace
}  // namespace platform
