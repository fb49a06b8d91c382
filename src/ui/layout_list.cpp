/*
 * Builds the sidebar of the customization window: one outline view of saved layouts fed by the
 * store, one of the fixed navigation entries, and an ellipsis button with a menu. Each list's
 * manager publishes what the user selects through its own subject. The view controller merges both
 * into one NavigationSelection stream, clearing the other list each time, and feeds that stream
 * back into applySelection so both lists show it. loadView must run before viewDidLoad, which
 * dereferences the managers and outline views that loadView creates. When the store sends new
 * layouts, the list reloads and selects the previous layout again by name, following a pending
 * rename.
 */
#include "ui/layout_list.h"

#include <utility>

#include "analytics/track.h"
#include "engine/actions.h"
#include "storage/defaults_storage.h"
#include "toolkit/application.h"
#include "toolkit/window.h"

namespace wendrix {

using toolkit::OutlineItem;
using toolkit::OutlineView;

// The index of an option in this vector is its row in the lower list; child and applySelection
// both rely on that.
const std::vector<NavigationOption>& navigationOptions() {
  static const std::vector<NavigationOption> options{NavigationOption::Preferences,
                                                     NavigationOption::About};
  return options;
}

// Only the first matching rename is used and erased, and the loop returns right after the erase.
// Chains are not followed: with renames [{A,B},{B,C}] and name A the result is B, leaving [{B,C}].
std::string followRename(const std::string& name, std::vector<LayoutRename>& renames) {
  for (auto it = renames.begin(); it != renames.end(); ++it) {
    if (it->from != name) continue;
    std::string to = it->to;
    renames.erase(it);
    return to;
  }
  return name;
}

// --- navigation list -------------------------------------------------------

NavigationListManager::NavigationListManager() = default;

rx::Observable<std::optional<NavigationOption>> NavigationListManager::selectionStream() {
  // Built once and cached, so every caller gets the same shared stream. The subject starts at
  // none.
  if (!selectionStream_) selectionStream_ = selectionSubject_.asObservable().share(1);
  return *selectionStream_;
}

void NavigationListManager::selectionChanged(OutlineView& view) {
  const auto* option = [&]() -> const NavigationOption* {
    const OutlineItem* item = view.itemAtRow(view.selectedRow());
    // An empty row or a row holding something other than a NavigationOption yields null, and none
    // is published.
    return item ? std::any_cast<NavigationOption>(item) : nullptr;
  }();
  if (!option) {
    selectionSubject_.onNext(std::nullopt);
    return;
  }
  // Tracking happens only for a real entry and before publishing; any option other than
  // Preferences is counted as About.
  Track::buttonClick(
      *option == NavigationOption::Preferences ? ButtonName::preferences : ButtonName::about,
      ButtonClickSource::mainWindow);
  selectionSubject_.onNext(*option);
}

// The list is flat, so the parent item is ignored.
std::size_t NavigationListManager::numberOfChildren(OutlineView&, const OutlineItem*) {
  return navigationOptions().size();
}

OutlineItem NavigationListManager::child(OutlineView&, std::size_t index, const OutlineItem*) {
  const auto& options = navigationOptions();
  // An index past the end gives an empty item instead of failing.
  return index < options.size() ? OutlineItem(options[index]) : OutlineItem();
}

std::shared_ptr<toolkit::View> NavigationListManager::viewFor(OutlineView& view,
                                                              const OutlineItem& item) {
  const auto* option = std::any_cast<NavigationOption>(&item);
  if (!option) return nullptr;
  auto cell =
      view.makeView(*option == NavigationOption::Preferences ? "PreferencesCell" : "AboutCell");
  return std::dynamic_pointer_cast<toolkit::TableCellView>(cell);
}

// --- layout list -----------------------------------------------------------

LayoutListManager::LayoutListManager(const toolkit::TextMetrics& metrics) : metrics_(metrics) {}

rx::Observable<std::optional<Layout>> LayoutListManager::layoutStream() {
  if (!layoutStream_) layoutStream_ = layoutSubject_.asObservable().share(1);
  return *layoutStream_;
}

void LayoutListManager::selectLayout(const std::optional<Layout>& layout) {
  // The view's selection changes, but nothing is published. Layouts match by name only; when no
  // row matches, the current selection stays as it is. Focus moves to the list.
  if (!outlineView) return;
  if (!layout) {
    outlineView->deselectAll();
    return;
  }
  for (std::size_t i = 0; i < layouts_.size(); ++i) {
    if (layouts_[i].name != layout->name) continue;
    outlineView->selectRowIndexes({i}, false);
    if (auto* window = outlineView->window()) window->makeFirstResponder(outlineView.get());
    return;
  }
}

void LayoutListManager::bindLayouts(DefaultsStorage& storage) {
  // The weak capture keeps the subscription from holding the manager alive. The subscription lasts
  // as long as disposeBag_, so calling this twice subscribes twice.
  std::weak_ptr<LayoutListManager> weak = weak_from_this();
  storage.layoutListStream()
      .subscribe(
          [weak](const std::vector<Layout>& layouts) {
            if (auto self = weak.lock()) self->layoutsReceived(layouts);
          },
          [](const base::Error& error) {
            Track::errorWithLocation(error, "list.layoutsReceived_000");
          })
      .disposed(disposeBag_);
}

void LayoutListManager::layoutsReceived(std::vector<Layout> layouts) {
  // The previous selection comes from the rows as they were last loaded.
  std::optional<Layout> previous;
  if (outlineView) {
    // This has to be read before the reload below replaces the rows.
    if (const auto* item = outlineView->itemAtRow(outlineView->selectedRow())) {
      if (const auto* layout = std::any_cast<Layout>(item)) previous = *layout;
    }
  }
  layouts_ = std::move(layouts);
  if (outlineView) outlineView->reloadData();
  // With nothing selected before, nothing is published and the selection stays cleared.
  if (!previous) return;

  // The rename is consumed even if its target is not in the new list. Example: "Work" was
  // selected, renames is [{Work, Office}], and Office is row 2: row 2 is selected, Office is
  // published, and renames becomes empty.
  const std::string name = followRename(previous->name, renames);
  for (std::size_t i = 0; i < layouts_.size(); ++i) {
    if (layouts_[i].name != name) continue;
    if (outlineView) outlineView->selectRowIndexes({i}, false);
    // This publishes even when the same layout stays selected.
    layoutSubject_.onNext(layouts_[i]);
    return;
  }
  // The selected layout is gone, so none is published.
  layoutSubject_.onNext(std::nullopt);
}

void LayoutListManager::selectionChanged(OutlineView& view) {
  const OutlineItem* item = view.itemAtRow(view.selectedRow());
  const auto* layout = item ? std::any_cast<Layout>(item) : nullptr;
  // A click on no row publishes none.
  layoutSubject_.onNext(layout ? std::optional<Layout>(*layout) : std::nullopt);
}

std::size_t LayoutListManager::numberOfChildren(OutlineView&, const OutlineItem*) {
  return layouts_.size();
}

OutlineItem LayoutListManager::child(OutlineView&, std::size_t index, const OutlineItem*) {
  return index < layouts_.size() ? OutlineItem(layouts_[index]) : OutlineItem();
}

std::shared_ptr<toolkit::View> LayoutListManager::viewFor(OutlineView& view,
                                                          const OutlineItem& item) {
  const auto* layout = std::any_cast<Layout>(&item);
  if (!layout) return nullptr;
  // Every cell is refilled with this layout's name and sized to it. A cell without a text field
  // gives null.
  auto cell = std::dynamic_pointer_cast<toolkit::TableCellView>(view.makeView("LayoutCell"));
  if (!cell || !cell->textField()) return nullptr;
  cell->textField()->setStringValue(layout->name);
  cell->textField()->sizeToFit(metrics_);
  return cell;
}

std::optional<std::string> LayoutListManager::cellKey(OutlineView&, const OutlineItem& item) {
  const auto* layout = std::any_cast<Layout>(&item);
  // A layout's name is its key. Any other item has no key.
  return layout ? std::optional<std::string>(layout->name) : std::nullopt;
}

// --- sidebar ---------------------------------------------------------------

namespace {

constexpr double kSidebarHeight = 480;
constexpr double kEllipsisSize = 28;

// Example with width 200: with an image, the 16×16 icon sits at x 8 and the text field runs from x
// 30 with width 162; without one, it runs from x 8 with width 184.
std::shared_ptr<toolkit::TableCellView> makeTextCell(double width, std::string text,
                                                     std::optional<toolkit::Image> image) {
  auto cell =
      std::make_shared<toolkit::TableCellView>(toolkit::Rect{{0, 0}, {width, kSidebarRowHeight}});
  double x = 8;
  if (image) {
    auto imageView = std::make_shared<toolkit::ImageView>(toolkit::Rect{{x, 5}, {16, 16}});
    imageView->setImage(image->withSize({16, 16}));
    cell->setImageView(imageView);
    x += 22;
  }
  auto field = std::make_shared<toolkit::TextField>(toolkit::Rect{{x, 4}, {width - x - 8, 18}});
  field->setStringValue(std::move(text));
  cell->setTextField(field);
  return cell;
}

}  // namespace

LayoutListViewController::LayoutListViewController(CustomizationContext context)
    : context_(std::move(context)) {}

rx::Observable<NavigationSelection> LayoutListViewController::selectionStream() {
  if (!selectionStream_) selectionStream_ = selectionSubject_.asObservable().share(1);
  return *selectionStream_;
}

// Each manager is both data source and delegate of its list and keeps the list in its outlineView
// field. The menu and button actions hold the controller weakly. shared_from_this needs the
// controller to be held by a shared_ptr by the time the view loads.
void LayoutListViewController::loadView() {
  const double width = kWidth;
  auto view = std::make_shared<toolkit::View>(toolkit::Rect{{0, 0}, {width, kSidebarHeight}});
  view->setIdentifier("sidebar");

  layoutListManager_ = std::make_shared<LayoutListManager>(context_.application->textMetrics());
  auto layouts = std::make_shared<OutlineView>();
  layouts->setIdentifier("layoutList");
  layouts->setRowHeight(kSidebarRowHeight);
  layouts->registerCell("LayoutCell", [width] { return makeTextCell(width, "", std::nullopt); });
  layouts->setDataSource(layoutListManager_);
  layouts->setDelegate(layoutListManager_);
  layoutListManager_->outlineView = layouts;

  navigationListManager_ = std::make_shared<NavigationListManager>();
  auto navigation = std::make_shared<OutlineView>();
  navigation->setIdentifier("navigationList");
  navigation->setRowHeight(kSidebarRowHeight);
  navigation->registerCell("PreferencesCell", [width] {
    return makeTextCell(width, "Preferences", toolkit::Image::symbol("preferences-system"));
  });
  navigation->registerCell("AboutCell", [width] {
    return makeTextCell(width, "About", toolkit::Image::symbol("help-about"));
  });
  navigation->setDataSource(navigationListManager_);
  navigation->setDelegate(navigationListManager_);
  navigationListManager_->outlineView = navigation;

  ellipsisMenu_ = std::make_shared<toolkit::Menu>();
  std::weak_ptr<LayoutListViewController> weak =
      std::static_pointer_cast<LayoutListViewController>(shared_from_this());
  ellipsisMenu_->addItem(toolkit::MenuItem::make("Check for Updates...", [weak](auto&) {
    if (auto self = weak.lock()) self->checkForUpdates();
  }));
  ellipsisMenu_->addItem(toolkit::MenuItem::separator());
  ellipsisMenu_->addItem(toolkit::MenuItem::make("Quit Wendrix", [weak](auto&) {
    if (auto self = weak.lock()) self->quitApp();
  }));
  ellipsisButton_ = std::make_shared<toolkit::Button>(toolkit::Button::Type::push);
  ellipsisButton_->setIdentifier("ellipsisButton");
  ellipsisButton_->setImage(toolkit::Image::symbol("emblem-system").withSize({16, 16}));
  ellipsisButton_->setBezelStyle(toolkit::Button::BezelStyle::texturedRounded);
  ellipsisButton_->setAction([weak](toolkit::Button& sender) {
    if (auto self = weak.lock()) self->openEllipsisMenu(sender);
  });

  view->addSubview(layouts);
  view->addSubview(navigation);
  view->addSubview(ellipsisButton_);
  setView(view);
}

void LayoutListViewController::viewDidLoad() {
  auto& navigation = *navigationListManager_->outlineView;
  navigation.reloadData();
  const std::size_t n = navigation.numberOfRows();
  const auto insets = navigation.contentInsets();
  // The lower list gets exactly its rows plus insets, spacing and 14 extra. Example: two rows at
  // 0–26 and 26–52, no insets, spacing 2: 52 + 0 + 0 + 4 + 14 = 70.
  navigationHeight_ = (n ? navigation.rectOfRow(static_cast<int>(n) - 1).maxY() : 0) +
                      (n ? navigation.rectOfRow(0).minY() : 0) + insets.top + insets.bottom +
                      static_cast<double>(n) * navigation.intercellSpacing().height + 14;

  // The layouts fill the sidebar above the lower list and the ellipsis button.
  const double width = view()->frame().size.width;
  const double height = view()->frame().size.height;
  // Example with height 480: bottom is 444, the lower list spans 374–444, the layouts get height
  // 370 from 0, and the button sits at 446.
  const double bottom = height - kEllipsisSize - 8;
  navigation.setFrame({{0, bottom - navigationHeight_}, {width, navigationHeight_}});
  layoutListManager_->outlineView->setFrame({{0, 0}, {width, bottom - navigationHeight_ - 4}});
  ellipsisButton_->setFrame({{8, bottom + 2}, {kEllipsisSize, kEllipsisSize - 4}});

  // Without storage the layout list stays empty.
  if (context_.storage) layoutListManager_->bindLayouts(*context_.storage);

  std::weak_ptr<LayoutListViewController> weak =
      std::static_pointer_cast<LayoutListViewController>(shared_from_this());
  // Picking an entry clears the layout list. Publishing happens only for a real entry, so a click
  // on empty space in the lower list publishes nothing.
  navigationListManager_->selectionStream()
      .subscribe([weak](const std::optional<NavigationOption>& option) {
        auto self = weak.lock();
        if (!self) return;
        self->layoutListManager_->outlineView->deselectAll();
        if (option) self->selectionSubject_.onNext(NavigationSelection::navigation(*option));
      })
      .disposed(disposeBag_);
  // The subject starts at none, so subscribing at once publishes none after clearing the lower
  // list.
  layoutListManager_->layoutStream()
      .subscribe([weak](const std::optional<Layout>& layout) {
        auto self = weak.lock();
        if (!self) return;
        self->navigationListManager_->outlineView->deselectAll();
        self->selectionSubject_.onNext(layout ? NavigationSelection::layout(*layout)
                                              : NavigationSelection::none());
      })
      .disposed(disposeBag_);
  // Every published selection, including ones set through selectionSubject from outside, is
  // applied to both lists here.
  selectionStream()
      .subscribe([weak](const NavigationSelection& selection) {
        if (auto self = weak.lock()) self->applySelection(selection);
      })
      .disposed(disposeBag_);
}

void LayoutListViewController::applySelection(const NavigationSelection& selection) {
  auto& layouts = *layoutListManager_->outlineView;
  auto& navigation = *navigationListManager_->outlineView;
  if (const Layout* layout = selection.layout()) {
    navigation.deselectAll();
    // selectLayout publishes nothing, so applying a layout does not publish it again.
    layoutListManager_->selectLayout(*layout);
  } else if (const NavigationOption* option = selection.navigation()) {
    layouts.deselectAll();
    const auto& options = navigationOptions();
    // Only the first matching option is selected. Focus goes to that row's view.
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i] != *option) continue;
      navigation.selectRowIndexes({i}, false);
      if (auto* window = navigation.window())
        window->makeFirstResponder(navigation.viewAtRow(static_cast<int>(i)));
      break;
    }
  } else {
    layouts.deselectAll();
    navigation.deselectAll();
  }
}

void LayoutListViewController::openEllipsisMenu(const toolkit::View& sender) {
  if (!ellipsisMenu_) return;
  const auto bounds = sender.bounds();
  // No menu item is positioned under the pointer.
  ellipsisMenu_->popUp(nullptr, {bounds.midX(), bounds.midY()}, &sender);
}

void LayoutListViewController::checkForUpdates() {
  // Nothing happens once the actions object is gone.
  if (auto actions = context_.actions.lock()) actions->checkForUpdates();
}

void LayoutListViewController::quitApp() {
  // Without actions, quitting is skipped, tracking included. Tracking comes before terminate.
  if (!context_.actions.lock()) return;
  Track::buttonClick(ButtonName::quit, ButtonClickSource::mainWindow);
  context_.application->terminate();
}

}  // namespace wendrix
