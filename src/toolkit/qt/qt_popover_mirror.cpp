/*
 * Builds and shows the Qt window of a popover for as long as the mirror lives. The Impl
 * constructor does all of it in order: it makes a HideAware window, lays the content view's mirror
 * in it inside a one-pixel border, sizes the window, places it beside the anchor and shows it.
 * Transient popovers get a Qt popup, and application-defined ones get a frameless, always-on-top
 * tool window. A hide that Qt makes on its own closes the model, while dismiss sets `closing`
 * first so that a hide the model asked for is not reported back.
 */
#include "toolkit/qt/qt_popover_mirror.h"

#include <QCursor>
#include <QHideEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include "toolkit/qt/qt_placement.h"

namespace toolkit::qt {

class PopoverMirror::Impl {
 public:
  Impl(Application& application, WidgetRegistry& registry, Popover& popover) : popover_(popover) {
    // True for every behavior but applicationDefined; only these windows get Qt::Popup, which Qt
    // hides by itself on an outside click.
    const bool transient = popover.behavior() != Popover::Behavior::applicationDefined;
    widget_ = std::make_unique<HideAware>(popover_, transient);
    auto* layout = new QVBoxLayout(widget_.get());
    // Room for the border that sets the popover off what lies under it.
    layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
    if (popover.contentViewController()) {
      content_ = std::make_unique<ViewMirror>(
          application, registry, popover.contentViewController()->view(), widget_.get());
      layout->addWidget(content_->widget());
    }
    // Without a content size of its own, the popover is as big as its content.
    Size size = popover.contentSize();
    // An empty content size in either dimension falls back to the content view's frame. For
    // example, a 0x0 content size with a 200x120 content frame gives a 202x122 window; when both
    // are empty, adjustSize lets the layout choose.
    if ((size.width <= 0 || size.height <= 0) && popover.contentViewController())
      size = popover.contentViewController()->view()->frame().size;
    if (size.width > 0 && size.height > 0)
      widget_->resize(static_cast<int>(size.width) + 2 * kBorder,
                      static_cast<int>(size.height) + 2 * kBorder);
    else
      widget_->adjustSize();
    // Placed only after sizing, because position() uses the window's size to put it beside the
    // anchor.
    widget_->move(position(registry));
    widget_->show();
  }
  ~Impl() { content_.reset(); }
  // Hides the window without telling the model (which closed the popover).
  void dismiss() {
    // The flag is never reset, so no later hide of this window reaches the model either.
    widget_->closing = true;
    widget_->hide();
  }
  QWidget* widget() const { return widget_.get(); }

 private:
  class HideAware final : public QWidget {
   public:
    HideAware(Popover& popover, bool transient)
        : QWidget(nullptr, transient
                               ? Qt::Popup
                               : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
          popover_(popover) {}
    bool closing = false;

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setPen(palette().color(QPalette::Mid));
      // Shrunk by a pixel on the right and bottom so the one-pixel outline falls inside the
      // widget, where the kBorder margins keep the content off it.
      painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void hideEvent(QHideEvent* event) override {
      QWidget::hideEvent(event);
      // Qt closed the popup (an outside click): the model closes too.
      if (!closing && popover_.isShown()) popover_.close();
    }

   private:
    Popover& popover_;
  };

  QPoint position(const WidgetRegistry& registry) const {
    const auto& anchor = popover_.anchor();
    QWidget* host = registry.widgetFor(anchor.view);
    // The casts drop any fractional part of the anchor's coordinates.
    QRect rect(static_cast<int>(anchor.rect.origin.x), static_cast<int>(anchor.rect.origin.y),
               static_cast<int>(anchor.rect.size.width), static_cast<int>(anchor.rect.size.height));
    // The anchor rect is taken as relative to the anchor view's widget and mapped to the screen.
    // Without such a widget, the popover opens beside a 1x1 rect at the pointer.
    QRect global = host ? QRect(host->mapToGlobal(rect.topLeft()), rect.size())
                        : QRect(QCursor::pos(), QSize(1, 1));
    return placeBeside(global, widget_->size(), anchor.edge);
  }

  static constexpr int kBorder = 1;

  Popover& popover_;
  std::unique_ptr<HideAware> widget_;
  std::unique_ptr<ViewMirror> content_;
};

PopoverMirror::PopoverMirror(Application& application, WidgetRegistry& registry, Popover& popover)
    : impl_(std::make_unique<Impl>(application, registry, popover)) {}

PopoverMirror::~PopoverMirror() = default;

void PopoverMirror::dismiss() {
  impl_->dismiss();
}

QWidget* PopoverMirror::widget() const {
  return impl_->widget();
}

}  // namespace toolkit::qt
