#include "engine/window_opening.h"

#include <optional>
#include <utility>

#include "rx/disposable.h"
#include "rx/hand_written.h"
#include "rx/observable.h"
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
                std::shared_ptr<const IApp> app, std::int64_t wanted)
      : observer_(std::move(observer)),
        launcher_(std::move(launcher)),
        app_(std::move(app)),
        wanted_(wanted) {}

  void start(const rx::Single<FoundApp>& lookup, DefaultsStorage& storage) {
    auto self = shared_from_this();
    rx::Disposable found = lookup.asObservable().subscribe(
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
      lookup_.set(std::move(found));
    }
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
    lookup_.dispose();
    waiting_.dispose();
  }

 private:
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
    if (stopped_ || !found_ || !settingsRead_) return;
    stopped_ = true;
    auto launcher = launcher_.lock();
    if (!launcher) {
      const rx::AnyObserver<Windows> observer = observer_;
      observer.onNext({});
      observer.onCompleted();
      return;
    }
    waiting_.set(launcher->waitForFound(*found_, settings_, wanted_, app_)
                     .asObservable()
                     .subscribe(observer_));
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
  rx::SerialSlot lookup_;
  rx::SerialSlot waiting_;
  std::optional<FoundApp> found_;
  SharedSettings settings_;
  bool settingsRead_ = false;
  bool stopped_ = false;
};

}  // namespace

rx::Single<Windows> windowOpening(rx::Single<FoundApp> lookup,
                                  std::weak_ptr<WindowOpeningSteps> launcher,
                                  std::shared_ptr<DefaultsStorage> storage,
                                  std::shared_ptr<const IApp> app, std::int64_t wanted) {
  return rx::singleOf(rx::Observable<Windows>(
      [lookup = std::move(lookup), weak = std::move(launcher), storage = std::move(storage),
       app = std::move(app), wanted](const rx::AnyObserver<Windows>& o) {
        auto opening = std::make_shared<WindowOpening>(o, weak, app, wanted);
        opening->start(lookup, *storage);
        return rx::Disposable::of(opening);
      }));
}

}  // namespace wendrix
