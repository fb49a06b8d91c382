#include "toolkit/qt/qt_window_mirror.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QMainWindow>
#include <QToolBar>
#include <optional>
#include <string>

#include "toolkit/alert.h"
#include "toolkit/file_panels.h"
#include "toolkit/qt/qt_dialogs.h"
#include "toolkit/qt/qt_images.h"
#include "toolkit/qt/qt_text.h"
#include "toolkit/qt/qt_window_level.h"

namespace toolkit::qt {

// A top-level window: its frame, title, level (stays-on-top above the
// normal level), visibility, content, toolbar and sheets.
class WindowMirror::Impl {
 public:
  Impl(Application& application, WidgetRegistry& registry, Window& window)
      : application_(application), registry_(registry), window_(window) {
    widget_ = std::make_unique<CloseAware>(window_);
    if (window_.style() == WindowStyle::borderless)
      widget_->setWindowFlag(Qt::FramelessWindowHint, true);
    connection_ = window_.changed.connect([this] { sync(); });
    sync();
  }
  ~Impl() {
    window_.changed.disconnect(connection_);
    closeSheet();
    content_.reset();
  }

  QWidget* widget() const { return widget_.get(); }
  QWidget* sheetWidget() const { return sheet_.get(); }

 private:
  // Closing by the title bar asks the model, which hides the window.
  class CloseAware final : public QMainWindow {
   public:
    explicit CloseAware(Window& window) : window_(window) {}

   protected:
    void closeEvent(QCloseEvent* event) override {
      event->ignore();
      window_.userClose();
    }

   private:
    Window& window_;
  };

  void sync() {
    const Rect& f = window_.frame();
    widget_->setWindowTitle(plainText(window_.title()));
    syncToolbar();
    // The frame is the content's: the toolbar comes on top of it.
    const int toolbarHeight = toolbar_ ? toolbar_->sizeHint().height() : 0;
    widget_->setGeometry(static_cast<int>(f.origin.x), static_cast<int>(f.origin.y),
                         static_cast<int>(f.size.width),
                         static_cast<int>(f.size.height) + toolbarHeight);
    setStaysOnTop(*widget_, window_.level() > platform::kNormalWindowLevel);
    if (window_.contentView() != (content_ ? content_->view().shared_from_this() : nullptr)) {
      content_.reset();
      if (window_.contentView()) {
        // Made inside the window, so that it never shows as a window of its own.
        content_ = std::make_unique<ViewMirror>(application_, registry_, window_.contentView(),
                                                widget_.get());
        widget_->setCentralWidget(content_->widget());
      }
    }
    if (window_.isVisible() != widget_->isVisible()) widget_->setVisible(window_.isVisible());
    if (window_.isKeyWindow() && widget_->isVisible()) widget_->activateWindow();
    syncFirstResponder();
    syncSheet();
  }

  // The view the program made first responder takes the keyboard focus.
  void syncFirstResponder() {
    View* responder = window_.firstResponder();
    if (responder == shownResponder_) return;
    shownResponder_ = responder;
    if (QWidget* focus = registry_.widgetFor(responder)) focus->setFocus(Qt::OtherFocusReason);
  }

  void syncToolbar() {
    if (window_.toolbarItems().empty() && !toolbar_) return;
    if (!toolbar_) toolbar_ = widget_->addToolBar("toolbar");
    // The toolbar owns its actions but clear() only drops them; they go on
    // the next turn of the loop, as one of them may be the one triggering.
    const QList<QAction*> old = toolbar_->actions();
    toolbar_->clear();
    for (QAction* action : old)
      action->deleteLater();
    for (const auto& item : window_.toolbarItems()) {
      QAction* action =
          toolbar_->addAction(iconFor(application_, item.image), buttonText(item.label));
      const std::string id = item.identifier;
      QObject::connect(action, &QAction::triggered,
                       [this, id] { window_.userClickToolbarItem(id); });
    }
  }

  void syncSheet() {
    Sheet* attached = window_.attachedSheet();
    if (attached == shownSheet_) return;
    closeSheet();
    shownSheet_ = attached;
    if (!attached) return;
    if (auto* alert = dynamic_cast<Alert*>(attached)) {
      auto dialog =
          std::make_unique<AlertDialog>(application_, registry_, *alert, widget_.get(),
                                        [this](ModalResponse response) { answer(response); });
      dialog->setWindowModality(Qt::WindowModal);
      dialog->open();
      sheet_ = std::move(dialog);
    } else if (auto* panel = dynamic_cast<FilePanel*>(attached)) {
      auto dialog = makeFileDialog(*panel, widget_.get());
      QFileDialog* raw = dialog.get();
      QObject::connect(raw, &QDialog::finished, [this, raw](int result) {
        std::optional<base::Url> url;
        if (result == QDialog::Accepted && !raw->selectedFiles().isEmpty())
          url = base::Url::fromFilePath(raw->selectedFiles().front().toStdString());
        answerPanel(url ? platform::PanelResponse::ok : platform::PanelResponse::cancel, url);
      });
      dialog->setWindowModality(Qt::WindowModal);
      dialog->open();
      sheet_ = std::move(dialog);
    }
  }

  // The user answered the sheet: the dialog goes, then the model hears it
  // (which may attach the next sheet).
  void answer(ModalResponse response) {
    dropSheetLater();
    window_.endSheet(response);
  }
  void answerPanel(platform::PanelResponse response, std::optional<base::Url> url) {
    dropSheetLater();
    WindowFilePanels::answer(window_, response, std::move(url));
  }
  void dropSheetLater() {
    shownSheet_ = nullptr;
    if (sheet_) {
      sheet_->hide();
      sheet_.release()->deleteLater();
    }
  }
  void closeSheet() {
    if (!sheet_) return;
    // The model ended it: close the dialog without answering again.
    QObject::disconnect(sheet_.get(), nullptr, nullptr, nullptr);
    if (auto* alert = dynamic_cast<AlertDialog*>(sheet_.get())) alert->abandon();
    sheet_->hide();
    sheet_.release()->deleteLater();
    shownSheet_ = nullptr;
  }

  Application& application_;
  WidgetRegistry& registry_;
  Window& window_;
  std::unique_ptr<CloseAware> widget_;
  std::unique_ptr<ViewMirror> content_;
  QToolBar* toolbar_ = nullptr;
  std::unique_ptr<QDialog> sheet_;
  Sheet* shownSheet_ = nullptr;
  // Compared only, never followed.
  const View* shownResponder_ = nullptr;
  Signal<>::Id connection_ = 0;
};

WindowMirror::WindowMirror(Application& application, WidgetRegistry& registry, Window& window)
    : impl_(std::make_unique<Impl>(application, registry, window)) {}

WindowMirror::~WindowMirror() = default;

QWidget* WindowMirror::widget() const {
  return impl_->widget();
}

QWidget* WindowMirror::sheetWidget() const {
  return impl_->sheetWidget();
}

}  // namespace toolkit::qt
