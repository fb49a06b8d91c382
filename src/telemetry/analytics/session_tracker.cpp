/*
 * Tracks the analytics session: it opens a new session id at start and whenever the application
 * becomes active after a long enough pause, and stamps logs with that id. start registers
 * background and foreground observers; their callbacks record time stamps, and the foreground one
 * calls renewSessionId. renewSessionId consults hasSessionTimedOut, stores a fresh UUID in the
 * shared context and hands a start-session log to the delegate. prepareLog records the last
 * activity time that the timeout check reads. All mutable state is guarded by the recursive
 * monitor_, which lets hasSessionTimedOut run inside renewSessionId's lock.
 */
#include "telemetry/analytics/session_tracker.h"

#include <utility>

#include "base/uuid.h"
#include "telemetry/analytics/analytics.h"
#include "telemetry/analytics/analytics_logs.h"
#include "telemetry/core/logger.h"
#include "telemetry/model/start_service_log.h"

namespace tlm {
// Each empty environment member falls back to a process-wide default; the app-extension flag is
// computed once here from the executable path.
TLMSessionTracker::TLMSessionTracker(TLMSessionTrackerEnvironment environment)
    : context_(environment.context ? std::move(environment.context)
                                   : TLMSessionContext::sharedInstance()),
      clock_(environment.clock ? *environment.clock : dispatch::SystemClock::instance()),
      notifications_(environment.notifications ? std::move(environment.notifications)
                                               : TLMNotificationCenter::defaultCenter()),
      applicationState_(environment.applicationState
                            ? std::move(environment.applicationState)
                            : [] { return TLMRunState::applicationState(); }),
      isAppExtension_(TLMRunState::isAppExtension(
          environment.executablePath.value_or(TLMRunState::executablePath()))) {
  const auto settings =
      environment.settings ? environment.settings : TLMDarAvevedUserDefaults::shared();
  // Runs on every construction, whether or not the key exists.
  settings->removeObjectForKey(kLegacyPastSessionsKey);
}

TLMSessionTracker::~TLMSessionTracker() {
  removeObservers();
}

void TLMSessionTracker::setDelegate(std::weak_ptr<TLMSessionTrackerDelegate> delegate) {
  std::lock_guard lock(monitor_);
  delegate_ = std::move(delegate);
}

void TLMSessionTracker::start() {
  {
    std::lock_guard lock(monitor_);
    if (started_) return;
    started_ = true;
  }
  // The state is read outside the lock; renewSessionId takes the lock itself and returns early if
  // stop ran in the meantime.
  const auto state = applicationState_();
  if (state == TLMApplicationState::Active || static_cast<int>(state) == 1) renewSessionId();
  // Observers hold the tracker weakly, so a notification after its destruction does nothing.
  std::weak_ptr<TLMSessionTracker> weak = weak_from_this();
  // Tokens are gathered without the lock and appended in one locked step.
  std::vector<TLMNotificationCenter::Token> tokens;
  tokens.push_back(
      notifications_->addObserver(TLMNotificationCenter::kApplicationDidResignActive, [weak] {
        if (auto self = weak.lock()) self->applicationDidEnterBackground();
      }));
  tokens.push_back(
      notifications_->addObserver(TLMNotificationCenter::kApplicationWillBecomeActive, [weak] {
        if (auto self = weak.lock()) self->applicationWillEnterForeground();
      }));
  std::lock_guard lock(monitor_);
  observerTokens_.insert(observerTokens_.end(), tokens.begin(), tokens.end());
}

void TLMSessionTracker::stop() {
  {
    std::lock_guard lock(monitor_);
    if (!started_) return;
  }
  removeObservers();
  {
    std::lock_guard lock(monitor_);
    started_ = false;
  }
  // With no session id, the next renewSessionId opens a session whatever the timeout says.
  context_->setSessionId(std::nullopt);
}

bool TLMSessionTracker::isStarted() const {
  std::lock_guard lock(monitor_);
  return started_;
}

void TLMSessionTracker::removeObservers() {
  std::vector<TLMNotificationCenter::Token> tokens;
  {
    std::lock_guard lock(monitor_);
    // Swapping empties the member under the lock, so a second removal finds nothing; the observers
    // themselves are removed without the lock.
    tokens.swap(observerTokens_);
  }
  for (const auto token : tokens)
    notifications_->removeObserver(token);
}

void TLMSessionTracker::renewSessionId() {
  std::shared_ptr<TLMStartSessionLog> log;
  std::shared_ptr<TLMSessionTrackerDelegate> delegate;
  {
    std::lock_guard lock(monitor_);
    if (!started_) return;
    // An existing session is kept until it times out; a missing id always opens one.
    if (context_->sessionId() && !hasSessionTimedOut()) return;
    const std::string sessionId = base::makeUuidString();
    context_->setSessionId(sessionId);
    TLM_LOG_INFO(TLMAnalytics::kLogTag, "New session ID: ", sessionId);
    log = std::make_shared<TLMStartSessionLog>();
    log->sid = sessionId;
    // With no delegate the new id still stands, but its start-session log is dropped.
    delegate = delegate_.lock();
  }
  // Outside the lock: the delegate enqueues the log, which passes through
  // this tracker's `prepareLog` and may meet other locks on its way.
  if (delegate) delegate->sessionTracker(*this, log);
}

// Example with the 20 s default: last log at 0 s, background at 5 s, foreground at 40 s. No log
// for 40 s, so noLogSentForLong is true. The foreground stamp is later, so isBackgroundForLong is
// false. The stay is 35 s, so wasBackgroundForLong is true, and the session has timed out.
bool TLMSessionTracker::hasSessionTimedOut() const {
  std::lock_guard lock(monitor_);
  const auto now = clock_.now();
  // A tracker that never prepared a log counts as idle for long.
  const bool noLogSentForLong =
      !lastCreatedLogTime_ || now - *lastCreatedLogTime_ >= sessionTimeout_;
  // For an application extension, only log activity decides.
  if (isAppExtension_) return noLogSentForLong;
  const bool isBackgroundForLong = lastEnteredBackgroundTime_ && lastEnteredForegroundTime_ &&
                                   *lastEnteredBackgroundTime_ > *lastEnteredForegroundTime_ &&
                                   now - *lastEnteredBackgroundTime_ >= sessionTimeout_;
  // While the application is still in the background, the foreground stamp is older, so the
  // difference is negative and never reaches the timeout.
  const auto backgroundStay = lastEnteredForegroundTime_ && lastEnteredBackgroundTime_
                                  ? *lastEnteredForegroundTime_ - *lastEnteredBackgroundTime_
                                  : dispatch::WallTime::duration::zero();
  const bool wasBackgroundForLong =
      lastEnteredBackgroundTime_.has_value() && backgroundStay >= sessionTimeout_;
  return noLogSentForLong && (isBackgroundForLong || wasBackgroundForLong);
}

void TLMSessionTracker::applicationDidEnterBackground() {
  std::lock_guard lock(monitor_);
  lastEnteredBackgroundTime_ = clock_.now();
}

void TLMSessionTracker::applicationWillEnterForeground() {
  {
    std::lock_guard lock(monitor_);
    // Stamped before renewing so that the timeout check sees the stay that just ended.
    lastEnteredForegroundTime_ = clock_.now();
  }
  renewSessionId();
}

void TLMSessionTracker::prepareLog(TLMChannelProtocol& /*channel*/, const TLMLogPtr& log) {
  if (!log) return;
  // These logs return before the time stamp, so making a start-session log never counts as
  // activity.
  if (dynamic_cast<const TLMStartSessionLog*>(log.get()) ||
      dynamic_cast<const TLMStartServiceLog*>(log.get()))
    return;
  // Logs of that type keep their own sid but still count as activity below.
  if (!dynamic_cast<const TLMNoAutoAssignSessionIdLog*>(log.get()))
    log->sid = context_->sessionId();
  std::lock_guard lock(monitor_);
  lastCreatedLogTime_ = clock_.now();
}

dispatch::Duration TLMSessionTracker::sessionTimeout() const {
  std::lock_guard lock(monitor_);
  return sessionTimeout_;
}

// Takes effect at the next timeout check; the running session is not re-evaluated here.
void TLMSessionTracker::setSessionTimeout(dispatch::Duration timeout) {
  std::lock_guard lock(monitor_);
  sessionTimeout_ = timeout;
}

std::optional<dispatch::WallTime> TLMSessionTracker::lastCreatedLogTime() const {
  std::lock_guard lock(monitor_);
  return lastCreatedLogTime_;
}

std::optional<dispatch::WallTime> TLMSessionTracker::lastEnteredForegroundTime() const {
  std::lock_guard lock(monitor_);
  return lastEnteredForegroundTime_;
}

std::optional<dispatch::WallTime> TLMSessionTracker::lastEnteredBackgroundTime() const {
  std::lock_guard lock(monitor_);
  return lastEnteredBackgroundTime_;
}

}  // namespace tlm
