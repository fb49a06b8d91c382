#pragma once

// The Qt widgets of the kinds of view that need one of their own: a list
// whose selection only the model changes, a one-chord recorder, and a plain
// view that draws its layer.

#include <QColor>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QString>
#include <QWidget>
#include <optional>

#include "toolkit/controls.h"
#include "toolkit/outline_view.h"
#include "toolkit/view.h"

namespace toolkit::qt {

// A list whose selection only the model changes: a click asks the model,
// which selects (or, on empty space, deselects) and tells the mirror.
class ListWidget final : public QListWidget {
 public:
  ListWidget(OutlineView& view, QWidget* parent);

  // The selected row is the current one; none when nothing is selected.
  // With `scroll`, the list scrolls to show it.
  void showSelectedAsCurrent(bool scroll);
  // Lays changed rows out at once, so that a click Qt is still delivering
  // finds the row under it, and scrolls back to `value` when the change
  // moved the list.
  void layOutScrolledTo(int value);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent*) override {}
  // Qt makes the first row current when the list takes the focus, which
  // draws it as chosen; only the model's selection shows.
  void focusInEvent(QFocusEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  OutlineView& view_;
};

// A field that records one chord: the next key press with a key the table
// knows ends recording with that chord; Escape or Backspace clears.
class RecorderWidget final : public QLineEdit {
 public:
  RecorderWidget(ShortcutRecorder& recorder, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ShortcutRecorder& recorder_;
};

// A plain view: draws its layer (background, border, rounded corners).
class LayerWidget final : public QWidget {
 public:
  LayerWidget(const View& view, QWidget* parent) : QWidget(parent), view_(view) {}

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const View& view_;
};

// How a chord is written: "Ctrl+Alt+Shift+N", or the key code for a key
// without a printable character.
QString chordText(const std::optional<KeyChord>& chord);

// The palette's shade of a colour by meaning.
QColor colorOf(Color color, const QPalette& palette);

}  // namespace toolkit::qt
