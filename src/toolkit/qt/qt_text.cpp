/*
 * Turns user strings into QStrings that widgets show literally: tool tips that look like rich text
 * become HTML showing the same characters unwrapped, and button and menu titles double each "&".
 */
#include "toolkit/qt/qt_text.h"

#include <QFontMetrics>
#include <QTextDocument>

namespace toolkit::qt {

QString plainText(const std::string& text) {
  return QString::fromStdString(text);
}

QString toolTipText(const std::string& text) {
  QString plain = plainText(text);
  if (!Qt::mightBeRichText(plain)) return plain;
  return Qt::convertFromPlainText(plain, Qt::WhiteSpaceNoWrap);
}

QString buttonText(const std::string& title) {
  return plainText(title).replace('&', "&&");
}

QString menuText(const std::string& title, const QFontMetrics& metrics, int maxWidth) {
  QString line = plainText(title);
  for (QChar& c : line)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  // The "&" is doubled only after eliding, so the width measured is that of the text shown.
  return metrics.elidedText(line, Qt::ElideMiddle, maxWidth).replace('&', "&&");
}

}  // namespace toolkit::qt
