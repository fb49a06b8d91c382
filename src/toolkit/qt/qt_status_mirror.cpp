#include "toolkit/qt/qt_status_mirror.h"

#include <QCursor>
#include <QSystemTrayIcon>
#include <QTimer>
#include <string>

#include "toolkit/qt/qt_fallback_window.h"
#include "toolkit/qt/qt_images.h"
#include "toolkit/qt/qt_text.h"
#include "toolkit/qt/qt_tray_watch.h"

namespace toolkit::qt {

class StatusMirror::Impl {
 public:
  Impl(const Application& application, StatusItem& item) : application_(application), item_(item) {
    // The tray icon always exists: Qt embeds it as soon as a tray is there.
    tray_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this] {
      publishFrame();
      item_.userClick();
    });
    trayWatch_ = std::make_unique<TrayWatch>(
        [this](bool present) { present ? trayAppeared() : trayVanished(); });
    // The display's own word first: Qt may not have seen a tray go yet.
    if (!(trayWatch_->watching() ? trayWatch_->present()
                                 : QSystemTrayIcon::isSystemTrayAvailable()))
      makeFallback();
    connection_ = item_.changed.connect([this] { sync(); });
    sync();
    // The tray embeds the icon a moment after it is shown, and says nothing:
    // look where it went once it had the time.
    QTimer::singleShot(500, &context_, [this] { publishFrame(); });
  }
  ~Impl() { item_.changed.disconnect(connection_); }

  QWidget* fallback() const { return fallback_.get(); }
  QRect menuAnchor() {
    // The tray host may have moved the icon since it was last told.
    publishFrame();
    if (fallback_) return fallback_->screenGeometry();
    if (!tray_->geometry().isEmpty()) return tray_->geometry();
    return {QCursor::pos(), QSize(1, 1)};
  }

 private:
  void makeFallback() {
    fallback_ = std::make_unique<FallbackWindow>([this] {
      publishFrame();
      item_.userClick();
    });
  }

  void trayAppeared() {
    if (!fallback_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    fallback_.reset();
    sync();
    QTimer::singleShot(500, &context_, [this] { publishFrame(); });
  }

  void trayVanished() {
    if (fallback_) return;
    makeFallback();
    sync();
  }

  // Tells the model where the icon is on screen, when that is known.
  void publishFrame() {
    const QRect r = fallback_ ? fallback_->screenGeometry() : tray_->geometry();
    if (r.isEmpty()) return;
    item_.setScreenFrame({{static_cast<double>(r.x()), static_cast<double>(r.y())},
                          {static_cast<double>(r.width()), static_cast<double>(r.height())}});
  }

  void sync() {
    const QIcon icon = item_.image() ? iconFor(application_, *item_.image()) : QIcon();
    tray_->setIcon(icon);
    tray_->setToolTip(toolTipText(item_.toolTip()));
    tray_->setVisible(item_.isVisible() && !icon.isNull());
    if (fallback_) {
      fallback_->setIcon(icon);
      fallback_->setButtonToolTip(toolTipText(item_.toolTip()));
      fallback_->setVisible(item_.isVisible());
    }
    publishFrame();
  }

  const Application& application_;
  StatusItem& item_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<FallbackWindow> fallback_;
  std::unique_ptr<TrayWatch> trayWatch_;
  // Owns the deferred calls, so none outlives the mirror.
  QObject context_;
  Signal<>::Id connection_ = 0;
};

StatusMirror::StatusMirror(const Application& application, StatusItem& item)
    : impl_(std::make_unique<Impl>(application, item)) {}

StatusMirror::~StatusMirror() = default;

QWidget* StatusMirror::fallback() const {
  return impl_->fallback();
}

QRect StatusMirror::menuAnchor() {
  return impl_->menuAnchor();
}

}  // namespace toolkit::qt
