/*
 * Provides Qt widgets that pass user input to their model views instead of acting on it
 * themselves. ListWidget turns clicks, arrow keys, typed text and right clicks into OutlineView
 * calls, and it marks the model's selected row as Qt's current row. RecorderWidget hands key
 * presses to a ShortcutRecorder, and LayerWidget paints a view's layer style. chordText and
 * colorOf turn key chords and colours by meaning into what Qt shows.
 */
#include "toolkit/qt/qt_view_widgets.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "platform/keyboard/linux/key_table.h"
#include "toolkit/menu.h"
#include "toolkit/qt/qt_keys.h"

namespace toolkit::qt {
namespace {

// The stored modifier numbering of a Qt event's modifiers.
std::uint64_t modifierFlags(Qt::KeyboardModifiers mods) {
  // Ctrl maps to the command mask, not the control mask, and Shift and Alt map to the shift and
  // option masks; other modifiers are dropped. For example, Ctrl+Shift gives kCommandKeyMask |
  // kShiftKeyMask.
  std::uint64_t flags = 0;
  if (mods & Qt::ControlModifier) flags |= kCommandKeyMask;
  if (mods & Qt::ShiftModifier) flags |= kShiftKeyMask;
  if (mods & Qt::AltModifier) flags |= kOptionKeyMask;
  return flags;
}

}  // namespace

ListWidget::ListWidget(OutlineView& view, QWidget* parent) : QListWidget(parent), view_(view) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Cells are as wide as the list.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

void ListWidget::mousePressEvent(QMouseEvent* event) {
  // The base handler is never called, so Qt does not select anything itself; only left clicks
  // reach the model.
  if (event->button() != Qt::LeftButton) return;
  const int row = indexAt(event->position().toPoint()).row();
  // Below the last row, indexAt gives an invalid index whose row is -1.
  if (row < 0) {
    view_.userClickEmpty();
  } else {
    view_.userClickRow(static_cast<std::size_t>(row),
                       event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier));
  }
}

void ListWidget::focusInEvent(QFocusEvent* event) {
  QListWidget::focusInEvent(event);
  // Runs after the base handler, which may have made a row current, and puts the current row back
  // on the model's selection without scrolling.
  showSelectedAsCurrent(false);
}

void ListWidget::contextMenuEvent(QContextMenuEvent* event) {
  // Maps the event's point from viewport coordinates to the list's own coordinates before handing
  // it to the model.
  const QPoint pos = viewport()->mapTo(this, event->pos());
  view_.userRightClick({static_cast<double>(pos.x()), static_cast<double>(pos.y())});
}

void ListWidget::keyPressEvent(QKeyEvent* event) {
  // Typed text goes to the model first, lowercased; when the model takes it, nothing else happens.
  const QString typed = event->text().toLower();
  if (!typed.isEmpty() && view_.userKeyDown(typed.toStdString(), modifierFlags(event->modifiers())))
    return;
  // Up and down move the selection as clicks would.
  const int row = view_.selectedRow();
  // With nothing selected, row is -1: Up does nothing, and for Down the cast wraps -1 + 1 to 0, so
  // Down picks the first row of a list that has rows. Other keys do nothing because the base
  // handler is not called.
  if (event->key() == Qt::Key_Up && row > 0) {
    view_.userClickRow(static_cast<std::size_t>(row) - 1);
  } else if (event->key() == Qt::Key_Down &&
             static_cast<std::size_t>(row) + 1 < view_.numberOfRows()) {
    view_.userClickRow(static_cast<std::size_t>(row) + 1);
  }
}

void ListWidget::showSelectedAsCurrent(bool scroll) {
  // A new current row scrolls into view only while the list scrolls by itself.
  const bool scrolls = hasAutoScroll();
  // Auto scroll is off while the current index moves unless `scroll` is asked, and it is restored
  // afterwards.
  setAutoScroll(scroll && scrolls);
  const int row = view_.selectedRow();
  // A selected row beyond the items the list holds leaves no current row.
  if (row >= 0 && row < count()) {
    // NoUpdate moves only the current index and leaves the selection as the model set it.
    selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
  } else {
    selectionModel()->clearCurrentIndex();
  }
  setAutoScroll(scrolls);
}

void ListWidget::layOutScrolledTo(int value) {
  // The scroll range follows the rows once they are laid out.
  executeDelayedItemsLayout();
  if (verticalScrollBar()->value() != value) verticalScrollBar()->setValue(value);
}

RecorderWidget::RecorderWidget(ShortcutRecorder& recorder, QWidget* parent)
    : QLineEdit(parent), recorder_(recorder) {
  setReadOnly(true);
  setPlaceholderText("Record Shortcut");
}

void RecorderWidget::keyPressEvent(QKeyEvent* event) {
  // Both keys record no chord, which clears the one shown.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Backspace) {
    recorder_.userRecord(std::nullopt);
    return;
  }
  // Keys that give no chord are ignored, and QLineEdit never sees any key, so the read-only text
  // changes only through the model.
  if (auto chord = chordForKeyEvent(*event)) recorder_.userRecord(chord);
}

void LayerWidget::paintEvent(QPaintEvent*) {
  const LayerStyle& layer = view_.layer();
  // Nothing is painted when there is neither a background nor a visible border.
  if (layer.backgroundColor == Color::clear &&
      (layer.borderWidth <= 0 || layer.borderColor == Color::clear))
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen strokes centred on its path, so insetting by half the border width keeps the stroke
  // inside. For example, a border width of 2 on a 100x40 widget gives a 98x38 rect.
  const double inset = layer.borderWidth / 2;
  const QRectF rect = QRectF(this->rect()).adjusted(inset, inset, -inset, -inset);
  // A clear background gives a transparent brush, so only the border shows.
  painter.setBrush(colorOf(layer.backgroundColor, palette()));
  if (layer.borderWidth > 0 && layer.borderColor != Color::clear) {
    painter.setPen(QPen(colorOf(layer.borderColor, palette()), layer.borderWidth));
  } else {
    painter.setPen(Qt::NoPen);
  }
  // The radius is capped at half the shorter side. For example, a corner radius of 30 on a 98x38
  // rect gives 19, which makes the short ends fully round.
  const double radius = std::min({layer.cornerRadius, rect.width() / 2, rect.height() / 2});
  painter.drawRoundedRect(rect, radius, radius);
}

QString chordText(const std::optional<KeyChord>& chord) {
  if (!chord) return {};
  QString out;
  // Both the command and control masks are written as Ctrl, and the prefixes always come in the
  // order Ctrl, Alt, Shift.
  if (chord->modifierFlags & (kCommandKeyMask | kControlKeyMask)) out += "Ctrl+";
  if (chord->modifierFlags & kOptionKeyMask) out += "Alt+";
  if (chord->modifierFlags & kShiftKeyMask) out += "Shift+";
  const auto keysym = platform::keys::keysymForKeyCode(chord->keyCode);
  // Printable keys by their character; others by their key code.
  if (keysym && *keysym >= 0x21 && *keysym <= 0x7e)
    return out + QChar(static_cast<char>(*keysym)).toUpper();
  return out + QString("#%1").arg(chord->keyCode);
}

QColor colorOf(Color color, const QPalette& palette) {
  // Works on a copy and changes only the alpha, so the palette's colour itself is untouched.
  auto faded = [](QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
  };
  switch (color) {
    case Color::clear:
      return Qt::transparent;
    case Color::label:
      return palette.color(QPalette::WindowText);
    case Color::secondaryLabel:
      return faded(palette.color(QPalette::WindowText), 0.55);
    case Color::tertiaryLabel:
      return faded(palette.color(QPalette::WindowText), 0.3);
    case Color::separator:
      return palette.color(QPalette::Mid);
    case Color::disabledControlText:
      return palette.color(QPalette::Disabled, QPalette::WindowText);
    case Color::windowBackground:
      return palette.color(QPalette::Window);
  }
  // Reached only for a value outside the enumerators handled above.
  return Qt::transparent;
}

}  // namespace toolkit::qt
