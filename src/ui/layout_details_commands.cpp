/*
 * Carries out the details pane's commands: auto-closing, closing other or layout apps, restoring
 * the layout or its apps, removing and adding apps, deleting, renaming and the emoji picker. Each
 * reads the current layout from the shared state and the selection from the app list, and records
 * the click before any check can stop it. Storage writes answer a status at once, and a failed one
 * is shown as a sheet alert on the pane's window. Operations that answer later go through run,
 * which keeps the window floating while they are pending, reports errors with anonymizing
 * replacements and keeps the subscription in disposeBag_.
 */
#include "ui/layout_details_commands.h"

#include <algorithm>
#include <utility>

#include "addons/addon_manager.h"
#include "analytics/record_replacements.h"
#include "analytics/track.h"
#include "base/utf8.h"
#include "engine/actions.h"
#include "engine/application_replacements.h"
#include "engine/capture.h"
#include "model/display_name.h"
#include "rx/rx.h"
#include "storage/defaults_storage.h"
#include "toolkit/alert.h"
#include "toolkit/application.h"
#include "util/app_icons.h"
#include "util/window_level_reset.h"

namespace wendrix {

namespace {

ButtonClickSource sourceOf(CommandSender sender) {
  // A menu item counts as a right click; the control and any other sender count as a button.
  return sender == CommandSender::menuItem ? ButtonClickSource::rightClick
                                           : ButtonClickSource::button;
}

Layout withApps(const Layout& layout, std::vector<IApp> apps) {
  // Keeps the name and the auto-close setting, replacing only the apps.
  return Layout{layout.name, std::move(apps), layout.alwaysCloseOtherApps};
}

std::string changeMessage(const std::string& name) {
  return "The change of \"" + name + "\" was not stored";
}

}  // namespace

LayoutDetailsCommands::LayoutDetailsCommands(CustomizationContext context,
                                             std::shared_ptr<const LayoutDetailsState> state,
                                             std::shared_ptr<const LayoutAppList> list)
    : context_(std::move(context)), state_(std::move(state)), list_(std::move(list)) {}

template <class T>
rx::Single<T> LayoutDetailsCommands::keepWindowFloating(rx::Single<T> single) {
  // The window the pane is in floats while the operation runs and returns to
  // the normal level shortly after it ends, however it ends.
  auto strongOwner = owner_.lock();
  // With no owner, or an owner without a window, the operation runs unchanged and the level is
  // never touched.
  if (!strongOwner || !strongOwner->window()) return single;
  std::weak_ptr<platform::WindowOwner> owner = owner_;
  auto flag = std::make_shared<FlagBox>();
  dispatch::Queue* queue = &context_.application->mainQueue();
  // The same flag is handed to every reset, whether it comes from a value, an error or disposal.
  auto reset = [owner, flag, queue] { resetWindowLevelOnce(owner, *flag, *queue); };
  return single.asObservable()
      .doOn({.onNext = [reset](const T&) { reset(); },
             .onError = [reset](const base::Error&) { reset(); },
             .onSubscribe =
                 [owner] {
                   if (auto o = owner.lock()) raiseWindowLevel(*o);
                 },
             .onDispose = reset})
      .asSingle();
}

template <class T>
void LayoutDetailsCommands::run(rx::Single<T> command, std::function<void(const T&)> done,
                                std::string_view location, AnonymizingReplacements replacements) {
  // Errors are tracked under the given location, with the replacements applied; success calls
  // done.
  keepWindowFloating(std::move(command))
      .subscribe(std::move(done),
                 [location, replacements = std::move(replacements)](const base::Error& error) {
                   Track::errorWithLocation(error, location, replacements);
                 })
      .disposed(disposeBag_);
}

toolkit::Window* LayoutDetailsCommands::paneWindow() const {
  auto field = nameField_.lock();
  // Null when the name field is gone or not in a window.
  return field ? field->window() : nullptr;
}

void LayoutDetailsCommands::tellIfNotStored(const base::Status& stored, std::string message,
                                            toolkit::Window* window) {
  // A stored change shows nothing. A failure with no window given falls back to the pane's window,
  // and with neither it is dropped silently.
  if (stored) return;
  if (!window) window = paneWindow();
  if (!window) return;
  auto alert = std::make_shared<toolkit::Alert>();
  alert->setMessageText(std::move(message));
  alert->setInformativeText(notStoredExplanation(stored.error()));
  alert->addButton("OK");
  alert->beginSheetModal(*window, [](toolkit::ModalResponse) {});
}

AnonymizingReplacements LayoutDetailsCommands::layoutReplacements() const {
  // Dereferences the layout, so every caller checks state_->layout first. The name comes first,
  // then any app replacements.
  AnonymizingReplacements replacements{{state_->layout->name, "LAYOUT_NAME"}};
  if (context_.bundles) {
    auto apps = anonymizingReplacementsForApps(state_->layout->apps, *context_.bundles);
    replacements.insert(replacements.end(), apps.begin(), apps.end());
  }
  return replacements;
}

void LayoutDetailsCommands::toggleAutoClose(bool on) {
  Track::buttonClick(ButtonName::autoClose, ButtonClickSource::button);
  auto actions = context_.actions.lock();
  // The click is tracked even when no layout or actions make this a no-op.
  if (!state_->layout || !actions) return;
  Layout changed = *state_->layout;
  changed.alwaysCloseOtherApps = on;
  // The changed copy is stored in place of the layout under its current name; the toggle is
  // tracked whether or not that succeeds.
  tellIfNotStored(actions->storage()->storeReplacedLayout(state_->layout->name, changed),
                  changeMessage(changed.name));
  Track::toggleAutoCloseApps(on);
}

void LayoutDetailsCommands::closeOtherApps() {
  Track::buttonClick(ButtonName::closeOtherApps, ButtonClickSource::button);
  auto actions = context_.actions.lock();
  if (!state_->layout || !actions) return;
  run<std::vector<winsys::ApplicationPtr>>(
      actions->closer().closeOtherApps(*state_->layout),
      [](const std::vector<winsys::ApplicationPtr>& closed) {
        Track::closedOtherApps(static_cast<std::int64_t>(closed.size()));
      },
      "details.closeOtherApps_000", layoutReplacements());
}

void LayoutDetailsCommands::restoreLayout() {
  Track::buttonClick(ButtonName::layoutRestore, ButtonClickSource::button);
  auto actions = context_.actions.lock();
  if (!state_->layout || !actions) return;
  run<rx::Unit>(actions->restoreLayout(*state_->layout), {}, "details.restoreLayout_000",
                layoutReplacements());
}

void LayoutDetailsCommands::deleteLayout(toolkit::Window* window) {
  Track::buttonClick(ButtonName::layoutDelete, ButtonClickSource::button);
  // Nothing happens without a window for the sheet or without a shown layout.
  if (!window || !state_->layout) return;
  auto alert = std::make_shared<toolkit::Alert>();
  alert->setMessageText("Delete layout?\n\"" + state_->layout->name + "\"");
  alert->addButton("Delete");
  alert->addButton("Cancel");
  std::weak_ptr<LayoutDetailsCommands> weak = weak_from_this();
  alert->beginSheetModal(
      *window, [weak, name = state_->layout->name](toolkit::ModalResponse response) {
        // Only the first button, Delete, goes on; Cancel or any other answer ends here.
        if (response != toolkit::kAlertFirstButtonReturn) return;
        auto s = weak.lock();
        // The deletion goes through the context's storage, not the actions' storage.
        if (!s || !s->context_.storage) return;
        // The pane's window, taken before the layout goes from the pane.
        toolkit::Window* shown = s->paneWindow();
        // The sheet that asked has ended: the answer takes its place.
        s->tellIfNotStored(s->context_.storage->storeDeletedLayout(name),
                           "The deletion of \"" + name + "\" was not stored", shown);
      });
}

void LayoutDetailsCommands::addEmoji(const toolkit::View& sender) {
  // After the palette opens, the name field takes focus so the chosen character lands in it.
  context_.application->orderFrontCharacterPalette(&sender);
  auto field = nameField_.lock();
  if (!field) return;
  if (auto* window = field->window()) window->makeFirstResponder(field.get());
  // The chosen character goes in front of the name.
  field->setSelectedRange(0, 0);
}

void LayoutDetailsCommands::closeApps(CommandSender sender) {
  Track::buttonClick(ButtonName::closeLayoutApps, sourceOf(sender));
  auto apps = closeTargets(list_->selectedApps(), state_->openApps);
  auto actions = context_.actions.lock();
  if (!actions) return;
  AnonymizingReplacements replacements;
  if (context_.bundles)
    replacements = anonymizingReplacementsForApplications(apps, *context_.bundles);
  // The count is taken from the close targets, not from the selection, and tracked only on
  // success.
  const auto count = static_cast<std::int64_t>(apps.size());
  run<rx::Unit>(
      actions->closer().applyCloseBehavior(apps),
      [count](const rx::Unit&) { Track::closedLayoutApps(count); }, "details.closeApps_000",
      std::move(replacements));
}

void LayoutDetailsCommands::restoreApps(CommandSender sender) {
  Track::buttonClick(ButtonName::appRestore, sourceOf(sender));
  auto actions = context_.actions.lock();
  if (!actions) return;
  auto selected = list_->selectedApps();
  AnonymizingReplacements replacements;
  if (context_.bundles) replacements = anonymizingReplacementsForApps(selected, *context_.bundles);
  run<rx::Unit>(actions->restoreApps(std::move(selected)), {}, "details.restoreApps_000",
                std::move(replacements));
}

void LayoutDetailsCommands::removeApps(CommandSender sender) {
  Track::buttonClick(ButtonName::appDelete, sourceOf(sender));
  auto actions = context_.actions.lock();
  if (!state_->layout || !actions) return;
  const auto selected = list_->selectedApps();
  std::vector<IApp> remaining;
  // The layout's order is kept, and each app equal to any selected one is dropped. Selecting
  // nothing stores the same apps again.
  for (const auto& app : state_->layout->apps) {
    if (std::find(selected.begin(), selected.end(), app) == selected.end())
      remaining.push_back(app);
  }
  // Stored anew: the layout moves to the end of the saved list.
  tellIfNotStored(actions->storage()->storeLayout(withApps(*state_->layout, std::move(remaining))),
                  changeMessage(state_->layout->name));
}

void LayoutDetailsCommands::addApp(const toolkit::MenuItem& sender) {
  Track::buttonClick(ButtonName::layoutAdd, ButtonClickSource::button);
  // Needs a menu item carrying an application; an item without one, or with an empty pointer, does
  // nothing.
  const auto* application = sender.represented<winsys::ApplicationPtr>();
  auto actions = context_.actions.lock();
  if (!state_->layout || !application || !*application || !actions) return;
  // replaceOrAppendApp decides whether the captured app takes the place of a matching entry or
  // goes at the end.
  const IApp captured = iapp::fromApplication(**application, context_.addons.get());
  tellIfNotStored(
      actions->storage()->storeReplacedLayout(
          state_->layout->name,
          withApps(*state_->layout, replaceOrAppendApp(state_->layout->apps, captured))),
      changeMessage(state_->layout->name));
}

void LayoutDetailsCommands::renameLayout() {
  Track::buttonClick(ButtonName::layoutRename, ButtonClickSource::mainWindow);
  auto field = nameField_.lock();
  if (!field) return;
  const std::string newName = field->stringValue();
  auto actions = context_.actions.lock();
  if (!state_->layout || !actions) return;
  const Layout current = *state_->layout;

  // Both the new and the old name are anonymized in error reports.
  AnonymizingReplacements replacements{{newName, "LAYOUT_NEW_NAME"}, {current.name, "LAYOUT_NAME"}};
  if (context_.bundles) {
    auto apps = anonymizingReplacementsForApps(current.apps, *context_.bundles);
    replacements.insert(replacements.end(), apps.begin(), apps.end());
  }
  std::weak_ptr<LayoutDetailsCommands> weak = weak_from_this();
  std::weak_ptr<Actions> weakActions = actions;
  actions->isLayoutNameAvailable(newName)
      .subscribe(
          [weak, weakActions, current, newName](bool available) {
            auto s = weak.lock();
            // A name that is not available puts the current name back in the field, and nothing is
            // stored.
            if (!available) {
              if (auto f = s ? s->nameField_.lock() : nullptr) f->setStringValue(current.name);
              return;
            }
            if (newName == current.name) return;
            // The rename is published before the blank check, so subscribers hear of a blank name
            // that is then never stored.
            if (s) s->renameSubject_.onNext(LayoutRename{current.name, newName});
            if (base::isBlank(newName)) return;
            if (auto a = weakActions.lock()) {
              Layout renamed = current;
              renamed.name = newName;
              // Stored under the old name, so the saved layout is replaced by its renamed copy;
              // any failure is shown on the pane's window.
              const base::Status stored = a->storage()->storeReplacedLayout(current.name, renamed);
              if (s) s->tellIfNotStored(stored, "The new name \"" + newName + "\" was not stored");
            }
          },
          [replacements](const base::Error& error) {
            Track::errorWithLocation(error, "details.rename_000", replacements);
          })
      .disposed(disposeBag_);
}

}  // namespace wendrix
