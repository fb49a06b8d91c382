#pragma once

// A private X session for the X11 tests and benchmarks: Xvfb on a free
// display with openbox on it (or the window manager WENDRIX_TEST_WM names), started once per
// program (the program stops it at its end), plus the fixture client program. Every wait here is
// bounded.
//
// The session has a D-Bus session bus of its own, which it sets as
// DBUS_SESSION_BUS_ADDRESS of the program (and so of what it starts): Qt's
// tray and accessibility support connect to the session bus; given no
// address they would start a bus through the desktop's tools (which outlives
// the test), given the desktop's they would talk to it. Without dbus-daemon
// the session has no bus, on purpose: an address that nothing connects to or
// starts a bus for.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace x11test {

class XSession {
 public:
  // Starts the session on first use.
  static XSession& shared();

  // Stops the shared session's window manager for a test and starts it again
  // at the end of the scope, unless the test started it itself.
  class WindowManagerAway {
   public:
    WindowManagerAway() { shared().stopWindowManager(); }
    ~WindowManagerAway() {
      if (!back_) shared().startWindowManager();
    }
    WindowManagerAway(const WindowManagerAway&) = delete;
    WindowManagerAway& operator=(const WindowManagerAway&) = delete;
    // Starts it again now; false when it does not come back in time.
    bool bringBack() { return back_ = shared().startWindowManager(); }

   private:
    bool back_ = false;
  };

  bool available() const { return available_; }
  // Why the session is not available (Xvfb or openbox missing, ...).
  const std::string& problem() const { return problem_; }
  const std::string& display() const { return display_; }
  // The socket of the session's bus; empty when it has none.
  const std::string& busSocket() const { return busSocket_; }

  // Stops and starts the window manager; start waits until it is there.
  void stopWindowManager();
  bool startWindowManager();
  // The window manager a session starts with: openbox, or the one
  // WENDRIX_TEST_WM names (icewm, which decorates windows differently).
  static std::string defaultWindowManager();
  // Runs the window manager `name` (openbox, icewm) from now on, replacing
  // the one running when it is another; false when it cannot start.
  bool useWindowManager(const std::string& name);
  const std::string& windowManager() const { return manager_; }

  // Waits until the window manager lists `count` client windows.
  bool waitForClientCount(std::size_t count, std::chrono::milliseconds timeout);

  void stop();

 private:
  void start();
  void startBus();

  bool available_ = false;
  std::string problem_;
  std::string display_;
  std::string configHome_;
  std::string manager_;
  std::string busSocket_;
  pid_t server_ = -1;
  pid_t wm_ = -1;
  pid_t bus_ = -1;
};

// An Xvfb of its own, without a window manager unless asked for one, for a
// test that ends it or needs a second display.
class PrivateServer {
 public:
  static std::unique_ptr<PrivateServer> start();
  ~PrivateServer();

  const std::string& display() const { return display_; }
  // Starts the window manager `name` (openbox, icewm) and waits until it
  // manages windows; false when it does not in time.
  bool startWindowManager(const std::string& name);
  // Ends the window manager and the server.
  void kill();

 private:
  PrivateServer(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
  pid_t pid_;
  std::string display_;
  pid_t wm_ = -1;
  std::string configHome_;
};

// One run of the fixture client (tools/x11_test_client) on the session's
// display; killed when destroyed.
class FixtureClient {
 public:
  // Starts it with `arguments` and waits until it has mapped its windows.
  static std::unique_ptr<FixtureClient> start(const std::vector<std::string>& arguments);
  ~FixtureClient();

  pid_t pid() const { return pid_; }
  void kill();
  // The next line the client printed after "ready" (a close request it got,
  // a signal it noted), waiting at most `timeout`; empty when none came.
  std::string nextLine(std::chrono::milliseconds timeout);

 private:
  FixtureClient(pid_t pid, int output) : pid_(pid), output_(output) {}
  pid_t pid_;
  int output_;
  std::string pending_;
};

}  // namespace x11test
