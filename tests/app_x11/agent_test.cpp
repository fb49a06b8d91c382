// The agent as a user runs it: the real program on an X session, windows of
// the fixture client, and wendrix: URLs given to later starts of the program.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <future>
#include <nlohmann/json.hpp>

#include "app/telemetry_wiring.h"
#include "app/url_delivery.h"
#include "base/base64.h"
#include "base/url.h"
#include "platform/defaults/file_user_defaults.h"
#include "storage/defaults_storage.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/x_server_required.h"
#include "x11_session/x_session.h"

// Last: Xlib's macros (Status, Bool) would break the headers above.
#include "app_x11/x_desktop.h"

namespace wendrix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using x11test::FixtureClient;
using x11test::XSession;
using xlib_desktop::describe;
using xlib_desktop::Desktop;
using xlib_desktop::sameFrame;
using xlib_desktop::Shown;

class SessionEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    // The agents started in this process leave the telemetry queues running:
    // stopped before the process's statics go, as the program's main does.
    shutDownTelemetry();
    XSession::shared().stop();
  }
};
[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

// An agent's first start in the sanitizer build, with the other test
// programs running beside it, can take more than ten seconds.
using support::eventually;
using support::follows;
using support::kLoadedMachine;
using support::Process;

// How long a start of the program that ends by itself (an unreachable
// display, --help, a command that starts the agent and hands its URLs over)
// may take: longer than the command's own limits (60 s for the agent to
// answer, then the URL's), so that a failure shows what the command said.
constexpr auto kStartLimit = 2 * kLoadedMachine;

// The first child of the process `parent` (the agent a tracer or a client
// started).
std::optional<pid_t> childOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t child = 0;
  if (children >> child) return child;
  return std::nullopt;
}

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XSession::shared().available()) {
      WENDRIX_NO_X_SERVER("No X session: " << XSession::shared().problem());
    }
    for (const char* dir : {"config", "runtime", "data", "cache", "state"})
      std::filesystem::create_directories(home.path() / dir);
    // An agent a client starts in the background becomes the test's child
    // once that client ends, so that the test can end it and hear how it
    // ended.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::chmod((home.path() / "runtime").c_str(), 0700);
    env = {"DISPLAY=" + XSession::shared().display(),
           "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
           "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(),
           "XDG_DATA_HOME=" + (home.path() / "data").string(),
           "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
           "XDG_STATE_HOME=" + (home.path() / "state").string(),
           "XDG_CONFIG_DIRS=/nonexistent",
           "XDG_CURRENT_DESKTOP=",
           "QT_QPA_PLATFORM=xcb"};
    // Under AddressSanitizer, system libraries of the Qt platform: libxkbcommon-x11
    // hands strndup a buffer without a terminating NUL, which is allowed but
    // fails the strict string checks.
    // And D-Bus, which Qt's tray support starts, keeps a buffer to the end.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      env.push_back(std::string("ASAN_OPTIONS=") + asan + ":strict_string_checks=0");
      const auto suppressions = home.path() / "lsan.supp";
      std::ofstream(suppressions) << "leak:libdbus-1.so\n";
      env.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
    }
  }

  void TearDown() override {
    if (HasFailure()) {
      std::ifstream log(logFile());
      std::cerr << "Program output:\n" << log.rdbuf() << "\n";
      std::error_code ec;
      for (const auto& entry :
           std::filesystem::directory_iterator(home.path() / "state" / "app.Wendrix", ec)) {
        std::ifstream agentLog(entry.path());
        std::cerr << "Output of the agent in " << entry.path() << ":\n" << agentLog.rdbuf() << "\n";
      }
    }
    // The agents started in the background end with the test.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(home.path() / "runtime" / "app.Wendrix", ec)) {
      if (entry.path().extension() != ".lock") continue;
      if (const auto pid = lockHolder(entry.path())) {
        ::kill(*pid, SIGKILL);
        waitForAdopted(*pid, kLoadedMachine);
      }
    }
  }

  std::string logFile() const { return (home.path() / "wendrix.log").string(); }

  // The process that holds the lock file `lock`, when it is an agent a
  // client of this test started in the background (and so the test's
  // child); none otherwise.
  static std::optional<pid_t> lockHolder(const std::filesystem::path& lock) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    pid_t pid = 0;
    if (!held || !(std::ifstream(lock) >> pid)) return std::nullopt;
    // The fourth field of its stat is its parent.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string line(std::istreambuf_iterator<char>(stat), {});
    const auto afterName = line.rfind(')');
    if (afterName == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(afterName + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent == ::getpid() ? std::optional<pid_t>(pid) : std::nullopt;
  }
  // The agent of `display` started in the background by a client that has
  // ended.
  std::optional<pid_t> backgroundAgent(
      const std::string& display = XSession::shared().display()) const {
    return lockHolder(InstancePaths::in(home.path() / "runtime" / "app.Wendrix", display).lock);
  }
  // How an adopted process `pid` ended, once it did within `timeout`.
  static std::optional<int> waitForAdopted(pid_t pid, std::chrono::milliseconds timeout) {
    std::optional<int> ended;
    support::eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid, &status, WNOHANG) == pid) ended = status;
          return ended.has_value();
        },
        timeout);
    return ended;
  }
  // Ends the agent started in the background with SIGTERM, as a session
  // does; how it ended.
  std::optional<int> endBackgroundAgent() {
    const auto pid = backgroundAgent();
    if (!pid) return std::nullopt;
    ::kill(*pid, SIGTERM);
    return waitForAdopted(*pid, kLoadedMachine);
  }

  std::unique_ptr<Process> wendrix(const std::string& url) {
    return std::make_unique<Process>(std::vector<std::string>{WENDRIX_PROGRAM, url}, env,
                                     logFile());
  }

  // Makes the program the user's handler of wendrix: URLs, as a desktop
  // registers it, so that xdg-open hands them to it.
  void registerAsURLHandler() {
    const auto applications = home.path() / "data" / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "app.Wendrix.desktop")
        << "[Desktop Entry]\nType=Application\nName=Wendrix\nExec=" << WENDRIX_PROGRAM
        << " %u\nMimeType=x-scheme-handler/wendrix;\nNoDisplay=true\n";
    std::ofstream(home.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/wendrix=app.Wendrix.desktop;\n";
  }

  // The layouts in the defaults file of the temporary config home.
  std::vector<Layout> savedLayouts() {
    auto defaults =
        platform::FileUserDefaults::open(home.path() / "config" / "app.Wendrix" / "defaults.plist");
    if (!defaults.ok()) return {};
    return DefaultsStorage(defaults.value(), std::nullopt).loadLayouts();
  }

  // The one layout the agent's first save wrote, once it is there; none when
  // no layout, or more than one, was saved in time.
  std::optional<Layout> firstSavedLayout() {
    std::vector<Layout> layouts;
    if (!eventually([&] {
          layouts = savedLayouts();
          return layouts.size() == 1;
        }))
      return std::nullopt;
    return layouts[0];
  }

  // How many logs in the telemetry store of the temporary data home hold
  // `text` (an event's name).
  int storedLogsWith(const std::string& text) {
    int found = 0;
    for (const std::string& log : storedLogs())
      if (log.find(text) != std::string::npos) ++found;
    return found;
  }

  // The telemetry store of the temporary data home.
  std::filesystem::path telemetryStore() const {
    return home.path() / "data" / "app.Wendrix" / "com.zodoradud.daraveved" / "Logs.sqlite";
  }

  // The logs in the telemetry store of the temporary data home, as archived.
  std::vector<std::string> storedLogs() {
    const auto file = telemetryStore();
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* rows = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT \"log\" FROM \"logs\"", -1, &rows, nullptr) == SQLITE_OK) {
        while (sqlite3_step(rows) == SQLITE_ROW) {
          const auto* log = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
          if (const auto bytes = base::base64Decode(log ? log : ""))
            out.emplace_back(bytes->begin(), bytes->end());
        }
      }
      sqlite3_finalize(rows);
    }
    sqlite3_close(db);
    return out;
  }

  // The seconds the stored logs holding `text` (an event's name) give as
  // their "TimeInSec" property.
  std::vector<double> storedSecondsOf(const std::string& text) {
    std::vector<double> out;
    for (const std::string& log : storedLogs()) {
      if (log.find(text) == std::string::npos) continue;
      const auto tree = nlohmann::json::from_cbor(log, true, false);
      if (auto seconds = findNumber(tree, "TimeInSec")) out.push_back(*seconds);
    }
    return out;
  }

  // The value of the typed property `name` anywhere in `tree`.
  static std::optional<double> findNumber(const nlohmann::json& tree, const std::string& name) {
    if (tree.is_object() && tree.value("name", "") == name) {
      auto it = tree.find("value");
      if (it != tree.end() && it->is_number()) return it->get<double>();
    }
    if (tree.is_structured()) {
      for (const auto& child : tree) {
        if (auto found = findNumber(child, name)) return found;
      }
    }
    return std::nullopt;
  }

  // The socket of the agent of `display` (the session's).
  std::filesystem::path socketPath(
      const std::string& display = XSession::shared().display()) const {
    return InstancePaths::in(home.path() / "runtime" / "app.Wendrix", display).socket;
  }

  // Whether an agent listens on `socket`: the file of an agent that was
  // killed stays behind, and nothing listens there.
  static bool listening(const std::filesystem::path& socket) {
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string number, references, protocol, flags, type, state, inode, path;
      if (fields >> number >> references >> protocol >> flags >> type >> state >> inode >> path &&
          path == socket.string() && flags == "00010000") {
        return true;
      }
    }
    return false;
  }

  struct Ended {
    std::optional<int> status;
    std::string output;
  };
  // Runs `argv` with `environment`, its output in a file of its own, until it
  // ends (or `timeout` passes).
  Ended run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            std::chrono::milliseconds timeout = kLoadedMachine) {
    const auto log = home.path() / ("run-" + std::to_string(++runs) + ".log");
    Process process(argv, environment, log.string());
    const auto status = process.waitForExit(timeout);
    std::ifstream in(log);
    return {status, std::string(std::istreambuf_iterator<char>(in), {})};
  }

  support::TempDir home{"wendrix-agent"};
  std::vector<std::string> env;
  int runs = 0;
};

std::string readAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Whether `text` holds an error code as the platform's default description
// gives it ("error 1"), which tells a user nothing.
bool holdsErrorCode(const std::string& text) {
  for (auto at = text.find("error "); at != std::string::npos; at = text.find("error ", at + 1)) {
    if (at + 6 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 6]))) return true;
  }
  return false;
}

TEST_F(AgentTest, DamagedFilesDoNotStopTheAgentAndAFailedSaveFailsItsCommand) {
  // A folder where the pending crash report should be, and a defaults file
  // that is no property list.
  const auto reports = home.path() / "cache" / "com.zodoradud.crashreporter.data" / "app.Wendrix";
  std::filesystem::create_directories(reports / "live_report.tlcrash");
  std::ofstream(reports / "live_report.tlcrash" / "inside") << "x";
  const auto config = home.path() / "config" / "app.Wendrix";
  std::filesystem::create_directories(config);
  std::ofstream(config / "defaults.plist") << "not a property list";
  // A folder where a crash-time log buffer should be.
  const auto data = home.path() / "data" / "app.Wendrix";
  const auto buffer =
      data / "com.zodoradud.daraveved" / "crasheslogbuffer" / "0.tlmcrasheslogbuffer";
  std::filesystem::create_directories(buffer / "inside");

  auto agent = std::make_unique<Process>(std::vector<std::string>{WENDRIX_PROGRAM}, env, logFile());
  // It listens once it has read what it reads at start.
  ASSERT_TRUE(eventually([&] { return listening(socketPath()); }));
  EXPECT_TRUE(agent->running());
  // The crash service looks at it once launching has finished.
  EXPECT_TRUE(eventually(
      [&] { return std::filesystem::is_directory(reports / "live_report.tlcrash.unreadable"); }));
  EXPECT_FALSE(std::filesystem::exists(reports / "live_report.tlcrash"));
  // The report is set aside before the agent says so.
  const auto says = [&](const std::string& text) {
    return eventually([&] { return readAll(logFile()).find(text) != std::string::npos; });
  };
  EXPECT_TRUE(says("live_report.tlcrash\" cannot be read")) << readAll(logFile());
  EXPECT_TRUE(says("defaults.plist\" cannot be read")) << readAll(logFile());
  // The crash service's start reads the buffers on the telemetry's queue.
  auto bufferAside = buffer;
  bufferAside += ".unreadable";
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_directory(bufferAside); }))
      << readAll(logFile());

  // Acknowledged: on disk.
  for (const char* name : {"First", "Second"}) {
    auto save = wendrix(std::string("wendrix:save?name=") + name);
    EXPECT_TRUE(exitedWith(save->waitForExit(kLoadedMachine), 0));
  }
  EXPECT_EQ(savedLayouts().size(), 2u);

  // The store cannot be written any more: the command fails, with the reason.
  std::filesystem::rename(config, home.path() / "config" / "moved");
  std::ofstream(config) << "a file where the folder was";
  auto third = wendrix("wendrix:save?name=Third");
  EXPECT_TRUE(exitedWith(third->waitForExit(kLoadedMachine), 1));
  EXPECT_NE(readAll(logFile()).find("wendrix:save?name=Third: "), std::string::npos)
      << readAll(logFile());
  // So does a name the store cannot hold.
  std::filesystem::remove(config);
  std::filesystem::rename(home.path() / "config" / "moved", config);
  auto nul = wendrix("wendrix:save?name=a%00b");
  EXPECT_TRUE(exitedWith(nul->waitForExit(kLoadedMachine), 1));
  EXPECT_EQ(savedLayouts().size(), 2u);
  EXPECT_TRUE(agent->running());
}

// A display number that no X server serves: no socket, no lock, no abstract
// socket.
std::string unusedDisplay() {
  std::ifstream unixSockets("/proc/net/unix");
  const std::string listening(std::istreambuf_iterator<char>(unixSockets), {});
  for (int n = 269;; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (std::filesystem::exists(socket) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
        listening.find("@" + socket + "\n") != std::string::npos) {
      continue;
    }
    return ":" + std::to_string(n);
  }
}

TEST_F(AgentTest, AnUnreachableDisplayIsNamedAndEndsTheStart) {
  const std::string display = unusedDisplay();
  std::vector<std::string> unreachable = env;
  for (auto& e : unreachable)
    if (e.starts_with("DISPLAY=")) e = "DISPLAY=" + display;
  const std::vector<std::vector<std::string>> starts = {
      {WENDRIX_PROGRAM}, {WENDRIX_PROGRAM, "wendrix:save?name=Work"}, {WENDRIX_AGENT_PROGRAM}};
  for (const auto& argv : starts) {
    SCOPED_TRACE(argv.back());
    const Ended ended = run(argv, unreachable, kStartLimit);
    EXPECT_TRUE(exitedWith(ended.status, 1)) << ended.status.value_or(-1);
    EXPECT_TRUE(
        ended.output.starts_with("wendrix: cannot open the X display \"" + display + "\": "))
        << ended.output;
    EXPECT_EQ(ended.output.find("Reinstalling"), std::string::npos) << ended.output;
  }
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

// Each X display of the user has an agent of its own: a command acts on the
// windows of the display it comes from, whichever way DISPLAY spells it, and
// the two agents share the layouts without losing each other's saves.
TEST_F(AgentTest, ACommandActsOnTheWindowsOfTheDisplayItComesFrom) {
  auto client = FixtureClient::start({"--gtk-id", "org.example.Fixture",  //
                                      "--window", "Alpha", "--document", "alpha.txt", "--geometry",
                                      "300x200+40+60"});
  ASSERT_TRUE(client);
  auto second = x11test::PrivateServer::start();
  ASSERT_TRUE(second) << "no second X server";
  ASSERT_TRUE(second->startWindowManager(XSession::shared().windowManager()));
  std::vector<std::string> onSecond = env;
  for (auto& e : onSecond)
    if (e.starts_with("DISPLAY=")) e = "DISPLAY=" + second->display() + ".0";
  const auto layoutNamed = [&](const std::string& name) -> std::optional<Layout> {
    for (Layout& layout : savedLayouts())
      if (layout.name == name) return std::move(layout);
    return std::nullopt;
  };

  // The first command starts the display's agent in the background.
  EXPECT_TRUE(exitedWith(wendrix("wendrix:save?name=First")->waitForExit(kStartLimit), 0));
  const auto first = firstSavedLayout();
  ASSERT_TRUE(first) << "no layout was saved";
  ASSERT_EQ(first->apps.size(), 1u);

  // Started on the second display, the program becomes that display's agent.
  Process secondAgent({WENDRIX_PROGRAM}, onSecond, logFile());
  ASSERT_TRUE(eventually(
      [&] { return listening(socketPath(second->display())) || !secondAgent.running(); }));
  EXPECT_TRUE(secondAgent.running()) << "the second display's start handed itself to the first's";
  const Ended saved = run({WENDRIX_PROGRAM, "wendrix:save?name=Second"}, onSecond);
  EXPECT_TRUE(exitedWith(saved.status, 0)) << saved.output;
  const auto fromSecond = layoutNamed("Second");
  ASSERT_TRUE(fromSecond);
  EXPECT_TRUE(fromSecond->apps.empty()) << "the second display's save holds the first's windows";

  // Saves from both displays at once: none is lost.
  std::vector<std::unique_ptr<Process>> saves;
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    for (const auto* environment : {&env, &onSecond}) {
      names.push_back((environment == &env ? "A" : "B") + std::to_string(i));
      saves.push_back(std::make_unique<Process>(
          std::vector<std::string>{WENDRIX_PROGRAM, "wendrix:save?name=" + names.back()},
          *environment, logFile()));
    }
  }
  for (auto& save : saves)
    EXPECT_TRUE(exitedWith(save->waitForExit(kLoadedMachine), 0));
  for (const std::string& name : names) {
    const auto layout = layoutNamed(name);
    ASSERT_TRUE(layout) << name << " was lost";
    EXPECT_EQ(layout->apps.size(), name[0] == 'A' ? 1u : 0u) << name;
  }
  EXPECT_EQ(savedLayouts().size(), names.size() + 2);
  EXPECT_TRUE(backgroundAgent());
  EXPECT_TRUE(secondAgent.running());
}

TEST_F(AgentTest, HelpShowsTheUsageAndStartsNothing) {
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const Ended ended = run({WENDRIX_PROGRAM, option}, env, kStartLimit);
    EXPECT_TRUE(exitedWith(ended.status, 0)) << ended.status.value_or(-1);
    for (const char* form :
         {"Usage: wendrix [URL...]\n", " wendrix:restore?name=NAME ", " wendrix:hide?name=NAME ",
          " wendrix:save?name=NAME ", " --version "}) {
      EXPECT_NE(ended.output.find(form), std::string::npos) << form << " in\n" << ended.output;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(AgentTest, AnUnknownOptionIsNamedAndStartsNothing) {
  for (const char* option : {"--verbose", "-v"}) {
    SCOPED_TRACE(option);
    const Ended ended = run({WENDRIX_PROGRAM, option}, env, kStartLimit);
    EXPECT_TRUE(exitedWith(ended.status, 1)) << ended.status.value_or(-1);
    EXPECT_EQ(ended.output,
              "wendrix: unknown option \"" + std::string(option) + "\"; see wendrix --help\n");
  }
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

// A URL that fails: the client says in words what went wrong, naming the
// URL and what it named, and exits 1.
TEST_F(AgentTest, AFailedURLSaysWhatWentWrong) {
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=Work")->waitForExit(kStartLimit), 0));
  ASSERT_EQ(savedLayouts().size(), 1u) << "no layout was saved";
  const std::string forms =
      "; use wendrix:restore?name=NAME, wendrix:hide?name=NAME or wendrix:save?name=NAME";
  struct Case {
    std::string url;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"wendrix:restore?name=NoSuch", "no layout named \"NoSuch\""},
      {"wendrix:hide?name=No_Such", "no layout named \"No_Such\""},
      {"wendrix:open?name=Work", "unknown command \"open\"" + forms},
      // Nothing but "?" may follow a command: these save nothing.
      {"wendrix:saved?name=Work", "unknown command \"saved\"" + forms},
      {"wendrix:saveWork", "unknown command \"saveWork\"" + forms},
      {"wendrix:", "no command given" + forms},
      {"wendrix:restore", "no layout name given; use wendrix:restore?name=NAME"},
      {"wendrix:hide?layout=Work", "no layout name given; use wendrix:hide?name=NAME"},
      {"open:Work", "not a wendrix: URL" + forms},
      {"wendrix:save?name=a%FFb", "The layout name is not valid percent-encoded UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const Ended ended = run({WENDRIX_PROGRAM, c.url}, env);
    EXPECT_TRUE(exitedWith(ended.status, 1)) << ended.status.value_or(-1);
    EXPECT_EQ(ended.output, "wendrix: " + c.url + ": " + c.said + "\n");
  }
  // The store's reason for a name it cannot hold.
  const Ended nul = run({WENDRIX_PROGRAM, "wendrix:save?name=a%00b"}, env);
  EXPECT_TRUE(exitedWith(nul.status, 1));
  EXPECT_TRUE(
      nul.output.starts_with("wendrix: wendrix:save?name=a%00b: could not save the layout: "))
      << nul.output;
  EXPECT_FALSE(holdsErrorCode(nul.output)) << nul.output;
  EXPECT_EQ(savedLayouts().size(), 1u);
  EXPECT_TRUE(backgroundAgent());
}

// An agent started where no window manager runs holds its commands until
// one starts; a client hears so at once and fails, and so does the command
// that started the agent.
TEST_F(AgentTest, WithoutAWindowManagerTheClientIsToldAtOnceAndTheCommandRunsLater) {
  XSession::WindowManagerAway away;
  const std::string told =
      "wendrix: no window manager is running (Wendrix needs an X11 session with an EWMH window "
      "manager); the command will run once one starts\n";

  EXPECT_TRUE(exitedWith(wendrix("wendrix:save?name=First")->waitForExit(kStartLimit), 1));
  EXPECT_EQ(readAll(logFile()), told);
  const auto sent = Clock::now();
  const Ended ended = run({WENDRIX_PROGRAM, "wendrix:save?name=Second"}, env);
  EXPECT_LT(Clock::now() - sent, 10s);
  EXPECT_TRUE(exitedWith(ended.status, 1)) << ended.status.value_or(-1);
  EXPECT_EQ(ended.output, told);
  EXPECT_TRUE(savedLayouts().empty());

  ASSERT_TRUE(away.bringBack());
  std::vector<Layout> layouts;
  ASSERT_TRUE(eventually([&] {
    layouts = savedLayouts();
    return layouts.size() == 2;
  })) << layouts.size()
      << " layouts saved";
  EXPECT_EQ(layouts[0].name, "First");
  EXPECT_EQ(layouts[1].name, "Second");
  // With the window manager, a client hears how its command went.
  EXPECT_TRUE(exitedWith(run({WENDRIX_PROGRAM, "wendrix:save?name=Third"}, env).status, 0));
  EXPECT_TRUE(backgroundAgent());
}

TEST_F(AgentTest, ASaveWithABlankNameIsNamedByTheDateAndTime) {
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=First")->waitForExit(kStartLimit), 0));
  ASSERT_EQ(savedLayouts().size(), 1u) << "no layout was saved";
  const std::time_t now = std::time(nullptr);
  const std::string year = std::to_string(1900 + std::localtime(&now)->tm_year);
  for (const std::string url : {"wendrix:save?name=", "wendrix:save?name=_%20+%09"}) {
    SCOPED_TRACE(url);
    const Ended ended = run({WENDRIX_PROGRAM, url}, env);
    EXPECT_TRUE(exitedWith(ended.status, 0)) << ended.output;
    // Named like a save without a name: the date and time, with the year.
    const std::vector<Layout> layouts = savedLayouts();
    ASSERT_GE(layouts.size(), 2u);
    EXPECT_NE(layouts.back().name.find(year), std::string::npos)
        << "\"" << layouts.back().name << "\"";
    for (const Layout& layout : layouts)
      EXPECT_NE(layout.name.find_first_not_of(" \t"), std::string::npos) << "a blank name";
  }
}

// A layout whose programs are gone: its other application is restored, and
// the client names the programs that could not be launched.
TEST_F(AgentTest, ARestoreNamesTheProgramsThatCouldNotBeLaunched) {
  auto client = FixtureClient::start({"--gtk-id", "org.example.Fixture",  //
                                      "--window", "Alpha", "--document", "alpha.txt", "--geometry",
                                      "300x200+500+400"});
  ASSERT_TRUE(client);
  Desktop desktop(XSession::shared().display());
  ASSERT_TRUE(desktop.open());
  // A desktop entry whose program is gone; the entry of another is gone itself.
  const auto applications = home.path() / "data" / "applications";
  std::filesystem::create_directories(applications);
  std::ofstream(applications / "org.example.Broken.desktop")
      << "[Desktop Entry]\nType=Application\nName=Broken\nExec=/nonexistent/broken-program\n";

  const Rect saved{100, 120, 300, 200};
  auto window = [](std::string title, Rect rect, std::optional<std::string> doc) {
    IWindow w;
    w.title = std::move(title);
    w.rect = rect;
    w.doc = std::move(doc);
    return w;
  };
  auto savedApp = [&](std::string id, std::optional<std::filesystem::path> entry) {
    IApp app;
    app.bundleId = std::move(id);
    if (entry) app.bundleURL = base::Url::fromFilePath(entry->string());
    app.windows = {window("Main", {10, 10, 200, 100}, std::nullopt)};
    return app;
  };
  Layout mixed;
  mixed.name = "Mixed";
  IApp fixture;
  fixture.bundleId = "org.example.Fixture";
  fixture.windows = {window("Alpha", saved, "alpha.txt")};
  mixed.apps = {savedApp("org.example.Gone", applications / "org.example.Gone.desktop"), fixture,
                savedApp("org.example.Broken", applications / "org.example.Broken.desktop"),
                savedApp("/nonexistent/bin/tool", std::nullopt)};
  {
    auto defaults =
        platform::FileUserDefaults::open(home.path() / "config" / "app.Wendrix" / "defaults.plist");
    ASSERT_TRUE(defaults.ok());
    ASSERT_TRUE(DefaultsStorage(defaults.value(), std::nullopt).storeLayout(mixed).ok());
  }

  auto agent = std::make_unique<Process>(std::vector<std::string>{WENDRIX_PROGRAM}, env, logFile());
  ASSERT_TRUE(eventually([&] { return listening(socketPath()); }));
  const Ended ended = run({WENDRIX_PROGRAM, "wendrix:restore?name=Mixed"}, env);

  EXPECT_TRUE(exitedWith(ended.status, 1)) << ended.status.value_or(-1);
  const std::string gone = (applications / "org.example.Gone.desktop").string();
  EXPECT_EQ(ended.output,
            "wendrix: wendrix:restore?name=Mixed: could not restore 3 applications: "
            "org.example.Gone (No application at file://" +
                gone + ". Cannot read " + gone +
                ": No such file or directory), org.example.Broken (Cannot start "
                "/nonexistent/broken-program: No such file "
                "or directory), /nonexistent/bin/tool (not installed: no desktop entry or program "
                "found for it)\n");
  auto windows = desktop.windowsByDocument();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(eventually([&] {
    return sameFrame(desktop.shown(windows["alpha.txt"]).frame, saved);
  })) << describe(desktop.shown(windows["alpha.txt"]).frame);
  EXPECT_TRUE(agent->running());
}

// Saves acknowledged to their clients survive the agent being killed at any
// moment, and the defaults file always parses.
TEST_F(AgentTest, EveryAcknowledgedSaveSurvivesAKill) {
  constexpr int kRounds = 2;
  constexpr int kClients = 6;
  const auto file = home.path() / "config" / "app.Wendrix" / "defaults.plist";
  std::set<std::string> acknowledged;
  for (int round = 0; round < kRounds; ++round) {
    auto agent =
        std::make_unique<Process>(std::vector<std::string>{WENDRIX_PROGRAM}, env, logFile());
    ASSERT_TRUE(eventually([&] { return listening(socketPath()); }));
    std::vector<std::pair<std::string, std::unique_ptr<Process>>> clients;
    for (int i = 0; i < kClients; ++i) {
      const std::string name = "R" + std::to_string(round) + "-" + std::to_string(i);
      clients.emplace_back(name, wendrix("wendrix:save?name=" + name));
    }
    // Killed as soon as a first save is acknowledged, with others in flight.
    eventually([&] {
      for (auto& [name, client] : clients)
        if (exitedWith(client->waitForExit(0ms), 0)) return true;
      return false;
    });
    ::kill(agent->pid(), SIGKILL);
    agent->waitForExit(kLoadedMachine);
    // A client that found no agent started one in the background and
    // handed its save to it.
    for (auto& [name, client] : clients) {
      const auto status = client->waitForExit(kStartLimit);
      EXPECT_TRUE(status) << name << " did not end";
      if (exitedWith(status, 0)) acknowledged.insert(name);
    }
    if (backgroundAgent()) {
      EXPECT_TRUE(exitedWith(endBackgroundAgent(), 0));
    }
    auto defaults = platform::FileUserDefaults::open(file);
    ASSERT_TRUE(defaults.ok());
    std::set<std::string> saved;
    for (const Layout& layout : DefaultsStorage(defaults.value(), std::nullopt).loadLayouts())
      saved.insert(layout.name);
    for (const std::string& name : acknowledged)
      EXPECT_TRUE(saved.count(name)) << name << " was acknowledged but is not saved";
  }
  EXPECT_FALSE(acknowledged.empty());
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().string().find(".corrupt-"), std::string::npos) << entry.path();
}

TEST_F(AgentTest, QuitFromTheTrayMenuEndsTheAgentAtOnceAndKeepsItsData) {
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=Kept")->waitForExit(kStartLimit), 0));
  ASSERT_EQ(savedLayouts().size(), 1u) << "no layout was saved";
  const auto agent = backgroundAgent();
  ASSERT_TRUE(agent) << "no agent runs";
  Desktop desktop(XSession::shared().display());
  ASSERT_TRUE(desktop.open());

  // Without a tray the icon is a small window of its own.
  std::optional<std::pair<int, int>> icon;
  ASSERT_TRUE(eventually([&] { return (icon = desktop.smallWindowOf(*agent, 64)).has_value(); }))
      << "the status icon did not show";
  desktop.click(icon->first, icon->second);
  ASSERT_TRUE(eventually([&] { return desktop.popupShown(60); })) << "the menu did not open";
  // Quit is the menu's last item.
  desktop.key(XK_Up);
  const auto chosen = Clock::now();
  desktop.key(XK_Return);
  const auto status = waitForAdopted(*agent, kLoadedMachine);
  const auto took = Clock::now() - chosen;
  ASSERT_TRUE(status) << "the agent did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
#if !defined(__SANITIZE_ADDRESS__)
  // At once: not after a flush interval (3 s) or a time-out (2 s), with room
  // for a busy machine.
  EXPECT_LT(took, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
#endif
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
  ASSERT_EQ(savedLayouts().size(), 1u);
  EXPECT_EQ(savedLayouts()[0].name, "Kept");
  EXPECT_GE(storedLogsWith("Layout_Saved"), 1);
}

// A command given while the agent quits, slowly: another program holds its
// telemetry store locked while logs wait to be stored, and the test holds
// the quit stopped there. The command starts the next agent, which waits for
// the quitting one's end and then serves it.
TEST_F(AgentTest, ACommandGivenWhileTheAgentQuitsIsServedByTheNextAgent) {
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=First")->waitForExit(kStartLimit), 0));
  const auto quitting = backgroundAgent();
  ASSERT_TRUE(quitting) << "no agent runs";
  sqlite3* store = nullptr;
  ASSERT_EQ(sqlite3_open(telemetryStore().c_str(), &store), SQLITE_OK);
  sqlite3_busy_timeout(store, static_cast<int>(kLoadedMachine.count()));
  ASSERT_EQ(sqlite3_exec(store, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Its logs cannot be stored now: they wait, and the quit with them.
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=Second")->waitForExit(kStartLimit), 0));

  ::kill(*quitting, SIGTERM);
  // The quit has begun once the agent takes no more URLs.
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(socketPath()); }));
  ::kill(*quitting, SIGSTOP);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*quitting), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  ASSERT_EQ(info.si_pid, 0) << "the agent ended before the command was given";

  auto command = wendrix("wendrix:save?name=X");
  // The agent the command starts waits for the quitting one's end.
  std::optional<pid_t> next;
  ASSERT_TRUE(eventually([&] {
    next = childOf(command->pid());
    return next && follows(*next, *quitting);
  })) << "the next agent does not wait for the quitting one's end";
  EXPECT_TRUE(command->running());

  sqlite3_exec(store, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(store);
  ::kill(*quitting, SIGCONT);
  EXPECT_TRUE(exitedWith(waitForAdopted(*quitting, kLoadedMachine), 0));
  EXPECT_TRUE(exitedWith(command->waitForExit(kStartLimit), 0)) << readAll(logFile());
  std::vector<std::string> names;
  for (const Layout& layout : savedLayouts())
    names.push_back(layout.name);
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second", "X"}));
  EXPECT_EQ(backgroundAgent(), next);
}

// `wendrix URL` where no agent runs starts one in the background and ends
// with the URL's status, so that a caller such as xdg-open returns: 1 for a
// URL that fails, 0 for one that succeeds. The agent runs on, in a session
// of its own with its output in its log, and serves the next command.
TEST_F(AgentTest, ACommandWithNoAgentRunningStartsOneAndEndsWithTheURLsStatus) {
  const Ended failed = run({WENDRIX_PROGRAM, "wendrix:restore?name=NoSuch"}, env, kStartLimit);
  EXPECT_TRUE(exitedWith(failed.status, 1)) << failed.status.value_or(-1);
  EXPECT_EQ(failed.output, "wendrix: wendrix:restore?name=NoSuch: no layout named \"NoSuch\"\n");
  const auto agent = backgroundAgent();
  ASSERT_TRUE(agent) << "no agent runs on the display";
  EXPECT_EQ(::getsid(*agent), *agent);
  const auto descriptor = [&](int fd) {
    std::error_code ec;
    return std::filesystem::read_symlink(
        "/proc/" + std::to_string(*agent) + "/fd/" + std::to_string(fd), ec);
  };
  const auto log = home.path() / "state" / "app.Wendrix" /
                   InstancePaths::in(home.path(), XSession::shared().display()).log.filename();
  EXPECT_EQ(descriptor(0), "/dev/null");
  EXPECT_EQ(descriptor(1), log);
  EXPECT_EQ(descriptor(2), log);
  const Ended saved = run({WENDRIX_PROGRAM, "wendrix:save?name=Work"}, env);
  EXPECT_TRUE(exitedWith(saved.status, 0)) << saved.output;
  EXPECT_EQ(backgroundAgent(), agent);
  EXPECT_TRUE(exitedWith(endBackgroundAgent(), 0));

  // Handed over by xdg-open, as the desktop's handler of wendrix: URLs.
  registerAsURLHandler();
  const Ended opened = run({"/usr/bin/xdg-open", "wendrix:save?name=Opened"}, env, kStartLimit);
  EXPECT_TRUE(exitedWith(opened.status, 0)) << opened.output;
  EXPECT_TRUE(backgroundAgent()) << "no agent runs on the display";
  std::vector<std::string> names;
  for (const Layout& layout : savedLayouts())
    names.push_back(layout.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Work", "Opened"}));
}

TEST_F(AgentTest, URLsSaveAndRestoreRealWindowsThroughOneRunningAgent) {
  auto client = FixtureClient::start({"--gtk-id", "org.example.Fixture",  //
                                      "--window", "Alpha", "--document", "alpha.txt", "--geometry",
                                      "300x200+40+60",  //
                                      "--window", "Beta", "--document", "beta.txt", "--geometry",
                                      "320x220+420+300"});
  ASSERT_TRUE(client);
  Desktop desktop(XSession::shared().display());
  ASSERT_TRUE(desktop.open());

  // The first start starts the agent in the background and ends once the
  // agent has saved.
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=Work")->waitForExit(kStartLimit), 0));
  const auto agent = backgroundAgent();
  ASSERT_TRUE(agent) << "no agent runs";
  const auto layout = firstSavedLayout();
  ASSERT_TRUE(layout) << "no layout was saved";
  const Layout& work = *layout;
  EXPECT_EQ(work.name, "Work");
  ASSERT_EQ(work.apps.size(), 1u);
  EXPECT_EQ(work.apps[0].bundleId, "org.example.Fixture");
  std::map<std::string, Rect> saved;
  for (const IWindow& w : work.apps[0].windows)
    saved[w.doc.value_or("")] = w.rect;
  ASSERT_EQ(saved.size(), 2u);

  auto windows = desktop.windowsByDocument();
  ASSERT_EQ(windows.size(), 2u);
  for (const auto& [doc, w] : windows)
    EXPECT_TRUE(sameFrame(desktop.shown(w).frame, saved[doc])) << doc;

  // The user moves both windows and minimizes one.
  desktop.move(windows["alpha.txt"], 500, 500);
  desktop.move(windows["beta.txt"], 10, 20);
  desktop.minimize(windows["beta.txt"]);
  ASSERT_TRUE(eventually([&] {
    return !sameFrame(desktop.shown(windows["alpha.txt"]).frame, saved["alpha.txt"]) &&
           desktop.shown(windows["beta.txt"]).minimized;
  }));

  // A second start hands the URL to the agent and ends once it is restored.
  auto second = wendrix("wendrix:restore?name=Work");
  const auto status = second->waitForExit(kLoadedMachine);
  ASSERT_TRUE(status) << "the second start did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(backgroundAgent(), agent);

  const bool restored = eventually([&] {
    for (const auto& [doc, w] : windows) {
      const Shown s = desktop.shown(w);
      if (s.minimized || !sameFrame(s.frame, saved[doc])) return false;
    }
    return true;
  });
  for (const auto& [doc, w] : windows) {
    const Shown s = desktop.shown(w);
    EXPECT_FALSE(s.minimized) << doc;
    EXPECT_TRUE(sameFrame(s.frame, saved[doc]))
        << doc << " at " << describe(s.frame) << ", saved at " << saved[doc].x << ","
        << saved[doc].y;
  }
  EXPECT_TRUE(restored);

  // Ended by the session, the agent removes its socket.
  const auto ended = endBackgroundAgent();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

// A restore of the program in front already asks for no activation and waits
// for none: it ends long before the 3 s an activation may wait.
TEST_F(AgentTest, ARestoreOfTheProgramInFrontDoesNotWaitForItsActivation) {
  auto client = FixtureClient::start({"--gtk-id", "org.example.Fixture", "--window", "Alpha",
                                      "--document", "alpha.txt", "--geometry", "300x200+40+60"});
  ASSERT_TRUE(client);
  Desktop desktop(XSession::shared().display());
  ASSERT_TRUE(desktop.open());
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=Work")->waitForExit(kStartLimit), 0));
  const auto layout = firstSavedLayout();
  ASSERT_TRUE(layout) << "no layout was saved";
  ASSERT_EQ(layout->apps.size(), 1u);
  ASSERT_EQ(layout->apps[0].windows.size(), 1u);
  const Rect saved = layout->apps[0].windows[0].rect;
  Window alpha = None;
  ASSERT_TRUE(eventually([&] {
    alpha = desktop.windowsByDocument()["alpha.txt"];
    if (alpha != None && desktop.active() != alpha) desktop.activate(alpha);
    return alpha != None && desktop.active() == alpha;
  })) << "the window never became active";
  desktop.move(alpha, 400, 300);

  const auto start = Clock::now();
  auto restore = wendrix("wendrix:restore?name=Work");
  EXPECT_TRUE(exitedWith(restore->waitForExit(kLoadedMachine), 0));
  const auto took = Clock::now() - start;
  EXPECT_LT(took, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                          << " ms";
  EXPECT_TRUE(eventually([&] { return sameFrame(desktop.shown(alpha).frame, saved); }))
      << describe(desktop.shown(alpha).frame);
  EXPECT_TRUE(exitedWith(endBackgroundAgent(), 0));
}

// "Quit them" on a program with unsaved work (an editor with changed text):
// a restore that closes the other programs asks each of its windows to close,
// as their close buttons would, and sends it no signal. The program keeps its
// windows (where it asks whether to save) and runs on; the restore succeeds.
TEST_F(AgentTest, QuitThemAsksAProgramWithUnsavedWorkToCloseAndLeavesItRunning) {
  {
    auto defaults =
        platform::FileUserDefaults::open(home.path() / "config" / "app.Wendrix" / "defaults.plist");
    ASSERT_TRUE(defaults.ok());
    DefaultsStorage storage(defaults.value(), std::nullopt);
    storage.closeBehavior().setValue(CloseBehavior::quit);
    IWindow window;
    window.title = "Kept";
    window.rect = Rect{40, 60, 300, 200};
    IApp kept;
    kept.bundleId = "org.example.Fixture";
    kept.windows = {window};
    Layout focus;
    focus.name = "Focus";
    focus.apps = {kept};
    focus.alwaysCloseOtherApps = true;
    storage.saveLayout(focus);
  }
  auto keep = FixtureClient::start(
      {"--gtk-id", "org.example.Fixture", "--window", "Kept", "--geometry", "300x200+40+60"});
  auto editor = FixtureClient::start(
      {"--gtk-id", "org.example.Editor", "--unsaved", "--window", "Draft", "--window", "Notes"});
  ASSERT_TRUE(keep && editor);

  // The first start starts the agent and ends once it has restored; a second
  // start asks again and ends once that restore is done. Each restore quits
  // the editor.
  auto first = wendrix("wendrix:restore?name=Focus");
  EXPECT_EQ(editor->nextLine(kLoadedMachine), "close Draft");
  EXPECT_EQ(editor->nextLine(kLoadedMachine), "close Notes");
  EXPECT_TRUE(exitedWith(first->waitForExit(kLoadedMachine), 0));
  auto again = wendrix("wendrix:restore?name=Focus");
  EXPECT_TRUE(exitedWith(again->waitForExit(kLoadedMachine), 0));
  EXPECT_EQ(editor->nextLine(kLoadedMachine), "close Draft");
  EXPECT_EQ(editor->nextLine(kLoadedMachine), "close Notes");

  EXPECT_EQ(::kill(editor->pid(), 0), 0);
  Desktop desktop(XSession::shared().display());
  ASSERT_TRUE(desktop.open());
  EXPECT_EQ(desktop.windowsOf(editor->pid()).size(), 2u);
  EXPECT_TRUE(exitedWith(endBackgroundAgent(), 0));
}

// A restore ends when its windows are placed and its applications brought
// forward: the seconds the agent gives for it stay within 1.5 times the time
// until the last window is back plus the 100 ms each activation waits once
// its application is frontmost (one after another), and 0.75 s for a busy
// machine. A placement or activation that waited for its time-out (2 s, 3 s)
// would exceed it.
class RestoreDurationTest : public AgentTest, public ::testing::WithParamInterface<int> {};

TEST_P(RestoreDurationTest, ARestoreEndsOnceItsWindowsArePlaced) {
  const int count = GetParam();
  // The windows of three applications, in a grid.
  constexpr int kApps = 3;
  std::vector<std::unique_ptr<FixtureClient>> clients;
  for (int app = 0; app < kApps; ++app) {
    std::vector<std::string> arguments{"--gtk-id", "org.example.App" + std::to_string(app)};
    for (int i = app; i < count; i += kApps) {
      const std::string geometry = "160x120+" + std::to_string(20 + (i % 6) * 200) + "+" +
                                   std::to_string(20 + (i / 6) * 190);
      arguments.insert(arguments.end(), {"--window", "W" + std::to_string(i), "--document",
                                         "doc" + std::to_string(i), "--geometry", geometry});
    }
    clients.push_back(FixtureClient::start(arguments));
    ASSERT_TRUE(clients.back()) << "fixture client " << app << " did not start";
  }
  Desktop desktop(XSession::shared().display());
  ASSERT_TRUE(desktop.open());
  // Every window is shown before the save, which takes what is there.
  ASSERT_TRUE(eventually([&] {
    return desktop.windowsByDocument().size() == static_cast<std::size_t>(count);
  })) << "the fixture windows did not all show";
  // The first start starts the agent and ends once it has saved.
  ASSERT_TRUE(exitedWith(wendrix("wendrix:save?name=Timed")->waitForExit(kStartLimit), 0));
  const auto layout = firstSavedLayout();
  ASSERT_TRUE(layout) << "no layout was saved";
  std::map<std::string, Rect> frames;
  for (const IApp& app : layout->apps)
    for (const IWindow& w : app.windows)
      frames[w.doc.value_or("")] = w.rect;
  auto windows = desktop.windowsByDocument();
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(count));
  ASSERT_EQ(windows.size(), frames.size());
  // The user moves every window away.
  int step = 0;
  for (const auto& [doc, w] : windows) {
    desktop.move(w, 300 + (step % 7) * 10, 300 + (step % 5) * 10);
    ++step;
  }
  ASSERT_TRUE(eventually([&] {
    for (const auto& [doc, w] : windows)
      if (sameFrame(desktop.shown(w).frame, frames[doc])) return false;
    return true;
  }));

  const auto start = Clock::now();
  auto restore = std::async(std::launch::async, [this] {
    return sendURLsToInstance(socketPath(), {"wendrix:restore?name=Timed"});
  });
  const bool placed = eventually([&] {
    for (const auto& [doc, w] : windows)
      if (!sameFrame(desktop.shown(w).frame, frames[doc])) return false;
    return true;
  });
  const std::chrono::duration<double> untilPlaced = Clock::now() - start;
  ASSERT_TRUE(placed) << "the windows did not come back";
  const auto restored = restore.get();
  EXPECT_TRUE(restored.ok() && restored.value())
      << (restored.ok() ? "no agent" : restored.error().description);

  // Ended, the agent stores what it logged.
  ASSERT_TRUE(exitedWith(endBackgroundAgent(), 0));
  const auto seconds = storedSecondsOf("Layout_Restored");
  ASSERT_EQ(seconds.size(), 1u);
  constexpr double kActivationGrace = 0.1;
  constexpr double kBusyMachine = 0.75;
  EXPECT_LE(seconds[0], 1.5 * (untilPlaced.count() + kApps * kActivationGrace) + kBusyMachine)
      << count << " windows placed after " << untilPlaced.count() << " s; the agent took "
      << seconds[0] << " s";
  RecordProperty("placed_seconds", std::to_string(untilPlaced.count()));
  RecordProperty("restore_seconds", std::to_string(seconds[0]));
}

INSTANTIATE_TEST_SUITE_P(Windows, RestoreDurationTest, ::testing::Values(6, 30));

// The lines of an strace record that reach for the network: a socket of an
// internet family, or a connection anywhere but the X server and the
// `allowed` local sockets.
std::vector<std::string> networkCalls(const std::filesystem::path& trace,
                                      const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const bool inet = line.find("socket(AF_INET") != std::string::npos ||
                      line.find("sa_family=AF_INET") != std::string::npos;
    const bool connect = line.find("connect(") != std::string::npos;
    bool local = line.find(".X11-unix/X") != std::string::npos;
    for (const auto& socket : allowed)
      local = local || line.find("sun_path=\"" + socket + "\"") != std::string::npos;
    if (inet || (connect && !local)) out.push_back(line);
  }
  return out;
}

TEST_F(AgentTest, ADefaultBuildLooksNothingUpAndConnectsNowhere) {
  auto client = FixtureClient::start({"--gtk-id", "org.example.Fixture",  //
                                      "--window", "Alpha", "--document", "alpha.txt", "--geometry",
                                      "300x200+40+60"});
  ASSERT_TRUE(client);
  Desktop desktop(XSession::shared().display());
  ASSERT_TRUE(desktop.open());

  registerAsURLHandler();

  // The agent under strace, which records every network call of it and its
  // threads. A traced process cannot be checked for leaks.
  std::vector<std::string> traced = env;
  bool sanitizerOptions = false;
  for (auto& e : traced) {
    if (!e.starts_with("ASAN_OPTIONS=")) continue;
    e += ":detect_leaks=0";
    sanitizerOptions = true;
  }
  if (!sanitizerOptions) traced.push_back("ASAN_OPTIONS=detect_leaks=0");
  const auto trace = home.path() / "network.trace";
  Process tracer({"/usr/bin/strace", "-f", "-qq", "-e", "trace=network", "-o", trace.string(),
                  WENDRIX_PROGRAM},
                 traced, logFile());
  ASSERT_TRUE(eventually([&] { return listening(socketPath()); })) << "the agent did not start";

  // A save handed over by xdg-open, then a restore by a second start.
  auto opener = Process({"/usr/bin/xdg-open", "wendrix:save?name=Work"}, env, logFile());
  const auto opened = opener.waitForExit(kLoadedMachine);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(WIFEXITED(*opened) && WEXITSTATUS(*opened) == 0);
  ASSERT_TRUE(eventually([&] { return savedLayouts().size() == 1; })) << "no layout was saved";
  auto windows = desktop.windowsByDocument();
  ASSERT_EQ(windows.size(), 1u);
  const Rect saved = savedLayouts()[0].apps.at(0).windows.at(0).rect;
  desktop.move(windows["alpha.txt"], 500, 400);
  auto restore = wendrix("wendrix:restore?name=Work");
  const auto restored = restore->waitForExit(kLoadedMachine);
  ASSERT_TRUE(restored);
  EXPECT_TRUE(WIFEXITED(*restored) && WEXITSTATUS(*restored) == 0);
  EXPECT_TRUE(
      eventually([&] { return sameFrame(desktop.shown(windows["alpha.txt"]).frame, saved); }));

  // Idle for 8 s: more than twice the telemetry's 3 s batch interval, so
  // that the events of the start, the save and the restore were flushed.
  std::this_thread::sleep_for(8s);

  const auto agent = childOf(tracer.pid());
  ASSERT_TRUE(agent);
  ::kill(*agent, SIGTERM);
  const auto ended = tracer.waitForExit(kLoadedMachine);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);

  // The record holds the agent's connection to the X server: it did record.
  std::ifstream record(trace);
  const std::string recorded((std::istreambuf_iterator<char>(record)),
                             std::istreambuf_iterator<char>());
  EXPECT_NE(recorded.find(".X11-unix/X"), std::string::npos);
  // Besides the X server, the agent may reach its own socket and the
  // session's bus (Qt's tray and accessibility support ask it).
  std::vector<std::string> allowed{socketPath().string()};
  if (!XSession::shared().busSocket().empty()) allowed.push_back(XSession::shared().busSocket());
  EXPECT_EQ(networkCalls(trace, allowed), std::vector<std::string>{});
  std::ifstream log(logFile());
  std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
  const auto first = output.find("logs are kept locally");
  EXPECT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find("logs are kept locally", first + 1), std::string::npos) << output;
}

}  // namespace
}  // namespace wendrix
