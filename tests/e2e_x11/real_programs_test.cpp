// The real program restoring programs nobody here wrote, as a new user would
// try it: three xterm windows (one with a 5-pixel X border), uxterm, xclock,
// xcalc (which does not name its process) and featherpad (whose desktop entry
// names no window class; also with its About box open at save), under the
// window manager of WENDRIX_TEST_WM.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/x_display.h"
#include "platform/defaults/file_user_defaults.h"
#include "platform/process/process_facts.h"
#include "storage/defaults_storage.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/x_server_required.h"
#include "x11_session/x_session.h"

// Last: Xlib's macros (Status, Bool) would break the headers above.
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include "app_x11/x_desktop.h"
// clang-format on

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using x11test::XSession;

class SessionEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { XSession::shared().stop(); }
};
[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

using support::eventually;
using support::follows;
using support::kLoadedMachine;
using support::Process;

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
  friend bool operator<(const Frame& a, const Frame& b) {
    return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
  }
};
std::ostream& operator<<(std::ostream& out, const Frame& f) {
  return out << f.width << "x" << f.height << "+" << f.x << "+" << f.y;
}
Frame frameOf(const Rect& r) {
  return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
          static_cast<int>(r.height)};
}

// The desktop as the test reads and changes it, through Xlib of its own.
class Screen {
 public:
  explicit Screen(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // Windows go while they are read: such a read fails and is skipped.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }

  std::vector<Window> clients() {
    std::vector<Window> list;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data && format == 32) {
      const auto* windows = reinterpret_cast<const Window*>(data);
      list.assign(windows, windows + count);
    }
    if (data) XFree(data);
    return list;
  }
  // The WM_CLASS class name: which program a window belongs to.
  std::string programOf(Window w) {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(display_, w, &hint)) {
      if (hint.res_class) out = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    return out;
  }
  std::map<std::string, std::vector<Window>> windowsByProgram() {
    std::map<std::string, std::vector<Window>> out;
    for (Window w : clients())
      out[programOf(w)].push_back(w);
    return out;
  }
  Frame frame(Window w) {
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = None;
    if (!XGetWindowAttributes(display_, w, &attributes)) return {};
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }
  bool minimized(Window w) {
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool iconic = false;
    if (XGetWindowProperty(display_, w, wmState, 0, 2, False, wmState, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      iconic = format == 32 && count >= 1 && reinterpret_cast<long*>(data)[0] == IconicState;
      XFree(data);
    }
    return iconic;
  }
  Window activeWindow() { return rootWindow("_NET_ACTIVE_WINDOW"); }
  // The window manager's check window.
  Window checkWindow() { return rootWindow("_NET_SUPPORTING_WM_CHECK"); }
  // Whether the active window stays the same for `quiet`, within `timeout`.
  bool activeWindowSettles(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    Window last = activeWindow();
    auto since = Clock::now();
    return eventually(
        [&] {
          const Window now = activeWindow();
          if (now != last) {
            last = now;
            since = Clock::now();
          }
          return Clock::now() - since >= quiet;
        },
        timeout);
  }
  void moveResize(Window w, int x, int y, unsigned width, unsigned height) {
    XMoveResizeWindow(display_, w, x, y, width, height);
    XFlush(display_);
  }
  void minimize(Window w) {
    XIconifyWindow(display_, w, DefaultScreen(display_));
    XFlush(display_);
  }
  // How many windows of the program with this WM_CLASS class are mapped,
  // with or without a window manager (whose frames hold them).
  std::size_t mappedOf(const std::string& wmClass) {
    return mappedBelow(DefaultRootWindow(display_), wmClass, 3);
  }
  // Ends the connection of the programs with these WM_CLASS classes, and
  // waits until the window manager lists none of their windows.
  bool close(const std::vector<std::string>& wmClasses) {
    auto listed = [&] {
      std::vector<Window> out;
      for (Window w : clients()) {
        if (std::find(wmClasses.begin(), wmClasses.end(), programOf(w)) != wmClasses.end())
          out.push_back(w);
      }
      return out;
    };
    for (Window w : listed())
      XKillClient(display_, w);
    XSync(display_, False);
    return eventually([&] { return listed().empty(); });
  }
  // Ends the connection of every program with a window, and waits until
  // the window manager lists none.
  bool closeAll() {
    for (Window w : clients())
      XKillClient(display_, w);
    XSync(display_, False);
    return eventually([&] { return clients().empty(); });
  }

 private:
  std::size_t mappedBelow(Window parent, const std::string& wmClass, int depth) {
    Window root = None, up = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, parent, &root, &up, &children, &count)) return 0;
    std::size_t found = 0;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, children[i], &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      const std::string program = programOf(children[i]);
      if (!program.empty()) {
        found += program == wmClass ? 1 : 0;
      } else if (depth > 1) {
        found += mappedBelow(children[i], wmClass, depth - 1);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The window a property of the root names.
  Window rootWindow(const char* property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window named = None;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                           XInternAtom(display_, property, False), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && count == 1) {
      named = *reinterpret_cast<Window*>(data);
    }
    if (data) XFree(data);
    return named;
  }

  Display* display_;
};

// The programs of the layout, by WM_CLASS class, with their bundle ids.
struct Program {
  const char* wmClass;
  const char* bundleId;
  std::size_t windows;
};
const Program kPrograms[] = {
    {"XTerm", "debian-xterm", 3},     {"UXTerm", "debian-uxterm", 1},
    {"XClock", "/usr/bin/xclock", 1}, {"XCalc", "/usr/bin/xcalc", 1},
    {"FeatherPad", "featherpad", 1},
};
// Windows outside the layout: a program started after the save, and the
// agent's own window (shown where no tray is).
const char* const kOutsider = "XEyes";
// The executables of every program the tests start, by the test or the agent.
const std::vector<std::string> kAllPrograms = {
    "/usr/bin/xterm", "/usr/bin/xclock", "/usr/bin/xcalc", "/usr/bin/xeyes", "/usr/bin/featherpad"};
bool inLayout(const std::string& wmClass) {
  return wmClass != kOutsider && wmClass != "wendrix";
}

class RealProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::shared().available()) {
      WENDRIX_NO_X_SERVER("No X session: " << XSession::shared().problem());
    }
    for (const char* program : {"xterm", "uxterm", "xclock", "xcalc", "xeyes", "featherpad"}) {
      if (std::system(("command -v " + std::string(program) + " >/dev/null").c_str()) != 0) {
        WENDRIX_NO_X_SERVER(program << " is not installed (scripts/setup installs it)");
      }
    }
    for (const char* dir : {"config", "runtime", "data"})
      std::filesystem::create_directories(home.path() / dir);
    ::chmod((home.path() / "runtime").c_str(), 0700);
    env = {"DISPLAY=" + XSession::shared().display(),
           "HOME=" + home.path().string(),
           "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
           "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(),
           "XDG_DATA_HOME=" + (home.path() / "data").string(),
           "XDG_DATA_DIRS=/usr/local/share:/usr/share",
           "XDG_CONFIG_DIRS=/nonexistent",
           "XDG_CURRENT_DESKTOP=",
           "DBUS_SESSION_BUS_ADDRESS=disabled:",
           "QT_QPA_PLATFORM=xcb"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      env.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
      const auto suppressions = home.path() / "lsan.supp";
      std::ofstream(suppressions) << "leak:libdbus-1.so\nleak:libfontconfig.so\n";
      env.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
    }
    screen = std::make_unique<Screen>(XSession::shared().display());
    ASSERT_TRUE(screen->open());
    // Windows come and go while the test reads them (a program's menus): a
    // read of one gone fails quietly rather than ending the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }

  void TearDown() override {
    if (HasFailure()) {
      std::ifstream log(logFile());
      std::cerr << "Program output:\n" << log.rdbuf() << "\n";
    }
    if (agent) {
      agent->terminate();
      EXPECT_TRUE(agent->waitForExit(kLoadedMachine)) << "the agent did not end on SIGTERM";
    }
    // The programs the agent launched outlive it: leave an empty desktop,
    // and no program still ending, to the next test, whose agent would take
    // one for a program starting.
    if (screen) {
      const std::vector<pid_t> left = programProcesses(kAllPrograms);
      EXPECT_TRUE(screen->closeAll()) << "windows are left on the desktop";
      EXPECT_TRUE(allEnded(left)) << "a program whose windows closed did not end";
    }
  }

  std::string logFile() const { return (home.path() / "wendrix.log").string(); }

  Process& start(const std::vector<std::string>& argv) {
    programs.push_back(std::make_unique<Process>(argv, env, logFile()));
    return *programs.back();
  }

  // Hands `url` to the agent (the first call starts it) and waits until the
  // client has handed it over and heard that it was carried out.
  void send(const std::string& url) {
    if (!agent) {
      // In the test's hands, so that the test ends it: a command that finds
      // no agent listening would start one in the background.
      agent = std::make_unique<Process>(std::vector<std::string>{WENDRIX_PROGRAM}, env, logFile());
      ASSERT_TRUE(eventually([&] { return agentListens(); }, 60s)) << "the agent did not start";
    }
    Process client({WENDRIX_PROGRAM, url}, env, logFile());
    const auto status = client.waitForExit(kLoadedMachine);
    ASSERT_TRUE(status) << url << ": the client did not end in " << kLoadedMachine.count()
                        << " s, though its own deadlines should have ended it";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << url;
  }

  // Whether the agent's socket is there.
  bool agentListens() const {
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(home.path() / "runtime" / "app.Wendrix", ec)) {
      if (entry.path().extension() == ".socket") return true;
    }
    return false;
  }

  struct Ended {
    std::optional<int> status;
    std::string output;
  };
  // Hands `url` to the running agent through a client of its own, and waits
  // until the client ends.
  Ended run(const std::string& url) { return run(std::vector<std::string>{url}); }
  Ended run(const std::vector<std::string>& urls) {
    const auto log = home.path() / ("client-" + std::to_string(++clients) + ".log");
    std::vector<std::string> argv = {WENDRIX_PROGRAM};
    argv.insert(argv.end(), urls.begin(), urls.end());
    Process client(argv, env, log.string());
    const auto status = client.waitForExit(kLoadedMachine);
    std::ifstream in(log);
    return {status, std::string(std::istreambuf_iterator<char>(in), {})};
  }

  // The agent's stored state, read anew.
  std::unique_ptr<DefaultsStorage> storage() {
    auto defaults =
        platform::FileUserDefaults::open(home.path() / "config" / "app.Wendrix" / "defaults.plist");
    if (!defaults.ok()) return nullptr;
    return std::make_unique<DefaultsStorage>(defaults.value(), std::nullopt);
  }
  std::vector<Layout> savedLayouts() {
    auto stored = storage();
    return stored ? stored->loadLayouts() : std::vector<Layout>{};
  }
  std::optional<Layout> layoutNamed(const std::string& name) {
    for (auto& layout : savedLayouts()) {
      if (layout.name == name) return layout;
    }
    return std::nullopt;
  }
  std::optional<Layout> save(const std::string& name) {
    send("wendrix:save?name=" + name);
    std::optional<Layout> layout;
    eventually([&] { return (layout = layoutNamed(name)).has_value(); });
    return layout;
  }

  // The live processes on the session's display that run one of
  // `executables` (absolute paths); a process that has ended but is not yet
  // reaped runs nothing.
  static std::vector<pid_t> programProcesses(const std::vector<std::string>& executables) {
    const std::string display = "DISPLAY=" + XSession::shared().display();
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::error_code linkError;
      const auto exe = std::filesystem::read_symlink(entry.path() / "exe", linkError);
      if (linkError ||
          std::find(executables.begin(), executables.end(), exe.string()) == executables.end()) {
        continue;
      }
      std::ifstream environ(entry.path() / "environ");
      for (std::string variable; std::getline(environ, variable, '\0');) {
        if (variable == display) {
          out.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
          break;
        }
      }
    }
    return out;
  }
  // Whether every process of `pids` ends (a zombie has ended), each waited
  // on through its pidfd; names those that did not.
  static bool allEnded(const std::vector<pid_t>& pids) {
    bool ended = true;
    for (pid_t pid : pids) {
      if (support::waitUntilEnded(pid, kLoadedMachine)) continue;
      ADD_FAILURE() << "process " << pid << " did not end in " << kLoadedMachine.count() << " s";
      ended = false;
    }
    return ended;
  }
  // Quits the programs with these WM_CLASS classes as a user quits them (by
  // their windows), and waits until their processes have ended, so that the
  // next step never meets one still ending.
  bool quit(const std::vector<std::string>& wmClasses,
            const std::vector<std::string>& executables) {
    const std::vector<pid_t> running = programProcesses(executables);
    if (!screen->close(wmClasses)) {
      ADD_FAILURE() << "the window manager still lists their windows";
      return false;
    }
    return allEnded(running);
  }

  // The saved frames of each program, sorted.
  static std::map<std::string, std::vector<Frame>> savedFrames(const Layout& layout) {
    std::map<std::string, std::vector<Frame>> out;
    for (const IApp& app : layout.apps) {
      auto& frames = out[app.bundleId.value_or("?")];
      for (const IWindow& w : app.windows)
        frames.push_back(frameOf(w.rect));
      std::sort(frames.begin(), frames.end());
    }
    return out;
  }
  // The frames on screen of each program of the layout, sorted, or nothing
  // for a program with a minimized window.
  std::map<std::string, std::vector<Frame>> shownFrames() {
    std::map<std::string, std::vector<Frame>> out;
    auto windows = screen->windowsByProgram();
    for (const Program& p : kPrograms) {
      auto& frames = out[p.bundleId];
      for (Window w : windows[p.wmClass]) {
        frames.push_back(screen->minimized(w) ? Frame{-1, -1, -1, -1} : screen->frame(w));
      }
      std::sort(frames.begin(), frames.end());
    }
    return out;
  }
  bool windowCountsAsSaved() {
    auto windows = screen->windowsByProgram();
    for (const Program& p : kPrograms) {
      if (windows[p.wmClass].size() != p.windows) return false;
    }
    return true;
  }

  support::TempDir home{"wendrix-e2e"};
  std::vector<std::string> env;
  std::unique_ptr<Screen> screen;
  std::vector<std::unique_ptr<Process>> programs;
  std::unique_ptr<Process> agent;
  int clients = 0;
};

bool exitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The programs of the layouts below: the first started by the agent by its
// desktop entry, the second by its path (it has none).
const std::vector<std::string> kTwoPrograms = {"XTerm", "XClock"};

// The window manager goes while the agent runs (a crash, a session that
// restarts it): commands wait, as the client is told, and nothing is
// launched or saved against the window list it emptied; once a window
// manager is back each runs once, against the windows then shown.
TEST_F(RealProgramsTest, CommandsWaitWhileTheWindowManagerIsGoneAndRunOnceItIsBack) {
  start({"xterm", "-geometry", "40x8+30+40"});
  Process& xclock = start({"xclock", "-geometry", "120x120+900+40"});
  ASSERT_TRUE(eventually([&] {
    auto windows = screen->windowsByProgram();
    return windows["XTerm"].size() == 1 && windows["XClock"].size() == 1;
  }));
  ASSERT_TRUE(save("Start"));
  xclock.terminate();
  ASSERT_TRUE(xclock.waitForExit(kLoadedMachine)) << "xclock did not end on SIGTERM";
  ASSERT_TRUE(eventually([&] { return screen->windowsByProgram()["XClock"].empty(); }));

  // Gone once the server has no window manager; the agent asks the server
  // for one at each command.
  XSession::WindowManagerAway away;
  const std::string told =
      "wendrix: no window manager is running (Wendrix needs an X11 session with an EWMH window "
      "manager); the command will run once one starts\n";
  for (const char* url : {"wendrix:restore?name=Start", "wendrix:save?name=Gone"}) {
    SCOPED_TRACE(url);
    const Ended ended = run(url);
    EXPECT_TRUE(exitedWith(ended.status, 1)) << ended.status.value_or(-1);
    EXPECT_EQ(ended.output, told);
  }
  // A launch would show by now.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(screen->mappedOf("XTerm"), 1u);
  EXPECT_EQ(screen->mappedOf("XClock"), 0u);
  EXPECT_FALSE(layoutNamed("Gone")) << "a layout was saved without a window manager";

  ASSERT_TRUE(away.bringBack());
  std::optional<Layout> gone;
  EXPECT_TRUE(eventually([&] {
    auto windows = screen->windowsByProgram();
    return windows["XClock"].size() == 1 && (gone = layoutNamed("Gone")).has_value();
  }));
  ASSERT_TRUE(gone);
  EXPECT_TRUE(std::any_of(gone->apps.begin(), gone->apps.end(),
                          [](const IApp& app) { return app.bundleId == "debian-xterm"; }))
      << gone->apps.size() << " applications saved";
  // Once each: no second launch, no second layout.
  std::this_thread::sleep_for(1500ms);
  auto windows = screen->windowsByProgram();
  EXPECT_EQ(windows["XTerm"].size(), 1u);
  EXPECT_EQ(windows["XClock"].size(), 1u);
  EXPECT_EQ(savedLayouts().size(), 2u);
}

// The frames on screen of the programs with these WM_CLASS classes, by
// bundle id, sorted.
std::map<std::string, std::vector<Frame>> framesOn(Screen& screen,
                                                   const std::vector<std::string>& wmClasses) {
  std::map<std::string, std::vector<Frame>> out;
  auto windows = screen.windowsByProgram();
  for (const Program& p : kPrograms) {
    if (std::find(wmClasses.begin(), wmClasses.end(), p.wmClass) == wmClasses.end()) continue;
    auto& frames = out[p.bundleId];
    for (Window w : windows[p.wmClass])
      frames.push_back(screen.frame(w));
    std::sort(frames.begin(), frames.end());
  }
  return out;
}

// The window manager frames every window anew: restarted to reload its
// settings, or killed and started again. It shows the windows the agent had
// placed some pixels off (the title bar's height under openbox), and may
// take a request for the place it last granted as done. Every restore after
// puts each window back to the pixel, as fast as usual; a save made as soon
// as the manager is back stores where the windows show; two restores held
// while it was gone launch a missing program once.
TEST_F(RealProgramsTest, RestoresToThePixelAfterTheWindowManagerFramesTheWindowsAnew) {
  const std::vector<std::string> placed = {"XTerm", "XClock"};
  start({"xterm", "-geometry", "40x8+30+40"});
  start({"xterm", "-bw", "5", "-geometry", "50x10+420+40"});
  start({"xclock", "-geometry", "120x120+900+40"});
  auto shownAtStart = [&] {
    auto windows = screen->windowsByProgram();
    return windows["XTerm"].size() == 2 && windows["XClock"].size() == 1;
  };
  ASSERT_TRUE(eventually(shownAtStart));
  const std::optional<Layout> start = save("Start");
  ASSERT_TRUE(start);
  const auto saved = savedFrames(*start);
  ASSERT_EQ(saved, framesOn(*screen, placed));
  Display* display = XOpenDisplay(XSession::shared().display().c_str());
  ASSERT_TRUE(display);

  // Each restore answers as usual, well before a write to the window manager
  // would time out, with every window at its saved place.
  auto restoresInPlace = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto began = Clock::now();
    const Ended ended = run("wendrix:restore?name=Start");
    [[maybe_unused]] const auto took = Clock::now() - began;
    EXPECT_TRUE(exitedWith(ended.status, 0)) << ended.output;
    EXPECT_EQ(framesOn(*screen, placed), saved);
#if !defined(__SANITIZE_ADDRESS__)
    // Not after a write's time-out (2 s). A sanitized build on a loaded
    // machine takes about that long anyway.
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
#endif
  };
  auto moveAside = [&] {
    auto windows = screen->windowsByProgram();
    for (const std::string& program : placed) {
      for (Window w : windows[program]) {
        const Frame f = screen->frame(w);
        screen->moveResize(w, f.x + 260, f.y + 345, f.width, f.height);
      }
    }
    // Every window away from its saved place.
    return eventually([&] {
      for (const auto& [id, frames] : framesOn(*screen, placed)) {
        for (const Frame& f : frames) {
          if (std::find(saved.at(id).begin(), saved.at(id).end(), f) != saved.at(id).end())
            return false;
        }
      }
      return true;
    });
  };
  ASSERT_TRUE(moveAside());
  restoresInPlace("placed by the agent");

  const bool openbox = XSession::shared().windowManager() == "openbox";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (openbox) {
      // The old check window goes; the new one may get the same id.
      const Window before = screen->checkWindow();
      XSelectInput(display, before, StructureNotifyMask);
      XSync(display, False);
      Process restart({"openbox", "--restart"}, env, logFile());
      ASSERT_TRUE(restart.waitForExit(10s));
      bool ended = false;
      ASSERT_TRUE(eventually([&] {
        while (XPending(display)) {
          XEvent event;
          XNextEvent(display, &event);
          ended = ended || (event.type == DestroyNotify && event.xdestroywindow.window == before);
        }
        return ended && screen->checkWindow() != None && shownAtStart();
      })) << "openbox did not restart";
      std::this_thread::sleep_for(2s);  // as a user restores, once the windows are back
      restoresInPlace("after openbox --restart");
    }

    // Killed with a save held: once back, the save stores where the windows
    // show.
    {
      XSession::WindowManagerAway away;
      std::this_thread::sleep_for(1s);
      EXPECT_TRUE(exitedWith(run("wendrix:save?name=Held" + std::to_string(round)).status, 1));
      ASSERT_TRUE(away.bringBack());
    }
    std::optional<Layout> held;
    ASSERT_TRUE(eventually(
        [&] { return (held = layoutNamed("Held" + std::to_string(round))).has_value(); }));
    std::this_thread::sleep_for(500ms);  // a move that followed would show by now
    // The session's probe window, mapped to see the manager back, may be
    // saved too: only the placed programs count.
    auto heldFrames = savedFrames(*held);
    std::erase_if(heldFrames, [&](const auto& entry) { return !saved.contains(entry.first); });
    EXPECT_EQ(heldFrames, framesOn(*screen, placed));
    restoresInPlace("after the manager was killed");

    // Killed with two restores held, xclock quit: once back, both run,
    // xclock is launched once and every window goes to its place.
    ASSERT_TRUE(screen->close({"XClock"}));
    {
      XSession::WindowManagerAway away;
      std::this_thread::sleep_for(1s);
      EXPECT_TRUE(exitedWith(run("wendrix:restore?name=Start").status, 1));
      EXPECT_TRUE(exitedWith(run("wendrix:restore?name=Start").status, 1));
      ASSERT_TRUE(away.bringBack());
    }
    EXPECT_TRUE(eventually([&] { return framesOn(*screen, placed) == saved; }))
        << "windows stayed off their saved places";
    std::this_thread::sleep_for(1500ms);  // a second launch would show by now
    EXPECT_EQ(screen->windowsByProgram()["XClock"].size(), 1u);
    EXPECT_EQ(framesOn(*screen, placed), saved);
    restoresInPlace("after restores held while the manager was gone");
  }
  XCloseDisplay(display);
}

// Programs that a restore has just launched, or that the user has just
// started, show no window yet, and still run: a restore that follows at
// once launches no second copy.
TEST_F(RealProgramsTest, AProgramThatShowsNoWindowYetIsNotLaunchedAgain) {
  start({"xterm", "-geometry", "40x8+30+40"});
  start({"xclock", "-geometry", "120x120+900+40"});
  ASSERT_TRUE(eventually([&] {
    auto windows = screen->windowsByProgram();
    return windows["XTerm"].size() == 1 && windows["XClock"].size() == 1;
  }));
  ASSERT_TRUE(save("Start"));
  auto onceEach = [&] {
    const bool shown = eventually([&] {
      auto windows = screen->windowsByProgram();
      return windows["XTerm"].size() == 1 && windows["XClock"].size() == 1;
    });
    // A second launch would show by now.
    std::this_thread::sleep_for(1500ms);
    auto windows = screen->windowsByProgram();
    EXPECT_EQ(windows["XTerm"].size(), 1u);
    EXPECT_EQ(windows["XClock"].size(), 1u);
    return shown;
  };

  // Quit, as a user quits them, before the next restore: their processes
  // have ended, and none of them is left without a window.
  const std::vector<std::string> executables = {"/usr/bin/xterm", "/usr/bin/xclock"};
  auto quitBoth = [&] {
    return quit(kTwoPrograms, executables) &&
           eventually([&] { return programProcesses(executables).empty(); });
  };
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("two restores, round " + std::to_string(round));
    ASSERT_TRUE(quitBoth());
    Process first({WENDRIX_PROGRAM, "wendrix:restore?name=Start"}, env, logFile());
    std::this_thread::sleep_for(100ms);
    Process second({WENDRIX_PROGRAM, "wendrix:restore?name=Start"}, env, logFile());
    EXPECT_TRUE(exitedWith(first.waitForExit(kLoadedMachine), 0));
    EXPECT_TRUE(exitedWith(second.waitForExit(kLoadedMachine), 0));
    EXPECT_TRUE(onceEach());
  }

  SCOPED_TRACE("a restore just after the user started xterm");
  ASSERT_TRUE(quitBoth());
  // Started: running xterm (no longer the test's copy of itself), its window
  // not necessarily shown.
  const Process& xterm = start({"xterm", "-geometry", "40x8+30+40"});
  ASSERT_TRUE(eventually([&] { return xterm.runs("/usr/bin/xterm"); })) << "xterm did not start";
  EXPECT_TRUE(exitedWith(run("wendrix:restore?name=Start").status, 0));
  EXPECT_TRUE(onceEach());
}

// The live processes on `display` that run `program` (an absolute path):
// one that has ended but is not yet reaped runs nothing.
std::vector<pid_t> liveProcessesOf(const std::string& display, const std::string& program) {
  std::vector<pid_t> found;
  for (const platform::ProcessRecord& process :
       platform::takeProcessSnapshot(std::chrono::hours(24 * 365), {}).processes) {
    if (process.stat.ending() || process.executable != program) continue;
    if (process.display && base::sameDisplay(*process.display, display)) {
      found.push_back(process.stat.pid);
    }
  }
  return found;
}

// The user quit a program a moment ago and it is still ending when a
// restore starts: ended but not yet reaped by its parent, or alive with its
// window gone (stopped here, as a loaded machine may hold a program that is
// quitting); or a process of the program shows no window and ends while the
// restore waits on it, or never shows one. Each restore launches it once and
// answers success.
TEST_F(RealProgramsTest, AProgramStillEndingWhenTheRestoreStartsIsLaunchedOnce) {
  const std::string display = XSession::shared().display();
  const std::string xclock = std::filesystem::canonical("/usr/bin/xclock").string();
  Process& first = start({"xclock", "-geometry", "120x120+900+40"});
  ASSERT_TRUE(eventually([&] { return screen->windowsByProgram()["XClock"].size() == 1; }));
  ASSERT_TRUE(save("Clock"));
  auto clocks = [&] { return screen->windowsByProgram()["XClock"]; };

  {
    SCOPED_TRACE("ended, not yet reaped");
    ::kill(first.pid(), SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(first.pid()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(eventually([&] { return clocks().empty(); }));
    const Ended ended = run("wendrix:restore?name=Clock");
    EXPECT_TRUE(exitedWith(ended.status, 0)) << ended.output;
    EXPECT_EQ(clocks().size(), 1u);
    EXPECT_EQ(liveProcessesOf(display, xclock).size(), 1u) << "launched more than once";
  }

  {
    SCOPED_TRACE("alive with its window gone");
    const std::vector<pid_t> running = liveProcessesOf(display, xclock);
    ASSERT_EQ(running.size(), 1u);
    const pid_t pid = running[0];
    ::kill(pid, SIGSTOP);
    ASSERT_TRUE(screen->close({"XClock"}));
    Process client({WENDRIX_PROGRAM, "wendrix:restore?name=Clock"}, env, logFile());
    // It ends a moment later, while the restore runs or once it is done.
    std::this_thread::sleep_for(300ms);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(exitedWith(client.waitForExit(30s), 0));
    EXPECT_EQ(clocks().size(), 1u);
    // The one it launched, once the stopped one is gone.
    EXPECT_TRUE(eventually([&] {
      const std::vector<pid_t> now = liveProcessesOf(display, xclock);
      return std::find(now.begin(), now.end(), pid) == now.end();
    }));
    EXPECT_EQ(liveProcessesOf(display, xclock).size(), 1u) << "launched more than once";
  }

  {
    // Started by the user, it ends before it shows a window: the restore,
    // which waited on it, launches the program then.
    SCOPED_TRACE("ends before it shows a window");
    ASSERT_TRUE(quit({"XClock"}, {xclock}));
    Process user({"xclock"}, env, logFile(), Process::Start::StoppedAtExec);
    ASSERT_EQ(liveProcessesOf(display, xclock).size(), 1u) << "xclock did not start";
    Process client({WENDRIX_PROGRAM, "wendrix:restore?name=Clock"}, env, logFile());
    EXPECT_TRUE(eventually([&] { return follows(agent->pid(), user.pid()); }))
        << "the restore does not wait on the process";
    ::kill(user.pid(), SIGKILL);
    ASSERT_TRUE(user.waitForExit(kLoadedMachine));
    EXPECT_TRUE(exitedWith(client.waitForExit(30s), 0));
    EXPECT_EQ(clocks().size(), 1u);
    EXPECT_EQ(liveProcessesOf(display, xclock).size(), 1u) << "launched more than once";
  }

  {
    // Started by the user, it never shows a window: it holds the restore a
    // short while only, then the program is launched.
    SCOPED_TRACE("never shows a window");
    ASSERT_TRUE(quit({"XClock"}, {xclock}));
    Process user({"xclock"}, env, logFile(), Process::Start::StoppedAtExec);
    ASSERT_EQ(liveProcessesOf(display, xclock).size(), 1u) << "xclock did not start";
    EXPECT_TRUE(exitedWith(run("wendrix:restore?name=Clock").status, 0));
    EXPECT_EQ(clocks().size(), 1u);
    EXPECT_EQ(liveProcessesOf(display, xclock).size(), 2u) << "launched other than once";
  }
}

// A program in two layouts can no longer be run: two restores of one call
// need it, the second awaiting the first one's launch. Both fail at once,
// naming it, rather than the second waiting out the restore's limit.
TEST_F(RealProgramsTest, TwoRestoresOfAProgramThatCannotRunBothFailAtOnce) {
  std::filesystem::create_directories(home.path() / "bin");
  const std::string clock = (home.path() / "bin" / "xclock").string();
  std::filesystem::copy_file("/usr/bin/xclock", clock);
  start({clock, "-geometry", "120x120+900+40"});
  ASSERT_TRUE(eventually([&] { return screen->windowsByProgram()["XClock"].size() == 1; }));
  ASSERT_TRUE(save("L"));
  ASSERT_TRUE(save("M"));
  ASSERT_TRUE(quit({"XClock"}, {clock}));
  std::filesystem::permissions(clock, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);

  const auto started = Clock::now();
  const Ended ended =
      run(std::vector<std::string>{"wendrix:restore?name=L", "wendrix:restore?name=M"});
  const auto took = Clock::now() - started;

  EXPECT_TRUE(exitedWith(ended.status, 1)) << ended.output;
  EXPECT_LT(took, 10s) << "a restore waited out its limit";
  for (const char* url : {"wendrix:restore?name=L", "wendrix:restore?name=M"}) {
    EXPECT_NE(ended.output.find(std::string(url) + ": could not restore 1 application: " + clock),
              std::string::npos)
        << ended.output;
  }
  EXPECT_TRUE(screen->windowsByProgram()["XClock"].empty());
}

TEST_F(RealProgramsTest, RestoresEveryProgramToThePixel) {
  const auto started = Clock::now();
  start({"xterm", "-geometry", "40x8+30+40"});
  start({"xterm", "-geometry", "50x10+420+40"});
  start({"xterm", "-bw", "5", "-geometry", "40x8+30+330"});
  Process& uxterm = start({"uxterm", "-geometry", "40x8+420+330"});
  Process& xclock = start({"xclock", "-geometry", "120x120+900+40"});
  start({"xcalc", "-geometry", "+900+330"});
  Process& featherpad = start({"featherpad"});
  ASSERT_TRUE(eventually([&] { return windowCountsAsSaved(); })) << "the programs did not start";

  // Saved by URL: every program is an application, with its own identity.
  const std::optional<Layout> work = save("Work");
  ASSERT_TRUE(work) << "no layout was saved";
  const auto saved = savedFrames(*work);
  for (const Program& p : kPrograms) {
    ASSERT_EQ(saved.count(p.bundleId), 1u) << p.bundleId << " was not saved";
    EXPECT_EQ(saved.at(p.bundleId).size(), p.windows) << p.bundleId;
  }
  EXPECT_EQ(saved.size(), std::size(kPrograms));
  EXPECT_EQ(shownFrames(), saved) << "saved frames are the client areas on screen";

  // The user moves, resizes and minimizes windows and quits three programs.
  auto windows = screen->windowsByProgram();
  const Frame first = screen->frame(windows["XTerm"][0]);
  const Frame third = screen->frame(windows["XTerm"][2]);
  screen->moveResize(windows["XTerm"][0], 600, 600, 300, 200);
  screen->moveResize(windows["XTerm"][2], 200, 700, 250, 150);
  screen->minimize(windows["XTerm"][1]);
  screen->minimize(windows["XCalc"][0]);
  // Done once the window manager shows them so: a restore that read the
  // windows before would find nothing to put back.
  ASSERT_TRUE(eventually([&] {
    return screen->frame(windows["XTerm"][0]) != first &&
           screen->frame(windows["XTerm"][2]) != third && screen->minimized(windows["XTerm"][1]) &&
           screen->minimized(windows["XCalc"][0]);
  })) << "the window manager did not move and minimize the windows";
  // Each has ended before the restore: one still ending is no program to
  // wait for.
  for (Process* program : {&uxterm, &xclock, &featherpad}) {
    program->terminate();
    ASSERT_TRUE(program->waitForExit(kLoadedMachine))
        << "process " << program->pid() << " did not end on SIGTERM";
  }
  ASSERT_TRUE(eventually([&] {
    auto now = screen->windowsByProgram();
    return now["UXTerm"].empty() && now["XClock"].empty() && now["FeatherPad"].empty();
  }));

  // Restored by URL: each program has its windows again, the quit ones
  // launched once, every saved frame used once, to the pixel, none minimized.
  const auto restoreStarted = Clock::now();
  send("wendrix:restore?name=Work");
  const bool restored = eventually([&] { return windowCountsAsSaved() && shownFrames() == saved; });
  const auto restoreTook = Clock::now() - restoreStarted;
  std::this_thread::sleep_for(500ms);  // a second launch would show by now
  for (const Program& p : kPrograms) {
    EXPECT_EQ(screen->windowsByProgram()[p.wmClass].size(), p.windows) << p.wmClass;
  }
  EXPECT_EQ(shownFrames(), saved);
  ASSERT_TRUE(restored);

  // Save and restore again and again: the stored rectangles do not move.
  for (int cycle = 1; cycle <= 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const std::string name = "Cycle" + std::to_string(cycle);
    // Saved once the restore before has brought every program forward.
    ASSERT_TRUE(screen->activeWindowSettles(1s, kLoadedMachine));
    const std::optional<Layout> again = save(name);
    ASSERT_TRUE(again);
    EXPECT_EQ(savedFrames(*again), saved);
    send("wendrix:restore?name=" + name);
    EXPECT_TRUE(eventually([&] { return shownFrames() == saved; }));
  }

  // Hide hides exactly the layout's programs; a restore shows them again.
  start({"xeyes", "-geometry", "100x100+1100+800"});
  ASSERT_TRUE(eventually([&] { return screen->windowsByProgram()[kOutsider].size() == 1; }));
  // The last restore ends by bringing the programs forward one at a time,
  // which would show them again: hide once it is done.
  ASSERT_TRUE(screen->activeWindowSettles(1s, kLoadedMachine));
  send("wendrix:hide?name=Work");
  const bool hidden = eventually([&] {
    for (Window w : screen->clients()) {
      if (screen->minimized(w) != inLayout(screen->programOf(w))) return false;
    }
    return true;
  });
  for (Window w : screen->clients()) {
    EXPECT_EQ(screen->minimized(w), inLayout(screen->programOf(w))) << screen->programOf(w);
  }
  ASSERT_TRUE(hidden);
  send("wendrix:restore?name=Work");
  EXPECT_TRUE(eventually([&] { return windowCountsAsSaved() && shownFrames() == saved; }));
  EXPECT_EQ(shownFrames(), saved);
  EXPECT_FALSE(screen->minimized(screen->windowsByProgram()[kOutsider][0]));

  std::cout << "restore after quitting: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(restoreTook).count()
            << " ms; whole test: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count()
            << " ms\n";
}

// featherpad's About box is a dialog: typed as one and transient for the
// main window. Open at save, it is left out of the layout; a layout stored
// with it (as one was before, the box even as the main window) restores the
// main window to its own place, never into the box's.
TEST_F(RealProgramsTest, ADialogOpenAtSaveIsLeftOutAndNeverTakesTheMainWindowsPlace) {
  start({"featherpad"});
  ASSERT_TRUE(eventually([&] { return screen->windowsByProgram()["FeatherPad"].size() == 1; }))
      << "featherpad did not start";
  const Window main = screen->windowsByProgram()["FeatherPad"][0];
  xlib_desktop::Desktop user(XSession::shared().display());
  ASSERT_TRUE(user.open());

  // Help > About by keyboard, as a user opens it; again if a key got lost.
  // A menu or box that comes shows within seconds even on a loaded machine;
  // a lost key shows nothing.
  Window about = None;
  for (int attempt = 0; attempt < 3 && about == None; ++attempt) {
    user.activate(main);
    if (!eventually([&] { return user.active() == main; }, 30s)) continue;
    user.chord({XK_Alt_L, XK_h});
    if (eventually([&] { return user.popupShown(20); }, 10s)) user.key(XK_a);
    eventually([&] { return screen->windowsByProgram()["FeatherPad"].size() == 2; }, 30s);
    auto windows = screen->windowsByProgram();
    for (Window w : windows["FeatherPad"]) {
      if (w != main) about = w;
    }
    if (about == None) user.key(XK_Escape);
  }
  ASSERT_NE(about, None) << "the About box did not open";
  ASSERT_TRUE(screen->activeWindowSettles(1s, kLoadedMachine));
  const Frame mainFrame = screen->frame(main);
  const Frame aboutFrame = screen->frame(about);
  ASSERT_NE(mainFrame, aboutFrame);

  auto record = [](const std::string& title, const Frame& f, std::int64_t index) {
    IWindow w;
    w.title = title;
    w.rect = Rect{double(f.x), double(f.y), double(f.width), double(f.height)};
    w.index = index;
    return w;
  };
  IApp before;
  before.bundleId = "featherpad";
  before.windows = {record("Untitled", mainFrame, 0), record("About FeatherPad", aboutFrame, 1)};
  before.mainWindow = record("About FeatherPad", aboutFrame, 0);
  {
    auto stored = storage();
    ASSERT_TRUE(stored);
    stored->saveLayout(Layout{"Before", {before}, std::nullopt});
  }

  const std::optional<Layout> now = save("Now");
  ASSERT_TRUE(now) << "no layout was saved";
  ASSERT_EQ(now->apps.size(), 1u);
  const IApp& saved = now->apps[0];
  EXPECT_EQ(saved.bundleId, "featherpad");
  ASSERT_EQ(saved.windows.size(), 1u) << "the About box was saved";
  EXPECT_EQ(frameOf(saved.windows[0].rect), mainFrame);
  ASSERT_TRUE(saved.mainWindow);
  EXPECT_EQ(frameOf(saved.mainWindow->rect), mainFrame);

  // The box closed, the main window a little aside: each restore puts it
  // back where it was, opening nothing.
  user.close(about);
  ASSERT_TRUE(eventually([&] { return screen->windowsByProgram()["FeatherPad"].size() == 1; }))
      << "the About box did not close";
  for (const char* name : {"Before", "Now"}) {
    SCOPED_TRACE(name);
    screen->moveResize(main, mainFrame.x + 40, mainFrame.y + 30, mainFrame.width, mainFrame.height);
    ASSERT_TRUE(eventually([&] { return screen->frame(main).x == mainFrame.x + 40; }));
    send(std::string("wendrix:restore?name=") + name);
    EXPECT_TRUE(eventually([&] { return screen->frame(main) == mainFrame; }))
        << "at " << screen->frame(main) << ", saved " << mainFrame << ", the box was at "
        << aboutFrame;
    EXPECT_EQ(screen->windowsByProgram()["FeatherPad"], std::vector<Window>{main});
  }
}

// With a session bus, as on a desktop, featherpad runs as one instance to
// which a later start hands its request. The user closes its window with the
// window manager's close and restores as soon as the window has gone: the
// program is often still ending, so the restore's request for a window
// reaches a new process or the ending instance, and the window comes, if at
// all, in a new instance. Every
// round the restore follows the program to its window, places it and
// answers success, well within its time limit.
TEST_F(RealProgramsTest, AProgramClosedAndRestoredAtOnceIsPlaced) {
  const std::string bus = XSession::shared().busSocket();
  if (bus.empty()) GTEST_SKIP() << "the session has no bus (dbus-daemon is not installed)";
  for (std::string& variable : env) {
    if (variable.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
      variable = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus;
    }
  }
  auto pads = [&] { return screen->windowsByProgram()["FeatherPad"]; };
  start({"featherpad"});
  ASSERT_TRUE(eventually([&] { return pads().size() == 1; })) << "featherpad did not start";
  xlib_desktop::Desktop user(XSession::shared().display());
  ASSERT_TRUE(user.open());
  // Away from where the window manager puts a new window.
  const Frame opened = screen->frame(pads()[0]);
  user.move(pads()[0], 60, 50);
  ASSERT_TRUE(eventually([&] { return screen->frame(pads()[0]) != opened; }));
  ASSERT_TRUE(screen->activeWindowSettles(500ms, kLoadedMachine));
  const Frame saved = screen->frame(pads()[0]);
  ASSERT_TRUE(save("Pad"));

  for (int round = 1; round <= 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(eventually([&] { return pads().size() == 1; }));
    const Window pad = pads()[0];
    user.move(pad, 500 + round, 400);
    ASSERT_TRUE(eventually([&] { return screen->frame(pad) != saved; }));
    user.close(pad);
    // Restored as soon as the window has gone, while the program ends.
    ASSERT_TRUE(eventually([&] { return pads().empty(); })) << "featherpad did not close";
    const auto asked = Clock::now();
    const Ended ended = run("wendrix:restore?name=Pad");
    const auto took = Clock::now() - asked;
    EXPECT_TRUE(exitedWith(ended.status, 0)) << ended.output;
    EXPECT_LT(took, 10s) << "the restore ran out its time limit";
    EXPECT_TRUE(eventually([&] {
      const std::vector<Window> now = pads();
      return now.size() == 1 && screen->frame(now[0]) == saved;
    })) << "not placed: "
        << (pads().empty() ? Frame{} : screen->frame(pads()[0])) << ", saved " << saved;
  }
}

}  // namespace
}  // namespace wendrix
