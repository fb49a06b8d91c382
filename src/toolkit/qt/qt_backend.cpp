/*
 * Connects the application model to Qt widgets. For each window, status item, shown popover,
 * popped-up menu and shown alert, it keeps a mirror keyed by the model object's address, creating
 * it when the model's signal fires and removing it on the matching close or end signal where one
 * is connected. It also installs the model's terminate handler and modal runner, and forwards Qt's
 * application-state changes as activation. The constructor mirrors what already exists before
 * connecting for later additions. The destructor disconnects every signal and clears the runner
 * and handler before destroying the mirrors. The *Widget accessors return null for objects without
 * a mirror.
 */
#include "toolkit/qt/qt_backend.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <algorithm>

#include "toolkit/qt/qt_character_palette.h"
#include "toolkit/qt/qt_dialogs.h"
#include "toolkit/qt/qt_menu.h"
#include "toolkit/qt/qt_placement.h"
#include "toolkit/qt/qt_popover_mirror.h"
#include "toolkit/qt/qt_status_mirror.h"
#include "toolkit/qt/qt_window_mirror.h"

namespace toolkit::qt {

QtBackend::QtBackend(Application& application)
    : application_(application), context_(std::make_unique<QObject>()) {
  // Closing the last window does not end the event loop; the terminate handler ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  application_.setTerminateHandler([] {
    // Queued, so the exit happens once control returns to the event loop rather than inside the
    // model's call.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  });
  application_.setModalRunner([this](Alert& alert) {
    // Abort is returned if the dialog closes without calling back.
    ModalResponse response = kModalResponseAbort;
    AlertDialog dialog(application_, registry_, alert, nullptr,
                       [&](ModalResponse r) { response = r; });
    // exec blocks in a nested loop until the dialog closes; the callback writes response by
    // reference, and response outlives the dialog.
    dialog.exec();
    return response;
  });
  // The program is active while one of its windows has the focus.
  QObject::connect(qApp, &QGuiApplication::applicationStateChanged, context_.get(),
                   [this](Qt::ApplicationState state) {
                     // Every state other than active resigns.
                     if (state == Qt::ApplicationActive)
                       application_.becomeActive();
                     else
                       application_.resignActive();
                   });
  // Windows that already exist are mirrored first; addWindow replaces any mirror already held for
  // the same window.
  for (Window* window : application_.windows())
    addWindow(*window);
  windowConnections_.push_back(
      {&application_.windowAdded,
       application_.windowAdded.connect([this](Window& w) { addWindow(w); })});
  windowConnections_.push_back(
      {&application_.windowRemoved,
       application_.windowRemoved.connect([this](Window& w) { windows_.erase(&w); })});
  for (const auto& item : application_.statusItems())
    statusItems_[item.get()] = std::make_unique<StatusMirror>(application_, *item);
  statusConnection_ = application_.statusItemAdded.connect([this](StatusItem& item) {
    statusItems_[&item] = std::make_unique<StatusMirror>(application_, item);
  });
  popoverShownConnection_ = application_.popoverShown.connect([this](Popover& popover) {
    // Showing the same popover again replaces its mirror.
    popovers_[&popover] = std::make_unique<PopoverMirror>(application_, registry_, popover);
  });
  popoverClosedConnection_ = application_.popoverClosed.connect([this](Popover& popover) {
    auto it = popovers_.find(&popover);
    // A close for a popover without a mirror is ignored.
    if (it == popovers_.end()) return;
    // Qt may be inside the popup's own hide event: destroy it afterwards
    // (or with the backend, whichever comes first).
    it->second->dismiss();
    closing_.push_back(std::move(it->second));
    popovers_.erase(it);
    // Each close schedules a clear on the next loop turn; with context_ as the receiver, the timer
    // is dropped if context_ is destroyed first.
    QTimer::singleShot(0, context_.get(), [this] { closing_.clear(); });
  });
  menuConnection_ = application_.menuPoppedUp.connect(
      [this](Menu& menu, const View* view, Point location) { showMenu(menu, view, location); });
  characterPaletteConnection_ = application_.characterPaletteOrdered.connect(
      [this](const View* anchor) { showCharacterPalette(anchor); });
  // Alerts already shown get dialogs now, as later ones will through alertShown.
  for (Alert* alert : application_.shownAlerts())
    showAlert(*alert);
  alertShownConnection_ = application_.alertShown.connect([this](Alert& a) { showAlert(a); });
  alertEndedConnection_ = application_.alertEnded.connect([this](Alert& a) { dropAlert(a); });
}

QtBackend::~QtBackend() {
  for (auto& [signal, id] : windowConnections_)
    signal->disconnect(id);
  application_.statusItemAdded.disconnect(statusConnection_);
  application_.popoverShown.disconnect(popoverShownConnection_);
  application_.popoverClosed.disconnect(popoverClosedConnection_);
  application_.menuPoppedUp.disconnect(menuConnection_);
  application_.characterPaletteOrdered.disconnect(characterPaletteConnection_);
  application_.alertShown.disconnect(alertShownConnection_);
  application_.alertEnded.disconnect(alertEndedConnection_);
  application_.setModalRunner(nullptr);
  application_.setTerminateHandler(nullptr);
  // context_ goes first so pending single-shot lambdas that capture this are cancelled before the
  // mirrors are destroyed.
  context_.reset();
  closing_.clear();
  popovers_.clear();
  menus_.clear();
  characterPalette_.reset();
  alerts_.clear();
  windows_.clear();
  statusItems_.clear();
}

void QtBackend::addWindow(Window& window) {
  windows_[&window] = std::make_unique<WindowMirror>(application_, registry_, window);
}

MenuMirror& QtBackend::mirrorOf(Menu& menu) {
  // Mirrors of menus nobody else holds any more go.
  std::erase_if(menus_, [&](const auto& entry) {
    return entry.first != &menu && entry.second->menu().use_count() == 1 &&
           !entry.second->qmenu()->isVisible();
  });
  auto& slot = menus_[&menu];
  // shared_from_this requires the menu to be owned by a shared_ptr.
  if (!slot) slot = std::make_unique<MenuMirror>(application_, menu.shared_from_this());
  return *slot;
}

void QtBackend::showMenu(Menu& menu, const View* view, Point location) {
  MenuMirror& mirror = mirrorOf(menu);
  // With a registered widget for the view, the location is taken in that widget's coordinates and
  // mapped to global ones.
  if (QWidget* host = registry_.widgetFor(view)) {
    mirror.popup(
        host->mapToGlobal(QPoint(static_cast<int>(location.x), static_cast<int>(location.y))));
    return;
  }
  for (const auto& [item, status] : statusItems_) {
    // Otherwise, when the view is a status item's button, the menu opens beside that status
    // mirror's anchor.
    if (item->button().get() == view) {
      mirror.popupBeside(status->menuAnchor());
      return;
    }
  }
  // Failing both, the menu opens at the mouse cursor.
  mirror.popup(QCursor::pos());
}

void QtBackend::showCharacterPalette(const View* anchor) {
  // The palette is made once and kept until the destructor; picking a character goes back through
  // userChooseCharacter.
  if (!characterPalette_) {
    characterPalette_ = std::make_unique<CharacterPalette>(
        [this](const std::string& character) { application_.userChooseCharacter(character); });
  }
  // Once the caller is done: it may give the focus to a field first.
  std::weak_ptr<const View> weakAnchor =
      anchor ? anchor->weak_from_this() : std::weak_ptr<const View>();
  // The weak pointer cancels the show when the anchor is destroyed before the timer fires;
  // hasAnchor tells no anchor (show at the cursor) apart from one that is gone (skip).
  QTimer::singleShot(0, context_.get(), [this, weakAnchor, hasAnchor = anchor != nullptr] {
    const auto view = weakAnchor.lock();
    if (hasAnchor && !view) return;
    QWidget* host = view ? registry_.widgetFor(view.get()) : nullptr;
    // Without a widget, a 1 by 1 rect at the cursor is the anchor.
    const QRect at = host ? QRect(host->mapToGlobal(QPoint(0, 0)), host->size())
                          : QRect(QCursor::pos(), QSize(1, 1));
    characterPalette_->move(placeBeside(at, characterPalette_->size(), RectEdge::maxY));
    characterPalette_->show();
  });
}

void QtBackend::showAlert(Alert& alert) {
  auto dialog = std::make_unique<AlertDialog>(
      application_, registry_, alert, nullptr,
      [this, &alert](ModalResponse response) { application_.endAlert(alert, response); });
  // Non-modal, unlike the modal runner's exec, so the event loop keeps running normally.
  dialog->setModal(false);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  // Showing the same alert again replaces and destroys the earlier dialog.
  alerts_[&alert] = std::move(dialog);
}

void QtBackend::dropAlert(const Alert& alert) {
  auto it = alerts_.find(&alert);
  if (it == alerts_.end()) return;
  // Answered from its own button, or taken back by the program: Qt may be
  // inside the dialog's click, so it goes on the next turn of the loop.
  it->second->abandon();
  it->second->hide();
  // Ownership passes to Qt's deferred deletion; the map entry is then erased while it holds null.
  it->second.release()->deleteLater();
  alerts_.erase(it);
}

QWidget* QtBackend::alertWidget(const Alert& alert) const {
  auto it = alerts_.find(&alert);
  return it == alerts_.end() ? nullptr : it->second.get();
}

QWidget* QtBackend::characterPaletteWidget() const {
  return characterPalette_.get();
}

QWidget* QtBackend::widgetFor(const Window& window) const {
  auto it = windows_.find(&window);
  return it == windows_.end() ? nullptr : it->second->widget();
}

QWidget* QtBackend::sheetWidget(const Window& window) const {
  auto it = windows_.find(&window);
  return it == windows_.end() ? nullptr : it->second->sheetWidget();
}

QWidget* QtBackend::popoverWidget(const Popover& popover) const {
  auto it = popovers_.find(&popover);
  return it == popovers_.end() ? nullptr : it->second->widget();
}

QWidget* QtBackend::menuWidget(const Menu& menu) const {
  auto it = menus_.find(&menu);
  return it == menus_.end() ? nullptr : it->second->qmenu();
}

QWidget* QtBackend::statusFallbackWidget(const StatusItem& item) const {
  auto it = statusItems_.find(&item);
  return it == statusItems_.end() ? nullptr : it->second->fallback();
}

}  // namespace toolkit::qt
