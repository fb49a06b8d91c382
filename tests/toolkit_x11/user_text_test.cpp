// What the user typed is drawn as typed: names that look like HTML, with a
// "&" or a tab, and names too long for a menu.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <chrono>
#include <memory>
#include <string>

#include "dispatch/manual_queue.h"
#include "qt_on_x.h"
#include "toolkit/alert.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/menu.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/qt/qt_menu.h"
#include "toolkit/qt/qt_text.h"
#include "toolkit/window.h"

namespace toolkit::qt {
namespace {

// Names a user may type that Qt would read as HTML.
const char* const kMarkupNames[] = {
    "<b>bold</b>",
    "<font color=red size=7>HUGE",
    "<img src=/usr/share/pixmaps/debian-logo.png>",
    "a <i>b</i> & <br> c",
};

struct UserTextTest : QtOnXTest {
  dispatch::ManualQueue queue;
  std::unique_ptr<Application> app;
  std::unique_ptr<QtBackend> backend;

  void SetUp() override {
    QtOnXTest::SetUp();
    if (IsSkipped()) return;
    app = std::make_unique<Application>(
        queue, Application::Options{{{"CFBundleName", "Wendrix"}}, {}, nullptr});
    backend = std::make_unique<QtBackend>(*app);
  }
  void TearDown() override {
    backend.reset();
    app.reset();
    QtOnXTest::TearDown();
  }
};

// A label (a list's row, a pane's text) and an alert quoting a name show the
// name's characters, on one line of the label's font: no bold, no large red
// text, no picture.
TEST_F(UserTextTest, NamesThatLookLikeHtmlAreDrawnAsTyped) {
  auto window = std::make_shared<Window>(*app, Rect{{40, 40}, {600, 300}});
  for (const char* name : kMarkupNames) {
    SCOPED_TRACE(name);
    auto field = std::make_shared<TextField>(Rect{{10, 10}, {0, 0}});
    field->setStringValue(name);
    window->contentView()->addSubview(field);
    window->makeKeyAndOrderFront();
    auto* label = qobject_cast<QLabel*>(backend->widgetFor(field.get()));
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(processUntil([&] { return label->isVisible(); }));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text().toStdString(), name);
    const QFontMetrics metrics(label->font());
    EXPECT_GE(label->sizeHint().width(), metrics.horizontalAdvance(QString::fromUtf8(name)));
    EXPECT_LE(label->sizeHint().height(), metrics.height() + 2);
    field->removeFromSuperview();

    auto alert = std::make_shared<Alert>();
    alert->setMessageText(std::string("Delete layout?\n\"") + name + "\"");
    alert->setInformativeText(name);
    alert->addButton("Delete");
    alert->addButton("Cancel");
    alert->beginSheetModal(*window, [](ModalResponse) {});
    QWidget* sheet = backend->sheetWidget(*window);
    ASSERT_NE(sheet, nullptr);
    const auto labels = sheet->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    for (QLabel* shown : labels)
      EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(labels[1]->text().toStdString(), name);
    window->endSheet(kAlertSecondButtonReturn);

    // A tool tip shows the name's characters too.
    QTextDocument tip;
    tip.setHtml(toolTipText(name));
    EXPECT_EQ(tip.toPlainText().toStdString(), name);
  }
}

// A menu item shows a "&" as itself (no mnemonic, no underline) and a tab as
// a space (Qt would show what follows a tab as the item's shortcut), and a
// button's title shows its "&".
TEST_F(UserTextTest, AmpersandsAndTabsInMenuItemsAndButtonsShowAsTyped) {
  auto menu = std::make_shared<Menu>();
  menu->addItem(MenuItem::make("Tom & Jerry", [](MenuItem&) {}));
  menu->addItem(MenuItem::make("tab\there", [](MenuItem&) {}));
  menu->addItem(MenuItem::make("&&Work", [](MenuItem&) {}));
  MenuMirror mirror(*app, menu);
  mirror.popup(QPoint(100, 100));
  QMenu* qmenu = mirror.qmenu();
  ASSERT_TRUE(processUntil([&] { return qmenu->isVisible(); }));
  const auto actions = qmenu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text().toStdString(), "Tom && Jerry");
  EXPECT_EQ(actions[1]->text().toStdString(), "tab here");
  EXPECT_EQ(actions[1]->shortcut(), QKeySequence());
  EXPECT_EQ(actions[2]->text().toStdString(), "&&&&Work");
  // What Qt draws: the text without its mnemonic markers.
  EXPECT_EQ(actions[0]->iconText().toStdString(), "Tom & Jerry");
  // The whole of "tab here" has room in the item, as one text.
  const QFontMetrics metrics(qmenu->font());
  EXPECT_GE(qmenu->actionGeometry(actions[1]).width(), metrics.horizontalAdvance("tab here"));
  qmenu->hide();

  auto window = std::make_shared<Window>(*app, Rect{{40, 40}, {300, 100}});
  auto button = std::make_shared<Button>(Button::Type::push, Rect{{10, 10}, {200, 30}});
  button->setTitle("Tom & Jerry");
  window->contentView()->addSubview(button);
  window->makeKeyAndOrderFront();
  auto* shown = qobject_cast<QPushButton*>(backend->widgetFor(button.get()));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text().toStdString(), "Tom && Jerry");
}

// A very long name is elided in the menu (the item keeps its title), so the
// menu keeps a sensible width and the name's submenu opens beside it, not
// over it: at the top and at the bottom of the screen, at its right edge.
TEST_F(UserTextTest, ALongNameIsElidedAndItsSubmenuOpensBesideTheMenu) {
  const std::string name(300, 'W');
  auto submenu = std::make_shared<Menu>();
  submenu->addItem(MenuItem::make("Restore layout", [](MenuItem&) {}));
  submenu->addItem(MenuItem::make("Edit...", [](MenuItem&) {}));
  auto menu = std::make_shared<Menu>();
  menu->addItem(MenuItem::make("Save windows layout...", [](MenuItem&) {}));
  auto item = MenuItem::make(name);
  item->setSubmenu(submenu);
  menu->addItem(item);
  menu->addItem(MenuItem::make("Quit", [](MenuItem&) {}));

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  for (const bool top : {true, false}) {
    SCOPED_TRACE(top ? "top" : "bottom");
    MenuMirror mirror(*app, menu);
    const QRect anchor(screen.right() - 30, top ? screen.top() : screen.bottom() - 24, 24, 24);
    mirror.popupBeside(anchor);
    QMenu* qmenu = mirror.qmenu();
    ASSERT_TRUE(processUntil([&] { return qmenu->isVisible(); }));
    EXPECT_EQ(item->title(), name);
    QAction* longOne = qmenu->actions()[1];
    EXPECT_TRUE(longOne->text().contains(QChar(0x2026)));
    EXPECT_LE(qmenu->width(), screen.width() / 2);

    qmenu->setActiveAction(longOne);
    QTest::keyClick(qmenu, Qt::Key_Right);
    QMenu* sub = longOne->menu();
    ASSERT_NE(sub, nullptr);
    ASSERT_TRUE(processUntil([&] { return sub->isVisible(); }));
    EXPECT_FALSE(sub->geometry().intersects(qmenu->geometry()))
        << "menu at " << qmenu->geometry().x() << "+" << qmenu->width() << ", submenu at "
        << sub->geometry().x() << "+" << sub->width();
    sub->hide();
    qmenu->hide();
  }
}

}  // namespace
}  // namespace toolkit::qt
