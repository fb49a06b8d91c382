/*
 * Static forwarding for a wrapper SDK. The crash-handler set-up delegate goes straight to
 * TLMCrashHandlerSetup, and every other call fetches a part of the shared crash service through
 * TLMCrashesShared. Fetching makes the service on first use from the configured environment. The
 * returned pointer keeps that service alive for the length of the call, even if `reset` or
 * `configure` empties the shared slot meanwhile.
 */
#include "telemetry/crashes/wrapper_crashes_helper.h"

#include <utility>

#include "telemetry/crashes/handled_errors.h"
#include "telemetry/crashes/report_processing.h"
#include "telemetry/crashes/shared_service.h"

namespace tlm {

void TLMWrapperCrashesHelper::setCrashHandlerSetupDelegate(
    const std::shared_ptr<TLMCrashHandlerSetupDelegate>& delegate) {
  TLMCrashHandlerSetup::setDelegate(delegate);
}

std::shared_ptr<TLMCrashHandlerSetupDelegate>
TLMWrapperCrashesHelper::getCrashHandlerSetupDelegate() {
  return TLMCrashHandlerSetup::delegate();
}

void TLMWrapperCrashesHelper::setAutomaticProcessing(bool automaticProcessing) {
  TLMCrashesShared::processing()->setAutomaticProcessingEnabled(automaticProcessing);
}

bool TLMWrapperCrashesHelper::automaticProcessing() {
  return TLMCrashesShared::processing()->isAutomaticProcessingEnabled();
}

std::vector<std::shared_ptr<TLMErrorReport>> TLMWrapperCrashesHelper::unprocessedCrashReports() {
  return TLMCrashesShared::processing()->unprocessedCrashReports();
}

bool TLMWrapperCrashesHelper::sendCrashReportsOrAwaitUserConfirmationForFilteredIds(
    const std::vector<std::string>& incidentIdentifiers) {
  // The ids are handed over as given, and the boolean is the processing part's own answer.
  return TLMCrashesShared::processing()->sendCrashReportsOrAwaitUserConfirmationForFilteredIds(
      incidentIdentifiers);
}

void TLMWrapperCrashesHelper::sendErrorAttachments(const TLMErrorAttachments& attachments,
                                                   const std::string& incidentIdentifier) {
  TLMCrashesShared::processing()->sendErrorAttachments(attachments, incidentIdentifier);
}

std::optional<std::string> TLMWrapperCrashesHelper::trackModelException(
    std::shared_ptr<TLMException> exception,
    const std::optional<std::map<std::string, std::string>>& properties,
    const TLMErrorAttachments& attachments) {
  // The exception, properties and attachments go to the handled-errors part unchanged, and its
  // answer, present or not, is returned as it is.
  return TLMCrashesShared::handledErrors()->trackModelException(std::move(exception), properties,
                                                                attachments);
}

std::shared_ptr<TLMErrorReport> TLMWrapperCrashesHelper::buildHandledErrorReportWithErrorID(
    const std::string& errorId) {
  return TLMCrashesShared::handledErrors()->buildHandledErrorReportWithErrorID(errorId);
}

}  // namespace tlm
