#pragma once

// How user text (layout and program names, window titles) reaches Qt's
// widgets: always as plain text. Qt reads a label or tool tip as HTML when
// it looks like HTML (and would load a file an <img> names), a "&" in a menu
// or button title as a mnemonic, and what follows a tab in a menu item as
// its shortcut.

#include <QString>
#include <string>

class QFontMetrics;

namespace toolkit::qt {

// The text as it is.
QString plainText(const std::string& text);

// A tool tip that shows the text as it is, also when it looks like HTML.
QString toolTipText(const std::string& text);

// A button's title shown as it is: a "&" is no mnemonic.
QString buttonText(const std::string& title);

// A menu item's title on one line as it is (a tab or a line break shows as a
// space, a "&" as itself), elided in the middle past `maxWidth` pixels of
// `metrics`.
QString menuText(const std::string& title, const QFontMetrics& metrics, int maxWidth);

}  // namespace toolkit::qt
