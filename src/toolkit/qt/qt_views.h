#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "toolkit/application.h"
#include "toolkit/view.h"

namespace toolkit::qt {

class MirrorImpl;
class ViewMirror;

// Which Qt widget shows which view, for placing popovers and menus; and the
// mirrors the model no longer shows, kept until the next turn of Qt's loop.
class WidgetRegistry {
 public:
  WidgetRegistry();
  ~WidgetRegistry();
  WidgetRegistry(const WidgetRegistry&) = delete;
  WidgetRegistry& operator=(const WidgetRegistry&) = delete;

  QWidget* widgetFor(const View* view) const {
    auto it = widgets_.find(view);
    return it == widgets_.end() ? nullptr : it->second;
  }
  void add(const View* view, QWidget* widget) { widgets_[view] = widget; }
  // Forgets `view` when `widget` is the one showing it.
  void remove(const View* view, const QWidget* widget);

  // A mirror the model no longer shows: it stops following its view at
  // once, hides, and is destroyed on the next turn of Qt's loop. A user's
  // action (a click, the focus leaving a field) can make the model drop the
  // very view whose widget Qt is still delivering that event to.
  void dropLater(std::unique_ptr<ViewMirror> mirror);

 private:
  std::map<const View*, QWidget*> widgets_;
  std::vector<std::unique_ptr<ViewMirror>> dropped_;
  // Owns the deferred call, so none outlives the registry.
  std::unique_ptr<QObject> context_;
};

// A Qt widget that shows one view and, through child mirrors, its subviews:
// a line edit or label for a text field, a push button or check box, a
// combo box, a row of tool buttons for a segmented control, a list for an
// outline view, a one-chord recorder... Model changes are applied with Qt's
// signals blocked; the user's input reaches the model through its `user…`
// entry points, so callbacks meant for the user never fire for the
// program's changes.
class ViewMirror {
 public:
  ViewMirror(Application& application, WidgetRegistry& registry, std::shared_ptr<View> view,
             QWidget* parent);
  ~ViewMirror();
  ViewMirror(const ViewMirror&) = delete;
  ViewMirror& operator=(const ViewMirror&) = delete;

  QWidget* widget() const { return widget_.data(); }
  View& view() const { return *view_; }

  // Stops following the view, here and in the mirrors below; the widgets
  // stay as they are until the mirror is destroyed.
  void detach();

 private:
  void sync();
  void syncChildren();

  Application& application_;
  WidgetRegistry& registry_;
  std::shared_ptr<View> view_;
  // Deleted with the mirror, unless Qt deleted it first (with its parent, or
  // a list its row).
  QPointer<QWidget> widget_;
  std::unique_ptr<MirrorImpl> impl_;
  std::vector<std::unique_ptr<ViewMirror>> children_;
  Signal<>::Id connection_ = 0;
};

}  // namespace toolkit::qt
