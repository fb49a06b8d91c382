/*
 * Tests the toolkit's window model through the fixture's scripted driver: window levels and
 * frames, the queue of sheets on a window, sheet and modal alerts, file panels, view controller
 * appearance, first responders, the character picker, popovers, status items and the application's
 * delegate and signals. Each test builds objects on the fixture's application and this window,
 * then acts through the driver as a user would. It checks the resulting state and the journal of
 * callbacks, whose order the assertions rely on.
 */
#include <gtest/gtest.h>

#include "toolkit/alert.h"
#include "toolkit/containers.h"
#include "toolkit/controls.h"
#include "toolkit/file_panels.h"
#include "toolkit/popover.h"
#include "toolkit_fixture.h"

namespace toolkit {
namespace {

using testing::Journal;

// Text field delegate that journals each end of editing as "endEditing <text>". The journal
// pointer must be set before the field can end an edit.
struct Journaling : TextFieldDelegate {
  Journal* journal = nullptr;
  void controlTextDidEndEditing(TextField& field) override {
    journal->add("endEditing " + field.stringValue());
  }
};

// Each test gets a fresh journal and a 600 by 400 window at (10, 20) on the fixture's application.
struct WindowTest : testing::ToolkitTest {
  Journal journal;
  std::shared_ptr<Window> window = std::make_shared<Window>(app, Rect{{10, 20}, {600, 400}});

  // Builds a completion that journals the name and the numeric response. For example, "first 1001"
  // means the sheet named first got response 1001. It captures this, so it is valid only while the
  // fixture lives.
  std::function<void(ModalResponse)> answerInto(std::string name) {
    return [this, name](ModalResponse r) { journal.add(name + " " + std::to_string(r)); };
  }
};

TEST_F(WindowTest, LevelsAndFramesReadBackExactly) {
  // Negative and large levels show that the level is stored as given, with no clamping.
  for (int level : {0, 25, 3, -1, 1000}) {
    window->setLevel(level);
    EXPECT_EQ(window->level(), level);
  }
  // A negative origin and a fractional width must read back unchanged. The content view's bounds
  // then start at zero and take the frame's size.
  window->setFrame({{-5, 7}, {123.5, 77}});
  EXPECT_EQ(window->frame(), (Rect{{-5, 7}, {123.5, 77}}));
  EXPECT_EQ(window->contentView()->bounds(), (Rect{{0, 0}, {123.5, 77}}));
}

TEST_F(WindowTest, OneSheetAtATimeTheNextWaits) {
  auto first = std::make_shared<Alert>();
  first->setMessageText("Delete?");
  first->addButton("Delete");
  first->addButton("Cancel");
  auto second = std::make_shared<Alert>();
  second->addButton("OK");

  // Only the first of the two queued sheets attaches. pendingSheets counts the attached sheet and
  // the waiting one, giving 2.
  first->beginSheetModal(*window, answerInto("first"));
  second->beginSheetModal(*window, answerInto("second"));
  EXPECT_EQ(window->attachedSheet(), first.get());
  EXPECT_EQ(window->pendingSheets(), 2u);

  // Index 2 is out of range for a two-button alert, so the driver reports failure and the sheet
  // stays attached.
  EXPECT_FALSE(driver.answerAlert(*window, 2));  // no third button
  // Button index i answers 1000 + i, so index 1 gives 1001. That ends the first sheet and lets the
  // waiting second one attach.
  EXPECT_TRUE(driver.answerAlert(*window, 1));
  EXPECT_EQ(window->attachedSheet(), second.get());
  EXPECT_TRUE(driver.answerAlert(*window, 0));
  EXPECT_EQ(window->attachedSheet(), nullptr);
  // With nothing attached, ending a sheet fails and runs no callback, so the journal keeps just
  // two entries.
  EXPECT_FALSE(window->endSheet(kModalResponseOK));
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"first 1001", "second 1000"}));
}

TEST_F(WindowTest, AlertTextAccessoryIsFilledBeforeTheAnswer) {
  auto alert = std::make_shared<Alert>();
  alert->addButton("Done");
  auto field = std::make_shared<TextField>(Rect{{0, 0}, {320, 24}});
  field->setEditable(true);
  alert->setAccessoryView(field);
  // The completion reads the accessory field, so "1000 Focus" shows the driver filled the field
  // before running the completion with button 0's response.
  alert->beginSheetModal(*window, [&](ModalResponse r) {
    journal.add(std::to_string(r) + " " + field->stringValue());
  });
  EXPECT_TRUE(driver.answerAlert(*window, 0, "Focus"));
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"1000 Focus"}));
}

TEST_F(WindowTest, ModalAlertsTakeScriptedAnswers) {
  Alert alert;
  alert.setMessageText("Name the layout");
  alert.addButton("Save");
  alert.addButton("Cancel");
  auto field = std::make_shared<TextField>();
  field->setEditable(true);
  alert.setAccessoryView(field);

  // Scripts one answer, button 0 plus the text for the accessory field. Only the next runModal
  // consumes it.
  driver.answerNextModal(0, "Evening");
  EXPECT_EQ(alert.runModal(app), kAlertFirstButtonReturn);
  EXPECT_EQ(field->stringValue(), "Evening");
  // The second run finds nothing scripted and returns the abort response. Both runs still record
  // their message text.
  EXPECT_EQ(alert.runModal(app), kModalResponseAbort);  // nothing scripted
  EXPECT_EQ(driver.modalAlertMessages(),
            (std::vector<std::string>{"Name the layout", "Name the layout"}));
}

TEST_F(WindowTest, FilePanelsAreSheetsOrFloating) {
  WindowFilePanels panels;
  std::vector<std::string> answers;
  // Records each answer as its numeric response and URL, or "none". The expected list shows ok as
  // 1 and cancel as 0, and a cancel carries no URL even though the driver passed one.
  auto record = [&](platform::PanelResponse r, std::optional<base::Url> url) {
    answers.push_back(std::to_string(static_cast<int>(r)) + " " +
                      (url ? url->absoluteString() : std::string("none")));
  };
  const auto file = base::Url::fromFilePath("/tmp/layouts.json");
  // Both panels given the window queue on it, with the save panel attached first. The one given no
  // window becomes the single floating panel.
  panels.beginSaveSheet({"Export", "Layouts.json", {"json"}}, window.get(), record);
  panels.beginOpenSheet({"Import", "", {"json"}}, window.get(), record);
  panels.beginOpenSheet({"Import", "", {"json"}}, nullptr, record);
  EXPECT_EQ(panels.floatingPanels(), 1u);
  auto* sheet = dynamic_cast<FilePanel*>(window->attachedSheet());
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->kind(), FilePanel::Kind::save);
  EXPECT_EQ(sheet->options().nameFieldValue, "Layouts.json");

  // Answering the save sheet lets the queued open sheet attach, which the next answer cancels.
  EXPECT_TRUE(driver.answerPanel(*window, platform::PanelResponse::ok, file));
  EXPECT_TRUE(driver.answerPanel(*window, platform::PanelResponse::cancel, file));
  EXPECT_TRUE(panels.answerFloating(platform::PanelResponse::ok, file));
  // The floating panel was already answered, so nothing is left to answer.
  EXPECT_FALSE(panels.answerFloating(platform::PanelResponse::ok));
  EXPECT_EQ(answers, (std::vector<std::string>{"1 file:///tmp/layouts.json", "0 none",
                                               "1 file:///tmp/layouts.json"}));

  // An alert is no panel.
  auto alert = std::make_shared<Alert>();
  alert->beginSheetModal(*window, nullptr);
  // answerPanel answers only file panels, so an attached alert makes it fail.
  EXPECT_FALSE(driver.answerPanel(*window, platform::PanelResponse::ok));
}

struct Page : ViewController {
  explicit Page(std::string name) { setTitle(std::move(name)); }
};

struct CloseJournal : WindowDelegate {
  Journal* journal;
  void windowWillClose() override { journal->add("willClose"); }
};

TEST_F(WindowTest, ViewControllersAppearWithTheirWindowAndTab) {
  // Every view controller that appears is journaled by title, so the order shows the appearance
  // walk.
  app.viewControllerDidAppear.connect([&](ViewController& vc) { journal.add(vc.title()); });
  auto split = std::make_shared<SplitViewController>();
  split->setTitle("split");
  auto sidebar = std::make_shared<Page>("sidebar");
  auto tabs = std::make_shared<TabViewController>();
  tabs->setTitle("tabs");
  tabs->addChild(std::make_shared<Page>("details"));
  tabs->addChild(std::make_shared<Page>("preferences"));
  split->addChild(sidebar);
  split->addChild(tabs);
  window->setContentViewController(split);
  auto closer = std::make_shared<CloseJournal>();
  closer->journal = &journal;
  window->setDelegate(closer);
  // Nothing appears while the window is not shown.
  EXPECT_TRUE(journal.entries.empty());

  window->makeKeyAndOrderFront();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(app.keyWindow(), window.get());
  // Parents appear before their children, in child order. A tab controller shows only its selected
  // tab, so "preferences" is absent.
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"split", "sidebar", "tabs", "details"}));

  tabs->setSelectedTabIndex(1);
  // Index 7 is past the two tabs, so the selection stays at 1.
  tabs->setSelectedTabIndex(7);  // ignored
  EXPECT_EQ(tabs->selectedTabIndex(), 1);
  EXPECT_EQ(journal.entries.back(), "preferences");
  // Only the selected tab's view sits inside the tab controller's view, and the deselected one is
  // detached.
  EXPECT_EQ(tabs->child(1)->view()->superview(), tabs->view().get());
  EXPECT_EQ(tabs->child(0)->view()->superview(), nullptr);

  // Closing hides the window, clears the key window and makes the controllers disappear. willClose
  // becomes the newest journal entry.
  driver.closeWindow(*window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(app.keyWindow(), nullptr);
  EXPECT_FALSE(sidebar->isAppeared());
  EXPECT_EQ(journal.entries.back(), "willClose");
}

TEST_F(WindowTest, FirstResponderIsAViewOfTheWindow) {
  auto field = std::make_shared<TextField>();
  View loose;
  // Adding a view under the content view gives it this window. A view in no window cannot become
  // first responder, and the field keeps that role.
  window->contentView()->addSubview(field);
  EXPECT_EQ(field->window(), window.get());
  EXPECT_TRUE(window->makeFirstResponder(field.get()));
  EXPECT_FALSE(window->makeFirstResponder(&loose));
  EXPECT_EQ(window->firstResponder(), field.get());
  // Removing the responder clears both the window's first responder and the view's window.
  field->removeFromSuperview();
  EXPECT_EQ(window->firstResponder(), nullptr);
  EXPECT_EQ(field->window(), nullptr);
}

// The picked character replaces the selection of the first responder of the
// window the picker was opened from, as typing does; editing ends later.
TEST_F(WindowTest, TheCharacterPickerTypesIntoTheFirstResponder) {
  // The selection is start and length, and all positions count UTF-16 units. The inserted
  // character lies outside the Basic Multilingual Plane, so it adds 2.
  struct Case {
    std::string text;
    std::pair<std::size_t, std::size_t> selection;
    std::string expected;
    std::size_t insertionPoint;
  };
  // Insert at 0 in "Work" puts the caret at 0 + 2 = 2. The range (1, 2) covers the two-unit
  // character after "a" and is replaced, caret 1 + 2 = 3. At the end, the caret goes to 4 + 2 = 6.
  const Case cases[] = {
      {"Work", {0, 0}, "\U0001F680Work", 2},
      {"a\U0001F600c", {1, 2}, "a\U0001F680c", 3},
      {"Work", {4, 0}, "Work\U0001F680", 6},
  };
  auto button = std::make_shared<Button>();
  auto field = std::make_shared<TextField>();
  field->setEditable(true);
  auto delegate = std::make_shared<Journaling>();
  delegate->journal = &journal;
  field->setDelegate(delegate);
  window->contentView()->addSubview(button);
  window->contentView()->addSubview(field);
  // Another window is key: the picker still types where it was opened.
  auto other = std::make_shared<Window>(app, Rect{{0, 0}, {100, 100}});
  other->makeKeyAndOrderFront();
  for (const Case& c : cases) {
    field->setStringValue(c.text);
    // The palette is opened from the button before the field becomes first responder. The
    // character goes to this window's responder at the moment it is chosen, even though another
    // window is key.
    app.orderFrontCharacterPalette(button.get());
    window->makeFirstResponder(field.get());
    field->setSelectedRange(c.selection.first, c.selection.second);
    ASSERT_TRUE(driver.chooseCharacter("\U0001F680")) << c.text;
    EXPECT_EQ(field->stringValue(), c.expected);
    EXPECT_EQ(field->selectedRange(), std::make_pair(c.insertionPoint, std::size_t{0}));
    // The field stays in editing after each insertion, and its delegate hears nothing until the
    // edit ends.
    EXPECT_TRUE(field->isEditing());
  }
  EXPECT_TRUE(journal.entries.empty());
  // Ending the edit reports the last case's text once.
  field->userEndEditing();
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"endEditing Work\U0001F680"}));

  // Nowhere to type: no first responder, or one that is not an editable field.
  window->makeFirstResponder(nullptr);
  EXPECT_FALSE(driver.chooseCharacter("x"));
  field->setEditable(false);
  window->makeFirstResponder(field.get());
  // An uneditable responder refuses the character and keeps its text.
  EXPECT_FALSE(driver.chooseCharacter("x"));
  EXPECT_EQ(field->stringValue(), "Work\U0001F680");
  // Only the three palette openings in the loop count; choosing a character opens nothing.
  EXPECT_EQ(driver.characterPaletteRequests(), 3);
}

struct PopoverJournal : PopoverDelegate {
  Journal* journal;
  void popoverDidShow(Popover&) override { journal->add("didShow"); }
  void popoverDidClose(Popover&) override { journal->add("didClose"); }
};

TEST_F(WindowTest, OutsideClickClosesOnlyTransientPopovers) {
  auto delegate = std::make_shared<PopoverJournal>();
  delegate->journal = &journal;
  // fixed keeps its default behavior, which the outside click below does not close, and it has no
  // delegate journaling it.
  Popover transient(app);
  transient.setBehavior(Popover::Behavior::transient);
  transient.setDelegate(delegate);
  transient.setContentViewController(std::make_shared<Page>("help"));
  Popover fixed(app);
  View anchor(Rect{{0, 0}, {20, 20}});

  transient.show(anchor.bounds(), anchor, RectEdge::maxY);
  fixed.show(anchor.bounds(), anchor, RectEdge::minY);
  // The application lists both shown popovers. The transient popover's content has appeared, and
  // it keeps the edge it was shown at.
  EXPECT_EQ(app.shownPopovers().size(), 2u);
  EXPECT_TRUE(transient.contentViewController()->isAppeared());
  EXPECT_EQ(transient.anchor().edge, RectEdge::maxY);

  driver.clickOutsidePopovers();
  EXPECT_FALSE(transient.isShown());
  EXPECT_TRUE(fixed.isShown());
  EXPECT_FALSE(transient.contentViewController()->isAppeared());
  // The delegate hears exactly one show and one close.
  EXPECT_EQ(journal.entries, (std::vector<std::string>{"didShow", "didClose"}));
  fixed.close();
  // Closing the last shown popover empties the application's list.
  EXPECT_TRUE(app.shownPopovers().empty());
}

// Popovers and status items hold their views in windows of their own, which
// the application does not list: menus popped up in them reach the backend,
// and a shown popover's window can be made key.
TEST_F(WindowTest, PopoversAndStatusItemsKeepTheirViewsInUnlistedWindows) {
  // Records the view given with each menu popped up, to show that menus from status items and
  // popovers reach the application's signal.
  std::vector<const View*> poppedUpIn;
  app.menuPoppedUp.connect([&](Menu&, const View* view, Point) { poppedUpIn.push_back(view); });
  const std::size_t listed = app.windows().size();

  auto item = app.makeStatusItem();
  Window* bar = item->button()->window();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->style(), WindowStyle::statusBar);
  // The status item's screen frame becomes its window's frame, and the button fills that window
  // with bounds starting at zero.
  item->setScreenFrame({{900, 0}, {24, 26}});
  EXPECT_EQ(bar->frame(), (Rect{{900, 0}, {24, 26}}));
  EXPECT_EQ(item->button()->bounds(), (Rect{{0, 0}, {24, 26}}));
  item->setMenu(std::make_shared<Menu>());
  ASSERT_TRUE(driver.clickStatusItem(*item));
  EXPECT_EQ(poppedUpIn, (std::vector<const View*>{item->button().get()}));

  Popover popover(app);
  auto page = std::make_shared<Page>("help");
  popover.setContentViewController(page);
  // The content view has no window until the popover is shown, and it loses the window again on
  // close.
  EXPECT_EQ(page->view()->window(), nullptr);
  View anchor(Rect{{0, 0}, {20, 20}});
  popover.show(anchor.bounds(), anchor, RectEdge::maxY);
  Window* holder = page->view()->window();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder, popover.window());
  EXPECT_EQ(holder->style(), WindowStyle::popover);
  // The popover's window is not listed, yet below it can still become key.
  EXPECT_EQ(app.windows().size(), listed);
  holder->makeKeyAndOrderFront();
  EXPECT_EQ(app.keyWindow(), holder);
  auto menu = std::make_shared<Menu>();
  menu->popUp(nullptr, {5, 5}, page->view().get());
  EXPECT_EQ(poppedUpIn.back(), page->view().get());

  popover.close();
  EXPECT_EQ(page->view()->window(), nullptr);
  EXPECT_EQ(popover.window(), nullptr);
  // Closing the popover also clears the key window, which was its window.
  EXPECT_EQ(app.keyWindow(), nullptr);
}

struct AppJournal : ApplicationDelegate {
  Journal* journal;
  void applicationDidFinishLaunching() override { journal->add("launched"); }
  void applicationHandleURLs(const std::vector<std::string>& urls, URLsHandled) override {
    journal->add("open " + urls.front());
  }
  void applicationDidBecomeActive() override { journal->add("active"); }
  void applicationDidResignActive() override { journal->add("inactive"); }
  void applicationWillTerminate() override { journal->add("terminate"); }
};

TEST_F(WindowTest, ApplicationTellsItsDelegateThenItsObservers) {
  auto delegate = std::make_shared<AppJournal>();
  delegate->journal = &journal;
  app.setDelegate(delegate);
  // Observers on the application's signals, added to show they run after the delegate.
  app.didBecomeActive.connect([&] { journal.add("observer active"); });
  app.urlsHandled.connect([&](const auto& urls) { journal.add("observer " + urls.front()); });
  bool ended = false;
  // Stands in for ending the process. It must run even though terminate is called twice.
  app.setTerminateHandler([&] { ended = true; });

  app.finishLaunching();
  driver.handleURLs({"wendrix:restore?name=Work"});
  app.activate(true);
  app.activate(true);  // already active: asked, but no second notice
  driver.deactivate();
  app.terminate();
  // The second terminate journals nothing more.
  app.terminate();
  EXPECT_TRUE(ended);
  // Both activate calls reach the driver as requests, though only the first sends a notice.
  EXPECT_EQ(driver.activationRequests(), 2);
  EXPECT_EQ(journal.entries,
            (std::vector<std::string>{"launched", "open wendrix:restore?name=Work",
                                      "observer wendrix:restore?name=Work", "active",
                                      "observer active", "inactive", "terminate"}));
}

TEST_F(WindowTest, BundleInfoImagesAndAppearance) {
  EXPECT_EQ(app.bundleInfo("CFBundleName"), "Wendrix");
  // An unknown key or image name gives nullopt.
  EXPECT_EQ(app.bundleInfo("Missing"), std::nullopt);
  EXPECT_EQ(app.imageNamed("Menu Icon"), Image::named("Menu Icon"));
  EXPECT_EQ(app.imageNamed("pin"), std::nullopt);
  int changes = 0;
  app.appearanceChanged.connect([&] { ++changes; });
  app.setAppearance(Appearance::dark);
  // Setting the same appearance again sends no notice, so changes stays at 1.
  app.setAppearance(Appearance::dark);
  EXPECT_EQ(app.appearance(), Appearance::dark);
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace toolkit
