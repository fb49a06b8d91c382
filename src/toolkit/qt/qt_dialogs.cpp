#include "toolkit/qt/qt_dialogs.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "toolkit/qt/qt_text.h"

namespace toolkit::qt {
namespace {

// The width a label's text takes on one line per paragraph, kept between a
// minimum and a readable maximum.
int textWidth(const QLabel& label, int minimum, int maximum) {
  int widest = 0;
  for (const QString& line : label.text().split('\n'))
    widest = std::max(widest, label.fontMetrics().horizontalAdvance(line));
  // A pixel or two of rounding, so that the widest line does not wrap.
  return std::clamp(widest + 2, minimum, maximum);
}

}  // namespace

AlertDialog::AlertDialog(Application& app, WidgetRegistry& registry, Alert& alert, QWidget* parent,
                         const std::function<void(ModalResponse)>& answered)
    : QDialog(parent), answered_(answered) {
  setWindowTitle(plainText(app.bundleInfo("CFBundleName").value_or("")));
  auto* layout = new QVBoxLayout(this);
  // Room around the text, and lines as long as they are up to a readable
  // width: a wrapping label alone would make the dialog as narrow as Qt's
  // guess, with the text at its edge.
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);
  auto* message = new QLabel(plainText(alert.messageText()), this);
  message->setTextFormat(Qt::PlainText);
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  message->setWordWrap(true);
  message->setMinimumWidth(textWidth(*message, kMinTextWidth, kMaxTextWidth));
  layout->addWidget(message);
  if (!alert.informativeText().empty()) {
    auto* info = new QLabel(plainText(alert.informativeText()), this);
    info->setTextFormat(Qt::PlainText);
    info->setWordWrap(true);
    info->setMinimumWidth(textWidth(*info, kMinTextWidth, kMaxTextWidth));
    layout->addWidget(info);
  }
  if (alert.accessoryView()) {
    accessory_ = std::make_unique<ViewMirror>(app, registry, alert.accessoryView(), this);
    // A view laid out by frames has no size of its own to offer the layout.
    const Size size = alert.accessoryView()->frame().size;
    accessory_->widget()->setMinimumSize(static_cast<int>(size.width),
                                         static_cast<int>(size.height));
    layout->addWidget(accessory_->widget());
  }
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  std::vector<std::string> titles = alert.buttons();
  if (titles.empty()) titles.push_back("OK");
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto* button = new QPushButton(buttonText(titles[i]), this);
    button->setDefault(i == 0);
    const ModalResponse response = Alert::responseOfButton(i);
    connect(button, &QPushButton::clicked, this, [this, response] { answer(response); });
    buttons->addWidget(button);
    // Escape and the title bar's close button answer as Cancel would.
    if (titles[i] == "Cancel") dismissal_ = response;
  }
  layout->addLayout(buttons);
}

AlertDialog::~AlertDialog() = default;

void AlertDialog::answer(ModalResponse response) {
  if (done_) return;
  done_ = true;
  hide();
  answered_(response);
}

// Escape, the title bar's close button or a closing parent: the alert is
// answered all the same, or its window would wait for it forever.
void AlertDialog::reject() {
  answer(dismissal_);
  QDialog::reject();
}

// A text field of the accessory takes the keys, with its text as the
// program selected it.
void AlertDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!accessory_) return;
  QWidget* field = accessory_->widget();
  if (!qobject_cast<QLineEdit*>(field)) field = field->findChild<QLineEdit*>();
  if (field) field->setFocus(Qt::OtherFocusReason);
}

std::unique_ptr<QFileDialog> makeFileDialog(const FilePanel& panel, QWidget* parent) {
  auto dialog = std::make_unique<QFileDialog>(parent, plainText(panel.options().title));
  // Qt's own dialog: a native one cannot be answered without blocking.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  const bool save = panel.kind() == FilePanel::Kind::save;
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  QStringList patterns;
  for (const auto& type : panel.options().allowedFileTypes)
    patterns << "*." + plainText(type);
  if (!patterns.isEmpty()) {
    dialog->setNameFilter(patterns.join(' '));
    dialog->setDefaultSuffix(plainText(panel.options().allowedFileTypes.front()));
  }
  if (!panel.options().nameFieldValue.empty())
    dialog->selectFile(plainText(panel.options().nameFieldValue));
  return dialog;
}

}  // namespace toolkit::qt
