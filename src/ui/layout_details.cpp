/*
 * Builds the layout details pane: a header with icon, name, restore and menu buttons and the
 * auto-close checkbox, the layout's app list inside a miniature window, and a row of icons for
 * other running apps. The constructor makes one LayoutDetailsState and hands it to the app list,
 * the commands and the menus; the views' actions reach those helpers only through a weak pointer
 * to this controller. A layout pushed into layoutSubject_ is followed in storage by its name and
 * shown. It is then combined with the running applications to split them into the layout's apps
 * and the others, and the list, the icon row and the segment enabling are refreshed. viewDidLoad
 * relies on the views loadView made.
 */
#include "ui/layout_details.h"

#include <utility>

#include "addons/addon_manager.h"
#include "analytics/track.h"
#include "engine/capture.h"
#include "engine/windows_provider.h"
#include "model/display_name.h"
#include "rx/rx.h"
#include "storage/defaults_storage.h"
#include "toolkit/application.h"
#include "ui/menu_outline_view.h"
#include "ui/row_views.h"
#include "util/app_icons.h"

namespace wendrix {

using toolkit::Button;
using toolkit::OutlineItem;
using toolkit::OutlineView;

// Every helper gets the same state object; the commands also get the app list to read its
// selection, and the menus get both.
LayoutDetailsViewController::LayoutDetailsViewController(CustomizationContext context)
    : context_(std::move(context)),
      state_(std::make_shared<LayoutDetailsState>()),
      appList_(std::make_shared<LayoutAppList>(context_, state_)),
      commands_(std::make_shared<LayoutDetailsCommands>(context_, state_, appList_)),
      menus_(std::make_shared<LayoutDetailsMenus>(context_, state_, appList_, commands_)) {}

// Works only once the controller is owned by a shared_ptr; loadView and viewDidLoad both depend on
// it.
std::shared_ptr<LayoutDetailsViewController> LayoutDetailsViewController::self() {
  return std::static_pointer_cast<LayoutDetailsViewController>(shared_from_this());
}

// --- views -------------------------------------------------------------------

namespace {

constexpr double kMargin = 16;

std::shared_ptr<Button> makeButton(std::string title, toolkit::Rect frame) {
  auto button = std::make_shared<Button>(Button::Type::push, frame);
  button->setTitle(std::move(title));
  return button;
}

}  // namespace

void LayoutDetailsViewController::loadView() {
  auto view = std::make_shared<toolkit::View>(toolkit::Rect{{0, 0}, {kPaneWidth, kPaneHeight}});
  view->setIdentifier("layoutDetails");
  // Every view action captures this weak pointer and does nothing once the controller is gone, so
  // these closures do not keep the controller alive.
  std::weak_ptr<LayoutDetailsViewController> weak = self();
  commands_->setWindowOwner(weak);

  layoutIconButton_ = makeButton("", {{kMargin, kMargin}, {30, 26}});
  layoutIconButton_->setIdentifier("emojiButton");
  layoutIconButton_->setAction([weak](Button& sender) {
    if (auto s = weak.lock()) s->commands_->addEmoji(sender);
  });
  layoutNameField_ = std::make_shared<toolkit::TextField>(toolkit::Rect{{54, kMargin}, {300, 26}});
  layoutNameField_->setIdentifier("layoutName");
  layoutNameField_->setEditable(true);
  layoutNameField_->setBezeled(true);
  layoutNameField_->setDrawsBackground(true);
  layoutNameField_->setPlaceholder("Layout name");
  layoutNameField_->setFont({17, true});
  // The menu button spans kPaneWidth-52 to kPaneWidth-16; Restore starts at kPaneWidth-148 and, at
  // width 90, ends at kPaneWidth-58, a 6-point gap before it.
  restoreButton_ = makeButton("Restore", {{kPaneWidth - kMargin - 132, kMargin}, {90, 26}});
  restoreButton_->setIdentifier("restoreLayout");
  restoreButton_->setAction([weak](Button&) {
    if (auto s = weak.lock()) s->commands_->restoreLayout();
  });
  layoutMenuButton_ = makeButton("", {{kPaneWidth - kMargin - 36, kMargin}, {36, 26}});
  layoutMenuButton_->setIdentifier("layoutMenuButton");
  layoutMenuButton_->setImage(toolkit::Image::symbol("view-more").withSize({16, 16}));
  layoutMenuButton_->setAction([weak](Button& sender) {
    if (auto s = weak.lock()) s->menus_->openLayoutMenu(sender);
  });
  autoCloseCheckbox_ =
      std::make_shared<Button>(Button::Type::checkbox, toolkit::Rect{{54, 50}, {400, 22}});
  autoCloseCheckbox_->setIdentifier("autoClose");
  autoCloseCheckbox_->setTitle("Close other apps when restoring this layout");
  autoCloseCheckbox_->setAction([weak](Button& sender) {
    if (auto s = weak.lock())
      s->commands_->toggleAutoClose(sender.state() == toolkit::ControlState::on);
  });

  // The applications, in a miniature window.
  auto frame = std::make_shared<WindowLookAlike>(
      toolkit::Rect{{kMargin, 84}, {kPaneWidth - 2 * kMargin, 292}});
  frame->setIdentifier("appsFrame");
  // The outline sits 1 point in from the frame's sides and 22 from its top, and at 269 high it
  // ends 1 point above the frame's bottom (22+269=291 of 292). The segments go at 386, 10 points
  // below the frame's end at 84+292.
  appList_->loadViews(toolkit::Rect{{1, 22}, {kPaneWidth - 2 * kMargin - 2, 269}},
                      toolkit::Rect{{kMargin, 386}, {260, 26}},
                      [weak](const toolkit::SegmentedControl& sender) {
                        if (auto s = weak.lock()) s->appAction(sender);
                      });
  // Only the outline goes into the miniature window; the segments control is added to the pane
  // itself below.
  frame->addSubview(appList_->outlineView());

  auto othersLabel = std::make_shared<toolkit::TextField>(toolkit::Rect{{kMargin, 434}, {150, 20}});
  othersLabel->setStringValue("Other running apps:");
  othersLabel->setTextColor(toolkit::Color::secondaryLabel);
  appStackView_ = std::make_shared<toolkit::StackView>(toolkit::Rect{{170, 434}, {220, 20}});
  appStackView_->setIdentifier("otherApps");
  appStackView_->setSpacing(4);
  appStackView_->setAlignment(toolkit::StackView::Alignment::leading);
  closeOtherAppsButton_ =
      makeButton("Close Other Apps", {{kPaneWidth - kMargin - 150, 430}, {150, 26}});
  closeOtherAppsButton_->setIdentifier("closeOtherApps");
  closeOtherAppsButton_->setAction([weak](Button&) {
    if (auto s = weak.lock()) s->commands_->closeOtherApps();
  });

  // The menus.
  menus_->loadMenus([weak] {
    if (auto s = weak.lock()) s->deleteLayout();
  });
  // The app menu becomes the list's context menu, so it must be built by loadMenus first.
  appList_->outlineView()->setMenu(menus_->appMenu());

  const std::vector<std::shared_ptr<toolkit::View>> subviews{
      layoutIconButton_,    layoutNameField_,   restoreButton_,
      layoutMenuButton_,    autoCloseCheckbox_, frame,
      appList_->segments(), othersLabel,        appStackView_,
      closeOtherAppsButton_};
  for (const auto& sub : subviews)
    view->addSubview(sub);
  setView(view);
}

void LayoutDetailsViewController::viewDidLoad() {
  layoutIconButton_->setImage(toolkit::Image::symbol("face-smile").withSize({16, 16}));
  layoutIconButton_->setTitle("");
  commands_->setNameField(layoutNameField_);
  // The commands become the name field's delegate and keep the field for renaming, the emoji
  // button and their alerts.
  layoutNameField_->setDelegate(std::static_pointer_cast<toolkit::TextFieldDelegate>(commands_));

  std::weak_ptr<LayoutDetailsViewController> weak = self();
  using OptionalLayout = std::optional<Layout>;
  // flatMapLatest drops the previous layout's subscription at each new selection. No layout, a
  // gone controller or no storage gives a single nullopt. Otherwise each saved list is searched
  // for the selected name, and lists without it are filtered out, so once that name leaves storage
  // the pane keeps showing what it last had.
  auto shown = layoutSubject_.asObservable()
                   .flatMapLatest([weak](const OptionalLayout& layout) {
                     auto s = weak.lock();
                     if (!layout || !s || !s->context_.storage)
                       return rx::Observable<OptionalLayout>::just(std::nullopt);
                     return s->context_.storage->savedStream()
                         .map([name = layout->name](const std::vector<Layout>& saved) {
                           return layoutNamed(saved, name);
                         })
                         .filter([](const OptionalLayout& l) { return l.has_value(); });
                   })
                   .doOn({.onNext = [weak](const OptionalLayout& layout) {
                     if (auto s = weak.lock()) s->showLayout(layout);
                   }});
  // Without a windows provider the layout is still shown, but the running apps are never sorted
  // and the list is not reloaded here.
  if (!context_.windowsProvider) {
    shown.subscribe().disposed(disposeBag_);
    return;
  }
  // combineLatest waits for both a shown layout and a first list of apps with windows, then
  // re-sorts whenever either changes.
  rx::combineLatest(shown, context_.windowsProvider->appsWithWindowsStream())
      .subscribe(
          [weak](const std::tuple<OptionalLayout, ApplicationList>& pair) {
            if (auto s = weak.lock()) s->sortRunningApps(std::get<0>(pair), std::get<1>(pair));
          },
          [](const base::Error& error) { Track::errorWithLocation(error, "details.openApps_000"); })
      .disposed(disposeBag_);
}

// Only the state and header change here; the outline reads layoutApps when sortRunningApps reloads
// it. With no layout the apps empty and the name clears.
void LayoutDetailsViewController::showLayout(const std::optional<Layout>& layout) {
  state_->layout = layout;
  state_->layoutApps = layout ? layout->apps.items() : std::vector<IApp>{};
  if (layoutNameField_) layoutNameField_->setStringValue(layout ? layout->name : "");
  if (autoCloseCheckbox_) {
    // An unset alwaysCloseOtherApps counts as off.
    const bool on = layout && layout->alwaysCloseOtherApps.value_or(false);
    autoCloseCheckbox_->setState(on ? toolkit::ControlState::on : toolkit::ControlState::off);
  }
}

// A running application joins open if it matches any of the layout's apps, else other. For
// example, with a layout of A and B and A and C running, open is [A] and other is [C]; with no
// layout every application goes to other.
void LayoutDetailsViewController::sortRunningApps(
    const std::optional<Layout>& layout, const std::vector<winsys::ApplicationPtr>& running) {
  std::vector<winsys::ApplicationPtr> open;
  std::vector<winsys::ApplicationPtr> other;
  for (const auto& application : running) {
    bool belongs = false;
    if (layout) {
      for (const auto& app : layout->apps) {
        if (iapp::matchesApplication(app, *application)) {
          belongs = true;
          break;
        }
      }
    }
    (belongs ? open : other).push_back(application);
  }
  state_->openApps = std::move(open);
  state_->otherApps = std::move(other);
  // The state is replaced before the reload, the icon row and the segments, since all three read
  // it.
  if (auto& outline = appList_->outlineView()) outline->reloadData();
  showOtherApps();
  appList_->updateSegments();
}

void LayoutDetailsViewController::showOtherApps() {
  if (!appStackView_) return;
  appStackView_->removeArrangedSubviews();
  const auto& otherApps = state_->otherApps;
  // Close Other Apps is enabled only while at least one other application runs.
  if (closeOtherAppsButton_) closeOtherAppsButton_->setEnabled(!otherApps.empty());
  if (otherApps.empty()) return;
  for (const auto& application : otherApps) {
    // Without an icon source no icons are shown at all; an application whose icon cannot be made
    // is skipped alone.
    if (!context_.icons) break;
    auto icon = iconForFileURL(*context_.icons, application->bundleURL());
    if (!icon) continue;
    auto imageView = std::make_shared<toolkit::ImageView>(toolkit::Rect{{0, 0}, {16, 16}});
    imageView->setImage(toolkit::Image::fromPixels(std::move(*icon)).withSize({16, 16}));
    appStackView_->addArrangedSubview(imageView);
  }
}

// --- segments ----------------------------------------------------------------

void LayoutDetailsViewController::appAction(const toolkit::SegmentedControl& sender) {
  const auto& segments = appList_->segments();
  if (!segments) return;
  // The selected segment is read from the app list's control. Its indexes follow the labels set in
  // LayoutAppList::loadViews: Close, Restore, Remove, Add.
  switch (segments->selectedSegment()) {
    case 0:
      commands_->closeApps(CommandSender::control);
      break;
    case 1:
      commands_->restoreApps(CommandSender::control);
      break;
    case 2:
      commands_->removeApps(CommandSender::control);
      break;
    case 3:
      menus_->showAddAppMenu(sender);
      break;
    default:
      break;
  }
}

}  // namespace wendrix
