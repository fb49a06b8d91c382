#pragma once

#include <map>
#include <memory>

#include "toolkit/application.h"
#include "toolkit/qt/qt_views.h"

class QObject;
class QWidget;

namespace toolkit::qt {

class AlertDialog;
class CharacterPalette;
class MenuMirror;
class PopoverMirror;
class StatusMirror;
class WindowMirror;

// Shows a toolkit application on Qt Widgets: each window as a top-level
// widget (its sheets as window-modal dialogs opened without blocking), each
// status item as a tray icon (or, without a tray, a small always-on-top
// window that opens the same menu), popovers as popup windows at their
// anchor, popped-up menus as QMenus, the character picker as a popup grid of
// emoji under the control that asked for it; modal alerts run as dialogs,
// alerts shown on their own are dialogs of no window, and terminating ends
// Qt's loop. Needs the QApplication; make it after the
// application's windows may exist, and keep it for the program's life.
class QtBackend {
 public:
  explicit QtBackend(Application& application);
  ~QtBackend();
  QtBackend(const QtBackend&) = delete;
  QtBackend& operator=(const QtBackend&) = delete;

  // The widget showing a window or a view, or null (for tests and screenshots).
  QWidget* widgetFor(const Window& window) const;
  QWidget* widgetFor(const View* view) const { return registry_.widgetFor(view); }
  // The widget of the open sheet of a window, or null.
  QWidget* sheetWidget(const Window& window) const;
  // The dialog of an alert shown on its own, or null.
  QWidget* alertWidget(const Alert& alert) const;
  // The popup widget of a shown popover, or null.
  QWidget* popoverWidget(const Popover& popover) const;
  // The QMenu last popped up for `menu`, or null.
  QWidget* menuWidget(const Menu& menu) const;
  // The fallback window of a status item shown without a tray, or null.
  QWidget* statusFallbackWidget(const StatusItem& item) const;
  // The character picker once it was asked for, or null.
  QWidget* characterPaletteWidget() const;

 private:
  void addWindow(Window& window);
  void showMenu(Menu& menu, const View* view, Point location);
  void showCharacterPalette(const View* anchor);
  void showAlert(Alert& alert);
  void dropAlert(const Alert& alert);
  // The menu mirror of `menu`, made on first use.
  MenuMirror& mirrorOf(Menu& menu);

  Application& application_;
  WidgetRegistry registry_;
  std::map<const Window*, std::unique_ptr<WindowMirror>> windows_;
  std::map<const StatusItem*, std::unique_ptr<StatusMirror>> statusItems_;
  std::map<const Popover*, std::unique_ptr<PopoverMirror>> popovers_;
  // Popover windows closed by Qt, destroyed on the next turn of the loop.
  std::vector<std::unique_ptr<PopoverMirror>> closing_;
  // Owns the deferred calls, so none outlives the backend.
  std::unique_ptr<QObject> context_;
  std::map<const Menu*, std::unique_ptr<MenuMirror>> menus_;
  std::unique_ptr<CharacterPalette> characterPalette_;
  // Alerts shown on their own: top-level dialogs of no window.
  std::map<const Alert*, std::unique_ptr<AlertDialog>> alerts_;
  std::vector<std::pair<Signal<Window&>*, Signal<Window&>::Id>> windowConnections_;
  Signal<StatusItem&>::Id statusConnection_ = 0;
  Signal<Popover&>::Id popoverShownConnection_ = 0;
  Signal<Popover&>::Id popoverClosedConnection_ = 0;
  Signal<Menu&, const View*, Point>::Id menuConnection_ = 0;
  Signal<const View*>::Id characterPaletteConnection_ = 0;
  Signal<Alert&>::Id alertShownConnection_ = 0;
  Signal<Alert&>::Id alertEndedConnection_ = 0;
};

}  // namespace toolkit::qt
