/*
 * Turns an exception the application caught into a handled-error log, enqueues it on the owner's
 * channel unit, and passes any attachments to report processing under the log's new id. It also
 * builds an error report for a given handled-error id, using the service's start time, the current
 * time and the current device.
 */
#include "telemetry/crashes/handled_errors.h"

#include <utility>

#include "base/uuid.h"
#include "telemetry/crashes/error_log_formatter.h"
#include "telemetry/model/property_validation.h"

namespace tlm {

TLMHandledErrors::TLMHandledErrors(const TLMCrashesOwner& owner,
                                   TLMCrashReportProcessing& processing,
                                   const TLMCrashesDependencies& dependencies)
    : owner_(owner), processing_(processing), dependencies_(dependencies) {}

std::optional<std::string> TLMHandledErrors::trackModelException(
    std::shared_ptr<TLMException> exception,
    const std::optional<std::map<std::string, std::string>>& properties,
    const TLMErrorAttachments& attachments) {
  const auto unit = owner_.usableChannelUnit();
  // No answer from the owner means the service is unusable or disabled: nothing is built and no id
  // is returned.
  if (!unit) return std::nullopt;
  auto log = std::make_shared<TLMHandledErrorLog>();
  log->userId = dependencies_.userIdContext()->userId();
  log->errorId = base::makeUuidString();
  log->exception = std::move(exception);
  if (properties && !properties->empty()) {
    log->properties = validateProperties(*properties, "ErrorLog: " + *log->errorId, *log->type);
  }
  // A unit that is present but null (before the start) still produces an id and sends attachments,
  // but the log itself is not enqueued.
  if (*unit) (*unit)->enqueueItem(log, kTLMCrashesFlagsNormal);
  if (!attachments.empty()) processing_.sendErrorAttachments(attachments, *log->errorId);
  return log->errorId;
}

std::shared_ptr<TLMErrorReport> TLMHandledErrors::buildHandledErrorReportWithErrorID(
    const std::string& errorId) const {
  return std::make_shared<TLMErrorReport>(errorId, std::string(), std::nullopt, std::nullopt,
                                          std::nullopt, dependencies_.appStartTime(),
                                          dependencies_.clock().now(),
                                          dependencies_.deviceTracker()->device(), 0);
}

}  // namespace tlm
