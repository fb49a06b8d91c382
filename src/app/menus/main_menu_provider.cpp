/*
 * Builds the status menu and runs the commands of its items. make creates the provider inside a
 * shared pointer and only then calls setupMenu, because the item actions from target capture
 * weak_from_this, which is empty during construction. rebuildMenu refills the single mainMenu_
 * from the fixed items and one LayoutMenu per saved layout. mainMenuStream drives these rebuilds
 * from the access stream and the saved-layouts stream. Commands run through commands_, and each
 * restore also hands a stream to feedbackSubject_.
 */
#include "app/menus/main_menu_provider.h"

#include <utility>

#include "analytics/track.h"
#include "analytics/vocabulary.h"
#include "app/menus/name_dialog.h"
#include "app/menus/new_feature_highlight.h"
#include "app/menus/store_failure_notices.h"
#include "engine/actions.h"
#include "engine/windows_provider.h"
#include "storage/defaults_storage.h"
#include "toolkit/alert.h"
#include "toolkit/application.h"
#include "ui/customization_window_opener.h"
#include "winsys/accessibility.h"
#include "winsys/window_system.h"

namespace wendrix {

using MenuPtr = std::shared_ptr<toolkit::Menu>;

std::shared_ptr<MainMenuProvider> MainMenuProvider::make(MenuContext context) {
  std::shared_ptr<MainMenuProvider> provider(new MainMenuProvider(std::move(context)));
  provider->setupMenu();
  return provider;
}

// The delegate gets the same actions and customization window the commands use. The fixed items
// are made once and reused by every rebuild.
MainMenuProvider::MainMenuProvider(MenuContext context)
    : context_(std::make_shared<const MenuContext>(std::move(context))),
      mainMenuDelegate_(std::make_shared<MainMenuDelegate>(
          context_->actions, context_->customizationWindow, context_->clockOrSystem())),
      mainMenu_(std::make_shared<toolkit::Menu>()),
      saveMenuItem_(toolkit::MenuItem::make("Save windows layout...")),
      editLayoutsMenuItem_(toolkit::MenuItem::make("Edit Layouts...")),
      promptAXItem_(toolkit::MenuItem::make("Please enable accessibility...")),
      savedAppsHeader_(toolkit::MenuItem::make("Saved layouts")),
      preferencesMenuItem_(toolkit::MenuItem::make("Preferences...")),
      checkForUpdatesItem_(toolkit::MenuItem::make("Check For Updates")),
      aboutMenuItem_(toolkit::MenuItem::make("About Wendrix")),
      quitMenuItem_(toolkit::MenuItem::make("Quit")) {}

MainMenuProvider::~MainMenuProvider() = default;

toolkit::MenuItem::Action MainMenuProvider::target(
    void (MainMenuProvider::*command)(toolkit::MenuItem&)) {
  // Holds the provider weakly so the items' actions do not keep it alive; once it is gone the
  // action does nothing.
  return [weak = weak_from_this(), command](toolkit::MenuItem& sender) {
    if (auto self = weak.lock()) ((*self).*command)(sender);
  };
}

// Same as above, for commands that take no sender.
toolkit::MenuItem::Action MainMenuProvider::target(void (MainMenuProvider::*command)()) {
  return [weak = weak_from_this(), command](toolkit::MenuItem&) {
    if (auto self = weak.lock()) ((*self).*command)();
  };
}

void MainMenuProvider::setupMenu() {
  // Items are enabled and disabled by hand in rebuildMenu, so the menu must not override that.
  mainMenu_->setAutoenablesItems(false);
  mainMenu_->setDelegate(mainMenuDelegate_);

  // The highlight subscription lives in disposeBag_, as long as the provider; its errors are only
  // tracked.
  bindNewFeatureHighlight(context_->storage->featureEditWindow().valueStream(),
                          editLayoutsMenuItem_)
      .subscribe(nullptr,
                 [](const rx::Error& error) {
                   Track::errorWithLocation(error, error_location::kMenuHighlightEditWindow001);
                 })
      .disposed(disposeBag_);

  saveMenuItem_->setAction(target(&MainMenuProvider::saveCurrentLayout));
  editLayoutsMenuItem_->setAction(target(&MainMenuProvider::openEditLayoutsWindow));
  promptAXItem_->setAction(target(&MainMenuProvider::promptAccessibility));
  preferencesMenuItem_->setAction(target(&MainMenuProvider::openPreferencesWindowWithSender));
  checkForUpdatesItem_->setAction(target(&MainMenuProvider::checkForUpdatesWithItem));
  aboutMenuItem_->setAction(target(&MainMenuProvider::showAbout));
  quitMenuItem_->setAction(target(&MainMenuProvider::terminateSelf));

  // The first menu: no layouts, and the access prompt stays until mainMenuStream reports access.
  rebuildMenu(nullptr, false);
}

void MainMenuProvider::rebuildMenu(const std::shared_ptr<const SavedLayouts>& saved, bool trusted) {
  // A null or empty list counts as no layouts: Edit Layouts is disabled and neither the separator
  // nor the header is listed.
  const bool hasLayouts = saved && !saved->layouts().empty();
  saveMenuItem_->setEnabled(trusted);
  editLayoutsMenuItem_->setEnabled(hasLayouts);
  std::vector<std::shared_ptr<toolkit::MenuItem>> items;
  // 11 is the most fixed entries a menu can hold: save, edit, access prompt, a separator and the
  // header, the separator after the layouts, preferences, updates, about, a separator and Quit.
  items.reserve(11 + (saved ? saved->layouts().size() : 0));
  items.push_back(saveMenuItem_);
  items.push_back(editLayoutsMenuItem_);
  if (!trusted) items.push_back(promptAXItem_);
  if (hasLayouts) {
    items.push_back(toolkit::MenuItem::separator());
    items.push_back(savedAppsHeader_);
  }
  // Folding starts above the limit: 15 layouts are listed inline, while 16 all go into the
  // header's submenu.
  const bool folded = hasLayouts && saved->layouts().size() > kMostLayoutsListed;
  if (folded) {
    std::vector<std::shared_ptr<toolkit::MenuItem>> layoutItems;
    addLayoutMenus(saved, layoutItems);
    auto submenu = std::make_shared<toolkit::Menu>();
    submenu->addItems(std::move(layoutItems));
    savedAppsHeader_->setSubmenu(std::move(submenu));
  } else {
    // Drops the submenu a folded build may have left.
    savedAppsHeader_->setSubmenu(nullptr);
    addLayoutMenus(saved, items);
  }
  // A header, unless it holds the layouts.
  savedAppsHeader_->setEnabled(folded);
  items.push_back(toolkit::MenuItem::separator());
  items.push_back(preferencesMenuItem_);
  items.push_back(checkForUpdatesItem_);
  items.push_back(aboutMenuItem_);
  items.push_back(toolkit::MenuItem::separator());
  items.push_back(quitMenuItem_);
  toolkit::Menu& menu = *mainMenu_;
  // The same menu object is emptied and refilled, so whoever holds mainMenu_ sees the new items.
  menu.removeAllItems();
  menu.addItems(std::move(items));
}

void MainMenuProvider::addLayoutMenus(const std::shared_ptr<const SavedLayouts>& saved,
                                      std::vector<std::shared_ptr<toolkit::MenuItem>>& items) {
  std::vector<std::shared_ptr<LayoutMenu>> made;
  if (saved) {
    made.reserve(saved->layouts().size());
    for (const Layout& layout : saved->layouts()) {
      // Each layout pointer shares ownership of saved, so the whole list stays alive while any
      // layout menu exists.
      made.push_back(LayoutMenu::make(context_, std::shared_ptr<const Layout>(saved, &layout)));
      const auto& item = made.back()->menuItem();
      if (saved->isKeptForRunOnly(layout.name))
        item->setTitle(layout.name + StoreFailureNotices::kNotStoredMark);
      items.push_back(item);
    }
  }
  // The previous menus go here, and with them their subscriptions and any
  // command of theirs still running.
  std::swap(layoutMenus_, made);
}

rx::Observable<MenuPtr> MainMenuProvider::mainMenuStream() {
  // Made once; every caller gets the same observable.
  if (mainMenuStream_) return *mainMenuStream_;
  std::weak_ptr<MainMenuProvider> weak = weak_from_this();
  // flatMapLatest drops the saved-layouts subscription whenever access changes, so a layouts
  // emission never rebuilds the menu after access is lost.
  mainMenuStream_ = context_->windowsProvider->accessibilityAccessStream().flatMapLatest(
      [weak](const bool& granted) {
        auto self = weak.lock();
        if (!self) return rx::Observable<MenuPtr>::just(std::make_shared<toolkit::Menu>());
        if (granted) {
          return self->context_->storage->savedLayoutsStream().map(
              [weak](const std::shared_ptr<const SavedLayouts>& saved) {
                auto provider = weak.lock();
                if (!provider) return std::make_shared<toolkit::Menu>();
                // Rebuilds before emitting, so subscribers get mainMenu_ already holding the new
                // items.
                provider->rebuildMenu(saved, true);
                return provider->mainMenu_;
              });
        }
        // Without access the menu asks for it, also when access was lost
        // after the layouts were listed: their commands could not work.
        self->rebuildMenu(nullptr, false);
        return rx::Observable<MenuPtr>::just(self->mainMenu_);
      });
  return *mainMenuStream_;
}

void MainMenuProvider::saveCurrentLayout() {
  save(true);
}

void MainMenuProvider::quickSaveLayout() {
  save(false);
}

void MainMenuProvider::save(bool withDialog) {
  Track::buttonClick(withDialog ? ButtonName::saveLayout : ButtonName::saveQuick,
                     ButtonClickSource::menu);
  const std::string defaultName = context_->defaultName();
  // Without the dialog the default name is used as is; a cancelled dialog gives no name and
  // nothing is saved.
  std::optional<std::string> name =
      withDialog ? askLayoutName(*context_->application, defaultName) : defaultName;
  if (!name) return;
  // Built before the name is moved into saveLayout, because the error handler needs it.
  const std::string message = "The layout \"" + *name + "\" was not stored";
  commands_.run<rx::Unit>(context_->actions->saveLayout(std::move(*name)).asObservable(), nullptr,
                          [notices = context_->storeNotices, message](const rx::Error& error) {
                            Track::errorWithLocation(error, error_location::kMenuSaveLayout000);
                            // The notices are optional in the context; without them the failure is
                            // only tracked.
                            if (notices) notices->changeNotStored(message, error);
                          });
}

void MainMenuProvider::openEditLayoutsWindow(toolkit::MenuItem&) {
  Track::buttonClick(ButtonName::customize, ButtonClickSource::menu);
  // Sets the feature value that setupMenu binds to this item's highlight.
  context_->storage->featureEditWindow().setValue(true);
  context_->customizationWindow->openEditWindow(std::nullopt);
}

void MainMenuProvider::promptAccessibility() {
  Track::buttonClick(ButtonName::promptAccessibility, ButtonClickSource::menu);
  // Checks trust with prompting on; when the process is already trusted, no alert is shown.
  if (context_->trust->checkIsProcessTrusted(true)) return;
  // What the system asks for, told once the menu has closed.
  toolkit::Application& application = *context_->application;
  application.mainQueue().async([&application] {
    auto alert = std::make_shared<toolkit::Alert>();
    alert->setMessageText(kWindowManagerNeeded);
    alert->setInformativeText(
        "Wendrix sees and arranges windows through the window manager, and none is running on "
        "this display. Start one, or log in to a desktop session that has one: Wendrix notices "
        "it by itself, and the commands it was given meanwhile run then.");
    alert->addButton("OK");
    alert->runModal(application);
  });
}

void MainMenuProvider::openPreferencesWindowWithSender(toolkit::MenuItem&) {
  context_->customizationWindow->showPreferences(ButtonClickSource::menu);
}

void MainMenuProvider::checkForUpdatesWithItem(toolkit::MenuItem&) {
  context_->actions->checkForUpdates();
}

void MainMenuProvider::showAbout(toolkit::MenuItem&) {
  context_->customizationWindow->showAbout(ButtonClickSource::menu);
}

void MainMenuProvider::terminateSelf(toolkit::MenuItem&) {
  Track::buttonClick(ButtonName::quit, ButtonClickSource::menu);
  context_->application->terminate();
}

void MainMenuProvider::restoreLayoutWithItem(toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::layoutRestore, ButtonClickSource::menu);
  const Layout* layout = attachedLayout(sender);
  // Does nothing without an attached layout.
  if (!layout) return;
  // One run of the restore, shared by the command and the feedback stream.
  rx::Observable<rx::Unit> restore = context_->actions->restoreLayout(*layout).asObservable().share(
      1, rx::SubjectLifetimeScope::forever);
  feedbackSubject_.onNext(
      restore.catchError([](const rx::Error&) { return rx::Observable<rx::Unit>::empty(); }));
  commands_.run<rx::Unit>(
      restore, nullptr, [bundles = context_->bundles, layout = *layout](const rx::Error& error) {
        reportLayoutError(error, error_location::kMenuRestoreLayout000, layout, *bundles);
      });
}

void MainMenuProvider::editLayout(toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::layoutEdit, ButtonClickSource::menu);
  if (const Layout* layout = attachedLayout(sender))
    context_->customizationWindow->openEditWindow(*layout);
}

void MainMenuProvider::closeUnusedAppsWithItem(toolkit::MenuItem& sender) {
  const auto* apps = sender.represented<std::vector<winsys::ApplicationPtr>>();
  if (!apps) return;
  // Counted before the run, but tracked as closed apps only once closing succeeds; errors are
  // tracked plainly.
  const auto count = static_cast<std::int64_t>(apps->size());
  commands_.run<rx::Unit>(
      context_->actions->closer().applyCloseBehavior(*apps).asObservable(),
      [count](const rx::Unit&) { Track::closedOtherApps(count); },
      [](const rx::Error& error) { Track::error(error); });
}

}  // namespace wendrix
