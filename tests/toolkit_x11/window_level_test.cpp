/*
 * Checks that a Qt text field on X still reports the end of an edit after its window's level is
 * raised and lowered while a popup menu is open. Each pass builds a window holding an editable
 * field and a push button, and waits until that window is active. It then opens a menu, changes
 * the level twice and lets the window manager's replies arrive before closing the menu. Finally it
 * types "Office" and ends the edit by Tab, by a click on the button or by closing the window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/manual_queue.h"
#include "qt_on_x.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/window.h"

namespace toolkit::qt {
namespace {

using namespace std::chrono_literals;

// Records the field's text on each end-of-editing callback, so a missing or repeated callback
// shows up in the vector's size.
struct EndRecorder : TextFieldDelegate {
  std::vector<std::string> ended;
  void controlTextDidEndEditing(TextField& field) override { ended.push_back(field.stringValue()); }
};

// Opening the tray menu floats the customization window and puts it back
// while the menu is open. A name typed afterwards still reaches the field's
// delegate however its editing ends: the window stays the active one.
TEST_F(QtOnXTest, EditingEndsAsUsualAfterTheLevelChangedUnderAMenu) {
  dispatch::ManualQueue queue;
  Application app{queue, {{{"CFBundleName", "Wendrix"}}, {}, nullptr}};
  QtBackend backend{app};
  enum class End { tab, clickElsewhere, closeWindow };
  for (const End end : {End::tab, End::clickElsewhere, End::closeWindow}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto window = std::make_shared<Window>(app, Rect{{100, 100}, {400, 300}});
    auto field = std::make_shared<TextField>(Rect{{10, 10}, {200, 24}});
    field->setEditable(true);
    auto recorder = std::make_shared<EndRecorder>();
    field->setDelegate(recorder);
    auto other = std::make_shared<Button>(Button::Type::push, Rect{{10, 50}, {100, 24}});
    other->setTitle("Other");
    window->contentView()->addSubview(field);
    window->contentView()->addSubview(other);
    window->makeKeyAndOrderFront();
    QWidget* widget = backend.widgetFor(*window);
    auto* edit = qobject_cast<QLineEdit*>(backend.widgetFor(field.get()));
    ASSERT_NE(edit, nullptr);
    // Activation arrives asynchronously, so the test polls until the backend's widget is Qt's
    // active window before giving the field focus.
    ASSERT_TRUE(processUntil([&] { return QApplication::activeWindow() == widget; }));
    edit->setFocus(Qt::MouseFocusReason);

    QMenu menu;
    menu.addAction("Edit Layouts...");
    menu.popup(widget->mapToGlobal(QPoint(300, 10)));
    ASSERT_TRUE(processUntil([&] { return menu.isVisible(); }));
    // The level goes up and straight back, so the net level is unchanged and only the side effects
    // of changing it are under test.
    window->setLevel(25);
    window->setLevel(0);
    // What the window manager answers arrives while the menu is open.
    processUntil([] { return false; }, 300ms);
    menu.close();
    processUntil([] { return false; }, 300ms);
    EXPECT_EQ(QApplication::activeWindow(), widget);

    QTest::keyClicks(edit, "Office");
    switch (end) {
      case End::tab:
        QTest::keyClick(edit, Qt::Key_Tab);
        break;
      case End::clickElsewhere:
        QTest::mouseClick(backend.widgetFor(other.get()), Qt::LeftButton);
        break;
      case End::closeWindow:
        widget->close();
        break;
    }
    // Exactly one callback, carrying the typed text, whichever way the edit ended.
    EXPECT_EQ(recorder->ended, std::vector<std::string>{"Office"});
    window->close();
    // Lets the close finish before the next pass builds a new window.
    processUntil([] { return false; }, 100ms);
  }
}

}  // namespace
}  // namespace toolkit::qt
