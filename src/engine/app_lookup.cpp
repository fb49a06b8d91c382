/*
 * Keeps a register, by bundle identifier, of launches that lookups started and have not yet
 * answered, and runs each subscription of lookUpApp as one AppLookup that watches the
 * running-application stream and asks waitOrLaunch what to do. A lookup that decides to launch
 * takes a Ticket before it subscribes to the launch, so another lookup of the same identifier sees
 * the launch under way and awaits its answer instead of launching again. Answers reach waiters
 * later, on the scheduler, and each answer makes the waiting lookup decide again. A lookup ends
 * once it has a running application and has reached its done phase.
 */
#include "engine/app_lookup.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/app_launcher.h"
#include "engine/restore_errors.h"
#include "rx/disposable.h"
#include "rx/event.h"
#include "rx/hand_written.h"
#include "rx/scheduler.h"

namespace wendrix {

using platform::LaunchedApplication;
using winsys::ApplicationPtr;

// --- launches under way -----------------------------------------------------------

struct LaunchesUnderway::Launch {
  // Held weakly, so a waiter whose await handle has been released is skipped rather than called.
  std::vector<std::weak_ptr<Told>> waiters;
};

// Tickets hold this only weakly, so a ticket that outlives the register ends without touching it.
struct LaunchesUnderway::State {
  explicit State(rx::Scheduler& s) : scheduler(s) {}
  rx::Scheduler& scheduler;
  // Oldest first.
  std::map<std::string, std::vector<std::shared_ptr<Launch>>> launches;
};

LaunchesUnderway::LaunchesUnderway(rx::Scheduler& scheduler)
    : state_(std::make_shared<State>(scheduler)) {}

LaunchesUnderway::~LaunchesUnderway() = default;

LaunchesUnderway::Ticket::Ticket(std::weak_ptr<State> state, std::string bundleId,
                                 std::shared_ptr<Launch> launch)
    : state_(std::move(state)), bundleId_(std::move(bundleId)), launch_(std::move(launch)) {}

// A ticket dropped unanswered tells its waiters LaunchState::none, so they decide again instead of
// waiting forever.
LaunchesUnderway::Ticket::~Ticket() {
  end(LaunchState::none, std::nullopt);
}

void LaunchesUnderway::Ticket::answer(const std::optional<base::Error>& error) {
  end(error ? LaunchState::failed : LaunchState::succeeded, error);
}

void LaunchesUnderway::Ticket::end(LaunchState told, const std::optional<base::Error>& error) {
  // Ends at most once: the first call moves the launch out, so an answered ticket's destructor
  // does nothing.
  if (!launch_) return;
  const std::shared_ptr<Launch> launch = std::move(launch_);
  auto state = state_.lock();
  if (!state) return;
  auto it = state->launches.find(bundleId_);
  // Removes only this launch, and the key goes with its last launch, which is what makes
  // underway() false again.
  if (it != state->launches.end()) {
    std::erase(it->second, launch);
    if (it->second.empty()) state->launches.erase(it);
  }
  // Told later, so that none of them runs inside the launch's own answer.
  for (const std::weak_ptr<Told>& waiter : launch->waiters) {
    // Each waiter is locked when the call runs, so one released between the answer and the
    // scheduled call is not called.
    state->scheduler.schedule([waiter, told, error] {
      if (auto call = waiter.lock()) (*call)(told, error);
    });
  }
}

std::unique_ptr<LaunchesUnderway::Ticket> LaunchesUnderway::begin(const std::string& bundleId) {
  auto launch = std::make_shared<Launch>();
  // Appended after any earlier launch of the identifier; await attaches to the newest.
  state_->launches[bundleId].push_back(launch);
  return std::make_unique<Ticket>(state_, bundleId, std::move(launch));
}

bool LaunchesUnderway::underway(const std::string& bundleId) const {
  return state_->launches.count(bundleId) != 0;
}

std::shared_ptr<void> LaunchesUnderway::await(const std::string& bundleId, Told told) {
  auto it = state_->launches.find(bundleId);
  if (it == state_->launches.end()) return nullptr;
  auto call = std::make_shared<Told>(std::move(told));
  std::vector<std::weak_ptr<Told>>& waiters = it->second.back()->waiters;
  // Expired waiters are pruned first, so the list does not grow with abandoned awaits.
  std::erase_if(waiters, [](const std::weak_ptr<Told>& w) { return w.expired(); });
  waiters.push_back(call);
  // The returned handle is the callback's only strong owner, so releasing it cancels the call.
  return call;
}

// --- one lookup -------------------------------------------------------------------

namespace {

// One subscription of `lookUpApp`: follows the application's stream until it
// gives a running application and the launch (if any) succeeded, asking the
// rule what to do whenever what it knows changes. It is also the state of
// the subscription's handle.
class AppLookup final : public rx::Disposable::Target,
                        public std::enable_shared_from_this<AppLookup> {
 public:
  AppLookup(rx::AnyObserver<FoundApp> observer, std::weak_ptr<AppLauncher> launcher,
            std::shared_ptr<const IApp> app, LaunchStart launch)
      : observer_(std::move(observer)),
        launcher_(std::move(launcher)),
        app_(std::move(app)),
        launch_(launch) {}

  void start(const rx::Observable<ApplicationPtr>& running) {
    auto self = shared_from_this();
    // The subscriber holds the lookup strongly, so it lives as long as the running subscription;
    // disposing the handle breaks that.
    running_.set(running.subscribe(rx::observer<ApplicationPtr>(
        [self](const rx::Event<ApplicationPtr>& e) { self->runningEvent(e); })));
  }

 protected:
  void disposeOnce() override {
    ended_ = true;
    // Replaced so that nothing reaches the observer after disposal and whatever it holds is
    // released.
    observer_ = rx::AnyObserver<FoundApp>();
    running_.dispose();
    launching_.dispose();
    stopWaiting();
    // A launch asked and not answered is dropped: those awaiting it decide
    // again.
    ticket_.reset();
  }

 private:
  enum class Phase { undecided, waiting, launching, showing, done };

  void runningEvent(const rx::Event<ApplicationPtr>& e) {
    if (ended_) return;
    if (!e.isNext()) {
      // A stream that completes without a running application fails with noElements; an error
      // fails with its own error.
      fail(e.isError() ? e.error() : rx::RxError::noElements());
      return;
    }
    const ApplicationPtr& found = e.element();
    if (!found) {
      // Only the first empty look decides; later empty values while waiting, launching or showing
      // change nothing.
      if (phase_ == Phase::undecided) decide();
      return;
    }
    // Only the first application seen is kept.
    if (!ready_) ready_ = found;
    // While its own launch is not answered, the lookup waits for the answer.
    if (phase_ == Phase::launching) return;
    stopWaiting();
    phase_ = Phase::done;
    finishIfDone();
  }

  // Asks the rule with what the lookup knows now, and does what it says.
  void decide() {
    if (ended_) return;
    stopWaiting();
    auto launcher = launcher_.lock();
    if (!launcher) {
      phase_ = Phase::done;
      finishIfDone();
      return;
    }
    // Not running at the first look: whatever brings it up, this restore
    // counts it as launched.
    launched_ = true;
    LaunchFacts facts;
    facts.running = ready_ != nullptr;
    facts.launch = heard_;
    facts.launchError = heardError_;
    facts.holdOver = holdOver_;
    // Another lookup's unanswered launch of the same identifier counts as under way unless this
    // lookup has already heard an outcome.
    if (facts.launch == LaunchState::none && launcher->launches().underway(*app_->bundleId)) {
      facts.launch = LaunchState::underway;
    }
    if (!facts.running) facts.processes = launcher->startingProcesses(*app_);
    act(waitOrLaunch(facts), *launcher);
  }

  void act(const LaunchStep& step, AppLauncher& launcher) {
    std::weak_ptr<AppLookup> weak = weak_from_this();
    switch (step.kind) {
      case LaunchStep::Kind::useRunning:
        phase_ = Phase::done;
        finishIfDone();
        return;
      case LaunchStep::Kind::fail:
        // A fail step without an error of its own fails with FailedToOpenApp.
        fail(step.error.value_or(FailedToOpenApp{}.asError()));
        return;
      case LaunchStep::Kind::awaitShowing:
        // Showing: only the running stream reporting the application moves the lookup on.
        phase_ = Phase::showing;
        return;
      case LaunchStep::Kind::awaitLaunch:
        phase_ = Phase::waiting;
        launchWait_ = launcher.launches().await(
            *app_->bundleId, [weak](LaunchState state, const std::optional<base::Error>& error) {
              if (auto self = weak.lock()) self->heard(state, error);
            });
        // await gives no handle when no launch is under way any more, so this lookup launches
        // itself.
        if (!launchWait_) startLaunch(launcher);
        return;
      case LaunchStep::Kind::awaitProcesses:
        phase_ = Phase::waiting;
        for (const std::int32_t pid : step.follow) {
          // Each watch is kept in waits_, so stopWaiting stops following the process; an ended
          // process makes the lookup decide again only while it still waits.
          waits_.push_back(launcher.watchProcessEnd(pid, [weak] {
            auto self = weak.lock();
            if (self && self->phase_ == Phase::waiting) self->decide();
          }));
        }
        if (step.launchAfter) {
          holding_.set(launcher.scheduler().scheduleAfter(*step.launchAfter, [weak] {
            auto self = weak.lock();
            if (!self || self->phase_ != Phase::waiting) return;
            // Tells the rule the wait has lasted launchAfter, before it decides again.
            self->holdOver_ = true;
            self->decide();
          }));
        }
        return;
      case LaunchStep::Kind::launch:
        startLaunch(launcher);
        return;
    }
  }

  void startLaunch(AppLauncher& launcher) {
    stopWaiting();
    phase_ = Phase::launching;
    // Taken before subscribing, so a lookup that decides during the launch sees it under way.
    ticket_ = launcher.launches().begin(*app_->bundleId);
    auto self = shared_from_this();
    launching_.set(
        launch_(launcher.shared_from_this(), app_)
            .asObservable()
            .subscribe(rx::observer<LaunchedApplication>(
                [self](const rx::Event<LaunchedApplication>& l) { self->launchEvent(l); })));
  }

  void launchEvent(const rx::Event<LaunchedApplication>& e) {
    // Only the launch's value or error counts; its completion after the value is ignored, as is
    // anything once the lookup has moved on.
    if (ended_ || phase_ != Phase::launching || e.isCompleted()) return;
    std::optional<base::Error> error;
    if (e.isError()) error = e.error();
    // Waiters are answered before this lookup decides again with the same outcome.
    if (ticket_) ticket_->answer(error);
    ticket_.reset();
    heard(error ? LaunchState::failed : LaunchState::succeeded, error);
  }

  // How the launch this lookup followed ended.
  void heard(LaunchState state, const std::optional<base::Error>& error) {
    if (ended_) return;
    heard_ = state;
    heardError_ = error;
    decide();
  }

  void stopWaiting() {
    waits_.clear();
    holding_.set(rx::Disposable());
    launchWait_.reset();
  }

  void finishIfDone() {
    // Needs both an application seen and the done phase, whichever of the two arrives last.
    if (ended_ || !ready_ || phase_ != Phase::done) return;
    ended_ = true;
    // Copied first, since onNext may dispose the lookup, which resets observer_.
    const rx::AnyObserver<FoundApp> observer = observer_;
    observer.onNext(FoundApp{ready_, launched_});
    observer.onCompleted();
  }

  void fail(const base::Error& error) {
    if (ended_) return;
    ended_ = true;
    stopWaiting();
    const rx::AnyObserver<FoundApp> observer = observer_;
    observer.onError(error);
  }

  rx::AnyObserver<FoundApp> observer_;
  std::weak_ptr<AppLauncher> launcher_;
  std::shared_ptr<const IApp> app_;
  LaunchStart launch_;
  rx::SerialSlot running_;
  rx::SerialSlot launching_;
  rx::SerialSlot holding_;
  // The processes waited on; none where one cannot be followed.
  std::vector<std::unique_ptr<platform::ProcessEndWatch>> waits_;
  // Held while another restore's launch is awaited.
  std::shared_ptr<void> launchWait_;
  // Held while the launch this lookup asked is not answered.
  std::unique_ptr<LaunchesUnderway::Ticket> ticket_;
  // How the last launch followed ended.
  LaunchState heard_ = LaunchState::none;
  std::optional<base::Error> heardError_;
  // Set once the rule's launchAfter delay has passed while waiting on processes.
  bool holdOver_ = false;
  ApplicationPtr ready_;
  Phase phase_ = Phase::undecided;
  // Set by any decision, that is, whenever the application was not running at the first look.
  bool launched_ = false;
  bool ended_ = false;
};

}  // namespace

rx::Single<FoundApp> lookUpApp(const rx::Observable<ApplicationPtr>& running,
                               std::weak_ptr<AppLauncher> launcher, std::shared_ptr<const IApp> app,
                               LaunchStart launch) {
  return rx::singleOf(
      rx::Observable<FoundApp>([running, launcher = std::move(launcher), app = std::move(app),
                                launch](const rx::AnyObserver<FoundApp>& o) {
        // Each subscription gets its own lookup, which is the target of the returned handle, so
        // disposing it runs disposeOnce.
        auto lookup = std::make_shared<AppLookup>(o, launcher, app, launch);
        lookup->start(running);
        return rx::Disposable::of(lookup);
      }));
}

}  // namespace wendrix
