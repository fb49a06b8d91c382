#include "platform/workspace/linux/starting_processes.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kExiting = 0x4;
const std::string kProgram = "/usr/bin/featherpad";

struct ProcessCase {
  const char* name;
  char state = 'S';
  std::uint32_t flags = 0;
  std::chrono::milliseconds age = 1s;
  std::optional<std::string> executable = kProgram;
  std::optional<std::string> display = ":0";
  bool launchedByAgent = false;
  // Whether it counts as starting.
  bool starting = false;
};

// One process at a time in a snapshot taken 100 s after boot, asked for by
// an agent on ":0" with a limit of 8 s.
TEST(StartingProcessesTest, OnlyLiveProcessesOfTheProgramOnThisDisplayCount) {
  const ProcessCase cases[] = {
      {.name = "started by the user a moment ago", .starting = true},
      {.name = "exiting", .flags = kExiting},
      {.name = "zombie", .state = 'Z', .executable = std::nullopt},
      {.name = "dead", .state = 'X', .executable = std::nullopt},
      {.name = "launched by the agent",
       .age = 60s,
       .display = std::nullopt,
       .launchedByAgent = true,
       .starting = true},
      {.name = "launched by the agent, not yet reaped", .state = 'Z', .launchedByAgent = true},
      {.name = "launched by the agent, exiting", .flags = kExiting, .launchedByAgent = true},
      {.name = "display written :0.0", .display = ":0.0", .starting = true},
      {.name = "display written unix:0", .display = "unix:0", .starting = true},
      {.name = "another display", .display = ":1"},
      {.name = "a TCP display", .display = "host:0"},
      {.name = "environment unreadable", .display = std::nullopt},
      {.name = "a windowless helper of another executable", .executable = "/usr/libexec/helper"},
      {.name = "executable unreadable", .executable = std::nullopt},
      {.name = "older than the limit", .age = 8001ms},
      {.name = "exactly as old as the limit", .age = 8s, .starting = true},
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
    record.stat.startTicks = static_cast<std::uint64_t>((100s - c.age) / 1ms);
    record.executable = c.executable;
    record.display = c.display;
    snapshot.processes.push_back(record);
    StartingQuery query{
        .program = kProgram, .launched = {}, .display = ":0", .self = 42, .recent = 8s};
    if (c.launchedByAgent) query.launched.insert(700);

    const std::vector<StartingProcess> found = startingProcessesIn(snapshot, query);
    if (!c.starting) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    EXPECT_EQ(found, (std::vector{StartingProcess{700, c.launchedByAgent, c.age}}));
  }
}

TEST(StartingProcessesTest, NeitherTheAgentNorAProgramOfNoPathCounts) {
  ProcessSnapshot snapshot;
  snapshot.uptime = 100s;
  snapshot.tick = 10ms;
  for (const std::int32_t pid : {42, 700}) {
    ProcessRecord record;
    record.stat.pid = pid;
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
