/*
 * Lists the crash report files stored in the crashes directory, decodes each one, turns it into an
 * error log and an error report, and keeps the ones the delegate accepts as unprocessed until they
 * are sent or dropped. The pending report's copy, decoded at start, is reused rather than decoded
 * again. After a one-second delay, processing runs on the processing queue, at most once per
 * process, and a semaphore then lets `unprocessedCrashReports` callers through. Sending happens
 * right away when "always send" is stored or when automatic processing finds no handler to ask.
 * Otherwise it waits for `notifyWithUserConfirmation` or
 * `sendCrashReportsOrAwaitUserConfirmationForFilteredIds`. `crashFiles_`, `unprocessed_` and the
 * automatic flag live under `mutex_`, which is taken before the pending report's lock.
 */
#include "telemetry/crashes/report_processing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "crashcapture/report/formatter/text_formatter.h"
#include "telemetry/core/logger.h"
#include "telemetry/crashes/error_log_formatter.h"
#include "telemetry/crashes/wrapper_exceptions.h"
#include "telemetry/util/data_folder.h"

namespace tlm {
namespace fs = std::filesystem;

namespace {

// A file whose name ends in any of these is never taken as a report, so "x.plist" is skipped while
// "x" is kept.
constexpr std::string_view kIgnoredSuffixes[] = {".DS_Store", ".analyzer", ".plist",
                                                 ".data",     ".meta",     ".desc"};

// True only when no ignored suffix ends the name; for example "a.meta" gives false.
bool isReportFileName(std::string_view name) {
  return std::none_of(std::begin(kIgnoredSuffixes), std::end(kIgnoredSuffixes),
                      [name](std::string_view suffix) { return name.ends_with(suffix); });
}

// The report's text form, for log lines.
std::string debugDescription(const tlcrash::TLCrashReport& report) {
  return tlcrash::TLCrashReportTextFormatter::stringValueForCrashReport(report, 0);
}

// Processing of stored reports is scheduled once per process.
std::atomic<bool>& processingScheduled() {
  // A function-local static, so one flag is shared by every instance in the process, and the
  // language makes its initialization thread-safe.
  static std::atomic<bool> scheduled{false};
  return scheduled;
}

// Accepts an attachment only when the error id, attachment id and content type are non-empty
// strings and the data is present and non-empty; the file name is not required.
bool validatePropertiesForAttachment(const TLMErrorAttachmentLog& attachment) {
  const auto present = [](const std::optional<std::string>& text) {
    return text && !text->empty();
  };
  return present(attachment.errorId) && present(attachment.attachmentId) && attachment.data &&
         !attachment.data->empty() && present(attachment.contentType);
}

}  // namespace

TLMCrashReportProcessing::TLMCrashReportProcessing(const TLMCrashesOwner& owner,
                                                   const TLMCrashesDependencies& dependencies,
                                                   const TLMCrashReporterSetup& reporterSetup,
                                                   TLMCrashesUserConfirmation& userConfirmation,
                                                   const TLMCrashesCallbacks& callbacks,
                                                   TLMPendingCrashReport& pendingReport)
    : owner_(owner),
      dependencies_(dependencies),
      reporterSetup_(reporterSetup),
      userConfirmation_(userConfirmation),
      callbacks_(callbacks),
      pendingReport_(pendingReport) {}

// Clears the once-per-process flag so the next `startDelayedCrashProcessing` schedules again.
void TLMCrashReportProcessing::allowProcessingAgain() {
  processingScheduled().store(false);
}

// ---- settings

bool TLMCrashReportProcessing::isAutomaticProcessingEnabled() const {
  std::lock_guard lock(mutex_);
  return automaticProcessingEnabled_;
}

void TLMCrashReportProcessing::setAutomaticProcessingEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  automaticProcessingEnabled_ = enabled;
}

std::vector<fs::path> TLMCrashReportProcessing::crashFiles() const {
  std::lock_guard lock(mutex_);
  return crashFiles_;
}

// ---- enabling and disabling

void TLMCrashReportProcessing::handleStoredReports() {
  bool stored = false;
  {
    std::lock_guard lock(mutex_);
    // The list is snapshotted under the lock and is later narrowed by `removeCrashFile` as reports
    // are sent or dropped.
    crashFiles_ = persistedCrashReports();
    stored = !crashFiles_.empty();
  }
  if (stored) {
    startDelayedCrashProcessing();
  } else {
    // With nothing stored, the semaphore is released here, because no delayed task will release
    // it, and `unprocessedCrashReports` would otherwise block forever.
    delayedProcessingSemaphore_.release();
    dependencies_.clearContextHistoryAndKeepCurrentSession();
  }
}

// Deleting the directory also empties `crashFiles_` and forgets the decoded copy. The reporter's
// report is discarded next, and the unprocessed list is then emptied but stays present.
void TLMCrashReportProcessing::discardAll() {
  deleteAllFromCrashesDirectory();
  pendingReport_.discard();
  clearUnprocessedReports();
}

// ---- stored reports

std::vector<fs::path> TLMCrashReportProcessing::persistedCrashReports() const {
  std::vector<fs::path> reports;
  const auto entries = TLMDataFolder::contentsOfDirectory(TLMCrashesUtil::crashesDir());
  // The directory cannot be listed: the result is empty, the same as having no reports.
  if (!entries) {
    TLM_LOG_ERROR(kTLMCrashesLogTag, "No persisted crashes found.");
    return reports;
  }
  for (const fs::path& path : *entries) {
    std::error_code ec;
    // `symlink_status` does not follow links, so a symlink is skipped even when it points at a
    // regular file.
    const auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) continue;
    const auto size = fs::file_size(path, ec);
    // Files of zero bytes, files whose size cannot be read, and files with ignored names are left
    // out.
    if (ec || size == 0 || !isReportFileName(path.filename().string())) continue;
    reports.push_back(path);
  }
  return reports;
}

void TLMCrashReportProcessing::startDelayedCrashProcessing() {
  // `exchange` returns the old value, so only the first caller in the process schedules; later
  // calls return until `allowProcessingAgain`.
  if (processingScheduled().exchange(true)) return;
  // The service owns this part: while it lives, so does this.
  dependencies_.processingQueue()->after(std::chrono::seconds(1),
                                         [this, weak = owner_.weakService()] {
                                           const auto service = weak.lock();
                                           // The service is gone: the task returns without
                                           // processing and without releasing the semaphore.
                                           if (!service) return;
                                           startCrashProcessing();
                                           // Released only after processing, so waiters in
                                           // `unprocessedCrashReports` see the filled list.
                                           delayedProcessingSemaphore_.release();
                                         });
}

void TLMCrashReportProcessing::startCrashProcessing() {
  TLM_LOG_DEBUG(kTLMCrashesLogTag, "Start delayed CrashManager processing");
  const platform::UncaughtExceptionHandler kept = reporterSetup_.exceptionHandler();
  // The handler recorded at `configure` is no longer the installed one, so something replaced it
  // afterwards; this only warns.
  if (kept && platform::getUncaughtExceptionHandler() != kept) {
    TLM_LOG_WARNING(kTLMCrashesLogTag,
                    "Another exception handler was added. If this invokes any kind of exit() "
                    "after processing the exception, which causes any subsequent error handler "
                    "not to be invoked, these crashes will NOT be reported to Dar Aveved!");
  }
  processCrashReports();
}

void TLMCrashReportProcessing::processCrashReports() {
  // While disabled, every stored file and every wrapper exception is deleted, and `unprocessed_`
  // is left as it was.
  if (!owner_.isEnabled()) {
    TLM_LOG_DEBUG(kTLMCrashesLogTag, "Crashes service is disabled; discard all crash reports");
    deleteAllFromCrashesDirectory();
    TLMWrapperExceptionManager::deleteAllWrapperExceptions();
    return;
  }
  std::optional<TLMDecodedCrashReport> latest;
  std::vector<fs::path> files;
  {
    std::lock_guard lock(mutex_);
    // Taken under this lock, which keeps the lock order of processing first and the pending report
    // second.
    latest = pendingReport_.takeDecoded();
    files = crashFiles_;
  }
  const auto& sources = dependencies_.formatterSources();
  std::vector<TLMDecodedCrashReport> decoded;
  std::vector<std::shared_ptr<TLMErrorReport>> errorReports;
  const std::string directory = TLMCrashesUtil::crashesDir();
  // Decoding and formatting run outside the monitor: the formatter asks the
  // SDK for its install id, under the SDK's own lock. The copy of the
  // previous run's report was decoded and formatted at start already.
  for (const fs::path& file : files) {
    // The decoded copy is stored under the copy's file name, so matching is by file name;
    // resetting it lets only one entry reuse it.
    if (latest && file.filename() == latest->file) {
      decoded.push_back({file, std::move(latest->report), std::move(latest->log)});
      latest.reset();
    } else {
      // Loaded from the crashes directory by file name, not by the listed full path.
      const auto data = TLMDataFolder::loadData(directory + "/" + file.filename().string());
      // Missing or empty data is skipped without deleting the file, which stays on disk and in
      // `crashFiles_`.
      if (!data || data->empty()) continue;
      auto report = tlcrash::TLCrashReport::makeWithData(*data);
      // A report that cannot be parsed is logged and skipped; its file is not deleted here either.
      if (!report) {
        TLM_LOG_WARNING(kTLMCrashesLogTag,
                        "Crash report found but couldn't parse it, discard the crash report: ",
                        report.error().description);
        continue;
      }
      auto log = TLMErrorLogFormatter::errorLogFromCrashReport(*report, sources);
      decoded.push_back({file, std::move(*report), std::move(log)});
    }
    // `decoded` and `errorReports` grow in step, one entry each per kept file, so index `i` pairs
    // them below.
    errorReports.push_back(TLMErrorLogFormatter::errorReportFromLog(*decoded.back().log, sources));
  }
  // Correlation must run before the loop below, where `addWrapperExceptionTo` adds the correlated
  // exception to each log.
  TLMWrapperExceptionManager::correlateLastSavedWrapperExceptionToReport(errorReports);

  const bool automatic = isAutomaticProcessingEnabled();
  std::vector<Pending> pending;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    auto& entry = decoded[i];
    const auto& errorReport = errorReports[i];
    TLM_LOG_VERBOSE(kTLMCrashesLogTag, "Crash reports found");
    // The wrapper exception correlated just now joins the log.
    auto log = std::move(entry.log);
    TLMErrorLogFormatter::addWrapperExceptionTo(*log, entry.report, sources);
    // The delegate is consulted only in automatic mode. A refused report loses its file, its
    // wrapper exception and its `crashFiles_` entry.
    if (automatic && !shouldProcessErrorReport(errorReport)) {
      // The text is kept identical to the SDK's on its other platforms.
      TLM_LOG_DEBUG(kTLMCrashesLogTag,
                    "shouldProcessErrorReport returned NO, discard the crash report: ",
                    debugDescription(entry.report));
      if (const auto& incident = errorReport->incidentIdentifier())
        TLMWrapperExceptionManager::deleteWrapperExceptionWithUUIDString(*incident);
      TLMDataFolder::deleteItemAtPath(entry.file);
      removeCrashFile(entry.file);
      continue;
    }
    if (automatic) {
      // The text is kept identical to the SDK's on its other platforms.
      TLM_LOG_DEBUG(kTLMCrashesLogTag,
                    "shouldProcessErrorReport is not implemented or returned YES, processing the "
                    "crash report: ",
                    debugDescription(entry.report));
    } else {
      TLM_LOG_DEBUG(kTLMCrashesLogTag,
                    "Automatic crash processing is disabled, storing the crash report for later "
                    "processing: ",
                    debugDescription(entry.report));
    }
    pending.push_back({std::move(log), errorReport, entry.file});
  }
  {
    std::lock_guard lock(mutex_);
    // The whole list is replaced, so `unprocessed_` becomes present even when it is empty;
    // `notifyWithUserConfirmation` relies on this.
    unprocessed_ = std::move(pending);
  }
  // In manual mode nothing is sent until the application calls one of the public sending methods.
  if (automatic) sendCrashReportsOrAwaitUserConfirmation();
}

bool TLMCrashReportProcessing::shouldProcessErrorReport(
    const std::shared_ptr<TLMErrorReport>& report) {
  const auto delegate = callbacks_.delegate();
  // With no delegate or no callback, every report is processed.
  if (delegate && delegate->shouldProcessErrorReport)
    return delegate->shouldProcessErrorReport(owner_.service(), report);
  return true;
}

// ---- confirmation and sending

bool TLMCrashReportProcessing::sendCrashReportsOrAwaitUserConfirmation() {
  TLMCrashesUserConfirmation& confirmation = userConfirmation_;
  // Read before taking this part's lock, so the confirmation's lock is never taken while this one
  // is held.
  const bool alwaysSend = confirmation.alwaysSend();
  bool nothingWaits = false;
  bool automatic = false;
  std::vector<std::shared_ptr<TLMErrorReport>> reports;
  {
    std::lock_guard lock(mutex_);
    // True both before processing has run (no list) and when the list is empty.
    nothingWaits = !unprocessed_ || unprocessed_->empty();
    automatic = automaticProcessingEnabled_;
    if (unprocessed_) {
      for (const auto& entry : *unprocessed_)
        reports.push_back(entry.report);
    }
  }
  if (nothingWaits) return alwaysSend;
  if (alwaysSend) {
    TLM_LOG_DEBUG(kTLMCrashesLogTag,
                  "The flag for user confirmation is set to TLMUserConfirmationAlways, continue "
                  "sending logs");
    handleUserConfirmation(TLMUserConfirmation::Send);
  } else if (automatic) {
    // True means the handler took over and will answer later through `notifyWithUserConfirmation`;
    // false sends right away.
    if (confirmation.askUser(reports)) return alwaysSend;
    // The text is kept identical to the SDK's on its other platforms.
    TLM_LOG_DEBUG(kTLMCrashesLogTag,
                  "The user confirmation handler is not implemented or returned NO, continue "
                  "sending logs");
    handleUserConfirmation(TLMUserConfirmation::Send);
  } else {
    TLM_LOG_DEBUG(kTLMCrashesLogTag,
                  "Automatic crash processing is disabled and \"AlwaysSend\" is false. Awaiting "
                  "user confirmation.");
  }
  // The answer is always the stored "always send" flag, whichever branch ran.
  return alwaysSend;
}

void TLMCrashReportProcessing::notifyWithUserConfirmation(TLMUserConfirmation confirmation) {
  {
    std::lock_guard lock(mutex_);
    // Refused only when there is neither a handler nor a processed list; either one is enough to
    // proceed.
    if (!userConfirmation_.handler() && !unprocessed_) {
      TLM_LOG_ERROR(kTLMCrashesLogTag,
                    "Incorrect usage of notifyWithUserConfirmation: it should only be called from "
                    "userConfirmationHandler. For more information refer to the documentation.");
      return;
    }
  }
  handleUserConfirmation(confirmation);
}

void TLMCrashReportProcessing::handleUserConfirmation(TLMUserConfirmation confirmation) {
  std::vector<Pending> pending;
  std::optional<TLMCrashesDelegate> delegate;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy of the list, whose entries share their log and report pointers with the
    // original.
    if (unprocessed_) pending = *unprocessed_;
    delegate = callbacks_.delegate();
  }
  // DontSend deletes each report's file, wrapper exception and bookkeeping entry, and nothing is
  // sent.
  if (confirmation == TLMUserConfirmation::DontSend) {
    for (const auto& entry : pending) {
      TLMDataFolder::deleteItemAtPath(entry.file);
      if (const auto& incident = entry.report->incidentIdentifier())
        TLMWrapperExceptionManager::deleteWrapperExceptionWithUUIDString(*incident);
      removeCrashFile(entry.file);
    }
    clearUnprocessedReports();
    dependencies_.clearContextHistoryAndKeepCurrentSession();
    return;
  }
  // Always stores the flag and then continues exactly like Send.
  if (confirmation == TLMUserConfirmation::Always) userConfirmation_.storeAlwaysSend();

  const auto session = dependencies_.sessionContext();
  const auto users = dependencies_.userIdContext();
  for (const auto& entry : pending) {
    TLMErrorAttachments attachments;
    if (delegate && delegate->attachmentsWithCrashes) {
      attachments = delegate->attachmentsWithCrashes(owner_.service(), entry.report);
    } else {
      TLM_LOG_DEBUG(kTLMCrashesLogTag, "attachmentsWithCrashes is not implemented");
    }
    // The session and user ids are looked up at the crash's time; a log without a timestamp keeps
    // its own.
    if (entry.log->timestamp) {
      entry.log->sid = session->sessionIdAt(*entry.log->timestamp);
      entry.log->userId = users->userIdAt(*entry.log->timestamp);
    }
    const std::string incident = entry.report->incidentIdentifier().value_or("");
    // The report stays on disk until its log is stored, or refused for good:
    // a crash before that, or a store that cannot take logs in this run,
    // leaves it for the next start. Its log is stored once, however often
    // a start that could not delete the file stores it.
    entry.log->storeOnceKey =
        "crash-report:" + (incident.empty() ? entry.file.filename().string() : incident);
    // Captures the file and incident by value, because it may run after this loop and the list are
    // gone.
    const auto stored = [this, file = entry.file, incident] {
      TLMDataFolder::deleteItemAtPath(file);
      TLMWrapperExceptionManager::deleteWrapperExceptionWithUUIDString(incident);
      removeCrashFile(file);
    };
    if (const auto unit = owner_.channelUnit()) {
      unit->enqueueItem(entry.log, kTLMCrashesFlagsCritical,
                        {.done = [stored](TLMLogOutcome outcome) {
                          // Only a final outcome deletes the file; any other outcome leaves it for
                          // the next start.
                          if (TLMIsFinalOutcome(outcome)) stored();
                        }});
    } else {
      // With no channel unit, the report is deleted at once without being stored.
      stored();
    }
    // Attachments are sent right after the enqueue, without waiting for its outcome.
    sendErrorAttachments(attachments, incident);
  }
  clearUnprocessedReports();
  dependencies_.clearContextHistoryAndKeepCurrentSession();
}

void TLMCrashReportProcessing::sendErrorAttachments(const TLMErrorAttachments& attachments,
                                                    const std::string& incidentIdentifier) {
  for (const auto& attachment : attachments) {
    if (!attachment) continue;
    // Overwritten with the crash's incident, so when the incident is empty, validation fails and
    // the attachment is dropped.
    attachment->errorId = incidentIdentifier;
    if (!validatePropertiesForAttachment(*attachment)) {
      TLM_LOG_ERROR(kTLMCrashesLogTag,
                    "Not all required fields are present in TLMErrorAttachmentLog.");
      continue;
    }
    // Larger than 7 × 1024 × 1024 = 7,340,032 bytes is dropped; exactly that size passes.
    if (attachment->data->size() > kMaxAttachmentSize) {
      TLM_LOG_ERROR(kTLMCrashesLogTag, "Discarding attachment with size above ", kMaxAttachmentSize,
                    " bytes: size=", attachment->data->size(),
                    ", fileName=", attachment->filename.value_or("(null)"), ".");
      continue;
    }
    // With no channel unit, a valid attachment is dropped without a log line.
    if (const auto unit = owner_.channelUnit())
      unit->enqueueItem(attachment, kTLMCrashesFlagsNormal);
  }
}

std::vector<std::shared_ptr<TLMErrorReport>> TLMCrashReportProcessing::unprocessedCrashReports() {
  // Acquiring and then releasing blocks until processing has finished once, or was not needed, and
  // puts the token back so every later caller passes at once.
  delayedProcessingSemaphore_.acquire();
  delayedProcessingSemaphore_.release();
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<TLMErrorReport>> reports;
  if (unprocessed_) {
    for (const auto& entry : *unprocessed_)
      reports.push_back(entry.report);
  }
  return reports;
}

bool TLMCrashReportProcessing::sendCrashReportsOrAwaitUserConfirmationForFilteredIds(
    const std::vector<std::string>& incidentIdentifiers) {
  std::vector<Pending> dropped;
  {
    std::lock_guard lock(mutex_);
    if (unprocessed_) {
      auto& entries = *unprocessed_;
      // Keeps entries whose incident id is listed; an entry without an id is always dropped.
      const auto keep = [&](const Pending& entry) {
        const auto& incident = entry.report->incidentIdentifier();
        return incident && std::find(incidentIdentifiers.begin(), incidentIdentifiers.end(),
                                     *incident) != incidentIdentifiers.end();
      };
      // Stable, so kept entries keep their order; for example [A,B,C] with ids {C} becomes
      // [C,A,B], and A and B are dropped.
      const auto firstDropped = std::stable_partition(entries.begin(), entries.end(), keep);
      // Moved out before the erase so their files can be deleted after the lock is released.
      dropped.assign(std::make_move_iterator(firstDropped), std::make_move_iterator(entries.end()));
      entries.erase(firstDropped, entries.end());
    }
  }
  for (const auto& entry : dropped) {
    if (const auto& incident = entry.report->incidentIdentifier())
      TLMWrapperExceptionManager::deleteWrapperExceptionWithUUIDString(*incident);
    TLMDataFolder::deleteItemAtPath(entry.file);
    removeCrashFile(entry.file);
  }
  // The remaining entries then take the usual send-or-wait path.
  return sendCrashReportsOrAwaitUserConfirmation();
}

// ---- bookkeeping

void TLMCrashReportProcessing::deleteAllFromCrashesDirectory() {
  // The directory is deleted before the lock is taken; the list and the decoded copy are then
  // forgotten under it, processing's lock first and then the pending report's.
  TLMDataFolder::deleteItem(TLMCrashesUtil::crashesDir());
  std::lock_guard lock(mutex_);
  crashFiles_.clear();
  pendingReport_.forgetDecoded();
}

void TLMCrashReportProcessing::removeCrashFile(const fs::path& file) {
  std::lock_guard lock(mutex_);
  // `std::erase` removes every equal entry, and does nothing when the file is absent.
  std::erase(crashFiles_, file);
}

void TLMCrashReportProcessing::clearUnprocessedReports() {
  std::lock_guard lock(mutex_);
  // Emptied, not reset, so processing still counts as having run.
  if (unprocessed_) unprocessed_->clear();
}

}  // namespace tlm
