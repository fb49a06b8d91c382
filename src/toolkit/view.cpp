/*
 * Keeps a tree of views in which each parent holds its subviews by shared pointer and each child
 * points back to its parent with a raw pointer; a view finds its window by walking up to the root,
 * whose window is set through `setRootWindow`. Every setter and tree change emits `changed`, and
 * joining or leaving a tree calls `didMoveToWindow` on the whole moved subtree. Controllers make
 * their view on first use and pass appearance down to their visible children.
 */
#include "toolkit/view.h"

#include <algorithm>
#include <unordered_set>

#include "toolkit/application.h"
#include "toolkit/window.h"

namespace toolkit {

// Subviews may outlive this view through other owners, so their back pointers are cleared here.
View::~View() {
  for (auto& child : subviews_)
    child->superview_ = nullptr;
}

void View::setFrame(Rect frame) {
  frame_ = frame;
  changed.emit();
}

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  changed.emit();
}

void View::setAlpha(double alpha) {
  alpha_ = alpha;
  changed.emit();
}

void View::setLayer(LayerStyle layer) {
  layer_ = layer;
  changed.emit();
}

void View::addSubview(std::shared_ptr<View> view) {
  if (!view || view.get() == this) return;
  // A view already here is taken out and appended again, so it moves on top rather than appearing
  // twice.
  view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(std::move(view));
  subviews_.back()->notifyWindowChange();
  changed.emit();
}

void View::removeFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // Keep this view alive while it leaves its parent's list.
  auto self = shared_from_this();
  // A view leaving the window takes the keyboard focus of its subtree with it.
  if (Window* oldWindow = window()) {
    // Focus is inside this subtree when this view lies on the first responder's chain of
    // superviews.
    for (View* v = oldWindow->firstResponder(); v; v = v->superview_) {
      if (v != this) continue;
      oldWindow->makeFirstResponder(nullptr);
      break;
    }
  }
  std::erase_if(parent->subviews_, [this](const auto& child) { return child.get() == this; });
  // Cleared only after `window()` above has walked through it.
  superview_ = nullptr;
  notifyWindowChange();
  parent->changed.emit();
}

void View::setSubviews(std::vector<std::shared_ptr<View>> views) {
  std::erase_if(views, [this](const auto& view) { return !view || view.get() == this; });
  const std::unordered_set<const View*> next = [&] {
    std::unordered_set<const View*> out;
    for (const auto& view : views)
      out.insert(view.get());
    return out;
  }();
  // Kept alive while they leave.
  std::vector<std::shared_ptr<View>> leaving;
  for (const auto& child : subviews_)
    if (!next.contains(child.get())) leaving.push_back(child);
  // A subtree leaving the window takes the keyboard focus with it.
  if (Window* oldWindow = window(); oldWindow && !leaving.empty()) {
    // Stops at the responder's ancestor that is a direct child here; focus is dropped only when
    // that child is not in `next`.
    for (View* v = oldWindow->firstResponder(); v; v = v->superview_) {
      if (v->superview_ != this) continue;
      if (!next.contains(v)) oldWindow->makeFirstResponder(nullptr);
      break;
    }
  }
  for (const auto& child : leaving) {
    child->superview_ = nullptr;
    child->notifyWindowChange();
  }
  std::vector<View*> joining;
  for (const auto& view : views) {
    // Staying children are neither moved nor notified.
    if (view->superview_ == this) continue;
    view->removeFromSuperview();
    view->superview_ = this;
    joining.push_back(view.get());
  }
  // Joiners are notified after the list is replaced, so `didMoveToWindow` sees the final tree.
  subviews_ = std::move(views);
  for (View* view : joining)
    view->notifyWindowChange();
  changed.emit();
}

Window* View::window() const {
  const View* v = this;
  while (v->superview_)
    v = v->superview_;
  return v->rootWindow_;
}

View* View::findByIdentifier(const std::string& identifier) {
  if (identifier_ == identifier) return this;
  for (auto& child : subviews_)
    if (View* found = child->findByIdentifier(identifier)) return found;
  return nullptr;
}

void View::setRootWindow(Window* window) {
  rootWindow_ = window;
  notifyWindowChange();
}

void View::notifyWindowChange() {
  didMoveToWindow();
  for (auto& child : subviews_)
    child->notifyWindowChange();
}

platform::LevelWindow* ViewController::window() {
  return view_ ? view_->window() : nullptr;
}

const std::shared_ptr<View>& ViewController::view() {
  if (!view_) {
    loadView();
    // `viewDidLoad` always runs with a view, even when an override of `loadView` set none.
    if (!view_) view_ = std::make_shared<View>();
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() {
  view_ = std::make_shared<View>();
}

void ViewController::appear(Application& application) {
  view();
  if (appeared_) return;
  appeared_ = true;
  viewDidAppear();
  application.viewControllerDidAppear.emit(*this);
  for (ViewController* child : visibleChildren())
    child->appear(application);
}

void ViewController::disappear() {
  if (!appeared_) return;
  appeared_ = false;
  // Children leave before this controller hears it, the reverse of `appear`.
  for (ViewController* child : visibleChildren())
    child->disappear();
  viewDidDisappear();
}

}  // namespace toolkit
