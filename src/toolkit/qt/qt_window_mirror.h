#pragma once

#include <memory>

#include "toolkit/application.h"
#include "toolkit/qt/qt_views.h"
#include "toolkit/window.h"

class QWidget;

namespace toolkit::qt {

// Shows a toolkit window as a top-level Qt window, with its sheets as
// window-modal dialogs, for as long as the mirror lives.
class WindowMirror {
 public:
  WindowMirror(Application& application, WidgetRegistry& registry, Window& window);
  ~WindowMirror();
  WindowMirror(const WindowMirror&) = delete;
  WindowMirror& operator=(const WindowMirror&) = delete;

  QWidget* widget() const;
  // The dialog of the open sheet, or null.
  QWidget* sheetWidget() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit::qt
