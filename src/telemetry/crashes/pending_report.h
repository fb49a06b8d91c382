#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crashcapture/report/decoder/crash_report.h"
#include "telemetry/crashes/dependencies.h"
#include "telemetry/crashes/error_logs.h"
#include "telemetry/crashes/error_report.h"
#include "telemetry/crashes/reporter_setup.h"

namespace tlm {

// A stored report with its crash log, made once.
struct TLMDecodedCrashReport {
  std::filesystem::path file;
  tlcrash::TLCrashReport report;
  std::shared_ptr<TLMAppleErrorLog> log;
};

// The report the previous run's crash left with the reporter, handled at
// start before the reporter is armed, so that a new crash cannot write over
// it: moved into the crashes directory under the time of the move, decoded
// once (kept for processing) and turned into the last session's crash
// report; reports kept by earlier starts first. A report that cannot be moved
// (no room, a folder that cannot be written) is kept by the reporter under
// another name for the next start, so that a crash of this run cannot write
// over it; only one that cannot be read or decoded is dropped. "TLCrashes.analyzer" marks a
// decoding in progress and holds the report's name: found at the next start, the report that
// stopped it is dropped instead (an empty marker, of an older version, stands for the reporter's
// report). Its state is guarded by its own lock, which `takeFromReporter` holds throughout.
class TLMPendingCrashReport {
 public:
  static constexpr std::string_view kAnalyzerFileName = "TLCrashes.analyzer";

  // `reporterSetup` and `dependencies` are the owning service's and outlive
  // this part.
  TLMPendingCrashReport(const TLMCrashReporterSetup& reporterSetup,
                        const TLMCrashesDependencies& dependencies);

  // At enabling, before the reporter is armed: when the reporter holds a
  // report, the last session crashed and the report is moved out and
  // decoded.
  void takeFromReporter();
  // Purges the reporter's pending report, if any.
  void purge();
  // At disabling: the analyzer marker and the reporter's report go.
  void discard();

  bool didCrashInLastSession() const;
  std::shared_ptr<TLMErrorReport> lastSessionCrashReport() const;
  // The copy decoded at start, once; none when there was none or it was forgotten.
  std::optional<TLMDecodedCrashReport> takeDecoded();
  void forgetDecoded();

 private:
  // Moves out and decodes the reporter's oldest pending report; false when
  // there was none or it could not be moved (then the reporter keeps the
  // report a crash writes aside).
  bool moveLatest(ICrashReporter& reporter);
  std::string analyzerComponent() const;
  // The marker holds the name of the report being decoded.
  void createAnalyzerFile(const std::string& reportName);
  void removeAnalyzerFile();

  const TLMCrashReporterSetup& reporterSetup_;
  const TLMCrashesDependencies& dependencies_;
  mutable std::mutex mutex_;
  // Guarded by the mutex.
  bool didCrashInLastSession_ = false;
  std::shared_ptr<TLMErrorReport> lastSessionCrashReport_;
  // The last report moveLatest decoded (the last session's), under the copy's
  // file name; processing takes it instead of decoding the copy.
  std::optional<TLMDecodedCrashReport> decoded_;
};

}  // namespace tlm
