// Starting the agent in the background: this test program stands in for the
// agent (run again with WENDRIX_FAKE_AGENT set, it acts before any test).

#include "app/handoff/agent_start.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/handoff/url_handoff.h"
#include "base/errno_error.h"
#include "base/executable_path.h"
#include "support/program_process.h"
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
  // As the agent does, it makes the socket private once it listens: the
  // change a start waits for.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 4) != 0 || ::chmod(address.sun_path, 0600) != 0)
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

// A process that holds the instance lock (noting its id there, as an agent
// does) until ended.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& lock) {
    int held[2];
    if (::pipe(held) != 0 || ::pipe(gate_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(held[0]);
      ::close(gate_[1]);
      auto taken = InstanceLock::tryAcquire(lock);
      const char byte = taken.ok() && taken.value() ? 1 : 0;
      (void)!::write(held[1], &byte, 1);
      char ignored;
      while (::read(gate_[0], &ignored, 1) > 0) {
      }
      std::_Exit(0);
    }
    ::close(held[1]);
    ::close(gate_[0]);
    char byte = 0;
    holds_ = pid_ > 0 && ::read(held[0], &byte, 1) == 1 && byte == 1;
    ::close(held[0]);
  }
  ~LockHolder() { end(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool holds() const { return holds_; }
  // Ends it and waits for its end.
  void end() {
    if (pid_ <= 0) return;
    ::close(gate_[1]);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int gate_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool holds_ = false;
};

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
  struct Case {
    std::string mode;
    // How long the start may take: a start that ends says so at once.
    std::chrono::milliseconds ready;
    std::string domain;
    std::int64_t code;
    std::string said;
  };
  const std::string delivery(kURLDeliveryErrorDomain);
  const Case cases[] = {
      {"missing", 60s, std::string(base::kErrnoDomain), ENOENT,
       "cannot start the agent " + missing.string() + ": No such file or directory"},
      {"fail", 60s, delivery, static_cast<std::int64_t>(URLDeliveryFault::agentEnded),
       "the agent started in the background ended (exit status 3); it said \"wendrix: cannot "
       "open the X display \":99\"\"" +
           log},
      {"mute", 300ms, delivery, static_cast<std::int64_t>(URLDeliveryFault::agentLate),
       "the agent started in the background did not answer within 300 ms; the URLs were not "
       "handed over" +
           log},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    BackgroundAgent started = agent(c.mode);
    if (c.mode == "missing") started.program = missing;
    started.ready = c.ready;
    const auto status = startAgentInBackground(started);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), base::Error(c.domain, c.code, c.said));
  }
  // A failed start's output is kept after an earlier one's.
  const std::string failed = "starting\nwendrix: cannot open the X display \":99\"\n";
  std::ofstream(agent("fail").log, std::ios::app) << "earlier\n";
  ASSERT_FALSE(startAgentInBackground(agent("fail")).ok());
  EXPECT_EQ(readAll(agent("fail").log), failed + "earlier\n" + failed);
}

// Another agent holds the lock (one that is quitting): the started agent's
// end is no reason to stop waiting; the other's end without an agent
// serving is.
TEST_F(AgentStartTest, AStartWaitsForTheAgentThatHoldsTheLockToEnd) {
  const BackgroundAgent started = agent("fail");
  LockHolder other(started.lock);
  ASSERT_TRUE(other.holds());
  auto status = std::async(std::launch::async, [&] { return startAgentInBackground(started); });
  // The started agent has said why it ends.
  ASSERT_TRUE(support::eventually([&] { return readAll(started.log).ends_with("\":99\"\n"); }));
  EXPECT_EQ(status.wait_for(0s), std::future_status::timeout)
      << "returned while another agent holds the lock";
  other.end();
  const auto ended = status.get();
  ASSERT_FALSE(ended.ok());
  EXPECT_TRUE(ended.error().is(kURLDeliveryErrorDomain,
                               static_cast<std::int64_t>(URLDeliveryFault::agentEnded)))
      << ended.error();
  EXPECT_NE(ended.error().description.find("exit status 3"), std::string::npos) << ended.error();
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
