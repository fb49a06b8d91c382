/*
 * Tests the Qt backend that turns toolkit windows, controls, sheets and popovers into widgets, all
 * under one QApplication on the offscreen platform. Each fixture builds an application on a manual
 * queue, a window and a QtBackend bound to that application. Tests change the toolkit objects and
 * inspect the widgets the backend returns, or drive those widgets with QTest and check the toolkit
 * state and callbacks. Further checks cover how user actions differ from program changes, every
 * way of dismissing a sheet, and main loop tasks run inside Qt's event loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <cstdlib>
#include <thread>

#include "base/utf8.h"
#include "dispatch/main_loop.h"
#include "dispatch/manual_queue.h"
#include "support/temp_dir.h"
#include "toolkit/alert.h"
#include "toolkit/controls.h"
#include "toolkit/file_panels.h"
#include "toolkit/outline_view.h"
#include "toolkit/popover.h"
#include "toolkit/qt/qt_backend.h"
#include "toolkit/qt/qt_loop_host.h"
#include "toolkit/qt/qt_menu.h"

namespace toolkit::qt {
namespace {

// One QApplication for the program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
 public:
  // The platform must be chosen before the QApplication is built. The last argument 1 overwrites
  // any value already in the environment.
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication keeps a reference to argc and to the argv array, so both live in this object for
  // as long as the application does.
  int argc_ = 1;
  // A writable buffer, because argv entries are non-const char pointers. argv ends with a null
  // entry.
  char name_[16] = "test_toolkit_qt";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialization, so gtest runs SetUp before the first test and TearDown
// after the last. gtest takes ownership of the environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Describes a flat outline: only the root has children, one per name, and each item holds its name
// as a std::string. viewFor makes a cell whose text field shows that name. Both selection
// callbacks append to the journal, so tests can tell user changes from program changes.
struct Names : OutlineViewDataSource, OutlineViewDelegate {
  std::vector<std::string> names{"Work", "Home", "Focus"};
  std::vector<std::string> journal;
  std::size_t numberOfChildren(OutlineView&, const OutlineItem* item) override {
    return item ? 0 : names.size();
  }
  OutlineItem child(OutlineView&, std::size_t index, const OutlineItem*) override {
    // index comes from numberOfChildren for the root, so it stays below names.size().
    return names[index];
  }
  std::shared_ptr<View> viewFor(OutlineView&, const OutlineItem& item) override {
    auto cell = std::make_shared<TableCellView>();
    auto field = std::make_shared<TextField>();
    field->setStringValue(std::any_cast<std::string>(item));
    cell->setTextField(field);
    return cell;
  }
  void selectionIsChanging(OutlineView&) override { journal.push_back("isChanging"); }
  void selectionDidChange(OutlineView& v) override {
    journal.push_back("didChange " + std::to_string(v.selectedRow()));
  }
};

// Members are built in declaration order: the queue before the application using it, and the
// window before the backend. The application gets a bundle name entry.
struct QtBackendTest : ::testing::Test {
  dispatch::ManualQueue queue;
  Application app{queue, {{{"CFBundleName", "Wendrix"}}, {}, nullptr}};
  std::shared_ptr<Window> window = std::make_shared<Window>(app, Rect{{0, 0}, {400, 300}});
  QtBackend backend{app};

  // Processing events after showing lets the backend's widgets reach their shown state before
  // tests look at them.
  void showWindow() {
    window->makeKeyAndOrderFront();
    QApplication::processEvents();
  }
  // Sets the data source and delegate before reloading so the rows exist, then puts the list in
  // the shown window. It returns the list's widget, or null if the backend made something other
  // than a QListWidget.
  QListWidget* showList(const std::shared_ptr<OutlineView>& list,
                        const std::shared_ptr<Names>& names) {
    list->setDataSource(names);
    list->setDelegate(names);
    list->reloadData();
    window->contentView()->addSubview(list);
    showWindow();
    return qobject_cast<QListWidget*>(backend.widgetFor(list.get()));
  }
};

TEST_F(QtBackendTest, ProgramChangesNeverReachUserOnlyCallbacks) {
  auto names = std::make_shared<Names>();
  auto list = std::make_shared<OutlineView>(Rect{{0, 0}, {300, 200}});
  QListWidget* qlist = showList(list, names);
  ASSERT_NE(qlist, nullptr);
  ASSERT_EQ(qlist->count(), 3);

  // A program selection updates the widget and reports didChange only, never isChanging.
  list->selectRowIndexes({1}, false);
  EXPECT_TRUE(qlist->item(1)->isSelected());
  EXPECT_EQ(names->journal, (std::vector<std::string>{"didChange 1"}));

  // A real click on row 2 is a user change, so isChanging comes before didChange with the new row,
  // and row 1 loses its selection.
  QTest::mouseClick(qlist->viewport(), Qt::LeftButton, {},
                    qlist->visualItemRect(qlist->item(2)).center());
  EXPECT_EQ(list->selectedRow(), 2);
  EXPECT_TRUE(qlist->item(2)->isSelected());
  EXPECT_FALSE(qlist->item(1)->isSelected());
  EXPECT_EQ(names->journal, (std::vector<std::string>{"didChange 1", "isChanging", "didChange 2"}));

  // A check box: the program's state change runs nothing, a click runs the action.
  auto box = std::make_shared<Button>(Button::Type::checkbox, Rect{{0, 210}, {100, 20}});
  int clicks = 0;
  box->setAction([&](Button&) { ++clicks; });
  window->contentView()->addSubview(box);
  auto* qbox = qobject_cast<QCheckBox*>(backend.widgetFor(box.get()));
  ASSERT_NE(qbox, nullptr);
  // A program state change checks the box but runs no action.
  box->setState(ControlState::on);
  EXPECT_TRUE(qbox->isChecked());
  EXPECT_EQ(clicks, 0);
  // A click at the box's left edge, vertically centered, toggles it from on to off and runs the
  // action once.
  QTest::mouseClick(qbox, Qt::LeftButton, {}, QPoint(5, qbox->height() / 2));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(box->state(), ControlState::off);
  EXPECT_FALSE(qbox->isChecked());
}

TEST_F(QtBackendTest, TheDesktopsFocusMakesTheProgramActiveOrNot) {
  std::vector<std::string> seen;
  app.didBecomeActive.connect([&] { seen.push_back("active"); });
  app.didResignActive.connect([&] { seen.push_back("resigned"); });
  // Emitting the signal stands in for the desktop focusing the program. The repeated Active sends
  // no second notice.
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(app.isActive());
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(app.isActive());
  EXPECT_EQ(seen, (std::vector<std::string>{"active", "resigned"}));
}

TEST_F(QtBackendTest, AListWithoutSelectionShowsNoRowAsChosenWhenFocused) {
  auto names = std::make_shared<Names>();
  auto list = std::make_shared<OutlineView>(Rect{{0, 0}, {300, 200}});
  QListWidget* qlist = showList(list, names);
  ASSERT_NE(qlist, nullptr);
  // Focus by Tab must not make any row current or selected.
  qlist->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_FALSE(qlist->currentIndex().isValid());
  EXPECT_TRUE(qlist->selectedItems().isEmpty());

  // The model's selection is the current row; dropping it leaves none.
  list->selectRowIndexes({1}, false);
  EXPECT_EQ(qlist->currentRow(), 1);
  // An empty index set clears both the selection and the current row.
  list->selectRowIndexes({}, false);
  EXPECT_FALSE(qlist->currentIndex().isValid());
  EXPECT_TRUE(qlist->selectedItems().isEmpty());
}

TEST_F(QtBackendTest, ClickOnEmptySpaceDeselects) {
  auto names = std::make_shared<Names>();
  auto list = std::make_shared<OutlineView>(Rect{{0, 0}, {300, 200}});
  QListWidget* qlist = showList(list, names);
  ASSERT_NE(qlist, nullptr);
  list->selectRowIndexes({0}, false);
  // Cleared so only the click's callbacks are checked.
  names->journal.clear();

  // The point (10, 190), near the bottom of the 200-high list, hits no row. The click clears the
  // selection, reports row -1 and counts as a user change.
  QTest::mouseClick(qlist->viewport(), Qt::LeftButton, {}, QPoint(10, 190));
  EXPECT_EQ(list->selectedRow(), -1);
  EXPECT_FALSE(qlist->item(0)->isSelected());
  EXPECT_EQ(names->journal, (std::vector<std::string>{"isChanging", "didChange -1"}));
}

TEST_F(QtBackendTest, SheetIsAnsweredThroughItsDialog) {
  showWindow();
  auto alert = std::make_shared<Alert>();
  alert->setMessageText("Delete the layout?");
  alert->addButton("Delete");
  alert->addButton("Cancel");
  std::vector<ModalResponse> answers;
  alert->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
  QWidget* sheet = backend.sheetWidget(*window);
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  // A window-modal sheet blocks only its parent window.
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  QPushButton* cancel = nullptr;
  for (auto* button : sheet->findChildren<QPushButton*>())
    if (button->text() == "Cancel") cancel = button;
  ASSERT_NE(cancel, nullptr);
  // Cancel is the second button, so it answers with the second-button response, and the sheet is
  // detached in both the model and the backend.
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_EQ(answers, (std::vector<ModalResponse>{kAlertSecondButtonReturn}));
  EXPECT_EQ(window->attachedSheet(), nullptr);
  EXPECT_EQ(backend.sheetWidget(*window), nullptr);
}

// An alert shown on its own is one top-level dialog and nothing else: no
// window stands behind it, and nothing waits for it.
TEST_F(QtBackendTest, AnAlertShownOnItsOwnIsItsOnlyWindow) {
  // Counts visible top-level widgets, so any extra or leftover window changes the total.
  const auto visibleTopLevels = [] {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      count += widget->isVisible() ? 1 : 0;
    return count;
  };
  const int before = visibleTopLevels();
  auto alert = std::make_shared<Alert>();
  alert->setMessageText("Wendrix cannot store your layouts");
  alert->addButton("OK");
  std::vector<ModalResponse> answers;
  alert->show(app, [&](ModalResponse r) { answers.push_back(r); });
  QApplication::processEvents();

  QWidget* dialog = backend.alertWidget(*alert);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->isWindow());
  EXPECT_EQ(dialog->parentWidget(), nullptr);
  // A non-modal dialog with no parent widget means nothing blocks on it.
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  EXPECT_EQ(visibleTopLevels(), before + 1);

  auto* ok = dialog->findChild<QPushButton*>();
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(answers, (std::vector<ModalResponse>{kAlertFirstButtonReturn}));
  // Answering drops the dialog and removes the alert from the application's shown alerts. Events
  // are processed before the window count is checked again.
  EXPECT_EQ(backend.alertWidget(*alert), nullptr);
  EXPECT_TRUE(app.shownAlerts().empty());
  QApplication::processEvents();
  EXPECT_EQ(visibleTopLevels(), before);
}

// Escape and the title bar's close button answer a sheet as its Cancel
// button would (else its window would wait for it for good, and no later
// sheet would show); without a Cancel button they answer Cancel's code.
TEST_F(QtBackendTest, EveryWayOfDismissingASheetAnswersIt) {
  showWindow();
  const struct {
    const char* how;
    std::vector<std::string> buttons;
    ModalResponse answer;
  } cases[] = {
      {"escape", {"Delete", "Cancel"}, kAlertSecondButtonReturn},
      {"close", {"Delete", "Cancel"}, kAlertSecondButtonReturn},
      {"escape", {"OK"}, kModalResponseCancel},
      {"close", {}, kModalResponseCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " with " + std::to_string(c.buttons.size()) + " buttons");
    std::vector<ModalResponse> answers;
    // Two rounds per case: the second sheet can attach only if the first was fully answered and
    // detached.
    for (int round = 0; round < 2; ++round) {
      auto alert = std::make_shared<Alert>();
      alert->setMessageText("Delete layout?");
      for (const auto& title : c.buttons)
        alert->addButton(title);
      alert->beginSheetModal(*window, [&](ModalResponse r) { answers.push_back(r); });
      QWidget* sheet = backend.sheetWidget(*window);
      ASSERT_NE(sheet, nullptr) << "round " << round;
      ASSERT_TRUE(sheet->isVisible());
      // how is a C string, so the comparison goes through std::string, not through pointers.
      if (c.how == std::string("escape")) {
        QTest::keyClick(sheet, Qt::Key_Escape);
      } else {
        // close() sends the same close event as the title bar's button.
        sheet->close();
      }
      QApplication::processEvents();
      EXPECT_EQ(window->attachedSheet(), nullptr);
      EXPECT_EQ(backend.sheetWidget(*window), nullptr);
    }
    EXPECT_EQ(answers, (std::vector<ModalResponse>{c.answer, c.answer}));
  }
}

// Escape in a field puts back the text it held before the user's edit and
// ends the edit untold; a later edit is told as usual.
TEST_F(QtBackendTest, EscapeInAFieldPutsBackItsText) {
  // Records each reported end of editing with the field's text at that moment.
  struct Ends : TextFieldDelegate {
    std::vector<std::string> texts;
    void controlTextDidEndEditing(TextField& field) override {
      texts.push_back(field.stringValue());
    }
  };
  auto ends = std::make_shared<Ends>();
  auto field = std::make_shared<TextField>(Rect{{10, 10}, {200, 24}});
  field->setEditable(true);
  field->setStringValue("Work");
  field->setDelegate(ends);
  window->contentView()->addSubview(field);
  showWindow();
  auto* edit = qobject_cast<QLineEdit*>(backend.widgetFor(field.get()));
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  // Selecting all first makes the typing replace "Work", and each key updates the model at once.
  edit->selectAll();
  QTest::keyClicks(edit, "Deep");
  EXPECT_EQ(field->stringValue(), "Deep");
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(field->stringValue(), "Work");
  EXPECT_EQ(edit->text().toStdString(), "Work");
  // Escape restores the pre-edit text in both the model and the widget and ends the edit without
  // telling the delegate. Return then has no edit to report.
  EXPECT_FALSE(field->isEditing());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_TRUE(ends->texts.empty());

  // A fresh edit starts from the restored text and is reported once on Return.
  QTest::keyClicks(edit, "!");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(ends->texts, std::vector<std::string>{"Work!"});
}

TEST_F(QtBackendTest, AnAlertsTextHasRoomAroundIt) {
  showWindow();
  auto alert = std::make_shared<Alert>();
  alert->setMessageText("Delete layout?\n\"Morning writing with references\"");
  alert->addButton("Delete");
  alert->addButton("Cancel");
  alert->beginSheetModal(*window, [](ModalResponse) {});
  QWidget* sheet = backend.sheetWidget(*window);
  ASSERT_NE(sheet, nullptr);
  QApplication::processEvents();
  auto* message = sheet->findChild<QLabel*>();
  ASSERT_NE(message, nullptr);
  // Each line fits on one line of the label, and the label keeps a margin.
  for (const QString& line : message->text().split('\n'))
    EXPECT_LE(message->fontMetrics().horizontalAdvance(line), message->width());
  // The label's geometry is in the sheet's coordinates. At least 16 pixels must separate it from
  // the sheet's left, right and top edges.
  const QRect area = message->geometry();
  EXPECT_GE(area.left(), 16);
  EXPECT_GE(sheet->width() - area.right(), 16);
  EXPECT_GE(area.top(), 16);
  // Ends the sheet so the window is not left blocked.
  window->endSheet(kAlertSecondButtonReturn);
}

TEST_F(QtBackendTest, TypingInAFieldOpenedWithItsTextSelectedReplacesIt) {
  // A suggested name with a narrow no-break space, as dates are written.
  const std::string suggestion = "Dec 11, 2026, 1:20\u202fAM";
  auto alert = std::make_shared<Alert>();
  alert->setMessageText("Name your layout");
  alert->addButton("Done");
  auto field = std::make_shared<TextField>(Rect{{0, 0}, {320, 24}});
  field->setEditable(true);
  field->setStringValue(suggestion);
  // The range counts UTF-16 units. The whole string is selected even though the narrow no-break
  // space takes more bytes in UTF-8.
  field->setSelectedRange(0, base::utf16Length(suggestion));
  alert->setAccessoryView(field);

  QString selected;
  bool focused = false;
  // runModal blocks in a nested event loop, so this zero-delay timer fires inside it while the
  // dialog is the active modal widget. A failed ASSERT here returns only from the lambda.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    auto* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    selected = edit->selectedText();
    focused = dialog->focusWidget() == edit;
    QTest::keyClicks(edit, "Work");
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->text() == "Done") QTest::mouseClick(button, Qt::LeftButton);
  });
  // The Done click ends the nested loop, so runModal returns after the selection and focus were
  // captured.
  EXPECT_EQ(alert->runModal(app), kAlertFirstButtonReturn);
  EXPECT_EQ(selected.toStdString(), suggestion);
  EXPECT_TRUE(focused);
  EXPECT_EQ(field->stringValue(), "Work");
}

TEST_F(QtBackendTest, PanelIsAnsweredWithAPath) {
  showWindow();
  support::TempDir dir;
  WindowFilePanels panels;
  std::optional<base::Url> chosen;
  platform::PanelResponse response = platform::PanelResponse::cancel;
  panels.beginSaveSheet({"Export", "Layouts.json", {"json"}}, window.get(),
                        [&](platform::PanelResponse r, std::optional<base::Url> url) {
                          response = r;
                          chosen = url;
                        });
  auto* dialog = qobject_cast<QFileDialog*>(backend.sheetWidget(*window));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  // The default suffix comes from the allowed type given to beginSaveSheet.
  EXPECT_EQ(dialog->defaultSuffix(), "json");
  const std::string path = (dir.path() / "Layouts.json").string();
  dialog->selectFile(QString::fromStdString(path));
  // Called with the default connection on the dialog's own thread, accept runs directly, so the
  // callback has run before the next line.
  QMetaObject::invokeMethod(dialog, "accept");
  EXPECT_EQ(response, platform::PanelResponse::ok);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, base::Url::fromFilePath(path));
}

TEST_F(QtBackendTest, RecorderGivesTheStoredNumberingOfAChord) {
  auto recorder = std::make_shared<ShortcutRecorder>(Rect{{0, 0}, {150, 24}});
  window->contentView()->addSubview(recorder);
  showWindow();
  QWidget* widget = backend.widgetFor(recorder.get());
  ASSERT_NE(widget, nullptr);
  QTest::keyClick(widget, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  // N is key code 45; Control is stored as Command (0x100000), Shift is 0x20000.
  EXPECT_EQ(recorder->objectValue(), (KeyChord{45, 0x100000 | 0x20000}));
  // Escape clears the recorded chord instead of recording Escape.
  QTest::keyClick(widget, Qt::Key_Escape);
  EXPECT_EQ(recorder->objectValue(), std::nullopt);
}

TEST_F(QtBackendTest, WindowLevelKeepsAVisibleWindowOnTop) {
  showWindow();
  QWidget* widget = backend.widgetFor(*window);
  ASSERT_NE(widget, nullptr);
  // Changing window flags hides a Qt widget, so the stays-on-top flag for level 25 is checked
  // together with the window still being shown.
  window->setLevel(25);
  EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(widget->isVisible());
  window->setLevel(0);
  EXPECT_FALSE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(window->level(), 0);
}

// A toolbar item whose click changes the toolbar (the pin does): the click
// ends safely, and the toolbar holds only the current items' actions however
// often it changes.
TEST_F(QtBackendTest, AToolbarChangedByItsOwnClickKeepsOnlyItsCurrentActions) {
  int clicks = 0;
  // Makes one pin whose title counts clicks and whose action increments the count and calls
  // setItems again. Every trigger therefore replaces the toolbar from inside its own action.
  std::function<void()> setItems = [&] {
    window->setToolbarItems({{"pin", "Pin " + std::to_string(clicks), {}, [&] {
                                ++clicks;
                                setItems();
                              }}});
  };
  setItems();
  showWindow();
  QWidget* widget = backend.widgetFor(*window);
  ASSERT_NE(widget, nullptr);
  auto* toolbar = widget->findChild<QToolBar*>();
  ASSERT_NE(toolbar, nullptr);
  // Flushes deferred deletions first, so the count covers only QAction children still alive.
  auto ownedActions = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return toolbar->findChildren<QAction*>().size();
  };
  // The baseline after the first build; five replacements must leave the same count.
  const auto owned = ownedActions();
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(toolbar->actions().size(), 1);
    // Triggering the only action rebuilds the toolbar while that action's handler is still
    // running.
    toolbar->actions().front()->trigger();
    ownedActions();
  }
  EXPECT_EQ(clicks, 5);
  EXPECT_EQ(ownedActions(), owned);
}

TEST_F(QtBackendTest, OutsideClickClosesATransientPopover) {
  showWindow();
  auto anchor = std::make_shared<Button>(Button::Type::push, Rect{{10, 10}, {80, 24}});
  window->contentView()->addSubview(anchor);
  Popover popover(app);
  popover.setBehavior(Popover::Behavior::transient);
  popover.setContentViewController(std::make_shared<ViewController>());
  popover.setContentSize({120, 80});
  popover.show(anchor->bounds(), *anchor, RectEdge::maxY);
  QWidget* popup = backend.popoverWidget(popover);
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  // The content's size inside a border of one pixel.
  EXPECT_EQ(popup->size(), QSize(122, 82));

  // A press outside the popup, where Qt delivers it while a popup is open.
  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(300, 300));
  // The outside press closes the transient popover, and the backend drops its popup.
  EXPECT_FALSE(popover.isShown());
  EXPECT_EQ(backend.popoverWidget(popover), nullptr);
}

TEST(QtLoopHostTest, MainLoopTasksAndTimersRunInsideQtsLoop) {
  auto made = dispatch::MainLoop::create();
  // create reports success or failure, and must succeed before its value is moved out.
  ASSERT_TRUE(made.ok());
  auto loop = std::move(made).value();
  // The host lets the loop's work run inside Qt's event loop. It lives until the end of the test,
  // after exec returns.
  QtLoopHost host(*loop);
  std::vector<std::string> ran;
  loop->post([&] { ran.push_back("posted"); });
  loop->after(std::chrono::milliseconds(20), [&] { ran.push_back("timer"); });
  // The thread is joined before exec, so its task is queued after "posted" and both run ahead of
  // the 20 ms timer.
  std::thread other([&] { loop->post([&] { ran.push_back("from another thread"); }); });
  other.join();
  // At 40 ms, after the 20 ms timer has run, the loop quits, which makes exec return 0.
  loop->after(std::chrono::milliseconds(40), [&] { loop->quit(); });
  // A guard only: the loop's own quit ends exec long before.
  QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });
  // A result of 1 would mean the guard fired instead of the loop's quit.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "from another thread", "timer"}));
}

}  // namespace
}  // namespace toolkit::qt
