#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "toolkit/alert.h"
#include "toolkit/application.h"
#include "toolkit/file_panels.h"
#include "toolkit/qt/qt_views.h"

class QFileDialog;
class QShowEvent;

namespace toolkit::qt {

// The dialog of an alert: message, informative text, the accessory view and
// the buttons in order (the first is the default one).
class AlertDialog final : public QDialog {
 public:
  AlertDialog(Application& app, WidgetRegistry& registry, Alert& alert, QWidget* parent,
              const std::function<void(ModalResponse)>& answered);
  ~AlertDialog() override;
  // The alert ended elsewhere: the dialog goes without answering.
  void abandon() { done_ = true; }
  // Escape, the title bar's close button: answered as Cancel would.
  void reject() override;

  static constexpr int kMargin = 20;
  static constexpr int kSpacing = 12;
  static constexpr int kMinTextWidth = 260;
  static constexpr int kMaxTextWidth = 420;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Hides the dialog and answers, once.
  void answer(ModalResponse response);

  std::function<void(ModalResponse)> answered_;
  std::unique_ptr<ViewMirror> accessory_;
  // The answer of a dismissal without a button: Cancel's, when there is one.
  ModalResponse dismissal_ = kModalResponseCancel;
  bool done_ = false;
};

// Qt's file dialog for an open or save panel, not yet shown.
std::unique_ptr<QFileDialog> makeFileDialog(const FilePanel& panel, QWidget* parent);

}  // namespace toolkit::qt
