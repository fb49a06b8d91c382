#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

class QIcon;
class QString;
class QToolButton;

namespace toolkit::qt {

// Stands in for a tray icon where the desktop has no tray: a small window
// with the icon's button at the top right corner of the screen, kept above
// other windows. On X it is a dock window that reserves its own height at
// the top of the screen, so that maximized windows stop short of it instead
// of lying under it. It is on every virtual desktop (sticky), as a tray is.
class FallbackWindow final : public QWidget {
 public:
  explicit FallbackWindow(std::function<void()> clicked);

  void setIcon(const QIcon& icon);
  void setButtonToolTip(const QString& toolTip);
  // Where the window is on screen, as the X server has it: Qt's own idea
  // can be stale after the window manager took the window in (under openbox
  // it stays at the corner of the frame the window was put in).
  QRect screenGeometry() const;

 protected:
  void showEvent(QShowEvent* event) override;
  // Asks again when the window manager puts the window on one desktop:
  // shown again soon after it was hidden, it may take the window in before
  // it has forgotten the hidden one, and so miss the properties.
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void reserveStrip();
  // Asks for the window on every desktop: as properties before it is mapped
  // (a window manager drops them when the window is withdrawn), and as
  // requests to the window manager once it manages the window.
  void stayOnEveryDesktop();

  QToolButton* button_;
  // Requests made since the window was last shown, so that a window manager
  // that refuses is not asked for ever.
  int asked_ = 0;
};

}  // namespace toolkit::qt
