#include "app/app_delegate.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "analytics/track.h"
#include "analytics/vocabulary.h"
#include "app/kept_layouts_retry.h"
#include "app/menus/main_menu_provider.h"
#include "app/menus/store_failure_notices.h"
#include "app/url_handler.h"
#include "engine/windows_provider.h"
#include "platform/defaults/file_user_defaults.h"
#include "platform/window_level/window_level.h"
#include "storage/defaults_storage.h"
#include "telemetry/sdk/daraveved.h"
#include "toolkit/menu.h"
#include "toolkit/status_item.h"
#include "toolkit/window.h"
#include "ui/item_views.h"
#include "winsys/accessibility.h"

namespace wendrix {
namespace {

constexpr std::string_view kAppDelegateErrorDomain = "Wendrix.AppDelegate";

// What a caller hears of URLs whose commands wait for access.
base::Error waitingForWindowManager(std::size_t urls) {
  return base::Error(std::string(kAppDelegateErrorDomain), 3,
                     std::string("no window manager is running (") +
                         MainMenuProvider::kWindowManagerNeeded + "); the " +
                         (urls == 1 ? "command" : "commands") + " will run once one starts");
}

// Offering to move the program into the applications folder: a program
// installed on Linux is where the package put it, so there is nothing to do.
void moveToApplicationsFolderIfNecessary() {}

}  // namespace

ShownPopover showPopover(toolkit::Application& application, toolkit::View& view,
                         std::shared_ptr<toolkit::ViewController> content, bool detachedWindow) {
  ShownPopover shown;
  shown.popover = std::make_shared<toolkit::Popover>(application);
  shown.popover->setContentViewController(std::move(content));
  shown.popover->setBehavior(toolkit::Popover::Behavior::transient);
  shown.popover->setAnimates(false);
  toolkit::Window* host = view.window();
  if (detachedWindow && host) {
    // The middle of the host window's bottom edge (y grows downwards).
    const toolkit::Rect frame = host->frame();
    auto anchor = std::make_shared<toolkit::Window>(
        application, toolkit::Rect{{frame.midX(), frame.maxY()}, {1, 1}},
        toolkit::WindowStyle::borderless);
    anchor->setContentViewController(std::make_shared<EmptyViewController>());
    anchor->setLevel(platform::kStatusWindowLevel);
    anchor->orderFront();
    shown.anchorWindow = anchor;
    toolkit::View& anchorView = *anchor->contentView();
    shown.popover->show(anchorView.bounds(), anchorView, toolkit::RectEdge::maxY);
  } else {
    shown.popover->show(view.bounds(), view, toolkit::RectEdge::maxY);
  }
  return shown;
}

AppDelegate::AppDelegate(AppDelegateContext context)
    : application_(*context.application),
      clock_(context.actions.clock ? *context.actions.clock : dispatch::SystemClock::instance()),
      trust_(*context.trust),
      debugOutput_(context.debugOutput ? *context.debugOutput : std::cout),
      appSecret_(std::move(context.appSecret)),
      telemetryServices_(std::move(context.telemetryServices)) {
  statusItem_ = application_.makeStatusItem();
  statusItem_->setVisible(false);

  storage_ = DefaultsStorage::shared();
  // The first write that fails in a run is shown in an alert of its own;
  // later ones where they were asked. Layout changes it kept for the run
  // are written again until the store takes them.
  storeNotices_ = std::make_shared<StoreFailureNotices>(
      application_, platform::FileUserDefaults::defaultPath().string());
  keptLayoutsRetry_ = std::make_shared<KeptLayoutsRetry>(application_.mainQueue(), storage_);
  storage_->setWriteFailureHandler(
      [notices = std::weak_ptr(storeNotices_)](const base::Error& error) {
        if (auto shown = notices.lock()) shown->storeFailed(error);
      });
  storage_->applyFirstRunDefaults();

  windowsProvider_ = WindowsProvider::shared();
  windowsProvider_->warmUp();

  ActionsContext actionsContext = std::move(context.actions);
  actionsContext.windowsProvider = windowsProvider_;
  actionsContext.storage = storage_;
  const platform::BundleProvider& bundles = *actionsContext.bundles;
  const dispatch::Clock* clock = actionsContext.clock;
  auto defaultLayoutName = actionsContext.defaultLayoutName;
  customizationWindow_ = std::make_shared<CustomizationWindowOpener>(
      std::move(context.customizationWindows), *actionsContext.runningApplications);
  actions_ = Actions::make(std::move(actionsContext));

  urlHandler_ = std::make_shared<URLHandler>(actions_, storage_);

  MenuContext menuContext(windowsProvider_, actions_, customizationWindow_, storage_, application_,
                          *context.trust, bundles);
  menuContext.clock = clock;
  menuContext.defaultLayoutName = std::move(defaultLayoutName);
  menuContext.storeNotices = storeNotices_;
  menuProvider_ = MainMenuProvider::make(std::move(menuContext));
}

AppDelegate::~AppDelegate() {
  storage_->setWriteFailureHandler({});
  dropPopover();
}

void AppDelegate::applicationDidFinishLaunching() {
  moveToApplicationsFolderIfNecessary();
  tlm::TLMDarAveved::start(appSecret_, telemetryServices_);

  statusItem_->setVisible(true);
  statusItem_->setBehavior(toolkit::StatusItem::kTerminationOnRemoval);
  statusItem_->setToolTip(application_.bundleInfo("CFBundleName").value_or(kDefaultToolTip));

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  mainMenuStream()
      .subscribe(
          [weak](const std::shared_ptr<toolkit::Menu>& menu) {
            if (auto self = weak.lock()) self->statusItem_->setMenu(menu);
          },
          [](const base::Error& error) {
            Track::errorWithLocation(error, error_location::kAppdelegateMenuUpdater000);
          })
      .disposed(disposeBag_);

  if (auto icon = application_.imageNamed(kMenuIconName)) {
    statusItem_->setImage(std::move(icon));
  } else {
    Track::errorWithLocation(
        base::Error(std::string(kAppDelegateErrorDomain), 1,
                    std::string("The image \"") + kMenuIconName + "\" is missing"),
        error_location::kAppdelegateButtonIcon000);
  }
}

void AppDelegate::statusAction() {
  timerStart_ = clock_.now();
  openPopover();
}

void AppDelegate::openPopover() {
  if (popover_) {
    dropPopover();
    return;
  }
  auto shown = makePopover();
  if (!shown) return;
  shown->popover->setDelegate(std::weak_ptr<toolkit::PopoverDelegate>(shared_from_this()));
  popover_ = std::move(shown);
  // Told only now, so that the delegate finds the popover it shows.
  popoverDidShow(*popover_->popover);
}

void AppDelegate::openMenu() {
  const auto& menu = statusItem_->menu();
  if (!menu) return;
  timerStart_ = clock_.now();
  const auto& button = statusItem_->button();
  menu->popUp(nullptr, {0, button->frame().size.height}, button.get());
}

std::optional<ShownPopover> AppDelegate::makePopover() {
  const auto& button = statusItem_->button();
  if (!button) return std::nullopt;
  auto home = std::make_shared<HomeViewController>(application_);
  home->setActions(actions_);
  home->setCustomizationWindow(customizationWindow_);
  home->setDelegate(std::weak_ptr<HomeViewControllerDelegate>(shared_from_this()));
  return showPopover(application_, *button, std::move(home), true);
}

void AppDelegate::dropPopover() {
  auto shown = std::exchange(popover_, std::nullopt);
  if (!shown) return;
  shown->popover->close();
  if (shown->anchorWindow) shown->anchorWindow->close();
}

void AppDelegate::popoverDidShow(toolkit::Popover& shown) {
  if (timerStart_) {
    const std::chrono::duration<double> elapsed = clock_.now() - *timerStart_;
    debugOutput_ << "OpenTimer: " << elapsed.count() << " s\n";
  } else {
    debugOutput_ << "OpenTimer: no timer was set\n";
  }
  bringPopoverForward(application_, shown);
}

void AppDelegate::popoverDidClose(toolkit::Popover& closed) {
  if (!popover_ || popover_->popover.get() != &closed) return;
  // A transient popover closed by a click elsewhere: its anchor goes too.
  // The popover is still closing: it lives until the next turn of the loop.
  application_.mainQueue().async([keep = popover_->popover] {});
  dropPopover();
}

void AppDelegate::applicationHandleURLs(const std::vector<std::string>& urls,
                                        toolkit::URLsHandled done) {
  if (!done) {
    urlHandler_->handleURLs(urls);
    return;
  }
  // Told once: of the outcome, or first that the commands wait for access.
  auto pending = std::make_shared<toolkit::URLsHandled>(std::move(done));
  auto tell = [pending](const base::Status& outcome) {
    if (auto caller = std::exchange(*pending, nullptr)) caller(outcome);
  };
  urlHandler_->handleURLs(urls, tell);
  // Commands that ended at once (an unknown one, a layout not found) need no
  // access; the others run once it is granted, however long that takes.
  if (*pending && !trust_.checkIsProcessTrusted(false)) tell(waitingForWindowManager(urls.size()));
}

void AppDelegate::handleURLs(const std::vector<std::string>& urls, toolkit::URLsHandled done) {
  if (application_.delegate().lock().get() == this) {
    application_.handleURLs(urls, std::move(done));
    return;
  }
  // The application hands them to another delegate, or to none.
  application_.handleURLs(urls);
  if (done)
    done(base::Error(std::string(kAppDelegateErrorDomain), 2, "the URLs reached no handler"));
}

// The one place the status menu is bound to the status item.
rx::Observable<std::shared_ptr<toolkit::Menu>> AppDelegate::mainMenuStream() {
  return menuProvider_->mainMenuStream();
}

}  // namespace wendrix
