/*
 * Shows the applications that have their own settings, each with a recorder for its new-window
 * shortcut, and runs the commands that add, clear, remove, export and import them. setup wires
 * three subscriptions. The stored settings feed rebuild, which fills apps_ and the sorted appList_
 * that the outline's data-source methods serve. Saved layouts, running apps and configured ids
 * combine into menuSections_, which showAddAppMenu reads. Each edit goes through store or a direct
 * save into storage and does not touch the rows. The rows change only when the settings stream
 * emits again into rebuild.
 */
#include "ui/app_settings_pane.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "engine/windows_provider.h"
#include "model/display_name.h"
#include "model/json_coders.h"
#include "platform/bundle/bundle.h"
#include "rx/rx.h"
#include "storage/defaults_storage.h"
#include "storage/text_file.h"
#include "toolkit/alert.h"
#include "toolkit/application.h"
#include "toolkit/file_panels.h"
#include "ui/alert_popover.h"
#include "util/app_icons.h"
#include "util/modifier_flags.h"

namespace wendrix {

using toolkit::OutlineItem;
using toolkit::OutlineView;

// A missing chord, which is what a cleared recorder holds, gives no shortcut. Otherwise the
// modifier flags pass through deviceIndependentModifierFlags before they are stored.
std::optional<IShortcut> shortcutForChord(const std::optional<toolkit::KeyChord>& chord) {
  if (!chord) return std::nullopt;
  return IShortcut{chord->keyCode, deviceIndependentModifierFlags(chord->modifierFlags)};
}

// The reverse of shortcutForChord: the stored flags go to the recorder unchanged.
std::optional<toolkit::KeyChord> chordForShortcut(const std::optional<IShortcut>& shortcut) {
  if (!shortcut) return std::nullopt;
  return toolkit::KeyChord{shortcut->key, shortcut->flagsValue};
}

namespace {

// Uses the provider's display name when there is one, then the bundle id. An app with neither gets
// the empty string, which sorts ahead of every non-empty name.
std::string sortName(const IApp& app, const platform::BundleProvider* bundles) {
  std::optional<std::string> name;
  if (bundles) name = appDisplayName(*bundles, app);
  return name ? *name : app.bundleId.value_or("");
}

// A linear search using IApp's equality, so the first occurrence keeps its place and later
// duplicates are dropped.
void appendUnique(std::vector<IApp>& apps, const IApp& app) {
  if (std::find(apps.begin(), apps.end(), app) == apps.end()) apps.push_back(app);
}

}  // namespace

// Each sort key is computed once, not on every comparison. Ties on the name fall to the bundle id:
// two apps both named Mail with ids a.mail and b.mail come out a.mail first. The stable sort keeps
// input order only when both name and id are equal.
void sortByDisplayName(std::vector<IApp>& apps, const platform::BundleProvider* bundles) {
  std::vector<std::pair<std::string, IApp>> keyed;
  keyed.reserve(apps.size());
  for (auto& app : apps)
    keyed.emplace_back(sortName(app, bundles), std::move(app));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.bundleId) < std::tie(b.first, b.second.bundleId);
  });
  apps.clear();
  for (auto& [name, app] : keyed)
    apps.push_back(std::move(app));
}

// An app is offered only if it has a bundle id, is not configured and is not this program.
// Example: saved [X, X, Y], open [Y] and nothing configured gives open [Y] and saved [X]. The
// second X is dropped as a duplicate, and Y is dropped from saved because it is running.
AddAppMenuSections addAppMenuSections(const std::vector<IApp>& savedApps,
                                      const std::vector<IApp>& openApps,
                                      const std::set<std::string>& configured,
                                      std::string_view ownBundleId,
                                      const platform::BundleProvider* bundles) {
  auto offered = [&](const IApp& app) {
    return app.bundleId && !configured.contains(*app.bundleId) && *app.bundleId != ownBundleId;
  };
  AddAppMenuSections sections;
  // openIds holds every running bundle id, even ones not offered, so a configured running app
  // still hides its saved copy.
  std::set<std::string> openIds;
  for (const auto& app : openApps) {
    if (app.bundleId) openIds.insert(*app.bundleId);
    if (offered(app)) appendUnique(sections.open, app);
  }
  for (const auto& app : savedApps) {
    // Dereferencing bundleId is sound here because offered already checked that it is present, and
    // && short-circuits.
    if (offered(app) && !openIds.contains(*app.bundleId)) appendUnique(sections.saved, app);
  }
  sortByDisplayName(sections.open, bundles);
  sortByDisplayName(sections.saved, bundles);
  return sections;
}

// --- row view -------------------------------------------------------------------

AppSettingCellView::AppSettingCellView(double width, double height) : AppCellView(width, height) {
  // The name takes the left half; the recorder and its clear button the rest.
  const double recorderX = width * 0.5;
  const double clearWidth = 56;
  // With the default 300 by 26, the recorder starts at x 150 and is 300 − 150 − 56 − 12 = 82 wide.
  // The clear button starts at 300 − 56 − 6 = 238, which leaves 6 points before it and 6 after it.
  // Both controls are 22 tall at y (26 − 22) / 2 = 2.
  recorder_ = std::make_shared<toolkit::ShortcutRecorder>(
      toolkit::Rect{{recorderX, (height - 22) / 2}, {width - recorderX - clearWidth - 12, 22}});
  recorder_->setIdentifier("shortcutRecorder");
  clearButton_ = std::make_shared<toolkit::Button>(
      toolkit::Button::Type::push,
      toolkit::Rect{{width - clearWidth - 6, (height - 22) / 2}, {clearWidth, 22}});
  clearButton_->setIdentifier("clearShortcut");
  clearButton_->setTitle("Clear");
  addonDisplays()->setHidden(true);
  addSubview(recorder_);
  addSubview(clearButton_);
}

// --- controller -------------------------------------------------------------------

AppSettingsViewController::AppSettingsViewController(
    CustomizationContext context, std::shared_ptr<toolkit::OutlineView> outlineView,
    std::shared_ptr<toolkit::SegmentedControl> editButtons)
    : context_(std::move(context)),
      outlineView_(std::move(outlineView)),
      editButtons_(std::move(editButtons)) {}

// shared_from_this requires the controller to already be owned by a shared_ptr when this runs.
void AppSettingsViewController::setup() {
  // Every closure holds this weak pointer, so neither the subscriptions nor the control actions
  // keep the controller alive.
  std::weak_ptr<AppSettingsViewController> weak = shared_from_this();
  const double cellWidth = outlineView_->frame().size.width;
  outlineView_->setRowHeight(26);
  // Cells take the outline's width as it is at setup time.
  outlineView_->registerCell(AppCellView::kIdentifier, [cellWidth] {
    return std::make_shared<AppSettingCellView>(cellWidth, 26);
  });
  outlineView_->setDataSource(
      std::static_pointer_cast<toolkit::OutlineViewDataSource>(shared_from_this()));
  outlineView_->setDelegate(
      std::static_pointer_cast<toolkit::OutlineViewDelegate>(shared_from_this()));
  editButtons_->setAction([weak](toolkit::SegmentedControl& sender) {
    if (auto self = weak.lock()) self->onAddButtonClick(sender);
  });
  // Without storage nothing below runs: no rows are ever loaded, and neither segment's enabled
  // state is set here.
  if (!context_.storage) return;

  // 1. The rows follow the stored settings.
  context_.storage->appSettingsStream()
      .subscribe([weak](const AppSettingsMap& settings) {
        if (auto self = weak.lock()) self->rebuild(settings);
      })
      .disposed(disposeBag_);

  // 2. What can be added: the applications of the saved layouts and the
  // running ones, less the configured ones. Adding is offered only while
  // there is one.
  auto storageApps = context_.storage->savedStream().map([](const std::vector<Layout>& layouts) {
    std::vector<IApp> apps;
    for (const auto& layout : layouts)
      apps.insert(apps.end(), layout.apps.begin(), layout.apps.end());
    return apps;
  });
  // Without a windows provider this single empty list stands in for running apps, so combineLatest
  // can still emit.
  rx::Observable<std::vector<IApp>> openApps = rx::Observable<std::vector<IApp>>::just({});
  if (context_.windowsProvider) {
    openApps = context_.windowsProvider->appsWithWindowsStream()
                   .map([](const ApplicationList& running) {
                     std::vector<IApp> apps;
                     for (const auto& application : running) {
                       IApp app;
                       app.bundleId = application->bundleIdentifier();
                       app.bundleURL = application->bundleURL();
                       apps.push_back(std::move(app));
                     }
                     return apps;
                   })
                   .startWith(std::vector<IApp>{})
                   .share(1);
  }
  // A second subscription to the settings stream that keeps only the configured bundle ids.
  auto configuredApps = context_.storage->appSettingsStream()
                            .map([](const AppSettingsMap& settings) {
                              std::set<std::string> ids;
                              for (const auto& [id, value] : settings)
                                ids.insert(id);
                              return ids;
                            })
                            .share(1);
  std::string ownId;
  if (context_.bundles) ownId = context_.bundles->mainBundle().identifier().value_or("");
  const platform::BundleProvider* bundles = context_.bundles;
  // Add stays disabled until combineLatest first emits, which needs each of its three streams to
  // have emitted once.
  editButtons_->setEnabled(false, static_cast<std::size_t>(AppSettingsSegment::add));
  rx::combineLatest(storageApps, openApps, configuredApps,
                    [ownId, bundles](const std::vector<IApp>& saved, const std::vector<IApp>& open,
                                     const std::set<std::string>& configured) {
                      return wendrix::addAppMenuSections(saved, open, configured, ownId, bundles);
                    })
      .subscribe([weak](const AddAppMenuSections& sections) {
        auto self = weak.lock();
        if (!self) return;
        // The cached sections are what showAddAppMenu builds its menu from.
        self->menuSections_ = sections;
        self->editButtons_->setEnabled(!sections.empty(),
                                       static_cast<std::size_t>(AppSettingsSegment::add));
      })
      .disposed(disposeBag_);

  // 3. Removing needs a selected row.
  updateRemoveSegment();
}

// Each row's IApp carries only the bundle id and, if the provider resolves it, the bundle URL.
// windows stays default-constructed.
void AppSettingsViewController::rebuild(const AppSettingsMap& settings) {
  std::vector<IApp> list;
  for (const auto& [id, value] : settings) {
    IApp app;
    app.bundleId = id;
    if (context_.bundles) {
      if (auto bundle = context_.bundles->bundleWithIdentifier(id)) app.bundleURL = bundle->url;
    }
    list.push_back(std::move(app));
  }
  sortByDisplayName(list, context_.bundles);
  // apps_ and appList_ are both replaced before reloadData, because the data-source methods and
  // viewFor read them during the reload.
  apps_ = settings;
  appList_ = std::move(list);
  outlineView_->reloadData();
  // The reload can change the selection, so the remove segment is checked again.
  updateRemoveSegment();
}

void AppSettingsViewController::updateRemoveSegment() {
  editButtons_->setEnabled(outlineView_->selectedRow() >= 0,
                           static_cast<std::size_t>(AppSettingsSegment::remove));
}

std::size_t AppSettingsViewController::numberOfChildren(OutlineView&, const OutlineItem*) {
  return appList_.size();
}

// An index past the end gives an empty item rather than reading out of range.
OutlineItem AppSettingsViewController::child(OutlineView&, std::size_t index, const OutlineItem*) {
  return index < appList_.size() ? OutlineItem(appList_[index]) : OutlineItem();
}

std::shared_ptr<toolkit::View> AppSettingsViewController::viewFor(OutlineView& view,
                                                                  const OutlineItem& item) {
  // The pointer form of any_cast gives null when the item does not hold an IApp, which returns no
  // view.
  const auto* app = std::any_cast<IApp>(&item);
  auto cell =
      std::dynamic_pointer_cast<AppSettingCellView>(view.makeView(AppCellView::kIdentifier));
  if (!app || !cell) return nullptr;
  std::optional<std::string> name;
  if (context_.bundles) name = appDisplayName(*context_.bundles, *app);
  if (!name) name = app->bundleId;
  std::string title = name.value_or("");
  // Example: an app with 3 windows is titled "Mail (3)". A single window adds nothing.
  if (app->windows.size() >= 2) title += " (" + std::to_string(app->windows.size()) + ")";
  cell->textField()->setStringValue(std::move(title));
  std::optional<platform::Image> icon;
  if (context_.icons) icon = appIcon(*context_.icons, *app);
  // Passing nullopt clears any icon left on the cell from an earlier row.
  cell->imageView()->setImage(
      icon ? std::optional(toolkit::Image::fromPixels(std::move(*icon)).withSize({16, 16}))
           : std::nullopt);

  auto* recorder = cell->recorderControl();
  recorder->setDelegate(
      std::static_pointer_cast<toolkit::ShortcutRecorderDelegate>(shared_from_this()));
  std::optional<IShortcut> shortcut;
  if (app->bundleId) {
    auto found = apps_.find(*app->bundleId);
    if (found != apps_.end()) shortcut = found->second.newWindowShortcut;
  }
  // An unconfigured app, or one without a shortcut, sets the recorder to empty.
  recorder->setObjectValue(chordForShortcut(shortcut));
  std::weak_ptr<AppSettingsViewController> weak = shared_from_this();
  // The action is set again each time a cell is configured, replacing whatever action it held.
  cell->clearButton()->setAction([weak](toolkit::Button& sender) {
    if (auto self = weak.lock()) self->onDeleteShortcutButtonClick(sender);
  });
  return cell;
}

// Works for any view inside a row, such as the recorder or the clear button. It gives none when
// the row is gone or its app is no longer in apps_.
std::optional<std::string> AppSettingsViewController::bundleIdOfRow(
    const toolkit::View& view) const {
  const int row = outlineView_->rowForView(&view);
  if (row < 0) return std::nullopt;
  // The row's item as loaded, not `appList_` by index: they agree only until
  // the next change.
  const auto* app = std::any_cast<IApp>(outlineView_->itemAtRow(row));
  if (!app || !app->bundleId || !apps_.contains(*app->bundleId)) return std::nullopt;
  return app->bundleId;
}

// Loads the whole map, changes one entry and saves it back. The entry is built from the shortcut
// alone, so it replaces any earlier settings for that id.
void AppSettingsViewController::store(const std::string& bundleId,
                                      std::optional<IShortcut> shortcut) {
  if (!context_.storage) return;
  auto settings = context_.storage->loadAppSettings();
  settings[bundleId] = IAppSettings{shortcut};
  context_.storage->saveAppSettings(settings);
}

void AppSettingsViewController::recorderDidEndRecording(toolkit::ShortcutRecorder& recorder) {
  auto id = bundleIdOfRow(recorder);
  if (!id) return;
  // A cleared recorder stores an entry without a shortcut, so the app stays configured.
  store(*id, shortcutForChord(recorder.objectValue()));
}

void AppSettingsViewController::onDeleteShortcutButtonClick(const toolkit::View& sender) {
  auto id = bundleIdOfRow(sender);
  if (!id) return;
  // Unlike removeSelectedApp, this keeps the app's entry and only empties its shortcut.
  store(*id, std::nullopt);
}

void AppSettingsViewController::addAppWithItem(const toolkit::MenuItem& item) {
  const auto* app = item.represented<IApp>();
  if (!app || !app->bundleId) return;
  // Each app added from the menu starts with the default new-window shortcut.
  store(*app->bundleId, kDefaultNewWindowShortcut);
}

void AppSettingsViewController::onAddButtonClick(const toolkit::SegmentedControl& sender) {
  // The segment index maps onto AppSettingsSegment. Any other index does nothing.
  switch (sender.selectedSegment()) {
    case static_cast<int>(AppSettingsSegment::exportSettings):
      exportSettings();
      break;
    case static_cast<int>(AppSettingsSegment::importSettings):
      importSettings();
      break;
    case static_cast<int>(AppSettingsSegment::remove):
      removeSelectedApp();
      break;
    case static_cast<int>(AppSettingsSegment::add):
      showAddAppMenu(sender);
      break;
    default:
      break;
  }
}

void AppSettingsViewController::removeSelectedApp() {
  const int row = outlineView_->selectedRow();
  // Reads the item the outline shows at the selected row, not appList_ by index.
  const auto* app = row >= 0 ? std::any_cast<IApp>(outlineView_->itemAtRow(row)) : nullptr;
  if (!app || !app->bundleId || !context_.storage) return;
  auto settings = context_.storage->loadAppSettings();
  settings.erase(*app->bundleId);
  context_.storage->saveAppSettings(settings);
}

void AppSettingsViewController::showAddAppMenu(const toolkit::View& sender) {
  auto menu = std::make_shared<toolkit::Menu>();
  // With autoenabling off, the header items stay disabled as set below.
  menu->setAutoenablesItems(false);
  std::weak_ptr<AppSettingsViewController> weak = shared_from_this();
  // Capturing by reference is fine because addSection runs only within this call.
  auto addSection = [&](const char* header, const std::vector<IApp>& apps) {
    if (apps.empty()) return;
    auto title = toolkit::MenuItem::make(header);
    title->setEnabled(false);
    menu->addItem(title);
    for (const auto& app : apps) {
      std::optional<std::string> name;
      if (context_.bundles) name = appDisplayName(*context_.bundles, app);
      // Apps without a display name are left out, and without a bundle provider that is all of
      // them.
      if (!name) continue;
      auto item = toolkit::MenuItem::make(*name, [weak](toolkit::MenuItem& chosen) {
        if (auto self = weak.lock()) self->addAppWithItem(chosen);
      });
      if (context_.icons && app.bundleURL && app.bundleURL->isFileUrl()) {
        if (auto icon = iconForFileURL(*context_.icons, app.bundleURL))
          item->setImage(toolkit::Image::fromPixels(std::move(*icon)).withSize({16, 16}));
      }
      // addAppWithItem reads this IApp back from the chosen item.
      item->setRepresentedObject(app);
      menu->addItem(item);
    }
  };
  addSection("Open apps:", menuSections_.open);
  addSection("Saved layout apps:", menuSections_.saved);
  addAppMenu_ = menu;
  // Popped up once the click has been handled, with its first item at the
  // control's origin.
  const toolkit::View* anchor = sender.superview() ? sender.superview() : &sender;
  // Either the sender's origin in its superview, or the sender itself at 0,0, names the same
  // point.
  const toolkit::Point origin = sender.superview() ? sender.frame().origin : toolkit::Point{0, 0};
  std::weak_ptr<const toolkit::View> weakAnchor = anchor->shared_from_this();
  // Runs on a later turn of the main queue. It gives up if the anchor view is gone by then, or if
  // every app was skipped and the menu is empty.
  context_.application->mainQueue().async([menu, origin, weakAnchor] {
    auto view = weakAnchor.lock();
    if (!view || menu->numberOfItems() == 0) return;
    menu->popUp(menu->itemAt(0), origin, view.get());
  });
}

// Without a window the failure is dropped silently. The sheet's response is ignored.
void AppSettingsViewController::showFailure(const std::string& message, const std::string& detail) {
  toolkit::Window* window = outlineView_->window();
  if (!window) return;
  auto alert = std::make_shared<toolkit::Alert>();
  alert->setMessageText(message);
  alert->setInformativeText(detail);
  alert->addButton("OK");
  alert->beginSheetModal(*window, [](toolkit::ModalResponse) {});
}

namespace {

// Uses the context's panels when set, otherwise a new WindowFilePanels on each call.
std::shared_ptr<platform::FilePanels> panelsOf(const CustomizationContext& context) {
  if (context.panels) return context.panels;
  return std::make_shared<toolkit::WindowFilePanels>();
}

// Builds the panel options from the given title, a fixed name and the json extension.
platform::FilePanelOptions settingsPanelOptions(const char* title) {
  return platform::FilePanelOptions{title, "WendrixAppSettings", {"json"}};
}

}  // namespace

// The settings are read when the user confirms the panel, not when it opens.
void AppSettingsViewController::exportSettings() {
  toolkit::Window* window = outlineView_->window();
  if (!window) return;
  std::weak_ptr<AppSettingsViewController> weak = shared_from_this();
  panelsOf(context_)->beginSaveSheet(
      settingsPanelOptions(kExportPanelTitle), window,
      [weak](platform::PanelResponse response, std::optional<base::Url> url) {
        auto self = weak.lock();
        if (!self || response != platform::PanelResponse::ok || !url || !self->context_.storage)
          return;
        // The panels answer file URLs only.
        const std::string path = url->filePath().value_or(url->path());
        auto text = sharedJSONEncoder().encode(self->context_.storage->loadAppSettings());
        base::Status written =
            text ? writeFileAtomically(path, text.value()) : base::Status(text.error());
        if (!written)
          self->showFailure("The app settings could not be exported.", written.error().description);
      });
}

void AppSettingsViewController::importSettings() {
  toolkit::Window* window = outlineView_->window();
  if (!window) return;
  std::weak_ptr<AppSettingsViewController> weak = shared_from_this();
  panelsOf(context_)->beginOpenSheet(
      settingsPanelOptions(kImportPanelTitle), window,
      [weak](platform::PanelResponse response, std::optional<base::Url> url) {
        auto self = weak.lock();
        if (!self || response != platform::PanelResponse::ok || !url || !self->context_.storage)
          return;
        // A read failure and a decode failure show different details under the same message.
        auto text = readUtf8File(url->filePath().value_or(url->path()));
        if (!text) {
          self->showFailure("The app settings could not be imported.", text.error().description);
          return;
        }
        auto settings = decodeAppSettingsJSON(text.value());
        if (!settings) {
          self->showFailure("The app settings could not be imported.",
                            "The file does not hold app settings exported by Wendrix.");
          return;
        }
        // The file's settings replace all of them at once.
        self->context_.storage->saveAppSettings(*settings);
      });
}

void AppSettingsViewController::showHelp(toolkit::View& sender) {
  if (!context_.application) return;
  // The popover is kept so helpPopover() can return it.
  helpPopover_ = showNewWindowShortcutHelp(*context_.application, sender);
}

}  // namespace wendrix
