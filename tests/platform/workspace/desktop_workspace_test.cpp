/*
 * Runs DesktopWorkspace on a real main loop against desktop entries written into an XdgTestDir.
 * Each test launches small shell scripts or copies of sleep and checks the completions, the
 * LaunchRegistry and what the launched processes recorded. Every request goes through open(),
 * which checks that the completion is posted and not run inside the call, then spins the loop
 * until it arrives. Launched pids are kept so that TearDown kills any the workspace still watches.
 * The recorder script writes files named by its pid, which recordedArguments reads once the
 * workspace has seen that process end.
 */
#include "platform/workspace/linux/desktop_workspace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bundle/linux/desktop_bundle_id_resolver.h"
#include "platform/bundle/xdg_test_dir.h"
#include "support/scoped_environment.h"

namespace platform {
namespace {

using testing::XdgTestDir;
using namespace std::chrono_literals;

// The two arguments a single completion received: app on success, error on failure.
struct Outcome {
  std::optional<LaunchedApplication> app;
  std::optional<base::Error> error;
};

class DesktopWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // create returns a result that must be ok before the loop is taken out of it.
    auto created = dispatch::MainLoop::create();
    ASSERT_TRUE(created.ok());
    loop = std::move(*created);
    // The workspace looks up entries in the test directory's data folders and records launches in
    // launches, the registry the tests also read and hand to the resolver.
    workspace = std::make_unique<DesktopWorkspace>(*loop, DesktopEntryDirectories(xdg.dataDirs()),
                                                   "C", launches);
    // Records its arguments, one per line, and its working folder, then ends.
    recorder = xdg.write(
        "bin/record.sh",
        "#!/bin/sh\nout=\"" + xdg.root() +
            "/out.$$\"\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\npwd > \"$out.pwd\"\n"
            "readlink /proc/$$/fd/0 > \"$out.fds\"\nls /proc/$$/fd >> \"$out.fds\"\n"
            "mv \"$out.tmp\" \"$out\"\n",
        0755);
  }

  void TearDown() override {
    // Nothing started by a test outlives it.
    for (pid_t pid : started) {
      // Only still-watched pids are killed; the others have already ended and been reaped.
      if (workspace->isWatching(pid)) ::kill(pid, SIGKILL);
    }
    // Spins the loop until the workspace has seen every end, waiting at most 10 s.
    EXPECT_TRUE(loop->runUntil([&] { return !anyWatched(); }, 10s));
  }

  bool anyWatched() const {
    for (pid_t pid : started) {
      if (workspace->isWatching(pid)) return true;
    }
    return false;
  }

  // Writes home/applications/<id>.desktop and returns its file URL, so an id can be reused to
  // overwrite an entry.
  base::Url entry(const std::string& id, const std::string& exec, const std::string& extra = "") {
    return base::Url::fromFilePath(
        xdg.write("home/applications/" + id + ".desktop", XdgTestDir::entry(id, exec, extra)));
  }

  // Runs the request and the loop until its completion has run.
  Outcome open(const base::Url& app, std::optional<std::vector<base::Url>> documents = {},
               bool reopen = false) {
    Outcome outcome;
    int calls = 0;
    auto completion = [&](std::optional<LaunchedApplication> a, std::optional<base::Error> e) {
      ++calls;
      outcome = Outcome{std::move(a), std::move(e)};
    };
    // documents takes precedence over reopen, so reopen with documents is never issued.
    if (documents) {
      workspace->openURLs(*documents, app, completion);
    } else if (reopen) {
      workspace->reopenApplication(app, completion);
    } else {
      workspace->openApplication(app, completion);
    }
    // Any completion run synchronously would already have counted here.
    EXPECT_EQ(calls, 0) << "completions are posted, never run inside the call";
    EXPECT_TRUE(loop->runUntil([&] { return calls > 0; }, 10s));
    EXPECT_EQ(calls, 1);
    // Only successful launches are recorded for TearDown.
    if (outcome.app) started.push_back(outcome.app->processIdentifier);
    return outcome;
  }

  // The arguments the recorder of process `pid` was given, once it has ended.
  std::vector<std::string> recordedArguments(pid_t pid) {
    // Waiting for the end also means the script's final rename has happened, so the file is whole.
    EXPECT_TRUE(loop->runUntil([&] { return !workspace->isWatching(pid); }, 10s));
    std::ifstream in(xdg.root() + "/out." + std::to_string(pid));
    // A missing file reads as no lines.
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  XdgTestDir xdg;
  std::unique_ptr<dispatch::MainLoop> loop;
  std::shared_ptr<LaunchRegistry> launches = std::make_shared<LaunchRegistry>();
  std::unique_ptr<DesktopWorkspace> workspace;
  // Path of the recorder script. It writes its arguments to out.<pid>.tmp and renames that to
  // out.<pid> last. Because $$ is the shell's own pid, the names match processIdentifier when the
  // script is the process launched. It also writes its working folder to .pwd, and to .fds its
  // stdin target followed by its open descriptor numbers.
  std::string recorder;
  std::vector<pid_t> started;
};

TEST_F(DesktopWorkspaceTest, FindsInstalledApplicationsById) {
  const base::Url url = entry("org.example.Rec", recorder);
  // Hidden=true and a TryExec naming a missing program both hide an entry from lookup by id, as
  // does an id with no entry at all.
  entry("gone", recorder, "Hidden=true\n");
  entry("absent", recorder, "TryExec=/nonexistent/wendrix-program\n");
  EXPECT_EQ(workspace->urlForApplication("org.example.Rec"), url);
  for (const char* id : {"gone", "absent", "missing"}) {
    EXPECT_EQ(workspace->urlForApplication(id), std::nullopt) << id;
  }
}

TEST_F(DesktopWorkspaceTest, LaunchesTheEntryAndNoticesItsExit) {
  // Waits until the test writes a line to the FIFO, then ends.
  const std::string fifo = xdg.root() + "/gate";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The shell blocks opening the FIFO until the test opens it for writing, so the process stays
  // running while the registry and the resolver are checked.
  const base::Url url = entry("org.example.Wait", "/bin/sh -c \"read line < " + fifo + "\"");
  std::vector<std::string> events;
  const auto listener =
      launches->addListener([&](std::int32_t pid, const std::string& id, bool running) {
        events.push_back(std::to_string(pid) + " " + id + (running ? " running" : " ended"));
      });

  const Outcome outcome = open(url);
  ASSERT_TRUE(outcome.app) << *outcome.error;
  const pid_t pid = outcome.app->processIdentifier;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(outcome.app->bundleIdentifier, "org.example.Wait");
  EXPECT_EQ(outcome.app->bundleURL, url);
  EXPECT_TRUE(workspace->isWatching(pid));
  // A window of the launched process resolves to the entry it came from.
  const DesktopBundleIdResolver resolver(DesktopEntryDirectories(xdg.dataDirs()), launches);
  // The resolver finds the entry id through the shared registry from the pid alone.
  EXPECT_EQ(resolver.bundleIdentifierFor(WindowOwnerHints{pid, {}, {}, {}, {}}),
            "org.example.Wait");

  // Opening the FIFO for writing releases the child's read, and the child then exits.
  std::ofstream(fifo) << "go\n";
  ASSERT_TRUE(loop->runUntil([&] { return !workspace->isWatching(pid); }, 10s));
  // After the end the registry forgets the pid, and kill with signal 0 fails because no zombie is
  // left.
  EXPECT_EQ(launches->desktopIdOf(pid), std::nullopt);
  EXPECT_EQ(::kill(pid, 0), -1) << "the ended child was reaped";
  // Exactly one running and one ended notice, in that order.
  EXPECT_EQ(events, (std::vector<std::string>{std::to_string(pid) + " org.example.Wait running",
                                              std::to_string(pid) + " org.example.Wait ended"}));
  launches->removeListener(listener);
}

// A process this workspace launched is listed, whatever its age, until it
// ends; one the user started from the same program too, while it is recent,
// with whether it runs on this display (in any spelling of it).
TEST_F(DesktopWorkspaceTest, LaunchedProcessesAndRecentOnesOfTheProgramAreStarting) {
  // The workspace's own display is :42; :42.0 must count as the same display and :43 must not.
  const support::ScopedEnvironment display{{"DISPLAY", ":42"}};
  const std::string program = xdg.root() + "/bin/waiter";
  std::filesystem::create_directories(xdg.root() + "/bin");
  std::filesystem::copy_file("/bin/sleep", program);
  const base::Url url = entry("org.example.Waiter", program + " 600");
  const Outcome outcome = open(url);
  ASSERT_TRUE(outcome.app) << *outcome.error;
  const pid_t launched = outcome.app->processIdentifier;

  // Started by the user on ":42.0", and one on another display.
  std::vector<pid_t> users;
  // Started directly with only DISPLAY set, so the workspace did not launch these.
  for (const char* env : {"DISPLAY=:42.0", "DISPLAY=:43"}) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
    char* envp[] = {const_cast<char*>(env), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp), 0);
    users.push_back(pid);
  }
  using Listed = std::vector<std::tuple<pid_t, bool, bool>>;  // pid, launched here, this display
  auto pidsOf = [](const std::vector<StartingProcess>& processes) {
    Listed out;
    for (const StartingProcess& p : processes)
      out.emplace_back(p.pid, p.launchedHere, p.sameDisplay);
    return out;
  };
  // All three run the same program, so within an hour all are listed, with launchedHere set only
  // for the workspace's launch.
  EXPECT_EQ(pidsOf(workspace->startingProcesses("org.example.Waiter", 1h)),
            (Listed{{launched, true, true}, {users[0], false, true}, {users[1], false, false}}));
  // Only the agent's own launch is older than no time at all.
  loop->runUntil([] { return false; }, 50ms);
  // The loop spin ages the user processes past a zero limit, while the launched one is listed
  // whatever its age.
  EXPECT_EQ(pidsOf(workspace->startingProcesses("org.example.Waiter", 0ms)),
            (Listed{{launched, true, true}}));

  // Its end is told once, on the loop; after it, it is starting no more.
  int ends = 0;
  // The returned watch must be kept for the callback to stay registered.
  const auto watch = workspace->watchProcessEnd(launched, [&] { ++ends; });
  ASSERT_TRUE(watch);
  ::kill(launched, SIGKILL);
  EXPECT_TRUE(loop->runUntil([&] { return ends > 0; }, 10s));
  // A further spin gives a second, wrong call the time to happen.
  loop->runUntil([] { return false; }, 50ms);
  EXPECT_EQ(ends, 1);
  // After its end even the launched process is no longer listed.
  EXPECT_EQ(pidsOf(workspace->startingProcesses("org.example.Waiter", 0ms)), Listed{});

  // A process that has gone already is told of at once, never inside the call.
  for (pid_t pid : users) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // The test spawned the user processes, so it kills and reaps them itself before watching one of
  // them.
  int gone = 0;
  const auto late = workspace->watchProcessEnd(users[0], [&] { ++gone; });
  EXPECT_EQ(gone, 0);
  EXPECT_TRUE(loop->runUntil([&] { return gone > 0; }, 10s));
}

TEST_F(DesktopWorkspaceTest, HandsDocumentsThroughTheFieldCodes) {
  const base::Url a = base::Url::fromFilePath(xdg.root() + "/a b.txt");
  const base::Url c = base::Url::fromFilePath(xdg.root() + "/c.txt");
  const base::Url web = *base::Url::parse("https://example.org/page?q=1");

  // %F gives each file path as its own argument, keeping the space in 'a b.txt'.
  const Outcome files = open(entry("files", recorder + " --files %F"), std::vector{a, c});
  ASSERT_TRUE(files.app) << *files.error;
  EXPECT_EQ(recordedArguments(files.app->processIdentifier),
            (std::vector<std::string>{"--files", xdg.root() + "/a b.txt", xdg.root() + "/c.txt"}));

  // One process per URL for a command that takes a single one; none given: no argument.
  const base::Url single = entry("single", recorder + " %u");
  // %u starts one process per URL; urls.app is the first one, so only the web URL's string is
  // expected.
  const Outcome urls = open(single, std::vector{web, a});
  ASSERT_TRUE(urls.app) << *urls.error;
  EXPECT_EQ(recordedArguments(urls.app->processIdentifier),
            std::vector<std::string>{web.absoluteString()});
  // With no documents %u expands to nothing, not to an empty argument.
  const Outcome none = open(single, std::vector<base::Url>{});
  ASSERT_TRUE(none.app);
  EXPECT_EQ(recordedArguments(none.app->processIdentifier), std::vector<std::string>{});

  // Path sets the working folder.
  const Outcome inFolder = open(entry("folder", recorder, "Path=" + xdg.root() + "/bin\n"));
  ASSERT_TRUE(inFolder.app);
  // Waiting for the end makes the .pwd file complete before it is read.
  recordedArguments(inFolder.app->processIdentifier);
  std::ifstream pwd(xdg.root() + "/out." + std::to_string(inFolder.app->processIdentifier) +
                    ".pwd");
  std::string folder;
  std::getline(pwd, folder);
  EXPECT_EQ(folder, xdg.root() + "/bin");
}

TEST_F(DesktopWorkspaceTest, ReopenRunsTheNewWindowActionElseTheEntry) {
  // other is listed first, but the action whose id is new-window is the one taken.
  const std::string actions =
      "Actions=other;new-window;\n[Desktop Action other]\nName=Other\nExec=" + recorder +
      " --other\n[Desktop Action new-window]\nName=Open\nExec=" + recorder + " --win\n";
  const std::string named =
      "Actions=make;\n[Desktop Action make]\nName=New Window\nExec=" + recorder + " --named\n";
  const struct {
    const char* id;
    std::string extra;
    std::vector<std::string> arguments;
  } cases[] = {
      {"by-id", actions, {"--win"}},
      {"by-name", named, {"--named"}},
      {"no-action", "", {"--plain"}},
  };
  // Each case writes a different entry, and reopenApplication runs the chosen command.
  for (const auto& c : cases) {
    // by-name has no new-window id, so the action named 'New Window' is taken; with no actions the
    // main Exec runs.
    const Outcome outcome = open(entry(c.id, recorder + " --plain", c.extra), std::nullopt, true);
    ASSERT_TRUE(outcome.app) << c.id << ": " << *outcome.error;
    EXPECT_EQ(outcome.app->bundleIdentifier, c.id);
    EXPECT_EQ(recordedArguments(outcome.app->processIdentifier), c.arguments) << c.id;
  }
  // A first launch never takes the action.
  const Outcome first = open(entry("by-id", recorder + " --plain", actions));
  ASSERT_TRUE(first.app);
  EXPECT_EQ(recordedArguments(first.app->processIdentifier), std::vector<std::string>{"--plain"});
}

TEST_F(DesktopWorkspaceTest, LaunchesAPlainExecutableWithoutOurDescriptors) {
  // A descriptor of ours without close-on-exec (as a library may leave one).
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 57);
  ASSERT_EQ(leaked, 57);
  // A plain executable as the application gets the document path as its single argument, space
  // included.
  const Outcome outcome =
      open(base::Url::fromFilePath(recorder), std::vector{base::Url::fromFilePath("/tmp/x y")});
  ::close(leaked);
  ASSERT_TRUE(outcome.app) << *outcome.error;
  // A program without an entry is named by its path.
  EXPECT_EQ(outcome.app->bundleIdentifier, recorder);
  EXPECT_EQ(workspace->urlForApplication(recorder), base::Url::fromFilePath(recorder));
  EXPECT_EQ(workspace->urlForApplication(xdg.root() + "/nonexistent"), std::nullopt);
  const pid_t pid = outcome.app->processIdentifier;
  EXPECT_EQ(recordedArguments(pid), std::vector<std::string>{"/tmp/x y"});

  // The first line of the .fds file is stdin's target; the rest are the open descriptor numbers.
  std::ifstream fds(xdg.root() + "/out." + std::to_string(pid) + ".fds");
  std::string stdinTarget;
  std::getline(fds, stdinTarget);
  EXPECT_EQ(stdinTarget, "/dev/null");
  // Descriptor 57 must not be among those the child has open.
  for (std::string fd; std::getline(fds, fd);)
    EXPECT_NE(fd, "57");
}

TEST_F(DesktopWorkspaceTest, FailuresAreReportedAndStartNothing) {
  const base::Url doc = base::Url::fromFilePath("/tmp/doc.txt");
  const struct {
    const char* label;
    base::Url app;
    std::vector<base::Url> documents;
    WorkspaceError code;
    const char* message;
  } cases[] = {
      {"no file",
       base::Url::fromFilePath(xdg.root() + "/home/applications/none.desktop"),
       {},
       workspaceNoApplication,
       "No application at"},
      {"not a file URL",
       *base::Url::parse("https://example.org/a.desktop"),
       {},
       workspaceNoApplication,
       "No application at"},
      {"malformed entry",
       base::Url::fromFilePath(xdg.write("home/applications/bad.desktop", "[Desktop Entry\n")),
       {},
       workspaceNoApplication,
       "group header without ']'"},
      {"hidden entry",
       entry("hidden", recorder, "Hidden=true\n"),
       {},
       workspaceNoApplication,
       "hidden"},
      {"Exec does not parse",
       entry("unparsable", recorder + " \"%F"),
       {},
       workspaceCannotLaunch,
       "unterminated double quote"},
      {"no Exec",
       base::Url::fromFilePath(xdg.write("home/applications/noexec.desktop",
                                         "[Desktop Entry]\nType=Application\nName=N\n")),
       {},
       workspaceCannotLaunch,
       "no Exec line"},
      {"program missing",
       entry("missing", "/nonexistent/wendrix-program"),
       {},
       workspaceCannotLaunch,
       "Cannot start /nonexistent/wendrix-program"},
      {"program not in PATH",
       entry("notinpath", "wendrix-no-such-program"),
       {},
       workspaceCannotLaunch,
       "Cannot start wendrix-no-such-program"},
      {"documents not taken",
       entry("nodocs", recorder),
       {doc},
       workspaceCannotLaunch,
       "takes no documents"},
      {"not executable",
       base::Url::fromFilePath(xdg.write("plain.txt", "text")),
       {},
       workspaceNoApplication,
       "No application at"},
  };
  // Every case must yield an error and no application, so nothing is started or watched.
  for (const auto& c : cases) {
    const Outcome outcome = open(c.app, c.documents);
    EXPECT_FALSE(outcome.app) << c.label;
    ASSERT_TRUE(outcome.error) << c.label;
    // The code is checked within kWorkspaceErrorDomain, and the description only has to contain
    // the given text.
    EXPECT_TRUE(outcome.error->is(kWorkspaceErrorDomain, c.code))
        << c.label << ": " << *outcome.error;
    EXPECT_NE(outcome.error->description.find(c.message), std::string::npos)
        << c.label << ": " << outcome.error->description;
  }
}

}  // namespace
}  // namespace platform
