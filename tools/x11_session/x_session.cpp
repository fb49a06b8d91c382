#include "x11_session/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/loaded_machine.h"

namespace x11test {

namespace {

using Clock = std::chrono::steady_clock;

using support::kLoadedMachine;

// A session-bus address no D-Bus client connects to, nor starts a bus for.
constexpr const char* kNoBus = "disabled:";

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// fork + exec with extra environment; the child dies with the test program.
// `keepFd` stays open in the child; `stdoutFd` (or /dev/null) becomes its
// standard output.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int keepFd = -1, int stdoutFd = -1) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  const int devNull = ::open("/dev/null", O_RDWR);
  ::dup2(stdoutFd >= 0 ? stdoutFd : devNull, 1);
  ::dup2(devNull, 2);
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keepFd) ::close(fd);
  }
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

void stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Bounded: SIGKILL when it has not ended in time. A window manager lets go
  // of its windows as it ends, which takes a while on a loaded machine.
  const auto deadline = Clock::now() + kLoadedMachine;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    ::poll(nullptr, 0, 5);
  }
  pid = -1;
}

// Reads a line from `fd` within `timeout`; `buffer` keeps what was read
// beyond it for the next call. Empty when none came in time.
std::string readLine(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (buffer.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[64];
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n <= 0) return "";
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t end = buffer.find('\n');
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  return line;
}

bool wmPresent(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  auto read = [&](Window w) -> Window {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window result = None;
    if (XGetWindowProperty(display, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1) {
      result = *reinterpret_cast<Window*>(data);
    }
    if (data) XFree(data);
    return result;
  };
  int (*old)(Display*, XErrorEvent*) = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window w = read(DefaultRootWindow(display));
  const bool present = w != None && read(w) == w;
  XSync(display, False);
  XSetErrorHandler(old);
  return present;
}

std::vector<Window> clientList(Display* display) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<Window> list;
  if (XGetWindowProperty(display, DefaultRootWindow(display),
                         XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* windows = reinterpret_cast<const Window*>(data);
    list.assign(windows, windows + count);
  }
  if (data) XFree(data);
  return list;
}

bool inClientList(Display* display, Window window) {
  const auto list = clientList(display);
  return std::find(list.begin(), list.end(), window) != list.end();
}

// Waits (bounded) for `done`, woken by the root's property changes.
bool waitOnRoot(Display* display, Clock::time_point deadline, const std::function<bool()>& done) {
  while (!done()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long>(left, 50)));
  }
  return true;
}

std::vector<std::string> windowManagerCommand(const std::string& name) {
  if (name == "openbox") return {"openbox", "--sm-disable"};
  return {name};
}

// Starts the window manager and waits (bounded) until it manages new windows.
// Its check property comes early in its start, and a window mapped before it
// is fully up can be lost, so a probe window is mapped (again, until it is
// managed) and must show up in _NET_CLIENT_LIST.
pid_t startManager(const std::string& name, const std::string& manager,
                   const std::vector<std::string>& env, std::chrono::milliseconds timeout) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) return -1;
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, PropertyChangeMask);
  const pid_t pid = spawn(windowManagerCommand(manager), env);
  const auto deadline = Clock::now() + timeout;
  bool ready = waitOnRoot(display, deadline, [&] { return wmPresent(display); });
  if (ready) {
    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
    auto lastMap = Clock::time_point();
    ready = waitOnRoot(display, deadline, [&] {
      if (inClientList(display, probe)) return true;
      if (Clock::now() - lastMap > std::chrono::milliseconds(100)) {
        XMapWindow(display, probe);
        XFlush(display);
        lastMap = Clock::now();
      }
      return false;
    });
    XDestroyWindow(display, probe);
    XSync(display, False);
    ready = ready && waitOnRoot(display, deadline, [&] { return !inClientList(display, probe); });
  }
  XCloseDisplay(display);
  return ready ? pid : -pid;
}

}  // namespace

std::string XSession::defaultWindowManager() {
  const char* chosen = std::getenv("WENDRIX_TEST_WM");
  return chosen && *chosen ? chosen : "openbox";
}

XSession& XSession::shared() {
  static XSession session;
  static bool started = false;
  if (!started) {
    started = true;
    session.start();
  }
  return session;
}

// Starts the program `argv(fd)` names, which writes one line to the
// descriptor `fd` once it is ready; answers it with that line in `line`, or
// -1 (stopped) when no line came in time.
pid_t spawnAnnouncing(const std::function<std::vector<std::string>(const std::string&)>& argv,
                      std::string& line) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = spawn(argv(std::to_string(fds[1])), {}, fds[1]);
  ::close(fds[1]);
  std::string buffer;
  line = readLine(fds[0], buffer, kLoadedMachine);
  ::close(fds[0]);
  if (line.empty()) {
    stopProcess(pid);
    return -1;
  }
  return pid;
}

pid_t startServer(std::string& display) {
  std::string number;
  // -noreset: a test that stops the window manager leaves the server with no
  // client for a moment, and a reset then would refuse the next connection.
  const pid_t server = spawnAnnouncing(
      [](const std::string& fd) -> std::vector<std::string> {
        return {"Xvfb",         "-displayfd", fd,    "-screen", "0",
                "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
      },
      number);
  if (server < 0) return -1;
  display = ":" + number;
  return server;
}

void XSession::start() {
  manager_ = defaultWindowManager();
  const std::string& manager = manager_;
  if (!onPath("Xvfb") || !onPath(manager)) {
    problem_ = "Xvfb or " + manager + " is not installed (scripts/setup installs both)";
    return;
  }
  char dir[] = "/tmp/wendrix-x11-XXXXXX";
  if (::mkdtemp(dir)) configHome_ = dir;
  startBus();
  server_ = startServer(display_);
  if (server_ < 0) {
    problem_ = "Xvfb did not start";
    stop();
    return;
  }
  if (!startWindowManager()) {
    problem_ = manager + " did not start on " + display_;
    stop();
    return;
  }
  available_ = true;
}

// A session bus without activatable services (nothing it starts outlives the
// session), on a socket in the session's folder.
void XSession::startBus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
  if (configHome_.empty() || !onPath("dbus-daemon")) return;
  const std::string config = configHome_ + "/session-bus.conf";
  const std::string socket = configHome_ + "/session-bus";
  std::ofstream(config) << "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path="
                        << socket
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  std::string address;
  const pid_t bus = spawnAnnouncing(
      [&](const std::string& fd) -> std::vector<std::string> {
        return {"dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + config,
                "--print-address=" + fd};
      },
      address);
  if (bus < 0) return;
  bus_ = bus;
  busSocket_ = socket;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

bool XSession::startWindowManager() {
  wm_ =
      startManager(display_, manager_,
                   {"DISPLAY=" + display_, "XDG_CONFIG_HOME=" + configHome_, "HOME=" + configHome_},
                   kLoadedMachine);
  if (wm_ >= 0) return true;
  wm_ = -wm_;
  return false;
}

void XSession::stopWindowManager() {
  stopProcess(wm_);
  // The server ends the window manager's connection, and with it its check
  // window, a moment after its process ends: gone once the server says so.
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return;
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  waitOnRoot(display, Clock::now() + kLoadedMachine, [&] { return !wmPresent(display); });
  XCloseDisplay(display);
}

bool XSession::useWindowManager(const std::string& name) {
  if (name == manager_ && wm_ > 0) return true;
  if (!onPath(name)) return false;
  stopWindowManager();
  manager_ = name;
  return startWindowManager();
}

bool XSession::waitForClientCount(std::size_t count, std::chrono::milliseconds timeout) {
  Display* display = XOpenDisplay(display_.c_str());
  if (!display) return false;
  XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
  const bool listed = waitOnRoot(display, Clock::now() + timeout,
                                 [&] { return clientList(display).size() == count; });
  XCloseDisplay(display);
  return listed;
}

void XSession::stop() {
  stopProcess(wm_);
  stopProcess(server_);
  stopProcess(bus_);
  busSocket_.clear();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoBus, 1);
  if (!configHome_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(configHome_, ignored);
    configHome_.clear();
  }
  available_ = false;
}

std::unique_ptr<PrivateServer> PrivateServer::start() {
  std::string display;
  const pid_t pid = startServer(display);
  if (pid < 0) return nullptr;
  return std::unique_ptr<PrivateServer>(new PrivateServer(pid, display));
}

PrivateServer::~PrivateServer() {
  kill();
}

bool PrivateServer::startWindowManager(const std::string& name) {
  if (configHome_.empty()) {
    char dir[] = "/tmp/wendrix-x11-XXXXXX";
    if (!::mkdtemp(dir)) return false;
    configHome_ = dir;
  }
  wm_ =
      startManager(display_, name,
                   {"DISPLAY=" + display_, "XDG_CONFIG_HOME=" + configHome_, "HOME=" + configHome_},
                   kLoadedMachine);
  if (wm_ >= 0) return true;
  wm_ = -wm_;
  return false;
}

void PrivateServer::kill() {
  stopProcess(wm_);
  stopProcess(pid_);
  if (!configHome_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(configHome_, ignored);
    configHome_.clear();
  }
}

std::unique_ptr<FixtureClient> FixtureClient::start(const std::vector<std::string>& arguments) {
  int fds[2];
  if (::pipe(fds) != 0) return nullptr;
  std::vector<std::string> argv{WENDRIX_X11_TEST_CLIENT};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const pid_t pid = spawn(argv, {"DISPLAY=" + XSession::shared().display()}, -1, fds[1]);
  ::close(fds[1]);
  std::unique_ptr<FixtureClient> client(new FixtureClient(pid, fds[0]));
  if (client->nextLine(kLoadedMachine) != "ready") return nullptr;
  return client;
}

FixtureClient::~FixtureClient() {
  kill();
  ::close(output_);
}

std::string FixtureClient::nextLine(std::chrono::milliseconds timeout) {
  return readLine(output_, pending_, timeout);
}

void FixtureClient::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace x11test
