/*
 * Adapts the crash capture library's reporter to ICrashReporter on Linux and adds a queue of
 * reports kept aside as numbered files. keptReports scans that folder and sorts it by number.
 * Pending checks, moves and purges consult the queue before the reporter's own report file. Moves
 * use a rename that never replaces an existing file, and fall back to copy-then-unlink across file
 * systems.
 */
#include "telemetry/crashes/linux/linux_crash_reporter.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "base/file_io.h"

#include "crashcapture/capture/reporter_setup/linux/linux_crash_platform.h"
#include "crashcapture/capture/reporter_setup/terminate_bridge.h"
#include "platform/bundle/app_identity.h"
#include "platform/exceptions/uncaught_exception.h"

namespace tlm {
namespace {

constexpr const char* kKeptExtension = ".tlcrash";

tlcrash::TLCrashReporterConfig reporterConfig(const TLMCrashReporterConfig& config) {
  return tlcrash::TLCrashReporterConfig(config.signalHandlerType, config.symbolicationStrategy,
                                        config.shouldRegisterUncaughtExceptionHandler);
}

base::Error serviceError(const tlcrash::ReporterError& error) {
  return error.error;
}

// The process's uncaught-exception handler while the reporter's is armed:
// hands the exception to it (it records the exception and aborts).
void forwardUncaughtException(const platform::UncaughtException& exception) {
  const tlcrash::TLCrashUncaughtExceptionHandler handler =
      tlcrash::tlcrash_uncaught_exception_handler();
  // With no reporter handler yet, the exception is dropped and the function returns.
  if (handler == nullptr) return;
  handler({exception.name, exception.reason, exception.callStackReturnAddresses});
}

}  // namespace

TLMLinuxCrashReporter::TLMLinuxCrashReporter(const TLMCrashReporterConfig& config)
    : reporter_(tlcrash::linuxCrashPlatform(), platform::AppIdentity::current(),
                reporterConfig(config)) {}

TLMCrashReporterFactory TLMLinuxCrashReporter::factory() {
  return [](const TLMCrashReporterConfig& config) -> std::shared_ptr<ICrashReporter> {
    return std::make_shared<TLMLinuxCrashReporter>(config);
  };
}

void TLMLinuxCrashReporter::setCrashCallbacks(const TLMCrashCallbacks& callbacks) {
  reporter_.setCrashCallbacks({callbacks.version, callbacks.context, callbacks.handleSignal});
}

base::Status TLMLinuxCrashReporter::enableCrashReporter() {
  tlcrash::ReporterError error;
  if (!reporter_.enableCrashReporter(&error)) return serviceError(error);
  // The process handler is installed only after enabling succeeds, so a failed enable leaves it
  // unchanged.
  if (reporter_.config().shouldRegisterUncaughtExceptionHandler())
    platform::setUncaughtExceptionHandler(&forwardUncaughtException);
  return {};
}

std::vector<std::pair<std::uint64_t, std::filesystem::path>> TLMLinuxCrashReporter::keptReports()
    const {
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> kept;
  std::error_code error;
  // An error opening or advancing the iterator ends the scan quietly, so a missing folder yields
  // an empty list.
  for (std::filesystem::directory_iterator it(reporter_.queuedCrashReportDirectory(), error), end;
       !error && it != end; it.increment(error)) {
    std::error_code type;
    if (!it->is_regular_file(type)) continue;
    const std::filesystem::path& path = it->path();
    const std::string stem = path.stem().string();
    // Only names of 1 to 19 digits count. Nineteen digits stay below 10^19, which fits in uint64,
    // so stoull cannot throw. "42.tlcrash" and "042.tlcrash" both give 42, and "a1.tlcrash" is
    // skipped.
    if (path.extension() != kKeptExtension || stem.empty() ||
        stem.find_first_not_of("0123456789") != std::string::npos || stem.size() > 19)
      continue;
    kept.emplace_back(std::stoull(stem), path);
  }
  // The pairs sort by number first, so "9.tlcrash" comes before "10.tlcrash".
  std::sort(kept.begin(), kept.end());
  return kept;
}

bool TLMLinuxCrashReporter::hasPendingCrashReport() const {
  return reporter_.hasPendingCrashReport() || !keptReports().empty();
}

base::Result<base::Bytes> TLMLinuxCrashReporter::loadPendingCrashReportData() const {
  tlcrash::ReporterError error;
  auto data = reporter_.loadPendingCrashReportData(&error);
  if (!data) return serviceError(error);
  return std::move(*data);
}

base::Status TLMLinuxCrashReporter::purgePendingCrashReport() {
  // Kept files are removed first, and a file that is already gone (ENOENT) is not a failure. Any
  // other error stops the purge before the reporter's own report is touched.
  for (const auto& [number, path] : keptReports())
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return base::fileError("cannot remove", path, errno);
  tlcrash::ReporterError error;
  if (!reporter_.purgePendingCrashReport(&error)) return serviceError(error);
  return {};
}

base::Result<bool> TLMLinuxCrashReporter::movePendingCrashReport(
    const std::filesystem::path& destination) {
  const auto kept = keptReports();
  // The oldest kept report is moved before the reporter's current one.
  if (!kept.empty()) return moveReport(kept.front().second, destination);
  return moveReport(reporter_.crashReportPath(), destination);
}

base::Result<bool> TLMLinuxCrashReporter::keepPendingCrashReportAside() {
  const std::filesystem::path source = reporter_.crashReportPath();
  std::error_code error;
  // When there is no regular report file, nothing is kept and false is returned.
  if (!std::filesystem::is_regular_file(source, error)) return false;
  const std::filesystem::path folder = reporter_.queuedCrashReportDirectory();
  std::filesystem::create_directories(folder, error);
  if (error) return base::fileError("cannot make", folder, error.value());
  auto kept = keptReports();
  // Drops the oldest reports until one slot is free. With 64 kept and a limit of 64, i=0 runs (64
  // >= 64) and i=1 stops (63 < 64), leaving 63 plus the new report.
  for (std::size_t i = 0; kept.size() - i >= kMaxKeptReports; ++i) {
    std::fprintf(stderr, "Dropped the crash report \"%s\": %zu reports wait already.\n",
                 kept[i].second.c_str(), kept.size());
    ::unlink(kept[i].second.c_str());
  }
  // Numbering continues past the largest number, so gaps left by drops are not reused: kept 3 and
  // 7 gives 8.
  std::uint64_t number = kept.empty() ? 1 : kept.back().first + 1;
  for (;; ++number) {
    const std::filesystem::path destination = folder / (std::to_string(number) + kKeptExtension);
    // If the number is already taken (EEXIST), the next one is tried. ENOENT means the source
    // disappeared in the meantime.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    if (errno == ENOENT) return false;
    if (errno != EEXIST) return base::fileError("cannot move", source, errno);
  }
}

base::Result<bool> TLMLinuxCrashReporter::moveReport(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link is not S_ISREG and is treated as no report.
  if (::lstat(source.c_str(), &info) != 0) {
    if (errno == ENOENT) return false;
    return base::fileError("cannot read", source, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    // No report (a folder, say): the reporter's own read sets it aside and
    // says so, and there is nothing to move.
    tlcrash::ReporterError error;
    static_cast<void>(reporter_.loadPendingCrashReportData(&error));
    return false;
  }
  // Never over a file already there.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  const int failure = errno;
  if (failure == ENOENT) return false;
  // EXDEV means the destination is on another file system, where rename cannot work.
  if (failure != EXDEV) return base::fileError("cannot move", source, failure);
  // Another file system: a durable copy first, so that a death in between
  // leaves the report where it was rather than nowhere.
  auto bytes = base::readRegularFile(source);
  if (!bytes) return bytes.error();
  if (const base::Status written = base::writeFileAtomically(destination, *bytes); !written)
    return written.error();
  // If unlink fails here, an error is returned even though the destination already holds the
  // report.
  if (::unlink(source.c_str()) != 0) return base::fileError("cannot remove", source, errno);
  return true;
}

}  // namespace tlm
