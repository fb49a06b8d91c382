/*
 * Builds the customization window. A sidebar list of layouts sits beside a tab view holding, in
 * order, a placeholder, the layout details, the settings and the about pane. The split controller
 * routes the list's selection to a tab, and to the details pane for a layout, and hands the
 * details pane's renames to the list's manager. The window controller owns the window and a pin
 * toolbar item that switches the window between normal and status level. Every window change
 * redraws the pin to match the level.
 */
#include "ui/customization_window.h"

#include <utility>

#include "analytics/track.h"
#include "engine/actions.h"
#include "platform/window_level/window_level.h"
#include "rx/rx.h"
#include "toolkit/application.h"
#include "ui/about_pane.h"
#include "ui/preferences_pane.h"

namespace wendrix {

namespace {

// A pane without behaviour of its own: a centred line of text.
class PlaceholderViewController final : public toolkit::ViewController {
 public:
  explicit PlaceholderViewController(std::string text) : text_(std::move(text)) {}

 protected:
  void loadView() override {
    // The view is a full pane, with the label inset 40 points on each side and centred vertically.
    auto view = std::make_shared<toolkit::View>(toolkit::Rect{{0, 0}, {kPaneWidth, kPaneHeight}});
    auto label = std::make_shared<toolkit::TextField>(
        toolkit::Rect{{40, kPaneHeight / 2 - 10}, {kPaneWidth - 80, 20}});
    label->setStringValue(text_);
    label->setTextColor(toolkit::Color::secondaryLabel);
    view->addSubview(label);
    setView(view);
  }

 private:
  std::string text_;
};

// The pin's image: filled while the window floats above normal windows.
toolkit::Image pinImage(const toolkit::Application& application, int level) {
  // Any level above normal shows the filled pin.
  const std::string name = level > platform::kNormalWindowLevel ? "pin.fill" : "pin";
  // Prefers the application's own image and falls back to a named image.
  return application.imageNamed(name).value_or(toolkit::Image::named(name));
}

}  // namespace

CustomizationSplitViewController::CustomizationSplitViewController(
    std::shared_ptr<LayoutListViewController> list,
    std::shared_ptr<toolkit::TabViewController> tabs,
    std::shared_ptr<LayoutDetailsViewController> details)
    : list_(std::move(list)), tabs_(std::move(tabs)), details_(std::move(details)) {
  // Only the list and the tabs become children here. The details pane sits inside the tabs.
  addChild(list_);
  addChild(tabs_);
}

void CustomizationSplitViewController::viewDidLoad() {
  const double sidebar = LayoutListViewController::kWidth;
  // The sidebar sits on the left and the pane fills the rest, so the view is sidebar plus pane
  // wide.
  view()->setFrame({{0, 0}, {sidebar + kPaneWidth, kPaneHeight}});
  list_->view()->setFrame({{0, 0}, {sidebar, kPaneHeight}});
  tabs_->view()->setFrame({{sidebar, 0}, {kPaneWidth, kPaneHeight}});

  std::weak_ptr<LayoutDetailsViewController> weakDetails = details_;
  std::weak_ptr<toolkit::TabViewController> weakTabs = tabs_;
  list_->selectionStream()
      .subscribe(
          [weakTabs, weakDetails](const NavigationSelection& selection) {
            auto tabs = weakTabs.lock();
            if (!tabs) return;
            if (const Layout* layout = selection.layout()) {
              // The details tab is selected before the layout is pushed to its subject.
              tabs->setSelectedTabIndex(kDetailsTab);
              if (auto details = weakDetails.lock()) details->layoutSubject().onNext(*layout);
            } else if (const NavigationOption* option = selection.navigation()) {
              // The Preferences option picks the preferences tab, and any other option picks the
              // about tab.
              tabs->setSelectedTabIndex(*option == NavigationOption::Preferences ? kPreferencesTab
                                                                                 : kAboutTab);
            } else {
              tabs->setSelectedTabIndex(kNoneTab);
            }
          },
          [](const base::Error& error) {
            Track::errorWithLocation(error, "split.fishbowlSetup_000");
          })
      .disposed(disposeBag_);

  std::weak_ptr<LayoutListViewController> weakList = list_;
  details_->commands()
      .renameStream()
      .subscribe(
          [weakList](const LayoutRename& rename) {
            auto list = weakList.lock();
            // A rename is dropped if the list or its manager is gone.
            if (list && list->layoutListManager())
              list->layoutListManager()->renames.push_back(rename);
          },
          [](const base::Error& error) { Track::errorWithLocation(error, "split.rename_000"); })
      .disposed(disposeBag_);
}

namespace ui {

std::shared_ptr<CustomizationWindowController> CustomizationWindowController::make(
    const CustomizationContext& context) {
  auto controller =
      std::shared_ptr<CustomizationWindowController>(new CustomizationWindowController());
  auto& application = *context.application;

  auto list = std::make_shared<LayoutListViewController>(context);
  auto details = std::make_shared<LayoutDetailsViewController>(context);
  auto tabs = std::make_shared<toolkit::TabViewController>();
  // The order of these addChild calls sets each tab's index, which the selection handler picks by.
  tabs->addChild(std::make_shared<PlaceholderViewController>("Select a layout to edit it."));
  tabs->addChild(details);
  tabs->addChild(std::make_shared<SettingsViewController>(context));
  tabs->addChild(std::make_shared<AboutViewController>(application));
  controller->split_ = std::make_shared<CustomizationSplitViewController>(list, tabs, details);

  // Same width as the split view, so the content fits the window.
  const double width = LayoutListViewController::kWidth + kPaneWidth;
  controller->window_ = std::make_shared<toolkit::Window>(
      application, toolkit::Rect{{160, 120}, {width, kPaneHeight}});
  controller->window_->setTitle(kTitle);
  // Loads the content, so that a selection made before the window shows is kept.
  controller->window_->setContentViewController(controller->split_);
  std::weak_ptr<CustomizationWindowController> weak = controller;
  toolkit::ToolbarItem pin;
  pin.identifier = kPinItemIdentifier;
  pin.label = "Pin";
  // Starts with the normal-level image. Later changes come through showLevelOnPin.
  pin.image = pinImage(application, platform::kNormalWindowLevel);
  pin.action = [weak] {
    if (auto self = weak.lock()) self->pinWindow();
  };
  controller->window_->setToolbarItems({pin});
  // Whatever sets the window's level (the pin, the status menu, an operation
  // that floats the window while it runs), the pin shows it.
  controller->windowChanged_ = controller->window_->changed.connect([weak] {
    if (auto self = weak.lock()) self->showLevelOnPin();
  });
  controller->window_->setDelegate(std::weak_ptr<toolkit::WindowDelegate>(controller));
  return controller;
}

void CustomizationWindowController::select(const NavigationSelection& selection) {
  if (!split_) return;
  split_->listSplitViewItem().selectionSubject().onNext(selection);
}

void CustomizationWindowController::togglePinning() {
  if (!window_) return;
  // At status level this unpins to normal. At any other level it pins to status.
  setWindowLevel(window_->level() == platform::kStatusWindowLevel ? platform::kNormalWindowLevel
                                                                  : platform::kStatusWindowLevel);
}

void CustomizationWindowController::setWindowLevel(int level) {
  if (window_) window_->setLevel(level);
}

void CustomizationWindowController::showLevelOnPin() {
  const toolkit::Image image = pinImage(window_->application(), window_->level());
  auto items = window_->toolbarItems();
  bool differs = false;
  for (auto& item : items) {
    // Only the pin item whose image name differs is changed. When none differs, the toolbar items
    // are not set again.
    if (item.identifier != kPinItemIdentifier || item.image.name == image.name) continue;
    item.image = image;
    differs = true;
  }
  if (differs) window_->setToolbarItems(std::move(items));
}

CustomizationWindowController::~CustomizationWindowController() {
  if (window_) window_->changed.disconnect(windowChanged_);
}

const toolkit::ToolbarItem* CustomizationWindowController::pinToolbarItem() const {
  for (const auto& item : window_->toolbarItems())
    if (item.identifier == kPinItemIdentifier) return &item;
  return nullptr;
}

void CustomizationWindowController::windowWillClose() {
  // The delegate lets go of this controller, and with it of the window that
  // is still closing: both live until the next turn of the loop.
  window_->application().mainQueue().async([keep = shared_from_this()] {});
  // The delegate is told after the keep-alive is queued.
  if (auto delegate = delegate_.lock()) delegate->windowWillClose();
}

}  // namespace ui

// Returns null without an application. The context is copied so filling in defaults leaves
// context_ unchanged.
std::shared_ptr<wendrix::CustomizationWindowController> CustomizationWindows::makeController() {
  if (!context_.application) return nullptr;
  CustomizationContext context = context_;
  // Without their own, the window works with the actions' store and windows.
  if (auto actions = context.actions.lock()) {
    if (!context.storage) context.storage = actions->storage();
    if (!context.windowsProvider) context.windowsProvider = actions->windowsProvider();
  }
  return ui::CustomizationWindowController::make(context);
}

}  // namespace wendrix
