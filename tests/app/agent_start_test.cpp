// Starting the agent in the background: this test program stands in for the
// agent (run again with WENDRIX_FAKE_AGENT set, it acts before any test).

#include "app/handoff/agent_start.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/handoff/url_handoff.h"
#include "base/executable_path.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMode = "WENDRIX_FAKE_AGENT";
constexpr const char* kSocket = "WENDRIX_FAKE_AGENT_SOCKET";

// The fake agent: "serve" answers one client at the socket as an agent
// answers a probe, then ends; "fail" says why it cannot start and ends with
// status 3; "mute" neither listens nor ends soon.
[[noreturn]] void actAsAgent(const std::string& mode) {
  if (mode == "fail") {
    std::fputs("starting\nwendrix: cannot open the X display \":99\"\n", stderr);
    std::_Exit(3);
  }
  if (mode == "mute") {
    std::this_thread::sleep_for(5s);
    std::_Exit(0);
  }
  const char* path = std::getenv(kSocket);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path ? path : "", sizeof(address.sun_path) - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 4) != 0)
    std::_Exit(1);
  std::printf("serving\n");
  std::fflush(stdout);
  const int client = ::accept(fd, nullptr, nullptr);
  char buffer[256];
  while (::read(client, buffer, sizeof(buffer)) > 0) {
  }
  (void)!::write(client, "OK\n", 3);
  ::close(client);
  ::unlink(path);
  std::_Exit(0);
}

[[maybe_unused]] const bool kActedAsAgent = [] {
  if (const char* mode = std::getenv(kMode)) actAsAgent(mode);
  return false;
}();

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AgentStartTest : public ::testing::Test {
 protected:
  BackgroundAgent agent(const std::string& mode) {
    environment.set(kMode, mode);
    environment.set(kSocket, socket.string());
    return {base::executablePath().value(), temp.path() / "state" / "app.Wendrix" / "agent.log",
            socket, temp.path() / "agent.lock"};
  }

  support::TempDir temp{"wendrix-start"};
  std::filesystem::path socket = temp.path() / "agent.socket";
  support::ScopedEnvironment environment;
};

TEST_F(AgentStartTest, ReturnsOnceTheStartedAgentAnswersWithItsOutputInItsLog) {
  const BackgroundAgent started = agent("serve");
  // An earlier log over the limit is begun anew.
  std::filesystem::create_directories(started.log.parent_path());
  std::ofstream(started.log) << std::string(2 * 1024 * 1024, 'x');
  const auto status = startAgentInBackground(started);
  ASSERT_TRUE(status.ok()) << status.error().description;
  EXPECT_EQ(readAll(started.log), "serving\n");
}

TEST_F(AgentStartTest, AStartThatFailsSaysWhyAndWhereItsOutputIs) {
  const std::string log = "; its output is in " + agent("fail").log.string();
  const std::filesystem::path missing = temp.path() / "no-such-agent";
  const auto late = [&](const std::string& limit) {
    return "the agent started in the background did not answer within " + limit +
           "; the URLs were not handed over" + log;
  };
  struct Case {
    std::string mode;
    // Another agent is starting: the started one's end is no reason to stop
    // waiting.
    bool otherStarting;
    // How long the start may take: a start that ends says so at once.
    std::chrono::milliseconds ready;
    std::string said;
  };
  const Case cases[] = {
      {"missing", false, 60s,
       "cannot start the agent " + missing.string() + ": No such file or directory"},
      {"fail", false, 60s,
       "the agent started in the background ended (exit status 3); it said \"wendrix: cannot "
       "open the X display \":99\"\"" +
           log},
      {"fail", true, 2s, late("2 s")},
      {"mute", false, 300ms, late("300 ms")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    BackgroundAgent started = agent(c.mode);
    if (c.mode == "missing") started.program = missing;
    started.ready = c.ready;
    std::optional<InstanceLock> other;
    if (c.otherStarting) other = std::move(InstanceLock::tryAcquire(started.lock).value());
    const auto status = startAgentInBackground(started);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().description, c.said);
  }
  // Each start's output is kept after the one before.
  const std::string failed = "starting\nwendrix: cannot open the X display \":99\"\n";
  EXPECT_EQ(readAll(agent("fail").log), failed + failed);
}

TEST(AgentLogTest, TheLogOfAnAgentIsInTheStateFolderNamedForItsDisplay) {
  support::ScopedEnvironment environment(
      {{"XDG_STATE_HOME", "/srv/state"}, {"XDG_RUNTIME_DIR", "/run/user/7"}});
  const InstancePaths paths = InstancePaths::fromEnvironment("app.Wendrix", ":3.0");
  EXPECT_EQ(paths.socket, "/run/user/7/app.Wendrix/agent@:3.socket");
  EXPECT_EQ(paths.log, "/srv/state/app.Wendrix/agent@:3.log");
}

}  // namespace
}  // namespace wendrix
