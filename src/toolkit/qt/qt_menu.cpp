#include "toolkit/qt/qt_menu.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleFactory>
#include <algorithm>

#include "toolkit/qt/qt_images.h"
#include "toolkit/qt/qt_text.h"

namespace toolkit::qt {
namespace {

// How wide an item's title may be: long names are elided, so that the menu
// keeps a width a submenu can open beside (a third of the screen at most).
int titleWidth(const QMenu& menu) {
  const int sensible = menu.fontMetrics().averageCharWidth() * 40;
  const QScreen* screen = menu.screen() ? menu.screen() : QGuiApplication::primaryScreen();
  return screen ? std::min(sensible, screen->geometry().width() / 3) : sensible;
}

QKeySequence shortcutOf(const MenuItem& item) {
  if (item.keyEquivalent().empty()) return {};
  int combined = QKeySequence(QString::fromStdString(item.keyEquivalent()))[0].key();
  const auto mask = item.keyEquivalentModifierMask();
  // Command and Control both become Control on this desktop.
  if (mask & (kCommandKeyMask | kControlKeyMask)) combined |= Qt::CTRL;
  if (mask & kShiftKeyMask) combined |= Qt::SHIFT;
  if (mask & kOptionKeyMask) combined |= Qt::ALT;
  return QKeySequence(combined);
}

// The application's style, except that a menu taller than its room scrolls
// instead of spreading over columns (which run off a screen of their own).
class ScrollingMenuStyle final : public QProxyStyle {
 public:
  ScrollingMenuStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_Menu_Scrollable) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

}  // namespace

// A QMenu that can claim to be taller than it is while Qt places it.
class MenuMirror::Popup final : public QMenu {
 public:
  QSize sizeHint() const override {
    QSize size = QMenu::sizeHint();
    size.setHeight(std::max(size.height(), claimedHeight));
    return size;
  }
  int claimedHeight = 0;
};

MenuMirror::MenuMirror(const Application& application, std::shared_ptr<Menu> menu)
    : application_(application),
      menu_(std::move(menu)),
      style_(std::make_unique<ScrollingMenuStyle>()),
      qmenu_(std::make_unique<Popup>()) {
  qmenu_->setStyle(style_.get());
  connection_ = menu_->changed.connect([this] {
    dirty_ = true;
    if (qmenu_->isVisible()) rebuild();
    // The model closed the menu (a choice elsewhere, a replaced menu).
    if (!menu_->isOpen() && qmenu_->isVisible()) qmenu_->hide();
  });
  QObject::connect(qmenu_.get(), &QMenu::aboutToShow, [this] {
    if (dirty_) rebuild();
    menu_->open();
  });
  QObject::connect(qmenu_.get(), &QMenu::aboutToHide, [this] { menu_->close(); });
  rebuild();
}

MenuMirror::~MenuMirror() {
  menu_->changed.disconnect(connection_);
}

QMenu* MenuMirror::qmenu() const {
  return qmenu_.get();
}

void MenuMirror::popup(const QPoint& globalPos) {
  if (dirty_) rebuild();
  qmenu_->popup(globalPos);
}

void MenuMirror::popupBeside(const QRect& anchor) {
  if (dirty_) rebuild();
  QScreen* screen = QGuiApplication::screenAt(anchor.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) {
    qmenu_->popup(anchor.bottomLeft());
    return;
  }
  const QRect area = screen->availableGeometry();
  const QSize wanted = qmenu_->sizeHint();
  // The rows between the anchor and the ends of the screen's free area.
  const int belowTop = std::max(anchor.bottom() + 1, area.top());
  const int aboveBottom = std::min(anchor.top(), area.bottom() + 1);
  const int below = area.bottom() + 1 - belowTop;
  const int above = aboveBottom - area.top();
  const bool down = wanted.height() <= below || below >= above;
  const QSize size(std::min(wanted.width(), area.width()),
                   std::min(wanted.height(), std::max(down ? below : above, 1)));
  const QPoint at(std::clamp(anchor.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - size.width())),
                  down ? belowTop : aboveBottom - size.height());
  // Qt moves a menu taller than the room below its position up over the
  // anchor, and makes a menu scroll only when it is taller than the screen:
  // a menu cut short claims that much while Qt places it, then gets the room
  // beside the anchor.
  if (size.height() < wanted.height()) qmenu_->claimedHeight = area.height() + 1;
  qmenu_->popup(at);
  qmenu_->claimedHeight = 0;
  qmenu_->setGeometry(QRect(at, size));
}

void MenuMirror::rebuild() {
  dirty_ = false;
  qmenu_->clear();
  submenus_.clear();
  const int maxTitleWidth = titleWidth(*qmenu_);
  for (const auto& item : menu_->items()) {
    if (item->isHidden()) continue;
    if (item->isSeparator()) {
      qmenu_->addSeparator();
      continue;
    }
    QAction* action =
        qmenu_->addAction(menuText(item->title(), qmenu_->fontMetrics(), maxTitleWidth));
    action->setEnabled(menu_->isItemEnabled(*item));
    action->setToolTip(toolTipText(item->toolTip()));
    if (item->state() != ControlState::off) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    if (item->image()) action->setIcon(iconFor(application_, *item->image()));
    // Shown, not bound: the menu's owner handles key equivalents.
    action->setShortcut(shortcutOf(*item));
    action->setShortcutContext(Qt::WidgetShortcut);
    if (item->submenu()) {
      auto sub = std::make_unique<MenuMirror>(application_, item->submenu());
      action->setMenu(sub->qmenu());
      submenus_.push_back(std::move(sub));
      continue;
    }
    std::weak_ptr<MenuItem> weak = item;
    QObject::connect(action, &QAction::triggered, [this, weak] {
      if (auto chosen = weak.lock()) menu_->performItem(*chosen);
    });
  }
}

}  // namespace toolkit::qt
