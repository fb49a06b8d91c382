/*
 * Fetches and renews an access token for one ticket key through a weakly held delegate.
 * acquireTokenAsync numbers each request and lets only one be pending. The delegate's callback
 * reaches handleTokenUpdate, which drops any answer not meant for the pending request, puts
 * "<prefix>:<token>" into the shared ticket cache under the SHA-256 hash of the ticket key, and
 * records the expiry. checkTokenExpiry starts a new request once that expiry is near. The expiry
 * and the request bookkeeping are guarded by mutex_.
 */
#include "telemetry/analytics/authentication_provider.h"

#include <chrono>
#include <utility>

#include "telemetry/analytics/analytics.h"
#include "telemetry/core/logger.h"
#include "telemetry/ingestion/ticket_cache.h"
#include "telemetry/schema/string_formatting.h"

namespace tlm {
namespace {

// Truncates to whole seconds, so 1.9 s after the epoch gives 1.
std::int64_t secondsSince1970(Date date) {
  return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

// Type 0 gives "p", type 1 gives "d" and any other value gives "(null)"; the result heads the
// cached ticket.
std::string ticketPrefix(std::uint64_t type) {
  switch (type) {
    case 0:
      return "p";
    case 1:
      return "d";
    default:
      return "(null)";
  }
}

}  // namespace

// ticketKeyHash_ is computed from the member because the parameter has already been moved from;
// this needs ticketKey_ declared before ticketKeyHash_.
TLMAnalyticsAuthenticationProvider::TLMAnalyticsAuthenticationProvider(
    std::uint64_t type, std::string ticketKey,
    std::weak_ptr<TLMAnalyticsAuthenticationProviderDelegate> delegate,
    const dispatch::Clock& clock)
    : type_(type),
      ticketKey_(std::move(ticketKey)),
      ticketKeyHash_(TLMUtility_StringFormatting::sha256(ticketKey_)),
      delegate_(std::move(delegate)),
      clock_(clock) {}

std::optional<Date> TLMAnalyticsAuthenticationProvider::expiryDate() const {
  std::lock_guard lock(mutex_);
  return expiryDate_;
}

bool TLMAnalyticsAuthenticationProvider::isRequestPending() const {
  std::lock_guard lock(mutex_);
  return pendingRequest_.has_value();
}

void TLMAnalyticsAuthenticationProvider::acquireTokenAsync() {
  const auto delegate = delegate_.lock();
  if (!delegate) {
    TLM_LOG_ERROR(TLMAnalytics::kLogTag, "No completionhandler to acquire token has been set.");
    return;
  }
  std::uint64_t request = 0;
  {
    std::lock_guard lock(mutex_);
    // A call made while a request is pending does nothing, so at most one request is in flight.
    if (pendingRequest_) return;
    request = ++requestCount_;
    pendingRequest_ = request;
  }
  // The delegate may answer at once, on this thread; it is called unlocked.
  delegate->authenticationProvider(
      *this, [weak = weak_from_this(), request](const std::optional<std::string>& token,
                                                std::optional<Date> expiryDate) {
        // Captured weakly, so an answer that arrives after the provider is gone is dropped.
        if (const auto provider = weak.lock())
          provider->handleTokenUpdate(request, token, expiryDate);
      });
}

void TLMAnalyticsAuthenticationProvider::handleTokenUpdate(std::uint64_t request,
                                                           const std::optional<std::string>& token,
                                                           const std::optional<Date>& expiryDate) {
  std::lock_guard lock(mutex_);
  // Stale or repeated answers are ignored. Clearing the pending number before the checks lets a
  // null token or date still free the way for a new request, while the old expiry stays.
  if (pendingRequest_ != request) return;
  pendingRequest_.reset();
  TLM_LOG_DEBUG(TLMAnalytics::kLogTag, "Got result back from TLAcquireTokenCompletionBlock.");
  if (!token) {
    TLM_LOG_ERROR(TLMAnalytics::kLogTag, "Token must not be null");
    return;
  }
  if (!expiryDate) {
    TLM_LOG_ERROR(TLMAnalytics::kLogTag, "Date must not be null");
    return;
  }
  TLMTicketCache::sharedInstance().setTicket(ticketPrefix(type_) + ":" + *token, ticketKeyHash_);
  expiryDate_ = expiryDate;
}

// Without a stored expiry the check is never due. With expiry at second T it is due from second T
// minus kRefreshThresholdSeconds onward.
void TLMAnalyticsAuthenticationProvider::checkTokenExpiry() {
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    due = expiryDate_ && secondsSince1970(clock_.now()) + kRefreshThresholdSeconds >=
                             secondsSince1970(*expiryDate_);
  }
  // Called after the lock is released, since acquireTokenAsync takes mutex_ itself.
  if (due) acquireTokenAsync();
}

}  // namespace tlm
