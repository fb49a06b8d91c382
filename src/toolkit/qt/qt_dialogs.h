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
  bool answered() const { return answered_; }

  static constexpr int kMargin = 20;
  static constexpr int kSpacing = 12;
  static constexpr int kMinTextWidth = 260;
  static constexpr int kMaxTextWidth = 420;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<ViewMirror> accessory_;
  bool answered_ = false;
};

// Qt's file dialog for an open or save panel, not yet shown.
std::unique_ptr<QFileDialog> makeFileDialog(const FilePanel& panel, QWidget* parent);

}  // namespace toolkit::qt
