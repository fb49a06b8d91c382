#include "toolkit/qt/qt_character_palette.h"

#include <QGridLayout>
#include <QPainter>
#include <QToolButton>
#include <map>
#include <string_view>

#include "platform/emoji/emoji.h"

namespace toolkit::qt {
namespace {

constexpr int kColumns = 8;
constexpr int kButtonSide = 32;
constexpr double kEmojiPointSize = 15;

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CharacterPalette::CharacterPalette(std::function<void(const std::string&)> chosen)
    : QWidget(nullptr, Qt::Popup), chosen_(std::move(chosen)) {
  // The first code of each emoji names it.
  std::map<std::string_view, std::string_view> codes;
  for (const auto& [code, emoji] : platform::emojiShortcodes())
    codes.emplace(emoji, code);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->setSpacing(0);
  int index = 0;
  for (std::string_view emoji : platform::emojiCharacters()) {
    auto* button = new QToolButton(this);
    button->setText(qstring(emoji));
    button->setToolTip(":" + qstring(codes[emoji]) + ":");
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setFocusPolicy(Qt::NoFocus);
    // The desktop's emoji font (fontconfig's "emoji" family) draws every
    // character in one style; without one, the usual fallback still draws it.
    QFont font = button->font();
    font.setFamilies({QStringLiteral("emoji"), font.family()});
    font.setPointSizeF(kEmojiPointSize);
    button->setFont(font);
    connect(button, &QToolButton::clicked, this, [this, character = std::string(emoji)] {
      hide();
      chosen_(character);
    });
    grid->addWidget(button, index / kColumns, index % kColumns);
    ++index;
  }
  adjustSize();
}

void CharacterPalette::paintEvent(QPaintEvent*) {
  // A border sets the popup off what lies under it.
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace toolkit::qt
