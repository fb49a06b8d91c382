#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include "toolkit/geometry.h"

namespace toolkit::qt {

// Where a window of `size` goes at the `edge` side of `anchor` (in global
// coordinates): on the anchor's screen, on the other side of the anchor when
// its side has no room, and moved sideways within the screen.
QPoint placeBeside(const QRect& anchor, QSize size, RectEdge edge);

}  // namespace toolkit::qt
