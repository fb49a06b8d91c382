/*
 * Tests the /proc readers, first on crafted text and then on real children started from sleep.
 * parseProcessStat, executableFromLink and parseEnvironment get edge cases; readProcessStat,
 * readProcessExecutable, readProcessEnvironment and takeProcessSnapshot read a live child. The
 * Child helper waits, when given an environment, until /proc shows it, so the reads that follow
 * see a settled process; its destructor kills and reaps it. One test leaves its child a zombie
 * before reading it a second time.
 */
#include "platform/process/process_facts.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The fields from the state to the start time: state, ppid, pgrp, session,
// tty, tpgid, flags, 12 counters and figures, start time.
std::string statLine(const std::string& command, char state, std::uint32_t flags = 0x400000) {
  // Gives pid 4242, parent 17 and start time 98765, the values every parsed case below expects.
  return "4242 (" + command + ") " + state + " 17 4242 4242 0 -1 " + std::to_string(flags) +
         " 1 2 3 4 5 6 7 8 20 0 1 0 98765 1000 200 18446744073709551615\n";
}

TEST(ProcessFactsTest, ParsesTheStatLineWhateverTheCommandName) {
  // 'a) (b c) x' shows the command ends at the last ')'. The PF_EXITING case's flags differ from
  // the default only in bit 0x4. Statuses T, Z and X are told apart by ending().
  const struct {
    const char* name;
    std::string line;
    std::optional<std::string> command;
    char state;
    bool ending;
  } cases[] = {
      {"plain", statLine("xterm", 'S'), "xterm", 'S', false},
      {"spaces and parentheses", statLine("a) (b c) x", 'R'), "a) (b c) x", 'R', false},
      {"empty name", statLine("", 'S'), "", 'S', false},
      {"zombie", statLine("xclock", 'Z'), "xclock", 'Z', true},
      {"dead", statLine("xclock", 'X'), "xclock", 'X', true},
      {"exiting (PF_EXITING)", statLine("featherpad", 'S', 0x400004), "featherpad", 'S', true},
      {"stopped", statLine("xclock", 'T'), "xclock", 'T', false},
      {"cut before the start time", "4242 (x) S 17 4242 4242 0 -1 0 1 2 3", std::nullopt, '?',
       false},
      {"no closing parenthesis", "4242 (x S 17", std::nullopt, '?', false},
      {"no number", "abc (x) S 17 4242 4242 0 -1 0 1 2 3 4 5 6 7 8 20 0 1 0 98765", std::nullopt,
       '?', false},
      {"two-letter state", statLine("x", 'S').replace(9, 1, "SS"), std::nullopt, '?', false},
      {"", "", std::nullopt, '?', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two-letter state case replaces index 9, the state right after '4242 (x) ', with 'SS'. A
    // single-character state is required, so parsing fails.
    const std::optional<ProcessStat> stat = parseProcessStat(c.line);
    ASSERT_EQ(stat.has_value(), c.command.has_value());
    if (!stat) continue;
    EXPECT_EQ(stat->pid, 4242);
    EXPECT_EQ(stat->command, *c.command);
    EXPECT_EQ(stat->state, c.state);
    EXPECT_EQ(stat->parent, 17);
    EXPECT_EQ(stat->startTicks, 98765u);
    EXPECT_EQ(stat->ending(), c.ending);
  }
}

TEST(ProcessFactsTest, TheExecutableLosesTheDeletedMark) {
  // Only a trailing ' (deleted)' is removed; one inside the path stays.
  EXPECT_EQ(executableFromLink("/usr/bin/xterm"), "/usr/bin/xterm");
  EXPECT_EQ(executableFromLink("/opt/app/bin/app (deleted)"), "/opt/app/bin/app");
  EXPECT_EQ(executableFromLink("/opt/my (deleted) app"), "/opt/my (deleted) app");
  // A link that is not an absolute path, or that is empty once the mark is removed, gives nothing.
  EXPECT_EQ(executableFromLink("anon_inode:[memfd]"), std::nullopt);
  EXPECT_EQ(executableFromLink(" (deleted)"), std::nullopt);
  EXPECT_EQ(executableFromLink(""), std::nullopt);
}

TEST(ProcessFactsTest, TheEnvironmentKeepsOnlyWholeEntries) {
  using namespace std::string_literals;
  // Entries without '=' or with an empty name are dropped. The later DISPLAY does not replace the
  // first, while an empty value is kept.
  const std::string block = "DISPLAY=:0.0\0HOME=/home/u\0EMPTY=\0noequals\0=x\0DISPLAY=:9\0"s;
  const ProcessEnvironment whole = parseEnvironment(block, true);
  EXPECT_EQ(whole, (ProcessEnvironment{{"DISPLAY", ":0.0"}, {"HOME", "/home/u"}, {"EMPTY", ""}}));

  // Cut by the read's bound inside an entry: that entry is left out.
  const std::string cut = "HOME=/home/u\0DISPLAY=:1"s;
  // The second argument says whether the block is whole. When it is false, the last entry without
  // a closing NUL is treated as cut and dropped.
  EXPECT_EQ(parseEnvironment(cut, false), (ProcessEnvironment{{"HOME", "/home/u"}}));
  // A whole block may lack the last NUL (a process that rewrote it).
  EXPECT_EQ(parseEnvironment(cut, true),
            (ProcessEnvironment{{"HOME", "/home/u"}, {"DISPLAY", ":1"}}));
  EXPECT_TRUE(parseEnvironment("", false).empty());
}

// A child of the test started from `program` with `env`; killed and reaped
// at the end. The spawn returns once the child has left this process's
// memory, a moment before the kernel has set its name and environment: with
// an environment, the child is ready when /proc shows it.
class Child {
 public:
  // env is taken by value, so the char pointers into it stay valid through posix_spawn.
  Child(const std::string& program, std::vector<std::string> env) {
    std::vector<char*> envp;
    for (std::string& variable : env)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string path = program;
    std::string seconds = "600";
    // sleep 600 keeps the child alive until it is killed.
    char* argv[] = {path.data(), seconds.data(), nullptr};
    // A failed spawn leaves pid 0, which the tests' ASSERT_GT catches and the destructor skips.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, envp.data()) != 0) pid_ = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every millisecond for up to 10 s; with no environment there is nothing to wait for.
    while (pid_ > 0 && !env.empty() && std::chrono::steady_clock::now() < deadline) {
      const auto shown = readProcessEnvironment(pid_);
      if (shown && !shown->empty()) break;
      std::this_thread::sleep_for(1ms);
    }
  }
  // SIGKILL then waitpid, so no child outlives its test or stays a zombie.
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Kills without reaping, leaving a zombie for the test to read.
  void kill() const { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = 0;
};

TEST(ProcessFactsTest, ReadsARunningProcessThenItsZombie) {
  // The canonical path is compared because the executable link is read resolved, and /bin/sleep
  // may be reached through a symbolic link.
  const std::string sleep = std::filesystem::canonical("/bin/sleep").string();
  Child child(sleep, {"DISPLAY=unix:7.0", "A=b"});
  ASSERT_GT(child.pid(), 0);

  const std::optional<ProcessStat> stat = readProcessStat(child.pid());
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, child.pid());
  // The spawning test process is the child's parent.
  EXPECT_EQ(stat->parent, ::getpid());
  EXPECT_EQ(stat->command, "sleep");
  EXPECT_FALSE(stat->ending());
  EXPECT_EQ(readProcessExecutable(child.pid()), sleep);
  EXPECT_EQ(readProcessEnvironment(child.pid()),
            (ProcessEnvironment{{"DISPLAY", "unix:7.0"}, {"A", "b"}}));

  // The display is taken from the child's DISPLAY variable.
  const ProcessSnapshot snapshot = takeProcessSnapshot(1h, {});
  const auto record =
      std::find_if(snapshot.processes.begin(), snapshot.processes.end(),
                   [&](const ProcessRecord& r) { return r.stat.pid == child.pid(); });
  ASSERT_NE(record, snapshot.processes.end());
  EXPECT_EQ(record->executable, sleep);
  EXPECT_EQ(record->display, "unix:7.0");
  EXPECT_LT(snapshot.ageOf(record->stat), 1h);

  // Ended but not reaped: a zombie, which runs nothing any more.
  child.kill();
  siginfo_t info{};
  // WNOWAIT waits for the exit without reaping, so the child stays a zombie and the destructor's
  // waitpid still reaps it.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  const std::optional<ProcessStat> zombie = readProcessStat(child.pid());
  ASSERT_TRUE(zombie);
  EXPECT_EQ(zombie->state, 'Z');
  EXPECT_TRUE(zombie->ending());
  // A zombie's executable link cannot be read, so there is no executable.
  EXPECT_EQ(readProcessExecutable(child.pid()), std::nullopt);
}

TEST(ProcessFactsTest, AReplacedExecutableIsNamedByItsPath) {
  support::TempDir dir{"wendrix-process"};
  // The file name contains a space, so the removed file's path must survive stripping the deleted
  // mark.
  const std::string copy = (dir.path() / "my program").string();
  std::filesystem::copy_file("/bin/sleep", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  Child child(copy, {});
  ASSERT_GT(child.pid(), 0);
  // After removal the link carries the deleted mark, which is stripped to give the copy's path.
  std::filesystem::remove(copy);
  EXPECT_EQ(readProcessExecutable(child.pid()), copy);
}

TEST(ProcessFactsTest, NothingIsReadOfAProcessThatIsNot) {
  // Pid 0 and -1 name no process, so every reader returns nothing.
  EXPECT_EQ(readProcessStat(0), std::nullopt);
  EXPECT_EQ(readProcessExecutable(-1), std::nullopt);
  EXPECT_EQ(readProcessEnvironment(-1), std::nullopt);
}

}  // namespace
}  // namespace platform
