#include "app/handoff/agent_start.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/handoff/url_handoff.h"
#include "base/private_files.h"

namespace wendrix {
namespace {

using Clock = std::chrono::steady_clock;
using handoff_detail::deliveryError;

// A log found over this size at a start is begun anew.
constexpr off_t kLogLimit = 1024 * 1024;

// Closes its descriptor when it goes.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The last line the agent wrote, to say why its start ended.
std::string lastLine(const std::filesystem::path& log) {
  const Descriptor file(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return {};
  char buffer[4096];
  const off_t end = ::lseek(file.fd, 0, SEEK_END);
  const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof(buffer)));
  const ssize_t got = ::pread(file.fd, buffer, sizeof(buffer), from);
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
  const Descriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int report[2];
  if (input.fd < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    return handoff_detail::systemError("cannot start the agent " + program.string());
  }
  const Descriptor reading(report[0]);
  Descriptor writing(report[1]);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only calls that are safe after a fork.
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(input.fd, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    // Descriptors the caller left open are not the agent's.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0], argv);
    const int error = errno;
    (void)!::write(writing.fd, &error, sizeof(error));
    ::_exit(127);
  }
  if (pid < 0) return handoff_detail::systemError("cannot start the agent " + path);
  ::close(std::exchange(writing.fd, -1));
  // The pipe closes at the exec; it carries errno when the exec failed.
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(reading.fd, &error, sizeof(error))) < 0 && errno == EINTR) {
  }
  if (got == sizeof(error)) {
    ::waitpid(pid, nullptr, 0);
    return deliveryError(error, "cannot start the agent " + path + ": " + std::strerror(error));
  }
  return pid;
}

// Whether an agent holds the lock at `path`: one is starting or serving.
bool lockHeld(const std::filesystem::path& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return file.fd >= 0 && ::flock(file.fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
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
    return deliveryError(folder.error().code, "cannot make the folder of the agent's log " +
                                                  agent.log.parent_path().string() + ": " +
                                                  folder.error().description);
  }
  const Descriptor log(
      ::open(agent.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (log.fd < 0) return handoff_detail::systemError("cannot open " + agent.log.string());
  struct stat info {};
  if (::fstat(log.fd, &info) == 0 && info.st_size > kLogLimit) (void)!::ftruncate(log.fd, 0);

  // Woken when a file appears in the socket's folder (the socket, once the
  // agent binds it) and when the agent ends.
  const Descriptor created(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (created.fd >= 0) {
    ::inotify_add_watch(created.fd, agent.socket.parent_path().c_str(), IN_CREATE | IN_MOVED_TO);
  }
  const auto deadline = Clock::now() + agent.ready;
  auto started = spawnDetached(agent.program, log.fd);
  if (!started.ok()) return started.error();
  const pid_t pid = started.value();
  const Descriptor ending(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  const auto late = [&] {
    const auto ms = agent.ready.count();
    const std::string limit =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return deliveryError(22, "the agent started in the background did not answer within " + limit +
                                 "; the URLs were not handed over" + seeLog(agent.log));
  };
  std::optional<int> ended;
  for (;;) {
    auto serving = answers(agent.socket, deadline);
    if (!serving.ok()) {
      // The probe waits for the answer until the deadline.
      if (Clock::now() >= deadline) return late();
      return deliveryError(serving.error().code,
                           "the agent started in the background refused the URLs: " +
                               serving.error().description + seeLog(agent.log));
    }
    if (serving.value()) return {};
    // The started agent ended: it failed, unless it left the start to
    // another one that holds the lock.
    if (ended && !lockHeld(agent.lock)) {
      std::string said = lastLine(agent.log);
      if (!said.empty()) said = "; it said \"" + said + "\"";
      const std::string how = WIFEXITED(*ended)
                                  ? "exit status " + std::to_string(WEXITSTATUS(*ended))
                                  : "signal " + std::to_string(WTERMSIG(*ended));
      return deliveryError(
          21, "the agent started in the background ended (" + how + ")" + said + seeLog(agent.log));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return late();
    // The socket answers refused between its bind and its listen: a short
    // tick tries again without an event.
    std::vector<pollfd> waits;
    if (created.fd >= 0) waits.push_back({created.fd, POLLIN, 0});
    if (ending.fd >= 0 && !ended) waits.push_back({ending.fd, POLLIN, 0});
    const auto tick = std::min<std::chrono::milliseconds::rep>(left.count(), 100);
    ::poll(waits.data(), waits.size(), static_cast<int>(tick));
    char events[4096];
    while (created.fd >= 0 && ::read(created.fd, events, sizeof(events)) > 0) {
    }
    int status = 0;
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = status;
  }
}

}  // namespace wendrix
