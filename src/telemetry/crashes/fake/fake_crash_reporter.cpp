/*
 * An in-memory ICrashReporter for tests. It holds one optional pending report and a list of kept
 * reports, all under one mutex. Switches make enabling or loading fail, and counters let tests
 * read back what happened. Enabling succeeds once, records whether a report was pending, and may
 * install a handler that prints and aborts.
 */
#include "telemetry/crashes/fake/fake_crash_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/file_io.h"
#include "platform/exceptions/uncaught_exception.h"

namespace tlm {
namespace {
constexpr std::string_view kDomain = "TLCrashReporterErrorDomain";
}  // namespace

FakeCrashReporter::FakeCrashReporter(TLMCrashReporterConfig config) : config_(config) {}

void FakeCrashReporter::setCrashCallbacks(const TLMCrashCallbacks& callbacks) {
  std::lock_guard lock(mutex_);
  callbacks_ = callbacks;
}

base::Status FakeCrashReporter::enableCrashReporter() {
  std::lock_guard lock(mutex_);
  // The forced failure is checked first and leaves enabled_ false. Once enabling has succeeded,
  // every later call fails with code 3.
  if (enableError_) return base::Error(std::string(kDomain), 1, *enableError_);
  if (enabled_) {
    return base::Error(std::string(kDomain), 3,
                       "A TLCrashReporter instance has already been enabled");
  }
  enabled_ = true;
  // This is a snapshot taken at enabling. A setPendingReport call made afterwards does not change
  // it.
  hadPendingReportWhenEnabled_ = pending_.has_value();
  if (config_.shouldRegisterUncaughtExceptionHandler)
    platform::setUncaughtExceptionHandler(&FakeCrashReporter::uncaughtExceptionHandler);
  return {};
}

bool FakeCrashReporter::hasPendingCrashReport() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value() || !kept_.empty();
}

base::Result<base::Bytes> FakeCrashReporter::loadPendingCrashReportData() const {
  std::lock_guard lock(mutex_);
  // Only pending_ is loaded, even though hasPendingCrashReport also counts the kept reports.
  if (failLoading_ || !pending_) {
    return base::Error(std::string(kDomain), 1,
                       "The file \u201Clive_report.tlcrash\u201D couldn\u2019t be opened.");
  }
  return *pending_;
}

base::Status FakeCrashReporter::purgePendingCrashReport() {
  std::lock_guard lock(mutex_);
  ++purgeCount_;
  pending_.reset();
  kept_.clear();
  return {};
}

base::Result<bool> FakeCrashReporter::movePendingCrashReport(
    const std::filesystem::path& destination) {
  std::lock_guard lock(mutex_);
  // An empty reporter returns false, not an error. This check comes before the forced failure, so
  // failLoading has no effect when there is nothing to move.
  if (!pending_ && kept_.empty()) return false;
  if (failLoading_) {
    return base::Error(std::string(kDomain), 1,
                       "The file \u201Clive_report.tlcrash\u201D couldn\u2019t be moved.");
  }
  // The kept list goes first, front to back. With two kept reports and one pending, three calls
  // write kept[0], then kept[1], then the pending one.
  const base::Bytes& report = kept_.empty() ? *pending_ : kept_.front();
  if (const base::Status written = base::writeFileAtomically(destination, report); !written)
    return written.error();
  // The source is removed only after a successful write, so a failed write leaves the report in
  // place for another try.
  if (kept_.empty()) {
    pending_.reset();
  } else {
    kept_.erase(kept_.begin());
  }
  return true;
}

base::Result<bool> FakeCrashReporter::keepPendingCrashReportAside() {
  std::lock_guard lock(mutex_);
  if (!pending_) return false;
  // Appended at the back, so it becomes the newest kept report and the last one moved.
  kept_.push_back(std::move(*pending_));
  pending_.reset();
  return true;
}

bool FakeCrashReporter::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

TLMCrashCallbacks FakeCrashReporter::callbacks() const {
  std::lock_guard lock(mutex_);
  return callbacks_;
}

void FakeCrashReporter::setPendingReport(std::optional<base::Bytes> report) {
  std::lock_guard lock(mutex_);
  pending_ = std::move(report);
}

std::optional<base::Bytes> FakeCrashReporter::pendingReport() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void FakeCrashReporter::setKeptReports(std::vector<base::Bytes> reports) {
  std::lock_guard lock(mutex_);
  kept_ = std::move(reports);
}

std::vector<base::Bytes> FakeCrashReporter::keptReports() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void FakeCrashReporter::failEnablingWith(std::string description) {
  std::lock_guard lock(mutex_);
  enableError_ = std::move(description);
}

void FakeCrashReporter::failLoading() {
  std::lock_guard lock(mutex_);
  failLoading_ = true;
}

bool FakeCrashReporter::hadPendingReportWhenEnabled() const {
  std::lock_guard lock(mutex_);
  return hadPendingReportWhenEnabled_;
}

int FakeCrashReporter::purgeCount() const {
  std::lock_guard lock(mutex_);
  return purgeCount_;
}

void FakeCrashReporter::simulateCrash() const {
  // The callbacks are copied under the lock and run outside it. A callback can then call this
  // non-recursive mutex's methods without deadlocking.
  const TLMCrashCallbacks callbacks = this->callbacks();
  if (callbacks.handleSignal) callbacks.handleSignal(nullptr, nullptr, callbacks.context);
}

void FakeCrashReporter::uncaughtExceptionHandler(const platform::UncaughtException& exception) {
  std::fprintf(stderr, "uncaught exception: %s: %s (%zu frames)\n", exception.name.c_str(),
               exception.reason.c_str(), exception.callStackReturnAddresses.size());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tlm
