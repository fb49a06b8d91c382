/*
 * Builds the menu of one saved layout in its legacy form: a restore item, a hide submenu, an
 * auto-close toggle, rename, remove and an add-app submenu, then one entry per app of the layout,
 * each with its own Restore and Delete. The hide and add-app submenus follow live streams of
 * running apps. Each of those subscriptions is kept in appWindowsDisposables_ and disposed on
 * every rebuild and on destruction. Commands read the object attached to the sending item. Those
 * that change the layout write a changed copy to storage under the layout's name and never edit
 * layout_ in place.
 */
#include "app/menus/legacy_layout_menu.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "analytics/record_replacements.h"
#include "analytics/track.h"
#include "analytics/vocabulary.h"
#include "app/menus/name_dialog.h"
#include "base/utf8.h"
#include "engine/actions.h"
#include "engine/capture.h"
#include "engine/display_matching.h"
#include "engine/restore_errors.h"
#include "engine/windows_provider.h"
#include "model/display_name.h"
#include "storage/defaults_storage.h"
#include "toolkit/application.h"
#include "ui/customization_window_opener.h"

namespace wendrix {

namespace {

// Collects each app's bundle URL in order, nullopt entries included, so combinedIcon gets one
// entry per app.
std::vector<std::optional<base::Url>> bundleURLs(const ApplicationList& apps) {
  std::vector<std::optional<base::Url>> urls;
  for (const auto& app : apps)
    urls.push_back(app->bundleURL());
  return urls;
}

}  // namespace

// The menu must be owned by a shared pointer by the time its submenus are built, because
// closeAppsSubmenu and addWindowSubmenu call shared_from_this.
std::shared_ptr<LegacyLayoutMenu> LegacyLayoutMenu::make(
    MenuContext context, Layout layout, std::shared_ptr<MainMenuDelegate> mainMenuDelegate,
    std::shared_ptr<const AddonRegistry> addons, std::shared_ptr<const AppIconImages> icons) {
  return create<LegacyLayoutMenu>(std::move(context), std::move(layout),
                                  std::move(mainMenuDelegate), std::move(addons), std::move(icons));
}

// Moves the context and layout into shared const copies for the base. The five fixed items are
// made once here; buildMenu only refreshes their submenus and toggle state.
LegacyLayoutMenu::LegacyLayoutMenu(MenuContext context, Layout layout,
                                   std::shared_ptr<MainMenuDelegate> mainMenuDelegate,
                                   std::shared_ptr<const AddonRegistry> addons,
                                   std::shared_ptr<const AppIconImages> icons)
    : LayoutMenu(std::make_shared<const MenuContext>(std::move(context)),
                 std::make_shared<const Layout>(std::move(layout))),
      mainMenuDelegate_(std::move(mainMenuDelegate)),
      addons_(std::move(addons)),
      icons_(std::move(icons)),
      closeApps_(toolkit::MenuItem::make("Hide apps")),
      closeOthersToggle_(toolkit::MenuItem::make("Close other apps when restoring")),
      renameItem_(toolkit::MenuItem::make("Rename...")),
      removeItem_(toolkit::MenuItem::make("Remove")),
      addWindowItem_(toolkit::MenuItem::make("Add app")) {}

// Ends the live submenu subscriptions so the streams stop filling submenus of a menu being
// destroyed; the callbacks also check their weak pointer.
LegacyLayoutMenu::~LegacyLayoutMenu() {
  for (const auto& d : appWindowsDisposables_)
    d.dispose();
}

void LegacyLayoutMenu::setupItems() {
  // The three before the base builds the menu, which refers to them.
  closeOthersToggle_->setAction(
      target(&LegacyLayoutMenu::toggleCloseUnusedAppsWhenRestoringWithItem));
  renameItem_->setAction(target(&LegacyLayoutMenu::renameWithItem));
  removeItem_->setAction(target(&LegacyLayoutMenu::removeWithItem));
  LayoutMenu::setupItems();
}

// Clears every item first, since buildMenu only appends; the fixed items are reused, while the app
// entries and submenus are made anew.
void LegacyLayoutMenu::refreshMenu() {
  menu_->removeAllItems();
  buildMenu();
}

void LegacyLayoutMenu::buildMenu() {
  // Disposes the previous subscriptions first. Each build subscribes twice more, once for the hide
  // submenu and once for the add-app submenu, and without this the old submenus would keep being
  // filled.
  for (const auto& d : appWindowsDisposables_)
    d.dispose();
  appWindowsDisposables_.clear();

  menu_->addItem(restoreItem_);
  menu_->addItem(toolkit::MenuItem::separator());
  closeApps_->setSubmenu(closeAppsSubmenu());
  menu_->addItem(closeApps_);
  // An unset alwaysCloseOtherApps shows as off, the same default the toggle command uses.
  closeOthersToggle_->setState(layout_->alwaysCloseOtherApps.value_or(false)
                                   ? toolkit::ControlState::on
                                   : toolkit::ControlState::off);
  menu_->addItem(closeOthersToggle_);
  menu_->addItem(renameItem_);
  menu_->addItem(removeItem_);
  addWindowItem_->setSubmenu(addWindowSubmenu());
  menu_->addItem(addWindowItem_);
  menu_->addItem(toolkit::MenuItem::separator());
  // One entry per saved app, in the layout's order; these entries follow no stream.
  for (const IApp& app : layout_->apps)
    menu_->addItem(appEntry(app));
}

std::string LegacyLayoutMenu::entryTitle(const std::optional<base::Url>& bundleURL,
                                         const std::optional<std::string>& bundleId,
                                         std::size_t windows) const {
  // Falls back to an empty title when no display name is found. The window count is added only
  // from two windows up: an app named Files with 3 windows gives "Files (3)", with one window just
  // "Files".
  std::string title = appDisplayName(*context_->bundles, bundleURL, bundleId).value_or("");
  if (windows >= 2) title += " (" + std::to_string(windows) + ")";
  return title;
}

std::optional<toolkit::Image> LegacyLayoutMenu::iconOf(
    const std::optional<base::Url>& bundleURL) const {
  // Without an icon source no entry gets an image.
  return icons_ ? icons_->appIcon(bundleURL) : std::nullopt;
}

// Both items start disabled with an empty list, so before the first emission of running apps they
// send nothing.
std::shared_ptr<toolkit::Menu> LegacyLayoutMenu::closeAppsSubmenu() {
  auto submenu = std::make_shared<toolkit::Menu>();
  auto layoutApps = toolkit::MenuItem::make("Hide \"" + layout_->name + "\" apps");
  auto otherApps = toolkit::MenuItem::make("Hide other apps");
  for (const auto& item : {layoutApps, otherApps}) {
    item->setRepresentedObject(ApplicationList{});
    item->setEnabled(false);
  }
  submenu->addItem(layoutApps);
  submenu->addItem(toolkit::MenuItem::separator());
  submenu->addItem(otherApps);

  std::weak_ptr<LegacyLayoutMenu> weak =
      std::static_pointer_cast<LegacyLayoutMenu>(shared_from_this());
  // Runs on each emission. It sets the combined icon, attaches the list, and enables the item with
  // its action only when the list is not empty; an empty list clears the action.
  const auto fill = [weak](toolkit::MenuItem& item, const ApplicationList& apps,
                           toolkit::MenuItem::Action action) {
    auto self = weak.lock();
    if (!self) return;
    if (self->icons_) {
      const auto urls = bundleURLs(apps);
      item.setImage(self->icons_->combinedIcon(urls));
    }
    item.setRepresentedObject(apps);
    item.setEnabled(!apps.empty());
    item.setAction(apps.empty() ? nullptr : std::move(action));
  };
  // A copy of the layout's apps at build time: the split below keeps using it until the next
  // rebuild, whatever layout_ holds meanwhile.
  const std::vector<IApp> saved = layout_->apps;
  const auto closeLayout = target(&LegacyLayoutMenu::closeLayoutAppsWithItem);
  const auto closeOthers = target(&LegacyLayoutMenu::closeOtherAppsWithItem);
  rx::Disposable d = context_->windowsProvider->appsWithWindowsStream().subscribe(
      [fill, saved, layoutApps, otherApps, closeLayout, closeOthers](const ApplicationList& apps) {
        ApplicationList inLayout, others;
        // Splits the running apps by whether any saved app matches: with A and B saved and A and C
        // running, the first item gets [A] and the second [C].
        for (const auto& app : apps) {
          const bool member = std::any_of(saved.begin(), saved.end(), [&](const IApp& s) {
            return iapp::matchesApplication(s, *app);
          });
          (member ? inLayout : others).push_back(app);
        }
        fill(*layoutApps, inLayout, closeLayout);
        fill(*otherApps, others, closeOthers);
      },
      [](const rx::Error& error) {
        Track::errorWithLocation(error, error_location::kLegacymenuCloseApps000);
      });
  // Kept so the next buildMenu or the destructor can end this subscription.
  appWindowsDisposables_.push_back(d);
  return submenu;
}

std::shared_ptr<toolkit::Menu> LegacyLayoutMenu::addWindowSubmenu() {
  auto submenu = std::make_shared<toolkit::Menu>();
  std::weak_ptr<LegacyLayoutMenu> weak =
      std::static_pointer_cast<LegacyLayoutMenu>(shared_from_this());
  rx::Disposable d = context_->windowsProvider->appsIncludingWindowsStream().subscribe(
      [weak, submenu](const ApplicationList& apps) {
        auto self = weak.lock();
        if (!self) return;
        // Refills the whole submenu on each emission, so apps that no longer appear in the stream
        // drop out.
        submenu->removeAllItems();
        for (const auto& app : apps) {
          auto item =
              toolkit::MenuItem::make(self->entryTitle(app->bundleURL(), app->bundleIdentifier(),
                                                       app->knownWindows().size()),
                                      self->target(&LegacyLayoutMenu::addAppToLayoutWithItem));
          item->setImage(self->iconOf(app->bundleURL()));
          // Attaches the app together with a copy of the layout as it is at this emission;
          // addAppToLayoutWithItem edits that copy.
          item->setRepresentedObject(AppInLayout{app, *self->layout_});
          submenu->addItem(item);
        }
      },
      [](const rx::Error& error) {
        Track::errorWithLocation(error, error_location::kLegacymenuAddWindows000);
      });
  appWindowsDisposables_.push_back(d);
  return submenu;
}

std::shared_ptr<toolkit::MenuItem> LegacyLayoutMenu::appEntry(const IApp& app) {
  // Counts the windows saved for the app in the layout, not those open now.
  auto entry = toolkit::MenuItem::make(entryTitle(app.bundleURL, app.bundleId, app.windows.size()));
  entry->setImage(iconOf(app.bundleURL));
  auto submenu = std::make_shared<toolkit::Menu>();
  auto restore = toolkit::MenuItem::make("Restore", target(&LegacyLayoutMenu::restoreAppWithItem));
  restore->setRepresentedObject(app);
  auto remove = toolkit::MenuItem::make("Delete", target(&LegacyLayoutMenu::removeAppWithItem));
  // Delete carries a copy of the layout as well as the app, so removeAppWithItem can write the
  // changed layout back under its name.
  remove->setRepresentedObject(LayoutAndApp{*layout_, app});
  submenu->addItem(restore);
  submenu->addItem(remove);
  entry->setSubmenu(submenu);
  return entry;
}

// No success or error handler is passed, so the outcome of closing is not reported here.
void LegacyLayoutMenu::putAway(const ApplicationList& apps) {
  commands_.run<rx::Unit>(context_->actions->closer().applyCloseBehavior(apps).asObservable(),
                          nullptr, nullptr);
}

void LegacyLayoutMenu::closeUnusedAppsWithItem(toolkit::MenuItem& sender) {
  // An item with no ApplicationList attached does nothing.
  if (const auto* apps = sender.represented<ApplicationList>()) putAway(*apps);
}

void LegacyLayoutMenu::closeLayoutAppsWithItem(toolkit::MenuItem& sender) {
  // The click is tracked even when no list is attached; the count is tracked only when one is.
  Track::buttonClick(ButtonName::closeLayoutApps, ButtonClickSource::menu);
  const auto* apps = sender.represented<ApplicationList>();
  if (!apps) return;
  Track::closedLayoutApps(static_cast<std::int64_t>(apps->size()));
  putAway(*apps);
}

void LegacyLayoutMenu::closeOtherAppsWithItem(toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::closeOtherApps, ButtonClickSource::menu);
  const auto* apps = sender.represented<ApplicationList>();
  if (!apps) return;
  Track::closedOtherApps(static_cast<std::int64_t>(apps->size()));
  putAway(*apps);
}

void LegacyLayoutMenu::renameWithItem(toolkit::MenuItem&) {
  Track::buttonClick(ButtonName::layoutRename, ButtonClickSource::menu);
  // Held: the write below may replace the menu's copy.
  const std::shared_ptr<const Layout> layout = layout_;
  const std::optional<std::string> name = askLayoutName(*context_->application, layout->name);
  // A cancelled dialog or a blank name leaves the layout untouched.
  if (!name || base::isBlank(*name)) return;
  Layout renamed = *layout;
  renamed.name = *name;
  // The old name locates the stored entry; the renamed copy is what gets written.
  context_->storage->replaceLayout(layout->name, renamed);
}

void LegacyLayoutMenu::removeWithItem(toolkit::MenuItem&) {
  Track::buttonClick(ButtonName::layoutDelete, ButtonClickSource::menu);
  const std::shared_ptr<const Layout> layout = layout_;
  // Only the name is passed, so storage finds the layout by name.
  context_->storage->deleteLayout(layout->name);
}

void LegacyLayoutMenu::addWindowToLayoutWithItem(toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::layoutAdd, ButtonClickSource::menu);
  const auto* pair = sender.represented<WindowInLayout>();
  // Needs the pair and a window in it; otherwise nothing happens.
  if (!pair || !pair->first) return;
  context_->actions->addWindowToLayout(*pair->first, pair->second);
}

void LegacyLayoutMenu::addAppToLayoutWithItem(toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::layoutAdd, ButtonClickSource::menu);
  const auto* pair = sender.represented<AppInLayout>();
  if (!pair || !pair->first) return;
  // Edits the layout copy attached when the submenu was filled, not layout_, and writes it back
  // under that copy's name.
  Layout changed = pair->second;
  changed.apps =
      replaceOrAppendApp(changed.apps, iapp::fromApplication(*pair->first, addons_.get()));
  context_->storage->replaceLayout(pair->second.name, changed);
}

void LegacyLayoutMenu::restoreAppWithItem(toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::appRestore, ButtonClickSource::menu);
  const IApp* app = sender.represented<IApp>();
  if (!app) return;
  // Actions are held weakly in the flatMap: if they are gone by the time windows are matched, the
  // chain ends with an empty WindowsNotPlaced.
  std::weak_ptr<Actions> actions = context_->actions;
  auto restore = context_->actions->restorer().restoreApp(*app).flatMap(
      [actions, app = *app](const MatchedWindows& matched) {
        if (auto a = actions.lock()) return a->placer().restoreWindows(matched, app);
        return rx::Single<WindowsNotPlaced>::just({});
      });
  commands_.run<WindowsNotPlaced>(
      restore.asObservable(), nullptr,
      [bundles = context_->bundles, app = *app](const rx::Error& error) {
        // The error is reported with replacements built from the app and the bundles.
        Track::errorWithLocation(error, error_location::kLegacymenuRestoreApp000,
                                 anonymizingReplacements(app, *bundles));
      });
}

void LegacyLayoutMenu::removeAppWithItem(toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::appDelete, ButtonClickSource::menu);
  const auto* pair = sender.represented<LayoutAndApp>();
  if (!pair) return;
  Layout changed = pair->first;
  // Erases every entry that is not a different app from the chosen one, so duplicates of it all
  // go.
  std::erase_if(changed.apps.edit(),
                [&](const IApp& a) { return !isDifferentApp(a, pair->second); });
  context_->storage->replaceLayout(pair->first.name, changed);
}

void LegacyLayoutMenu::toggleCloseUnusedAppsWhenRestoringWithItem(toolkit::MenuItem&) {
  Track::buttonClick(ButtonName::autoClose, ButtonClickSource::menu);
  const std::shared_ptr<const Layout> layout = layout_;
  // Unset counts as false, so the first toggle turns the option on.
  const bool value = !layout->alwaysCloseOtherApps.value_or(false);
  Layout changed = *layout;
  changed.alwaysCloseOtherApps = value;
  context_->storage->replaceLayout(layout->name, changed);
  // Tracks the new value after the write has been requested.
  Track::toggleAutoCloseApps(value);
}

void LegacyLayoutMenu::customizeItem(toolkit::MenuItem& sender) {
  // Does nothing when the item has no layout attached (see attachedLayout).
  if (const Layout* layout = attachedLayout(sender))
    context_->customizationWindow->openEditWindow(*layout);
}

}  // namespace wendrix
