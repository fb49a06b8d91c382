/*
 * Builds and checks the newline-ended URL message, derives the per-display socket, lock and log
 * paths, and holds the single-instance lock: an exclusive flock on a lock file that notes the
 * holder's process id. A client first calls makeURLMessage, then connects to the agent's Unix
 * socket without blocking, sends the whole message, shuts its write side, and reads one answer.
 * Each of those steps has its own deadline. InstanceWatch lets a start sleep while another process
 * holds the lock: it wakes on inotify events in the folder or on the holder's pidfd. Faults come
 * back either in the delivery domain through deliveryError or in the errno domain through
 * systemError.
 */
#include "app/handoff/url_handoff.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <thread>

#include "base/errno_error.h"
#include "base/pidfd.h"
#include "base/private_files.h"
#include "base/utf8.h"
#include "base/x_display.h"
#include "platform/paths/paths.h"

namespace wendrix {
namespace {

using Clock = std::chrono::steady_clock;

// A negative descriptor means nothing is held, as in a moved-from lock, so nothing is closed;
// close's result is ignored.
void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

// The fault's enum value becomes the error code, so callers can tell faults apart by number within
// kURLDeliveryErrorDomain.
base::Error deliveryError(URLDeliveryFault fault, std::string text) {
  return base::Error(std::string(kURLDeliveryErrorDomain), static_cast<std::int64_t>(fault),
                     std::move(text));
}

namespace handoff_detail {

// Reads errno when called, so it must come straight after the failing call, before anything else
// can change errno.
base::Error systemError(const std::string& what) {
  return base::errnoError(what, errno);
}

base::Result<sockaddr_un> socketAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must also hold the terminating NUL, so the text may be at most sizeof(sun_path) - 1
  // bytes; with a 108-byte sun_path, 107 characters fit and 108 fail.
  if (text.empty() || text.size() >= sizeof(address.sun_path)) {
    return deliveryError(URLDeliveryFault::socketPathTooLong, "socket path too long: " + text);
  }
  // The + 1 copies the NUL as well.
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

}  // namespace handoff_detail

using handoff_detail::socketAddress;
using handoff_detail::systemError;

// --- messages -----------------------------------------------------------------

base::Result<std::vector<std::string>> parseURLMessage(std::string_view message,
                                                       const URLMessageLimits& limits) {
  // The size is checked first, so an oversized message is refused without scanning it.
  if (message.size() > limits.maxBytes) {
    return deliveryError(URLDeliveryFault::messageTooLong,
                         "message longer than " + std::to_string(limits.maxBytes) + " bytes");
  }
  // An empty message is valid and carries no URL.
  if (message.empty()) return std::vector<std::string>();
  // Because the message must end in '\n', find below never returns npos: every line, the last one
  // included, has its end.
  if (message.back() != '\n') {
    return deliveryError(URLDeliveryFault::messageUnended, "message does not end with a line end");
  }
  if (!base::isValidUtf8(message))
    return deliveryError(URLDeliveryFault::messageNotUTF8, "message is not UTF-8");
  std::vector<std::string> urls;
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t end = message.find('\n', start);
    // end - start leaves out the line end itself.
    const std::string_view line = message.substr(start, end - start);
    if (line.empty())
      return deliveryError(URLDeliveryFault::messageEmptyLine, "message holds an empty line");
    for (char c : line) {
      const auto u = static_cast<unsigned char>(c);
      // This also catches '\r' and tab; UTF-8 multibyte sequences use bytes of 0x80 and up, so
      // they pass.
      if (u < 0x20 || u == 0x7F) {
        return deliveryError(URLDeliveryFault::messageControlCharacters,
                             "message holds control characters");
      }
    }
    // The count is checked before appending: with maxURLs 64, the 64th line is taken at size 63
    // and the 65th line fails.
    if (urls.size() == limits.maxURLs) {
      return deliveryError(URLDeliveryFault::messageTooManyURLs,
                           "message holds more than " + std::to_string(limits.maxURLs) + " URLs");
    }
    urls.emplace_back(line);
    // After the last line, start equals message.size(), which ends the loop.
    start = end + 1;
  }
  return urls;
}

base::Result<std::string> makeURLMessage(const std::vector<std::string>& urls,
                                         const URLMessageLimits& limits) {
  std::string message;
  for (const std::string& url : urls) {
    // A line end would split one URL into two lines, and an empty URL would make an empty line,
    // which the parser refuses.
    if (url.empty() || url.find('\n') != std::string::npos) {
      return deliveryError(URLDeliveryFault::unsendableURL, "a URL is empty or holds a line end");
    }
    message += url + "\n";
  }
  // Runs the agent's own checks (length, UTF-8, control characters, count) before anything is
  // sent; the parsed URLs themselves are thrown away.
  auto checked = parseURLMessage(message, limits);
  if (!checked.ok()) return checked.error();
  return message;
}

// --- paths and the instance lock ----------------------------------------------

InstancePaths InstancePaths::in(const std::filesystem::path& folder, std::string_view display) {
  // Every character other than alphanumerics and ":.-_" becomes '_', so an identity holding '/'
  // cannot reach outside `folder`.
  std::string name = "agent";
  if (!display.empty()) {
    name += "@";
    // A file name: a character a host name may not hold stands as "_".
    for (char c : base::displayIdentity(display)) {
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' ||
                         c == '-' || c == '_';
      name += plain ? c : '_';
    }
  }
  // All three files share one stem, so a display's socket, lock and log differ only in their
  // suffix.
  return InstancePaths{folder, folder / (name + ".socket"), folder / (name + ".lock"),
                       folder / (name + ".log")};
}

InstancePaths InstancePaths::fromEnvironment(std::string_view bundleId, std::string_view display) {
  const auto runtime = platform::paths::runtimeDirectory();
  // The /tmp fallback puts the effective uid in the folder name, so users do not share one folder.
  InstancePaths paths = runtime ? in(*runtime / bundleId, display)
                                : in(std::filesystem::path("/tmp") / (std::string(bundleId) + "-" +
                                                                      std::to_string(::geteuid())),
                                     display);
  // Only the log moves to the state home, and it keeps its file name.
  paths.log = platform::paths::stateHome() / bundleId / paths.log.filename();
  return paths;
}

base::Status InstancePaths::preparePrivateFolder() const {
  if (auto made = base::createPrivateDirectories(folder); !made.ok()) return made.error();
  struct stat info {};
  // lstat does not follow a symlink, so a link at `folder` fails the S_ISDIR test instead of
  // passing as its target.
  if (::lstat(folder.c_str(), &info) != 0) return systemError("cannot read " + folder.string());
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return deliveryError(URLDeliveryFault::folderNotPrivate,
                         folder.string() + " is not a folder of this user");
  }
  // chmod runs only when any group or other permission bit is set.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return systemError("cannot make " + folder.string() + " private");
  }
  return {};
}

base::Result<std::optional<InstanceLock>> InstanceLock::tryAcquire(
    const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symlink at the lock path, and O_CREAT lets the first start make the file
  // with mode 0600.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return systemError("cannot open " + path.string());
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    // EWOULDBLOCK means another process holds the lock, which is an empty result rather than an
    // error; errno is restored after close so that systemError reports the flock failure.
    if (error == EWOULDBLOCK) return std::optional<InstanceLock>();
    errno = error;
    return systemError("cannot lock " + path.string());
  }
  // Best effort: the lock holds without the note.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first keeps a shorter id from leaving digits of an older, longer one behind.
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
  return std::optional<InstanceLock>(InstanceLock(fd));
}

namespace {

// Whether a process holds the lock of the open lock file `file`; asked with
// a shared lock, which no other asker's blocks.
bool lockHeldAt(const base::UniqueFd& file) {
  // If the file cannot be opened, the descriptor is -1 and the answer is false; on a free lock the
  // shared flock succeeds and is dropped when `file` closes.
  return file.get() >= 0 && ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace

bool InstanceLock::held(const std::filesystem::path& path) {
  // The temporary UniqueFd closes at the end of this statement, which releases any shared lock it
  // took.
  return lockHeldAt(base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

std::optional<pid_t> InstanceLock::holder(const std::filesystem::path& path) {
  const base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!lockHeldAt(file)) return std::nullopt;
  // Up to 31 bytes are read, so the buffer always stays NUL-terminated.
  char note[32] = {};
  const ssize_t got = ::pread(file.get(), note, sizeof(note) - 1, 0);
  char* end = nullptr;
  const long pid = got > 0 ? std::strtol(note, &end, 10) : 0;
  // A note counts only as digits followed by '\n': "1234\n" gives 1234, while an empty file or a
  // note still being written gives none.
  if (pid <= 0 || end == note || *end != '\n') return std::nullopt;
  return static_cast<pid_t>(pid);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    closeQuietly(fd_);
    // `other` is left holding -1, so its destructor closes nothing.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  closeQuietly(fd_);
}

// --- waiting for the instance ---------------------------------------------------

InstanceWatch::InstanceWatch(const std::filesystem::path& folder, std::filesystem::path lock)
    : changes_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), lock_(std::move(lock)) {
  // When inotify or the watch cannot be set up, changes_ is closed and wait falls back to checking
  // every 100 ms.
  if (changes_.get() >= 0 &&
      ::inotify_add_watch(changes_.get(), folder.c_str(),
                          IN_CREATE | IN_ATTRIB | IN_MODIFY | IN_DELETE) < 0) {
    changes_.close();
  }
}

bool InstanceWatch::wait(Clock::time_point deadline, int other) {
  std::vector<pollfd> waits;
  if (changes_.get() >= 0) waits.push_back({changes_.get(), POLLIN, 0});
  if (other >= 0) waits.push_back({other, POLLIN, 0});
  // Without an event for every change, the caller looks again now and then.
  bool blind = changes_.get() < 0;
  base::UniqueFd holderEnd;
  // A pidfd becomes readable when its process ends, so the holder's exit wakes the poll.
  if (const auto pid = InstanceLock::holder(lock_)) {
    if (auto pidfd = base::openPidfd(*pid); pidfd.ok()) holderEnd = std::move(pidfd.value());
  }
  if (holderEnd.get() >= 0) {
    waits.push_back({holderEnd.get(), POLLIN, 0});
  } else if (InstanceLock::held(lock_)) {
    // Held by a process that noted no id yet (its note is a change in the
    // folder) or whose end cannot be followed.
    blind = true;
  } else if (other < 0) {
    // Free, and not for a process the caller waits for: the caller's to take.
    return true;
  }
  for (;;) {
    // Rounding up turns a remainder under 1 ms into a 1 ms wait rather than a poll with timeout 0
    // that would spin.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    const auto timeout =
        blind ? std::min<std::chrono::milliseconds::rep>(left.count(), 100) : left.count();
    const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(timeout));
    if (ready < 0 && errno == EINTR) continue;
    // When not blind, the timeout was everything left, so zero ready means the deadline came; the
    // loop then returns false.
    if (ready == 0 && !blind) continue;
    char events[4096];
    // Drains the queued inotify events, so the next call does not wake for changes already seen;
    // the read is non-blocking and stops once the queue is empty.
    while (changes_.get() >= 0 && ::read(changes_.get(), events, sizeof(events)) > 0) {
    }
    // Any readiness counts as a change, and so does a poll failure other than EINTR; a blind
    // timeout returns here too.
    return true;
  }
}

// --- the client -----------------------------------------------------------------

namespace {

// Connects without blocking: a full backlog answers EAGAIN at once, so the
// connect is tried again until the deadline.
base::Result<bool> connectWithin(int fd, const sockaddr_un& address,
                                 const std::filesystem::path& socket, Clock::time_point deadline) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      return true;
    }
    // With no socket file, or a file that nobody listens on, false tells the caller that no
    // instance serves.
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    if (errno != EAGAIN && errno != EINTR) {
      return systemError("cannot connect to " + socket.string());
    }
    if (Clock::now() >= deadline) {
      return deliveryError(URLDeliveryFault::connectLate,
                           "the running instance does not take connections (busy or "
                           "stuck); the URLs were not delivered");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// An answer the agent left before it closed (it turns a client away before
// reading its message).
std::string pendingAnswer(int fd) {
  std::string reply;
  char buffer[256];
  ssize_t got = 0;
  // MSG_DONTWAIT takes only what is already queued; the size check runs before each further recv,
  // so up to 4096 + 255 bytes can be read.
  while ((got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0 && reply.size() < 4096)
    reply.append(buffer, static_cast<std::size_t>(got));
  return reply;
}

// True once the agent carried the URLs out, false when it is quitting and
// took none.
base::Result<bool> readAnswer(const std::string& reply) {
  // Only exact matches count: "OK" without its line end falls through to noAnswer.
  if (reply == "OK\n") return true;
  if (reply == kQuittingAnswer) return false;
  if (reply.starts_with("ERR ")) {
    // The agent's reason names each URL that failed, or why it refused them.
    return deliveryError(URLDeliveryFault::refused, reply.substr(4, reply.find('\n') - 4));
  }
  return deliveryError(URLDeliveryFault::noAnswer,
                       "the running instance gave no answer; it may still carry the URLs out");
}

}  // namespace

base::Result<bool> sendURLsToInstance(const std::filesystem::path& socket,
                                      const std::vector<std::string>& urls,
                                      URLClientDeadlines deadlines,
                                      const URLMessageLimits& limits) {
  // The message is built and checked before a socket exists, so an unsendable list fails without
  // contacting the agent.
  auto message = makeURLMessage(urls, limits);
  if (!message.ok()) return message.error();
  const auto address = socketAddress(socket);
  if (!address.ok()) return address.error();

  // A non-blocking socket keeps connect, send and recv from waiting past their deadlines.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return systemError("cannot make a socket");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  auto connected = connectWithin(fd, *address, socket, Clock::now() + deadlines.connect);
  // Passes on either false (no listener) or the error unchanged.
  if (!connected.ok() || !connected.value()) return connected;

  auto waitFor = [&](short events, Clock::time_point deadline) -> bool {
    for (;;) {
      // duration_cast truncates, so less than 1 ms left counts as 0 and ends the wait.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, events, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  };

  // The send deadline covers the whole message, not each chunk.
  const auto sendDeadline = Clock::now() + deadlines.send;
  std::string_view pending = *message;
  while (!pending.empty()) {
    if (!waitFor(POLLOUT, sendDeadline)) {
      return deliveryError(URLDeliveryFault::sendLate,
                           "the running instance did not take the URLs in time; it may still "
                           "carry them out");
    }
    const ssize_t sent = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) {
        // Turned away before the message was read: its answer says why.
        if (const std::string reply = pendingAnswer(fd); reply.starts_with("ERR ")) {
          return readAnswer(reply);
        }
      }
      return systemError("cannot send the URLs");
    }
    // After a partial send, only the bytes not yet taken remain pending.
    pending.remove_prefix(static_cast<std::size_t>(sent));
  }
  ::shutdown(fd, SHUT_WR);

  // The write side was shut just before, which marks the end of the message for the agent; the
  // answer deadline starts only once everything is sent.
  const auto answerDeadline = Clock::now() + deadlines.answer;
  std::string reply;
  char buffer[256];
  for (;;) {
    if (!waitFor(POLLIN, answerDeadline)) {
      return deliveryError(URLDeliveryFault::answerLate,
                           "the running instance did not answer in time; it may still carry "
                           "the URLs out");
    }
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      // A reset before any byte of an answer means the agent may hold the URLs without having
      // replied.
      if (errno == ECONNRESET && reply.empty()) {
        return deliveryError(URLDeliveryFault::closedUnanswered,
                             "the running instance closed the connection unanswered (it is "
                             "busy or ending); it may still carry the URLs out");
      }
      // A reset after part of an answer leaves readAnswer to judge what arrived.
      if (errno == ECONNRESET) break;
      return systemError("cannot read the answer");
    }
    if (got == 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
    // The reply is capped; a cut reply still matches only if it begins with "ERR ".
    if (reply.size() > 4096) break;
  }
  return readAnswer(reply);
}

}  // namespace wendrix
