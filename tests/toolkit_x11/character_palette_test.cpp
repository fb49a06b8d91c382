// The character picker on a real X server: opened under the control that
// asks for it, it types the emoji clicked into the field the program focused.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGlyphRun>
#include <QLineEdit>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>

#include "dispatch/manual_queue.h"
#include "qt_on_x.h"
#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/qt/qt_character_palette.h"
#include "toolkit/window.h"

namespace toolkit::qt {
namespace {

TEST_F(QtOnXTest, TheChosenEmojiGoesInFrontOfTheFieldsText) {
  dispatch::ManualQueue queue;
  Application app(queue, {{}, {}, nullptr});
  QtBackend backend(app);
  auto window = std::make_shared<Window>(app, Rect{{60, 60}, {420, 120}});
  auto button = std::make_shared<Button>(Button::Type::push, Rect{{16, 16}, {30, 26}});
  auto field = std::make_shared<TextField>(Rect{{54, 16}, {300, 26}});
  field->setEditable(true);
  field->setBezeled(true);
  field->setStringValue("Work");
  // As the layout pane's emoji button does.
  button->setAction([&](Button& sender) {
    app.orderFrontCharacterPalette(&sender);
    window->makeFirstResponder(field.get());
    field->setSelectedRange(0, 0);
  });
  window->contentView()->addSubview(button);
  window->contentView()->addSubview(field);
  window->makeKeyAndOrderFront();
  QWidget* qbutton = backend.widgetFor(button.get());
  auto* edit = qobject_cast<QLineEdit*>(backend.widgetFor(field.get()));
  ASSERT_TRUE(qbutton && edit);
  ASSERT_TRUE(
      processUntil([&] { return qbutton->isVisible() && qbutton->window()->isActiveWindow(); }));

  QTest::mouseClick(qbutton, Qt::LeftButton, {}, qbutton->rect().center());
  ASSERT_TRUE(processUntil([&] {
    return backend.characterPaletteWidget() && backend.characterPaletteWidget()->isVisible();
  }));
  QWidget* picker = backend.characterPaletteWidget();
  EXPECT_TRUE(picker->windowFlags().testFlag(Qt::Popup));
  // Right under the button.
  const QRect at(qbutton->mapToGlobal(QPoint(0, 0)), qbutton->size());
  ASSERT_TRUE(processUntil([&] { return picker->geometry().top() == at.bottom() + 1; }))
      << picker->geometry().top() << " " << at.bottom();
  EXPECT_LE(std::abs(picker->geometry().center().x() - at.center().x()), picker->width() / 2);

  QAbstractButton* rocket = nullptr;
  for (auto* b : picker->findChildren<QToolButton*>()) {
    if (b->text() == QString::fromUtf8("\U0001F680")) rocket = b;
  }
  ASSERT_NE(rocket, nullptr);
  EXPECT_EQ(rocket->toolTip(), ":rocket:");
  QTest::mouseClick(rocket, Qt::LeftButton, {}, rocket->rect().center());
  ASSERT_TRUE(processUntil([&] { return !picker->isVisible(); }));
  EXPECT_EQ(field->stringValue(), "\U0001F680Work");
  EXPECT_TRUE(edit->text().startsWith(QString::fromUtf8("\U0001F680")));
  // The field has the keys again, the insertion point after the emoji:
  // typing goes on there, and Return ends the edit.
  ASSERT_TRUE(processUntil([&] { return edit->hasFocus(); }));
  EXPECT_EQ(edit->cursorPosition(), 2);
  QTest::keyClicks(edit, " ");
  EXPECT_EQ(field->stringValue(), "\U0001F680 Work");
  EXPECT_TRUE(field->isEditing());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_FALSE(field->isEditing());
}

// Every emoji the picker offers is drawn by an installed font, none as the
// empty box of a missing glyph.
TEST_F(QtOnXTest, EveryEmojiOfThePickerHasAGlyph) {
  CharacterPalette picker([](const std::string&) {});
  const auto buttons = picker.findChildren<QToolButton*>();
  ASSERT_FALSE(buttons.empty());
  for (const QToolButton* button : buttons) {
    QTextLayout layout(button->text(), button->font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const auto runs = layout.glyphRuns();
    bool drawn = !runs.isEmpty();
    for (const QGlyphRun& run : runs)
      drawn = drawn && !run.glyphIndexes().isEmpty() && !run.glyphIndexes().contains(0);
    EXPECT_TRUE(drawn) << button->toolTip().toStdString();
  }
}

}  // namespace
}  // namespace toolkit::qt
