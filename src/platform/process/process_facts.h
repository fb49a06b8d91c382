#pragma once

// What /proc tells of running processes: the stat line, the executable and
// the environment of each, every one read with a bound and parsed by one
// parser, and a snapshot of all of them taken at one moment.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The fields of /proc/<pid>/stat used here.
struct ProcessStat {
  std::int32_t pid = 0;
  // The command name, up to 15 bytes, any of them spaces or parentheses.
  std::string command;
  // 'R' running, 'S' sleeping, 'D' waiting on a disk, 'T' stopped, 'Z' a
  // zombie, 'X' (or 'x') dead, ...
  char state = '?';
  std::int32_t parent = 0;
  // The kernel's per-process flags (PF_*).
  std::uint32_t flags = 0;
  // When it started, in clock ticks after boot.
  std::uint64_t startTicks = 0;

  // Whether it has ended (a zombie, or dead) or is on its way out (the
  // kernel's PF_EXITING flag): it runs none of its own code any more.
  bool ending() const;
};

// The line of /proc/<pid>/stat: "pid (comm) state ppid ...". The command
// name ends at the last ')' of the line, as it may hold either parenthesis.
// None when a field up to the start time is missing or malformed.
std::optional<ProcessStat> parseProcessStat(std::string_view text);

// The executable a /proc/<pid>/exe link names, without the " (deleted)" the
// kernel appends once the file was removed or replaced; none unless an
// absolute path remains.
std::optional<std::string> executableFromLink(std::string_view target);

// The variables of an environment block as /proc/<pid>/environ holds it
// ("NAME=value", each ended by a NUL); the first of a name counts, as for
// getenv. Only ended entries count in a block cut short by a read's bound
// (`complete` false): a cut entry's value would be wrong.
using ProcessEnvironment = std::map<std::string, std::string, std::less<>>;
ProcessEnvironment parseEnvironment(std::string_view block, bool complete);

// The bounds of the reads below: a stat line is well under a page; an
// environment beyond this bound is read up to it.
inline constexpr std::size_t kProcessStatLimit = 4096;
inline constexpr std::size_t kProcessEnvironmentLimit = 256 * 1024;

// The facts of one running process; none when it has gone or cannot be read
// (another user's environment, for one).
std::optional<ProcessStat> readProcessStat(std::int32_t pid);
std::optional<std::string> readProcessExecutable(std::int32_t pid);
std::optional<ProcessEnvironment> readProcessEnvironment(std::int32_t pid);

// One process of a snapshot.
struct ProcessRecord {
  ProcessStat stat;
  // Read only for the processes the snapshot was asked to detail.
  std::optional<std::string> executable;
  std::optional<std::string> display;
};

// The processes of the system as they were at one moment.
struct ProcessSnapshot {
  // The time since boot when it was taken, and the length of a clock tick.
  std::chrono::microseconds uptime{0};
  std::chrono::microseconds tick{10000};
  std::vector<ProcessRecord> processes;

  // How long ago `stat`'s process started, as of the snapshot (zero for a
  // start time after it).
  std::chrono::microseconds ageOf(const ProcessStat& stat) const;
};

// Every process's stat line; the executable and DISPLAY of those that
// started within `detailWithin` and of those in `detailAlso`. Processes that
// end while it is taken are left out. Empty (no processes) when /proc cannot
// be read.
ProcessSnapshot takeProcessSnapshot(std::chrono::microseconds detailWithin,
                                    const std::set<std::int32_t>& detailAlso);

}  // namespace platform
