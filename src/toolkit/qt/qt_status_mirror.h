#pragma once

#include <QRect>
#include <memory>

#include "toolkit/application.h"
#include "toolkit/status_item.h"

class QWidget;

namespace toolkit::qt {

// Shows a status item: a tray icon while the desktop has a tray, else a small
// always-on-top window with the icon. A click on either opens the item's menu.
class StatusMirror {
 public:
  StatusMirror(const Application& application, StatusItem& item);
  ~StatusMirror();
  StatusMirror(const StatusMirror&) = delete;
  StatusMirror& operator=(const StatusMirror&) = delete;

  // The fallback window while there is no tray, else null.
  QWidget* fallback() const;
  // What the item's menu opens beside: the icon in the tray, the fallback
  // window, or the pointer when neither is on screen yet. The item is told
  // where its icon is now, as on a click.
  QRect menuAnchor();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit::qt
