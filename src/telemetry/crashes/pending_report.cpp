#include "telemetry/crashes/pending_report.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

#include "telemetry/core/logger.h"
#include "telemetry/crashes/wrapper_exceptions.h"
#include "telemetry/util/data_folder.h"

namespace tlm {

namespace {

// Seconds between 1970 and the reference date 2001-01-01.
constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace

TLMPendingCrashReport::TLMPendingCrashReport(const TLMCrashReporterSetup& reporterSetup,
                                             const TLMCrashesDependencies& dependencies)
    : reporterSetup_(reporterSetup), dependencies_(dependencies) {}

void TLMPendingCrashReport::takeFromReporter() {
  std::lock_guard lock(mutex_);
  const auto reporter = reporterSetup_.reporter();
  if (!reporter) return;
  if (TLMDataFolder::fileExists(analyzerComponent())) {
    // The previous start died decoding the report the marker names (none:
    // the reporter's own, before it was moved).
    didCrashInLastSession_ = true;
    TLM_LOG_ERROR(kTLMCrashesLogTag, "Error on loading the crash report, it will be purged.");
    const auto named = TLMDataFolder::loadData(analyzerComponent());
    if (named && !named->empty()) {
      TLMDataFolder::deleteItem(TLMCrashesUtil::crashesDir() + "/" +
                                std::string(named->begin(), named->end()));
    } else {
      static_cast<void>(reporter->purgePendingCrashReport());
    }
    removeAnalyzerFile();
  }
  if (reporter->hasPendingCrashReport()) {
    didCrashInLastSession_ = true;
    TLM_LOG_DEBUG(kTLMCrashesLogTag, "The application crashed in the last session.");
    // Oldest first: reports kept aside by earlier starts, then the last
    // crash's, which so becomes the last session's.
    while (moveLatest(*reporter)) {
    }
  }
}

void TLMPendingCrashReport::purge() {
  if (const auto reporter = reporterSetup_.reporter())
    static_cast<void>(reporter->purgePendingCrashReport());
}

void TLMPendingCrashReport::discard() {
  removeAnalyzerFile();
  purge();
}

bool TLMPendingCrashReport::didCrashInLastSession() const {
  std::lock_guard lock(mutex_);
  return didCrashInLastSession_;
}

std::shared_ptr<TLMErrorReport> TLMPendingCrashReport::lastSessionCrashReport() const {
  std::lock_guard lock(mutex_);
  return lastSessionCrashReport_;
}

std::optional<TLMDecodedCrashReport> TLMPendingCrashReport::takeDecoded() {
  std::lock_guard lock(mutex_);
  return std::exchange(decoded_, std::nullopt);
}

void TLMPendingCrashReport::forgetDecoded() {
  std::lock_guard lock(mutex_);
  decoded_.reset();
}

std::string TLMPendingCrashReport::analyzerComponent() const {
  return TLMCrashesUtil::crashesDir() + "/" + std::string(kAnalyzerFileName);
}

void TLMPendingCrashReport::createAnalyzerFile(const std::string& reportName) {
  const std::span<const std::uint8_t> name(reinterpret_cast<const std::uint8_t*>(reportName.data()),
                                           reportName.size());
  if (!TLMDataFolder::createFile(analyzerComponent(), name, /*atomically=*/true,
                                 /*forceOverwrite=*/false)) {
    TLM_LOG_ERROR(kTLMCrashesLogTag, "Couldn't create crash analyzer file.");
  }
}

void TLMPendingCrashReport::removeAnalyzerFile() {
  TLMDataFolder::deleteItem(analyzerComponent());
}

bool TLMPendingCrashReport::moveLatest(ICrashReporter& reporter) {
  // Named by the time it is taken; a second one in the same second (a crash
  // loop at start-up) gets a suffix rather than being lost.
  const double seconds =
      std::chrono::duration<double>(dependencies_.clock().now().time_since_epoch()).count() -
      kReferenceDateOffset;
  char name[64];
  std::snprintf(name, sizeof name, "%.0f", seconds);
  const std::string directory = TLMCrashesUtil::crashesDir();
  std::string fileName = name;
  for (int suffix = 1; TLMDataFolder::fileExists(directory + "/" + fileName); ++suffix)
    fileName = std::string(name) + "-" + std::to_string(suffix);
  const std::string component = directory + "/" + fileName;
  const auto destination = TLMDataFolder::fullPath(component);
  TLMDataFolder::createDirectory(directory);
  const auto moved =
      destination
          ? reporter.movePendingCrashReport(*destination)
          : base::Result<bool>(base::Error("tlm.crashes", 1, "There is no crashes folder."));
  if (!moved) {
    // Kept by the reporter for the next start to move, under another name,
    // so that a crash of this run does not write over it: only a report that
    // cannot be read or decoded is dropped.
    TLM_LOG_ERROR(kTLMCrashesLogTag, "Couldn't move the crash report out of the reporter's way: ",
                  moved.error().description, "; it is kept for the next start.");
    const auto kept = reporter.keepPendingCrashReportAside();
    if (!kept) {
      TLM_LOG_ERROR(kTLMCrashesLogTag,
                    "Couldn't keep the crash report aside: ", kept.error().description,
                    "; a crash of this run would write over it.");
    }
    return false;
  }
  if (!*moved) return false;

  // The marker names the report while it is decoded: should the decoder end
  // the process, the next start drops that report instead of decoding it
  // again.
  createAnalyzerFile(fileName);
  const auto data = TLMDataFolder::loadData(component);
  auto report = data ? tlcrash::TLCrashReport::makeWithData(*data)
                     : base::Result<tlcrash::TLCrashReport>(
                           base::Error("tlm.crashes", 1, "The moved report cannot be read."));
  if (!report) {
    TLM_LOG_WARNING(kTLMCrashesLogTag, "Couldn't parse crash report: ", report.error().description);
    TLMDataFolder::deleteItem(component);
    removeAnalyzerFile();
    return true;
  }
  const auto& sources = dependencies_.formatterSources();
  auto log = TLMErrorLogFormatter::errorLogFromCrashReport(*report, sources);
  lastSessionCrashReport_ = TLMErrorLogFormatter::errorReportFromLog(*log, sources);
  TLMWrapperExceptionManager::correlateLastSavedWrapperExceptionToReport({lastSessionCrashReport_});
  decoded_ = TLMDecodedCrashReport{fileName, std::move(*report), std::move(log)};
  removeAnalyzerFile();
  return true;
}

}  // namespace tlm
