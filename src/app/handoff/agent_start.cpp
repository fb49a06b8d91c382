#include "app/handoff/agent_start.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "app/handoff/url_handoff.h"
#include "base/errno_error.h"
#include "base/file_io.h"
#include "base/pidfd.h"
#include "base/private_files.h"

namespace wendrix {
namespace {

using Clock = std::chrono::steady_clock;
using handoff_detail::systemError;

// A log found over this size at a start is begun anew.
constexpr off_t kLogLimit = 1024 * 1024;

// The same failure told in other words.
base::Error retold(const base::Error& error, std::string text) {
  return base::Error(error.domain, error.code, std::move(text));
}

// The last line the agent wrote, to say why its start ended.
std::string lastLine(const std::filesystem::path& log) {
  const base::UniqueFd file(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return {};
  char buffer[4096];
  const off_t end = ::lseek(file.get(), 0, SEEK_END);
  const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof(buffer)));
  const ssize_t got = ::pread(file.get(), buffer, sizeof(buffer), from);
  if (got <= 0) return {};
  std::string text(buffer, static_cast<std::size_t>(got));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  const std::size_t start = text.rfind('\n');
  return start == std::string::npos ? text : text.substr(start + 1);
}

std::string seeLog(const std::filesystem::path& log) {
  return "; its output is in " + log.string();
}

// Starts `program` in a new session; its process id, or why it could not
// be executed.
base::Result<pid_t> spawnDetached(const std::filesystem::path& program, int log) {
  const base::UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int report[2];
  if (input.get() < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    return systemError("cannot start the agent " + program.string());
  }
  const base::UniqueFd reading(report[0]);
  base::UniqueFd writing(report[1]);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only calls that are safe after a fork.
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(input.get(), 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    // Descriptors the caller left open are not the agent's.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0], argv);
    const int error = errno;
    (void)!::write(writing.get(), &error, sizeof(error));
    ::_exit(127);
  }
  if (pid < 0) return systemError("cannot start the agent " + path);
  writing.close();
  // The pipe closes at the exec; it carries errno when the exec failed.
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(reading.get(), &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  if (got == sizeof(error)) {
    ::waitpid(pid, nullptr, 0);
    return base::errnoError("cannot start the agent " + path, error);
  }
  return pid;
}

// Whether an agent answers at `socket` now; waits at most until `deadline`
// for its answer.
base::Result<bool> answers(const std::filesystem::path& socket, Clock::time_point deadline) {
  const auto left =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
               std::chrono::milliseconds(1));
  return sendURLsToInstance(socket, {}, URLClientDeadlines{left, left, left});
}

}  // namespace

base::Status startAgentInBackground(const BackgroundAgent& agent) {
  if (auto folder = base::createPrivateDirectories(agent.log.parent_path()); !folder.ok()) {
    return retold(folder.error(), "cannot make the folder of the agent's log " +
                                      agent.log.parent_path().string() + ": " +
                                      folder.error().description);
  }
  const base::UniqueFd log(
      ::open(agent.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (log.get() < 0) return systemError("cannot open " + agent.log.string());
  struct stat info {};
  if (::fstat(log.get(), &info) == 0 && info.st_size > kLogLimit) (void)!::ftruncate(log.get(), 0);

  // Made before the start, so that no change of the instance is missed.
  InstanceWatch watch(agent.socket.parent_path(), agent.lock);
  const auto deadline = Clock::now() + agent.ready;
  auto started = spawnDetached(agent.program, log.get());
  if (!started.ok()) return started.error();
  const pid_t pid = started.value();
  // Readable once the started agent has ended (pidfds: Linux 5.3 on).
  auto ending = base::openPidfd(pid);
  if (!ending.ok()) return ending.error();

  const auto late = [&] {
    const auto ms = agent.ready.count();
    const std::string limit =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return deliveryError(URLDeliveryFault::agentLate,
                         "the agent started in the background did not answer within " + limit +
                             "; the URLs were not handed over" + seeLog(agent.log));
  };
  std::optional<int> ended;
  for (;;) {
    auto serving = answers(agent.socket, deadline);
    if (!serving.ok()) {
      // The probe waits for the answer until the deadline.
      if (Clock::now() >= deadline) return late();
      return retold(serving.error(), "the agent started in the background refused the URLs: " +
                                         serving.error().description + seeLog(agent.log));
    }
    if (serving.value()) return {};
    // The started agent ended: it failed, unless another agent holds the
    // lock (one that is starting serves soon; the end of one that is
    // quitting is waited for).
    if (ended && !InstanceLock::held(agent.lock)) {
      std::string said = lastLine(agent.log);
      if (!said.empty()) said = "; it said \"" + said + "\"";
      const std::string how = WIFEXITED(*ended)
                                  ? "exit status " + std::to_string(WEXITSTATUS(*ended))
                                  : "signal " + std::to_string(WTERMSIG(*ended));
      return deliveryError(
          URLDeliveryFault::agentEnded,
          "the agent started in the background ended (" + how + ")" + said + seeLog(agent.log));
    }
    if (!watch.wait(deadline, ended ? -1 : ending->get())) return late();
    int status = 0;
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = status;
  }
}

}  // namespace wendrix
