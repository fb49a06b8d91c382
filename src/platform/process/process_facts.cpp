/*
 * Reads facts about running processes from /proc. Each file read goes through readBounded, which
 * caps the bytes taken and reports whether the file ended within the cap, and the text then goes
 * to a parser that works on plain strings. takeProcessSnapshot reads uptime and the clock tick
 * once, lists the numeric /proc entries and reads each stat line. It reads the executable and
 * DISPLAY only for processes young enough or asked for, and drops any process whose stat cannot be
 * read, such as one that exited after the listing.
 */
#include "platform/process/process_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "base/file_io.h"

namespace platform {
namespace {

// The kernel's PF_EXITING: the process has begun to exit.
constexpr std::uint32_t kExitingFlag = 0x4;

struct BoundedText {
  std::string text;
  // Whether the file ended within the bound.
  bool complete = true;
};

// Up to `limit` bytes of a /proc file (whose size stat() does not tell).
std::optional<BoundedText> readBounded(const std::string& path, std::size_t limit) {
  // O_CLOEXEC keeps the descriptor out of any program exec'd while it is open; a failed open, for
  // a gone process or a denied file, gives none.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  BoundedText out;
  out.text.resize(limit);
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(fd.get(), out.text.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Exactly `limit` bytes cannot tell a file of that size from a longer one, so one more byte is
  // read: with limit 128, a 128-byte file gives 0 (complete) and a 200-byte file gives 1 (cut).
  if (filled == limit) {
    char probe = 0;
    ssize_t n = 0;
    do {
      n = ::read(fd.get(), &probe, 1);
    } while (n < 0 && errno == EINTR);
    out.complete = n == 0;
  }
  out.text.resize(filled);
  return out;
}

std::string procPath(std::int32_t pid, std::string_view file) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(file);
}

// The next space-separated field of `rest`, taken off it.
std::string_view nextField(std::string_view& rest) {
  // min turns npos into the end, so an empty or all-space rest yields an empty field, which
  // callers take as no field; rest "  S 1" returns "S" and leaves " 1".
  const std::size_t begin = std::min(rest.find_first_not_of(' '), rest.size());
  rest.remove_prefix(begin);
  const std::size_t end = std::min(rest.find(' '), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

template <typename Number>
bool parseNumber(std::string_view field, Number& out) {
  const char* end = field.data() + field.size();
  auto [ptr, ec] = std::from_chars(field.data(), end, out);
  // The whole field must be consumed and fit the type: "12x", "" and values out of range all fail.
  return ec == std::errc() && ptr == end && !field.empty();
}

std::optional<std::chrono::microseconds> readUptime() {
  // Only the first field of /proc/uptime, seconds since boot, is used; a cut read is refused.
  const std::optional<BoundedText> text = readBounded("/proc/uptime", 128);
  if (!text || !text->complete) return std::nullopt;
  std::string_view rest = text->text;
  const std::string seconds(nextField(rest));
  char* end = nullptr;
  const double value = std::strtod(seconds.c_str(), &end);
  if (seconds.empty() || end != seconds.c_str() + seconds.size() || value < 0) return std::nullopt;
  // strtod must take the whole field and give a non-negative value; "12.5" becomes 12500000
  // microseconds.
  return std::chrono::microseconds(static_cast<std::int64_t>(value * 1e6));
}

}  // namespace

bool ProcessStat::ending() const {
  return state == 'Z' || state == 'X' || state == 'x' || (flags & kExitingFlag) != 0;
}

std::optional<ProcessStat> parseProcessStat(std::string_view text) {
  // The name may hold spaces and parentheses, so it runs from the first " (" to the last ')': "7
  // (a) b) S 1 ..." gives command "a) b". close < open + 2 rejects a ')' before the name starts.
  const std::size_t open = text.find(" (");
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
    return std::nullopt;
  }
  ProcessStat stat;
  if (!parseNumber(text.substr(0, open), stat.pid)) return std::nullopt;
  stat.command = std::string(text.substr(open + 2, close - open - 2));
  std::string_view rest = text.substr(close + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' '))
    rest.remove_suffix(1);
  // The fields after the name, from the state (field 3) to the start time (22).
  std::string_view fields[20];
  // All 20 fields must be present; fields[1], [6] and [19] are fields 4, 9 and 22, and later
  // fields are ignored.
  for (std::string_view& field : fields) {
    field = nextField(rest);
    if (field.empty()) return std::nullopt;
  }
  if (fields[0].size() != 1) return std::nullopt;
  stat.state = fields[0][0];
  if (!parseNumber(fields[1], stat.parent) || !parseNumber(fields[6], stat.flags) ||
      !parseNumber(fields[19], stat.startTicks)) {
    return std::nullopt;
  }
  return stat;
}

std::optional<std::string> executableFromLink(std::string_view target) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  // "/usr/bin/x (deleted)" gives "/usr/bin/x"; a target not starting with '/' gives none.
  if (!target.starts_with('/')) return std::nullopt;
  return std::string(target);
}

ProcessEnvironment parseEnvironment(std::string_view block, bool complete) {
  ProcessEnvironment variables;
  while (!block.empty()) {
    const std::size_t end = block.find('\0');
    // An unterminated last entry is dropped when the block was cut, but taken whole when it was
    // complete.
    if (end == std::string_view::npos && !complete) break;
    const std::string_view entry = block.substr(0, end);
    block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    // emplace keeps an existing key, so the first of a repeated name wins.
    variables.emplace(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
  }
  return variables;
}

std::optional<ProcessStat> readProcessStat(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<BoundedText> text = readBounded(procPath(pid, "stat"), kProcessStatLimit);
  if (!text || !text->complete) return std::nullopt;
  return parseProcessStat(text->text);
}

std::optional<std::string> readProcessExecutable(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  char target[4096];
  // readlink does not NUL-terminate, so the length n delimits the target.
  const ssize_t n = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target);
  // A target that fills the buffer may have been cut.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return executableFromLink(std::string_view(target, static_cast<std::size_t>(n)));
}

std::optional<ProcessEnvironment> readProcessEnvironment(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<BoundedText> text =
      readBounded(procPath(pid, "environ"), kProcessEnvironmentLimit);
  // A cut environment is still used; parseEnvironment keeps only its ended entries.
  if (!text) return std::nullopt;
  return parseEnvironment(text->text, text->complete);
}

std::chrono::microseconds ProcessSnapshot::ageOf(const ProcessStat& stat) const {
  // Tick 10000 and startTicks 500 give a start 5 s after boot; at an uptime of 65 s the age is 60
  // s.
  const auto started = tick * static_cast<std::int64_t>(stat.startTicks);
  return started < uptime ? uptime - started : std::chrono::microseconds(0);
}

ProcessSnapshot takeProcessSnapshot(std::chrono::microseconds detailWithin,
                                    const std::set<std::int32_t>& detailAlso) {
  ProcessSnapshot snapshot;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const std::optional<std::chrono::microseconds> uptime = readUptime();
  if (ticks <= 0 || !uptime) return snapshot;
  snapshot.uptime = *uptime;
  snapshot.tick = std::chrono::microseconds(1000000 / ticks);
  DIR* dir = ::opendir("/proc");
  if (!dir) return snapshot;
  std::vector<std::int32_t> pids;
  while (const dirent* entry = ::readdir(dir)) {
    std::int32_t pid = 0;
    if (parseNumber(std::string_view(entry->d_name), pid) && pid > 0) pids.push_back(pid);
  }
  ::closedir(dir);
  for (const std::int32_t pid : pids) {
    std::optional<ProcessStat> stat = readProcessStat(pid);
    if (!stat) continue;
    ProcessRecord record{std::move(*stat), std::nullopt, std::nullopt};
    // Each of executable and DISPLAY stays none when its own read fails.
    if (snapshot.ageOf(record.stat) <= detailWithin || detailAlso.count(pid) != 0) {
      record.executable = readProcessExecutable(pid);
      if (std::optional<ProcessEnvironment> environment = readProcessEnvironment(pid)) {
        if (auto it = environment->find("DISPLAY"); it != environment->end()) {
          record.display = it->second;
        }
      }
    }
    snapshot.processes.push_back(std::move(record));
  }
  return snapshot;
}

}  // namespace platform
