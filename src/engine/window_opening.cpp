#include "engine/window_opening.h"

#include <optional>
#include <utility>

#include "engine/restore_errors.h"
#include "rx/disposable.h"
#include "rx/hand_written.h"
#include "rx/observable.h"
#include "rx/scheduler.h"
#include "storage/defaults_storage.h"

namespace wendrix {

using Windows = std::vector<winsys::WindowPtr>;

namespace {

// One subscription of `windowOpening`: the lookup, then the settings as
// they are now (both as a zip of them would start), then the wait for the
// windows. It is also the state of the subscription's handle.
class WindowOpening final : public rx::Disposable::Target,
                            public std::enable_shared_from_this<WindowOpening> {
 public:
  using SharedSettings = std::shared_ptr<const AppSettingsMap>;

  WindowOpening(rx::AnyObserver<Windows> observer, std::weak_ptr<WindowOpeningSteps> launcher,
                std::shared_ptr<const IApp> app, std::int64_t wanted, rx::Scheduler& scheduler)
      : observer_(std::move(observer)),
        launcher_(std::move(launcher)),
        app_(std::move(app)),
        wanted_(wanted),
        scheduler_(scheduler) {}

  void start(rx::Single<FoundApp> lookup, DefaultsStorage& storage) {
    lookup_.emplace(std::move(lookup));
    look();
    if (stopped_) return;
    base::Result<SharedSettings> current = settings(storage);
    if (!current.ok()) {
      fail(current.error());
      return;
    }
    settings_ = std::move(current).value();
    settingsRead_ = true;
    next();
  }

 protected:
  void disposeOnce() override {
    stopped_ = true;
    observer_ = rx::AnyObserver<Windows>();
    looking_.dispose();
    waiting_.dispose();
    again_.dispose();
  }

 private:
  // Subscribes to the lookup.
  void look() {
    auto self = shared_from_this();
    rx::Disposable found = lookup_->asObservable().subscribe(
        rx::observer<FoundApp>([self](const rx::Event<FoundApp>& e) {
          if (self->stopped_ || e.isCompleted()) return;
          if (e.isError()) {
            self->fail(e.error());
            return;
          }
          self->found_ = e.element();
          self->next();
        }));
    if (stopped_) {
      found.dispose();
    } else {
      looking_.set(std::move(found));
    }
  }

  // The settings as the settings stream would give them first: the current
  // ones, shared by the launcher rather than copied at every step.
  base::Result<SharedSettings> settings(DefaultsStorage& storage) const {
    if (auto launcher = launcher_.lock()) return launcher->currentSettings();
    base::Result<AppSettingsMap> current = storage.appSettingsSubject().value();
    if (!current.ok()) return current.error();
    return std::make_shared<const AppSettingsMap>(std::move(current).value());
  }

  // Both are there: the wait for the windows.
  void next() {
    if (stopped_ || waitingNow_ || !found_ || !settingsRead_) return;
    auto launcher = launcher_.lock();
    if (!launcher) {
      stopped_ = true;
      const rx::AnyObserver<Windows> observer = observer_;
      observer.onNext({});
      observer.onCompleted();
      return;
    }
    waitingNow_ = true;
    auto self = shared_from_this();
    waiting_.set(launcher->waitForFound(*found_, settings_, wanted_, app_)
                     .asObservable()
                     .subscribe(rx::observer<Windows>(
                         [self](const rx::Event<Windows>& e) { self->waitEvent(e); })));
  }

  // The wait's outcome goes on, unless the application it waited on ended:
  // a program found while it was quitting, or one that handed the request
  // for a window to such an instance of itself, shows its windows in a new
  // instance, or in none. It is looked up (and launched) again then, on the
  // next turn, once everything else has heard of its end.
  void waitEvent(const rx::Event<Windows>& e) {
    if (stopped_) return;
    if (e.isError() && AppEndedWhileOpening::is(e.error()) && startedOver_ < kStartOvers) {
      ++startedOver_;
      waitingNow_ = false;
      found_.reset();
      auto self = shared_from_this();
      again_.set(scheduler_.schedule([self] {
        if (self->stopped_) return;
        self->waiting_.set(rx::Disposable());
        self->look();
      }));
      return;
    }
    stopped_ = true;
    // A Single's value ends it.
    const rx::AnyObserver<Windows> observer = observer_;
    observer.on(e);
    if (e.isNext()) observer.onCompleted();
  }

  void fail(const base::Error& error) {
    if (stopped_) return;
    stopped_ = true;
    const rx::AnyObserver<Windows> observer = observer_;
    observer.onError(error);
  }

  rx::AnyObserver<Windows> observer_;
  std::weak_ptr<WindowOpeningSteps> launcher_;
  std::shared_ptr<const IApp> app_;
  std::int64_t wanted_;
  rx::Scheduler& scheduler_;
  std::optional<rx::Single<FoundApp>> lookup_;
  rx::SerialSlot looking_;
  rx::SerialSlot waiting_;
  rx::SerialSlot again_;
  std::optional<FoundApp> found_;
  SharedSettings settings_;
  int startedOver_ = 0;
  bool settingsRead_ = false;
  // A wait runs (or has ended the opening).
  bool waitingNow_ = false;
  bool stopped_ = false;
};

}  // namespace

rx::Single<Windows> windowOpening(rx::Single<FoundApp> lookup,
                                  std::weak_ptr<WindowOpeningSteps> launcher,
                                  std::shared_ptr<DefaultsStorage> storage,
                                  std::shared_ptr<const IApp> app, std::int64_t wanted,
                                  rx::Scheduler& scheduler) {
  return rx::singleOf(rx::Observable<Windows>(
      [lookup = std::move(lookup), weak = std::move(launcher), storage = std::move(storage),
       app = std::move(app), wanted, scheduler = &scheduler](const rx::AnyObserver<Windows>& o) {
        auto opening = std::make_shared<WindowOpening>(o, weak, app, wanted, *scheduler);
        opening->start(lookup, *storage);
        return rx::Disposable::of(opening);
      }));
}

}  // namespace wendrix
