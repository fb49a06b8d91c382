/*
 * Split and tab view controllers keep their children as shared pointers and put the children's
 * views into a plain container view of their own. A split controller shows every child's view,
 * while a tab controller shows only the selected child's. A child added or selected after the
 * container's view is loaded joins that view at once. Children added or selected before loading
 * are added by loadView. When the container has already appeared and its window is visible, such a
 * child is told to appear with that window's application, which onScreen looks up.
 */
#include "toolkit/containers.h"

#include "toolkit/application.h"
#include "toolkit/window.h"

namespace toolkit {
namespace {

// The application of the window `controller`'s view is shown in, when it is on screen.
Application* onScreen(ViewController& controller) {
  // Without a loaded view there is no window to be on screen in.
  if (!controller.isViewLoaded()) return nullptr;
  Window* window = controller.view()->window();
  // A window that exists but is not visible counts as off screen, so nothing is made to appear.
  return window && window->isVisible() ? &window->application() : nullptr;
}

ViewController* at(const std::vector<std::shared_ptr<ViewController>>& children,
                   std::size_t index) {
  // An index at or past the end gives null instead of reaching outside the vector.
  return index < children.size() ? children[index].get() : nullptr;
}

}  // namespace

void SplitViewController::addChild(const std::shared_ptr<ViewController>& child) {
  if (!child) return;
  children_.push_back(child);
  if (isViewLoaded()) view()->addSubview(child->view());
  // A child is told to appear here only when the container has appeared and sits in a visible
  // window; otherwise this call does not tell it.
  if (!isAppeared()) return;
  if (Application* application = onScreen(*this)) child->appear(*application);
}

ViewController* SplitViewController::child(std::size_t index) const {
  return at(children_, index);
}

// Every child counts as visible, in the order added.
std::vector<ViewController*> SplitViewController::visibleChildren() const {
  std::vector<ViewController*> out;
  for (const auto& child : children_)
    out.push_back(child.get());
  return out;
}

void SplitViewController::loadView() {
  setView(std::make_shared<View>());
  for (auto& child : children_)
    view()->addSubview(child->view());
}

void TabViewController::addChild(std::shared_ptr<ViewController> child) {
  if (!child) return;
  children_.push_back(std::move(child));
  // Only the first child added selects itself (index 0); later ones leave the selection as it is.
  if (selected_ < 0) setSelectedTabIndex(0);
}

ViewController* TabViewController::child(std::size_t index) const {
  return at(children_, index);
}

void TabViewController::setSelectedTabIndex(int index) {
  // With two children, -1, 2 and the current index all return unchanged, so the shown child is
  // never made to disappear and reappear.
  if (index < 0 || static_cast<std::size_t>(index) >= children_.size() || index == selected_)
    return;
  // The old child is dismissed before selected_ changes, since selectedChild reads selected_.
  if (auto* old = selectedChild()) {
    old->disappear();
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  selected_ = index;
  // Before the view is loaded only the index changes; loadView shows the selected child later.
  if (isViewLoaded()) showSelected();
}

ViewController* TabViewController::selectedChild() const {
  return selected_ < 0 ? nullptr : child(static_cast<std::size_t>(selected_));
}

std::vector<ViewController*> TabViewController::visibleChildren() const {
  if (auto* shown = selectedChild()) return {shown};
  return {};
}

void TabViewController::loadView() {
  setView(std::make_shared<View>());
  showSelected();
}

void TabViewController::showSelected() {
  auto* shown = selectedChild();
  // With no child selected (selected_ is -1) the container view stays empty.
  if (!shown) return;
  view()->addSubview(shown->view());
  if (!isAppeared()) return;
  if (Application* application = onScreen(*this)) shown->appear(*application);
}

}  // namespace toolkit
