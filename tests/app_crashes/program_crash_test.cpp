// The program's crash path, for real: a child process (this test program run
// anew, so that it inherits no threads or locks of the test) runs the program's
// telemetry start-up (the SDK with the analytics and crash services, its home
// in a temporary folder, its logs going to a loopback server), tracks a few
// events while the SDK's logs queue is held, so that they wait in the
// crash-time buffer, and faults. A second child starts the same way: the
// server receives the crash log with the crashed thread's frames and the
// loaded binaries, and the buffered events; the report files are gone.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/telemetry_wiring.h"
#include "dispatch/serial_queue.h"
#include "support/scoped_app_identity.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"
#include "telemetry/analytics/analytics.h"
#include "telemetry/analytics/analytics_logs.h"
#include "telemetry/channel/channel_protocols.h"
#include "telemetry/ingestion/loopback_server.h"
#include "telemetry/sdk/daraveved.h"
#include "telemetry/sdk/daraveved_instance.h"

namespace wendrix::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr const char* kSecret = "11111111-2222-3333-4444-555555555555";
// Set: the store's size limit in bytes, given before the start.
constexpr const char* kStoreLimitVariable = "WENDRIX_PROGRAM_CRASH_STORE_LIMIT";
// Set: how many events of 1 KiB the run hands to the analytics unit.
constexpr const char* kFloodVariable = "WENDRIX_PROGRAM_CRASH_FLOOD";
const std::vector<std::string> kEvents = {"Before_Crash_1", "Before_Crash_2", "Before_Crash_3"};

// In the child: the environment the program would have, then the program's
// own telemetry start-up.
void startProgramTelemetry(const fs::path& home, const std::string& logUrl) {
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::unsetenv(tlm::TLMDarAveved::kDisableEnvironmentVariable);
  platform::AppIdentity::install(support::testAppIdentity());
  // Nothing the program sets up calls the main queue; it only has to exist.
  static const auto mainQueue = std::make_shared<dispatch::SerialQueue>("main");
  configureTelemetry(logUrl, mainQueue);
  if (const char* limit = std::getenv(kStoreLimitVariable))
    tlm::TLMDarAveved::setMaxStorageSize(std::atoll(limit), nullptr);
  tlm::TLMDarAveved::start(kSecret, programTelemetryServices());
}

// Hands the analytics unit `count` events of 1 KiB each, named
// "Flood_<pid>_<i>_" (each ends in "_", so that none is the start of another).
void flood(int count) {
  const auto unit =
      tlm::TLMDarAveved::sharedInstance()->channelGroup()->channelUnitForGroupId("Analytics");
  for (int i = 0; i < count; ++i) {
    auto event = std::make_shared<tlm::TLMEventLog>();
    event->name = "Flood_" + std::to_string(::getpid()) + "_" + std::to_string(i) + "_";
    char eventId[40];
    std::snprintf(eventId, sizeof eventId, "00000000-0000-4000-8000-%06x%06x",
                  static_cast<unsigned>(::getpid()) & 0xffffff, static_cast<unsigned>(i));
    event->eventId = eventId;
    event->typedProperties.emplace();
    event->typedProperties->setString("padding", std::string(1024, 'p'));
    unit->enqueueItem(event, 1);
  }
}

// Faults on a page that cannot be read or written.
__attribute__((noinline)) void faultOnProtectedPage() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 42;
}

// Run 1: the events are prepared (and buffered) on this thread, while the
// logs queue, held by a task that never ends, cannot store them. The events
// are made once the hold runs: a store posted before it would take every log
// waiting when it runs, these too.
void crashWithLogsInFlight(const fs::path& home, const std::string& logUrl,
                           const std::vector<std::string>& events) {
  startProgramTelemetry(home, logUrl);
  std::promise<void> held;
  tlm::TLMDarAveved::sharedInstance()->channelUnit()->logsDispatchQueue()->async([&held] {
    held.set_value();
    for (;;)
      ::pause();
  });
  held.get_future().wait();
  for (const auto& name : events)
    tlm::TLMAnalytics::trackEvent(name);
  faultOnProtectedPage();
}

// The events of a crash that fills every one of the crash-time buffer's 60
// slots; every tenth is of hundreds of KiB. Each name ends in "_", so that
// none is the start of another.
constexpr int kFillerCount = 60;
std::string fillerName(int i) {
  return "Filler_" + std::to_string(i) + "_";
}

// Run 1 of a full buffer: as crashWithLogsInFlight, with the fillers handed
// to the channel as they are, so that a large one keeps its size.
void crashWithEverySlotTaken(const fs::path& home, const std::string& logUrl) {
  startProgramTelemetry(home, logUrl);
  const auto unit = tlm::TLMDarAveved::sharedInstance()->channelUnit();
  std::promise<void> held;
  unit->logsDispatchQueue()->async([&held] {
    held.set_value();
    for (;;)
      ::pause();
  });
  held.get_future().wait();
  for (int i = 1; i <= kFillerCount; ++i) {
    auto event = std::make_shared<tlm::TLMEventLog>();
    event->name = fillerName(i);
    event->eventId = "00000000-0000-4000-8000-" + std::string(10, '0') + std::to_string(i + 10);
    const std::size_t size = i % 10 == 0 ? (275 + 25 * (i / 10)) * 1024 : 1024;
    event->typedProperties.emplace();
    event->typedProperties->setString("padding", std::string(size, 'p'));
    unit->enqueueItem(event, 1);
  }
  faultOnProtectedPage();
}

bool hasDefaultRoute() {
  std::ifstream routes("/proc/net/route");
  std::string line;
  std::getline(routes, line);
  std::string interface, destination;
  while (routes >> interface >> destination) {
    if (destination == "00000000") return true;
    std::getline(routes, line);
  }
  return false;
}

std::vector<Json> logsOf(const std::vector<tlmtest::RecordedRequest>& requests) {
  std::vector<Json> logs;
  for (const auto& request : requests) {
    const auto body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("logs")) continue;
    for (const auto& log : body.at("logs"))
      logs.push_back(log);
  }
  return logs;
}

const Json* findLog(const std::vector<Json>& logs, const std::string& type,
                    const std::string& name = "") {
  for (const auto& log : logs)
    if (log.value("type", "") == type && (name.empty() || log.value("name", "") == name))
      return &log;
  return nullptr;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

std::uint64_t hexAddress(const Json& value) {
  return std::stoull(value.get<std::string>(), nullptr, 16);
}

constexpr const char* kModeVariable = "WENDRIX_PROGRAM_CRASH_MODE";
constexpr const char* kHomeVariable = "WENDRIX_PROGRAM_CRASH_HOME";
constexpr const char* kUrlVariable = "WENDRIX_PROGRAM_CRASH_URL";
constexpr const char* kReleaseVariable = "WENDRIX_PROGRAM_CRASH_RELEASE";
constexpr const char* kDelayVariable = "WENDRIX_PROGRAM_CRASH_DELAY_MS";
// Set: the run may not write where the file modes say it may not, as a
// user other than root.
constexpr const char* kUnprivilegedVariable = "WENDRIX_PROGRAM_CRASH_UNPRIVILEGED";

// Gives up the capabilities that let root write past file modes.
void dropFileModeOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    data[capability / 32].effective &= ~(1u << (capability % 32));
  static_cast<void>(::syscall(SYS_capset, &header, data));
}

void storeWhatTheLastCrashLeft(const fs::path& home, const std::string& logUrl);

// The events a run tracks just before it quits.
const std::vector<std::string> kQuitEvents = {"Before_Quit_1", "Before_Quit_2", "Before_Quit_3"};
// Where a quitting run writes how long its quit took, in milliseconds.
fs::path quitTimeFile(const fs::path& home) {
  return home / "quit_ms";
}

// Starts, waits the given delay, tracks the quit events and quits as the
// program does at its end; writes how long the quit took.
void quitDuringTheStart(const fs::path& home, const std::string& logUrl,
                        std::chrono::milliseconds delay) {
  startProgramTelemetry(home, logUrl);
  std::this_thread::sleep_for(delay);
  for (const auto& name : kQuitEvents)
    tlm::TLMAnalytics::trackEvent(name);
  const auto asked = std::chrono::steady_clock::now();
  shutDownTelemetry();
  const auto took = std::chrono::steady_clock::now() - asked;
  std::ofstream(quitTimeFile(home))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
}

// The program of one run, started by the tests below: "crash" and
// "crash-full" crash with logs in flight; "early-crash" crashes the given
// delay after the crash reporter is armed; "store" ends once what the last crash left is
// stored; "restart" starts and lives until the release pipe closes; "release-quit"
// does the same, then shuts the SDK down as the program does at its end; "quit"
// quits the given delay into its start.
TEST(ProgramCrashTest, DISABLED_Program) {
  const char* mode = std::getenv(kModeVariable);
  if (mode == nullptr) GTEST_SKIP() << "started by ACrashIsSentAtTheNextStart...";
  const fs::path home = std::getenv(kHomeVariable);
  const std::string url = std::getenv(kUrlVariable);
  if (std::getenv(kUnprivilegedVariable) != nullptr) dropFileModeOverrides();
  if (std::string_view(mode) == "crash") {
    crashWithLogsInFlight(home, url, kEvents);
    ::_exit(0);
  }
  if (std::string_view(mode) == "crash-full") {
    crashWithEverySlotTaken(home, url);
    ::_exit(0);
  }
  if (std::string_view(mode) == "early-crash") {
    // Faults the given delay after the crash reporter is armed, while the
    // start goes on.
    const std::chrono::milliseconds delay(std::atoi(std::getenv(kDelayVariable)));
    std::thread crasher([delay] {
      for (struct sigaction current{};;) {
        ::sigaction(SIGSEGV, nullptr, &current);
        if (current.sa_handler != SIG_DFL) break;
        std::this_thread::sleep_for(50us);
      }
      std::this_thread::sleep_for(delay);
      faultOnProtectedPage();
    });
    startProgramTelemetry(home, url);
    crasher.join();
    ::_exit(0);
  }
  if (std::string_view(mode) == "quit") {
    quitDuringTheStart(home, url,
                       std::chrono::milliseconds(std::atoi(std::getenv(kDelayVariable))));
    ::_exit(0);
  }
  if (std::string_view(mode) == "store") {
    storeWhatTheLastCrashLeft(home, url);
    ::_exit(0);
  }
  startProgramTelemetry(home, url);
  if (const char* count = std::getenv(kFloodVariable)) flood(std::atoi(count));
  const int release = std::atoi(std::getenv(kReleaseVariable));
  char byte;
  while (::read(release, &byte, 1) > 0) {
  }
  // A program that quits: what waits for the store is kept on disk.
  if (std::string_view(mode) == "release-quit") tlm::TLMDarAveved::shutDown();
  ::_exit(0);
}

// Starts the program of one run in a fresh process, ended by SIGALRM after
// two minutes (a start against a locked store waits out the busy timeout at
// every step, which takes a while on a loaded machine).
// `output`, when given, becomes the run's standard error.
pid_t startRun(const char* mode, const fs::path& home, const std::string& url, int release = -1,
               int delayMs = 0, bool unprivileged = false, int output = -1) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (unprivileged) ::setenv(kUnprivilegedVariable, "1", 1);
  if (output >= 0) ::dup2(output, STDERR_FILENO);
  ::setenv(kModeVariable, mode, 1);
  ::setenv(kHomeVariable, home.c_str(), 1);
  ::setenv(kUrlVariable, url.c_str(), 1);
  ::setenv(kReleaseVariable, std::to_string(release).c_str(), 1);
  ::setenv(kDelayVariable, std::to_string(delayMs).c_str(), 1);
  ::alarm(120);
  ::execl("/proc/self/exe", "test_app_crashes", "--gtest_filter=ProgramCrashTest.DISABLED_Program",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
  ::_exit(127);
}

std::size_t countLogs(const std::vector<Json>& logs, const std::string& type,
                      const std::string& name = "") {
  return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](const Json& log) {
    return log.value("type", "") == type && (name.empty() || log.value("name", "") == name);
  }));
}

// The files of one test's program home.
struct ProgramFiles {
  explicit ProgramFiles(const fs::path& home) {
    const auto identity = support::testAppIdentity();
    reportFile = home / "cache" / "com.zodoradud.crashreporter.data" / identity.bundleIdentifier /
                 "live_report.tlcrash";
    sdkFolder = home / "data" / identity.bundleIdentifier / "com.zodoradud.daraveved";
  }
  // Nothing of a crash is left to process.
  bool crashFilesGone() const {
    return !fs::exists(reportFile) && filesIn(keptFolder()).empty() &&
           filesIn(sdkFolder / "crashes").empty() && !fs::exists(takenFolder());
  }
  // Where the reporter keeps reports a start could not move.
  fs::path keptFolder() const { return reportFile.parent_path() / "queued_reports"; }
  // Where the buffer files of earlier crashes wait until their logs are stored.
  fs::path takenFolder() const { return sdkFolder / "crasheslogbuffer.taken"; }

  // The fillers a crash left in the crash-time buffer's files, after it
  // checked that they fill every slot. A log the held queue had no room for
  // went to disk beside the buffer instead, freeing its slot: it counts.
  std::vector<std::string> bufferedFillers() const {
    std::string written;
    std::size_t slots = 0;
    std::vector<fs::path> files = filesIn(sdkFolder / "crasheslogbuffer");
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(takenFolder(), error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
      if (it->is_regular_file()) files.push_back(it->path());
    for (const auto& file : files) {
      if (file.extension() != ".tlmcrasheslogbuffer" || fs::file_size(file) == 0) continue;
      ++slots;
      std::ifstream in(file, std::ios::binary);
      written.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(slots, 60u);
    std::vector<std::string> names;
    for (int i = 1; i <= kFillerCount; ++i)
      if (written.find(fillerName(i)) != std::string::npos) names.push_back(fillerName(i));
    return names;
  }

  fs::path reportFile;
  fs::path sdkFolder;
};

// Until the previous run's crash is processed and every log handed to the
// channel at start is stored (the server may be out of reach), then ends.
void storeWhatTheLastCrashLeft(const fs::path& home, const std::string& logUrl) {
  startProgramTelemetry(home, logUrl);
  const fs::path crashes = ProgramFiles(home).sdkFolder / "crashes";
  // A report file goes once its crash log is stored.
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline;) {
    std::error_code error;
    if (fs::exists(crashes, error) && fs::is_empty(crashes, error)) break;
    std::this_thread::sleep_for(20ms);
  }
  // The queue stores what was enqueued before this task runs.
  std::promise<void> stored;
  tlm::TLMDarAveved::sharedInstance()->channelUnit()->logsDispatchQueue()->async(
      [&stored] { stored.set_value(); });
  stored.get_future().wait();
}

// Runs the program of `mode` to its end; its wait status.
int runToEnd(const char* mode, const fs::path& home, const std::string& url, int delayMs = 0) {
  const pid_t child = startRun(mode, home, url, -1, delayMs);
  int status = 0;
  if (child <= 0 || ::waitpid(child, &status, 0) != child) return -1;
  return status;
}

// Run 1 of a full buffer, to its crash; the fillers it left buffered.
std::vector<std::string> crashWithEverySlotTakenRun(const fs::path& home, const std::string& url,
                                                    const ProgramFiles& files) {
  const int crashed = runToEnd("crash-full", home, url);
  EXPECT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGSEGV) << "status " << crashed;
  auto events = files.bufferedFillers();
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kFillerCount));
  return events;
}

// Starts the program again and keeps it running until the server has what
// `done` waits for and the crash files are gone (they go once the crash log is
// stored, which may be after the server has it). Answers whether it came and
// the run ended well.
::testing::AssertionResult restartUntil(
    const fs::path& home, tlmtest::LoopbackServer& server,
    const std::function<bool(const std::vector<Json>& logs)>& done) {
  const ProgramFiles files(home);
  int release[2];
  if (::pipe(release) != 0) return ::testing::AssertionFailure() << "no pipe";
  // The write end is not inherited, so the pipe closes when the test closes it.
  ::fcntl(release[1], F_SETFD, FD_CLOEXEC);
  const pid_t restarted = startRun("restart", home, server.baseUrl(), release[0]);
  ::close(release[0]);
  const bool arrived = server.waitUntil(
      [&](const std::vector<tlmtest::RecordedRequest>& requests) { return done(logsOf(requests)); },
      60s);
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       arrived && !files.crashFilesGone() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(20ms);
  ::close(release[1]);
  int status = 0;
  if (restarted <= 0 || ::waitpid(restarted, &status, 0) != restarted)
    return ::testing::AssertionFailure() << "the run was not started";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << "status " << status;
  if (!arrived) return ::testing::AssertionFailure() << server.requests().size() << " requests";
  return ::testing::AssertionSuccess();
}

// Restarts the program until the server has `crashes` crash logs and each
// of `events` (see restartUntil).
::testing::AssertionResult restartUntilSent(const fs::path& home, tlmtest::LoopbackServer& server,
                                            std::size_t crashes,
                                            const std::vector<std::string>& events) {
  return restartUntil(home, server, [&](const std::vector<Json>& logs) {
    if (countLogs(logs, "appleError") < crashes) return false;
    for (const auto& name : events)
      if (!findLog(logs, "event", name)) return false;
    return true;
  });
}

// Every request the server had holds `crashes` crash logs and each of
// `events` once.
void expectSentOnce(const tlmtest::LoopbackServer& server, std::size_t crashes,
                    const std::vector<std::string>& events) {
  const auto logs = logsOf(server.requests());
  EXPECT_EQ(countLogs(logs, "appleError"), crashes);
  for (const auto& name : events)
    EXPECT_EQ(countLogs(logs, "event", name), 1u) << name;
}

TEST(ProgramCrashTest, ACrashIsSentAtTheNextStartWithTheLogsItInterrupted) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-program-crash"};
  tlmtest::LoopbackServer server;
  const ProgramFiles files(home.path());
  const fs::path& reportFile = files.reportFile;
  const fs::path& sdkFolder = files.sdkFolder;

  // Run 1 crashes (or is ended by SIGALRM).
  const pid_t crashed = startRun("crash", home.path(), server.baseUrl());
  ASSERT_GT(crashed, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(crashed, &status, 0), crashed);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  ASSERT_EQ(WTERMSIG(status), SIGSEGV);
  ASSERT_TRUE(fs::exists(reportFile));
  std::size_t buffered = 0;
  for (const auto& file : filesIn(sdkFolder / "crasheslogbuffer"))
    if (file.extension() == ".tlmcrasheslogbuffer" && fs::file_size(file) > 0) ++buffered;
  EXPECT_GE(buffered, kEvents.size());

  // A report knows its crash to the second and the crash log's session is
  // the last one begun before the end of that second: as with a real restart,
  // the next run begins in a later second.
  std::this_thread::sleep_until(
      std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()));

  // Run 2 lives until the server has what it waits for.
  ASSERT_TRUE(restartUntilSent(home.path(), server, 1, kEvents));

  const auto logs = logsOf(server.requests());
  const Json& crash = *findLog(logs, "appleError");
  EXPECT_EQ(crash.at("fatal"), true);
  EXPECT_EQ(crash.at("processId"), crashed);
  EXPECT_EQ(crash.at("osExceptionType"), "SIGSEGV");
  EXPECT_EQ(crash.at("osExceptionCode"), "SEGV_ACCERR");

  // The crashed thread carries its frames; the first, in the function that
  // faulted, lies in this program, which is among the binaries sent.
  const Json* crashedThread = nullptr;
  for (const auto& thread : crash.at("threads"))
    if (thread.at("id") == crash.at("errorThreadId")) crashedThread = &thread;
  ASSERT_NE(crashedThread, nullptr);
  ASSERT_FALSE(crashedThread->at("frames").empty());
  const std::string program = fs::read_symlink("/proc/self/exe").filename();
  const Json* programBinary = nullptr;
  for (const auto& binary : crash.at("binaries"))
    if (binary.value("name", "") == program) programBinary = &binary;
  ASSERT_NE(programBinary, nullptr) << program;
  const auto firstFrame = hexAddress(crashedThread->at("frames").at(0).at("address"));
  EXPECT_GE(firstFrame, hexAddress(programBinary->at("startAddress")));
  EXPECT_LE(firstFrame, hexAddress(programBinary->at("endAddress")));

  // The buffered events arrive as they were made in the crashed run, in its
  // session, which the crash log carries too (from the session history that
  // run stored).
  const std::string sessionId = findLog(logs, "event", kEvents[0])->value("sid", "");
  EXPECT_FALSE(sessionId.empty());
  for (const auto& name : kEvents)
    EXPECT_EQ(findLog(logs, "event", name)->value("sid", ""), sessionId) << name;
  EXPECT_EQ(crash.value("sid", ""), sessionId);

  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target, "/logs?api-version=1.0.0");
    EXPECT_EQ(request.header("App-Secret"), kSecret);
  }

  // Nothing of the crash is left to send again.
  EXPECT_FALSE(fs::exists(reportFile));
  for (const auto& file : filesIn(sdkFolder / "crashes"))
    ADD_FAILURE() << "left behind: " << file;
  for (const auto& file : filesIn(sdkFolder / "crasheslogbuffer")) {
    if (file.extension() == ".tlmcrasheslogbuffer") {
      EXPECT_EQ(fs::file_size(file), 0u) << file;
    }
  }
}

// A program that crashes early at every start: the start after the second
// crash still sends both crash logs and every log the first crash buffered,
// once each, however soon after arming the second crash comes.
class EarlyCrashTest : public ::testing::TestWithParam<int> {};

TEST_P(EarlyCrashTest, TheStartAfterSendsBothCrashesAndTheFirstOnesBufferedLogsOnce) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-early-crash"};
  tlmtest::LoopbackServer server;
  const ProgramFiles files(home.path());

  const auto events = crashWithEverySlotTakenRun(home.path(), server.baseUrl(), files);
  ASSERT_FALSE(HasFailure());
  {
    // Out of reach: a batch the server took just before the crash would be
    // sent again at the next start, as any send that is not acknowledged is.
    tlmtest::ClosedPort down;
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(down.port());
    const int second = runToEnd("early-crash", home.path(), unreachable, GetParam());
    ASSERT_TRUE(WIFSIGNALED(second) && WTERMSIG(second) == SIGSEGV) << "status " << second;
  }

  ASSERT_TRUE(restartUntilSent(home.path(), server, 2, events));
  expectSentOnce(server, 2, events);
  EXPECT_FALSE(fs::exists(files.takenFolder()));
}

INSTANTIATE_TEST_SUITE_P(DelaysAfterArming, EarlyCrashTest, ::testing::Values(0, 5, 20, 50, 100),
                         [](const auto& test) { return std::to_string(test.param) + "ms"; });

// What a start that could not reach the server stored of a crash goes out at
// the next start that can, though that start makes no log of those groups.
TEST(ProgramCrashTest, AStartOutOfReachStoresTheCrashAndTheNextOneSendsIt) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-crash-offline"};
  const ProgramFiles files(home.path());
  std::vector<std::string> events;
  {
    tlmtest::ClosedPort down;
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(down.port());
    const int crashed = runToEnd("crash-full", home.path(), unreachable);
    ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGSEGV) << "status " << crashed;
    events = files.bufferedFillers();
    EXPECT_EQ(events.size(), static_cast<std::size_t>(kFillerCount));
    const int stored = runToEnd("store", home.path(), unreachable);
    ASSERT_TRUE(WIFEXITED(stored) && WEXITSTATUS(stored) == 0) << "status " << stored;
    ASSERT_TRUE(files.crashFilesGone());
  }
  tlmtest::LoopbackServer server;
  ASSERT_TRUE(restartUntilSent(home.path(), server, 1, events));
  expectSentOnce(server, 1, events);
}

// A start killed while it replays what a crash buffered (the files moved
// aside, some logs stored, others not yet) loses none of them, and stores
// none twice: the start after sends each once, with the crash log.
class KilledReplayTest : public ::testing::TestWithParam<int> {};

TEST_P(KilledReplayTest, TheStartAfterSendsEveryBufferedLogOnce) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-killed-replay"};
  tlmtest::LoopbackServer server;
  const ProgramFiles files(home.path());

  const auto events = crashWithEverySlotTakenRun(home.path(), server.baseUrl(), files);
  ASSERT_FALSE(HasFailure());
  {
    // Out of reach, so that nothing it stores is sent before it dies.
    tlmtest::ClosedPort down;
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(down.port());
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    ::fcntl(release[1], F_SETFD, FD_CLOEXEC);
    const pid_t replaying = startRun("restart", home.path(), unreachable, release[0]);
    ::close(release[0]);
    ASSERT_GT(replaying, 0);
    // The replay begins once the buffer files are moved aside.
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !fs::exists(files.takenFolder()) && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    ::kill(replaying, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(replaying, &status, 0), replaying);
    ::close(release[1]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  // Killed while it decoded the report, the start looks to the next one like
  // a start that crashed on it: that report is purged, so that a report
  // which crashes its decoder cannot end every start. The buffered logs come
  // all the same.
  const bool diedDecoding = fs::exists(files.sdkFolder / "crashes" / "TLCrashes.analyzer");
  const std::size_t crashes = diedDecoding ? 0 : 1;

  ASSERT_TRUE(restartUntilSent(home.path(), server, crashes, events));
  expectSentOnce(server, crashes, events);
}

INSTANTIATE_TEST_SUITE_P(DelaysAfterTheMove, KilledReplayTest,
                         ::testing::Values(0, 2, 5, 10, 20, 50),
                         [](const auto& test) { return std::to_string(test.param) + "ms"; });

// A crash report the start cannot move out of the reporter's way (here the
// crashes folder cannot be made: a file is in its place) is kept aside by the
// reporter; that start ends normally, or crashes 200 ms after arming the
// reporter, its report written beside the kept one. The next start that can
// sends every crash.
class UnmovedReportTest : public ::testing::TestWithParam<bool> {};

TEST_P(UnmovedReportTest, TheNextStartThatCanSendsItAndACrashOfTheStartThatCouldNot) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  const bool crashesToo = GetParam();
  support::TempDir home{"wendrix-crash-unmoved"};
  tlmtest::LoopbackServer server;
  const ProgramFiles files(home.path());

  const int first = runToEnd("crash", home.path(), server.baseUrl());
  ASSERT_TRUE(WIFSIGNALED(first) && WTERMSIG(first) == SIGSEGV) << "status " << first;
  const fs::path crashes = files.sdkFolder / "crashes";
  fs::remove_all(crashes);
  std::ofstream(crashes).close();  // empty: the start's wait for an empty crashes folder ends
  {
    // Out of reach: a batch the server took just before a crash would be
    // sent again at the next start.
    tlmtest::ClosedPort down;
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(down.port());
    const int blocked = runToEnd(crashesToo ? "early-crash" : "store", home.path(),
                                 crashesToo ? unreachable : server.baseUrl(), 200);
    if (crashesToo) {
      ASSERT_TRUE(WIFSIGNALED(blocked) && WTERMSIG(blocked) == SIGSEGV) << "status " << blocked;
    } else {
      ASSERT_TRUE(WIFEXITED(blocked) && WEXITSTATUS(blocked) == 0) << "status " << blocked;
    }
  }
  EXPECT_EQ(fs::exists(files.reportFile), crashesToo);
  EXPECT_EQ(filesIn(files.keptFolder()).size(), 1u);
  EXPECT_EQ(countLogs(logsOf(server.requests()), "appleError"), 0u);

  fs::remove(crashes);
  const std::size_t crashCount = crashesToo ? 2 : 1;
  ASSERT_TRUE(restartUntilSent(home.path(), server, crashCount, kEvents));
  expectSentOnce(server, crashCount, kEvents);
  std::set<int> processIds;
  for (const auto& log : logsOf(server.requests()))
    if (log.value("type", "") == "appleError") processIds.insert(log.at("processId").get<int>());
  EXPECT_EQ(processIds.size(), crashCount);
}

INSTANTIATE_TEST_SUITE_P(SecondStart, UnmovedReportTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Crashes" : "Ends"; });

// The ways a store refuses every log for a while on real machines.
enum class Refusal { readOnly, locked, noSpace };

// Holds the store refusing for one start, and lets go.
class StoreRefusal {
 public:
  StoreRefusal(Refusal refusal, const fs::path& home, const ProgramFiles& files)
      : refusal_(refusal), home_(home), store_(files.sdkFolder / "Logs.sqlite") {}
  ~StoreRefusal() { end(); }

  // Before the refusing start; an empty text when it holds.
  std::string begin() {
    switch (refusal_) {
      case Refusal::readOnly:
        // As when a run of another user left the file: the start runs
        // without root's way past file modes.
        fs::permissions(store_,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        return {};
      case Refusal::locked: {
        // Another program's write transaction, held past the busy timeout.
        if (sqlite3_open(store_.c_str(), &holder_) != SQLITE_OK) return "cannot open the store";
        if (sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
          return "cannot lock the store";
        return {};
      }
      case Refusal::noSpace: {
        // No store yet, and no room for one.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
          fs::remove(fs::path(store_).concat(suffix));
        filler_ = home_ / "filler";
        std::ofstream filler(filler_, std::ios::binary);
        const std::string block(1 << 16, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        return {};
      }
    }
    return "unknown refusal";
  }
  void end() {
    if (holder_ != nullptr) {
      sqlite3_exec(holder_, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(holder_);
      holder_ = nullptr;
    }
    std::error_code ignored;
    if (!filler_.empty()) fs::remove(filler_, ignored);
    filler_.clear();
    if (refusal_ == Refusal::readOnly)
      fs::permissions(store_, fs::perms::owner_read | fs::perms::owner_write, ignored);
  }
  bool unprivileged() const { return refusal_ == Refusal::readOnly; }

 private:
  Refusal refusal_;
  fs::path home_;
  fs::path store_;
  sqlite3* holder_ = nullptr;
  fs::path filler_;
};

// A small file system of its own, so that it can be filled; unmounted when
// done.
class SmallDevice {
 public:
  explicit SmallDevice(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=32m,mode=0700") == 0;
  }
  ~SmallDevice() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// Runs the program of `mode` until its standard error holds each of `lines`,
// then lets it end. Answers whether it said them and ended well.
::testing::AssertionResult runUntilSaid(const char* mode, const fs::path& home,
                                        const std::string& url, bool unprivileged,
                                        const std::vector<std::string>& lines) {
  int release[2];
  int output[2];
  if (::pipe(release) != 0 || ::pipe(output) != 0)
    return ::testing::AssertionFailure() << "no pipe";
  ::fcntl(release[1], F_SETFD, FD_CLOEXEC);
  ::fcntl(output[0], F_SETFD, FD_CLOEXEC);
  const pid_t run = startRun(mode, home, url, release[0], 0, unprivileged, output[1]);
  ::close(release[0]);
  ::close(output[1]);
  std::string said;
  const auto saidAll = [&] {
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
      return said.find(line) != std::string::npos;
    });
  };
  char chunk[4096];
  ssize_t got = 0;
  while (!saidAll() && (got = ::read(output[0], chunk, sizeof chunk)) > 0)
    said.append(chunk, static_cast<std::size_t>(got));
  ::close(release[1]);
  while (::read(output[0], chunk, sizeof chunk) > 0) {
  }
  ::close(output[0]);
  int status = 0;
  if (run <= 0 || ::waitpid(run, &status, 0) != run)
    return ::testing::AssertionFailure() << "the run was not started";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return ::testing::AssertionFailure() << "status " << status << "\n" << said;
  if (!saidAll()) return ::testing::AssertionFailure() << said;
  return ::testing::AssertionSuccess();
}

// A start at which the store refuses every log for a reason that passes
// keeps what a crash left: the crash log and the buffered logs are neither
// sent nor deleted, and the start after sends each of them once.
class RefusingStoreTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusingStoreTest, TheStartAfterSendsTheCrashAndEveryBufferedLogOnce) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-store-refuses"};
  std::optional<SmallDevice> device;
  if (GetParam() == Refusal::noSpace) {
    device.emplace(home.path());
    if (!device->mounted()) GTEST_SKIP() << "no file system can be mounted here";
  }
  tlmtest::LoopbackServer server;
  const ProgramFiles files(home.path());

  const auto events = crashWithEverySlotTakenRun(home.path(), server.baseUrl(), files);
  ASSERT_FALSE(HasFailure());

  StoreRefusal refusal(GetParam(), home.path(), files);
  ASSERT_EQ(refusal.begin(), "");
  // Until the store has refused the replayed logs and the crash log (each
  // try waits out the busy timeout while it is locked), as the run says.
  ASSERT_TRUE(
      runUntilSaid("restart", home.path(), server.baseUrl(), refusal.unprivileged(),
                   {"cannot take logs of CrashesBuffer now", "cannot take logs of Crashes now"}));
  refusal.end();
  EXPECT_EQ(countLogs(logsOf(server.requests()), "appleError"), 0u);
  EXPECT_FALSE(files.crashFilesGone());

  ASSERT_TRUE(restartUntilSent(home.path(), server, 1, events));
  expectSentOnce(server, 1, events);
  EXPECT_TRUE(files.crashFilesGone());
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusingStoreTest,
                         ::testing::Values(Refusal::readOnly, Refusal::locked, Refusal::noSpace),
                         [](const auto& test) {
                           switch (test.param) {
                             case Refusal::readOnly:
                               return std::string("ReadOnly");
                             case Refusal::locked:
                               return std::string("Locked");
                             case Refusal::noSpace:
                               return std::string("NoSpace");
                           }
                           return std::string();
                         });

// Another program holds the store's write lock while the program starts
// with every unit it has (the SDK with its analytics and crash services) and
// quits, at once or 3 s into the start, with logs just tracked: the quit
// ends within 3 s, keeping them on disk, and the next start, the lock gone,
// sends each of them once.
class QuitUnderAForeignLockTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitUnderAForeignLockTest, EndsWithin3sAndTheNextStartSendsWhatWasKept) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-quit-locked"};
  tlmtest::LoopbackServer server;
  const ProgramFiles files(home.path());
  // A first start makes the store.
  ASSERT_TRUE(restartUntil(home.path(), server, [](const auto& logs) { return !logs.empty(); }));

  StoreRefusal lock(Refusal::locked, home.path(), files);
  ASSERT_EQ(lock.begin(), "");
  const int quit = runToEnd("quit", home.path(), server.baseUrl(), GetParam());
  ASSERT_TRUE(WIFEXITED(quit) && WEXITSTATUS(quit) == 0) << "status " << quit;
  long long quitMs = -1;
  std::ifstream(quitTimeFile(home.path())) >> quitMs;
  EXPECT_GE(quitMs, 0);
  EXPECT_LT(quitMs, 3000);
  lock.end();
  for (const auto& name : kQuitEvents)
    EXPECT_EQ(countLogs(logsOf(server.requests()), "event", name), 0u) << name;

  ASSERT_TRUE(restartUntilSent(home.path(), server, 0, kQuitEvents));
  expectSentOnce(server, 0, kQuitEvents);
}

INSTANTIATE_TEST_SUITE_P(QuitDelay, QuitUnderAForeignLockTest, ::testing::Values(0, 3000),
                         [](const auto& test) {
                           return test.param == 0 ? std::string("AtOnce")
                                                  : std::string("ThreeSecondsIn");
                         });

// What waits on disk to be stored: each kept log's group and flags, as
// written beside it, and the bytes of every file there.
struct KeptOnDisk {
  std::vector<std::pair<std::string, std::uint64_t>> doors;
  std::uintmax_t bytes = 0;
  std::string logBytes;
};

KeptOnDisk keptOnDisk(const ProgramFiles& files) {
  KeptOnDisk kept;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(files.takenFolder(), error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    kept.bytes += it->file_size();
    std::ifstream in(it->path(), std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(in), {});
    if (it->path().extension() == ".tlmkeptlog") {
      const auto door = Json::parse(content, nullptr, false);
      kept.doors.emplace_back(door.value("groupId", ""), door.value("flags", 0u));
    } else if (it->path().extension() == ".tlmcrasheslogbuffer") {
      kept.logBytes += content;
    }
  }
  return kept;
}

// The rows of the log store in `groupId` with `priority`.
int storedRows(const ProgramFiles& files, const std::string& groupId, int priority) {
  sqlite3* db = nullptr;
  int count = -1;
  const fs::path store = files.sdkFolder / "Logs.sqlite";
  if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM logs WHERE groupId = ? AND priority = ?", -1,
                           &query, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(query, 1, groupId.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(query, 2, priority);
      if (sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return count;
}

// A crash log the store refused until the program quit is kept on disk once,
// however many starts the store refuses at; the next start that can stores
// it critical on the crash unit and deletes its file, and it arrives once
// over three later starts.
TEST(ProgramCrashTest, ACrashLogKeptAtARefusingQuitArrivesOnceAndLeavesNoFile) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-kept-crash"};
  tlmtest::LoopbackServer server;
  const ProgramFiles files(home.path());
  const int crashed = runToEnd("crash", home.path(), server.baseUrl());
  ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGSEGV) << "status " << crashed;

  const std::pair<std::string, std::uint64_t> crashDoor{"Crashes", 2};
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    StoreRefusal refusal(Refusal::readOnly, home.path(), files);
    ASSERT_EQ(refusal.begin(), "");
    ASSERT_TRUE(runUntilSaid("release-quit", home.path(), server.baseUrl(), refusal.unprivileged(),
                             {"cannot take logs of Crashes now"}));
    refusal.end();
    const auto doors = keptOnDisk(files).doors;
    EXPECT_EQ(std::count(doors.begin(), doors.end(), crashDoor), 1);
    EXPECT_TRUE(filesIn(files.sdkFolder / "crashes").empty());
  }
  EXPECT_EQ(countLogs(logsOf(server.requests()), "appleError"), 0u);

  {
    tlmtest::ClosedPort down;
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(down.port());
    const int stored = runToEnd("store", home.path(), unreachable);
    ASSERT_TRUE(WIFEXITED(stored) && WEXITSTATUS(stored) == 0) << "status " << stored;
  }
  EXPECT_EQ(storedRows(files, "Crashes", 2), 1);
  const auto doors = keptOnDisk(files).doors;
  EXPECT_EQ(std::count(doors.begin(), doors.end(), crashDoor), 0);

  const std::size_t starts = countLogs(logsOf(server.requests()), "startService");
  for (std::size_t later = 1; later <= 3; ++later) {
    ASSERT_TRUE(restartUntil(home.path(), server, [&](const std::vector<Json>& logs) {
      return countLogs(logs, "startService") >= starts + later;
    })) << later;
  }
  expectSentOnce(server, 1, kEvents);
  EXPECT_TRUE(files.crashFilesGone());
}

// Over three starts at which the store refuses, what waits on disk stays
// within the store's size limit, counted over what every start kept; the
// start after sends each kept log once.
TEST(ProgramCrashTest, KeptLogsStayWithinTheStoresSizeLimitOverRefusingStarts) {
  if (!hasDefaultRoute()) GTEST_SKIP() << "the program sends only while there is a default route";
  support::TempDir home{"wendrix-kept-bound"};
  const ProgramFiles files(home.path());
  constexpr std::uintmax_t kLimit = 256 * 1024;
  tlmtest::ClosedPort down;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(down.port());
  // The store is there to be locked.
  const int made = runToEnd("store", home.path(), unreachable);
  ASSERT_TRUE(WIFEXITED(made) && WEXITSTATUS(made) == 0) << "status " << made;

  {
    support::ScopedEnvironment flooding{{kStoreLimitVariable, std::to_string(kLimit)},
                                        {kFloodVariable, "600"}};
    for (int start = 1; start <= 3; ++start) {
      SCOPED_TRACE(start);
      StoreRefusal refusal(Refusal::readOnly, home.path(), files);
      ASSERT_EQ(refusal.begin(), "");
      ASSERT_TRUE(runUntilSaid("release-quit", home.path(), unreachable, refusal.unprivileged(),
                               {"cannot take logs of Analytics now"}));
      refusal.end();
      const auto kept = keptOnDisk(files);
      EXPECT_LE(kept.bytes, kLimit);
      EXPECT_GT(std::count_if(kept.doors.begin(), kept.doors.end(),
                              [](const auto& door) { return door.first == "Analytics"; }),
                0);
    }
  }

  // With room in the store again, every kept log arrives once.
  std::vector<std::string> kept;
  const std::string logBytes = keptOnDisk(files).logBytes;
  for (std::size_t at = logBytes.find("Flood_"); at != std::string::npos;
       at = logBytes.find("Flood_", at + 1))
    kept.push_back(
        logBytes.substr(at, logBytes.find('_', logBytes.find('_', at + 6) + 1) - at + 1));
  ASSERT_FALSE(kept.empty());
  tlmtest::LoopbackServer server;
  ASSERT_TRUE(restartUntilSent(home.path(), server, 0, kept));
  expectSentOnce(server, 0, kept);
  EXPECT_FALSE(fs::exists(files.takenFolder()));
}

}  // namespace
}  // namespace wendrix::testing
