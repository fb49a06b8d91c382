#pragma once

class QWidget;

namespace toolkit::qt {

// Keeps the top-level `window` above normal windows or not, without making
// its native window anew (which QWidget::setWindowFlag does, hiding it).
void setStaysOnTop(QWidget& window, bool onTop);

}  // namespace toolkit::qt
