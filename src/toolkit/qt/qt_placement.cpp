/*
 * Places a popup of a given size beside an anchor rectangle: first at the asked side, then flipped
 * to the opposite side when it would leave the free area of the anchor's screen, then pushed
 * inside that area.
 */
#include "toolkit/qt/qt_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace toolkit::qt {

// Example: anchor (100,50) 100×30, size 60×40, maxY gives x = 149 − 30 = 119 and y = 79 + 1 = 80.
QPoint placeBeside(const QRect& anchor, QSize size, RectEdge edge) {
  QPoint at = anchor.bottomLeft();
  switch (edge) {
    case RectEdge::minX:
      at = {anchor.left() - size.width(), anchor.top()};
      break;
    case RectEdge::maxX:
      at = {anchor.right() + 1, anchor.top()};
      break;
    case RectEdge::minY:
      at = {anchor.center().x() - size.width() / 2, anchor.top() - size.height()};
      break;
    case RectEdge::maxY:
      at = {anchor.center().x() - size.width() / 2, anchor.bottom() + 1};
      break;
  }
  // Without any screen, the point is returned without flipping or clamping.
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return at;
  const QRect area = screen->availableGeometry();
  switch (edge) {
    case RectEdge::maxY:
      if (at.y() + size.height() > area.bottom() + 1) at.setY(anchor.top() - size.height());
      break;
    case RectEdge::minY:
      if (at.y() < area.top()) at.setY(anchor.bottom() + 1);
      break;
    case RectEdge::maxX:
      if (at.x() + size.width() > area.right() + 1) at.setX(anchor.left() - size.width());
      break;
    case RectEdge::minX:
      if (at.x() < area.left()) at.setX(anchor.right() + 1);
      break;
  }
  // The max keeps clamp's bounds ordered when the popup is wider or taller than the area, pinning
  // it to the left or top edge.
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  return at;
}

}  // namespace toolkit::qt
