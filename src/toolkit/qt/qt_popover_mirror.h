#pragma once

#include <memory>

#include "toolkit/application.h"
#include "toolkit/popover.h"
#include "toolkit/qt/qt_views.h"

class QWidget;

namespace toolkit::qt {

// Shows a popover at its anchor while the mirror lives: a popup window
// (closed by Qt on an outside click, which the model then hears) for
// transient popovers, a tool window otherwise.
class PopoverMirror {
 public:
  PopoverMirror(Application& application, WidgetRegistry& registry, Popover& popover);
  ~PopoverMirror();
  PopoverMirror(const PopoverMirror&) = delete;
  PopoverMirror& operator=(const PopoverMirror&) = delete;

  // Hides the window without telling the model (which closed the popover).
  void dismiss();
  QWidget* widget() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace toolkit::qt
