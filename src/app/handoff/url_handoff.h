#pragma once

// The client side of handing "wendrix:" URLs to the running agent of the
// user's X display, with the paths and the lock that make one instance per
// display: all a program needs that only forwards URLs (no main loop, no
// interface).
// app/url_delivery.h has the agent's side and the message format.

#include <sys/types.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"

namespace wendrix {

inline constexpr std::string_view kURLDeliveryErrorDomain = "Wendrix.URLDelivery";

// Why URLs were not handed over: the codes of kURLDeliveryErrorDomain. A
// system call that failed gives an error of base::kErrnoDomain instead, with
// the errno value as its code.
enum class URLDeliveryFault : std::int64_t {
  // The message breaks its format or limits.
  messageTooLong = 1,
  messageUnended = 2,
  messageNotUTF8 = 3,
  messageEmptyLine = 4,
  messageControlCharacters = 5,
  messageTooManyURLs = 6,
  // The instance's folder is not this user's private one.
  folderNotPrivate = 7,
  socketPathTooLong = 8,
  // The agent did not take the whole message before the send deadline.
  sendLate = 9,
  // The agent answered with a reason: a URL failed or it refused them.
  refused = 10,
  // It closed without an answer the client understands.
  noAnswer = 11,
  // A URL that no message can carry (empty, or holding a line end).
  unsendableURL = 12,
  // Its backlog stayed full until the connect deadline.
  connectLate = 13,
  // It reset the connection before answering.
  closedUnanswered = 14,
  // It took the URLs but did not answer before the answer deadline.
  answerLate = 15,
  // An agent started in the background ended without serving, or did not
  // answer in time.
  agentEnded = 21,
  agentLate = 22,
};

base::Error deliveryError(URLDeliveryFault fault, std::string text);

// The answer of an agent that is quitting to a client whose URLs it has not
// taken: no agent serves them, the next one will. ("ERR " so that an older
// client shows the reason.)
inline constexpr std::string_view kQuittingAnswer =
    "ERR quitting: the agent is quitting and did not take the URLs\n";

struct URLMessageLimits {
  // Bytes of one message, line ends included.
  std::size_t maxBytes = 64 * 1024;
  std::size_t maxURLs = 64;
  // How long a client may take from connecting to the end of its message.
  std::chrono::nanoseconds deadline = std::chrono::seconds(5);
  // Clients served at once; more are turned away.
  std::size_t maxClients = 16;
};

// The URLs of a message; fails on a message over the limits, one that is not
// UTF-8, holds control characters or empty lines, or does not end in "\n".
base::Result<std::vector<std::string>> parseURLMessage(std::string_view message,
                                                       const URLMessageLimits& limits = {});
// The message for `urls` (checked as the agent will check it).
base::Result<std::string> makeURLMessage(const std::vector<std::string>& urls,
                                         const URLMessageLimits& limits = {});

// The folder, socket and lock of the instance that serves one X display of
// the user: each display has its own agent, so that a command acts on the
// windows of the display it comes from.
struct InstancePaths {
  std::filesystem::path folder;
  std::filesystem::path socket;
  // Holds the process id of the agent while it runs.
  std::filesystem::path lock;
  // Where an agent started in the background writes its output.
  std::filesystem::path log;

  // Below $XDG_RUNTIME_DIR/<bundleId>/; without XDG_RUNTIME_DIR, below
  // /tmp/<bundleId>-<uid>/. The log is in $XDG_STATE_HOME/<bundleId>/, so
  // that it outlives the session.
  static InstancePaths fromEnvironment(std::string_view bundleId, std::string_view display);
  // "agent@<display identity>.socket", ".lock" and ".log" in `folder`
  // ("agent.socket", ... without a display).
  static InstancePaths in(const std::filesystem::path& folder, std::string_view display = {});

  // Makes the folder (0700) when missing; fails when it is not a folder of
  // this user that only this user may enter.
  base::Status preparePrivateFolder() const;
};

// Held by the instance that serves the session: an exclusive lock on the
// instance's lock file, released when destroyed (or when the process ends).
class InstanceLock {
 public:
  // The lock, or none when another process holds it. The file then holds
  // this process's id, so that a user (or a test) finds the agent.
  static base::Result<std::optional<InstanceLock>> tryAcquire(const std::filesystem::path& path);
  // Whether a process holds the lock at `path`.
  static bool held(const std::filesystem::path& path);
  // The process that holds it, by the id it noted in the file; none when
  // the lock is free or holds no note yet.
  static std::optional<pid_t> holder(const std::filesystem::path& path);

  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What a start waits for while another process holds the instance's lock
// (an agent that is starting or quitting): a file that appears or changes in
// the instance's folder (the socket is made private once its agent listens;
// a new holder notes its id in the lock) and the end of the lock's holder.
class InstanceWatch {
 public:
  // The folder must exist.
  InstanceWatch(const std::filesystem::path& folder, std::filesystem::path lock);

  // Returns true once one of those happened since the last call (at once
  // when it did meanwhile) or `other` (a descriptor, or -1) is readable, so
  // that the caller looks again; false once `deadline` has passed. Without
  // `other`, a free lock returns at once: the caller may take it. Where an
  // event cannot be had (no inotify, a holder without a note or a pidfd) it
  // returns every 100 ms.
  bool wait(std::chrono::steady_clock::time_point deadline, int other = -1);

 private:
  base::UniqueFd changes_;
  std::filesystem::path lock_;
};

// How long each step of a client may take.
struct URLClientDeadlines {
  // Until the instance takes the connection (its backlog may be full).
  std::chrono::milliseconds connect = std::chrono::seconds(5);
  // Until the whole message is sent.
  std::chrono::milliseconds send = std::chrono::seconds(5);
  // Until the answer, which comes once the URLs are carried out: long enough
  // for a restore that runs into its own time limit.
  std::chrono::milliseconds answer = std::chrono::seconds(45);
};

// Sends `urls` to the instance listening at `socket`. True once it carried
// every one out, false when none listens there (or the one there is quitting
// and took none); an error with the reason when it refused them, one failed,
// or a step ran past its deadline (after the message went out, the error
// says that the URLs may still be carried out).
base::Result<bool> sendURLsToInstance(const std::filesystem::path& socket,
                                      const std::vector<std::string>& urls,
                                      URLClientDeadlines deadlines = {},
                                      const URLMessageLimits& limits = {});

// Shared with the agent's side of the socket.
namespace handoff_detail {
// `what` and the reason errno gives, in base::kErrnoDomain.
base::Error systemError(const std::string& what);
// The address of the socket at `path`, or the error of a path too long for
// one.
base::Result<sockaddr_un> socketAddress(const std::filesystem::path& path);
}  // namespace handoff_detail

}  // namespace wendrix
