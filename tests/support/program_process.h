#pragma once

// A program started in a child process for tests that run the real program
// or other real programs, and waits on what they do: on the event where
// there is one (a process's end, through its pidfd).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loaded_machine.h"

namespace support {

// Polls `done` every 20 ms until it holds (true) or `timeout` passes (false).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = kLoadedMachine) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A pidfd of `pid`, -1 when it is gone (or the system has none).
// Through syscall(): this glibc's <sys/pidfd.h> declares pidfd_open without C linkage.
inline int openPidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits until the process `pid` (any process, not only a child) has ended
// or `timeout` passes; true once it has ended (a zombie not yet reaped by
// its parent has ended too). Without pidfds, polls its state in /proc.
inline bool waitUntilEnded(pid_t pid, std::chrono::milliseconds timeout) {
  const int fd = openPidfd(pid);
  if (fd < 0) {
    if (errno == ESRCH) return true;
    return eventually(
        [&] {
          char state = 0;
          const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
          FILE* in = std::fopen(stat.c_str(), "r");
          if (!in) return true;
          const bool read = std::fscanf(in, "%*d (%*[^)]) %c", &state) == 1;
          std::fclose(in);
          return !read || state == 'Z' || state == 'X';
        },
        timeout);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left, 0)));
    if (ready > 0) ended = true;
    if (ready == 0 || (ready < 0 && errno != EINTR)) break;
  }
  ::close(fd);
  return ended;
}

// Whether the process `holder` holds a pidfd of the process `pid`: it
// follows that process's end.
inline bool follows(pid_t holder, pid_t pid) {
  const std::string line = "Pid:\t" + std::to_string(pid);
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(holder) + "/fdinfo", ec)) {
    std::ifstream info(entry.path());
    for (std::string read; std::getline(info, read);) {
      if (read == line) return true;
    }
  }
  return false;
}

// A started program (argv[0] searched in PATH unless it holds a slash), with
// `env` ("NAME=value") added to the test's environment and its output
// appended to `logFile`. It dies with the test process, and is killed when
// destroyed unless it has ended. Started `StoppedAtExec`, it stays stopped
// (traced by the test) once it runs the program, before it does anything:
// a program that is starting and shows no window yet, for as long as the
// test wants.
class Process {
 public:
  enum class Start { Running, StoppedAtExec };

  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& logFile, Start start = Start::Running) {
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ > 0 && start == Start::StoppedAtExec) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_ && !WIFSTOPPED(status)) status_ = status;
    }
    if (pid_ != 0) return;
    if (start == Start::StoppedAtExec && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      ::_exit(126);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    for (int fd = 3; fd < 1024; ++fd)
      ::close(fd);
    for (const auto& e : env)
      ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ~Process() {
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the program has ended within `timeout`; it is
  // reaped then, so no process of it is left.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    if (!status_ && (timeout.count() == 0 || waitUntilEnded(pid_, timeout))) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    }
    return status_;
  }
  bool running() { return !waitForExit(std::chrono::milliseconds(0)); }
  pid_t pid() const { return pid_; }
  void terminate() { ::kill(pid_, SIGTERM); }

  // Whether the program has replaced the test's copy of itself: from then
  // on the process runs `executable` (an absolute path).
  bool runs(const std::string& executable) const {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid_) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof(target));
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == executable;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace support
