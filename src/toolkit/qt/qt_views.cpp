#include "toolkit/qt/qt_views.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <unordered_map>

#include "toolkit/controls.h"
#include "toolkit/outline_view.h"
#include "toolkit/qt/qt_images.h"
#include "toolkit/qt/qt_text.h"
#include "toolkit/qt/qt_view_widgets.h"

namespace toolkit::qt {
namespace {

QRect rectOf(const Rect& r) {
  return QRect(static_cast<int>(r.origin.x), static_cast<int>(r.origin.y),
               static_cast<int>(r.size.width), static_cast<int>(r.size.height));
}

}  // namespace

// How one kind of view is shown.
class MirrorImpl {
 public:
  virtual ~MirrorImpl() = default;
  // Model to widget.
  virtual void sync() = 0;
  // Stops following the mirrors it keeps of its own (a list's rows).
  virtual void detach() {}
};

namespace {

class PlainImpl final : public MirrorImpl {
 public:
  explicit PlainImpl(QWidget& widget) : widget_(widget) {}
  void sync() override { widget_.update(); }

 private:
  QWidget& widget_;
};

// The application's font at the model font's size and weight.
QFont fontOf(const Font& font) {
  QFont qfont = QApplication::font();
  if (font.pointSize > 0) qfont.setPointSizeF(font.pointSize);
  qfont.setBold(font.bold);
  return qfont;
}

class LabelImpl final : public MirrorImpl {
 public:
  LabelImpl(TextField& model, QLabel& label) : model_(model), label_(label) {}
  void sync() override {
    label_.setTextFormat(Qt::PlainText);
    label_.setText(plainText(model_.stringValue()));
    label_.setFont(fontOf(model_.font()));
    QPalette palette = label_.palette();
    palette.setColor(QPalette::WindowText, colorOf(model_.textColor(), QApplication::palette()));
    label_.setPalette(palette);
  }

 private:
  TextField& model_;
  QLabel& label_;
};

// Escape in a field puts its text back as it was before the user's edit;
// the key goes on to the dialog the field may be in.
class EscapeCancelsEditing final : public QObject {
 public:
  EscapeCancelsEditing(TextField& model, QObject* field) : QObject(field), model_(model) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
      model_.userCancelEditing();
    return false;
  }

 private:
  TextField& model_;
};

class LineEditImpl final : public MirrorImpl {
 public:
  LineEditImpl(TextField& model, QLineEdit& edit) : model_(model), edit_(edit) {
    edit_.installEventFilter(new EscapeCancelsEditing(model_, &edit_));
    // textEdited and editingFinished come from the user only.
    QObject::connect(&edit_, &QLineEdit::textEdited,
                     [this](const QString& t) { model_.userType(t.toStdString()); });
    QObject::connect(&edit_, &QLineEdit::editingFinished, [this] { model_.userEndEditing(); });
  }
  void sync() override {
    QSignalBlocker block(&edit_);
    if (edit_.text().toStdString() != model_.stringValue())
      edit_.setText(plainText(model_.stringValue()));
    edit_.setPlaceholderText(plainText(model_.placeholder()));
    edit_.setFrame(model_.isBezeled());
    // The program's selection, when it set another one (QString counts
    // UTF-16 units, as the model does).
    if (model_.selectedRange() != shownSelection_) {
      shownSelection_ = model_.selectedRange();
      edit_.setSelection(static_cast<int>(shownSelection_.first),
                         static_cast<int>(shownSelection_.second));
    }
  }

 private:
  TextField& model_;
  QLineEdit& edit_;
  std::pair<std::size_t, std::size_t> shownSelection_{0, 0};
};

class ButtonImpl final : public MirrorImpl {
 public:
  ButtonImpl(Application& app, Button& model, QAbstractButton& button)
      : app_(app), model_(model), button_(button) {
    // `clicked` comes from the user (or click()), never from setChecked.
    QObject::connect(&button_, &QAbstractButton::clicked, [this] {
      model_.userClick();
      sync();
    });
  }
  void sync() override {
    QSignalBlocker block(&button_);
    button_.setText(buttonText(model_.title()));
    button_.setEnabled(model_.isEnabled());
    button_.setIcon(model_.image() ? iconFor(app_, *model_.image()) : QIcon());
    if (button_.isCheckable()) button_.setChecked(model_.state() == ControlState::on);
  }

 private:
  Application& app_;
  Button& model_;
  QAbstractButton& button_;
};

class SegmentsImpl final : public MirrorImpl {
 public:
  SegmentsImpl(Application& app, SegmentedControl& model, QWidget& row)
      : app_(app), model_(model), row_(row), layout_(new QHBoxLayout(&row)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
  }
  void sync() override {
    while (buttons_.size() < model_.segmentCount()) {
      auto* button = new QToolButton(&row_);
      button->setCheckable(true);
      const std::size_t index = buttons_.size();
      QObject::connect(button, &QToolButton::clicked, [this, index] {
        model_.userClickSegment(index);
        sync();
      });
      layout_->addWidget(button);
      buttons_.push_back(button);
    }
    while (buttons_.size() > model_.segmentCount()) {
      // Maybe the button whose click asked for fewer segments: it goes once
      // Qt is done with it.
      buttons_.back()->hide();
      buttons_.back()->deleteLater();
      buttons_.pop_back();
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      QSignalBlocker block(buttons_[i]);
      buttons_[i]->setText(buttonText(model_.label(i)));
      buttons_[i]->setIcon(model_.image(i) ? iconFor(app_, *model_.image(i)) : QIcon());
      buttons_[i]->setEnabled(model_.isEnabled(i));
      buttons_[i]->setChecked(model_.selectedSegment() == static_cast<int>(i));
    }
  }

 private:
  Application& app_;
  SegmentedControl& model_;
  QWidget& row_;
  QHBoxLayout* layout_;
  std::vector<QToolButton*> buttons_;
};

class ComboImpl final : public MirrorImpl {
 public:
  ComboImpl(PopUpButton& model, QComboBox& combo) : model_(model), combo_(combo) {
    // `activated` comes from the user only, even for the item already shown.
    QObject::connect(&combo_, &QComboBox::activated,
                     [this](int index) { model_.userChoose(static_cast<std::size_t>(index)); });
  }
  void sync() override {
    QSignalBlocker block(&combo_);
    combo_.clear();
    for (const auto& item : model_.items())
      combo_.addItem(plainText(item.title));
    combo_.setCurrentIndex(model_.indexOfSelectedItem());
  }

 private:
  PopUpButton& model_;
  QComboBox& combo_;
};

class ImageImpl final : public MirrorImpl {
 public:
  ImageImpl(Application& app, ImageView& model, QLabel& label)
      : app_(app), model_(model), label_(label) {}
  void sync() override {
    const auto size = label_.size().isEmpty() ? QSize(16, 16) : label_.size();
    label_.setPixmap(model_.image() ? pixmapFor(app_, *model_.image(), size) : QPixmap());
  }

 private:
  Application& app_;
  ImageView& model_;
  QLabel& label_;
};

class TextViewImpl final : public MirrorImpl {
 public:
  TextViewImpl(TextView& model, QTextEdit& edit) : model_(model), edit_(edit) {}
  void sync() override {
    QSignalBlocker block(&edit_);
    // Laid out as the text metrics measure it: no margin, the model's font,
    // and no scroll bar taking width from text that is read only.
    edit_.document()->setDocumentMargin(0);
    edit_.setFont(fontOf(model_.font()));
    if (edit_.toPlainText().toStdString() != model_.string())
      edit_.setPlainText(plainText(model_.string()));
    edit_.setReadOnly(!model_.isEditable());
    edit_.setVerticalScrollBarPolicy(model_.isEditable() ? Qt::ScrollBarAsNeeded
                                                         : Qt::ScrollBarAlwaysOff);
    edit_.setFrameShape(QFrame::NoFrame);
    edit_.viewport()->setAutoFillBackground(model_.drawsBackground());
    QPalette palette = edit_.palette();
    palette.setColor(QPalette::Base, model_.drawsBackground()
                                         ? QApplication::palette().color(QPalette::Base)
                                         : QColor(Qt::transparent));
    edit_.setPalette(palette);
  }

 private:
  TextView& model_;
  QTextEdit& edit_;
};

class RecorderImpl final : public MirrorImpl {
 public:
  RecorderImpl(ShortcutRecorder& model, RecorderWidget& widget) : model_(model), widget_(widget) {}
  void sync() override {
    widget_.setText(chordText(model_.objectValue()));
    widget_.setEnabled(model_.isEnabled());
  }

 private:
  ShortcutRecorder& model_;
  RecorderWidget& widget_;
};

class StackImpl final : public MirrorImpl {
 public:
  StackImpl(StackView& model, QWidget& widget) : model_(model), widget_(widget) {}
  void sync() override {
    const auto direction = model_.orientation() == StackView::Orientation::horizontal
                               ? QBoxLayout::LeftToRight
                               : QBoxLayout::TopToBottom;
    if (!layout_) {
      layout_ = new QBoxLayout(direction, &widget_);
      layout_->setContentsMargins(0, 0, 0, 0);
    }
    layout_->setDirection(direction);
    layout_->setSpacing(static_cast<int>(model_.spacing()));
  }
  // Puts the arranged subviews' widgets into the layout, in order.
  void arrange(const std::vector<QWidget*>& widgets) {
    sync();
    while (layout_->count() > 0)
      delete layout_->takeAt(0);
    for (QWidget* w : widgets)
      layout_->addWidget(w);
  }
  StackView& model() const { return model_; }

 private:
  StackView& model_;
  QWidget& widget_;
  QBoxLayout* layout_ = nullptr;
};

// For each of the `shown` cells, whether its row stays when the list comes
// to show `next`: the longest run of shown cells still there in the same
// order. The others go, and the new rows come in between.
std::vector<bool> keptRows(const std::vector<View*>& shown, const std::vector<View*>& next) {
  std::unordered_map<const View*, std::size_t> position;
  for (std::size_t i = 0; i < next.size(); ++i)
    if (next[i]) position.emplace(next[i], i);
  // Longest increasing run of new positions (patience sorting): `tails[k]`
  // is the shown row ending the best run of length k + 1 found so far.
  std::vector<std::size_t> tails;
  std::vector<std::ptrdiff_t> before(shown.size(), -1);
  std::vector<std::size_t> at(shown.size(), 0);
  for (std::size_t row = 0; row < shown.size(); ++row) {
    auto found = position.find(shown[row]);
    if (found == position.end()) continue;
    at[row] = found->second;
    auto slot = std::lower_bound(tails.begin(), tails.end(), at[row],
                                 [&](std::size_t tail, std::size_t p) { return at[tail] < p; });
    if (slot != tails.begin()) before[row] = static_cast<std::ptrdiff_t>(*(slot - 1));
    if (slot == tails.end()) {
      tails.push_back(row);
    } else {
      *slot = row;
    }
  }
  std::vector<bool> kept(shown.size(), false);
  for (auto row = tails.empty() ? std::ptrdiff_t(-1) : static_cast<std::ptrdiff_t>(tails.back());
       row >= 0; row = before[static_cast<std::size_t>(row)])
    kept[static_cast<std::size_t>(row)] = true;
  return kept;
}

class ListImpl final : public MirrorImpl {
 public:
  ListImpl(Application& app, WidgetRegistry& registry, OutlineView& model, ListWidget& list)
      : app_(app), registry_(registry), model_(model), list_(list) {}
  void sync() override {
    std::vector<View*> cells;
    cells.reserve(model_.numberOfRows());
    for (std::size_t row = 0; row < model_.numberOfRows(); ++row)
      cells.push_back(model_.viewAtRow(static_cast<int>(row)));
    QSignalBlocker block(&list_);
    if (cells != shownCells_) {
      // The list stays where the user scrolled it, whatever rows changed.
      const int scrolled = list_.verticalScrollBar()->value();
      update(cells);
      list_.layOutScrolledTo(scrolled);
    }
    QItemSelection selection;
    for (std::size_t row : model_.selectedRowIndexes()) {
      if (row >= static_cast<std::size_t>(list_.count())) break;
      const QModelIndex index = list_.model()->index(static_cast<int>(row), 0);
      selection.select(index, index);
    }
    list_.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The list follows the selection to a row of its own, not a reload that
    // kept the selected row where it was.
    const int selected = model_.selectedRow();
    list_.showSelectedAsCurrent(selected != shownSelected_);
    shownSelected_ = selected;
  }
  void detach() override {
    for (auto& row : rows_)
      if (row) row->detach();
  }

 private:
  // Shows `cells` in place of `shownCells_`: the rows of cells still there
  // in the same order stay as they are, with their widgets; the others go,
  // and rows for the new cells come in.
  void update(const std::vector<View*>& cells) {
    const std::vector<bool> kept = keptRows(shownCells_, cells);
    // A click on a row can change the list before Qt has delivered it (the
    // click ends an edit elsewhere, which stores and refreshes the list):
    // the mirrors of rows that go are dropped on the next turn of the loop.
    if (std::find(kept.begin(), kept.end(), true) == kept.end()) {
      list_.clear();
    } else {
      for (std::size_t row = kept.size(); row-- > 0;)
        if (!kept[row]) delete list_.takeItem(static_cast<int>(row));
    }
    std::vector<std::unique_ptr<ViewMirror>> staying;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
      if (kept[row]) {
        staying.push_back(std::move(rows_[row]));
      } else if (rows_[row]) {
        registry_.dropLater(std::move(rows_[row]));
      }
    }
    rows_.clear();
    auto next = staying.begin();
    for (std::size_t row = 0; row < cells.size(); ++row) {
      const Rect rect = model_.rectOfRow(static_cast<int>(row));
      const QSize size(static_cast<int>(rect.size.width), static_cast<int>(rect.size.height));
      if (next != staying.end() && cells[row] && &(*next)->view() == cells[row]) {
        QListWidgetItem* item = list_.item(static_cast<int>(row));
        if (item->sizeHint() != size) item->setSizeHint(size);
        rows_.push_back(std::move(*next++));
        continue;
      }
      auto* item = new QListWidgetItem();
      item->setSizeHint(size);
      list_.insertItem(static_cast<int>(row), item);
      if (!cells[row]) {
        rows_.push_back(nullptr);
        continue;
      }
      // Made inside the list: a widget without a parent would show as a
      // window of its own until the list takes it.
      auto mirror = std::make_unique<ViewMirror>(app_, registry_, cells[row]->shared_from_this(),
                                                 list_.viewport());
      list_.setItemWidget(item, mirror->widget());
      rows_.push_back(std::move(mirror));
    }
    shownCells_ = cells;
  }

  Application& app_;
  WidgetRegistry& registry_;
  OutlineView& model_;
  ListWidget& list_;
  std::vector<View*> shownCells_;
  // One a row, aligned with `shownCells_`; none for a row without a cell.
  std::vector<std::unique_ptr<ViewMirror>> rows_;
  int shownSelected_ = -1;
};

}  // namespace

WidgetRegistry::WidgetRegistry() : context_(std::make_unique<QObject>()) {}

WidgetRegistry::~WidgetRegistry() {
  dropped_.clear();
}

void WidgetRegistry::remove(const View* view, const QWidget* widget) {
  auto it = widgets_.find(view);
  if (it != widgets_.end() && it->second == widget) widgets_.erase(it);
}

void WidgetRegistry::dropLater(std::unique_ptr<ViewMirror> mirror) {
  if (!mirror) return;
  mirror->detach();
  if (QWidget* widget = mirror->widget()) widget->hide();
  if (dropped_.empty()) {
    QTimer::singleShot(0, context_.get(), [this] {
      // Mirrors dropped while these go wait for a turn of their own.
      auto gone = std::move(dropped_);
      dropped_.clear();
    });
  }
  dropped_.push_back(std::move(mirror));
}

ViewMirror::ViewMirror(Application& application, WidgetRegistry& registry,
                       std::shared_ptr<View> view, QWidget* parent)
    : application_(application), registry_(registry), view_(std::move(view)) {
  View& v = *view_;
  if (auto* list = dynamic_cast<OutlineView*>(&v)) {
    auto* w = new ListWidget(*list, parent);
    widget_ = w;
    impl_ = std::make_unique<ListImpl>(application_, registry_, *list, *w);
  } else if (auto* field = dynamic_cast<TextField*>(&v)) {
    if (field->isEditable()) {
      auto* w = new QLineEdit(parent);
      widget_ = w;
      impl_ = std::make_unique<LineEditImpl>(*field, *w);
    } else {
      auto* w = new QLabel(parent);
      widget_ = w;
      impl_ = std::make_unique<LabelImpl>(*field, *w);
    }
  } else if (auto* button = dynamic_cast<Button*>(&v)) {
    QAbstractButton* w = nullptr;
    if (button->type() == Button::Type::checkbox) {
      w = new QCheckBox(parent);
    } else {
      w = new QPushButton(parent);
      w->setCheckable(button->type() == Button::Type::toggle);
    }
    widget_ = w;
    impl_ = std::make_unique<ButtonImpl>(application_, *button, *w);
  } else if (auto* segments = dynamic_cast<SegmentedControl*>(&v)) {
    widget_ = new QWidget(parent);
    impl_ = std::make_unique<SegmentsImpl>(application_, *segments, *widget_);
  } else if (auto* popUp = dynamic_cast<PopUpButton*>(&v)) {
    auto* w = new QComboBox(parent);
    widget_ = w;
    impl_ = std::make_unique<ComboImpl>(*popUp, *w);
  } else if (auto* image = dynamic_cast<ImageView*>(&v)) {
    auto* w = new QLabel(parent);
    widget_ = w;
    impl_ = std::make_unique<ImageImpl>(application_, *image, *w);
  } else if (auto* textView = dynamic_cast<TextView*>(&v)) {
    auto* w = new QTextEdit(parent);
    widget_ = w;
    impl_ = std::make_unique<TextViewImpl>(*textView, *w);
  } else if (auto* recorder = dynamic_cast<ShortcutRecorder*>(&v)) {
    auto* w = new RecorderWidget(*recorder, parent);
    widget_ = w;
    impl_ = std::make_unique<RecorderImpl>(*recorder, *w);
  } else if (auto* stack = dynamic_cast<StackView*>(&v)) {
    widget_ = new QWidget(parent);
    impl_ = std::make_unique<StackImpl>(*stack, *widget_);
  } else {
    widget_ = new LayerWidget(v, parent);
    impl_ = std::make_unique<PlainImpl>(*widget_);
  }
  registry_.add(view_.get(), widget_);
  connection_ = view_->changed.connect([this] { sync(); });
  sync();
}

ViewMirror::~ViewMirror() {
  detach();
  // The widget first, in one step with the widgets of its subviews, while
  // the impls their signals reach are still there.
  delete widget_.data();
  children_.clear();
  impl_.reset();
}

void ViewMirror::detach() {
  if (!connection_) return;
  view_->changed.disconnect(connection_);
  connection_ = 0;
  registry_.remove(view_.get(), widget_);
  for (auto& child : children_)
    child->detach();
  impl_->detach();
}

void ViewMirror::sync() {
  const Rect& frame = view_->frame();
  if (frame.size.width > 0 && frame.size.height > 0) {
    widget_->setGeometry(rectOf(frame));
  } else {
    widget_->move(static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y));
    widget_->adjustSize();
  }
  widget_->setVisible(!view_->isHidden());
  widget_->setWindowOpacity(view_->alpha());
  impl_->sync();
  syncChildren();
}

void ViewMirror::syncChildren() {
  if (dynamic_cast<OutlineView*>(view_.get())) return;  // its rows are the list's items
  // Keep the mirrors of subviews still there, in the model's order.
  std::vector<std::unique_ptr<ViewMirror>> next;
  for (const auto& sub : view_->subviews()) {
    auto it = std::find_if(children_.begin(), children_.end(),
                           [&](const auto& m) { return m && m->view_ == sub; });
    if (it != children_.end()) {
      next.push_back(std::move(*it));
    } else {
      next.push_back(std::make_unique<ViewMirror>(application_, registry_, sub, widget_));
    }
  }
  // The mirrors of subviews gone; maybe of the very control whose action
  // removed them, which Qt is still running.
  for (auto& gone : children_)
    if (gone) registry_.dropLater(std::move(gone));
  children_ = std::move(next);
  if (auto* stack = dynamic_cast<StackImpl*>(impl_.get())) {
    std::vector<QWidget*> arranged;
    for (const auto& view : stack->model().arrangedSubviews())
      if (QWidget* w = registry_.widgetFor(view.get())) arranged.push_back(w);
    stack->arrange(arranged);
  }
}

}  // namespace toolkit::qt
