#include "toolkit/qt/qt_window_level.h"

#include <QWidget>
#include <QWindow>

namespace toolkit::qt {

void setStaysOnTop(QWidget& window, bool onTop) {
  Qt::WindowFlags flags = window.windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
  if (flags == window.windowFlags()) return;
  // A window made anew is activated by the desktop after it shows again;
  // while a menu is open (the tray menu floats the window and puts it back
  // as it opens) Qt ignores that activation, and the window stays inactive
  // in its eyes: focus moves in it without focus events, and a field never
  // hears that its editing ended. The native window changes its state in
  // place instead.
  window.overrideWindowFlags(flags);
  if (QWindow* handle = window.windowHandle()) handle->setFlags(flags);
}

}  // namespace toolkit::qt
