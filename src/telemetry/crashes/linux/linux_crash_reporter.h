#pragma once

// The crash service's reporter in the program: the in-process crash reporter
// of the crash capture library behind the service's interface. Made for the
// installed program identity; its reports live in
// $XDG_CACHE_HOME/com.zodoradud.crashreporter.data/<bundle id>/.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "crashcapture/capture/reporter_setup/tlcrash_reporter.h"
#include "telemetry/crashes/crash_reporter_interface.h"

namespace tlm {

// Both handler types arm the six fatal signals (Linux has no Mach
// exceptions). The crash callback runs only once a report was written. When
// the configuration asks, enabling also installs the reporter's
// uncaught-exception handler as the process's (platform/exceptions), where
// the service finds it.
//
// A report kept aside waits in the reporter's "queued_reports" folder as
// "<n>.tlcrash", n one more than the largest there; at most kMaxKeptReports
// wait (the oldest goes, said on standard error), so that a crash loop on a
// data folder that cannot be written does not fill the disk.
class TLMLinuxCrashReporter final : public ICrashReporter {
 public:
  static constexpr std::size_t kMaxKeptReports = 64;

  explicit TLMLinuxCrashReporter(const TLMCrashReporterConfig& config);

  // The factory the program gives the crash service.
  static TLMCrashReporterFactory factory();

  void setCrashCallbacks(const TLMCrashCallbacks& callbacks) override;
  base::Status enableCrashReporter() override;
  bool hasPendingCrashReport() const override;
  base::Result<base::Bytes> loadPendingCrashReportData() const override;
  base::Status purgePendingCrashReport() override;
  base::Result<bool> movePendingCrashReport(const std::filesystem::path& destination) override;
  base::Result<bool> keepPendingCrashReportAside() override;

  const tlcrash::TLCrashReporter& reporter() const { return reporter_; }

 private:
  // The kept reports with their numbers, oldest first.
  std::vector<std::pair<std::uint64_t, std::filesystem::path>> keptReports() const;
  // Moves one report file to `destination`, never over a file there.
  base::Result<bool> moveReport(const std::filesystem::path& source,
                                const std::filesystem::path& destination);

  tlcrash::TLCrashReporter reporter_;
};

}  // namespace tlm
